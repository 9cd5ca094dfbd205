// The prepared statement's entry to bulk table transfer: the checks of the
// parameter data and of the caller's field list against the statement's
// columns or parameters, the building of the table reader and writer, and
// their destruction.
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabCallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/itab/FDAUtilities.hpp"
#include "Interfaces/KELDOR/impl/itab/FdaPrinters.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/itab/ResultSetShm.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabWriter.hpp"
#include "ubx/ext/handle.hpp"

namespace KELDOR {

namespace CP = Communication::Protocol;

namespace {

using ItabParamReader = VersionedItabReader<ExecuteReadParamData_v0_0>;
using ItabDescriptorReader = VersionedItabReader<int>;
using ItabModifyWriter = VersionedItabWriter<ExecuteModifyParamData_v0_0>;

// These two tests choose the path of an execution: a modifying statement gets a table writer, a
// query gets a reader, and any other function code is refused by itabEntryReadChecks.
bool itabEntryIsModify(int code) { return code == CP::FunctionCode_Insert || code == CP::FunctionCode_Update; }
bool itabEntryIsRead(int code) { return code == CP::FunctionCode_Select || code == CP::FunctionCode_SelectForUpdate; }

// A T built in a block of the allocator; the block goes back when the
// constructor throws (its own allocations can fail).
template <class T, class... A>
T* itabEntryCreate(ubxc::allocator& allocator, A&&... args) {
    // The object lives in memory of the statement's allocator, so it must be released with
    // ubxc::destroy and that same allocator, not with delete.
    void* block = allocator.allocate(sizeof(T));
    try {
        return new (block) T(static_cast<A&&>(args)...);
    } catch (...) {
        allocator.deallocate(block);
        throw;
    }
}

// An initializer_list does not own its elements. Entries belong in a static table such as the one
// below, whose number lists live as long as the table itself.
struct ItabTypePairs {
    int sqlType;
    std::initializer_list<unsigned char> quibTypes;
};

// The lookup stops at the first entry for an SQL type, so numbers in a second entry for the same
// type would have no effect, and a type without an entry is compatible with nothing. TINYINT, for
// instance, accepts 10 alone.
const ItabTypePairs itabEntryCompatible[] = {
    {CP::TypeCode_TINYINT, {10}},
    {CP::TypeCode_SMALLINT, {2, 7, 8, 9, 10, 27, 33, 36}},
    {CP::TypeCode_INT, {2, 7, 8, 9, 10, 27, 28, 29, 34, 35}},
    {CP::TypeCode_BIGINT, {2, 7, 8, 9, 10, 27, 30, 31, 32}},
    {CP::TypeCode_DECIMAL, {2, 7, 8, 9, 10, 23, 24, 27}},
    {CP::TypeCode_DOUBLE, {2, 7, 8, 9, 10, 27}},
    {9, {0, 1, 3, 6, 19}},
    {CP::TypeCode_NVARCHAR, {0, 1, 3, 6, 19}},
    {35, {0, 1, 3, 6, 19}},
    {36, {0, 1, 3, 6, 19}},
    {CP::TypeCode_VARBINARY, {4, 20, 23, 24}},
    {CP::TypeCode_NCLOB, {0, 19}},
    {CP::TypeCode_BLOB, {4, 20}},
};

// The SQL trace of a table descriptor: the descriptor, then one line per
// field in left-aligned columns. A list that is missing is not read; the
// stream's alignment is left as it was.
void itabEntryTraceFields(ubxc::basic_ostream<char>& os, const FdaItabDescriptor_v0_0& itab) {
    os << "FDA ITAB DESCRIPTOR:" << ubxc::endl
       << itab << ubxc::endl
       << "INDEX IS_BOX QUIB_TYPE         DEC   FSIZE  OFFSET COL_POS" << ubxc::endl;
    const auto* fields = static_cast<const KELDOR_FieldDescriptor*>(itab.flist);
    if (fields == nullptr) return;
    // The earlier flags are kept so that the last line can put back the alignment bits and leave
    // the stream's other flags alone.
    const auto alignment = os.setf(ubxc::ios_base::left, ubxc::ios_base::adjustfield);
    for (unsigned i = 0; i < itab.fcnt; ++i) {
        const KELDOR_FieldDescriptor& f = fields[i];
        // Widths are set anew before each column and match the heading above. The index is printed
        // from 1, while the error messages of the field checks count fields from 0.
        os.width(5); os << (i + 1) << " ";
        os.width(6); os << (f.is_box ? "TRUE" : "FALSE") << " ";
        os.width(17); os << quibTypeName(static_cast<unsigned char>(f.quib_type)) << " ";
        os.width(5); os << f.dec << " ";
        os.width(6); os << f.fsize << " ";
        os.width(6); os << f.offset << " ";
        os.width(6); os << f.col_pos << " " << ubxc::endl;
    }
    os.setf(alignment & ubxc::ios_base::adjustfield, ubxc::ios_base::adjustfield);
}

}  // namespace

// The checks and traces every entry begins with; KELDOR_OK to go on.
static KELDOR_Retcode itabEntryStart(PreparedStatement& statement, ParseInfo* parseinfo, Error& error) {
    // This has to come first, since the lines below and the callers use parseinfo without testing
    // it again.
    if (parseinfo == nullptr) {
        error.setRuntimeError(statement, KELDOR_ERR_SQLCMD_NOTPREPARED);
        return KELDOR_NOT_OK;
    }
    const int code = static_cast<int>(parseinfo->getFunctionCode());
    if (ubxc::basic_ostream<char>* os = get_tracestream(&statement, TRACE_SQL)) {
        *os << ubxc::endl
            << (code == CP::FunctionCode_Insert ? "::EXECUTE INSERT ITAB " : "::EXECUTE UPDATE ITAB ")
            << parseinfo->getSQL() << " " << currenttime << " [" << static_cast<const void*>(&statement) << "]"
            << ubxc::endl;
    }
    // The pre-execution work runs before the callers look at the protocol version, the parameters
    // or the field list, so it has already happened when one of those is refused.
    return statement.performPreExecutionOperations();
}

// A statement that is neither a query nor an insert or update is refused
// with -10696. Then the input parameters must be bound.
static KELDOR_Retcode itabEntryReadChecks(PreparedStatement& statement, Error& error, int code, bool& haslobs) {
    if (!itabEntryIsRead(code)) {
        error.setRuntimeError(statement, KELDOR_ERR_ITAB_INSERT_ILLEGAL_FUNCTION_CODE, code);
        return KELDOR_NOT_OK;
    }
    // The LOB flag filled in here is passed on by the callers to the constructor of the table
    // reader.
    return statement.checkParametersSet(haslobs);
}

// An SQL type missing from the table and a number missing from the type's entry both give false.
// The first matching entry decides.
bool PreparedStatement::checkQuibTypeCompatibility(int sqlType, unsigned char quibType) const {
    for (const ItabTypePairs& pairs : itabEntryCompatible) {
        if (pairs.sqlType != sqlType) continue;
        for (unsigned char q : pairs.quibTypes)
            if (q == quibType) return true;
        return false;
    }
    return false;
}

// Accepts 0 to 4, 6 to 10, 19, 20, 23 to 25 and 27 to 36. It applies to fields without a column,
// for which no SQL type exists to compare with.
bool PreparedStatement::checkInitialQuibTypeSupported(unsigned char quibType) const {
    if (quibType > 36) return false;
    if (quibType == 5 || (quibType >= 11 && quibType <= 18) || quibType == 21 || quibType == 22 || quibType == 26)
        return false;
    return true;
}

// Checks each field of the caller's list against its target: the statement's parameters when
// modify is set, otherwise its result columns. The first bad field sets the error and ends the
// check. initialFieldCount receives the number of fields that have no column; it is reset only
// after the list pointer is checked and is complete only on KELDOR_OK.
KELDOR_Retcode PreparedStatement::checkQuibTargetFieldConsistency(const FdaItabDescriptor_v0_0& itab,
                                                                  unsigned short& initialFieldCount, bool modify) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::checkQuibTargetFieldConsistency");
    const Conversion::TranslatorCollection& targets = modify ? m_parseinfo->getParameterTranslators() : m_parseinfo->getColumnMetaData();
    const std::size_t n = targets.size();
    // One mark for each target, set when a field claims it.
    ubxc::vector<unsigned char> used(allocator());
    used.resize(n, 0);
    const auto* fields = static_cast<const KELDOR_FieldDescriptor*>(itab.flist);
    // A count without a list is refused before the loop reads it. An empty descriptor may have a
    // null list and passes with a count of 0.
    if (itab.fcnt != 0 && fields == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_INVALID_PARAMETER_DATA);
        return call.result(KELDOR_NOT_OK);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) itabEntryTraceFields(*os, itab);
    initialFieldCount = 0;
    for (unsigned i = 0; i < itab.fcnt; ++i) {
        const KELDOR_FieldDescriptor& f = fields[i];
        const unsigned char quib = static_cast<unsigned char>(f.quib_type);
        // A negative col_pos marks a field that belongs to no column. A read counts it, provided
        // its type can be given an initial value, while an insert or update has no parameter for
        // it and is refused.
        if (f.col_pos < 0) {
            if (modify) {
                m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_INSERT_INITIAL_FIELD, static_cast<int>(i));
                return call.result(KELDOR_NOT_OK);
            }
            if (!checkInitialQuibTypeSupported(quib)) {
                m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_UNSUPPORTED_INIT_QUIB_TYPE, static_cast<int>(i),
                                        quibTypeName(quib), static_cast<int>(quib));
                return call.result(KELDOR_NOT_OK);
            }
            ++initialFieldCount;
            continue;
        }
        // col_pos is not negative here, so the cast keeps its value. It counts from 0.
        const auto column = static_cast<std::size_t>(f.col_pos);
        // Keeps the index into used and targets within bounds: with 3 targets, only 0 to 2 go on
        // to the duplicate and type checks.
        if (column >= n) continue;
        // A column may be named once. If two fields both have col_pos 1, the second one fails
        // here.
        if (used[column] != 0) {
            m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_AMBIGUOUS_COLUMN_REFERCENCE, static_cast<int>(f.col_pos));
            return call.result(KELDOR_NOT_OK);
        }
        used[column] = 1;
        // A target without a translator is looked up as type 0.
        const int sqlType = targets[column] != nullptr ? static_cast<int>(targets[column]->datatype) : 0;
        if (!checkQuibTypeCompatibility(sqlType, quib)) {
            m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_INCOMPATIBLE_TYPES, sqltype_tostr(sqlType), sqlType,
                                    static_cast<int>(f.col_pos), quibTypeName(quib), static_cast<int>(quib),
                                    static_cast<int>(i));
            return call.result(KELDOR_NOT_OK);
        }
    }
    return call.result(KELDOR_OK);
}

// This overload writes the descriptor to the SQL trace and returns KELDOR_OK; the checks of the
// fields are in the overload with the field count.
KELDOR_Retcode PreparedStatement::checkQuibTargetFieldConsistency(KELDOR_ItabDescriptor& itab) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::checkQuibTargetFieldConsistency");
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) itabEntryTraceFields(*os, itab);
    return call.result(KELDOR_OK);
}

// The two flags are independent, so results can be dropped while a writer stays. The result set
// goes first, before the reader whose result set ID it was built with.
void PreparedStatement::destroyTableTransfers(bool results, bool writer) {
    if (results) {
        ubxc::destroy(m_resultsetshm, allocator());
        ubxc::destroy(m_itabreader, allocator());
    }
    if (writer) ubxc::destroy(m_itabwriter, allocator());
}

// Takes the caller's parameter data untyped: the function code decides whether it is read as
// modify or as read parameters, and a writer or a reader is built to match. No rows are
// transferred here. The object keeps working from the data, so the data must live as long as it
// does.
KELDOR_Retcode PreparedStatement::executeItab(void* data, bool isLocalOperation) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeItab");
    if (data == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NULL_PARAMETERADDR_I, 1);
        return call.result(KELDOR_NOT_OK);
    }
    KELDOR_Retcode rc = itabEntryStart(*this, m_parseinfo, m_error);
    if (rc != KELDOR_OK) return call.result(rc);
    const int code = static_cast<int>(m_parseinfo->getFunctionCode());
    CP::VersionId version;
    // The version opens both parameter structures, so it can be copied out before it is known
    // which one this is. Nothing behind it is read until it has proved to be 0.0.
    std::memcpy(&version, data, sizeof version);
    if (version.major != 0 || version.minor != 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_UNSUPPORTED_PROT_VERSION_II, static_cast<int>(version.major),
                                static_cast<int>(version.minor));
        return call.result(KELDOR_NOT_OK);
    }
    if (itabEntryIsModify(code)) {
        auto* params = static_cast<ExecuteModifyParamData_v0_0*>(data);
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) *os << *params;
        // The old writer is replaced before the field list is checked, so after a refused list the
        // statement holds the new writer, not the earlier one. A null itab_descr skips the check.
        ubxc::destroy(m_itabwriter, allocator());
        m_itabwriter = itabEntryCreate<ItabModifyWriter>(allocator(), *this, params, isLocalOperation);
        unsigned short initial = 0;
        if (params->itab_descr != nullptr &&
            checkQuibTargetFieldConsistency(*params->itab_descr, initial, true) != KELDOR_OK)
            return call.result(KELDOR_NOT_OK);
        return call.result(KELDOR_OK);
    }
    // From here on the statement must be a query. The function code is tested before data is cast
    // to read parameters.
    bool haslobs = false;
    rc = itabEntryReadChecks(*this, m_error, code, haslobs);
    if (rc != KELDOR_OK) return call.result(rc);
    auto* params = static_cast<ExecuteReadParamData_v0_0*>(data);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) *os << *params;
    ubxc::destroy(m_itabreader, allocator());
    m_itabreader = itabEntryCreate<ItabParamReader>(allocator(), *this, haslobs, isLocalOperation, params);
    // Needed only for the call: unlike the descriptor reader, this reader is not given the number
    // of initial fields.
    unsigned short initial = 0;
    if (params->itab_descr != nullptr &&
        checkQuibTargetFieldConsistency(*params->itab_descr, initial, false) != KELDOR_OK)
        return call.result(KELDOR_NOT_OK);
    return call.result(KELDOR_OK);
}

KELDOR_Retcode PreparedStatement::executeItab(FdaShmDescriptor_v0_0& shmDesc, FdaItabDescriptor_v0_0& itab,
                                              unsigned int maxFetchSize, bool isLocalOperation) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeItab");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        traceItabShmDescriptor(*s, shmDesc);
        *s << "maxFetchSize=" << maxFetchSize << ubxc::endl << "isLocalOperation=" << isLocalOperation << ubxc::endl;
        traceItabTableDescriptor(*s, "metadata", itab);
    }
    // A read needs a reader: an insert or update would get a writer and
    // leave nothing (or an earlier read's reader) to read the chunk with.
    if (m_parseinfo != nullptr && itabEntryIsModify(static_cast<int>(m_parseinfo->getFunctionCode()))) {
        m_error.setRuntimeError(*this, KELDOR_ERR_ITAB_INSERT_ILLEGAL_FUNCTION_CODE,
                                static_cast<int>(m_parseinfo->getFunctionCode()));
        return call.result(KELDOR_NOT_OK);
    }
    // The statement keeps the parameter data and the descriptor copy for
    // as long as the reader built from them.
    m_itabshmcopy = shmDesc;
    // Changed in the copy alone, so the caller's descriptor stays as it was. An shmId of 1000 gets
    // instance 99, one of 999 keeps its own.
    if (shmDesc.shmId >= 1000) m_itabshmcopy.shmInstanceId = 99;
    m_itabreadparams.version = CP::VersionId{};
    // Only the pointer is kept, so the caller's table descriptor must stay alive while the reader
    // is in use.
    m_itabreadparams.itab_descr = &itab;
    m_itabreadparams.shm_descr = &m_itabshmcopy;
    // The argument is a pointer, which selects the overload taking untyped data. The version set
    // above is the one it accepts.
    KELDOR_Retcode rc = executeItab(&m_itabreadparams, isLocalOperation);
    if (rc != KELDOR_OK) return call.result(rc);
    // A failed read does not return at once: the result set is still built below, and rc is handed
    // back at the end.
    rc = m_itabreader->read(maxFetchSize);
    // The cast holds because modifying statements were refused above and the successful call has
    // just built a reader of this type.
    const ItabParamReader* reader = static_cast<ItabParamReader*>(m_itabreader);
    // None when the caller mapped no area or one too small (the read refused it).
    CP::ChunkMetadata* metadata = ResultSetShm::metadataOf(shmDesc);
    // The previous result set is dropped only now, after the new read, so it survives when the
    // call returns early.
    ubxc::destroy(m_resultsetshm, allocator());
    m_resultsetshm = itabEntryCreate<ResultSetShm>(allocator(), *this, reader->getResultSetID(), metadata);
    return call.result(rc);
}

// The entry without shared memory or versioned parameter data. A query gets the descriptor reader
// here, a different type from the one built by the parameter data entry, so m_itabreader must not
// be cast to ItabParamReader after this call.
KELDOR_Retcode PreparedStatement::executeItab(FdaItabDescriptor_v0_0& itab, bool isLocalOperation) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::executeItab");
    if (ubxc::basic_ostream<char>* s = call.arguments()) {
        *s << "isLocalOperation=" << isLocalOperation << ubxc::endl;
        traceItabTableDescriptor(*s, "itabMetadata", itab);
    }
    KELDOR_Retcode rc = itabEntryStart(*this, m_parseinfo, m_error);
    if (rc != KELDOR_OK) return call.result(rc);
    const int code = static_cast<int>(m_parseinfo->getFunctionCode());
    if (itabEntryIsModify(code)) {
        // This data names no memory: the writer always sends its chunks in
        // the messages, through write(shm, header).
        m_itabmodifyparams = ExecuteModifyParamData_v0_0{CP::VersionId{}, &itab, nullptr};
        ubxc::destroy(m_itabwriter, allocator());
        // The writer is told the operation is not local whatever the caller passed. It points to
        // m_itabmodifyparams, and through it to the caller's itab, so both must outlive it.
        m_itabwriter = itabEntryCreate<ItabModifyWriter>(allocator(), *this, &m_itabmodifyparams, false);
        return call.result(KELDOR_OK);
    }
    bool haslobs = false;
    rc = itabEntryReadChecks(*this, m_error, code, haslobs);
    if (rc != KELDOR_OK) return call.result(rc);
    unsigned short initial = 0;
    // The check comes before the old reader is destroyed, so a refused field list leaves that
    // reader in place. The count of initial fields goes into the new reader.
    if (checkQuibTargetFieldConsistency(itab, initial, false) != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    ubxc::destroy(m_itabreader, allocator());
    m_itabreader = itabEntryCreate<ItabDescriptorReader>(allocator(), *this, itab, initial, haslobs, isLocalOperation);
    return call.result(KELDOR_OK);
}

// The name does not restrict the statement: the function code decides, so a query passed in here
// gets a reader.
KELDOR_Retcode PreparedStatement::executeInsertItab(FdaItabDescriptor_v0_0& itab, bool isLocalOperation) {
    return executeItab(itab, isLocalOperation);
}

}  // namespace KELDOR
