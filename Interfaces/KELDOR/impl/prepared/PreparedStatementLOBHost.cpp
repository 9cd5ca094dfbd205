// The LOB host services of the prepared statement that the handles of its
// LOB parameters call: writing pieces and closing the handles of LOB host
// type input parameters, reading LOB output parameters through theirs.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"

namespace KELDOR {

using Communication::Protocol::RequestSegment;
using Communication::Protocol::WriteLOBRequestPart;
using Conversion::WriteLOB;

namespace {

// The largest piece a handle hands over in one call.
constexpr KELDOR_Length LOBHostPieceLimit = 2147483647;

// A null stream means the SQL trace is off, so callers hand over the result of get_tracestream
// without checking it.
void lobHostTraceAddress(ubxc::basic_ostream<char>* sqltrace, const char* operation, const void* statement) {
    if (sqltrace != nullptr) *sqltrace << operation << "[" << statement << "]" << ubxc::endl;
}

}  // namespace

// The gate that putData and closeLOB of a writing handle pass through. It gives the write LOB only
// while the statement is open, was not reconnected and stands in STATUS_KEEP, the state in which
// open handles may still send data. A null result makes the callers return KELDOR_NOT_OK.
WriteLOB* PreparedStatement::writeLOBOfHandle(LOB* lob) {
    if (assertOpen() != KELDOR_OK || assertNotReconnected() != KELDOR_OK) return nullptr;
    if (m_status != STATUS_KEEP) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SQLCMD_DATA_EXPECTED);
        return nullptr;
    }
    WriteLOB* writelob = nullptr;
    // The parameter is looked up in the parse information first, so getWriteLOB is asked only for
    // columns the statement knows. A null handle, an unknown column and a missing write LOB all
    // end in the same error below.
    if (lob != nullptr && m_parseinfo != nullptr &&
        m_parseinfo->getParameterTranslatorDirectly(static_cast<uint32_t>(lob->getColumn())) != nullptr)
        writelob = getWriteLOB(static_cast<uint32_t>(lob->getColumn()), lob->getRow());
    if (writelob == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_LOB);
        return nullptr;
    }
    // A handle lives no longer than its transaction. The write LOB carries the count it was given;
    // if it holds 5 and the connection has reached 6, a transaction has ended in between and the
    // handle is refused.
    if (writelob->getTransactionCount() != m_connection->getTransaction().getTransactionCount()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_LOB_CLOSED_TRANSACTION_END);
        return nullptr;
    }
    return writelob;
}

// Sends one write-LOB request for one handle. KELDOR_DATA_TRUNC tells the caller that the request
// went out but part of the piece is still waiting, so the caller has to call again. With
// closeonend the request also ends the LOB.
KELDOR_Retcode PreparedStatement::sendHandleData(WriteLOB& writelob, bool closeonend, ReplyPacket& replypacket) {
    RequestHold hold(*m_connection);
    const int32_t clientconnectionid = writelob.getLocatorID().m_clientconnectionid;
    RequestPacket requestpacket(allocator());
    RequestSegment segment;
    WriteLOBRequestPart part;
    if (beginWriteLOBRequest(requestpacket, segment, part, clientconnectionid) != KELDOR_OK) return KELDOR_NOT_OK;
    // The request packet is new in each call, so offsets kept from an earlier packet must be gone
    // before transferStream writes into this one.
    writelob.forgetFieldOffsets();
    const KELDOR_Retcode rc = writelob.transferStream(part, *this, closeonend, true, nullptr);
    // KELDOR_DATA_TRUNC is not a failure here: what was transferred is sent, and the code is
    // returned after the send.
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return rc;
    // Whether the request commits is taken from the segment before the send, but acted on only
    // once the send has succeeded.
    const bool autocommit = segment.isCommitImmediately();
    if (!sendWriteLOBRequest(requestpacket, segment, part, 1, clientconnectionid, replypacket, m_error, nullptr)) {
        // The handle's row counted by the execute is not stored as executed
        // once its data is refused: it reads failed, as a row whose data at
        // execution is refused does.
        const int64_t row = writelob.getRow() - 1;
        // The handle counts rows from 1 and failRow from 0: row 3 fails index 2. A row of 0 would
        // give -1 and is left out.
        if (row >= 0) failRow(static_cast<size_t>(row));
        return KELDOR_NOT_OK;
    }
    // The request's own commit moves the transaction count on. Without this step the next use of a
    // handle still open would be refused by writeLOBOfHandle as belonging to an ended transaction.
    if (autocommit) keepHandlesOverOwnAutocommit();
    return rc;
}

// Moves the unfinished write LOBs of LOB host types to the connection's current transaction count.
// If the statement's own commit took it from 5 to 6, they now hold 6 and pass the check in
// writeLOBOfHandle; finished ones keep their old count.
void PreparedStatement::keepHandlesOverOwnAutocommit() {
    const int64_t count = m_connection->getTransaction().getTransactionCount();
    for (WriteLOB* writelob : writeLOBs())
        if (writelob != nullptr && !writelob->isFinished() && WriteLOB::isLOBHostType(writelob->getHostType()))
            writelob->setTransactionCount(count);
}

namespace {

// Both putData forms: the piece goes to the write LOB, then as many
// write-LOB requests as it needs. A handle's piece comes without a buffer
// size to measure text by: text without a length indicator is refused, as
// a piece at execution without one is, rather than taken as the largest
// piece of the caller's memory; bytes without one are an empty piece.
template <typename SetData>
KELDOR_Retcode lobHostPutPiece(PreparedStatement& statement, WriteLOB* writelob, SetData setData,
                               const KELDOR_Length* lengthindicator,
                               KELDOR_Retcode (PreparedStatement::*send)(WriteLOB&, bool, ReplyPacket&)) {
    // The refusal was already recorded by writeLOBOfHandle, so no further error is set.
    if (writelob == nullptr) return KELDOR_NOT_OK;
    const KELDOR_Retcode set = setData(*writelob);
    if (set != KELDOR_OK) return set;
    if (lengthindicator == nullptr && writelob->getDataHostType() != KELDOR_HOSTTYPE_BINARY) {
        statement.applicationCheckError().setRuntimeError(statement, KELDOR_ERR_NULL_PARAMETERADDR_I,
                                                          int(writelob->getColumn()));
        return KELDOR_NOT_OK;
    }
    KELDOR_Retcode rc;
    // The body runs at least once, so an empty piece also sends a request. A piece that needs
    // three requests gives KELDOR_DATA_TRUNC twice and then KELDOR_OK. closeonend stays false, as
    // only closing the handle ends the LOB.
    do {
        ReplyPacket reply;
        rc = (statement.*send)(*writelob, false, reply);
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return rc;
    } while (rc == KELDOR_DATA_TRUNC);
    // The last request packet went away with the send, so offsets into it must not stay behind for
    // the next piece.
    writelob->forgetFieldOffsets();
    return KELDOR_OK;
}

}  // namespace

// The error is cleared before writeLOBOfHandle runs, because that call records its refusal in the
// same error. setData is passed as a callable so that the piece is set only after the handle has
// been accepted.
KELDOR_Retcode PreparedStatement::putData(LOB* lob, const void* data, KELDOR_Length* lengthindicator) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::putData(LOB)");
    lobHostTraceAddress(get_tracestream(this, TRACE_SQL), "::LOB PUTDATA ", this);
    m_error.clear();
    const auto setData = [&](WriteLOB& writelob) {
        return writelob.setData(static_cast<const unsigned char*>(data), lengthindicator, LOBHostPieceLimit, false,
                                *this);
    };
    return call.result(
        lobHostPutPiece(*this, writeLOBOfHandle(lob), setData, lengthindicator, &PreparedStatement::sendHandleData));
}

// Runs as the form above does, except that the caller's encoding goes to setData with the piece.
KELDOR_Retcode PreparedStatement::putData(LOB* lob, const void* data, KELDOR_Length* lengthindicator,
                                          KELDOR_StringEncodingType::Encoding encoding) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::putData(LOB)");
    lobHostTraceAddress(get_tracestream(this, TRACE_SQL), "::LOB PUTDATA (ENCODED STRING) ", this);
    m_error.clear();
    const auto setData = [&](WriteLOB& writelob) {
        return writelob.setData(static_cast<const unsigned char*>(data), lengthindicator, LOBHostPieceLimit, false,
                                encoding, *this);
    };
    return call.result(
        lobHostPutPiece(*this, writeLOBOfHandle(lob), setData, lengthindicator, &PreparedStatement::sendHandleData));
}

// Serves both directions. A handle without a write host belongs to a read LOB and is closed there;
// one with a write host needs a last request to the server.
KELDOR_Retcode PreparedStatement::closeLOB(LOB* lob) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::closeLOB");
    if (lob == nullptr) return call.result(KELDOR_NOT_OK);
    if (lob->getWriteHost() == nullptr) {
        Conversion::ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
        if (readlob == nullptr) return call.result(KELDOR_NOT_OK);
        // Closing twice succeeds without effect, and a LOB that is kept alive is left open.
        if (readlob->isClosed() || readlob->isKeepAlive()) return call.result(KELDOR_OK);
        return call.result(readlob->close());
    }
    lobHostTraceAddress(get_tracestream(this, TRACE_SQL), "::LOB CLOSE ", this);
    m_error.clear();
    // The handle is closed whatever its last request gives, so once the last
    // open one closes no data is left to wait for, also when its close
    // failed; the failure's error stays for the application to read.
    const bool lastOpenHandle = m_status == STATUS_KEEP && getOpenLOBsCount() == 1;
    // The open handles were counted before this call, since closing may change their number.
    const KELDOR_Retcode rc = closeWritingHandle(lob);
    // clearParameters also clears the statement's error, which is right only after a successful
    // close. A failed one goes through resetParameters so that the application can still read why.
    // Both calls leave the bindings in place.
    if (lastOpenHandle && rc == KELDOR_OK) clearParameters(false, false);
    if (lastOpenHandle && rc != KELDOR_OK) resetParameters(false, false);
    return call.result(rc);
}

// Closes a writing handle by sending an empty piece with closeonend set, so the end of the LOB
// travels the same way as its data.
KELDOR_Retcode PreparedStatement::closeWritingHandle(LOB* lob) {
    WriteLOB* writelob = writeLOBOfHandle(lob);
    if (writelob == nullptr) return KELDOR_NOT_OK;
    KELDOR_Length empty = 0;
    // Gives setData an address that is not null although the length is 0.
    static const unsigned char nothing = 0;
    const KELDOR_Retcode set = writelob->setData(&nothing, &empty, LOBHostPieceLimit, false, *this);
    if (set != KELDOR_OK) return set;
    ReplyPacket reply;
    const KELDOR_Retcode rc = sendHandleData(*writelob, true, reply);
    // The reply is evaluated for the row count also when the send failed, before the result is
    // reduced to success or failure.
    updateRowCountForLOBWriting(reply, m_error);
    return rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC ? KELDOR_OK : KELDOR_NOT_OK;
}

// The handle supplies only its column and the host type of its data; the reading itself is done by
// getObject, as for a parameter read without a handle.
KELDOR_Retcode PreparedStatement::getData(LOB* lob, void* data, KELDOR_Length* lengthindicator,
                                          KELDOR_Length datalength, KELDOR_Length* posindicator, bool terminate,
                                          bool) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::getData(LOB)");
    if (ubxc::basic_ostream<char>* s = call.arguments())
        *s << "lengthindicator=" << static_cast<const void*>(lengthindicator) << ubxc::endl
           << "datalength=" << datalength << ubxc::endl
           << "posindicator=" << static_cast<const void*>(posindicator) << ubxc::endl
           << "terminate=" << (terminate ? "true" : "false") << ubxc::endl;
    if (lob == nullptr) return call.result(KELDOR_NOT_OK);
    return call.result(getObject(lob->getColumn(), data, datalength, lob->getDataHostType(), lengthindicator,
                                 posindicator, terminate));
}

// This form with a second buffer is not served by a prepared statement: it fails and leaves the
// arguments untouched.
KELDOR_Retcode PreparedStatement::getData(LOB*, void*, KELDOR_Length*, KELDOR_Length, KELDOR_Length*, void*,
                                          KELDOR_Length, KELDOR_Length*, bool, bool) {
    return KELDOR_NOT_OK;
}

// The length is given in the terms of the handle's host type. Failures give -1, so 0 remains a
// valid answer for an empty LOB.
KELDOR_Length PreparedStatement::getLength(LOB* lob) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::getLength");
    m_error.clear();
    if (lob == nullptr) return -1;
    ubxc::basic_ostream<char>* sqltrace = get_tracestream(this, TRACE_SQL);
    if (sqltrace != nullptr)
        *sqltrace << "::LOB GETLENGTH" << ubxc::endl
                  << "ROW   : " << lob->getRow() << ubxc::endl
                  << "COLUMN: " << lob->getColumn() << ubxc::endl;
    // The column is checked against the parse information before getReadLOB is asked, so an
    // unknown one is reported with its index.
    if (m_parseinfo == nullptr ||
        m_parseinfo->getParameterTranslatorDirectly(static_cast<uint32_t>(lob->getColumn())) == nullptr) {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_PARAMETERINDEX_I, static_cast<int>(lob->getColumn()));
        return -1;
    }
    const Conversion::ReadLOB* readlob = getReadLOB(lob->getColumn(), lob->getRow());
    if (readlob == nullptr) return -1;
    const KELDOR_Length length = Conversion::lengthForHostType(*readlob, lob->getDataHostType());
    if (sqltrace != nullptr) *sqltrace << "LENGTH: " << length << ubxc::endl;
    return length;
}

// Keeping LOBs alive is refused for the handles of a prepared statement, whatever the arguments.
KELDOR_Retcode PreparedStatement::setKeepAlive(bool, ConnectionItem**, LOB**, bool) { return KELDOR_NOT_OK; }

}  // namespace KELDOR
