// Distributed transactions of a connection: the XA start on the primary
// session that yields the transaction token, and the XA join of another
// session, which re-opens a session lost while it joins.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

constexpr int MaximumJoinAttempts = 3;
constexpr int ConnectionDown = -10807;
// The XA messages begin and extend a transaction: sent to commit at once
// (under autocommit) they would end it with their own reply. The commands
// that run in the transaction carry the autocommit flag and end it.
constexpr bool kXaCommitImmediately = false;

}  // namespace

KELDOR_Retcode Connection::xaStart(Error& error) {
    TracedCall call(m_environment, "Connection::xaStart");
    RequestHold hold(*this);
    if (!m_physical_connections.isConnected()) {
        error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    countEvent(DISTRIBUTEDTRANSCOUNT_ENV);
    MutexScope status(m_runtime, m_status_lock);
    RequestPacket packet(allocator());
    KELDOR_Retcode rc = getRequestPacket(packet, error, 0);
    if (rc != KELDOR_OK) return call.result(rc);
    const ClientConnectionID primary = m_transaction.primaryConnection;
    RequestSegment segment =
        packet.addSegment(MessageType_XA_Start, kXaCommitImmediately, false, *this, primary, true);
    if (segment.isEmpty()) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    ReplyPacket reply;
    bool receiveFailed = false;
    rc = sqlaexecute(primary, packet, reply, ExecutionFlags(EXECUTE_CONNECTIONBOUND | EXECUTE_COMMAND), error,
                     receiveFailed, nullptr, false);
    // A reply with warnings only started the transaction as well; they
    // stay in error.
    if (!KELDOR_Succeeded(rc)) {
        if (!isClosed() && error.getErrorCode() != -10108) rollback();
        return call.result(rc);
    }
    if (error) return call.result(KELDOR_NOT_OK);
    const ReplySegment first(reply.GetFirstSegment());
    if (first.isEmpty()) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    const Part id = first.FindPart(PartKind_TransactionID);
    if (id.isEmpty()) {
        error.setRuntimeError(*this, KELDOR_ERR_NO_TRANSID_FOUND);
        return call.result(KELDOR_NOT_OK);
    }
    unsigned position = 0, length = 0;
    const unsigned char* bytes = id.getNextVariableLengthString(position, length);
    if (bytes == nullptr) {
        error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    try {
        m_transaction.setToken(primary, bytes, length);
        // The distributed transaction is a write transaction of the primary
        // session, also when the command that asked for it is the first of
        // the transaction: the command's other sessions join it.
        if (m_transaction.state == NO_TRANSACTION) m_transaction.onWriteTransactionStarted(primary);
    } catch (const ubxc::bad_alloc&) {
        error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    } catch (const ubxc::exception& e) {
        error.setUnexpectedException(*this, e, KELDOR_ERR_INVALID_TRANSACTION_STATE_SIIS);
        return call.result(KELDOR_NOT_OK);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "START DISTRIBUTED TRANSACTION: " << m_transaction.token << ubxc::endl;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode Connection::xaJoin(int& clientConnectionID, Error& error) {
    TracedCall call(m_environment, "Connection::joinDistributedTransaction");
    RequestHold hold(*this);
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    for (int attempt = 0; attempt < MaximumJoinAttempts; ++attempt) {
        MutexScope status(m_runtime, m_status_lock);
        RequestPacket packet(allocator());
        rc = getRequestPacket(packet, error, 0);
        if (rc != KELDOR_OK) return call.result(rc);
        RequestSegment segment =
            packet.addSegment(MessageType_XA_Join, kXaCommitImmediately, false, *this, clientConnectionID, true);
        if (segment.isEmpty()) {
            error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
            return call.result(KELDOR_NOT_OK);
        }
        if (m_transaction.token.isEmpty()) {
            error.setRuntimeError(*this, KELDOR_ERR_JOIN_TRANSACTION_TOKEN_INVALID);
            return call.result(KELDOR_NOT_OK);
        }
        Part id = segment.AddPart(PartKind_TransactionID, 0);
        if (id.isEmpty() ||
            id.AddVariableFieldData(m_transaction.token.data(), static_cast<unsigned>(m_transaction.token.size())) !=
                PI_OK) {
            error.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
            return call.result(KELDOR_NOT_OK);
        }
        id.AddArgumentCount();
        segment.ClosePart(id);
        ReplyPacket reply;
        bool receiveFailed = false;
        rc = sqlaexecute(clientConnectionID, packet, reply,
                         ExecutionFlags(EXECUTE_CONNECTIONBOUND | EXECUTE_COMMAND | EXECUTE_NO_RECONNECT), error,
                         receiveFailed, nullptr, false);
        // A reply with warnings only joined the session as well.
        if (KELDOR_Succeeded(rc)) {
            try {
                m_transaction.onJoinToWriteTransaction(clientConnectionID);
            } catch (const ubxc::bad_alloc&) {
                // The session is no member the client knows of: the join
                // answers the shortage, not the warnings of its reply.
                error.clear();
                error.addMemoryAllocationFailed(1);
                return call.result(KELDOR_NOT_OK);
            } catch (const ubxc::exception& e) {
                error.setUnexpectedException(*this, e, KELDOR_ERR_INVALID_TRANSACTION_STATE_SIIS);
                return call.result(KELDOR_NOT_OK);
            }
            if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
                *os << "::JOIN DISTRIBUTED TRANSACTION WITH CONNECTION ID: " << clientConnectionID
                    << " AND TRANS ID: " << m_transaction.token << " " << currenttime << " ["
                    << static_cast<const void*>(this) << "]" << ubxc::endl;
            return call.result(error ? KELDOR_NOT_OK : KELDOR_OK);
        }
        if (error.getErrorCount() == 0 || error.getErrorCode() != ConnectionDown) return call.result(rc);
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
            *os << "::JOIN DISTRIBUTED TRANSACTION LOST CONNECTION, ATTEMPTING RECONNECT WITHOUT ERROR" << currenttime
                << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
        Error kept(m_runtime.createSpinlock(allocator()), allocator());
        kept.assign(error);
        error.clear();
        const VolumeID volume = m_physical_connections.getVolumeID(clientConnectionID);
        m_physical_connections.removeConnection(clientConnectionID);
        if (volume != UnknownVolume) clientConnectionID = openConnection(volume, error);
        if (volume == UnknownVolume || clientConnectionID == 0) {
            // The loss is the answer; why the session could not be opened
            // again (a shortage among others) follows it.
            kept.add(error);
            error.assign(kept);
            if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION)) {
                const char* text = error.getErrorText();
                *os << "::JOIN DISTRIBUTED TRANSACTION FAILED TO RECONNECT: " << error.getErrorCode() << " "
                    << (text != nullptr ? text : "") << " " << currenttime << " [" << static_cast<const void*>(this)
                    << "]" << ubxc::endl;
            }
            return call.result(rc);
        }
    }
    // Every attempt lost its session: the session now named has not
    // joined, so the join fails rather than report an undefined outcome.
    static const char lost[] = "session lost in every join attempt";
    error.setRuntimeError(*this, KELDOR_ERR_CONNECTION_DOWN_IIS, -1, static_cast<int>(sizeof lost - 1), lost);
    return call.result(KELDOR_NOT_OK);
}

}  // namespace KELDOR
