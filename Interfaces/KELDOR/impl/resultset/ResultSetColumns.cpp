// Result set column binding and value retrieval: the binding table and its
// settings, the data holder of the current row, the reading of one column
// value of it, and the two meta columns of a result from a cached view.
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/ColumnBinding.hpp"
#include "Interfaces/KELDOR/impl/resultset/ColumnValueRead.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

// Binds application buffers to result columns and reads values of the current row into them.
// Bindings, binding type and rowset size are state of the result set that a later result can take
// over as a whole. A value read checks the position, takes the holder out of the current chunk,
// notes the record format and leaves the conversion to ColumnValueRead through templates
// instantiated for two holder types. The meta columns go past holders and translators: they come
// from members of the result set and are copied straight to the caller. Calls report through
// TracedCall, which records entry and result.
ubxc::basic_ostream<char>* sqlTrace(const ConnectionItem* item) { return get_tracestream(item, TRACE_SQL); }

} // namespace

// ---- binding table -----------------------------------------------------------------------

KELDOR_Retcode ResultSet::bindColumn(unsigned int paramIndex, KELDOR_HostType paramType, void* paramAddr,
                                     KELDOR_Length* paramLengthIndicator, KELDOR_Length* paramPosIndicator,
                                     KELDOR_Length paramLen, bool terminate) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::bindColumn");
    if (auto* s = call.arguments()) {
        *s << "paramIndex=" << paramIndex << ubxc::endl
           << "paramType=" << hosttype_tostr(paramType) << ubxc::endl
           << "paramAddr=" << paramAddr << ubxc::endl
           << "paramLengthIndicator=" << static_cast<const void*>(paramLengthIndicator) << ubxc::endl
           << "paramPosIndicator=" << static_cast<const void*>(paramPosIndicator) << ubxc::endl
           << "paramLen=" << paramLen << ubxc::endl
           << "terminate=" << (terminate ? "true" : "false") << ubxc::endl;
    }
    // Cleared before the first check, so an error found afterwards belongs to this call and not to
    // an earlier one.
    clearError();
    const KELDOR_Retcode valid = assertValid();
    if (valid != KELDOR_OK) return call.result(valid);
    ColumnBinding::Request request;
    request.index = paramIndex;
    request.hostType = paramType;
    request.data = paramAddr;
    request.lengthIndicator = paramLengthIndicator;
    request.positionIndicator = paramPosIndicator;
    request.byteLength = paramLen;
    request.terminate = terminate;
    // Works directly on m_parameters and reports into m_error. A refused request returns right
    // below, ahead of the SQL trace, so the trace shows accepted bindings only.
    const KELDOR_Retcode rc = ColumnBinding::bind(m_parameters, request, *this, m_error);
    if (rc != KELDOR_OK) return call.result(rc);
    // Indexes are 1-based while the table is 0-based: column 2 is entry 1. The subtraction relies
    // on bind() having succeeded, as it refuses index 0 and grows the table up to the bound
    // column.
    if (auto* s = sqlTrace(this)) {
        *s << ubxc::endl
           << "::BIND COLUMN " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
           << TraceParameterBindingHeading << ubxc::endl
           << TraceParameterBinding{static_cast<int>(paramIndex), &m_parameters[paramIndex - 1]} << ubxc::endl;
    }
    return call.result(rc);
}

KELDOR_Retcode ResultSet::bindColumn(unsigned int paramIndex, KELDOR_HostType paramType, void* paramAddr,
                                     KELDOR_Length* paramLengthIndicator, KELDOR_Length paramLen, bool terminate) {
    // The form without a position indicator passes null for it and shares all checks and traces of
    // the full form.
    return bindColumn(paramIndex, paramType, paramAddr, paramLengthIndicator, nullptr, paramLen, terminate);
}

KELDOR_Retcode ResultSet::clearColumns() {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::clearColumns");
    clearError();
    // A closed result set hands on the code of the assertion, whereas a reconnected session is
    // answered with KELDOR_NOT_OK whatever code its assertion gave.
    const KELDOR_Retcode open = assertNotClosed();
    if (open != KELDOR_OK) return call.result(open);
    if (assertNotReconnected() != KELDOR_OK) return call.result(KELDOR_NOT_OK);
    // Only the bindings go. m_binding_type and the rowset size keep their values, so columns bound
    // afterwards work with the same settings.
    m_parameters.clear();  // the storage stays for the next bindings
    return call.result(KELDOR_OK);
}

KELDOR_Retcode ResultSet::setBindingType(size_t size) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::setBindingType");
    if (auto* s = call.arguments()) *s << "size=" << size << ubxc::endl;
    const KELDOR_Retcode valid = assertValid();
    if (valid != KELDOR_OK) return call.result(valid);
    // Traced ahead of the assignment, but from the argument, so the line shows the new size. A
    // call refused by assertValid() writes no such line.
    if (auto* s = sqlTrace(this)) {
        *s << ubxc::endl
           << "::SET BINDING TYPE " << getCursorName() << " " << getResultSetID() << " ["
           << static_cast<const void*>(this) << "]" << ubxc::endl
           << "BINDING TYPE:" << size << ubxc::endl;
    }
    m_binding_type = size;
    return call.result(KELDOR_OK);
}

// Copies from the argument into this object: the receiver is the next result, the argument the one
// that has the bindings. Errors go to error_, which the caller chooses, and not to m_error.
KELDOR_Retcode ResultSet::copyBindInformation(ResultSet& result, Error& error_) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::copyBindInformation");
    // A failed copy is reported as lack of memory and ends the call before the binding type and
    // rowset size are touched.
    if (!ColumnBinding::copy(m_parameters, result.m_parameters)) {
        error_.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    m_binding_type = result.m_binding_type;
    // The rowset size comes last and decides the return code. When it fails, the bindings and the
    // binding type have already been taken over, so a caller must not expect the old settings
    // after an error.
    return call.result(setRowSetSizeInternal(result.m_rowsetsize, error_));
}

// ---- columns and holders -----------------------------------------------------------------

Conversion::Translator* ResultSet::getColumnTranslator(int columnindex) {
    // Traced entry point. The lookup itself sits in columnTranslator(), which can be called
    // without writing a trace record.
    TracedCall call(m_connection->getEnvironment(), "ResultSet::getColumnTranslator");
    if (auto* s = call.arguments()) *s << "columnindex=" << columnindex << ubxc::endl;
    return call.result(columnTranslator(columnindex));
}

// Maps a 1-based column number to its translator, or to null when there is no fetch information or
// the number is out of range. With three columns, 1 to 3 give entries 0 to 2. The test for values
// below 1 comes before the cast to unsigned and is what stops 0, which would pass the upper bound
// and then read entry -1.
Conversion::Translator* ResultSet::columnTranslator(int columnindex) {
    if (m_fetchinfo == nullptr || columnindex < 1 ||
        static_cast<unsigned int>(columnindex) > m_fetchinfo->FetchInfo::getColumnCount())
        return nullptr;
    return m_fetchinfo->getColumnTranslators()[columnindex - 1];
}

namespace {

// Which holder of a chunk serves the value reads: the row-slot holder when
// it holds data, else the classic one.
// (The columnar layout never gets here: a chunk refuses it.)
bool servesRowSlot(const FetchChunk* chunk) { return chunk != nullptr && chunk->isRowSlot(); }

// The unnamed second parameter is a tag: its value is ignored and its type selects the overload.
// This lets a template ask for "the holder of type H" by passing a null H*.
HeapResultSetPart* holderOf(FetchChunk& chunk, HeapResultSetPart*) { return chunk.getDataPart(); }
HeapRowSlotData* holderOf(FetchChunk& chunk, HeapRowSlotData*) { return chunk.getRowSlotData(); }

} // namespace

// Shared body of both getCurrentData() overloads; H follows from the pointer the caller passes. It
// is a free function and so uses the public accessors. On each path but the last, data keeps the
// value it had, so the return code must be checked before data is used.
template <class H>
static KELDOR_Retcode currentData(ResultSet& rs, H*& data, Error& err) {
    TracedCall call(rs.getConnection()->getEnvironment(), "ResultSet::getCurrentData");
    if (auto* s = call.arguments()) *s << "m_positionstate=" << int(rs.getPositionState()) << ubxc::endl;
    // Both outside positions are errors with their own code in err. Any other position counts as
    // having a row and goes on to the chunk.
    switch (rs.getPositionState()) {
    case ResultSet::POSITION_BEFORE_FIRST:
        err.setRuntimeError(rs, KELDOR_ERR_RESULTSET_BEFOREFIRST);
        return call.result(KELDOR_NOT_OK);
    case ResultSet::POSITION_AFTER_LAST:
        err.setRuntimeError(rs, KELDOR_ERR_RESULTSET_AFTERLAST);
        return call.result(KELDOR_NOT_OK);
    default:
        break;
    }
    // A missing chunk is not an error: the caller gets KELDOR_NO_DATA_FOUND and err stays as it
    // was.
    if (rs.getCurrentChunk() == nullptr) return call.result(KELDOR_NO_DATA_FOUND);
    // The requested type H picks the holder here; the layout of the chunk is not consulted. A
    // caller that does not know the layout has to ask the chunk first, as the value read below
    // does with servesRowSlot().
    data = holderOf(*rs.getCurrentChunk(), static_cast<H*>(nullptr));
    return call.result(KELDOR_OK);
}

KELDOR_Retcode ResultSet::getCurrentData(HeapResultSetPart*& data, Error& err) { return currentData(*this, data, err); }

KELDOR_Retcode ResultSet::getCurrentData(HeapRowSlotData*& data, Error& err) { return currentData(*this, data, err); }

// Reads one column of the current row and picks the holder itself. The holder overloads further
// down do neither the position check nor the choice, so code that starts from a column index alone
// comes in here.
KELDOR_Retcode ResultSet::readAndConvertValue(int index, Communication::Protocol::DataTypeCodeEnum databaseType,
                                              Conversion::DataConversion::DatabaseValue& databaseValue,
                                              KELDOR_Length& readOffset, KELDOR_HostType hostType,
                                              Conversion::DataConversion::HostValue& hostValue,
                                              const Conversion::DataConversion::ConversionOptions& options,
                                              Error& error) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::readAndConvertValue");
    if (auto* s = call.arguments()) *s << "readOffset=" << readOffset << ubxc::endl;
    const KELDOR_Retcode inside = assertPositionInside();
    if (inside != KELDOR_OK) return call.result(inside);
    // Inside the result set the current data are the current chunk's (what
    // getCurrentData gives once the position is checked).
    if (m_currentchunk == nullptr) return call.result(KELDOR_NO_DATA_FOUND);
    const unsigned int column = static_cast<unsigned int>(index);
    // The format is set before the value is read, so getRecordFormat() names the layout of the
    // chunk last read from even when the read ends with truncation or an exception.
    if (servesRowSlot(m_currentchunk)) {
        m_recordFormat = KELDOR_ResultSet::DIRECT_RECORD_ROW_WISE;
        // The holder pointer as first argument leads to the template overload, not back into this
        // method. That overload traces under the same name, so one read appears as two nested
        // records.
        return call.result(readAndConvertValue(holderOf(*m_currentchunk, static_cast<HeapRowSlotData*>(nullptr)),
                                               column, databaseType, databaseValue, readOffset, hostType, hostValue,
                                               options, error));
    }
    m_recordFormat = KELDOR_ResultSet::ROW_WISE;
    return call.result(readAndConvertValue(holderOf(*m_currentchunk, static_cast<HeapResultSetPart*>(nullptr)), column,
                                           databaseType, databaseValue, readOffset, hostType, hostValue, options,
                                           error));
}

// The per-holder operations; the conversion's exceptions reach the caller.
template <class H>
KELDOR_Retcode ResultSet::readAndConvertValue(H* datapart, unsigned int index,
                                              Communication::Protocol::DataTypeCodeEnum databaseType,
                                              Conversion::DataConversion::DatabaseValue& databaseValue,
                                              KELDOR_Length& readOffset, KELDOR_HostType hostType,
                                              Conversion::DataConversion::HostValue& hostValue,
                                              const Conversion::DataConversion::ConversionOptions& options, Error&) {
    // datapart is dereferenced without a test, so the caller must pass a holder. Errors do not use
    // the unnamed Error parameter: they come as the return code or as an exception.
    TracedCall call(m_connection->getEnvironment(), "ResultSet::readAndConvertValue");
    return call.result(ColumnValueRead::read(*datapart, index, databaseType, databaseValue, readOffset, hostType,
                                             hostValue, options));
}

// The form without a read offset: no position within the value comes in or goes out, so a caller
// that fetches a long value in pieces needs the other form.
template <class H>
KELDOR_Retcode ResultSet::readAndConvertValue(H* datapart, unsigned int index,
                                              Communication::Protocol::DataTypeCodeEnum databaseType,
                                              Conversion::DataConversion::DatabaseValue& databaseValue,
                                              KELDOR_HostType hostType,
                                              Conversion::DataConversion::HostValue& hostValue,
                                              const Conversion::DataConversion::ConversionOptions& options, Error&) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::readAndConvertValue");
    return call.result(
        ColumnValueRead::read(*datapart, index, databaseType, databaseValue, hostType, hostValue, options));
}

// Here the holder is passed on as a pointer, as it came, while the value reads and createReadLOB()
// work on a reference.
template <class H>
KELDOR_Retcode ResultSet::getLOBData(Conversion::Translator* t, const H* part, void* data,
                                     KELDOR_Length* lengthindicator, KELDOR_Length datalength, Parameter& parameter,
                                     KELDOR_Length& offset, KELDOR_Length& dataoffset, ConnectionItem& citem,
                                     Conversion::ReadLOB* readlob) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::getLOBData");
    return call.result(ColumnValueRead::getLOBData(t, part, data, lengthindicator, datalength, parameter, offset,
                                                   dataoffset, citem, readlob));
}

template <class H>
Conversion::ReadLOB* ResultSet::createReadLOB(Conversion::Translator* t, const H& part, ConnectionItem& citem,
                                              long row, long rowoffset, long long bindingtype, bool lobobject) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::createReadLOB");
    return call.result(ColumnValueRead::createReadLOB(t, part, citem, row, rowoffset, bindingtype, lobobject));
}

KELDOR_Retcode ResultSet::registerOpenLOBsOfFetchChunk() {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::registerOpenLOBsOfFetchChunk");
    return call.result(KELDOR_OK);
}

// The member templates are defined in a source file, so other translation units can link only
// against the instantiations made here. A further holder type needs its own line below and a
// holderOf() overload. The two readAndConvertValue entries differ just in the KELDOR_Length& of
// the piecewise form.
#define KELDOR_RESULTSET_HOLDER_OPERATIONS(H)                                                                    \
    template KELDOR_Retcode ResultSet::readAndConvertValue<H>(                                                   \
        H*, unsigned int, Communication::Protocol::DataTypeCodeEnum, Conversion::DataConversion::DatabaseValue&, \
        KELDOR_Length&, KELDOR_HostType, Conversion::DataConversion::HostValue&,                                 \
        const Conversion::DataConversion::ConversionOptions&, Error&);                                          \
    template KELDOR_Retcode ResultSet::readAndConvertValue<H>(                                                   \
        H*, unsigned int, Communication::Protocol::DataTypeCodeEnum, Conversion::DataConversion::DatabaseValue&, \
        KELDOR_HostType, Conversion::DataConversion::HostValue&,                                                 \
        const Conversion::DataConversion::ConversionOptions&, Error&);                                          \
    template KELDOR_Retcode ResultSet::getLOBData<H>(Conversion::Translator*, const H*, void*, KELDOR_Length*,   \
                                                     KELDOR_Length, Parameter&, KELDOR_Length&, KELDOR_Length&,  \
                                                     ConnectionItem&, Conversion::ReadLOB*);                     \
    template Conversion::ReadLOB* ResultSet::createReadLOB<H>(Conversion::Translator*, const H&, ConnectionItem&, \
                                                              long, long, long long, bool);

KELDOR_RESULTSET_HOLDER_OPERATIONS(HeapResultSetPart)
KELDOR_RESULTSET_HOLDER_OPERATIONS(HeapRowSlotData)

#undef KELDOR_RESULTSET_HOLDER_OPERATIONS

// ---- meta columns ------------------------------------------------------------------------

namespace {

// One meta column: its number, the one host type it is read as, its width.
struct MetaColumn {
    // Negative, and so apart from the ordinary columns, which start at 1.
    int column;
    KELDOR_HostType hostType;
    // Must equal the size of the integer that getMetaColumnData() copies for this column: the
    // length check uses this width, the copy uses sizeof.
    KELDOR_Length width;
};

constexpr MetaColumn kMaxAge{-1, KELDOR_HOSTTYPE_UINT4, 4};
constexpr MetaColumn kLastRefresh{-2, KELDOR_HOSTTYPE_UINT8, 8};

} // namespace

// The order of the checks decides which error a call with several mistakes gets. Neither buf nor
// *ind is written until all of them have passed.
KELDOR_Retcode ResultSet::getMetaColumnData(int colindex, KELDOR_HostType hosttype, void* buf, KELDOR_Length* ind,
                                            KELDOR_Length collen) {
    TracedCall call(m_connection->getEnvironment(), "ResultSet::getMetaColumnData");
    clearError();
    if (!m_connection->isConnected()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    const KELDOR_Retcode open = assertNotClosed();
    if (open != KELDOR_OK) return call.result(open);
    // Tested ahead of the column number, so column -5 with length -1 is reported as a negative
    // length and not as an invalid column.
    if (collen < 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NEGATIVE_BUFFERLEN_II, colindex, static_cast<int>(collen));
        return call.result(KELDOR_NOT_OK);
    }
    // The indicator is mandatory even if a value exists, because a null is told apart from a real
    // 0 only by the -1 stored there.
    if (ind == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, colindex);
        return call.result(KELDOR_NOT_OK);
    }
    // The pointer to the matching constant also serves as the identity of the column when the
    // value is chosen below.
    const MetaColumn* meta = colindex == kLastRefresh.column ? &kLastRefresh
                             : colindex == kMaxAge.column    ? &kMaxAge
                                                             : nullptr;
    // An unknown number gives KELDOR_INVALID_OBJECT, unlike the other argument errors here, which
    // give KELDOR_NOT_OK.
    if (meta == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_COLUMNINDEX_I, colindex);
        return call.result(KELDOR_INVALID_OBJECT);
    }
    // No conversion takes place: the one accepted host type fixes both the width and the way the
    // bytes are copied.
    if (hosttype != meta->hostType) {
        m_error.setRuntimeError(*this, KELDOR_ERR_CONVERSION_NOT_SUPPORTED_ISS, colindex, hosttype_tostr(hosttype),
                                hosttype_tostr(meta->hostType));
        return call.result(KELDOR_NOT_OK);
    }
    // The value is written whole or not at all: never into a null buffer or
    // beyond the length the caller gave.
    if (buf == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NULL_PARAMETERADDR_I, colindex);
        return call.result(KELDOR_NOT_OK);
    }
    // A larger buffer is accepted, a smaller one refused: length 4 fits column -1 but not column
    // -2, which needs 8. The check also holds when the value is null, as the buffer is written
    // then too.
    if (collen < meta->width) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LENGTHINDICATOR_I, colindex);
        return call.result(KELDOR_NOT_OK);
    }
    // Without cached-view values the buffer receives 0 and the indicator -1. The bytes are copied
    // with memcpy because buf is a plain void* and need not be aligned for the integer type.
    if (meta == &kLastRefresh) {
        const uint64_t value = m_hascachedviewts ? m_cvts_lastrefreshts : 0;
        std::memcpy(buf, &value, sizeof value);
    } else {
        const uint32_t value = m_hascachedviewts ? m_cvts_maxage : 0;
        std::memcpy(buf, &value, sizeof value);
    }
    *ind = m_hascachedviewts ? meta->width : -1;
    return call.result(KELDOR_OK);
}

} // namespace KELDOR
