// Cancel of the request another thread waits for: a short-lived second
// connection to the busy session's host cancels (or, forced, disconnects)
// that session by SQL, since the busy thread holds the request mutex.
#include <cstdio>
#include <memory>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectPropertyKeys.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Runs on the caller's thread while another thread waits in its request. It takes the connection
// that request runs on, copies the logon data, logs a second Connection on to the same host and
// sends ALTER SYSTEM from there. KELDOR_NO_DATA_FOUND means there was nothing to cancel;
// KELDOR_NOT_OK from the checks and the logon comes with the error set on this object.
KELDOR_Retcode Connection::cancel(bool force) {
    TracedCall call(m_environment, "Connection::cancel");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "force=" << (force ? 1 : 0) << ubxc::endl;
    PhysicalConnectionPtr pconn;
    {
        // The busy thread may change the member at any moment, so it is read once under the lock
        // and all later steps use the local pointer.
        SpinlockScope guard(m_executing_connection_lock);
        pconn = m_executing_connection;
    }
    if (!pconn) return call.result(KELDOR_NO_DATA_FOUND);
    const int serverConnectionId = pconn->getServerConnectionID();
    ubxc::basic_ostream<char>* os = get_tracestream(this, TRACE_SQL);
    if (os != nullptr)
        *os << "::CANCEL " << currenttime << " [" << static_cast<const void*>(this) << "]" << ubxc::endl
            << "SESSION ID   : " << pconn->getSessionID() << ubxc::endl
            << "CONNECTION ID: " << serverConnectionId << ubxc::endl;
    auto nothingToCancel = [&]() {
        if (os != nullptr) *os << "RETURN : KELDOR_NO_DATA_FOUND" << ubxc::endl;
        return call.result(KELDOR_NO_DATA_FOUND);
    };
    Error cancelError(m_runtime.createSpinlock(allocator()), allocator());
    if (!m_physical_connections.isConnected()) {
        cancelError.setRuntimeError(*this, KELDOR_ERR_SESSION_NOT_CONNECTED);
        setError(cancelError);
        return call.result(KELDOR_NOT_OK);
    }
    // An id of -1 names no session the statement could address. The check stands after the one for
    // a lost connection, which is an error and not "nothing to cancel".
    if (serverConnectionId == -1) return nothingToCancel();
    // Counted from here on: the early returns above do not count, while an attempt that fails
    // later does.
    countEvent(CANCELCOUNT_ENV);
    // The logon data the canceller logs on with, copied under the status
    // lock: a reconnect on the busy thread writes them under it.
    std::unique_ptr<ConnectProperties> copied;
    std::unique_ptr<EncodedString> user, password;
    {
        // The lock covers only the check and the copies. It is released before the logon, so the
        // busy thread does not wait for the canceller's network traffic.
        MutexScope status(m_runtime, m_status_lock);
        if (!m_cancellationpoint) return nothingToCancel();
        copied = std::make_unique<ConnectProperties>(m_properties, allocator());
        user = std::make_unique<EncodedString>(m_username, allocator());
        password = std::make_unique<EncodedString>(m_password, allocator());
    }
    bool memoryOk = true;
    // The constructor reports a shortage through memoryOk. The canceller ends with this method, so
    // its error is carried over to this object before each return.
    Connection canceller(this, memoryOk);
    if (!memoryOk) {
        setError(canceller.m_error);
        return call.result(KELDOR_NOT_OK);
    }
    ConnectProperties& properties = *copied;
    // These changes touch only the copy; the connection's own properties keep both entries.
    properties.erase(PropertyKey::Key);
    properties.setProperty(PropertyKey::Distribution, "OFF", KELDOR_StringEncodingType::Ascii);
    EncodedString host(allocator());
    if (pconn->getLocation()) pconn->getLocation()->getPrimaryNetworkHost(host);
    if (host.isEmpty() || host.length() == 0) return nothingToCancel();
    auto text = [](const EncodedString& s) { return s.isEmpty() ? "" : s.buffer(); };
    auto length = [](const EncodedString& s) { return s.isEmpty() ? 0LL : s.length(); };
    // A logon with warnings is a logon all the same.
    if (canceller.connect(text(host), length(host), "", 0, text(*user), length(*user), text(*password),
                          length(*password), user->encoding(), properties, nullptr) == KELDOR_NOT_OK) {
        setError(canceller.m_error);
        return call.result(KELDOR_NOT_OK);
    }
    // The longest text, DISCONNECT with an eleven-character number, takes 46 bytes with its
    // terminator. For id 4711 without force it is ALTER SYSTEM CANCEL SESSION '4711'.
    char statement[64];
    std::snprintf(statement, sizeof statement,
                  force ? "ALTER SYSTEM DISCONNECT SESSION '%d'" : "ALTER SYSTEM CANCEL SESSION '%d'",
                  serverConnectionId);
    // Set before the statement goes out, because the session may already be gone when
    // executeSqlInternal returns.
    if (force) m_cancelWithDisconnect = true;
    return call.result(executeSqlInternal(canceller, statement, canceller.getPrimaryConnection(), false));
}

}  // namespace KELDOR
