// Byte order conversion: a message in the other order, written by the test
// server's codec, converts to exactly the bytes of the same message in
// native order; converting there and back gives the bytes again.
#include "api/Communication/Protocol/FdaParts.hpp"
#include "api/Communication/Protocol/Packet.hpp"

#include "api/Communication/Protocol/ByteAccess.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/WirePeer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace Communication::Protocol {
namespace {

using keldor::test::wireBytes;

// Segments of a reply whose parts cover every converted kind the codec writes.
const char* const ReplySegments =
    "[wire.Segment(wire.SegmentKind.Reply, ["
    " wire.Part(42, wire.encode_options([(1, 3, 77), (11, 4, -5), (3, 29, 'de_DE'), (21, 28, True),"
    "  (26, 33, wire.encode_typecode_set([3, 9]))], order=O), 5),"
    " wire.Part(15, wire.encode_multiline([[(1, 29, 'h'), (2, 3, 30013), (4, 7, 0.5)], [(5, 3, 2)]], order=O), 2),"
    " wire.Part(12, wire.encode_int32s([1, -2, 300], order=O), 3),"
    " wire.Part(18, wire.encode_read_lob_reply([(b'LOCATOR1', 2, b'hello'), (b'LOCATOR2', 6, b'x' * 300)],"
    "  order=O), 2),"
    " wire.Part(17, wire.encode_read_lob_requests([(b'LOCATOR1', 70000, 4096)], order=O), 1),"
    " wire.Part(50, wire.encode_int64s([17, -1], order=O), 2),"
    " wire.Part(40, wire.encode_partition_info(3, parameters=[(1, 1, 14, 5)],"
    "  ranges=[(7, 1, b'2020', None), (9, 0, b'x' * 300, b'y' * 70000)], order=O), 1),"
    " wire.Part(57, wire.encode_client_info([(b'APPLICATION', b'a' * 300), (b'USER', None)], order=O), 2),"
    "], function_code=5),"
    " wire.Segment(wire.SegmentKind.Error, [wire.Part(6, wire.encode_error(259, 'no table', sqlstate='42S02',"
    "  position=300, order=O) + wire.encode_error(1, 'e' * 9, order=O), 2)])]";

// The message of `segments` (an expression over the order O) as the codec
// writes it in `order`.
std::vector<unsigned char> codecMessage(const char* segments, const char* order, bool request = false) {
    std::string expression("(lambda O: wire.encode_packet(wire.Packet(");
    expression += segments;
    // No byte of the session id repeats, so an unconverted or partly converted id cannot pass for
    // a converted one. The lambda hands the same O to the part encoders inside `segments` and to
    // the packet encoder, so headers and data agree on the order.
    expression += ", session_id=0x0102030405060708, packet_count=-3), O, request=";
    expression += request ? "True" : "False";
    expression += "))('";
    expression += order;
    expression += "')";
    return wireBytes(expression);
}

std::vector<unsigned char> encoded(const char* order, bool request = false) {
    return codecMessage(ReplySegments, order, request);
}

// Runs the receiving path: headers are converted first, because validation reads native lengths
// and counts, and part data last, once validation has accepted the layout. The final comparison
// covers the whole message, so a byte converted by mistake fails it just as a missed one does.
TEST(ByteOrder, AForeignReplyConvertsToTheNativeBytes) {
    std::vector<unsigned char> native = encoded("<");
    std::vector<unsigned char> foreign = encoded(">");
    ASSERT_EQ(native.size(), foreign.size());
    // If both encodings were equal, the comparison at the end would hold without any conversion.
    ASSERT_NE(native, foreign);
    ReplyPacket expected(reinterpret_cast<RawPacket*>(native.data()));
    // The native copy is validated too because validation writes into part headers; without it the
    // two buffers would differ in those fields.
    ASSERT_TRUE(expected.validate(static_cast<unsigned>(native.size())));
    ReplyPacket converted(reinterpret_cast<RawPacket*>(foreign.data()), Endianness_BigEndian);
    ASSERT_TRUE(converted.changeByteOrderAndValidate(static_cast<unsigned>(foreign.size())));
    EXPECT_EQ(foreign, native);
}

// Uses the unvalidated conversions, so the bytes can be compared with the codec's output directly.
// swapFromNative has to read each length and count before reversing it, while swapToNative has to
// reverse the headers before it can walk them; an error in either order of steps shows up here.
// Each call returns the order the message has afterwards.
TEST(ByteOrder, ConvertingThereAndBackGivesTheSameBytes) {
    std::vector<unsigned char> bytes = encoded("<");
    const std::vector<unsigned char> original = bytes;
    ReplyPacket packet(reinterpret_cast<RawPacket*>(bytes.data()));
    EXPECT_EQ(packet.swapFromNative(), Endianness_BigEndian);
    EXPECT_EQ(bytes, encoded(">"));
    EXPECT_EQ(packet.swapToNative(), Endianness_LittleEndian);
    EXPECT_EQ(bytes, original);
}

// With true as its second argument, validate also converts the foreign request in place, which the
// comparison with the native encoding shows.
TEST(ByteOrder, AForeignRequestIsConvertedAndCheckedStrictly) {
    std::vector<unsigned char> native = encoded("<", true);
    std::vector<unsigned char> foreign = encoded(">", true);
    RequestPacket request(reinterpret_cast<RawPacket*>(foreign.data()));
    ASSERT_TRUE(request.validate(static_cast<unsigned>(foreign.size()), true));
    EXPECT_EQ(foreign, native);
    // Encoded afresh because the first request was converted in its own buffer. The headers still
    // describe the full message while the length passed is one byte less, so it must be refused.
    std::vector<unsigned char> cut = encoded(">", true);
    RequestPacket shorter(reinterpret_cast<RawPacket*>(cut.data()));
    EXPECT_FALSE(shorter.validate(static_cast<unsigned>(cut.size() - 1), true));
}

// The received bytes stop in the middle of the first part header: 32 for the packet header, 24 for
// the segment header and 8 of the 16 for the part header. The header walk needs 32 + 24 + 16 = 72
// bytes and has 64, so it gives up before reading the part, and validation is not reached. The
// guard page turns a read past the 64 bytes into a crash.
TEST(ByteOrder, ForgedForeignHeadersAreRejectedWithoutReadingPastTheMessage) {
    std::vector<unsigned char> foreign = encoded(">");
    const unsigned received = 32 + 24 + 8;
    test::put<unsigned short>(foreign.data() + 20, 0x0100);  // 1 segment in the other order
    keldor::test::GuardPageBuffer guarded(received);
    std::memcpy(guarded.data(), foreign.data(), received);
    ReplyPacket packet(reinterpret_cast<RawPacket*>(guarded.data()), Endianness_BigEndian);
    EXPECT_FALSE(packet.changeByteOrderAndValidate(received));
}

// A reply segment with the request metadata of a two-field table transfer and
// a reply metadata part, in the given order.
std::vector<unsigned char> fdaMessage(const char* order) {
    // The converter finds the two field descriptors by the bytes left behind the table descriptor
    // and does not consult the stored field count. In the reply part it converts only the 12-byte
    // preamble; the bytes behind it stay as they are.
    return codecMessage(
        "[wire.Segment(wire.SegmentKind.Reply, ["
        " wire.Part(60, wire.encode_fda_request_metadata(1, (2, -3), (-7, 0x1122334455667788, 64, 4096, 9),"
        "  (40, 24, 0x0102030405060708, 0x1112131415161718, 0x2122232425262728, 0xA0B0C0D0E0F00010),"
        "  [(0, 7, 2, 8, 0, 0), (1, 250, 0, 0x10203, 8, -1)], order=O), 1),"
        " wire.Part(61, wire.encode_fda_reply_metadata((4, 5), b'\\x01meta', order=O), 1),"
        "])]",
        order);
}

TEST(ByteOrder, FastDataAccessMetadataConvertsWithItsTableDescription) {
    std::vector<unsigned char> native = fdaMessage("<");
    std::vector<unsigned char> foreign = fdaMessage(">");
    ASSERT_NE(native, foreign);
    ReplyPacket converted(reinterpret_cast<RawPacket*>(foreign.data()), Endianness_BigEndian);
    ASSERT_TRUE(converted.changeByteOrderAndValidate(static_cast<unsigned>(foreign.size())));
    // Validation sets each part's buffer size to the bytes behind it.
    ASSERT_TRUE(ReplyPacket(reinterpret_cast<RawPacket*>(native.data())).validate(unsigned(native.size())));
    EXPECT_EQ(foreign, native);

    // The part classes' own conversion gives the other order's bytes, and back.
    std::vector<unsigned char> bytes = fdaMessage("<");
    // The segment and the parts found in it point into `bytes`, so the vector must not be resized
    // or replaced while they are in use.
    const ReplySegment segment = ReplyPacket(reinterpret_cast<RawPacket*>(bytes.data())).GetFirstSegment();
    FdaRequestMetadata request(segment.FindPart(PartKind_Fda_Request_Metadata));
    FdaReplyMetadata reply(segment.FindPart(PartKind_Fda_Reply_Metadata));
    EXPECT_EQ(request.byteswap(), PI_OK);
    EXPECT_EQ(reply.byteswap(), PI_OK);
    const std::vector<unsigned char> big = fdaMessage(">");
    // Compares only the part's data, since byteswap leaves the part header native while `big` has
    // it in the other order. One offset serves both buffers because the two encodings have the
    // same layout.
    auto sameData = [&](const Part& part) {
        const std::size_t at = std::size_t(part.getReadData() - bytes.data());
        return std::equal(bytes.begin() + at, bytes.begin() + at + part.getBufferLength(), big.begin() + at);
    };
    EXPECT_TRUE(sameData(request));
    EXPECT_TRUE(sameData(reply));
    // Reversing the same fields again restores them. This works in both directions because which
    // fields are converted depends only on the data's length, not on a value stored in it.
    EXPECT_EQ(request.byteswap(), PI_OK);
    EXPECT_EQ(reply.byteswap(), PI_OK);
    EXPECT_EQ(bytes, fdaMessage("<"));
}

// Every other part kind with converted data, one segment each, the same way:
// the foreign message converts to the bytes of the native one.
TEST(ByteOrder, EveryConvertedKindConvertsToTheNativeBytes) {
    // Values of 300 bytes do not fit a one-byte length, so the variable-length fields carry a
    // longer length that must itself be converted. The partition case has partitions and no
    // ranges, while ReplySegments has ranges and no partitions. The parameter metadata ends in
    // name bytes behind its two 16-byte entries, which must stay untouched.
    const struct {
        const char* name;
        const char* part;  // a wire.Part expression over the order O
    } cases[] = {
        {"transaction id", "wire.Part(11, wire.encode_varfield(b't' * 300, O), 1)"},
        {"table location", "wire.Part(16, wire.encode_int32s([7, -1], O), 2)"},
        {"table parameter", "wire.Part(24, wire.encode_int32s([1, 2, 3], O), 3)"},
        {"workload replay",
         "wire.Part(72, wire.encode_multiline([[(1, 4, -9), (2, 28, True)], [(3, 29, 'r')]], order=O), 2)"},
        {"write LOB", "wire.Part(28, wire.encode_write_lob_requests([(b'LOCATOR1', 2, 70000, b'ab'), "
                      "(b'LOCATOR2', 6, -1, b'c' * 300)], order=O), 2)"},
        {"find LOB", "wire.Part(49, wire.encode_find_lob_request(b'LOCATOR1', 123456789, b'needle', order=O), 1)"},
        {"fetch size", "wire.Part(45, wire.encode_int32s([100000], O), 1)"},
        {"partitions", "wire.Part(40, wire.encode_partition_info(2, parameters=[(1, 0, 3, 0), (2, 0, 3, 0)], "
                       "partitions=[(1, 70000), (2, 3)], order=O), 1)"},
        {"parameter metadata",
         "wire.Part(47, struct.pack(O + 'BBBxIhhhh', 1, 3, 1, 300, 10, 2, 4, 5) * 2 + b'\\x01a', 2)"},
        {"row-slot parameter metadata", "wire.Part(65, struct.pack(O + 'BBBxIhhhh', 1, 3, 1, 300, 10, 2, 4, 5), 1)"},
        {"result metadata", "wire.Part(48, struct.pack(O + 'BBhhhIIII', 2, 3, 2, 300, 0, 1, 2, 3, 70000) * 2, 2)"},
    };
    // These kinds hold a plain option list and share one conversion, so one payload serves them
    // all. It mixes integers of two widths, a string, a boolean and a double: a wrong step over
    // one value would misplace the options after it.
    const char* optionKinds[] = {"27", "29", "34", "38", "39", "43", "44", "64", "67", "68", "69", "70"};
    std::vector<std::pair<std::string, std::string>> parts;
    for (const auto& c : cases) parts.emplace_back(c.name, c.part);
    for (const char* kind : optionKinds)
        parts.emplace_back(std::string("options ") + kind,
                           std::string("wire.Part(") + kind +
                               ", wire.encode_options([(1, 3, 77), (2, 4, -5), (3, 29, 'de'), (4, 28, True), "
                               "(5, 7, 0.25)], order=O), 5)");
    for (const auto& [name, part] : parts) {
        // Names the case in failure messages. A failing ASSERT leaves the whole test, so the kinds
        // after it are not run.
        SCOPED_TRACE(name);
        const std::string segments = "[wire.Segment(wire.SegmentKind.Reply, [" + part + "], function_code=5)]";
        std::vector<unsigned char> native = codecMessage(segments.c_str(), "<");
        std::vector<unsigned char> foreign = codecMessage(segments.c_str(), ">");
        ASSERT_NE(native, foreign);
        ASSERT_TRUE(ReplyPacket(reinterpret_cast<RawPacket*>(native.data())).validate(unsigned(native.size())));
        ReplyPacket converted(reinterpret_cast<RawPacket*>(foreign.data()), Endianness_BigEndian);
        ASSERT_TRUE(converted.changeByteOrderAndValidate(static_cast<unsigned>(foreign.size())));
        EXPECT_EQ(foreign, native);
        // And from the native order to the foreign one.
        std::vector<unsigned char> bytes = codecMessage(segments.c_str(), "<");
        // Starts from a fresh encoding because validation has already written to `native`. Neither
        // side is validated here, so the codec's bytes are compared as they come.
        ReplyPacket(reinterpret_cast<RawPacket*>(bytes.data())).swapFromNative();
        EXPECT_EQ(bytes, codecMessage(segments.c_str(), ">"));
    }
}

// A message whose varpart ends before its last part is converted only
// within itself: each buffer ends at an inaccessible page. The part that
// lies whole within it is converted as in the whole message.
TEST(ByteOrder, AMessageEndingInsideItsPartsIsConvertedOnlyWithinItself) {
    const char* segments = "[wire.Segment(wire.SegmentKind.Reply, ["
                           " wire.Part(12, wire.encode_int32s([1, 2, 3], O), 3),"
                           " wire.Part(12, wire.encode_int32s([4, 5, 6], O), 3),"
                           "], function_code=5)]";
    const std::vector<unsigned char> native = codecMessage(segments, "<");
    const std::vector<unsigned char> foreign = codecMessage(segments, ">");
    // The first part's data starts at 32 + 24 + 16 = 72. Its 12 bytes are padded to 16, so the
    // second part's header starts at 88 and its data at 104.
    const std::size_t firstData = 32 + 24 + 16;
    // The kept lengths are 88, 96 and 108. At 88 and 96 the second header would end at 104, beyond
    // the message, so the walk stops and leaves that part alone. At 108 the header fits and 4 data
    // bytes remain, so only the first of its three integers is converted.
    const struct {
        const char* name;
        std::size_t length;  // the bytes the message keeps
        bool toNative;
    } cases[] = {
        {"to native, before the second part's header", firstData + 16, true},
        {"to native, inside the second part's header", firstData + 16 + 8, true},
        {"from native, inside the second part's data", firstData + 16 + 16 + 4, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char>& from = c.toNative ? foreign : native;
        const std::vector<unsigned char>& to = c.toNative ? native : foreign;
        keldor::test::GuardPageBuffer message(c.length);
        std::memcpy(message.data(), from.data(), c.length);
        // The conversions take their limit from this header field, which counts the bytes behind
        // the 32-byte packet header. It must match the shortened buffer, or they would run into
        // the guard page. swapToNative reads the field while it is still foreign and reverses it
        // first, so that case stores it reversed.
        const unsigned varpart = static_cast<unsigned>(c.length - 32);
        if (c.toNative)
            test::put<unsigned>(message.data() + 12, byteswap32(varpart));
        else
            test::put<unsigned>(message.data() + 12, varpart);
        ReplyPacket packet(reinterpret_cast<RawPacket*>(message.data()),
                           c.toNative ? Endianness_BigEndian : Endianness_LittleEndian);
        // The method called decides the direction; the order given to the constructor is only
        // flipped and returned.
        if (c.toNative)
            packet.swapToNative();
        else
            packet.swapFromNative();
        // Only the first part's 12 data bytes are compared, because the packet header holds the
        // altered length and cannot match the full message.
        EXPECT_TRUE(std::equal(message.data() + firstData, message.data() + firstData + 12, to.begin() + firstData));
    }
}

TEST(ByteOrder, FastDataAccessMetadataShorterThanItsPreambleIsRefused) {
    const struct {
        PartKindEnum kind;
        // Each length is one byte short of its kind's preamble, 16 bytes for the request and 12
        // for the reply.
        unsigned length;
    } cases[] = {{PartKind_Fda_Request_Metadata, 15}, {PartKind_Fda_Reply_Metadata, 11}};
    // A request preamble of 15 bytes still holds a whole reply preamble.
    for (const auto& c : cases) {
        test::MessageBuffer buffer(256);
        RequestPacket packet(buffer.raw());
        packet.reset(256);
        RequestSegment segment = packet.addSegment(MessageType_Execute);
        Part part = segment.addPart(c.kind);
        const unsigned char zeros[16] = {};
        ASSERT_EQ(part.AddData(zeros, c.length), PI_OK);
        // Both wrappers are tried on the same part, as the outcome depends on its length and not
        // on its kind. At 15 bytes the request is refused and the reply converts; at 11 both are
        // refused, before any field is reversed.
        EXPECT_EQ(FdaRequestMetadata(part).byteswap(), PI_NOT_OK);
        EXPECT_EQ(FdaReplyMetadata(part).byteswap(), c.length < FdaReplyMetadata::PreambleSize ? PI_NOT_OK : PI_OK);
    }
}

}  // namespace
}  // namespace Communication::Protocol
