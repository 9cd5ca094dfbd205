// Growing a request packet that is being filled, and moving it between
// packet objects.
#include "Interfaces/KELDOR/impl/prepared/RequestPacketGrowth.hpp"

#include <cstring>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "api/Communication/Protocol/Layout.hpp"

namespace KELDOR {

// Enlarges a half-written request packet by copying it into a bigger buffer, and hands a packet
// between objects without copying its body. Both functions face the same problem: attaching a
// buffer resets its message header, so the header is saved first and written back afterwards.
// Growing also changes addresses, so the segment and part views are rebuilt from a number and an
// offset taken while the old buffer still exists.
KELDOR_Retcode growRequestPacket(RequestPacket& packet,
                                 Communication::Protocol::RequestSegment& segment,
                                 Communication::Protocol::Part& part, uint64_t sizeToAdd,
                                 uint64_t limit, ConnectionItem& item, Error& error) {
    using Communication::Protocol::layout::PacketHeaderSize;
    if (packet.getRawPacket() == nullptr || segment.isEmpty()) {
        error.setRuntimeError(item, KELDOR_ERR_INVALID_REQUESTPACKET);
        return KELDOR_NOT_OK;
    }
    const uint64_t oldSize = uint64_t(PacketHeaderSize) + packet.getVarpartSize();
    // Rounds up to a multiple of 8: 100 bytes plus 5 gives 112 & ~7 = 112.
    const uint64_t newSize = (oldSize + sizeToAdd + 7) & ~uint64_t(7);
    if (limit > MaxRequestPacketSize) limit = MaxRequestPacketSize;
    // The first test catches a 64-bit sum that wrapped round, and a request that adds nothing to
    // an already aligned size.
    if (newSize <= oldSize || newSize > limit) {
        error.setRuntimeError(item, KELDOR_ERR_PACKET_EXHAUSTED);
        return KELDOR_NOT_OK;
    }
    unsigned char* oldBuffer = reinterpret_cast<unsigned char*>(packet.getRawPacket());
    const std::ptrdiff_t partOffset =
        part.isEmpty() ? -1 : reinterpret_cast<unsigned char*>(part.getRawPart()) - oldBuffer;
    const short segmentNumber = segment.getSegmentNumber();
    // Allocated before the packet is touched, so a failure here leaves it usable.
    void* grown = packet.allocator().allocateNoThrow(static_cast<size_t>(newSize));
    if (grown == nullptr) {
        error.addMemoryAllocationFailed(1);
        return KELDOR_NOT_OK;
    }
    std::memcpy(grown, oldBuffer, static_cast<size_t>(oldSize));
    // attach() starts an empty message in the buffer it takes: the old
    // header goes back over it, and the view then learns the new size.
    unsigned char header[PacketHeaderSize];
    std::memcpy(header, oldBuffer, PacketHeaderSize);
    // The packet must let go of the buffer before it is freed.
    packet.detach();
    packet.allocator().deallocate(oldBuffer);
    packet.attach(grown, static_cast<unsigned long>(newSize));
    std::memcpy(grown, header, PacketHeaderSize);
    packet.ReplaceRawPacketPointer(static_cast<Communication::Protocol::RawPacket*>(grown),
                                   static_cast<unsigned>(newSize));
    packet.UpdateSegmentPointer(segment, segmentNumber);
    if (partOffset >= 0) {
        part = Communication::Protocol::Part(reinterpret_cast<Communication::Protocol::RawPart*>(
            static_cast<unsigned char*>(grown) + partOffset));
    }
    return KELDOR_OK;
}

// Only ownership of the buffer moves, so its address stays the same. `from` must hold a packet,
// since its header is read unconditionally.
void moveRequestPacket(RequestPacket& from, RequestPacket& to) {
    const unsigned long size = from.capacity();
    unsigned char header[Communication::Protocol::layout::PacketHeaderSize];
    std::memcpy(header, from.getRawPacket(), sizeof header);
    void* buffer = from.detach();
    // attach resets the message; the header written so far comes back.
    to.attach(buffer, size);
    std::memcpy(buffer, header, sizeof header);
}

}  // namespace KELDOR
