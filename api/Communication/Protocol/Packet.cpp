// Packet headers, segment placement and the length checks of received messages.
#include "api/Communication/Protocol/Packet.hpp"

#include "api/Communication/Protocol/OptionsPart.hpp"

#include <climits>

namespace Communication::Protocol {

// Reads and writes packet headers in place, appends segments, walks from one segment to the next
// and checks the lengths of received messages. The views share one raw buffer, so a change made
// through one is seen through the others. The varpart length and segment count in the header steer
// the work: a new segment is placed at the current varpart length, and nextSegment stops there.
// Header getters give 0 on an empty view, the setters do nothing, and both use native byte order.
// A received message needs validate before it is walked, because the walks go by the lengths
// stored in it.
std::uint64_t Packet::getSessionID() const { return rawPacket ? load<std::uint64_t>(bytes() + layout::SessionID) : 0; }
int Packet::getPacketCount() const { return rawPacket ? load<int>(bytes() + layout::PacketCount) : 0; }
unsigned Packet::getVarpartLength() const { return rawPacket ? load<unsigned>(bytes() + layout::VarpartLength) : 0; }
unsigned Packet::getVarpartSize() const { return rawPacket ? load<unsigned>(bytes() + layout::VarpartSize) : 0; }
unsigned short Packet::getNumberOfSegments() const {
    return rawPacket ? load<unsigned short>(bytes() + layout::NumberOfSegments) : 0;
}
unsigned char Packet::getPacketOptions() const { return rawPacket ? bytes()[layout::PacketOptions] : 0; }
void Packet::setSessionID(std::uint64_t id) {
    if (rawPacket) store(bytes() + layout::SessionID, id);
}
void Packet::setPacketCount(int count) {
    if (rawPacket) store(bytes() + layout::PacketCount, count);
}

// Steps by the segment's own length field. Both lengths are swapped first when the message is in
// the other byte order, since they are loaded raw. With 100 used varpart bytes and one segment of
// length 100, the next header would start at 100 and end beyond the used bytes, so the result is
// null. Only the next segment's header is checked to fit, not its body.
RawSegment* Packet::nextSegment(const Segment& segment) const {
    if (!rawPacket || segment.isEmpty()) return nullptr;
    const unsigned char* at = reinterpret_cast<const unsigned char*>(segment.getRawSegment());
    if (at < bytes() + layout::PacketHeaderSize) return nullptr;
    unsigned length = load<unsigned>(at + layout::SegmentLength);
    unsigned used = load<unsigned>(bytes() + layout::VarpartLength);
    if (foreignOrder()) {
        length = byteswap32(length);
        used = byteswap32(used);
    }
    // A length below the header size, such as 0, could leave a walk on the same segment forever,
    // so it ends the walk.
    if (length < layout::SegmentHeaderSize) return nullptr;
    // Added in 64 bits, so that a length near the 32-bit limit cannot wrap round and pass the next
    // check.
    const std::uint64_t next = std::uint64_t(at - bytes()) + length;
    if (next + layout::SegmentHeaderSize > std::uint64_t(layout::PacketHeaderSize) + used) return nullptr;
    return reinterpret_cast<RawSegment*>(bytes() + next);
}

// The new buffer must already hold the copied message, because its segments and parts are walked
// here. `length` counts the packet header. A null pointer just makes the view empty.
void Packet::ReplaceRawPacketPointer(RawPacket* raw, unsigned length) {
    // Has to be read before the pointer changes, so the old buffer must still be alive at this
    // point.
    const unsigned oldSize = getVarpartSize();
    rawPacket = raw;
    if (!rawPacket) return;
    // With an old varpart size of 1000 and a new buffer of header size plus 1500, growth is 500,
    // and a part with a buffer size of 200 ends up with 700.
    const unsigned growth = length - layout::PacketHeaderSize - oldSize;
    store<unsigned>(bytes() + layout::VarpartSize, oldSize + growth);
    // The typed walk over segments exists only in the derived classes, so a request view on the
    // same bytes does it here.
    RequestPacket walker(rawPacket, packetEndianness);
    RequestSegment segment = walker.getFirstSegment();
    for (unsigned s = 0; s < getNumberOfSegments() && !segment.isEmpty(); ++s) {
        for (Segment::PartIterator it = segment.begin(); !it.atEnd(); ++it) {
            Part part = *it;
            part.setBufferSize(part.getBufferSize() + growth);
        }
        segment = walker.GetNextSegment(segment);
    }
}

// ---------------------------------------------------------------- request

void RequestPacket::reset(unsigned packetSize) {
    packetEndianness = Endianness_LittleEndian;
    if (!rawPacket) return;
    // A packetSize of 0 keeps the present varpart size, which must be fetched before the header is
    // zeroed.
    const unsigned size = packetSize ? packetSize - layout::PacketHeaderSize : getVarpartSize();
    std::memset(bytes(), 0, layout::PacketHeaderSize);
    store<unsigned>(bytes() + layout::VarpartSize, size);
}

// A segment whose header exactly fills the remaining room is accepted. Room for parts is not
// checked here.
RequestSegment RequestPacket::addSegment(MessageTypeEnum type) {
    // A full packet gets no segment: its header would be written past the buffer.
    if (!rawPacket || std::uint64_t(getVarpartLength()) + layout::SegmentHeaderSize > getVarpartSize())
        return RequestSegment();
    // The offset counts from the end of the packet header, not from the start of the buffer.
    // Segment numbers start at 1: the first segment gets offset 0 and number 1.
    const unsigned offset = getVarpartLength();
    const unsigned short number = static_cast<unsigned short>(getNumberOfSegments() + 1);
    store<unsigned short>(bytes() + layout::NumberOfSegments, number);
    RequestSegment segment(reinterpret_cast<RawSegment*>(bytes() + layout::PacketHeaderSize + offset));
    segment.Init(type, sp1sm_internal, false, static_cast<int>(offset), number);
    return segment;
}

RequestSegment RequestPacket::getFirstSegment() const {
    // Behind the header of a packet without segments lie whatever bytes the
    // buffer held before: no segment.
    if (!rawPacket || getNumberOfSegments() == 0) return RequestSegment();
    return RequestSegment(reinterpret_cast<RawSegment*>(bytes() + layout::PacketHeaderSize));
}

RequestSegment RequestPacket::GetNextSegment(const RequestSegment& segment) const {
    return RequestSegment(nextSegment(segment));
}

// Compares the number stored in each segment, not its position in the walk. When no segment
// carries `number`, the caller's segment is left as it was.
void RequestPacket::UpdateSegmentPointer(RequestSegment& segment, short number) const {
    RequestSegment current = getFirstSegment();
    for (unsigned s = 0; s < getNumberOfSegments() && !current.isEmpty(); ++s) {
        if (current.getSegmentNumber() == number) {
            segment = current;
            return;
        }
        current = GetNextSegment(current);
    }
}

// Overwrites the id inside an existing part of the first segment; nothing is appended and no
// length changes. Gives 1 when the packet has no segment or the segment has no such part.
int RequestPacket::setStatementID(const unsigned char (&id)[8]) {
    const RequestSegment segment = getFirstSegment();
    if (segment.isEmpty()) return 1;
    const Part part = segment.FindPart(PartKind_StatementID);
    if (part.isEmpty()) return 1;
    std::memcpy(part.getReadData(), id, 8);
    return 0;
}

namespace {

// The offset of the first option with `key` in a profile part, walking
// with the stepping rules of options parts: 0, 100 (absent) or 1.
int findProfileOption(OptionsPartBase& options, unsigned char key, unsigned& offset) {
    options.rewindOptions();
    for (;;) {
        const unsigned at = options.currentOffset();
        // The key is compared before stepping, so the first option is not missed and an entry of
        // unknown type can still be found by its key. The length check keeps the key from being
        // read at the very end of the data.
        if (at < options.getBufferLength() && options.getInt1(static_cast<int>(at)) == key) {
            offset = at;
            return PI_OK;
        }
        const int rc = options.nextOption();
        if (rc != PI_OK) return rc;
    }
}

}  // namespace

// Patches both times into options that are already there. Finding or type checking can fail on the
// second key after the first time has been stored, so a nonzero result does not mean the part is
// unchanged.
int RequestPacket::storeProfile(long sendTime, long receiveTime) {
    const RequestSegment segment = getFirstSegment();
    if (segment.isEmpty()) return 1;
    OptionsPartBase profile(segment.FindPart(PartKind_Profile));
    if (profile.isEmpty()) return 1;
    const long times[2] = {sendTime, receiveTime};
    // The key also serves as the index into `times`, so the two profile elements must have the
    // values 0 and 1.
    for (unsigned char key = ProfileElement_SendTime; key <= ProfileElement_ReceiveTime; ++key) {
        unsigned offset = 0;
        const int rc = findProfileOption(profile, key, offset);
        if (rc != PI_OK) return rc;
        // The 10 bytes are one for the key, one for the type and eight for the value, which is why
        // the value is stored at offset + 2. The type is tested here because the search matches on
        // the key alone.
        if (!profile.holds(offset, 10) || profile.getInt1(static_cast<int>(offset + 1)) != TypeCode_BIGINT) return 1;
        store<long>(profile.getReadData() + offset + 2, times[key]);
    }
    return 0;
}

bool RequestPacket::validate(unsigned rawLength, bool swapNeeded) {
    if (swapNeeded) return changeByteOrderAndValidate(rawLength);
    if (!rawPacket || rawLength < layout::PacketHeaderSize) return false;
    // Cannot go below zero, because a rawLength smaller than the packet header has just been
    // refused.
    const std::uint64_t received = rawLength - layout::PacketHeaderSize;
    if (getVarpartSize() < getVarpartLength() || received < getVarpartLength() ||
        received < std::uint64_t(layout::SegmentHeaderSize) * getNumberOfSegments())
        return false;
    std::uint64_t pos = layout::PacketHeaderSize;
    for (unsigned s = 0; s < getNumberOfSegments(); ++s) {
        if (pos + layout::SegmentHeaderSize > rawLength) return false;
        const unsigned char* segment = bytes() + pos;
        const unsigned length = load<unsigned>(segment + layout::SegmentLength);
        const short parts = load<short>(segment + layout::NumberOfParts);
        // The minimum length makes each round move forward, and the subtraction cannot wrap
        // because pos was found to be within rawLength above.
        if (length < layout::SegmentHeaderSize || length > rawLength - pos || parts < 0) return false;
        const std::uint64_t end = pos + length;
        std::uint64_t partPos = pos + layout::SegmentHeaderSize;
        for (short p = 0; p < parts; ++p) {
            // The part header must lie inside its segment before its length field may be read.
            if (partPos + layout::PartHeaderSize > end) return false;
            const unsigned dataLength = load<unsigned>(bytes() + partPos + layout::BufferLength);
            // Padding counts as well: 5 data bytes advance by the part header plus 8, so a request
            // without its final padding is refused, while the reply check tolerates that.
            partPos += layout::PartHeaderSize + alignUp8(dataLength);
            if (partPos > end) return false;
        }
        // Continues at the segment's stated end, so spare bytes behind its last part are accepted
        // and skipped.
        pos = end;
    }
    return true;
}

// ---------------------------------------------------------------- reply

ReplyPacket::ReplyPacket(RawPacket* raw, unsigned size) : Packet(raw, Endianness_LittleEndian) {
    if (!rawPacket) return;
    store<unsigned>(bytes() + layout::VarpartLength, 0);
    store<unsigned short>(bytes() + layout::NumberOfSegments, 0);
    bytes()[layout::PacketOptions] = 0;
    store<unsigned>(bytes() + layout::VarpartSize, size - layout::PacketHeaderSize);
    std::memset(bytes() + 23, 0, 9);
}

// Needs at least one free byte beyond the segment header; a request also accepts an exact fit. An
// empty segment tells the caller that there is no room.
ReplySegment ReplyPacket::AddSegment(bool isReadTransaction) {
    if (!rawPacket || getVarpartSize() - getVarpartLength() <= layout::SegmentHeaderSize) return ReplySegment();
    const unsigned offset = getVarpartLength();
    const unsigned short number = static_cast<unsigned short>(getNumberOfSegments() + 1);
    store<unsigned short>(bytes() + layout::NumberOfSegments, number);
    ReplySegment segment(reinterpret_cast<RawSegment*>(bytes() + layout::PacketHeaderSize + offset));
    segment.Init(offset, static_cast<short>(number), isReadTransaction);
    return segment;
}

// Drops the segments written so far by zeroing length and count, but keeps the varpart size, so
// the buffer can be filled again.
bool ReplyPacket::Init(unsigned long sessionID, int packetCount) {
    if (!rawPacket) return false;
    setSessionID(sessionID);
    setPacketCount(packetCount);
    store<unsigned>(bytes() + layout::VarpartLength, 0);
    store<unsigned short>(bytes() + layout::NumberOfSegments, 0);
    return true;
}

bool ReplyPacket::Init(const RequestPacket& request) {
    if (!rawPacket || request.isEmpty()) return false;
    // Saved because the copied header brings the request's size along: with 4000 here and 1000 in
    // the request, the reply must go on with 4000.
    const unsigned ownSize = getVarpartSize();
    std::memcpy(bytes(), request.getRawPacket(), layout::PacketHeaderSize);
    store<unsigned>(bytes() + layout::VarpartLength, 0);
    store<unsigned short>(bytes() + layout::NumberOfSegments, 0);
    store<unsigned>(bytes() + layout::VarpartSize, ownSize);
    return true;
}

// Does not look at the segment count, as the request version does, so a walk has to be bounded by
// getNumberOfSegments.
ReplySegment ReplyPacket::GetFirstSegment() const {
    if (!rawPacket) return ReplySegment();
    return ReplySegment(reinterpret_cast<RawSegment*>(bytes() + layout::PacketHeaderSize));
}

ReplySegment ReplyPacket::GetNextSegment(const ReplySegment& segment) const {
    return ReplySegment(nextSegment(segment));
}

void ReplyPacket::UpdateSegmentPointer(ReplySegment& segment, short number) const {
    ReplySegment current = GetFirstSegment();
    for (unsigned s = 0; s < getNumberOfSegments() && !current.isEmpty(); ++s) {
        if (current.getSegmentNumber() == number) {
            segment = current;
            return;
        }
        current = GetNextSegment(current);
    }
}

bool ReplyPacket::validate(unsigned rawLength) {
    if (!rawPacket || rawLength < layout::PacketHeaderSize || rawLength > unsigned(INT_MAX)) return false;
    // `rest` is always the number of received bytes behind the read position.
    std::uint64_t rest = rawLength - layout::PacketHeaderSize;
    const unsigned varpartLength = getVarpartLength();
    if (rest < varpartLength) return false;
    // Raises a stated size that is too small, so that size is at least length from here on.
    if (getVarpartSize() < varpartLength) store<unsigned>(bytes() + layout::VarpartSize, varpartLength);
    const unsigned segments = getNumberOfSegments();
    if (std::uint64_t(segments) * layout::SegmentHeaderSize > rest) return false;

    unsigned char* segment = bytes() + layout::PacketHeaderSize;
    for (unsigned s = 0; s < segments; ++s) {
        const bool lastSegment = s + 1 == segments;
        if (rest < layout::SegmentHeaderSize) return false;
        std::uint64_t length = load<unsigned>(segment + layout::SegmentLength);
        // Example: the message ends with 5 data bytes and lacks their 3 padding bytes. The stated
        // length is 3 more than `rest` and is cut to it, while `computed` below still counts 8.
        // This flag keeps the length from being raised again.
        bool shortened = false;
        if (lastSegment && length > rest) {
            // The last segment may lack up to 7 bytes of final padding.
            if (length - rest > 7) return false;
            length = rest;
            store<unsigned>(segment + layout::SegmentLength, static_cast<unsigned>(length));
            shortened = true;
        }
        const short parts = load<short>(segment + layout::NumberOfParts);
        if (length < layout::SegmentHeaderSize || parts < 0) return false;
        rest -= layout::SegmentHeaderSize;
        std::uint64_t computed = layout::SegmentHeaderSize;
        unsigned char* part = segment + layout::SegmentHeaderSize;
        for (short p = 0; p < parts; ++p) {
            if (rest < layout::PartHeaderSize) return false;
            rest -= layout::PartHeaderSize;
            const unsigned dataLength = load<unsigned>(part + layout::BufferLength);
            // The data itself must have arrived in full; just its padding may be missing, and that
            // behind the last part of the last segment alone.
            if (rest < dataLength) return false;
            store<unsigned>(part + layout::BufferSize, static_cast<unsigned>(rest));
            const std::uint64_t padded = alignUp8(dataLength);
            if (rest < padded) {
                if (!(lastSegment && p + 1 == parts)) return false;
                rest = 0;
            } else {
                rest -= padded;
            }
            computed += layout::PartHeaderSize + padded;
            part += layout::PartHeaderSize + padded;
        }
        // A segment that states less than its parts take up is corrected, because nextSegment
        // steps by this field and would otherwise land inside a part.
        if (length < computed && !shortened) {
            length = computed;
            store<unsigned>(segment + layout::SegmentLength, static_cast<unsigned>(length));
        }
        // Bytes that a segment claims beyond its parts must have been
        // received, or the next segment's header would be read past the end.
        if (length > computed) {
            if (length - computed > rest) return false;
            rest -= length - computed;
        }
        // Not moved after the last segment, as nothing needs to lie there.
        if (!lastSegment) segment += length;
    }
    return true;
}

}  // namespace Communication::Protocol
