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

ubxc::ostream& operator<<(ubxc::ostream& os, MessageTypeEnum type);
ubxc::ostream& operator<<(ubxc::ostream& os, EnumContainer<PartKindEnum> kind);
ubxc::ostream& operator<<(ubxc::ostream& os, FunctionCodeEnum code);
ubxc::ostream& operator<<(ubxc::ostream& os, EnumContainer<SegmentKindEnum> kind);
ubxc::ostream& operator<<(ubxc::ostream& os, PartitionMethodEnum method);
ubxc::ostream& operator<<(ubxc::ostream& os, ServiceType type);
ubxc::ostream& operator<<(ubxc::ostream& os, SmallSetContainer<PartAttributesEnum> attributes);
ubxc::ostream& operator<<(ubxc::ostream& os, SmallSetContainer<CommandOptionEnum> options);

}  // namespace Communication::Protocol
