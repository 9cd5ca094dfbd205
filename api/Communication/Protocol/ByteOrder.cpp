// Conversion of whole messages between byte orders: headers, then part data
// by part kind. Every step is bounded by the bytes the message holds.
#include "api/Communication/Protocol/FdaParts.hpp"
#include "api/Communication/Protocol/Packet.hpp"

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "api/Communication/Protocol/ValueLengthHeader.hpp"

namespace Communication::Protocol {

namespace {

// Reverses the n-byte integer at `at` and returns its value as it is in
// native order (read after the conversion when converting to native, before
// it when converting from native).
std::uint64_t flip(unsigned char* at, unsigned n, bool toNative) {
    std::uint64_t before = 0;
    std::uint64_t after = 0;
    switch (n) {
    case 2: {
        const std::uint16_t v = load<std::uint16_t>(at);
        store(at, byteswap16(v));
        before = v;
        after = byteswap16(v);
        break;
    }
    case 4: {
        const std::uint32_t v = load<std::uint32_t>(at);
        store(at, byteswap32(v));
        before = v;
        after = byteswap32(v);
        break;
    }
    default: {
        const std::uint64_t v = load<std::uint64_t>(at);
        store(at, byteswap64(v));
        before = v;
        after = byteswap64(v);
        break;
    }
    }
    return toNative ? after : before;
}

// A bounded view of one part's data for the converters.
struct Data {
    unsigned char* bytes;
    std::uint64_t length;
    bool toNative;
    bool has(std::uint64_t at, std::uint64_t n) const { return at <= length && n <= length - at; }
    // Converts an n-byte field if it is there; its native value, or -1 when it is not.
    std::int64_t field(std::uint64_t at, unsigned n) {
        if (!has(at, n)) return -1;
        return static_cast<std::int64_t>(flip(bytes + at, n, toNative) & (n == 8 ? ~0ull : ((1ull << (8 * n)) - 1)));
    }
};

// Converts the options from `at` on: count of them, or until one cannot be read.
std::uint64_t swapOptions(Data& d, std::uint64_t at, std::int64_t count) {
    for (std::int64_t i = 0; i < count && d.has(at, 2); ++i) {
        const unsigned char type = d.bytes[at + 1];
        at += 2;
        switch (type) {
        case TypeCode_INT: d.field(at, 4); at += 4; break;
        case TypeCode_BIGINT:
        case TypeCode_DOUBLE: d.field(at, 8); at += 8; break;
        case TypeCode_BOOLEAN: at += 1; break;
        case TypeCode_STRING:
        case TypeCode_NSTRING:
        case TypeCode_BSTRING: {
            const std::int64_t n = d.field(at, 2);
            if (n < 0 || n > 32767) return d.length + 1;
            at += 2 + std::uint64_t(n);
            break;
        }
        default: return d.length + 1;
        }
    }
    return at;
}

// Converts the length of the variable-length field at `at`; its whole size.
std::uint64_t swapVariableField(Data& d, std::uint64_t at) {
    if (!d.has(at, 1)) return d.length + 1;
    const unsigned char indicator = d.bytes[at];
    if (indicator <= DataLengthIndicator_Max1ByteLength) return 1 + std::uint64_t(indicator);
    if (indicator == DataLengthIndicator_NullValue) return 1;
    // A two- or four-byte length follows the indicator; anything else is no header.
    const unsigned headerSize = valueLengthHeaderSize(indicator);
    if (headerSize == 1) return d.length + 1;
    const std::int64_t n = d.field(at + 1, headerSize - 1);
    return n < 0 ? d.length + 1 : headerSize + std::uint64_t(n);
}

void swapEvery(Data& d, unsigned width) {
    for (std::uint64_t at = 0; d.has(at, width); at += width) d.field(at, width);
}

// Offsets in the table description that follows the request preamble: the
// shared-memory descriptor, the table descriptor and its field descriptors.
constexpr std::uint64_t FdaShmDescriptorAt = 16;
constexpr std::uint64_t FdaItabDescriptorAt = FdaShmDescriptorAt + sizeof(FdaShmDescription);
constexpr std::uint64_t FdaFieldDescriptorsAt = FdaItabDescriptorAt + sizeof(FdaTableDescription);
constexpr std::uint64_t FdaFieldDescriptorSize = sizeof(FdaFieldDescription);

// The preamble, then the descriptors when the part carries a table
// description. The field descriptors are counted by the bytes behind the
// table descriptor, which reads the same in both orders. False when the part
// is shorter than the preamble.
bool swapFdaRequestMetadata(Data& d) {
    if (!d.has(0, FdaRequestMetadata::PreambleSize)) return false;
    d.field(0, 4);  // transport type
    d.field(4, 2);  // version
    d.field(6, 2);
    d.field(8, 8);  // metadata length
    if (!d.has(FdaShmDescriptorAt, FdaFieldDescriptorsAt - FdaShmDescriptorAt)) return true;
    // shmId, shmPtr, shmOffset, shmSize, shmInstanceId
    for (auto [at, n] : {std::pair{0u, 4u}, {8u, 8u}, {16u, 8u}, {24u, 8u}, {32u, 4u}})
        d.field(FdaShmDescriptorAt + at, n);
    // lsize, bsize, initial_bref, initial_sref, initial_xsref, flist, fcnt
    for (auto [at, n] : {std::pair{0u, 4u}, {4u, 4u}, {8u, 8u}, {16u, 8u}, {24u, 8u}, {32u, 8u}, {40u, 2u}})
        d.field(FdaItabDescriptorAt + at, n);
    // dec, fsize, offset, col_pos behind the two single bytes
    for (std::uint64_t at = FdaFieldDescriptorsAt; d.has(at, FdaFieldDescriptorSize); at += FdaFieldDescriptorSize)
        for (auto [offset, n] : {std::pair{2u, 2u}, {4u, 4u}, {8u, 4u}, {12u, 4u}}) d.field(at + offset, n);
    return true;
}

bool swapFdaReplyMetadata(Data& d) {
    if (!d.has(0, FdaReplyMetadata::PreambleSize)) return false;
    d.field(0, 2);  // version
    d.field(2, 2);
    d.field(4, 8);  // metadata length
    return true;
}

// Converts the data of the part at `header`, whose header is in native
// order, within at most `room` bytes behind the header.
void swapPartData(unsigned char* header, bool toNative, std::uint64_t room) {
    const auto kind = static_cast<PartKindEnum>(header[layout::PartKind]);
    const short shortCount = load<short>(header + layout::ArgumentCount);
    const std::int64_t count = shortCount == -1 ? load<int>(header + layout::BigArgumentCount) : shortCount;
    const std::uint64_t length = load<unsigned>(header + layout::BufferLength);
    Data d{header + layout::PartHeaderSize, length < room ? length : room, toNative};
    switch (kind) {
    case PartKind_Error:
        for (std::uint64_t at = 0; d.has(at, 18);) {
            d.field(at, 4);
            d.field(at + 4, 4);
            const std::int64_t text = d.field(at + 8, 4);
            at += (std::uint64_t(text) + 26) & ~std::uint64_t(7);
        }
        break;
    case PartKind_TransactionID: swapVariableField(d, 0); break;
    case PartKind_RowsAffected:
    case PartKind_TableLocation:
    case PartKind_Itab_Parameter: swapEvery(d, 4); break;
    case PartKind_TopologyInformation:
    case PartKind_WorkloadReplayContext:
        for (std::uint64_t at = 0, row = 0; std::int64_t(row) < count && d.has(at, 2); ++row) {
            const std::int64_t options = static_cast<short>(d.field(at, 2));
            at = swapOptions(d, at + 2, options);
        }
        break;
    case PartKind_ReadLOBRequest:
        for (std::uint64_t at = 0; d.has(at, 24); at += 24) {
            d.field(at + 8, 8);
            d.field(at + 16, 4);
        }
        break;
    case PartKind_ReadLOBReply:
        for (std::uint64_t at = 0; d.has(at, 16);) at += 16 + std::uint64_t(d.field(at + 9, 4));
        break;
    case PartKind_WriteLOBRequest:
        for (std::uint64_t at = 0; d.has(at, 21);) {
            d.field(at + 9, 8);
            at += 21 + std::uint64_t(d.field(at + 17, 4));
        }
        break;
    case PartKind_CommandInfo: case PartKind_ClientContext: case PartKind_SessionContext: case PartKind_Profile:
    case PartKind_StatementContext: case PartKind_ConnectOptions: case PartKind_CommitOptions:
    case PartKind_FetchOptions: case PartKind_TransactionFlags: case PartKind_DBConnectInfo:
    case PartKind_LOBFlags: case PartKind_ResultSetOption: case PartKind_XOpen_XATransactionInfo:
        swapOptions(d, 0, count);
        break;
    case PartKind_PartitionInformation: {
        if (!d.has(0, 16)) break;
        const std::uint64_t ranges = std::uint64_t(d.field(4, 4));
        const std::uint64_t parameters = std::uint64_t(d.field(8, 4));
        const std::uint64_t partitions = std::uint64_t(d.field(12, 4));
        std::uint64_t at = 16;
        for (std::uint64_t i = 0; i < parameters && d.has(at, 8); ++i, at += 8) d.field(at, 4);
        for (std::uint64_t i = 0, p = at; i < partitions && d.has(p, 8); ++i, p += 8) {
            d.field(p, 4);
            d.field(p + 4, 4);
        }
        for (std::uint64_t i = 0; i < ranges && d.has(at, 5); ++i) {
            d.field(at, 4);
            const std::uint64_t first = swapVariableField(d, at + 5);
            const std::uint64_t second = swapVariableField(d, at + 5 + first);
            at += alignUp8(5 + first + second);
        }
        break;
    }
    case PartKind_FetchSize:
        if (count > 0) d.field(0, 4);
        break;
    case PartKind_ParameterMetaData:
    case PartKind_RowSlotImageParamMetaData:
        for (std::int64_t i = 0; i < count && d.has(16 * std::uint64_t(i), 16); ++i) {
            const std::uint64_t at = 16 * std::uint64_t(i);
            d.field(at + 4, 4);
            for (unsigned f = 8; f < 16; f += 2) d.field(at + f, 2);
        }
        break;
    case PartKind_ResultSetMetadata:
        for (std::int64_t i = 0; i < count && d.has(24 * std::uint64_t(i), 24); ++i) {
            const std::uint64_t at = 24 * std::uint64_t(i);
            d.field(at + 2, 2);
            d.field(at + 4, 2);
            for (unsigned f = 8; f < 24; f += 4) d.field(at + f, 4);
        }
        break;
    case PartKind_FindLOBRequest:
        for (std::uint64_t at = 0; d.has(at, 280); at += 280) {
            d.field(at + 8, 8);
            d.field(at + 16, 4);
        }
        break;
    case PartKind_FindLOBReply: swapEvery(d, 8); break;
    case PartKind_ClientInfo:
        for (std::uint64_t at = 0, i = 0; std::int64_t(i) < count && d.has(at, 1); ++i) {
            at += swapVariableField(d, at);
            at += swapVariableField(d, at);
        }
        break;
    case PartKind_Fda_Request_Metadata: swapFdaRequestMetadata(d); break;
    case PartKind_Fda_Reply_Metadata: swapFdaReplyMetadata(d); break;
    default: break;
    }
}

void swapPacketHeader(unsigned char* p) {
    byteswap_unaligned_long(p + layout::SessionID);
    for (unsigned at : {layout::PacketCount, layout::VarpartLength, layout::VarpartSize}) flip(p + at, 4, true);
    flip(p + layout::NumberOfSegments, 2, true);
}

void swapSegmentHeader(unsigned char* s) {
    flip(s + layout::SegmentLength, 4, true);
    flip(s + layout::SegmentOffset, 4, true);
    flip(s + layout::NumberOfParts, 2, true);
    flip(s + layout::SegmentNumber, 2, true);
    const unsigned char kind = s[layout::SegmentKind];
    if (kind == sp1sk_return || kind == SegmentKind_Error) flip(s + layout::FunctionCode, 2, true);
}

void swapPartHeader(unsigned char* p) {
    flip(p + layout::ArgumentCount, 2, true);
    for (unsigned at : {layout::BigArgumentCount, layout::BufferLength, layout::BufferSize}) flip(p + at, 4, true);
}

// Walks the segments and parts of a message the way validation does, as
// far as each header lies within `limit` bytes: `onSegment` may convert a
// segment header before it is read, `onPart` gets each part header (which
// it must leave native) with the bytes behind it up to `limit`. False when
// a header would lie beyond.
template <class OnSegment, class OnPart>
bool walkMessage(unsigned char* message, std::uint64_t limit, OnSegment onSegment, OnPart onPart) {
    const unsigned segments = load<unsigned short>(message + layout::NumberOfSegments);
    std::uint64_t pos = layout::PacketHeaderSize;
    for (unsigned s = 0; s < segments; ++s) {
        if (pos + layout::SegmentHeaderSize > limit) return false;
        unsigned char* segment = message + pos;
        onSegment(segment);
        const short parts = load<short>(segment + layout::NumberOfParts);
        std::uint64_t partPos = pos + layout::SegmentHeaderSize;
        for (short p = 0; p < parts; ++p) {
            if (partPos + layout::PartHeaderSize > limit) return false;
            onPart(message + partPos, limit - partPos - layout::PartHeaderSize);
            partPos += layout::PartHeaderSize + alignUp8(load<unsigned>(message + partPos + layout::BufferLength));
        }
        const std::uint64_t length = load<unsigned>(segment + layout::SegmentLength);
        pos += length < partPos - pos ? partPos - pos : length;
    }
    return true;
}

// Converts every header to native order; false when one would lie beyond
// `limit` bytes (those before it are converted).
bool headersToNative(unsigned char* message, std::uint64_t limit) {
    if (limit < layout::PacketHeaderSize) return false;
    swapPacketHeader(message);
    return walkMessage(message, limit, swapSegmentHeader,
                       [](unsigned char* part, std::uint64_t) { swapPartHeader(part); });
}

// Converts the data of every part whose header lies within `limit` bytes of
// a message whose headers are native, each within those bytes.
void dataOfParts(unsigned char* message, std::uint64_t limit, bool toNative) {
    walkMessage(message, limit, [](unsigned char*) {},
                [toNative](unsigned char* part, std::uint64_t room) { swapPartData(part, toNative, room); });
}

// The data of a metadata part; its direction does not matter, since no
// count in it is read.
Data metadataOf(const Part& part) {
    return Data{reinterpret_cast<unsigned char*>(part.getRawPart()) + layout::PartHeaderSize,
                part.getBufferLength(), true};
}

}  // namespace

PI_Retcode FdaRequestMetadata::byteswap() {
    if (isEmpty()) return PI_NOT_OK;
    Data d = metadataOf(*this);
    return swapFdaRequestMetadata(d) ? PI_OK : PI_NOT_OK;
}

PI_Retcode FdaReplyMetadata::byteswap() {
    if (isEmpty()) return PI_NOT_OK;
    Data d = metadataOf(*this);
    return swapFdaReplyMetadata(d) ? PI_OK : PI_NOT_OK;
}

void Part::swapToNative(RawPart* part) {
    if (part) swapPartData(reinterpret_cast<unsigned char*>(part), true, ~std::uint64_t(0));
}

void Part::swapFromNative(RawPart* part) {
    if (part) swapPartData(reinterpret_cast<unsigned char*>(part), false, ~std::uint64_t(0));
}

EndiannessEnum Packet::swapToNative() {
    if (!rawPacket) return packetEndianness;
    const std::uint64_t limit = layout::PacketHeaderSize + std::uint64_t(byteswap32(getVarpartLength()));
    // A message that ends before its last headers keeps those as they are,
    // and only the parts whose headers were converted have their data
    // converted, each within the message.
    headersToNative(bytes(), limit);
    dataOfParts(bytes(), limit, true);
    packetEndianness = packetEndianness == Endianness_LittleEndian ? Endianness_BigEndian : Endianness_LittleEndian;
    return packetEndianness;
}

EndiannessEnum Packet::swapFromNative() {
    if (!rawPacket) return packetEndianness;
    // Each header is read while it is still native, then converted: part
    // data, part header, segment header, and the packet header last.
    const std::uint64_t limit = layout::PacketHeaderSize + std::uint64_t(getVarpartLength());
    std::uint64_t pos = layout::PacketHeaderSize;
    for (unsigned s = 0; s < getNumberOfSegments() && pos + layout::SegmentHeaderSize <= limit; ++s) {
        unsigned char* segment = bytes() + pos;
        const unsigned length = load<unsigned>(segment + layout::SegmentLength);
        const short parts = load<short>(segment + layout::NumberOfParts);
        std::uint64_t partPos = pos + layout::SegmentHeaderSize;
        for (short p = 0; p < parts && partPos + layout::PartHeaderSize <= limit; ++p) {
            unsigned char* part = bytes() + partPos;
            const std::uint64_t room = limit - partPos - layout::PartHeaderSize;
            partPos += layout::PartHeaderSize + alignUp8(load<unsigned>(part + layout::BufferLength));
            swapPartData(part, false, room);
            swapPartHeader(part);
        }
        swapSegmentHeader(segment);
        if (length < layout::SegmentHeaderSize) break;
        pos += length;
    }
    swapPacketHeader(bytes());
    packetEndianness = packetEndianness == Endianness_LittleEndian ? Endianness_BigEndian : Endianness_LittleEndian;
    return packetEndianness;
}

bool ReplyPacket::changeByteOrderAndValidate(unsigned rawLength) {
    if (!rawPacket || !headersToNative(bytes(), rawLength)) return false;
    if (!validate(rawLength)) return false;
    dataOfParts(bytes(), rawLength, true);
    return true;
}

bool RequestPacket::changeByteOrderAndValidate(unsigned rawLength) {
    if (!rawPacket || !headersToNative(bytes(), rawLength)) return false;
    if (!validate(rawLength, false)) return false;
    dataOfParts(bytes(), rawLength, true);
    return true;
}

}  // namespace Communication::Protocol
