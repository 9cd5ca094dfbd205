// The runtime's session operations as a physical connection uses them:
// open a channel, send, receive, log on, close. An interface so that the
// runtime's full session layer can take the place of the default below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/ClientCommunication.hpp"
#include "ubx/ext/handle.hpp"

namespace KELDOR {

using SessionHandle = ubxc::smart_ptr<ClientCommunication>;

// Failures fill the runtime error record and return false; nothing throws.
class SessionServices {
public:
    virtual ~SessionServices() = default;
    virtual bool openSession(const char* uri, SessionHandle& session, size_t& packetsize, ServerVersionInfo& versionInfo,
                             Runtime::Error& error, unsigned int timeout) = 0;
    virtual bool request(SessionHandle& session, void** data, size_t* lengths, size_t count, unsigned int timeout,
                         int64_t& sendtime, Runtime::Error& error) = 0;
    virtual bool receive(SessionHandle& session, void** replyData, size_t& replyDataLength, ubxc::allocator& allocator,
                         unsigned int timeout, int64_t& receivetime, Runtime::Error& error) = 0;
    // Runs the logon conversation; the reply buffer of CONNECT comes back through `reply`.
    virtual bool authenticate(SessionHandle& session, const EncodedString& username, const EncodedString& password,
                              const char* cookie, size_t cookieLength, void* requestBuffer, size_t requestSize,
                              void** reply, unsigned int timeout, ubxc::allocator& allocator, Runtime::Error& error,
                              const char* replayContextInfo) = 0;
    virtual bool releaseSession(SessionHandle& session, Runtime::Error& error) = 0;
    virtual void abortCommunication(SessionHandle& session) = 0;
    virtual void breakCommunication(SessionHandle& session) = 0;
    virtual void getNetworkAddress(SessionHandle& session, ubxc::basic_string<char>& address) = 0;
    virtual uint32_t getForkCount() = 0;
};

// Socket channels over the runtime's allocator; the logon conversation is
// not part of it and fails with a definite error.
class ChannelSessionServices : public SessionServices {
public:
    explicit ChannelSessionServices(Runtime& runtime) : m_runtime(runtime) {}

    bool openSession(const char* uri, SessionHandle& session, size_t& packetsize, ServerVersionInfo& versionInfo,
                     Runtime::Error& error, unsigned int timeout) override;
    bool request(SessionHandle& session, void** data, size_t* lengths, size_t count, unsigned int timeout,
                 int64_t& sendtime, Runtime::Error& error) override;
    bool receive(SessionHandle& session, void** replyData, size_t& replyDataLength, ubxc::allocator& allocator,
                 unsigned int timeout, int64_t& receivetime, Runtime::Error& error) override;
    bool authenticate(SessionHandle& session, const EncodedString& username, const EncodedString& password,
                      const char* cookie, size_t cookieLength, void* requestBuffer, size_t requestSize, void** reply,
                      unsigned int timeout, ubxc::allocator& allocator, Runtime::Error& error,
                      const char* replayContextInfo) override;
    bool releaseSession(SessionHandle& session, Runtime::Error& error) override;
    void abortCommunication(SessionHandle& session) override;
    void breakCommunication(SessionHandle& session) override;
    void getNetworkAddress(SessionHandle& session, ubxc::basic_string<char>& address) override;
    uint32_t getForkCount() override { return m_runtime.getForkCount(); }

private:
    Runtime& m_runtime;
};

// Fills a runtime error record from an exception: its number and expanded
// first message, or 99999 "Unknown error (no message)" without one.
void setErrorFromException(Runtime::Error& error, const ubxc::exception& e);

}  // namespace KELDOR
