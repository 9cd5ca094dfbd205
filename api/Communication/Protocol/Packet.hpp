// Views of a whole message: the packet header and the walk over its segments.
#pragma once

#include "api/Communication/Protocol/Segment.hpp"

#include <cstdint>

namespace Communication::Protocol {

// A packet is a view over a message buffer that someone else owns (the
// connection's request buffer or the buffer a reply was received into). It
// records the byte order of its message; the client writes and reads in its
// own (little-endian) order. Views may be copied; they die with the buffer.
class Packet {
public:
    Packet() = default;
    Packet(RawPacket* raw, EndiannessEnum endianness) : rawPacket(raw), packetEndianness(endianness) {}

    bool isEmpty() const { return rawPacket == nullptr; }
    RawPacket* getRawPacket() const { return rawPacket; }
    EndiannessEnum getEndianness() const { return packetEndianness; }

    std::uint64_t getSessionID() const;
    int getPacketCount() const;
    unsigned getVarpartLength() const;
    unsigned getVarpartSize() const;
    unsigned short getNumberOfSegments() const;
    unsigned char getPacketOptions() const;
    void setSessionID(std::uint64_t id);
    void setPacketCount(int count);

    // Points the view at a larger copy of the same message of `length` bytes
    // and lets every part know about the growth.
    void ReplaceRawPacketPointer(RawPacket* raw, unsigned length);

    // Converts a whole message in place from the other byte order (to) or
    // into it (from), bounded by the message's own varpart length, and
    // flips the recorded order; returns the new recorded order. For
    // messages built here or already checked; a received message in the
    // other order goes through changeByteOrderAndValidate.
    EndiannessEnum swapToNative();
    EndiannessEnum swapFromNative();

protected:
    unsigned char* bytes() const { return reinterpret_cast<unsigned char*>(rawPacket); }
    bool foreignOrder() const { return packetEndianness == Endianness_BigEndian; }
    // The segment following `segment`, within the used length; empty if none.
    RawSegment* nextSegment(const Segment& segment) const;

    RawPacket* rawPacket = nullptr;
    EndiannessEnum packetEndianness = Endianness_LittleEndian;
};

class RequestPacket : public Packet {
public:
    RequestPacket() = default;
    explicit RequestPacket(RawPacket* raw) : Packet(raw, Endianness_LittleEndian) {}
    RequestPacket(RawPacket* raw, EndiannessEnum endianness) : Packet(raw, endianness) {}

    void reset(unsigned packetSize);
    // Appends a request segment; an empty segment when the buffer has no
    // room for its header.
    RequestSegment addSegment(MessageTypeEnum type);
    RequestSegment getFirstSegment() const;
    RequestSegment GetNextSegment(const RequestSegment& segment) const;
    void UpdateSegmentPointer(RequestSegment& segment, short number) const;
    int setStatementID(const unsigned char (&id)[8]);
    int storeProfile(long sendTime, long receiveTime);
    // Checks a received request's lengths strictly; nothing is repaired.
    // With swapNeeded the request is first converted from the other order.
    bool validate(unsigned rawLength, bool swapNeeded);
    bool changeByteOrderAndValidate(unsigned rawLength);
};

class ReplyPacket : public Packet {
public:
    ReplyPacket() = default;
    explicit ReplyPacket(RawPacket* raw) : Packet(raw, Endianness_LittleEndian) {}
    ReplyPacket(RawPacket* raw, EndiannessEnum endianness) : Packet(raw, endianness) {}
    // Wraps a buffer of `size` bytes for writing a reply.
    ReplyPacket(RawPacket* raw, unsigned size);

    ReplySegment AddSegment(bool isReadTransaction);
    bool Init(unsigned long sessionID, int packetCount);
    bool Init(const RequestPacket& request);
    ReplySegment GetFirstSegment() const;
    ReplySegment GetNextSegment(const ReplySegment& segment) const;
    void UpdateSegmentPointer(ReplySegment& segment, short number) const;

    // Checks a received reply of rawLength bytes (packet header included)
    // and repairs its lengths: afterwards every segment and every part it
    // counts lies within the received bytes, and each part's m_BufferSize is
    // the number of received bytes from its data to the end of the message.
    bool validate(unsigned rawLength);
    // The same checks and repairs for a reply in the other byte order,
    // converting it to native order as it goes.
    bool changeByteOrderAndValidate(unsigned rawLength);
};

}  // namespace Communication::Protocol
