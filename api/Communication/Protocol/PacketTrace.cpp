// Text of packets for the client trace. Only headers and the bytes they
// announce are read; the authentication part is shown by kind and length.
#include "api/Communication/Protocol/PacketTrace.hpp"

#include <cstdio>
#include <type_traits>

namespace Communication::Protocol {

// Prints a packet as nested text: the packet header, then each segment, then each part with a hex
// dump of its data. The stream operators for both packet forms lead into tracePacket, which picks
// the matching trace_segment overload; that goes through traceParts to trace_part and the dump.
// Multi-byte fields are swapped while they are read, so the message itself is never changed by
// tracing. Codes become text through name tables, with a fallback for values not in them.
// MaxPacketTraceSize is shared by all traces and limits the dumped bytes per part; values below 1,
// like the initial -1, mean no limit.
int MaxPacketTraceSize = -1;

namespace {

// A signed number, written as unsigned when the stream writes hexadecimal or octal.
template <typename T>
ubxc::ostream& writeNumber(ubxc::ostream& os, T value) {
    // In hexadecimal a short of -1 comes out as the four digits ffff, as its unsigned type has the
    // same width. In decimal it stays -1.
    if constexpr (std::is_signed_v<T>) {
        if (os.flags() & (ubxc::ios_base::hex | ubxc::ios_base::oct))
            return os << static_cast<std::make_unsigned_t<T>>(value);
    }
    return os << value;
}

template <typename T>
T field(const void* base, unsigned offset, bool swapped) {
    T value;
    // Copied bytewise because a header field need not be aligned for T in the buffer.
    std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
    if (!swapped || sizeof value == 1) return value;
    // The width of T picks the swap at compile time. The value passes through the unsigned type of
    // the same width, so the sign bit moves with its byte.
    if constexpr (sizeof(T) == 2) return static_cast<T>(byteswap16(static_cast<std::uint16_t>(value)));
    if constexpr (sizeof(T) == 4) return static_cast<T>(byteswap32(static_cast<std::uint32_t>(value)));
    if constexpr (sizeof(T) == 8) return static_cast<T>(byteswap64(static_cast<std::uint64_t>(value)));
    return value;
}

struct Name {
    int value;
    const char* text;
};

// Searches by value because the tables have gaps, so a code cannot serve as an index. The first
// match wins, and null means that the value has no name.
const char* lookup(const Name* names, std::size_t count, int value) {
    for (std::size_t i = 0; i < count; ++i)
        if (names[i].value == value) return names[i].text;
    return nullptr;
}

// `unknown` has to bring its own opening parenthesis, since only the closing one is added here. A
// message type of 9 has no entry and gives INVALID(9).
template <std::size_t N>
ubxc::ostream& named(ubxc::ostream& os, const Name (&names)[N], int value, const char* unknown = "INVALID(") {
    if (const char* text = lookup(names, N, value)) return os << text;
    return os << unknown << value << ")";
}

// Entries may stand in any order, but each text must go with the number used in the message. The
// same holds for the tables of part kinds, function codes, segment kinds, partition methods and
// service types.
const Name MessageTypeNames[] = {
    {0, "NIL"}, {2, "EXECUTEDIRECT"}, {3, "PREPARE"}, {5, "XA START"}, {6, "XA JOIN"}, {7, "XA COMMIT"},
    {8, "XA ROLLBACK"}, {13, "EXECUTE"}, {16, "READLOB"}, {17, "WRITELOB"}, {25, "PING"}, {65, "AUTHENTICATE"},
    {66, "CONNECT"}, {67, "COMMIT"}, {68, "ROLLBACK"}, {69, "CLOSERESULTSET"}, {70, "DROPSTATEMENTID"},
    {71, "FETCHNEXT"}, {72, "FETCHABSOLUTE"}, {73, "FETCHRELATIVE"}, {74, "FETCHFIRST"}, {75, "FETCHLAST"},
    {76, "FETCHLASTWITHROWNO"}, {77, "DISCONNECT"}, {78, "EXECUTE ITAB"}, {79, "FETCH NEXT ITAB"},
    {83, "XOPEN XA START"}, {84, "XOPEN XA END"}, {85, "XOPEN XA PREPARE"}, {86, "XOPEN XA COMMIT"},
    {87, "XOPEN XA ROLLBACK"}, {88, "XOPEN XA RECOVER"}, {89, "XOPEN XA FORGET"},
};

const Name PartKindNames[] = {
    {0, "NIL"}, {3, "COMMAND"}, {5, "RESULTSET"}, {6, "ERROR"}, {9, "COLUMN RESULT"}, {10, "STATEMENTID"},
    {11, "TRANSACTION ID"}, {12, "ROWSAFFECTED"}, {13, "RESULTSETID"}, {15, "TOPOLOGY INFORMATION"},
    {16, "TABLE LOCATION"}, {17, "READLOB REQUEST"}, {18, "READLOB REPLY"}, {24, "ITAB PARAMETER"},
    {25, "QUIB INPUT STREAM"}, {26, "QUIB OUTPUT STREAM"}, {27, "COMMANDINFO"}, {28, "WRITELOB REQUEST"},
    {29, "CLIENT CONTEXT"}, {30, "WRITELOB REPLY"}, {32, "PARAMETERS"}, {33, "AUTHENTICATION"},
    {34, "SESSION CONTEXT"}, {35, "CLIENTID"}, {38, "PROFILE"}, {39, "STATEMENT CONTEXT"}, {40, "PARTITION INFO"},
    {41, "OUTPUTPARAMETERS"}, {42, "CONNECTOPTIONS"}, {43, "COMMITOPTIONS"}, {44, "FETCHOPTIONS"},
    {45, "FETCHSIZE"}, {47, "PARAMETERMETADATA"}, {48, "RESULTSETMETADATA"}, {49, "FINDLOB REQUEST"},
    {50, "FINDLOB REPLY"}, {51, "ITAB SHARED MEMORY"}, {53, "ITAB CHUNK METADATA"}, {55, "ITAB METADATA"},
    {56, "ITAB RESULT CHUNK"}, {57, "CLIENT INFO"}, {58, "STREAM DATA"}, {60, "FDA REQUEST METADATA"},
    {61, "FDA REPLY METADATA"}, {62, "BATCH PREPARE"}, {63, "BATCH EXECUTE"}, {64, "TRANSACTION FLAGS"},
    {66, "ROWSLOTIMAGE RESULT"}, {68, "LOB FLAGS"}, {69, "RESULTSETOPTIONS"}, {70, "XA TRANSACTION INFO"},
    {72, "WORKLOAD REPLAY CONTEXT"},
};

const Name FunctionCodeNames[] = {
    {0, "NIL"}, {1, "DDL"}, {2, "INSERT"}, {3, "UPDATE"}, {4, "DELETE"}, {5, "SELECT"}, {6, "SELECT FOR UPDATE"},
    {7, "EXPLAIN"}, {8, "PROCEDURE CALL"}, {9, "PROCEDURE CALL WITH RESULTSET"}, {10, "FETCH"}, {11, "COMMIT"},
    {12, "ROLLBACK"}, {13, "SAVEPOINT"}, {14, "CONNECT"}, {15, "WRITELOB"}, {16, "READLOB"}, {17, "PING"},
    {18, "DISCONNECT"}, {19, "CLOSE CURSOR"}, {20, "FINDLOB"}, {21, "QUIB STREAM"}, {22, "XA START"},
    {23, "XA JOIN"}, {24, "ITAB WRITE"}, {25, "XOPEN XA CONTROL"}, {26, "XOPEN XA PREPARE"},
    {27, "XOPEN XA RECOVER"},
};

const Name SegmentKindNames[] = {{0, "NIL"}, {1, "CMD"}, {2, "RETURN"}, {3, "PROCCALL"}, {4, "PROCREPLY"},
                                 {5, "ERROR"}};
const Name PartitionMethodNames[] = {{0, "NONE"}, {1, "ROUNDROBIN"}, {2, "HASH"}};
const Name ServiceTypeNames[] = {{0, "OTHER"}, {1, "NAME"}, {2, "PREPROC"}, {3, "INDEX"}, {4, "STATS"},
                                 {5, "XSE"}, {7, "COMPILE"}, {8, "DPS"}, {9, "DI"}};

// Bit numbers and names, in printing order.
const Name PartAttributeBits[] = {{2, "FIRST_PACKET"}, {1, "NEXT_PACKET"}, {0, "LAST_PACKET"},
                                  {4, "RESULTSET_CLOSED"}, {3, "ROW_NOT_FOUND"}};
const Name CommandOptionBits[] = {{0, "SELFETCH_OFF"}, {5, "SCROLLABLE_CURSOR"}, {3, "HOLD_OVER_COMMIT"},
                                  {4, "EXECUTE_LOCALLY"}, {2, "NO_RESULTSET_CLOSE"}};

// Names appear in table order, not bit order. Command options 0x28 have bits 3 and 5 set and print
// as (SCROLLABLE_CURSOR|HOLD_OVER_COMMIT), because bit 5 stands earlier in its table.
template <std::size_t N>
ubxc::ostream& bitNames(ubxc::ostream& os, const Name (&bits)[N], unsigned char set) {
    if (set == 0) return os << "()";
    bool first = true;
    for (const Name& bit : bits) {
        if (!(set & (1u << bit.value))) continue;
        os << (first ? "(" : "|") << bit.text;
        first = false;
    }
    return os << ")";
}

// The parts of a segment, numbered from 1; stops at the first part that cannot be found.
void traceParts(ubxc::ostream& os, const Segment& segment, bool swapped) {
    // A negative count prints no parts, since the loop below does not start.
    const short count = field<short>(segment.getRawSegment(), layout::NumberOfParts, swapped);
    if (count == 0) return;
    Part part = segment.getFirstPart(swapped);
    for (int k = 1; k <= count; ++k) {
        if (part.isEmpty()) {
            os << "        PART ***INVALID ***\n";
            return;
        }
        trace_part(os, k, part, swapped);
        // No step is taken after the last part, where no further part is expected.
        if (k < count) part = segment.GetNextPart(part, swapped);
    }
}

// The segments of a packet with the segment printer of its form.
template <typename PacketView, typename SegmentView>
ubxc::ostream& tracePacket(ubxc::ostream& os, const PacketView& packet, const char* tag) {
    if (packet.isEmpty()) return os << "<" << tag << ">\n  ***INVALID***\n</" << tag << ">\n";
    // The recorded order of the view decides, not the bytes of the message. The fields of this
    // header are therefore read right even when the message has not been converted.
    const bool swapped = packet.getEndianness() != Endianness_LittleEndian;
    const void* header = packet.getRawPacket();
    os << "<" << tag << ">\n";
    os << "  SESSION ID: " << field<std::uint64_t>(header, layout::SessionID, swapped) << " PACKET COUNT: ";
    writeNumber(os, field<int>(header, layout::PacketCount, swapped)) << "\n";
    os << "  VARPART LENGTH: " << field<unsigned>(header, layout::VarpartLength, swapped)
       << " VARPART SIZE: " << field<unsigned>(header, layout::VarpartSize, swapped) << "\n";
    const unsigned count = field<unsigned short>(header, layout::NumberOfSegments, swapped);
    os << "  NO OF SEGMENTS: " << count << "\n";
    // The first segment is taken from directly behind the packet header without a look at the
    // count. With a count of 0 the loop does not run and nothing is read from it.
    SegmentView segment(reinterpret_cast<RawSegment*>(
        const_cast<unsigned char*>(static_cast<const unsigned char*>(header)) + layout::PacketHeaderSize));
    for (unsigned i = 1; i <= count; ++i) {
        // GetNextSegment does its own swapping from the packet's recorded order and gives an empty
        // segment at the end of the used length. A count higher than the segments present thus
        // ends in the INVALID line.
        if (i > 1) segment = packet.GetNextSegment(segment);
        if (segment.isEmpty()) {
            os << "    SEGMENT " << i << " OF " << count << " INVALID\n";
            return os;
        }
        trace_segment(os, segment, int(i), int(count), swapped);
    }
    return os << "</" << tag << ">\n";
}

// Lines 2 and 3 of a segment: lengths, part count and number.
void segmentLengths(ubxc::ostream& os, const Segment& segment, int number, bool swapped) {
    const void* header = segment.getRawSegment();
    os << "      LENGTH: " << field<unsigned>(header, layout::SegmentLength, swapped)
       << " OFFSET: " << field<unsigned>(header, layout::SegmentOffset, swapped) << "\n";
    const short segmentNumber = field<short>(header, layout::SegmentNumber, swapped);
    os << "      NO OF PARTS: ";
    writeNumber(os, field<short>(header, layout::NumberOfParts, swapped)) << " NUMBER: ";
    writeNumber(os, segmentNumber);
    if (segmentNumber != number) os << "(!)";
    os << "\n";
}

}  // namespace

ubxc::ostream& operator<<(ubxc::ostream& os, const RequestPacket& packet) {
    return tracePacket<RequestPacket, RequestSegment>(os, packet, "REQUEST");
}

ubxc::ostream& operator<<(ubxc::ostream& os, const ReplyPacket& packet) {
    return tracePacket<ReplyPacket, ReplySegment>(os, packet, "REPLY");
}

// Message type, kind, commit flag and options are single bytes, so they are read directly, without
// regard to `swapped`. Any nonzero commit flag shows as 1.
ubxc::ostream& trace_segment(ubxc::ostream& os, const RequestSegment& segment, int number, int count,
                             bool swapped) {
    const unsigned char* header = reinterpret_cast<const unsigned char*>(segment.getRawSegment());
    os << "    SEGMENT " << number << " OF " << count
       << " MESSAGE TYPE: " << static_cast<MessageTypeEnum>(header[layout::MessageType]) << "\n";
    segmentLengths(os, segment, number, swapped);
    os << "      KIND: " << EnumContainer<SegmentKindEnum>{static_cast<SegmentKindEnum>(header[layout::SegmentKind])}
       << " AUTCOMMIT: " << (header[layout::CommitImmediately] ? "1" : "0") << "\n";
    os << "      OPTIONS: " << SmallSetContainer<CommandOptionEnum>{header[layout::CommandOptions]} << "\n";
    traceParts(os, segment, swapped);
    return os;
}

// The segment total is not printed for replies; the unnamed parameter keeps the call in
// tracePacket the same for both forms.
ubxc::ostream& trace_segment(ubxc::ostream& os, const ReplySegment& segment, int number, int, bool swapped) {
    const unsigned char* header = reinterpret_cast<const unsigned char*>(segment.getRawSegment());
    const auto kind = EnumContainer<SegmentKindEnum>{static_cast<SegmentKindEnum>(header[layout::SegmentKind])};
    // Segments of other kinds get this one line, without lengths, function code or parts.
    if (kind.value != sp1sk_return && kind.value != SegmentKind_Error)
        return os << "    SEGMENT " << number << "      KIND: " << kind << "\n";
    os << "    SEGMENT " << number << "\n";
    segmentLengths(os, segment, number, swapped);
    os << "      KIND: " << kind << "\n";
    // Written as a plain number; the names in FunctionCodeNames are used by the stream operator
    // for FunctionCodeEnum instead.
    os << "      FUNCTION CODE: ";
    writeNumber(os, field<short>(header, layout::FunctionCode, swapped)) << "\n";
    traceParts(os, segment, swapped);
    return os;
}

// `number` is the position within the segment, from 1. Length and size are both printed as stated
// in the header, before they are used to bound the dump.
ubxc::ostream& trace_part(ubxc::ostream& os, int number, const Part& part, bool swapped) {
    const unsigned char* header = reinterpret_cast<const unsigned char*>(part.getRawPart());
    const auto kind = static_cast<PartKindEnum>(header[layout::PartKind]);
    const unsigned length = field<unsigned>(header, layout::BufferLength, swapped);
    const unsigned size = field<unsigned>(header, layout::BufferSize, swapped);
    os << "      PART " << number << " " << EnumContainer<PartKindEnum>{kind} << "\n";
    os << "        LENGTH: " << length << " SIZE: " << size << "\n";
    // Proofs, session cookies and tokens must not reach the trace: the
    // authentication part is shown by its kind and length only.
    if (kind == PartKind_Authentication) return os;
    const short shortCount = field<short>(header, layout::ArgumentCount, swapped);
    os << "        ARGUMENTS: ";
    // A short count of -1 says that the real count is in the wider field, for counts that do not
    // fit into a short.
    if (shortCount == -1) writeNumber(os, field<int>(header, layout::BigArgumentCount, swapped));
    else writeNumber(os, shortCount);
    os << "\n";
    os << "        ATTRIBUTES: " << SmallSetContainer<PartAttributesEnum>{header[layout::PartAttributes]} << "\n";
    os << "        DATA:\n";
    if (kind == PartKind_Itab_ResultChunk) return os << "        skip tracing of compressed itab result chunk\n";
    // Never more than the bytes that are there behind the header.
    std::uint64_t shown = length < size ? length : size;
    // Example: length 100, size 80 and a limit of 64 dump 64 bytes in four lines, followed by the
    // note. A limit of exactly 80 cuts nothing off, so no note appears. The test for 1 and more
    // must come first, as -1 would turn into a huge unsigned number.
    const bool limited = MaxPacketTraceSize >= 1 && std::uint64_t(MaxPacketTraceSize) < shown;
    if (limited) shown = std::uint64_t(MaxPacketTraceSize);
    os << _tracebuffer{header + layout::PartHeaderSize, shown, 0};
    if (limited)
        os << "      <Remaining part data suppressed due to trace packet size limit of = " << MaxPacketTraceSize
           << ">\n";
    return os;
}

// Builds one line of an offset, 16 hex columns and 16 text columns, each block closed by a bar.
// The line is at least 80 characters long and ends in a null that the result does not count.
// `line` must have room for 90 characters, which a 16-digit offset needs.
std::size_t formatDumpLine(char (&line)[DumpLineCapacity], std::uint64_t offset, const unsigned char* bytes,
                           std::size_t count) {
    static const char digits[] = "0123456789ABCDEF";
    char position[24];
    const int n = std::snprintf(position, sizeof position, "%7llX", static_cast<unsigned long long>(offset));
    // Offsets of eight and more digits widen the line instead of losing digits.
    const std::size_t width = std::size_t(n);
    // Seven digits give 80 characters. The offset 10000000 has eight digits, so the line grows to
    // 81 and all columns move right by one.
    const std::size_t length = 80 + (width - 7);
    // The blanks written here also fill the columns of bytes that a short last line does not have,
    // so its bars stay in line with the rows above.
    std::memset(line, ' ', length);
    line[length] = '\0';
    std::memcpy(line, position, width);
    // Columns are counted from the end of the offset. Sixteen bytes of three characters each put
    // the second bar at 48, and the text from 49 to 64 puts the third at 65.
    char* const hex = line + width;
    hex[0] = '|';
    hex[48] = '|';
    hex[65] = '|';
    for (std::size_t i = 0; i < 16 && i < count; ++i) {
        const unsigned char b = bytes[i];
        // For byte 2 with the value 0x41, the digits 4 and 1 go to columns 7 and 8 and the letter
        // A to column 51. Bytes outside 0x20 to 0x7F show as a dot.
        hex[1 + 3 * i] = digits[b >> 4];
        hex[2 + 3 * i] = digits[b & 15];
        hex[49 + i] = b >= 0x20 && b <= 0x7F ? char(b) : '.';
    }
    return length;
}

// Offsets start at 0 for each buffer, not at the start of the packet. An empty buffer writes
// nothing.
ubxc::ostream& operator<<(ubxc::ostream& os, const _tracebuffer& buffer) {
    const unsigned char* bytes = static_cast<const unsigned char*>(buffer.ptr);
    for (std::uint64_t offset = 0; offset < buffer.size; offset += 16) {
        char line[DumpLineCapacity];
        const std::uint64_t left = buffer.size - offset;
        // For 20 bytes the second line has offset 16 and gets the remaining 4, so nothing behind
        // the buffer is read.
        const std::size_t length = formatDumpLine(line, offset, bytes + offset, left < 16 ? std::size_t(left) : 16);
        for (std::uint64_t p = 0; p < buffer.padding; ++p) os << ' ';
        // Written with its length as raw characters, so the stream's number format does not affect
        // the dump.
        os.write(line, static_cast<std::streamsize>(length));
        os << '\n';
    }
    return os;
}

ubxc::ostream& operator<<(ubxc::ostream& os, MessageTypeEnum type) { return named(os, MessageTypeNames, type); }
ubxc::ostream& operator<<(ubxc::ostream& os, EnumContainer<PartKindEnum> kind) {
    return named(os, PartKindNames, kind.value);
}
ubxc::ostream& operator<<(ubxc::ostream& os, FunctionCodeEnum code) { return named(os, FunctionCodeNames, code); }
// An unknown segment kind is shown without its number, unlike part kinds and message types.
ubxc::ostream& operator<<(ubxc::ostream& os, EnumContainer<SegmentKindEnum> kind) {
    if (const char* text = lookup(SegmentKindNames, std::size(SegmentKindNames), kind.value)) return os << text;
    return os << "INVALID";
}
ubxc::ostream& operator<<(ubxc::ostream& os, PartitionMethodEnum method) {
    return named(os, PartitionMethodNames, method, "UNKNOWN(");
}
ubxc::ostream& operator<<(ubxc::ostream& os, ServiceType type) {
    if (const char* text = lookup(ServiceTypeNames, std::size(ServiceTypeNames), type)) return os << text;
    // The cast to int is needed: writing `type` itself would call this operator again without end.
    // A value of 6 has no name and prints as 6.
    return os << static_cast<int>(type);
}
ubxc::ostream& operator<<(ubxc::ostream& os, SmallSetContainer<PartAttributesEnum> attributes) {
    return bitNames(os, PartAttributeBits, attributes.bits);
}
ubxc::ostream& operator<<(ubxc::ostream& os, SmallSetContainer<CommandOptionEnum> options) {
    return bitNames(os, CommandOptionBits, options.bits);
}

}  // namespace Communication::Protocol
