// One exchange cut in two, so that several physical connections can have a
// request in flight at once: send now, receive and evaluate the reply later.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// Splits one exchange into a send half and a receive half. Each half has an overload that takes a
// client connection id and resolves it to a physical connection, and an overload that does the
// work on that connection. The halves share no saved state: the caller hands sqlareceive the
// packet, message type and autocommit flag of the request it sent. Each half takes
// m_sqlaexecute_lock separately, so other requests can run between them. Failures in either half
// go through communicationFailure.
KELDOR_Retcode Connection::sqlasend(ClientConnectionID clientConnectionID, RequestPacket& requestPacket,
                                    const ExecutionFlags& flags, Error& execError,
                                    RequestDataDescriptor* requestDataDescr) {
    PhysicalConnectionPtr pconn;
    if (!choosePhysicalConnection(clientConnectionID, pconn)) {
        // Nothing is sent on this path: the caller gets the result of reconnectBeforeSend, and the
        // local receiveFailed is discarded.
        execError.clear();
        bool receiveFailed = false;
        return reconnectBeforeSend(execError, receiveFailed, "sqlasend");
    }
    return sqlasend(pconn, requestPacket, flags, execError, requestDataDescr);
}

KELDOR_Retcode Connection::sqlasend(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket,
                                    const ExecutionFlags& flags, Error& execError,
                                    RequestDataDescriptor* requestDataDescr) {
    TracedCall call(m_environment, "Connection::sqlasend_clientconnection");
    execError.clear();
    if (!pconn || m_connection_reconnecting) {
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) pconn->sqlTrace(*os);
    const RequestSegment first = requestPacket.getFirstSegment();
    // Taken for communicationFailure; a packet without a segment yields type 0 instead of asking
    // an empty segment for its type.
    const MessageTypeEnum requestMessageType = first.isEmpty() ? MessageTypeEnum(0) : first.getMessageType();
    const bool isautocommit = requestPacket.isAutoCommit();
    Runtime::Error runtimeerror;

    // Held until return, so it covers the send but not the wait for the reply.
    MutexScope request(m_runtime, m_sqlaexecute_lock);
    const SendOutcome outcome = stampAndSend(pconn, requestPacket, requestDataDescr, execError, runtimeerror, false);
    if (outcome == SendOutcome::Sent) return call.result(KELDOR_OK);
    // This outcome bypasses communicationFailure; only stampAndSend has had execError to fill in.
    if (outcome == SendOutcome::NotConnected) return call.result(KELDOR_NOT_OK);
    // The same decision as for a whole exchange: a lost session is only
    // reported as re-established when sending again repeats nothing.
    return call.result(communicationFailure(pconn, flags, execError, runtimeerror, false, isautocommit,
                                            requestMessageType, "sqlasend"));
}

KELDOR_Retcode Connection::sqlareceive(ClientConnectionID clientConnectionID, RequestPacket& requestPacket,
                                       ReplyPacket& replyPacket, const ExecutionFlags& flags,
                                       MessageTypeEnum requestMessageType, bool isautocommit, Error& execError) {
    PhysicalConnectionPtr pconn;
    // Unlike the send, no connection may be chosen here, because the reply arrives on the one that
    // carried the request.
    if (clientConnectionID == 0) {
        execError.clear();
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return KELDOR_NOT_OK;
    }
    pconn = m_physical_connections.getConnection(clientConnectionID);
    return sqlareceive(pconn, requestPacket, replyPacket, flags, requestMessageType, isautocommit, execError);
}

KELDOR_Retcode Connection::sqlareceive(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket,
                                       ReplyPacket& replyPacket, const ExecutionFlags& flags,
                                       MessageTypeEnum requestMessageType, bool isautocommit, Error& execError) {
    TracedCall call(m_environment, "Connection::sqlareceive_clientconnection");
    execError.clear();
    if (!pconn || m_connection_reconnecting) {
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    void* rawrequest = requestPacket.getRawPacket();
    // The reply buffer starts as the request's own memory. The pointer is passed to receive by
    // address, so rawrequest and requestsize keep the original values for adoptReply.
    void* rawreply = rawrequest;
    const unsigned requestsize = requestPacket.getVarpartSize() + Communication::Protocol::layout::PacketHeaderSize;
    size_t replylen = requestsize;
    Runtime::Error runtimeerror;

    MutexScope request(m_runtime, m_sqlaexecute_lock);
    // Checked under the mutex, since the connections may have gone while this thread waited for
    // it.
    if (!m_physical_connections.isConnected()) {
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    // While this is set, sendOrPileStatementDrop queues a statement drop instead of sending it. It
    // is reset before the result is examined, so a failed receive does not leave later drops
    // piling up.
    m_cancellationpoint = true;
    const bool received = pconn->receive(&rawreply, replylen, allocator(), runtimeerror);
    m_cancellationpoint = false;
    if (received) addSize(RECEIVESIZE_ENV, replylen);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "RECV TIME: " << pconn->getLastReceiveTime() << " USEC" << ubxc::endl;
    if (!received)
        return call.result(communicationFailure(pconn, flags, execError, runtimeerror, true, isautocommit,
                                                requestMessageType, "sqlareceive"));
    // Drops piled up during the wait are handled only now, when the reply has been received.
    dropPiledStatements();
    adoptReply(pconn, requestPacket, replyPacket, rawreply, rawrequest, requestsize, replylen);
    // evaluateReply needs these two variables, but their values are not passed on; the caller sees
    // only the return code, execError and replyPacket.
    bool receiveFailed = false;
    int64_t unusedIsolation = -1;
    return call.result(evaluateReply(pconn, replyPacket, replylen, flags, requestMessageType, isautocommit, execError,
                                     receiveFailed, false, unusedIsolation));
}

}  // namespace KELDOR
