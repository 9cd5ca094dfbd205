// The runtime's session operations as a physical connection uses them:
// open a channel, send, receive, log on, close. An interface so that tests
// can put their own sessions behind a physical connection; the default
// below hands every operation to the runtime.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/transport/ClientCommunication.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "ubx/ext/handle.hpp"

namespace KELDOR {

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
    // Runs the logon conversation in requestBuffer (requestSize bytes, from
    // `allocator`); the last reply comes back through `reply`, which may be
    // a larger buffer from `allocator`. cookie: cookieLength bytes to log
    // on with; receives a new 32-byte cookie when cookieCapacity allows.
    virtual bool authenticate(SessionHandle& session, const EncodedString& username, const EncodedString& password,
                              char* cookie, size_t cookieLength, size_t cookieCapacity, void* requestBuffer,
                              size_t requestSize, void** reply, unsigned int timeout, ubxc::allocator& allocator,
                              Runtime::TraceContext* trace, Runtime::Error& error, const char* replayContextInfo) = 0;
    virtual bool releaseSession(SessionHandle& session, Runtime::Error& error) = 0;
    virtual void abortCommunication(SessionHandle& session) = 0;
    virtual void breakCommunication(SessionHandle& session) = 0;
    virtual void getNetworkAddress(SessionHandle& session, ubxc::basic_string<char>& address) = 0;
    virtual uint32_t getForkCount() = 0;
};

// The runtime's own sessions: every operation goes to the runtime's
// session services and logon conversation.
class ChannelSessionServices : public SessionServices {
public:
    // `runtime` must outlive the object.
    explicit ChannelSessionServices(Runtime& runtime) : m_runtime(runtime) {}

    bool openSession(const char* uri, SessionHandle& session, size_t& packetsize, ServerVersionInfo& versionInfo,
                     Runtime::Error& error, unsigned int timeout) override {
        return m_runtime.openSession(uri, session, packetsize, versionInfo, nullptr, error, timeout);
    }
    bool request(SessionHandle& session, void** data, size_t* lengths, size_t count, unsigned int timeout,
                 int64_t& sendtime, Runtime::Error& error) override {
        return m_runtime.request(session, data, lengths, count, timeout, sendtime, error);
    }
    bool receive(SessionHandle& session, void** replyData, size_t& replyDataLength, ubxc::allocator& allocator,
                 unsigned int timeout, int64_t& receivetime, Runtime::Error& error) override {
        return m_runtime.receive(session, replyData, replyDataLength, allocator, timeout, receivetime, error);
    }
    bool authenticate(SessionHandle& session, const EncodedString& username, const EncodedString& password,
                      char* cookie, size_t cookieLength, size_t cookieCapacity, void* requestBuffer, size_t requestSize,
                      void** reply, unsigned int timeout, ubxc::allocator& allocator, Runtime::TraceContext* trace,
                      Runtime::Error& error, const char* replayContextInfo) override;
    bool releaseSession(SessionHandle& session, Runtime::Error& error) override {
        return m_runtime.releaseSession(session, error);
    }
    void abortCommunication(SessionHandle& session) override { m_runtime.abortCommunication(session); }
    void breakCommunication(SessionHandle& session) override { m_runtime.breakCommunication(session); }
    void getNetworkAddress(SessionHandle& session, ubxc::basic_string<char>& address) override {
        m_runtime.getNetworkAddress(session, address);
    }
    uint32_t getForkCount() override { return m_runtime.getForkCount(); }

private:
    Runtime& m_runtime;
};

}  // namespace KELDOR
