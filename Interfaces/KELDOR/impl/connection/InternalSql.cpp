// SQL text the connection runs for itself by execute-direct, on one
// physical connection or on all open ones; replies are discarded.
#include <cstring>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

KELDOR_Retcode Connection::executeSqlInternal(Connection& connection, const char* sql, int clientConnectionId,
                                              bool dispatchFlag) {
    return executeSqlInternal(connection, sql, clientConnectionId, dispatchFlag, m_error);
}

KELDOR_Retcode Connection::executeSqlInternal(Connection& connection, const char* sql, int clientConnectionId,
                                              bool dispatchFlag, Error& failures) {
    TracedCall call(m_environment, "Connection::executeSqlInternal");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "connID=" << clientConnectionId << ubxc::endl;
    RequestHold hold(connection);
    Error localError(m_runtime.createSpinlock(allocator()), allocator());
    // Copied in under the status mutex, as setError copies into the
    // connection's own error.
    auto report = [&]() {
        MutexScope guard(m_runtime, m_status_lock);
        failures.assign(localError);
    };
    RequestPacket packet(connection.allocator());
    KELDOR_Retcode rc = connection.getRequestPacket(packet, localError, 0);
    if (rc != KELDOR_OK) {
        report();
        return call.result(rc);
    }
    RequestSegment segment =
        packet.addSegment(MessageType_ExecuteDirect, connection.m_autocommit, false, connection, clientConnectionId, true);
    if (segment.isEmpty()) {
        localError.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        report();
        return call.result(KELDOR_NOT_OK);
    }
    Part command = segment.AddPart(PartKind_Command, 0);
    const size_t length = std::strlen(sql);
    // A text that does not fit is refused: sent as an empty command it
    // would report success for a statement that never ran.
    if (command.isEmpty() || length > command.getBufferSize() - command.getBufferLength() ||
        command.AddArgument(sql, static_cast<int>(length)) != PI_OK) {
        localError.setRuntimeError(*this, KELDOR_ERR_INVALID_REQUESTPACKET);
        report();
        return call.result(KELDOR_NOT_OK);
    }
    segment.ClosePart(command);
    ReplyPacket reply;
    bool receiveFailed = false;
    const ExecutionFlags flags(EXECUTE_CONNECTIONBOUND | EXECUTE_COMMAND);
    rc = connection.sqlaexecute(clientConnectionId, packet, reply, flags, localError, receiveFailed, nullptr,
                                dispatchFlag);
    // An error the server reported for the text fails the call as well: the
    // setting it was to make is not in force.
    if (localError.getErrorCount() != 0 && localError.getErrorCode() != 0 &&
        localError.getSeverity() != KELDOR_ERROR_SEVERITY_WARNING) {
        report();
        if (KELDOR_Succeeded(rc)) rc = KELDOR_NOT_OK;
    }
    return call.result(rc);
}

KELDOR_Retcode Connection::executeSqlInternalOnAllOpenSessions(Connection& connection, const char* sql,
                                                               bool skipPrimary, bool skipHintRoutedConnection,
                                                               bool dispatchFlag) {
    return executeSqlInternalOnAllOpenSessions(connection, sql, skipPrimary, skipHintRoutedConnection, dispatchFlag,
                                               m_error);
}

KELDOR_Retcode Connection::executeSqlInternalOnAllOpenSessions(Connection& connection, const char* sql,
                                                               bool skipPrimary, bool, bool dispatchFlag,
                                                               Error& failures) {
    TracedCall call(m_environment, "Connection::executeSqlInternalOnAllOpenSessions");
    RequestHold hold(connection);
    ClientConnectionIDSet ids(allocator());
    m_physical_connections.getClientConnectionIDs(ids);
    const ClientConnectionID primary = getPrimaryConnection();
    // A text the server ran with warnings ran.
    auto ran = [&](ClientConnectionID id) {
        const KELDOR_Retcode rc = executeSqlInternal(connection, sql, id, dispatchFlag, failures);
        return KELDOR_Succeeded(rc);
    };
    if (!skipPrimary && !ran(primary)) return call.result(KELDOR_NOT_OK);
    for (auto it = ids.begin(); it != ids.end(); ++it) {
        if (*it == primary) continue;
        if (joinToCurrentTransaction(*it, true, failures) == 0) return call.result(KELDOR_NOT_OK);
        if (!ran(*it)) return call.result(KELDOR_NOT_OK);
    }
    return call.result(KELDOR_OK);
}

}  // namespace KELDOR
