// The client runtime's session services: open a channel for a communication
// URI, send, receive, abort, break and close it, each failure reported as a
// runtime error and false.
#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

namespace {

// Carries the runtime's session calls over to the channel behind a session handle. openSession
// builds that channel and hands out the handle which the other calls take. These test the handle
// first: request, receive and releaseSession answer a null one through notConnected, which fills
// the error and returns false so that its result can be returned directly, while the void calls
// have no error to fill and return without one. Where a call catches, it catches ubxc::exception,
// so an exception of another type passes on to the caller.
bool notConnected(Runtime::Error& error) {
    error.setFromException(ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED()));
    return false;
}

}  // namespace

// The new channel stays in a local handle until it has been opened and has answered for its
// version and packet size. The trace context is accepted for the interface and not used here.
bool ClientRuntime::openSession(const char* communicationuri, SessionHandle& session, size_t& packetsize,
                                ServerVersionInfo& versionInfo, TraceContext*, Error& error, unsigned int timeout) {
    try {
        ubxc::allocator& a = global_allocator();
        // A half-opened channel is released with this handle on failure.
        SessionHandle channel;
        new (channel, a) SocketCommunication(communicationuri, *this, a);
        channel->open(timeout);
        // Writes straight into the caller's versionInfo, so after a later failure that argument
        // may already have changed although the call returns false.
        channel->getVersionInfo(versionInfo);
        packetsize = channel->getPacketSize();
        // Assigned last, so that a failure in the steps above leaves the caller's handle as it
        // was.
        session = channel;
        return true;
    } catch (const ubxc::exception& e) {
        error.setFromException(e);
        return false;
    }
}

bool ClientRuntime::request(const SessionHandle& session, void** requestData, size_t* requestDataLength,
                            size_t numDataPieces, uint32_t timeout, int64_t& sendtime, Error& error) {
    if (!session) return notConnected(error);
    try {
        session->request(requestData, requestDataLength, numDataPieces, timeout, sendtime);
        return true;
    } catch (const ubxc::exception& e) {
        error.setFromException(e);
        return false;
    }
}

bool ClientRuntime::receive(const SessionHandle& session, void** replyData, size_t& replyDataLength,
                            ubxc::allocator& allocator, uint32_t timeout, int64_t& receivetime, Error& error) {
    if (!session) return notConnected(error);
    try {
        session->receive(replyData, replyDataLength, replyDataLength, timeout, receivetime, allocator);
        return true;
    } catch (const ubxc::exception& e) {
        error.setFromException(e);
        return false;
    }
}

// Closes the channel but cannot reset the handle, which is const here: it stays non-null
// afterwards, so the null test does not tell a closed session from an open one.
bool ClientRuntime::releaseSession(const SessionHandle& session, Error& error) {
    if (!session) return notConnected(error);
    try {
        session->close();
        return true;
    } catch (const ubxc::exception& e) {
        error.setFromException(e);
        return false;
    }
}

void ClientRuntime::abortCommunication(const SessionHandle& session) {
    if (!session) return;
    try {
        session->abort();
    } catch (const ubxc::exception&) {
        // Nothing to report: the caller is giving the session up.
    }
}

void ClientRuntime::breakCommunication(const SessionHandle& session) {
    if (!session) return;
    try {
        session->breakChannel();
    } catch (const ubxc::exception&) {
        // As for abort.
    }
}

void ClientRuntime::getNetworkAddress(const SessionHandle& session, ubxc::basic_string<char>& networkaddress) {
    // Cleared before the null test, so that a missing session gives an empty address and not what
    // the string held before.
    networkaddress.clear();
    if (!session) return;
    try {
        session->getRemoteAddress(networkaddress);
    } catch (const ubxc::exception&) {
        // Drops whatever the channel may have written before it threw: the caller sees a whole
        // address or an empty one.
        networkaddress.clear();
    }
}

// Hands out a pointer and a length, not a copy. Without a session the pointer is to a string
// literal, which the caller must neither change nor free.
void ClientRuntime::getUserName(const SessionHandle& session, const char*& username, size_t& length,
                                KELDOR_StringEncodingType::Encoding& encoding) {
    if (!session) {
        // No session has no user: an empty name rather than a crash.
        username = "";
        length = 0;
        encoding = KELDOR_StringEncodingType::Ascii;
        return;
    }
    session->getUserName(username, length, encoding);
}

}  // namespace KELDOR
