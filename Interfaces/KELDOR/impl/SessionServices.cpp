// Default session services: one socket channel per session.
#include "Interfaces/KELDOR/impl/SessionServices.hpp"

#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/SocketCommunication.hpp"
#include "ubx/base/exception.hpp"

namespace KELDOR {

// Carries session operations over a socket channel and turns ubxc exceptions into a filled error
// record and a false return. openSession creates the channel and hands it out through the session
// handle, on which the later calls act. An empty handle is answered by notConnected or, in the
// calls without an error record, by a quiet return. authenticate sends nothing and ends in an
// error whether or not a session is open.
void setErrorFromException(Runtime::Error& error, const ubxc::exception& e) {
    if (e.begin() == e.end()) {
        error.setError(99999, "Unknown error (no message)");
        return;
    }
    char text[1024];
    e.begin()->expand(text, sizeof text);
    error.setError(e.error_no(), text);
}

namespace {

// Returns false every time, so a caller can record the error and leave in a single return
// statement.
bool notConnected(Runtime::Error& error) {
    setErrorFromException(error, ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_SESSION_NOT_CONNECTED()));
    return false;
}

}  // namespace

bool ChannelSessionServices::openSession(const char* uri, SessionHandle& session, size_t& packetsize,
                                         ServerVersionInfo& versionInfo, Runtime::Error& error, unsigned int timeout) {
    try {
        ubxc::allocator& a = m_runtime.global_allocator();
        // The channel's only base chain starts with ClientCommunication, so
        // the handle of the base can hold it.
        SessionHandle channel;
        new (channel, a) SocketCommunication(uri, m_runtime, a);
        channel->open(timeout);
        channel->getVersionInfo(versionInfo);
        packetsize = channel->getPacketSize();
        // The caller's handle is assigned only after the open, the version query and the packet
        // size have all succeeded. If one of them throws, session keeps its earlier value, though
        // versionInfo may already have been written.
        session = channel;
        return true;
    } catch (const ubxc::exception& e) {
        setErrorFromException(error, e);
        return false;
    }
}

bool ChannelSessionServices::request(SessionHandle& session, void** data, size_t* lengths, size_t count,
                                     unsigned int timeout, int64_t& sendtime, Runtime::Error& error) {
    if (!session) return notConnected(error);
    try {
        session->request(data, lengths, count, timeout, sendtime);
        return true;
    } catch (const ubxc::exception& e) {
        setErrorFromException(error, e);
        return false;
    }
}

bool ChannelSessionServices::receive(SessionHandle& session, void** replyData, size_t& replyDataLength,
                                     ubxc::allocator& allocator, unsigned int timeout, int64_t& receivetime,
                                     Runtime::Error& error) {
    if (!session) return notConnected(error);
    try {
        session->receive(replyData, replyDataLength, replyDataLength, timeout, receivetime, allocator);
        return true;
    } catch (const ubxc::exception& e) {
        setErrorFromException(error, e);
        return false;
    }
}

bool ChannelSessionServices::authenticate(SessionHandle& session, const EncodedString&, const EncodedString&,
                                          const char*, size_t, void*, size_t, void**, unsigned int, ubxc::allocator&,
                                          Runtime::Error& error, const char*) {
    if (!session) return notConnected(error);
    // An existing session gets the authentication error instead of the not-connected one, which
    // keeps the two causes apart in the error record.
    setErrorFromException(error, ubxc::exception(__FILE__, __LINE__, KELDOR__ERR_KELDOR_PROTOCOL_ERROR_AUTHENTICATION()));
    return false;
}

bool ChannelSessionServices::releaseSession(SessionHandle& session, Runtime::Error& error) {
    if (!session) return notConnected(error);
    try {
        // Only the channel is closed; the handle stays set, so dropping it is left to the caller.
        session->close();
        return true;
    } catch (const ubxc::exception& e) {
        setErrorFromException(error, e);
        return false;
    }
}

void ChannelSessionServices::abortCommunication(SessionHandle& session) {
    if (!session) return;
    try {
        // The caller passes no error record and gets no result, so an exception of whatever type
        // ends here.
        session->abort();
    } catch (...) {
    }
}

void ChannelSessionServices::breakCommunication(SessionHandle& session) {
    if (!session) return;
    try {
        session->breakChannel();
    } catch (...) {
    }
}

void ChannelSessionServices::getNetworkAddress(SessionHandle& session, ubxc::basic_string<char>& address) {
    address.clear();
    if (!session) return;
    try {
        session->getRemoteAddress(address);
    } catch (...) {
        // The lookup may have thrown after writing part of the address; clearing again makes the
        // empty string the one sign of failure.
        address.clear();
    }
}

}  // namespace KELDOR
