// The exported prepared statement handle: its second record with the two
// metadata handles, prepare and execution (each first discarding the
// handles of the last results), parameter binding, output parameters, data
// at execution and the table transfers, forwarded to the prepared
// statement under the exception guard.
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabReader.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabWriter.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/itab/ResultSetShm.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"

using KELDOR::handles::isNull;

namespace {

// The precision and scale a binding without them gets.
constexpr int kPreparedDefaultPrecision = 38;
constexpr int kPreparedDefaultScale = 64;

// The cast is unchecked: it relies on the constructor, which takes a KELDOR::PreparedStatement and
// hands it to the base class. A null statement stays null through the cast, so callers test the
// result.
KELDOR::PreparedStatement* preparedOf(const KELDOR_PreparedStatement& handle) {
    return static_cast<KELDOR::PreparedStatement*>(KELDOR::handles::statementOf(handle));
}

// Forwards to the prepared statement under the exception guard; `none`
// without one, `thrown` when the call throws.
template <class R, class Call>
R forwardPrepared(KELDOR_PreparedStatement& handle, R none, std::type_identity_t<R> thrown, Call&& call) {
    // The result type comes from `none` alone, since `thrown` is a non-deduced parameter. That is
    // why callers cast the first nullptr to the handle type and can pass the second one bare.
    KELDOR::PreparedStatement* statement = preparedOf(handle);
    // Without a statement there is no place to record an error, so the caller learns of it through
    // `none` alone.
    if (statement == nullptr) return none;
    return KELDOR::handles::guarded(*statement, thrown, [&]() -> R { return call(*statement); });
}

// The cached handle of a table transfer object of the statement: made on
// first request in the statement record's allocator; null without the
// object (its absence is no error).
template <class Handle, class Object>
Handle* dependentTableHandle(KELDOR_PreparedStatement& handle,
                             Handle* (KELDOR_StatementStorage::*cached)() const,
                             void (KELDOR_StatementStorage::*keep)(Handle*), Object* object) {
    // The statement record must exist, as it is dereferenced untested. The getters below come here
    // from inside forwardPrepared, which has already found a statement behind the handle.
    KELDOR_StatementStorage& record = *handle.m_cstmt;
    // A kept handle wins before `object` is looked at, so a newer object never replaces it here.
    // The cache must therefore be emptied whenever the statement gives up the object; prepare does
    // so before it forwards the new text.
    if (Handle* kept = (record.*cached)()) return kept;
    if (object == nullptr) return nullptr;
    // The predicate tells a usable handle from one whose own record could not be made: the latter
    // has a null m_citem.
    Handle* made = KELDOR::handles::makeHandle<Handle>(
        *record.allocator(), [](Handle& h) { return h.m_citem != nullptr; }, object);
    if (made == nullptr) {
        // The shortage is recorded on the statement, where the application looks for errors, which
        // sets this null apart from that of a missing object. Nothing is cached, so a later
        // request tries again.
        preparedOf(handle)->applicationCheckError().addMemoryAllocationFailed(1);
        return nullptr;
    }
    (record.*keep)(made);
    return made;
}

} // namespace

// ---------------------------------------------------------------- records

// The statement part first; without both records the connection handle
// gives the statement back and reports the shortage.
KELDOR_PreparedStatement::KELDOR_PreparedStatement(KELDOR::PreparedStatement* statement)
    : KELDOR_Statement(statement, true), m_pcstmt(nullptr) {
    // m_pcstmt stays null on this path too, so a null m_pcstmt is the one sign that the second
    // record is missing, and the metadata getters and the destructor test it.
    if (statement == nullptr || m_cstmt == nullptr) return;
    ubxc::allocator& allocator = *statement->getAllocator();
    try {
        // Raw memory from the statement's allocator plus placement new: the record must be ended
        // by an explicit destructor call and a deallocate on the same allocator, never by delete.
        // The record is given the allocator so that it can name it later.
        void* block = allocator.allocate(sizeof(KELDOR_PreparedStatementStorage));
        m_pcstmt = new (block) KELDOR_PreparedStatementStorage(&allocator);
    } catch (const std::bad_alloc&) {
        // The exception ends here, so constructing a handle does not fail for want of this memory;
        // the object exists, with its second record absent.
        m_pcstmt = nullptr;
    }
}

// Runs before the base class destructor, so the second record goes while the statement part is
// still in place.
KELDOR_PreparedStatement::~KELDOR_PreparedStatement() {
    if (m_pcstmt == nullptr) return;
    // The allocator is known through the record itself, so it has to be fetched before the record
    // is destroyed.
    ubxc::allocator* allocator = m_pcstmt->allocator();
    m_pcstmt->~KELDOR_PreparedStatementStorage();
    allocator->deallocate(m_pcstmt);
    m_pcstmt = nullptr;
}

// The description of a query's columns belongs to the parse info, which
// lasts until the next prepare; that of a procedure's result set belongs to
// the result set, which the next execution destroys.
void KELDOR::handles::forgetResultDescriptionOfResults(KELDOR_PreparedStatement& handle) {
    KELDOR::PreparedStatement* statement = preparedOf(handle);
    if (handle.m_pcstmt == nullptr || statement == nullptr) return;
    KELDOR::ParseInfo* parseinfo = statement->getParseInfo();
    // The parse info is converted to its ResultSetMetaData base before it is passed, because the
    // description is held under that type and the converted pointer may differ from the ParseInfo
    // address. With no parse info null is passed, which matches no live description.
    handle.m_pcstmt->forgetResultDescriptionUnless(
        parseinfo != nullptr ? static_cast<KELDOR::ResultSetMetaData*>(parseinfo) : nullptr);
}

// A scope guard around calls that may prepare the text again. It notes which parse info the
// statement has now, and its destructor compares. It accepts any statement handle and finds the
// prepared one through the statement record; for a handle without one the watch does nothing.
KELDOR::handles::DescriptionWatch::DescriptionWatch(KELDOR_Statement& handle)
    : m_handle(handle.m_cstmt != nullptr ? handle.m_cstmt->preparedHandle() : nullptr) {
    KELDOR::PreparedStatement* statement = m_handle != nullptr ? preparedOf(*m_handle) : nullptr;
    // A null m_handle disarms the watch; the destructor tests it first and then never reads
    // m_described.
    if (statement == nullptr) m_handle = nullptr;
    else m_described = statement->getParseInfo();
}

// Being a destructor, this also runs when the watched call throws, so the metadata handles are
// brought up to date on failure as well.
KELDOR::handles::DescriptionWatch::~DescriptionWatch() {
    if (m_handle == nullptr || m_handle->m_pcstmt == nullptr) return;
    KELDOR::PreparedStatement* statement = preparedOf(*m_handle);
    // An unchanged pointer means the descriptions still belong to the current parse info and are
    // kept. A different parse info, or no statement any more, makes both metadata handles forget
    // what they point to.
    if (statement == nullptr || statement->getParseInfo() != m_described) m_handle->m_pcstmt->forgetDescriptions();
}

// ---------------------------------------------------------------- prepare and execute

KELDOR_Retcode KELDOR_PreparedStatement::prepare(const char* sql, KELDOR_Length sqlLength,
                                                 KELDOR_StringEncodingType::Encoding encoding) {
    // The null test has to precede forwardPrepared, which is given *this. It also has its own
    // code: KELDOR_INVALID_OBJECT means no handle, while a handle without a statement, or a call
    // that throws, yields KELDOR_NOT_OK.
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // The old results go before the new text is tried, so a prepare that fails has still
        // discarded them, along with the table transfer handles.
        clearResultSet();
        // The prepare gives up the parse info the descriptions belong to.
        if (m_pcstmt != nullptr) m_pcstmt->forgetDescriptions();
        return p.prepare(sql, sqlLength, encoding);
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::prepare(const char* sql, KELDOR_StringEncodingType::Encoding encoding) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // No length is given, so KELDOR_IND_NTS takes its place and the text has to mark its own end.
    return prepare(sql, KELDOR_IND_NTS, encoding);
}

KELDOR_Retcode KELDOR_PreparedStatement::prepare(const char* sql) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return prepare(sql, KELDOR_IND_NTS, KELDOR_StringEncodingType::Ascii);
}

KELDOR_Retcode KELDOR_PreparedStatement::execute() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // The code of the execution is passed on as it is, and not every code but KELDOR_OK is a
        // failure: KELDOR_NEED_DATA asks for the data at execution calls, and KELDOR_DATA_TRUNC
        // reports an output longer than its buffer.
        return KELDOR::handles::runExecution(*this, [&] { return p.executeBatchSelector(); });
    });
}

// ---------------------------------------------------------------- parameters

KELDOR_Retcode KELDOR_PreparedStatement::bindParameter(unsigned int index, KELDOR_HostType type, void* buffer,
                                                       KELDOR_Length* lengthindicator, KELDOR_Length size,
                                                       int precision, int scale, bool terminate) {
    // Buffer and indicator remain the caller's memory. Outputs are written to them by execute, not
    // here, and a repeated execute uses the same bindings, so both must outlive the executions
    // that use them.
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        return p.bindParameter(index, type, buffer, lengthindicator, size, precision, scale, terminate);
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::bindParameter(unsigned int index, KELDOR_HostType type, void* buffer,
                                                       KELDOR_Length* lengthindicator, KELDOR_Length size,
                                                       bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return bindParameter(index, type, buffer, lengthindicator, size, kPreparedDefaultPrecision,
                         kPreparedDefaultScale, terminate);
}

KELDOR_Retcode KELDOR_PreparedStatement::bindParameterAddr(unsigned int index, KELDOR_HostType type, void* buffer,
                                                           KELDOR_Length* lengthindicator, KELDOR_Length size,
                                                           bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // The plain form is the replay form with isLastRowLob false, so both share one path to the
    // statement.
    return bindParameterAddrWorkloadReplay(index, type, buffer, lengthindicator, size, terminate, false);
}

KELDOR_Retcode KELDOR_PreparedStatement::bindParameterAddrWorkloadReplay(unsigned int index, KELDOR_HostType type,
                                                                         void* buffer,
                                                                         KELDOR_Length* lengthindicator,
                                                                         KELDOR_Length size, bool terminate,
                                                                         bool isLastRowLob) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        return p.bindParameterAddr(index, type, buffer, lengthindicator, size, terminate, isLastRowLob);
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::clearParameters() {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK,
                           [](KELDOR::PreparedStatement& p) { return p.clearParameters(true, true); });
}

KELDOR_Retcode KELDOR_PreparedStatement::setBatchSize(KELDOR_Length rows) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK,
                           [&](KELDOR::PreparedStatement& p) { return p.setRowArraySize(rows); });
}

KELDOR_Retcode KELDOR_PreparedStatement::setBindingType(size_t size) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK,
                           [&](KELDOR::PreparedStatement& p) { return p.setBindingType(size); });
}

KELDOR_Retcode KELDOR_PreparedStatement::getObject(int index, KELDOR_HostType type, void* buffer,
                                                   KELDOR_Length* lengthindicator, KELDOR_Length size,
                                                   bool terminate) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // The statement takes these arguments in another order than the handle does. A typical use
        // is an output bound with a null buffer and size 0: execute answers KELDOR_DATA_TRUNC and
        // sets the indicator, say to 1000 for a BLOB of 1000 bytes, and this call then fetches the
        // value into a buffer of that size.
        return p.getObject(index, buffer, size, type, lengthindicator, nullptr, terminate);
    });
}

// Data at execution: after an execute that answered KELDOR_NEED_DATA,
// nextParameter names the parameter whose value is wanted and putData
// sends it in pieces. These calls send the execution's request, and may
// prepare the text again on a re-established session first: the metadata
// handles are watched as across an execution.
KELDOR_Retcode KELDOR_PreparedStatement::putData(void* buffer, KELDOR_Length* lengthindicator) {
    // A parameter must have been named first, otherwise the call fails. Successive pieces are
    // joined: "first-", "second-" and "third" arrive as one value.
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // The watch needs a name: an unnamed temporary would be destroyed at the end of this line,
        // before putData runs. As a local it compares after the call has finished.
        const KELDOR::handles::DescriptionWatch watch(*this);
        return p.putData(buffer, lengthindicator);
    });
}

// KELDOR_NEED_DATA comes with the index of the parameter now waiting; KELDOR_OK means that none is
// left and the execution is complete. With parameter 1 bound to a value and 2 to 4 given at
// execution, the first call sets index to 2.
KELDOR_Retcode KELDOR_PreparedStatement::nextParameter(short& index, void*& buffer) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        const KELDOR::handles::DescriptionWatch watch(*this);
        return p.nextParameter(index, buffer);
    });
}

// Here index is also an input: the caller chooses which waiting parameter comes next. Naming one
// that does not wait for data fails.
KELDOR_Retcode KELDOR_PreparedStatement::nextParameterByIndex(int& index, void*& buffer) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        const KELDOR::handles::DescriptionWatch watch(*this);
        return p.nextParameterByIndex(index, buffer);
    });
}

// The 32-bit form's index must fit the caller's 16 bits.
KELDOR_Retcode KELDOR_PreparedStatement::nextParameterByIndex(short& index, void*& buffer) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    // Working on a copy keeps the caller's index untouched on each failing path; it is written
    // only once the result is known to fit.
    int wide = index;
    // `wide` is an int, so this picks the 32-bit overload and does not call itself.
    const KELDOR_Retcode rc = nextParameterByIndex(wide, buffer);
    if (rc == KELDOR_NOT_OK) return rc;
    // The statement is entered a second time only to have a place for the range error and the
    // guard around it.
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // 32767 is the largest 16-bit index. Without the test 32768 would reach the caller as
        // -32768.
        if (wide > 32767) {
            p.applicationCheckError().setRuntimeError(p, KELDOR::KELDOR_ERR_INVALID_PARAMETERINDEX);
            return KELDOR_NOT_OK;
        }
        // Reached with KELDOR_OK as well as KELDOR_NEED_DATA, and the original code is returned
        // with the index.
        index = static_cast<short>(wide);
        return rc;
    });
}

// ---------------------------------------------------------------- metadata

KELDOR_ParameterMetaData* KELDOR_PreparedStatement::getParameterMetaData() {
    if (isNull(this) || m_pcstmt == nullptr) return nullptr;
    return forwardPrepared(*this, static_cast<KELDOR_ParameterMetaData*>(nullptr), nullptr,
                           [&](KELDOR::PreparedStatement& p) -> KELDOR_ParameterMetaData* {
                               KELDOR::ParameterMetaData* metadata = p.getParameterMetaData();
                               if (metadata == nullptr) return nullptr;
                               // The handle is a part of the second record, pointed at the current
                               // description on each call. The caller gets the same address every
                               // time, must not delete it, and may use it no longer than this
                               // statement handle lives.
                               m_pcstmt->parameterMetaDataHandle().m_metadata = metadata;
                               return &m_pcstmt->parameterMetaDataHandle();
                           });
}

KELDOR_ResultSetMetaData* KELDOR_PreparedStatement::getResultSetMetaData() {
    if (isNull(this) || m_pcstmt == nullptr) return nullptr;
    return forwardPrepared(*this, static_cast<KELDOR_ResultSetMetaData*>(nullptr), nullptr,
                           [&](KELDOR::PreparedStatement& p) -> KELDOR_ResultSetMetaData* {
                               // The description may be the parse info or belong to a procedure's
                               // result set. The handle does not note which, so
                               // forgetResultDescriptionOfResults tells them apart by comparing
                               // pointers.
                               KELDOR::ResultSetMetaData* metadata = p.getResultSetMetaData();
                               if (metadata == nullptr) return nullptr;
                               m_pcstmt->resultSetMetaDataHandle().m_metadata = metadata;
                               return &m_pcstmt->resultSetMetaDataHandle();
                           });
}

bool KELDOR_PreparedStatement::hasWorkloadReplayOutputParameterHash() {
    if (isNull(this)) return false;
    return forwardPrepared(*this, false, false,
                           [](KELDOR::PreparedStatement& p) { return p.hasWorkloadReplayOutputParameterHash(); });
}

const char* KELDOR_PreparedStatement::getWorkloadReplayOutputParameterHash() {
    if (isNull(this)) return nullptr;
    return forwardPrepared(*this, static_cast<const char*>(nullptr), nullptr,
                           [](KELDOR::PreparedStatement& p) { return p.getWorkloadReplayOutputParameterHash(); });
}

// ---------------------------------------------------------------- table transfers

KELDOR_Retcode KELDOR_PreparedStatement::executeItab(void* data, bool isLocal) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // `data` is a parameter block such as ExecuteReadParamData_v0_0, which itself points to
        // the descriptor and the memory. A null one is refused by the statement with an error, not
        // by this handle.
        return KELDOR::handles::runExecution(*this, [&] { return p.executeItab(data, isLocal); });
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::executeItab(KELDOR_ItabDescriptor& descriptor, bool isLocal) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        return KELDOR::handles::runExecution(*this, [&] { return p.executeItab(descriptor, isLocal); });
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::executeItab(KELDOR_ShmDescriptor& shm, KELDOR_ItabDescriptor& descriptor,
                                                     unsigned int maxFetchSize, bool isLocal) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // This form already reads the first chunk into `shm`; the rest come through
        // getResultSetShm. For 25 rows and a maxFetchSize of 8 it answers KELDOR_DATA_TRUNC with 8
        // rows, and nextChunk then brings 8, 8 and 1.
        return KELDOR::handles::runExecution(
            *this, [&] { return p.executeItab(shm, descriptor, maxFetchSize, isLocal); });
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::executeInsertItab(KELDOR_ItabDescriptor& descriptor, bool isLocal) {
    if (isNull(this)) return KELDOR_INVALID_OBJECT;
    return forwardPrepared(*this, KELDOR_NOT_OK, KELDOR_NOT_OK, [&](KELDOR::PreparedStatement& p) {
        // Success leaves a writer on the statement, to be fetched with getItabWriter; the rows
        // themselves are sent by its write calls.
        return KELDOR::handles::runExecution(*this, [&] { return p.executeInsertItab(descriptor, isLocal); });
    });
}

KELDOR_Retcode KELDOR_PreparedStatement::executeInsertItab(KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&,
                                                           KELDOR_ItabChunkMetadata&, bool) {
    return KELDOR_NOT_OK;
}

// Null with no error recorded means that the last execution made no reader. The handle belongs to
// the statement record and is valid until the next prepare or execution, so it has to be requested
// again after each.
KELDOR_ItabReader* KELDOR_PreparedStatement::getItabReader() {
    if (isNull(this)) return nullptr;
    return forwardPrepared(*this, static_cast<KELDOR_ItabReader*>(nullptr), nullptr, [&](KELDOR::PreparedStatement& p) {
        KELDOR_ItabReader* reader = dependentTableHandle(*this, &KELDOR_StatementStorage::itabReader,
                                                         &KELDOR_StatementStorage::setItabReader, p.getItabReader());
        // makeHandle receives only the reader object, so the link back to this handle is set here,
        // on a cached handle as well as a new one.
        if (reader != nullptr) reader->m_statementHandle = this;
        return reader;
    });
}

KELDOR_ItabWriter* KELDOR_PreparedStatement::getItabWriter() {
    if (isNull(this)) return nullptr;
    return forwardPrepared(*this, static_cast<KELDOR_ItabWriter*>(nullptr), nullptr, [&](KELDOR::PreparedStatement& p) {
        KELDOR_ItabWriter* writer = dependentTableHandle(*this, &KELDOR_StatementStorage::itabWriter,
                                                         &KELDOR_StatementStorage::setItabWriter, p.getItabWriter());
        // The writer needs the same link back to its statement handle as the reader.
        if (writer != nullptr) writer->m_statementHandle = this;
        return writer;
    });
}

KELDOR_ResultSetShm* KELDOR_PreparedStatement::getResultSetShm() {
    if (isNull(this)) return nullptr;
    return forwardPrepared(
        *this, static_cast<KELDOR_ResultSetShm*>(nullptr), nullptr, [&](KELDOR::PreparedStatement& p) {
            // Unlike the reader and writer, this handle gets no link back to the statement handle,
            // so the cached or new one is returned directly.
            return dependentTableHandle(*this, &KELDOR_StatementStorage::resultSetShm,
                                        &KELDOR_StatementStorage::setResultSetShm, p.getResultSetShm());
        });
}

// Not supported.
KELDOR_Retcode KELDOR_PreparedStatement::startBatch() { return KELDOR_INVALID_OBJECT; }
KELDOR_Retcode KELDOR_PreparedStatement::endBatch() { return KELDOR_INVALID_OBJECT; }
KELDOR_Retcode KELDOR_PreparedStatement::addBatchParameters(KELDOR_Length) { return KELDOR_INVALID_OBJECT; }
