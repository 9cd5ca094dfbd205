// The client's end of one network session: the abstract channel that the
// runtime opens, sends requests through and receives replies from.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Interfaces/KELDOR/impl/runtime/RuntimeItem.hpp"
#include "Interfaces/KELDOR/impl/transport/ConnectionURI.hpp"
#include "Encoding/EncodedString.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// An open session as the runtime hands it out.
class CommunicationHandle {
public:
    virtual ~CommunicationHandle() = default;
};

// One channel is used by one thread at a time (the physical connection's
// mutex); only abort and breakChannel may come from another thread.
class ClientCommunication : public CommunicationHandle, public RuntimeItem {
public:
    struct Info {
        uint8_t m_ServerMajor = 0;
        uint16_t m_ServerMinor = 0;
        uint8_t m_ProtocolMajor = 0;
        uint16_t m_ProtocolMinor = 0;
    };

    ClientCommunication(Runtime& runtime, ubxc::allocator& allocator)
        : RuntimeItem(runtime, allocator), username(allocator) {}

    virtual void getRemoteAddress(ubxc::basic_string<char>& address) = 0;
    virtual size_t getPacketSize() { return 131072; }
    virtual void getVersionInfo(ServerVersionInfo& info) = 0;
    virtual void open(unsigned int timeout) = 0;
    virtual void close() = 0;
    virtual void request(void** buffers, size_t* sizes, size_t numbuffers, unsigned int timeout, int64_t& sendtime) = 0;
    virtual void receive(void** allocateReplyBuffer, size_t buffersize, size_t& receivedbytes, unsigned int timeout,
                         int64_t& receivetime, ubxc::allocator& alloc) = 0;
    virtual const ConnectionURI& getConnectionURI() const = 0;
    virtual void abort() = 0;
    virtual void breakChannel() = 0;

    void getUserName(const char*& buffer, size_t& length, KELDOR_StringEncodingType::Encoding& encoding) const;
    void setUserName(const char* buffer, size_t length, KELDOR_StringEncodingType::Encoding encoding);

private:
    EncodedString username;
};

}  // namespace KELDOR
