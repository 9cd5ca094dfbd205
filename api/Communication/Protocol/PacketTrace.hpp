// Readable text of requests and replies for the client trace: headers, parts
// and a hex and character dump of part data.
#pragma once

#include "api/Communication/Protocol/Packet.hpp"

#include "ubx/ostream.hpp"

#include <cstdint>

namespace Communication::Protocol {

// The bytes of a hex and character dump, each line preceded by `padding` spaces.
struct _tracebuffer {
    const void* ptr;
    std::uint64_t size;
    std::uint64_t padding;
};

// A code whose name is printed (part kind, segment kind).
template <typename E>
struct EnumContainer {
    E value;
};

// A bit set whose set bits are printed by name.
template <typename E>
struct SmallSetContainer {
    unsigned char bits;
};

// The most data bytes dumped for one part; -1 for no limit.
extern int MaxPacketTraceSize;

ubxc::ostream& operator<<(ubxc::ostream& os, const RequestPacket& packet);
ubxc::ostream& operator<<(ubxc::ostream& os, const ReplyPacket& packet);
ubxc::ostream& trace_segment(ubxc::ostream& os, const RequestSegment& segment, int number, int count, bool swapped);
ubxc::ostream& trace_segment(ubxc::ostream& os, const ReplySegment& segment, int number, int count, bool swapped);
ubxc::ostream& trace_part(ubxc::ostream& os, int number, const Part& part, bool swapped);
ubxc::ostream& operator<<(ubxc::ostream& os, const _tracebuffer& buffer);

// One dump line of `count` (at most 16) bytes found at `offset`: the offset
// right-aligned in at least 7 hexadecimal digits, the hex column and the
// character column, 80 characters for offsets below 0x10000000 and one more
// per further offset digit. Returns the line's length; the line ends in NUL.
inline constexpr std::size_t DumpLineCapacity = 80 + 9 + 1;
std::size_t formatDumpLine(char (&line)[DumpLineCapacity], std::uint64_t offset, const unsigned char* bytes,
                           std::size_t count);

ubxc::ostream& operator<<(ubxc::ostream& os, MessageTypeEnum type);
ubxc::ostream& operator<<(ubxc::ostream& os, EnumContainer<PartKindEnum> kind);
ubxc::ostream& operator<<(ubxc::ostream& os, FunctionCodeEnum code);
ubxc::ostream& operator<<(ubxc::ostream& os, EnumContainer<SegmentKindEnum> kind);
ubxc::ostream& operator<<(ubxc::ostream& os, PartitionMethodEnum method);
ubxc::ostream& operator<<(ubxc::ostream& os, ServiceType type);
ubxc::ostream& operator<<(ubxc::ostream& os, SmallSetContainer<PartAttributesEnum> attributes);
ubxc::ostream& operator<<(ubxc::ostream& os, SmallSetContainer<CommandOptionEnum> options);

}  // namespace Communication::Protocol
