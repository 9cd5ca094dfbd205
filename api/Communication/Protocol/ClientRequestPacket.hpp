// The client's request message: a packet over an owned buffer whose segments
// open with the parts that the connection's state asks for.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/ConnectionServices.hpp"
#include "api/Communication/Protocol/Packet.hpp"

namespace KELDOR {

// The largest request a packet header can describe: its varpart length is
// read as a signed 32-bit value, and packets are sized in multiples of 8.
inline constexpr uint64_t MaxRequestPacketSize = 0x7FFFFFF8u;

// Owns its message buffer (given back to `allocator` on destruction).
// Requests of one connection are serialised by the dispatch; a packet is
// used by one thread at a time. Not copyable.
class RequestPacket : public Communication::Protocol::RequestPacket {
public:
    explicit RequestPacket(ubxc::allocator& allocator) : m_allocator(allocator) {}
    // Takes over `buffer` of `size` bytes and resets it to an empty message.
    RequestPacket(void* buffer, unsigned long size, ubxc::allocator& allocator);
    ~RequestPacket();
    RequestPacket(const RequestPacket&) = delete;
    RequestPacket& operator=(const RequestPacket&) = delete;

    // Appends a request segment with its connection-driven parts (session
    // context, statement context, client info, profile); an empty segment
    // when it could not be opened or a client info entry did not fit. A
    // call of the connection's call trace ("RequestPacket::addSegment").
    Communication::Protocol::RequestSegment addSegment(Communication::Protocol::MessageTypeEnum messageType,
                                                       bool commitImmediately, bool scrollInsensitive,
                                                       RequestContext& connection, int clientConnectionId,
                                                       bool addStatementContext);
    void addStatementContextPart(Communication::Protocol::RequestSegment& segment, RequestContext& connection);
    bool isAutoCommit() const;
    // Copies the message into the start of target's buffer. False (nothing
    // copied) when the target's buffer is smaller than the message.
    bool moveTo(RequestPacket& target) const;
    unsigned long capacity() const { return m_size; }
    // Takes over `buffer` of `size` bytes (freeing one held before) and
    // resets it to an empty message.
    void attach(void* buffer, unsigned long size);
    // Gives the buffer up without freeing it: a reply received into it owns it now.
    void* detach();
    ubxc::allocator& allocator() const { return m_allocator; }

private:
    Communication::Protocol::RequestSegment openSegment(Communication::Protocol::MessageTypeEnum messageType,
                                                        bool commitImmediately, bool scrollInsensitive,
                                                        RequestContext& connection, int clientConnectionId,
                                                        bool addStatementContext);
    bool addSessionContext(Communication::Protocol::RequestSegment& segment, RequestContext& connection,
                           PhysicalSession& target, bool& abandon);
    bool addClientInfo(Communication::Protocol::RequestSegment& segment, RequestContext& connection,
                       PhysicalSession& target);
    void addProfile(Communication::Protocol::RequestSegment& segment);

    ubxc::allocator& m_allocator;
    unsigned long m_size = 0;
};

}  // namespace KELDOR
