// The default session services: the runtime's sessions, with the request
// buffer's packet header prepared for the logon.
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"

#include "api/Communication/Protocol/Packet.hpp"

namespace KELDOR {

bool ChannelSessionServices::authenticate(SessionHandle& session, const EncodedString& username,
                                          const EncodedString& password, char* cookie, size_t cookieLength,
                                          size_t cookieCapacity, void* requestBuffer, size_t requestSize, void** reply,
                                          unsigned int timeout, ubxc::allocator& allocator,
                                          Runtime::TraceContext* trace, Runtime::Error& error,
                                          const char* replayContextInfo) {
    // The conversation takes its capacity from the packet header.
    Communication::Protocol::RequestPacket(static_cast<Communication::Protocol::RawPacket*>(requestBuffer))
        .reset(static_cast<unsigned>(requestSize));
    return m_runtime.authenticate(session, username.buffer(), static_cast<size_t>(username.length()),
                                  username.encoding(), password.buffer(), static_cast<size_t>(password.length()),
                                  password.encoding(), cookie, cookieLength, cookieCapacity, requestBuffer, reply,
                                  timeout, allocator, trace, error, replayContextInfo);
}

}  // namespace KELDOR
