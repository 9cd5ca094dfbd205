// The application's transaction controls on a connection: commit and
// rollback on the primary session, autocommit, and the isolation level on
// every open session.
#include <cstdio>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

// Commit and rollback share this path: check the connection, take the status lock, build one
// request for the primary session, execute it and interpret the error. They differ in the message
// type, the commit options and the treatment of a lost session. Failures are left in m_error,
// which is cleared at the start.
KELDOR_Retcode Connection::endTransaction(EndKind kind) {
    Connection& c = *this;
    TracedCall call(c.m_environment, kind == Connection::EndKind::Commit ? "Connection::commit" : "Connection::rollback");
    RequestHold hold(*this);
    c.clearError();
    if (ubxc::basic_ostream<char>* os = get_tracestream(&c, TRACE_SQL)) {
        if (kind == Connection::EndKind::Commit)
            *os << ubxc::endl << "::COMMIT " << currenttime << "[" << static_cast<const void*>(&c) << "]" << ubxc::endl;
        else
            *os << ubxc::endl << "::ROLLBACK " << currenttime << " [" << static_cast<const void*>(&c) << "]"
                << ubxc::endl;
    }
    if (!c.m_physical_connections.isConnected()) {
        c.m_error.setRuntimeError(c, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    // Held until the method returns, so building the request, reading the transaction state and
    // executing happen under one lock.
    MutexScope status(c.runtime(), c.m_status_lock);
    c.releaseKeptAliveLOBs();
    RequestPacket packet(c.allocator());
    KELDOR_Retcode rc = c.getRequestPacket(packet, c.m_error, 0);
    if (rc != KELDOR_OK) return call.result(rc);
    // The request goes to the primary session alone; other members of the transaction are not
    // addressed here.
    const ClientConnectionID primary = c.getPrimaryConnection();
    RequestSegment segment = packet.addSegment(kind == Connection::EndKind::Commit ? MessageType_Commit : MessageType_Rollback,
                                               false, false, c, primary, true);
    if (segment.isEmpty()) {
        c.m_error.setRuntimeError(c, KELDOR_ERR_INVALID_REQUESTPACKET);
        return call.result(KELDOR_NOT_OK);
    }
    bool wasWriteTransaction = false;
    if (kind == Connection::EndKind::Commit) {
        // Hold-cursors-over-commit switched off; written without counting an option.
        Part options = segment.AddPart(PartKind_CommitOptions, 0);
        // One option as three bytes: its key, its type code and the value 0 for false.
        const unsigned char bytes[3] = {CommitOption_HoldCursorOverCommit, TypeCode_BOOLEAN, 0};
        if (options.isEmpty() || options.AddData(bytes, sizeof bytes) != PI_OK) {
            c.m_error.setRuntimeError(c, KELDOR_ERR_INVALID_REQUESTPACKET);
            return call.result(KELDOR_NOT_OK);
        }
        segment.ClosePart(options);
        // Read before the request runs, because Transaction::end() resets the state and would hide
        // that there was something to commit. For a rollback the flag stays false, and the test
        // below does not depend on it.
        wasWriteTransaction = c.m_transaction.state == WRITE_TRANSACTION;
    }
    ReplyPacket reply;
    bool receiveFailed = false;
    const Connection::ExecutionFlags flags(Connection::EXECUTE_CONNECTIONBOUND | Connection::EXECUTE_COMMAND);
    rc = c.sqlaexecute(primary, packet, reply, flags, c.m_error, receiveFailed, nullptr, false);
    ubxc::basic_ostream<char>* dist = get_tracestream_force(&c, TRACE_DISTRIBUTION);
    // Three outcomes follow for this code. A rollback, or a commit without a write transaction,
    // clears the error and reports success. A commit of a write transaction keeps both the error
    // and the return code, since the application must learn that its changes were not confirmed.
    if (c.m_error.getErrorCode() == -10108) {
        if (kind == Connection::EndKind::Rollback || !wasWriteTransaction) {
            // The session and its transaction are gone: nothing is left to end.
            if (dist != nullptr)
                *dist << (kind == Connection::EndKind::Commit ? "::RECONNECT ERROR CLEARED - commit/sqlaexecute - [NO WRITE TRANS] "
                                                  : "::RECONNECT ERROR CLEARED - rollback/sqlaexecute - ")
                      << currenttime << " " << ubxc::endl;
            c.m_error.clear();
            rc = KELDOR_OK;
        } else if (dist != nullptr) {
            *dist << "::RECONNECT CONTEXT - commit/sqlaexecute - ERROR CONFIRMED [WRITE TRANS] " << currenttime << " "
                  << ubxc::endl;
        }
    }
    if (rc != KELDOR_OK) return call.result(rc);
    // A successful return code is not enough: an error recorded in m_error still makes the call
    // fail.
    return call.result(c.m_error ? KELDOR_NOT_OK : KELDOR_OK);
}

KELDOR_Retcode Connection::commit() { return endTransaction(EndKind::Commit); }

KELDOR_Retcode Connection::rollback() { return endTransaction(EndKind::Rollback); }

// Clears the previous error and then delegates. Internal code that must preserve a pending error
// calls setAutoCommitInternal instead, which leaves m_error alone.
void Connection::setAutoCommit(bool autocommit) {
    clearError();
    setAutoCommitInternal(autocommit);
}

void Connection::setAutoCommitInternal(bool autocommit) {
    TracedCall call(m_environment, "Connection::setAutoCommit");
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << (autocommit ? "::SET AUTOCOMMIT ON " : "::SET AUTOCOMMIT OFF ") << currenttime << " ["
            << static_cast<const void*>(this) << "]" << ubxc::endl;
    // The mode is just recorded on the client here: no request is sent, and this method does not
    // end a transaction that is already open.
    m_autocommit = autocommit;
}

unsigned Connection::getTransactionIsolation() const {
    TracedCall call(m_environment, "Connection::getTransactionIsolation");
    // While connected, the answer is the level in effect; without a connection it is the level
    // asked for.
    const unsigned level = m_physical_connections.isConnected() ? m_isolationlevel : m_requestedisolation;
    call.result(static_cast<long>(level));
    return level;
}

// Reports failures in the connection's own error object. Callers that need them elsewhere use
// changeIsolationLevel with an Error of their own.
KELDOR_Retcode Connection::setTransactionIsolation(unsigned level, bool skipPrimaryConnection, bool forReconnect) {
    return changeIsolationLevel(level, skipPrimaryConnection, forReconnect, m_error);
}

// Validates the level, runs one SQL statement over the open sessions and records the new level if
// that succeeds. With skipPrimaryConnection the primary is left out, and forReconnect lets the
// change through while a reconnect is under way.
KELDOR_Retcode Connection::changeIsolationLevel(unsigned level, bool skipPrimaryConnection, bool forReconnect,
                                                Error& failures) {
    TracedCall call(m_environment, "Connection::setTransactionIsolation");
    RequestHold hold(*this);
    // An unchanged level costs no request and succeeds even without a connection. The requested
    // level is still written, because it may differ: with level 1 in effect and 2 requested,
    // asking for 1 sets the request back to 1.
    if (level == m_isolationlevel) {
        m_requestedisolation = static_cast<uint16_t>(level);
        return call.result(KELDOR_OK);
    }
    // During a reconnect an ordinary call is turned away as not connected; a call made with
    // forReconnect passes, provided a session is connected.
    if (!m_physical_connections.isConnected() || (!forReconnect && m_connection_reconnecting)) {
        failures.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    // Must stay ahead of the lookup in isolationLevels below, which uses the level as an index.
    if (level >= IsolationLevelCount) {
        failures.setRuntimeError(*this, KELDOR_ERR_INVALID_ISOLATIONLEVEL_I, static_cast<int>(level));
        return call.result(KELDOR_NOT_OK);
    }
    countEvent(SETISOLATIONCOUNT_ENV);
    if (ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL))
        *os << ubxc::endl << "::SET ISOLATION LEVEL " << level << ubxc::endl;
    MutexScope status(m_runtime, m_status_lock);
    // The fixed text takes 32 characters, which leaves 31 for the level's name and one for the
    // terminator. snprintf would cut a longer name short, so a new entry in isolationLevels must
    // fit.
    char statement[64];
    std::snprintf(statement, sizeof statement, "SET TRANSACTION ISOLATION LEVEL %s", isolationLevels[level]);
    const KELDOR_Retcode rc =
        executeSqlInternalOnAllOpenSessions(*this, statement, skipPrimaryConnection, false, forReconnect, failures);
    // Both fields change together, and only on success. After a failure m_isolationlevel keeps the
    // old value, so a repeated call for the same new level is not taken for unchanged and sends
    // the statement again.
    if (rc == KELDOR_OK) m_isolationlevel = m_requestedisolation = static_cast<uint16_t>(level);
    return call.result(rc);
}

}  // namespace KELDOR
