// Sizes and field offsets of the packet, segment and part headers.
#pragma once

namespace Communication::Protocol {

// A message: the 32-byte packet header followed by the segments.
struct RawPacket;
// A segment: the 24-byte segment header followed by the parts.
struct RawSegment;
// A part: the 16-byte part header followed by the data.
struct RawPart;

namespace layout {

inline constexpr unsigned PacketHeaderSize = 32;
inline constexpr unsigned SegmentHeaderSize = 24;
inline constexpr unsigned PartHeaderSize = 16;
// The packet header and the first segment's header, as a reply begins.
inline constexpr unsigned PacketHeaderAndReplySegmentHeaderSize = 56;

// Packet header.
inline constexpr unsigned SessionID = 0;         // 8
inline constexpr unsigned PacketCount = 8;       // 4, signed
inline constexpr unsigned VarpartLength = 12;    // 4
inline constexpr unsigned VarpartSize = 16;      // 4
inline constexpr unsigned NumberOfSegments = 20; // 2
inline constexpr unsigned PacketOptions = 22;    // 1

// Segment header (request and reply forms share offsets 0 to 12).
inline constexpr unsigned SegmentLength = 0;       // 4
inline constexpr unsigned SegmentOffset = 4;       // 4
inline constexpr unsigned NumberOfParts = 8;       // 2, signed
inline constexpr unsigned SegmentNumber = 10;      // 2, signed
inline constexpr unsigned SegmentKind = 12;        // 1
inline constexpr unsigned MessageType = 13;        // 1, request
inline constexpr unsigned CommitImmediately = 14;  // 1, request
inline constexpr unsigned CommandOptions = 15;     // 1, request
inline constexpr unsigned ReplySegmentOptions = 13;// 1, reply
inline constexpr unsigned FunctionCode = 14;       // 2, signed, reply

// Part header.
inline constexpr unsigned PartKind = 0;          // 1
inline constexpr unsigned PartAttributes = 1;    // 1
inline constexpr unsigned ArgumentCount = 2;     // 2, signed
inline constexpr unsigned BigArgumentCount = 4;  // 4, signed
inline constexpr unsigned BufferLength = 8;      // 4
inline constexpr unsigned BufferSize = 12;       // 4

}  // namespace layout
}  // namespace Communication::Protocol
