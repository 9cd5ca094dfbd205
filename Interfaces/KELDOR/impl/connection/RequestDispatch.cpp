// One exchange of a logical connection with the server: request buffers and
// their one-slot cache, stamping, send and receive, the reply's errors,
// statement context and transaction bookkeeping, and the decision after a
// lost session whether the caller may send the request again.
#include <cstdio>
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "api/Communication/Protocol/Layout.hpp"
#include "api/Communication/Protocol/PacketTrace.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"
#include "ubx/base/error_code.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

constexpr uint64_t DefaultPacketSize = 1048576;

// Requests that change nothing on the server when they ran but their reply
// was lost: sending them again on a new session is harmless.
bool isReadOnlyRequest(MessageTypeEnum type) {
    switch (type) {
    case MessageType_Prepare:
    case MessageType_FetchNext:
    case MessageType_FetchAbsolute:
    case MessageType_FetchRelative:
    case MessageType_FetchFirst:
    case MessageType_FetchLast:
    case MessageType_CloseResultSet:
    case MessageType_DropStatementID:
    case MessageType_ReadLOB:
    case MessageType_FindLOB:
    case MessageType_Commit:
    case MessageType_Rollback:
        return true;
    default:
        return false;
    }
}

const char* yesNo(bool value) { return value ? "TRUE" : "FALSE"; }

// An idle buffer in the cache slot carries its size in its first bytes. A
// buffer can enter the slot under one packet size and be taken under
// another (a reply released after its connection closed, then a connect
// with a larger packet size): it must then not serve as a larger buffer.
void markCachedSize(void* buffer, uint64_t size) { std::memcpy(buffer, &size, sizeof size); }

uint64_t cachedSizeOf(const void* buffer) {
    uint64_t size = 0;
    std::memcpy(&size, buffer, sizeof size);
    return size;
}

}  // namespace

uint64_t Connection::getPacketSize() const {
    ubxc::smart_ptr<ConnectionMap> snapshot = m_physical_connections.getConnectionsRef();
    if (snapshot && !snapshot->empty()) return snapshot->begin()->second->getPacketSize();
    return DefaultPacketSize;
}

KELDOR_Retcode Connection::getRequestPacket(RequestPacket& result, Error&, unsigned packetsize) {
    const uint64_t connectionSize = getPacketSize();
    if (packetsize == 0) packetsize = static_cast<unsigned>(connectionSize);
    void* buffer = nullptr;
    if (packetsize == connectionSize) buffer = m_cachedpacket.exchange(nullptr);
    if (buffer != nullptr && cachedSizeOf(buffer) != packetsize) {
        allocator().deallocate(buffer);
        buffer = nullptr;
    }
    if (buffer == nullptr) buffer = result.allocator().allocate(packetsize);
    result.attach(buffer, packetsize);
    return KELDOR_OK;
}

void Connection::releasePacket(void* buffer, unsigned size) {
    if (buffer == nullptr) return;
    if (size == getPacketSize() && size >= sizeof(uint64_t)) {
        markCachedSize(buffer, size);
        if (void* older = m_cachedpacket.exchange(buffer)) allocator().deallocate(older);
        return;
    }
    allocator().deallocate(buffer);
}

// Under the request mutex: stamps the header (so that two threads sending
// through one physical connection cannot give two requests one count),
// reports the previous exchange's times and sends the request; execError
// tells a missing session, runtimeerror a failed send.
Connection::SendOutcome Connection::stampAndSend(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket,
                              RequestDataDescriptor* requestDataDescr, Error& execError,
                              Runtime::Error& runtimeerror, bool registerForCancel) {
    requestPacket.setSessionID(pconn->getSessionID());
    requestPacket.setPacketCount(static_cast<int>(pconn->nextPacketCount()));
    if (!m_physical_connections.isConnected()) {
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return SendOutcome::NotConnected;
    }
    if (registerForCancel) {
        SpinlockScope guard(m_executing_connection_lock);
        m_executing_connection = pconn;
    }
    requestPacket.storeProfile(static_cast<long>(pconn->getLastSendTime()),
                               static_cast<long>(pconn->getLastReceiveTime()));
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "CONNECTION OBJECT : " << static_cast<const void*>(this) << ubxc::endl;
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_PACKET))
        *os << static_cast<const Communication::Protocol::RequestPacket&>(requestPacket);
    bool sent;
    if (requestDataDescr != nullptr) {
        ubxc::vector<size_t> lengths(allocator());
        for (uint64_t i = 0; i < requestDataDescr->numDataPieces; ++i) {
            addSize(SENDSIZE_ENV, requestDataDescr->requestDataLength[i]);
            lengths.push_back(static_cast<size_t>(requestDataDescr->requestDataLength[i]));
        }
        sent = pconn->request(requestDataDescr->requestData, lengths.empty() ? nullptr : &lengths[0],
                              static_cast<size_t>(requestDataDescr->numDataPieces), runtimeerror);
    } else {
        const unsigned requestlength = requestPacket.getVarpartLength() + layout::PacketHeaderSize;
        addSize(SENDSIZE_ENV, requestlength);
        void* rawrequest = requestPacket.getRawPacket();
        size_t length = requestlength;
        sent = pconn->request(&rawrequest, &length, 1, runtimeerror);
    }
    if (!sent) return SendOutcome::Failed;
    countEvent(SENDCOUNT_ENV);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "SEND TIME: " << pconn->getLastSendTime() << " USEC" << ubxc::endl;
    return SendOutcome::Sent;
}

// The physical connection that carries a request for `clientConnectionID`:
// that one, or the primary one for 0. False when 0 finds no connected
// primary on a session that reconnects by itself: the caller re-establishes
// the session instead of sending.
bool Connection::choosePhysicalConnection(ClientConnectionID clientConnectionID, PhysicalConnectionPtr& pconn) {
    if (clientConnectionID != 0) {
        pconn = m_physical_connections.getConnection(clientConnectionID);
        return true;
    }
    const bool connected = m_physical_connections.isConnected();
    if (connected) pconn = m_physical_connections.getConnection(getPrimaryConnection());
    return (connected && pconn) || !m_reconnect;
}

KELDOR_Retcode Connection::reconnectBeforeSend(Error& execError, bool& receiveFailed, const char* where) {
    int newID = 0;
    if (reconnect(0, newID) != KELDOR_OK) {
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
    } else {
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_RECONNECTED);
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
            *os << "::RECONNECT ERROR SET - " << where << " - " << currenttime << " ["
                << static_cast<const void*>(this) << "]" << ubxc::endl;
    }
    receiveFailed = false;
    return KELDOR_NOT_OK;
}

KELDOR_Retcode Connection::sqlaexecute(ClientConnectionID clientConnectionID, RequestPacket& requestPacket,
                                       ReplyPacket& replyPacket, const ExecutionFlags& flags, Error& execError,
                                       bool& receiveFailed, RequestDataDescriptor* requestDataDescr,
                                       bool forReconnect) {
    PhysicalConnectionPtr pconn;
    if (!choosePhysicalConnection(clientConnectionID, pconn)) {
        execError.clear();
        return reconnectBeforeSend(execError, receiveFailed, "sqlaexecute");
    }
    return sqlaexecute(pconn, requestPacket, replyPacket, flags, execError, receiveFailed, requestDataDescr,
                       forReconnect);
}

void Connection::recordCommunicationError(const Runtime::Error& runtimeerror, const char* where) {
    internal::settrace_ts(m_lastcommerr_time);
    char text[1100];
    std::snprintf(text, sizeof text, "%d : %s", runtimeerror.errorcode, runtimeerror.errortext);
    m_lastcommerr = text;
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << ubxc::endl
            << "::COMMUNICATION ERROR - " << where << " - " << m_lastcommerr.c_str() << " - " << m_lastcommerr_time
            << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
}

void Connection::adoptReply(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket, ReplyPacket& replyPacket,
                            void* rawreply, void* rawrequest, unsigned requestsize, size_t replylen) {
    replyPacket.release();
    if (rawreply == rawrequest) {
        requestPacket.detach();
        if (getPacketSize() == requestsize) {
            replyPacket.adopt(rawreply, requestsize, &allocator(), this, pconn->getClientConnectionID());
            return;
        }
    }
    (void)replylen;
    replyPacket.adopt(rawreply, 0, &allocator(), nullptr, pconn->getClientConnectionID());
}

void Connection::dropPiledStatements() {
    MutexScope pile(m_runtime, m_statementpile_lock);
    if (m_statementpile.empty()) return;
    // Taken over whole, not copied: a reply has arrived, and a copy that
    // ran out of memory would throw it away and the drops with it.
    ubxc::vector<StatementID> localPile(allocator());
    localPile.swap(m_statementpile);
    for (const StatementID& id : localPile) dropStatement(id);
}

void Connection::fatalServerError(Error& execError, const char* where) {
    internal::settrace_ts(m_lastcommerr_time);
    const char* text = execError.getErrorText();
    char line[1100];
    std::snprintf(line, sizeof line, "%d : %s", execError.getErrorCode(), text != nullptr ? text : "");
    m_lastcommerr = line;
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << ubxc::endl
            << "::COMMUNICATION ERROR - " << where << " - " << m_lastcommerr.c_str() << " - " << m_lastcommerr_time
            << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    // A close in progress decides for itself: closing here, under its
    // commit or rollback, would end the connection while that close
    // still reports the failure of its request.
    if (!m_connection_closing && m_transaction.state == WRITE_TRANSACTION && m_reconnect) {
        // The write work of the transaction is gone with the session.
        Error kept(m_runtime.createSpinlock(allocator()), allocator());
        kept.assign(execError);
        close(false, true, false);
        execError.assign(kept);
    }
}

// Steps after the reply arrived, common to the whole exchange and to the
// receive half; wholeExchange adds what only the whole exchange does.
KELDOR_Retcode Connection::evaluateReply(PhysicalConnectionPtr& pconn, ReplyPacket& replyPacket, size_t replylen,
                                         const ExecutionFlags& flags, MessageTypeEnum requestMessageType,
                                         bool isautocommit, Error& execError, bool& receiveFailed,
                                         bool wholeExchange, int64_t& pendingIsolation) {
    if (!replyPacket.validate(static_cast<unsigned>(replylen)) || replyPacket.GetFirstSegment().isEmpty()) {
        if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_PACKET))
            *os << "<INVALID REPLY>" << ubxc::endl
                << _tracebuffer{replyPacket.getRawPacket(), replylen, 0} << ubxc::endl
                << "</INVALID REPLY>" << ubxc::endl;
        execError.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
        return KELDOR_NOT_OK;
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_PACKET))
        *os << static_cast<const Communication::Protocol::ReplyPacket&>(replyPacket);
    ReplySegment segment(replyPacket.GetFirstSegment());
    ReplyErrors sink(execError, *this, replyErrorSettings());
    const bool reported = segment.getSQLError(sink, allocator());
    if (wholeExchange && reported && execError.getErrorCode() == 596) return KELDOR_NOT_OK;
    if (!reported && !wholeExchange) {
        int numIndexServers = 0;
        updateTopology(pconn, segment, numIndexServers);
    }
    if (reported && endsSession(execError, segment)) {
        fatalServerError(execError, wholeExchange ? "sqlaexecute(release)" : "sqlareceive(release)");
        if (!m_connection_closing) return KELDOR_NOT_OK;
    }
    segment.getStatementContext(m_statementcontext);
    // A reply may switch the DDL commit mode (the request mutex is held).
    bool ddlautocommit = m_ddlautocommit;
    const TransactionAction ta = segment.getTransactionAction(
        isautocommit, m_preparenontransactional, ddlautocommit, static_cast<unsigned>(flags.m_flags),
        MessageType(requestMessageType), sink);
    m_ddlautocommit = ddlautocommit;
    TransactionFlagPart transactionFlags(segment.FindPart(PartKind_TransactionFlags));
    updateTransactionFlags(transactionFlags);
    if (wholeExchange) {
        StatementContextPart context(segment.FindPart(PartKind_StatementContext));
        if (!context.isEmpty()) {
            OptionValue found;
            if (context.findOption(StatementContext_SchemaName, 0, found)) {
                if (found.value != nullptr && found.length > 0)
                    m_currentschema.set(reinterpret_cast<const char*>(found.value), found.length,
                                        KELDOR_StringEncodingType::CESU8);
                else
                    m_currentschema.clear(KELDOR_StringEncodingType::CESU8);
                m_currentschema_reported = true;
            }
        }
    }
    const KELDOR_Retcode rc = updateTransactionStatus(replyPacket.m_cstamp, ta, execError, receiveFailed);
    if (rc != KELDOR_OK) return rc;
    const KELDOR_Retcode result =
        reported && execError.getSeverity() == KELDOR_ERROR_SEVERITY_WARNING ? KELDOR_SUCCESS_WITH_INFO : KELDOR_OK;
    if (!wholeExchange) return result;
    // A command answered with warnings ran as well: it counts in the write
    // transaction, so that losing the session later is never reported as
    // safe to send again, and a level the server reports with it applies.
    if (m_transaction.state == WRITE_TRANSACTION) ++m_transaction.commandsInTransaction;
    if (!transactionFlags.isEmpty()) {
        int level = 0;
        if (transactionFlags.getIntOption(TransactionFlag_NewIsolationLevel, level) != PI_NO_DATA_FOUND)
            pendingIsolation = static_cast<int64_t>(static_cast<unsigned>(level));
    }
    return result;
}

KELDOR_Retcode Connection::sqlaexecute(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket,
                                       ReplyPacket& replyPacket, const ExecutionFlags& flags, Error& execError,
                                       bool& receiveFailed, RequestDataDescriptor* requestDataDescr,
                                       bool forReconnect) {
    TracedCall call(m_environment, "Connection::sqlaexecute_clientconnection");
    int64_t pendingIsolation = -1;
    const KELDOR_Retcode rc = exchange(pconn, requestPacket, replyPacket, flags, execError, receiveFailed,
                                       requestDataDescr, forReconnect, pendingIsolation);
    // A level the server reports is applied once the request mutex is free:
    // the change takes the status mutex, which commit and rollback hold
    // while they wait for the request mutex.
    if (pendingIsolation >= 0) applyReportedIsolation(static_cast<unsigned>(pendingIsolation));
    return call.result(rc);
}

// The server reports the level of the session that answered; the other
// sessions are told. It is the server's word, not the outcome of the
// request that carried it: a level outside the known ones is not applied,
// and a change that another session refuses leaves the level as it was.
// Neither reaches the request's error or the connection's, so a commit
// that was made is reported as made.
void Connection::applyReportedIsolation(unsigned level) {
    if (level < IsolationLevelCount) {
        Error failures(m_runtime.createSpinlock(allocator()), allocator());
        changeIsolationLevel(level, true, false, failures);
    }
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << "::ISOLATION LEVEL " << m_isolationlevel.load() << ubxc::endl;
}

KELDOR_Retcode Connection::exchange(PhysicalConnectionPtr& pconn, RequestPacket& requestPacket,
                                    ReplyPacket& replyPacket, const ExecutionFlags& flags, Error& execError,
                                    bool& receiveFailed, RequestDataDescriptor* requestDataDescr, bool forReconnect,
                                    int64_t& pendingIsolation) {
    execError.clear();
    const bool isautocommit = requestPacket.isAutoCommit();
    if (!pconn || (!forReconnect && m_connection_reconnecting)) {
        receiveFailed = false;
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return KELDOR_NOT_OK;
    }
    const RequestSegment first = requestPacket.getFirstSegment();
    const MessageTypeEnum requestMessageType = first.isEmpty() ? MessageTypeEnum(0) : first.getMessageType();
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL)) pconn->sqlTrace(*os);
    void* rawrequest = requestPacket.getRawPacket();
    const unsigned requestsize = requestPacket.getVarpartSize() + layout::PacketHeaderSize;
    void* rawreply = rawrequest;
    size_t replylen = requestsize;
    Runtime::Error runtimeerror;

    MutexScope request(m_runtime, m_sqlaexecute_lock);
    bool sent = false;
    bool received = false;
    {
        // The send registers the physical connection for cancel; it is
        // cleared when send and receive are over, also when either throws
        // (a request in pieces that finds no memory), so that no later
        // cancel takes an idle session for a busy one.
        struct RunningRequest {
            Connection& connection;
            ~RunningRequest() {
                SpinlockScope guard(connection.m_executing_connection_lock);
                connection.m_executing_connection.reset();
            }
        } running{*this};
        const SendOutcome outcome =
            stampAndSend(pconn, requestPacket, requestDataDescr, execError, runtimeerror, true);
        if (outcome == SendOutcome::NotConnected) return KELDOR_NOT_OK;
        sent = outcome == SendOutcome::Sent;
        receiveFailed = false;
        if (sent) {
            m_cancellationpoint = true;
            received = pconn->receive(&rawreply, replylen, allocator(), runtimeerror);
            m_cancellationpoint = false;
            if (received) addSize(RECEIVESIZE_ENV, replylen);
            if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
                *os << "RECV TIME: " << pconn->getLastReceiveTime() << " USEC" << ubxc::endl;
            receiveFailed = !received;
        }
    }
    if (!sent || !received)
        return communicationFailure(pconn, flags, execError, runtimeerror, receiveFailed, isautocommit,
                                    requestMessageType, "sqlaexecute");
    dropPiledStatements();
    adoptReply(pconn, requestPacket, replyPacket, rawreply, rawrequest, requestsize, replylen);
    return evaluateReply(pconn, replyPacket, replylen, flags, requestMessageType, isautocommit, execError,
                         receiveFailed, true, pendingIsolation);
}

// The decision after a failed send or receive. A lost session is reported
// as "reconnected" (the caller may send again) only when sending again
// cannot repeat work the server may already have done.
KELDOR_Retcode Connection::communicationFailure(PhysicalConnectionPtr& pconn, const ExecutionFlags& flags,
                                                Error& execError, Runtime::Error& runtimeerror, bool receiveFailed,
                                                bool isautocommit, MessageTypeEnum requestMessageType,
                                                const char* where) {
    // A reply that found no memory was read past by the channel: the
    // session is still in step, so this is a shortage of memory, not a
    // lost session, and nothing is reconnected.
    if (receiveFailed && runtimeerror.errorcode == ubx__ERR_UBX_NOMEMORY().error_no()) {
        execError.addMemoryAllocationFailed(1);
        m_error.assign(execError);
        return KELDOR_NOT_OK;
    }
    recordCommunicationError(runtimeerror, where);
    ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION);
    const void* self = static_cast<const void*>(this);
    const bool noReconnect = flags.has(EXECUTE_NO_RECONNECT);
    if (os != nullptr)
        *os << "::RECONNECT CONTEXT - " << where << "(comm err) - EVALUATE RECONNECT - " << m_lastcommerr_time << " ["
            << self << "]" << ubxc::endl
            << "  SEND/RECV ERROR    : " << (receiveFailed ? "RECV" : "SEND") << ubxc::endl
            << "  CONNECTION CLOSING : " << yesNo(m_connection_closing) << ubxc::endl
            << "  RECONNECT ALLOWED  : " << yesNo(!noReconnect) << ubxc::endl;
    auto connectionDown = [&]() {
        execError.setFromRuntimeError(KELDOR_ERR_CONNECTION_DOWN_IIS, runtimeerror);
        m_error.assign(execError);
        return KELDOR_NOT_OK;
    };
    auto reconnected = [&](const char* reason, const char* context) {
        if (os != nullptr)
            *os << "::RECONNECT ERROR SET - " << where << context << " - " << reason << " " << m_lastcommerr_time
                << " [" << self << "]" << ubxc::endl;
        execError.setRuntimeError(*this, KELDOR_ERR_SESSION_RECONNECTED);
        m_error.assign(execError);
        return KELDOR_NOT_OK;
    };
    auto noReconnectError = [&](const char* reason, const char* context) {
        if (os != nullptr)
            *os << "::RECONNECT CONTEXT - " << where << context << " - " << reason << " - NO RECONNECT ERROR "
                << m_lastcommerr_time << " [" << self << "]" << ubxc::endl;
        return connectionDown();
    };
    if (m_connection_closing || noReconnect)
        return noReconnectError(m_connection_closing ? "[CONNECTION CLOSING]" : "[NOT ALLOWED]", "(comm err)");
    const bool writeTrans = m_transaction.state == WRITE_TRANSACTION;
    const bool cancelWithDisconnect = m_cancelWithDisconnect;
    if (os != nullptr)
        *os << "  WRITE TRANS        : " << yesNo(writeTrans) << ubxc::endl
            << "  CANCEL & DISCONNECT: " << yesNo(cancelWithDisconnect) << ubxc::endl
            << "  RECONNECT FLAG     : " << yesNo(m_reconnect) << ubxc::endl;
    if (!m_reconnect) {
        close(false, true, false);
        // The whole exchange names itself "sqlexecute" in this one line,
        // the form that readers of the distribution trace search for.
        if (std::strcmp(where, "sqlaexecute") == 0) where = "sqlexecute";
        return noReconnectError("[NO FLAG]", "(comm err)");
    }
    const bool existCommandBeforeReconnect = m_transaction.commandsInTransaction != 0;
    if (os != nullptr)
        *os << "  COMMAND PENDING    : " << yesNo(existCommandBeforeReconnect) << ubxc::endl
            << "  ***ATTEMPTING RECONNECT ..." << ubxc::endl;
    int newID = 0;
    if (reconnect(pconn->getClientConnectionID(), newID) != KELDOR_OK)
        return noReconnectError("[RECONNECT FAILED]", "(comm err)");
    if (!writeTrans && !cancelWithDisconnect) {
        // A request whose reply was lost may have run; an auto-committed
        // write is then done, and sending it again would repeat it.
        if (receiveFailed && isautocommit && !isReadOnlyRequest(requestMessageType))
            return noReconnectError("[RECV FAILED][AUTOCOMMIT]", "(comm err)");
        return reconnected("[NO WRITE TRANS][NO CANCEL]", "(comm err)");
    }
    if (receiveFailed) return noReconnectError("[RECV FAILED]", "(comm & trans err)");
    if (existCommandBeforeReconnect || cancelWithDisconnect) return connectionDown();
    m_transaction.end();
    return reconnected("[WRITE TRANS][SEND FAILED][NO CMD PENDING][NO CANCEL]", "(comm & trans err)");
}

}  // namespace KELDOR
