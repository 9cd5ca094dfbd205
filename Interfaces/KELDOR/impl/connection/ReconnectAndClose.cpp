// Closing a logical connection (once a request another thread runs on it
// has its reply) and re-establishing one whose session broke, with the kept
// session cookie.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

KELDOR_Retcode Connection::close(bool doCommit, bool sessionclosed, bool forReconnect) {
    TracedCall call(m_environment, "Connection::close");
    // A request another thread runs on this connection ends first, with
    // the server's reply: aborting it would report a statement the server
    // ran as failed.
    RequestHold hold(*this);
    clearError();
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << "::CLOSE CONNECTION " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    if (!m_physical_connections.isConnected()) {
        m_error.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        return call.result(KELDOR_NOT_OK);
    }
    if (m_status_lock == nullptr || m_sqlaexecute_lock == nullptr) {
        m_error.addMemoryAllocationFailed(1);
        return call.result(KELDOR_NOT_OK);
    }
    {
        MutexScope status(m_runtime, m_status_lock);
        ConnectionItem::clearError();
        // The mark holds while the transaction ends. A close that stops
        // here, by a failure or an exception, closes nothing: the connection
        // is in use again, and its requests may re-establish a lost session.
        struct ClosingMark {
            std::atomic<bool>& closing;
            ~ClosingMark() { closing = false; }
        } mark{m_connection_closing};
        if (!sessionclosed) {
            if (doCommit) {
                m_connection_closing = true;
                // A commit or rollback answered with warnings only has ended the
                // transaction: the close goes on.
                if (!KELDOR_Succeeded(commit())) return call.result(KELDOR_NOT_OK);
            } else if (m_physical_connections.isConnected()) {
                m_connection_closing = true;
                if (!KELDOR_Succeeded(rollback()) && m_error.getErrorCode() != -10807)
                    return call.result(KELDOR_NOT_OK);
            }
        }
    }
    {
        MutexScope request(m_runtime, m_sqlaexecute_lock);
        release(true, forReconnect);
        init(false, !forReconnect, true);
    }
    internal::settrace_ts(m_disconnect_time);
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << "::CLOSE CONNECTION END " << m_disconnect_time << " [" << static_cast<const void*>(this) << "]"
            << ubxc::endl;
    return call.result(KELDOR_OK);
}

KELDOR_Retcode Connection::reconnect(int clientConnectionID, int& newClientConnectionID) {
    TracedCall call(m_environment, "Connection::reconnect");
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    const uint16_t isolation = m_requestedisolation;
    const bool autocommit = m_autocommit;
    const bool reconnectAllowed = m_reconnect;
    // A logon that fails part-way leaves the settings as far as it got.
    // Without a session these stay the application's: for the request
    // that tries again ("RECONNECT") and for the connect that brings the
    // connection back. The asked isolation level outlives the close; the
    // sessions' level stays that of no session, so that the next session
    // is set to the asked one.
    auto keepSettings = [&]() {
        m_autocommit = autocommit;
        m_reconnect = reconnectAllowed;
    };
    try {
        if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION)) {
            *os << "::RECONNECT " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
            distTrace(*os);
            if (m_locationmanager != nullptr) m_locationmanager->traceTopology(m_systemindex);
        }
        clearError();
        const EncodedString host(m_hostname, allocator()), sid(m_SID, allocator());
        const EncodedString user(m_username, allocator()), password(m_password, allocator());
        m_connection_reconnecting = true;
        // Without a session left there is nothing to close, but the broken
        // physical connections must still go before the new anchor comes.
        if (close(false, true, true) != KELDOR_OK) release(false, true);
        // The transaction died with the old sessions.
        m_transaction.end();
        // A missing value goes in as an empty text.
        auto text = [](const EncodedString& s) { return s.isEmpty() ? "" : s.buffer(); };
        const ConnectProperties properties(m_properties, allocator());
        rc = connect(text(host), host.isEmpty() ? 0 : host.length(), text(sid), sid.isEmpty() ? 0 : sid.length(),
                     text(user), user.isEmpty() ? 0 : user.length(), text(password),
                     password.isEmpty() ? 0 : password.length(), user.encoding(),
                     properties, true, &newClientConnectionID);
        // What the statements held of the old sessions is gone, whether or
        // not a new session came.
        markStatementsReconnected();
        // A logon with warnings has re-established the session as well.
        if (rc != KELDOR_NOT_OK) {
            rc = setTransactionIsolation(isolation, false, true);
            setAutoCommitInternal(autocommit);
        } else {
            keepSettings();
        }
        if (clientConnectionID != 0) m_physical_connections.removeConnection(clientConnectionID);
    } catch (const ubxc::exception& e) {
        m_error.setUnexpectedException(*this, e, KELDOR_ERR_UNEXPECTED_EXCEPTION_SIIS);
        rc = KELDOR_NOT_OK;
        // An exception after the close leaves the defaults behind, as a
        // failed connect would.
        if (!m_physical_connections.isConnected()) keepSettings();
    }
    m_connection_reconnecting = false;
    if (ubxc::basic_ostream<char>* os = get_tracestream_force(this, TRACE_DISTRIBUTION))
        *os << "::RECONNECT END " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl;
    return call.result(rc);
}

}  // namespace KELDOR
