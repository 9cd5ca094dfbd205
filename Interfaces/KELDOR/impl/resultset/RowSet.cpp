// The row set: reading column values of the fetched rows (piece by piece
// for long values), and serving the LOB handles of its LOB columns: reads,
// searches, lengths, keep-alive and close.
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"

#include <new>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "Interfaces/KELDOR/impl/lob/ConnectionLOBServices.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBSearch.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTrace.hpp"
#include "Encoding/EncodedString.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace KELDOR {

using namespace Communication::Protocol;
using Conversion::ReadLOB;
using Conversion::TranslatorCall;

namespace {

constexpr KELDOR_Length kRowSetNullIndicator = -1;
constexpr KELDOR_Length kRowSetNoTotalIndicator = -4;

// Whether a read delivered the end of a value that is read in pieces: the
// next read going on from there finds no more data.
bool deliveredTheEnd(KELDOR_Retcode rc, KELDOR_HostType datatype, KELDOR_Length indicator) {
    return rc == KELDOR_OK && isReadInPiecesHostType(datatype) && indicator != kRowSetNullIndicator;
}

// The terminator a NULL LOB value leaves in a buffer of `buflen` bytes.
void rowSetTerminateNullLOB(void* buf, KELDOR_Length buflen, KELDOR_HostType hosttype) {
    std::size_t width = 0;
    switch (hosttype) {
    case KELDOR_HOSTTYPE_ASCII:
    case KELDOR_HOSTTYPE_UTF8:
    case KELDOR_HOSTTYPE_OMS_ASCII:
    case KELDOR_HOSTTYPE_CESU8:
        width = 1;
        break;
    case KELDOR_HOSTTYPE_UCS2:
    case KELDOR_HOSTTYPE_UCS2_SWAPPED:
        width = 2;
        break;
    case KELDOR_HOSTTYPE_UCS4_BE:
    case KELDOR_HOSTTYPE_UCS4_LE:
        width = 4;
        break;
    default:
        return;
    }
    if (buflen < KELDOR_Length(width)) return;
    auto* bytes = static_cast<unsigned char*>(buf);
    for (std::size_t i = 0; i < width; ++i) bytes[i] = 0;
}

// A read of a LOB handle that runs out of memory fails with the shortage
// on this row set's error, so that it is handed on like any other failure:
// left to the handle's guard, the shortage would be counted behind the
// error an earlier call left on the LOB's item, which would then read as
// this call's error.
template <class Call>
KELDOR_Retcode shortageAsFailure(Error& error, Call&& call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
}

}  // namespace

ubxc::basic_ostream<char>* RowSet::sqlTraceOnRead() {
    // The connection's trace controller hands out no stream while no trace
    // is on; the test here spares every value read the way there.
    return anyTraceEnabled() ? get_tracestream(this, TRACE_SQL) : nullptr;
}

void RowSet::writeCursorTrace(ubxc::basic_ostream<char>& os, const char* header) const {
    const EncodedString& name = m_resultset->getCursorName();
    const auto length = static_cast<uint64_t>(name.length());
    os << ubxc::endl
       << header << traceencodedstring{name.encoding(), name.buffer(), length, length} << " "
       << m_resultset->getResultSetID();
}

RowSet::RowSet(ResultSet& resultset)
    : LOBHost(resultset.RuntimeItem::allocator()),
      ConnectionItem(resultset.getConnection()),
      RuntimeItem(resultset.runtime(), resultset.RuntimeItem::allocator()),
      ReadLOBHost(resultset.RuntimeItem::allocator()),
      m_resultset(&resultset),
      m_lastgetobjectcolumn(0),
      m_offset(1),
      m_rowreadstarts(resultset.RuntimeItem::allocator()) {}

// The read-LOB host's own destructor releases only its map: the read-LOBs
// of the row set's LOB handles are destroyed here, also when the result set
// goes without being closed (its connection closed first).
RowSet::~RowSet() { clearReadLOBs(); }

UpdatableRowSet::UpdatableRowSet(ResultSet& resultset)
    : LOBHost(resultset.RuntimeItem::allocator()), RowSet(resultset) {}

KELDOR_Retcode RowSet::assertReadable() {
    if (!m_connection->isConnected()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return KELDOR_NOT_OK;
    }
    return m_resultset->assertNotClosedWhileConnected();
}

int64_t RowSet::getDefaultRow() { return m_resultset->getDefaultRow(); }

bool RowSet::registerReadLOB(ReadLOB* readlob) {
    try {
        addReadLOB(readlob);
        return true;
    } catch (const ubxc::bad_alloc&) {
        ubxc::allocator& allocator = m_resultset->RuntimeItem::allocator();
        readlob->~ReadLOB();
        allocator.deallocate(readlob);
        m_error.addMemoryAllocationFailed(1);
        return false;
    }
}

KELDOR_Retcode RowSet::getObject(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                                 KELDOR_Length* lengthindicator, bool terminate, KELDOR_Length* startpos,
                                 int64_t row, bool calledFromLOB) {
    TranslatorCall call(*this, "RowSet::getObject");
    if (auto* s = call.arguments())
        *s << "columnindex=" << columnindex << ubxc::endl << "buflen=" << buflen << ubxc::endl << "row=" << row
           << ubxc::endl;
    // The error is cleared first, so that a refused row position is the
    // error the caller reads, not one left by an earlier call.
    m_error.clear();
    if (row == -1) {
        row = m_resultset->getDefaultRow();
    } else {
        const uint32_t fetched = m_resultset->getFetchedRows();
        const int64_t first = m_resultset->m_rowsetstartrow;
        if (fetched != 0 && (row < first || row >= first + int64_t(fetched))) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWSET_POS_I, int(row));
            return call.result(KELDOR_NOT_OK);
        }
    }
    const KELDOR_Retcode open = assertReadable();
    if (open != KELDOR_OK) return call.result(open);
    if (buflen < 0) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NEGATIVE_BUFFERLEN_II, columnindex, int(buflen));
        return call.result(KELDOR_NOT_OK);
    }
    Conversion::Translator* t = m_resultset->columnTranslator(columnindex);
    if (t == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_COLUMNINDEX_I, columnindex);
        return call.result(KELDOR_NOT_OK);
    }
    // A read through a LOB handle reads its read-LOB, not the row data.
    if (!(calledFromLOB && t->isLOBType()) && !positionDataOn(row)) return call.result(KELDOR_NOT_OK);
    if (ubxc::basic_ostream<char>* os = sqlTraceOnRead()) {
        writeCursorTrace(*os, "::GETOBJECT ");
        Parameter described(datatype, terminate, buf, lengthindicator, buflen, Parameter::DEFAULT_SCALE, startpos);
        *os << ubxc::endl << "COLUMN" << ubxc::endl << TraceParameterBindingHeading << ubxc::endl
            << TraceParameterBinding{columnindex, &described} << ubxc::endl;
        if (startpos != nullptr && *startpos != 1) *os << "POSITION: " << *startpos << ubxc::endl;
    }
    if (!t->isLOBType())
        return call.result(getNonLOBObject(t, columnindex, buf, buflen, datatype, lengthindicator, terminate,
                                           startpos, row));
    return call.result(
        getLOBObject(columnindex, buf, buflen, datatype, lengthindicator, terminate, startpos, row, calledFromLOB));
}

KELDOR_Retcode RowSet::getNonLOBObject(Conversion::Translator* t, int columnindex, void* buf, KELDOR_Length buflen,
                                       KELDOR_HostType datatype, KELDOR_Length* lengthindicator, bool terminate,
                                       KELDOR_Length* startpos, int64_t row) {
    // A value is never written through a null buffer: only an empty one of
    // a character or binary host type may be null (a length-only read).
    if (buf == nullptr && (buflen != 0 || !isCharacterOrBinaryHostType(datatype))) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NULL_PARAMETERADDR_I, columnindex);
        return KELDOR_NOT_OK;
    }
    if (columnindex != m_lastgetobjectcolumn || row != m_lastgetobjectrow) {
        m_lastgetobjectcolumn = columnindex;
        m_lastgetobjectrow = row;
        m_offset = 1;
        m_readtoend = false;
    }
    if (startpos != nullptr) {
        m_offset = *startpos == 0 ? 1 : *startpos;
        m_readtoend = false;
    }
    // A value read whole into another host type is read from its start.
    if (m_readtoend && isReadInPiecesHostType(datatype)) return KELDOR_NO_DATA_FOUND;
    Conversion::DataConversion::ConversionOptions options;
    options.terminateString = terminate;
    options.chopBlanks = m_connection->isChopBlanks();
    options.readOffset = 0;
    options.decimalDigitArray = false;
    options.rowOffset = row - 1;
    options.translator = t;
    options.citem = this;
    options.valueMetaData = t;
    KELDOR_Length dummyIndicator = 0;
    Conversion::DataConversion::HostValue host{buf, buflen, lengthindicator != nullptr ? lengthindicator
                                                                                       : &dummyIndicator};
    Conversion::DataConversion::DatabaseValue value;
    try {
        const KELDOR_Retcode rc = m_resultset->readAndConvertValue(
            columnindex, static_cast<DataTypeCodeEnum>(t->datatype), value, m_offset, datatype, host, options, m_error);
        m_readtoend = deliveredTheEnd(rc, datatype, *host.indicator);
        if (ubxc::basic_ostream<char>* os = sqlTraceOnRead()) {
            Parameter described(datatype, terminate, buf, host.indicator, buflen);
            *os << "DATA" << ubxc::endl << TraceParameterDataHeading << ubxc::endl
                << TraceParameterData{columnindex, &described, rc, false, nullptr, nullptr, 0, 0} << ubxc::endl;
        }
        return rc;
    } catch (const ubxc::null_pointer&) {
        m_error.setRuntimeError(*this, KELDOR_ERR_NODATA_AT_INDEX_I, columnindex);
        return KELDOR_NOT_OK;
    } catch (const Conversion::OutputConversionException& e) {
        m_error.setConversionError(*this, e, columnindex);
        return e.getReturnCode();
    } catch (const ubxc::exception& e) {
        m_error.setUnexpectedException(*this, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        return KELDOR_NOT_OK;
    }
}

KELDOR_Retcode RowSet::getLOBObject(int columnindex, void* buf, KELDOR_Length buflen, KELDOR_HostType datatype,
                                    KELDOR_Length* lengthindicator, bool terminate, KELDOR_Length* startpos,
                                    int64_t row, bool calledFromLOB) {
    Conversion::Translator* t = m_resultset->getColumnTranslator(columnindex);
    Error& rserror = m_resultset->applicationCheckError();
    ReadLOB* readlob = getReadLOB(columnindex, row);
    HeapResultSetPart* part = nullptr;
    if (!calledFromLOB) {
        const KELDOR_Retcode rc = m_resultset->getCurrentData(part, m_error);
        if (rc != KELDOR_OK) return rc;
    }
    if (readlob == nullptr) {
        if (calledFromLOB || part == nullptr) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
            return KELDOR_NOT_OK;
        }
        KELDOR_Length indicator = 0;
        const KELDOR_Retcode rc = t->isNull(*part, &indicator, *m_resultset);
        if (rc != KELDOR_OK) return rc;
        if (lengthindicator != nullptr) *lengthindicator = indicator;
        if (indicator == kRowSetNullIndicator) {
            if (buf != nullptr && terminate) rowSetTerminateNullLOB(buf, buflen, datatype);
            return KELDOR_OK;
        }
        readlob = t->createReadLOB(*part, *m_resultset, long(row), long(row - m_resultset->m_rowsetstartrow), 0,
                                   isLOBHandleHostType(datatype));
        if (readlob == nullptr) return rserror ? KELDOR_NOT_OK : KELDOR_OK;
        if (!registerReadLOB(readlob)) return KELDOR_NOT_OK;
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "LOCATOR: " << readlob->getLocatorID() << ubxc::endl;
    if (columnindex != m_lastgetobjectcolumn || row != m_lastgetobjectrow) {
        m_lastgetobjectcolumn = columnindex;
        m_lastgetobjectrow = row;
        m_offset = 1;
        m_readtoend = false;
        readlob->setReadOffset(1);
    }
    if (lengthindicator != nullptr) *lengthindicator = 0;
    // A LOB handle stands for the whole value: asked for again, it is not a
    // piece of it that goes on where the reads through the last one ended.
    if (!calledFromLOB && startpos == nullptr && isLOBHandleHostType(datatype)) m_offset = 1;
    if (startpos != nullptr) {
        m_offset = *startpos == 0 ? 1 : *startpos;
        m_readtoend = false;
        readlob->setReadOffset(m_offset);
    }
    // A LOB is read in pieces into every host type but a LOB handle's.
    if (m_readtoend && !isLOBHandleHostType(datatype)) return KELDOR_NO_DATA_FOUND;
    Parameter parameter(datatype, terminate, buf, lengthindicator, buflen, Parameter::DEFAULT_SCALE, startpos);
    KELDOR_Length dataoffset = 0;
    // A read whose request fails delivers nothing: the chunk state goes and
    // the next read starts again where this one started.
    const KELDOR_Length readstart = m_offset;
    const auto failedRequest = [this, readlob, readstart](KELDOR_Retcode failure) {
        readlob->discardChunk();
        m_offset = readstart;
        readlob->setReadOffset(readstart);
        return failure;
    };
    KELDOR_Retcode rc = t->getData(calledFromLOB ? nullptr : part, buf, lengthindicator, parameter.getBytesLength(),
                                   parameter, m_offset, dataoffset, *m_resultset, readlob);
    while (rc == KELDOR_NEED_DATA) {
        const Conversion::ReadLOBProgress before = readlob->progress();
        ReplyPacket reply;
        rc = readLOB(readlob, reply, *m_resultset);
        // A reply with warnings only carries its chunk like any other; the
        // warnings stay on the result set's error.
        if (!KELDOR_Succeeded(rc) || rserror)
            return failedRequest(!KELDOR_Succeeded(rc) ? rc : KELDOR_NOT_OK);
        ReplySegment segment(reply.GetFirstSegment());
        int updated = 0;
        unsigned long longdata = 0;
        rc = updateSingleReadLOB(readlob, readlob->getClientConnectionID(), segment, *m_resultset, updated, longdata);
        if (rc != KELDOR_OK) return failedRequest(rc);
        // A reply without an entry for the LOB does not answer the request
        // (the transfer would take the chunk still missing for a read the
        // caller skipped); the chunk state goes, so the next read asks afresh.
        if (updated == 0) {
            rserror.setRuntimeError(*m_resultset, KELDOR_ERR_INVALID_REPLYPACKET);
            return failedRequest(KELDOR_NOT_OK);
        }
        rc = t->getData(nullptr, buf, lengthindicator, parameter.getBytesLength(), parameter, m_offset, dataoffset,
                        *m_resultset, readlob);
        rc = checkReadProgress(rc, *readlob, before, *m_resultset);
        if (rc == KELDOR_OK && lengthindicator != nullptr && *lengthindicator == kRowSetNoTotalIndicator)
            *lengthindicator = dataoffset;
    }
    m_readtoend = !calledFromLOB && rc == KELDOR_OK && !isLOBHandleHostType(datatype);
    return rc;
}

KELDOR_Retcode RowSet::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                               KELDOR_Length* posindicator, bool terminate, bool calledFromLOB) {
    TranslatorCall call(*this, "RowSet::getData");
    if (auto* s = call.arguments())
        *s << "lengthindicator=" << (lengthindicator != nullptr ? *lengthindicator : 0) << ubxc::endl
           << "datalength=" << datalength << ubxc::endl
           << "posindicator=" << (posindicator != nullptr ? *posindicator : 0) << ubxc::endl
           << "terminate=" << terminate << ubxc::endl;
    return call.result(handOnToLOB(*lob, shortageAsFailure(m_error, [&] {
        return getObject(lob->getColumn(), data, datalength, lob->getDataHostType(), lengthindicator, terminate,
                         posindicator, lob->getRow(), calledFromLOB);
    })));
}

KELDOR_Retcode RowSet::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                               KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                               KELDOR_Length* patternPosition, bool terminate, bool) {
    return handOnToLOB(*lob, shortageAsFailure(m_error, [&] {
        return findInLOB(lob, data, lengthindicator, datalength, posindicator, pattern, patternLength,
                         patternPosition, terminate);
    }));
}

KELDOR_Retcode RowSet::handOnToLOB(const LOB& lob, KELDOR_Retcode rc) {
    const bool failed = rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC && rc != KELDOR_NO_DATA_FOUND;
    if (failed && m_error && lob.getConnectionItem() != nullptr && lob.getConnectionItem() != this)
        lob.getConnectionItem()->applicationCheckError().assign(m_error);
    return rc;
}

KELDOR_Retcode RowSet::findInLOB(LOB* lob, void* data, KELDOR_Length* lengthindicator, KELDOR_Length datalength,
                                 KELDOR_Length* posindicator, void* pattern, KELDOR_Length patternLength,
                                 KELDOR_Length* patternPosition, bool terminate) {
    TranslatorCall call(*this, "RowSet::getData(pattern)");
    const KELDOR_HostType hosttype = lob->getDataHostType();
    const KELDOR_Length start = posindicator != nullptr ? *posindicator : 1;
    if (!acceptsSearchPattern(pattern, patternLength, lob->getColumn(), *this, m_error))
        return call.result(KELDOR_NOT_OK);
    ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    if (readlob == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    m_lastgetobjectcolumn = lob->getColumn();
    m_lastgetobjectrow = lob->getRow();
    const LOBSearch search{hosttype, pattern, patternLength, start, datalength};
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        writeCursorTrace(*os, "::LOB SEARCH ");
        *os << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "COLUMN:  " << lob->getColumn() << ubxc::endl << "ROW   :  " << lob->getRow() << ubxc::endl
            << "PATTERN: ";
        traceSearchPattern(*os, search);
        *os << ubxc::endl
            << "START POSITION: " << start << ubxc::endl << "LOCATOR: " << readlob->getLocatorID() << ubxc::endl;
    }
    // The search goes to the physical connection of the LOB's locator.
    KELDOR_Length position = 0;
    const KELDOR_Retcode rc =
        KELDOR::findInLOB(*m_connection, *this, m_error, *readlob, readlob->getClientConnectionID(), search,
                          LOBSearchErrorReport::ErrorReturnCode, position);
    if (rc != KELDOR_OK) return call.result(rc);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "FOUND POSITION: " << position << ubxc::endl;
    if (patternPosition != nullptr) *patternPosition = position;
    if (datalength <= 0) return call.result(KELDOR_OK);
    return call.result(getObject(lob->getColumn(), data, datalength, hosttype, lengthindicator, terminate, &position,
                                 lob->getRow(), false));
}

// The row data stand on the row a read names, which is not always the
// current row (a row-set fill walks all its rows; another row of the row
// set may be named). A row the current chunk does not hold is not read.
bool RowSet::positionDataOn(int64_t row) {
    FetchChunk* chunk = m_resultset->getCurrentChunk();
    if (chunk == nullptr || m_resultset->getPositionState() != ResultSet::POSITION_INSIDE) return true;
    if (chunk->positionDataOn(row)) return true;
    m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWSET_POS_I, int(row));
    return false;
}

bool RowSet::isLOBRowInReach(int64_t row) const {
    // A handle of a row left behind would be measured on the current row's
    // data: it is refused.
    const int64_t first = m_resultset->m_rowsetstartrow;
    return row != 0 && row >= first && row < first + int64_t(m_resultset->getRowSetSizeInternal());
}

KELDOR_Length RowSet::getLength(LOB* lob) {
    TranslatorCall call(*this, "RowSet::getLength");
    m_error.clear();
    Error& rserror = m_resultset->applicationCheckError();
    // A closed result set has no columns left to measure by: its LOBs fail
    // as closed, not as of an unknown column.
    if (m_resultset->isClosed()) {
        rserror.setRuntimeError(*m_resultset, KELDOR_ERR_RESULTSET_IS_CLOSED);
        return KELDOR_Length(call.result(-1L));
    }
    const int64_t first = m_resultset->m_rowsetstartrow;
    if (!isLOBRowInReach(lob->getRow())) {
        rserror.setRuntimeError(*m_resultset, KELDOR_ERR_INVALID_ROWSET_POS_I, int(first + lob->getRow() - 1));
        m_error.assign(rserror);
        return KELDOR_Length(call.result(-1L));
    }
    Conversion::Translator* t = m_resultset->getColumnTranslator(lob->getColumn());
    if (t == nullptr) {
        rserror.setRuntimeError(*m_resultset, KELDOR_ERR_INVALID_COLUMNINDEX_I, lob->getColumn());
        return KELDOR_Length(call.result(-1L));
    }
    ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    if (readlob == nullptr) {
        HeapResultSetPart* part = nullptr;
        if (m_resultset->getCurrentData(part, m_error) != KELDOR_OK || part == nullptr)
            return KELDOR_Length(call.result(-1L));
        if (!positionDataOn(lob->getRow())) return KELDOR_Length(call.result(-1L));
        readlob = t->createReadLOB(*part, *m_resultset, long(lob->getRow()), long(lob->getRow() - first), 0, true);
        if (readlob == nullptr || !registerReadLOB(readlob)) return KELDOR_Length(call.result(-1L));
    }
    const KELDOR_Length length = Conversion::lengthForHostType(*readlob, lob->getDataHostType());
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        *os << ubxc::endl << "::LOB GETLENGTH" << ubxc::endl << "ROW   : " << lob->getRow() << ubxc::endl
            << "COLUMN: " << lob->getColumn() << ubxc::endl << "LOCATOR: " << readlob->getLocatorID() << ubxc::endl
            << "LENGTH: " << length << ubxc::endl;
    }
    return KELDOR_Length(call.result(long(length)));
}

// A failed registration at the connection is a failure of the call, with
// the connection's error, not an OK that hands back no LOB; a LOB without
// read state is an invalid LOB, not a memory shortage.
KELDOR_Retcode RowSet::setKeepAlive(bool keepalive, ConnectionItem** lobconnectionitem, LOB** lobdata,
                                    bool notrace) {
    TranslatorCall call(*this, "RowSet::setKeepAlive");
    if (auto* s = call.arguments()) *s << "keepalive=" << keepalive << ubxc::endl;
    // The LOB index and the clones join the connection's host, which other
    // threads' LOB calls read under the request mutex.
    RequestHold hold(m_connection);
    m_error.clear();
    // A closed result set has no columns left: its LOBs fail as closed, on
    // the result set's error (the row set's is out of the application's
    // reach once the result set is closed), as getLength reports them.
    if (m_resultset->isClosed()) {
        m_resultset->applicationCheckError().setRuntimeError(*m_resultset, KELDOR_ERR_RESULTSET_IS_CLOSED);
        return call.result(KELDOR_NOT_OK);
    }
    LOB* lob = *lobdata;
    if (m_resultset->getColumnTranslator(lob->getColumn()) == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_COLUMNINDEX_I, lob->getColumn());
        return call.result(KELDOR_NOT_OK);
    }
    ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    if (readlob == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
        return call.result(KELDOR_NOT_OK);
    }
    if (!notrace) {
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
            *os << ubxc::endl << "::LOB KEEPALIVE " << (keepalive ? "TRUE" : "FALSE") << ubxc::endl
                << "ROW   : " << lob->getRow() << ubxc::endl << "COLUMN: " << lob->getColumn() << ubxc::endl;
        }
    }
    if (keepalive == readlob->isKeepAlive()) return call.result(KELDOR_OK);
    if (!keepalive) return call.result(KELDOR_NOT_OK);
    Connection& connection = *m_connection;
    const int64_t index = connection.getNextLOBIndex();
    ReadLOB* readclone = readlob->cloneForKeepAlive(index, connection, m_resultset->getResultSetID(), m_error);
    if (readclone == nullptr) return call.result(KELDOR_NOT_OK);
    auto destroyReadClone = [&connection, &readclone]() {
        readclone->~ReadLOB();
        connection.allocator().deallocate(readclone);
        readclone = nullptr;
    };
    LOB* lobclone = lob->cloneForKeepAlive(index, &connection, m_error, notrace);
    if (lobclone == nullptr) {
        destroyReadClone();
        return call.result(KELDOR_NOT_OK);
    }
    Error& connectionError = connection.applicationCheckError();
    if (ConnectionLOBServices::of(connection).registerKeepAliveLOB(readclone, lobclone, m_resultset->getResultSetID(),
                                                                  connectionError) != KELDOR_OK) {
        destroyReadClone();
        lobclone->invalidate();
        ubxc::allocator& allocator = lobclone->getAllocator();
        lobclone->~LOB();
        allocator.deallocate(lobclone);
        if (connectionError) m_error.assign(connectionError);
        else m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    *lobconnectionitem = &connection;
    *lobdata = lobclone;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode RowSet::closeLOB(LOB* lob) {
    TranslatorCall call(*this, "RowSet::closeLOB");
    if (lob->getWriteHost() != nullptr) return call.result(KELDOR_NOT_OK);
    ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    if (readlob == nullptr) return call.result(KELDOR_NOT_OK);
    if (readlob->isClosed() || readlob->isKeepAlive()) return call.result(KELDOR_OK);
    readlob->close();
    return call.result(KELDOR_OK);
}

KELDOR_Retcode RowSet::setPos(uint32_t pos) {
    TranslatorCall call(*this, "RowSet::setPos");
    m_error.clear();
    const KELDOR_Retcode open = assertReadable();
    if (open != KELDOR_OK) return call.result(open);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        // The pointer printer writes the address with its "0x".
        *os << ubxc::endl << "::SETPOS " << currenttime << " [" << static_cast<const void*>(this) << "]"
            << ubxc::endl << "POSITION: " << pos << ubxc::endl;
    }
    Error& rserror = m_resultset->applicationCheckError();
    switch (m_resultset->getPositionState()) {
    case ResultSet::POSITION_INSIDE:
        m_lastgetobjectcolumn = 0;
        m_offset = 1;
        if (pos == 0 || pos > m_resultset->getRowSetSizeInternal())
            rserror.setRuntimeError(*m_resultset, KELDOR_ERR_INVALID_ROWSET_POS_I, int(pos));
        else
            m_error.setRuntimeError(*this, KELDOR_ERR_NOT_IMPLEMENTED_SSI, "RowSet::setPos",
                                    "Interfaces/KELDOR/impl/RowSet", __LINE__);
        return call.result(KELDOR_NOT_OK);
    case ResultSet::POSITION_BEFORE_FIRST:
        rserror.setRuntimeError(*m_resultset, KELDOR_ERR_RESULTSET_BEFOREFIRST);
        return call.result(KELDOR_NOT_OK);
    default:
        rserror.setRuntimeError(*m_resultset, KELDOR_ERR_RESULTSET_AFTERLAST);
        return call.result(KELDOR_NOT_OK);
    }
}

KELDOR_Retcode RowSet::fetch() {
    TranslatorCall call(*this, "RowSet::fetch");
    m_error.clear();
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) {
        writeCursorTrace(*os, "::FETCH ");
        *os << " [" << static_cast<const void*>(this) << "] " << currenttime << ubxc::endl
            << "ROWSET SIZE: " << m_resultset->getRowSetSizeInternal() << ubxc::endl;
    }
    const KELDOR_Retcode rc = m_resultset->fetch();
    if (rc != KELDOR_OK) m_error.assign(m_resultset->applicationCheckError());
    return call.result(rc);
}

}  // namespace KELDOR
