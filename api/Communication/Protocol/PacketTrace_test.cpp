// Packet trace: the text of a request and a reply against golden text, the
// dump layout and the code names.
#include "api/Communication/Protocol/PacketTrace.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"

#include "ubx/sstream.hpp"
#include "tests/support/GlobalAllocator.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Communication::Protocol {
namespace {

using keldor::test::alloc;

// Streams the value through its operator<< and returns the text. The string is built from c_str()
// while the stream still exists, so the result owns its characters; text behind an embedded NUL
// would be cut off.
template <typename T>
std::string traced(const T& value) {
    ubxc::ostringstream os(alloc());
    os << value;
    return os.c_str();
}

// A request of one execute-direct segment with a command, an authentication
// part holding a secret and a fetch size.
std::vector<unsigned char> sampleRequest() {
    test::MessageBuffer buffer(1024);
    RequestPacket packet(buffer.raw());
    // The total of 1024 bytes less the 32-byte packet header gives the VARPART SIZE of 992 in the
    // golden text.
    packet.reset(1024);
    packet.setSessionID(4660);
    packet.setPacketCount(7);
    RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect);
    segment.setCommitImmediately(true);
    segment.setCommandOption(CommandOption_SCROLL_INSENSITIVE);
    // This option joins the one set before instead of replacing it. The trace lists both in its
    // own order, not in the order of these calls.
    segment.setCommandOption(sp1co_selfetch_off);
    Part command = segment.addPart(PartKind_Command);
    command.AddArgument("SELECT * FROM T1 WHERE A = 1", 28);
    segment.ClosePart(command);
    Part logon = segment.addPart(PartKind_Authentication);
    logon.AddArgument("proof:SECRET-COOKIE", 19);
    // Closing pads the data to a multiple of 8: the 28 bytes of the command take 32 and these 19
    // take 24, while LENGTH in the trace stays unpadded.
    segment.ClosePart(logon);
    segment.addFetchSize(256);
    return test::requestBytes(buffer);
}

TEST(PacketTrace, ARequestAsGoldenText) {
    std::vector<unsigned char> bytes = sampleRequest();
    // The packet works directly on `bytes`, which must outlive it and must not be resized
    // meanwhile.
    const RequestPacket packet(reinterpret_cast<RawPacket*>(bytes.data()));
    const std::string text = traced(packet);
    // VARPART LENGTH is the 24-byte segment header plus three parts, each a 16-byte header and
    // padded data: 24 + (16 + 32) + (16 + 24) + (16 + 8) = 136. SIZE is the room left behind a
    // part's header: 992 - 24 - 16 = 952, then 952 - 32 - 16 = 904, then 904 - 24 - 16 = 864.
    EXPECT_EQ(text,
              "<REQUEST>\n"
              "  SESSION ID: 4660 PACKET COUNT: 7\n"
              "  VARPART LENGTH: 136 VARPART SIZE: 992\n"
              "  NO OF SEGMENTS: 1\n"
              "    SEGMENT 1 OF 1 MESSAGE TYPE: EXECUTEDIRECT\n"
              "      LENGTH: 136 OFFSET: 0\n"
              "      NO OF PARTS: 3 NUMBER: 1\n"
              "      KIND: CMD AUTCOMMIT: 1\n"
              "      OPTIONS: (SELFETCH_OFF|SCROLLABLE_CURSOR)\n"
              "      PART 1 COMMAND\n"
              "        LENGTH: 28 SIZE: 952\n"
              "        ARGUMENTS: 1\n"
              "        ATTRIBUTES: ()\n"
              "        DATA:\n"
              "      0|53 45 4C 45 43 54 20 2A 20 46 52 4F 4D 20 54 31|SELECT * FROM T1|       \n"
              "     10|20 57 48 45 52 45 20 41 20 3D 20 31            | WHERE A = 1    |       \n"
              "      PART 2 AUTHENTICATION\n"
              "        LENGTH: 19 SIZE: 904\n"
              "      PART 3 FETCHSIZE\n"
              "        LENGTH: 4 SIZE: 864\n"
              "        ARGUMENTS: 1\n"
              "        ATTRIBUTES: ()\n"
              "        DATA:\n"
              "      0|00 01 00 00                                    |....            |       \n"
              "</REQUEST>\n");
    // The authentication part is traced with its length and size only, without a data dump.
    // Checking this apart from the golden text keeps the rule in force when that text is changed.
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

TEST(PacketTrace, AReplyAsGoldenText) {
    test::MessageBuffer buffer(512);
    ReplyPacket packet(buffer.raw(), 512);
    packet.Init(99, -2);
    ReplySegment segment = packet.AddSegment(false);
    segment.setFunctionCode(FunctionCode_Select);
    Part rows = segment.addResultSetPart();
    // In the character column 0x7F appears unchanged, while 0x80 and 0x1F become dots.
    rows.AddArgument("\x7F\x80\x1F", 3);
    rows.setAttributes(PartAttr_LastPacket);
    rows.setAttributes(PartAttr_ResultSetClosed);
    segment.ClosePart(rows);
    Part chunk = segment.addPart(PartKind_Itab_ResultChunk);
    // AddData appends bytes without counting an argument, hence ARGUMENTS: 0 here and 1 for the
    // part filled by AddArgument. For this part kind a note replaces the dump.
    chunk.AddData("zzzzzzzz", 8);
    segment.ClosePart(chunk);
    ReplySegment error = packet.AddSegment(false);
    // Adding the error part also turns the segment kind to ERROR. The entry is 21 bytes: code 259
    // as 03 01 00 00, position, text length 2, one level byte, five SQLSTATE characters, the text
    // and a final NUL.
    error.addErrorPart(259, 0, 2, ErrorLevel_Error, "42S02", "no");
    EXPECT_EQ(traced(packet),
              "<REPLY>\n"
              "  SESSION ID: 99 PACKET COUNT: -2\n"
              "  VARPART LENGTH: 136 VARPART SIZE: 480\n"
              "  NO OF SEGMENTS: 2\n"
              "    SEGMENT 1\n"
              "      LENGTH: 72 OFFSET: 0\n"
              "      NO OF PARTS: 2 NUMBER: 1\n"
              "      KIND: RETURN\n"
              "      FUNCTION CODE: 5\n"
              "      PART 1 RESULTSET\n"
              "        LENGTH: 3 SIZE: 440\n"
              "        ARGUMENTS: 1\n"
              "        ATTRIBUTES: (LAST_PACKET|RESULTSET_CLOSED)\n"
              "        DATA:\n"
              "      0|7F 80 1F                                       |\x7F..             |       \n"
              "      PART 2 ITAB RESULT CHUNK\n"
              "        LENGTH: 8 SIZE: 416\n"
              "        ARGUMENTS: 0\n"
              "        ATTRIBUTES: ()\n"
              "        DATA:\n"
              "        skip tracing of compressed itab result chunk\n"
              "    SEGMENT 2\n"
              "      LENGTH: 64 OFFSET: 72\n"
              "      NO OF PARTS: 1 NUMBER: 2\n"
              "      KIND: ERROR\n"
              "      FUNCTION CODE: 0\n"
              "      PART 1 ERROR\n"
              "        LENGTH: 21 SIZE: 368\n"
              "        ARGUMENTS: 1\n"
              "        ATTRIBUTES: ()\n"
              "        DATA:\n"
              "      0|03 01 00 00 00 00 00 00 02 00 00 00 01 34 32 53|.............42S|       \n"
              "     10|30 32 6E 6F 00                                 |02no.           |       \n"
              "</REPLY>\n");
}

TEST(PacketTrace, BrokenAndUnusualSegments) {
    std::vector<unsigned char> bytes = sampleRequest();
    // Offset 32 skips the packet header, and the segment number lies 10 bytes into the segment
    // header. It disagrees with the segment's position, which the trace marks with (!).
    test::put<short>(bytes.data() + 32 + 10, 3);  // the segment says it is number 3
    std::string text = traced(RequestPacket(reinterpret_cast<RawPacket*>(bytes.data())));
    EXPECT_NE(text.find("      NO OF PARTS: 3 NUMBER: 3(!)\n"), std::string::npos);
    test::put<unsigned short>(bytes.data() + 20, 2);  // a second segment that is not there
    text = traced(RequestPacket(reinterpret_cast<RawPacket*>(bytes.data())));
    EXPECT_NE(text.find("    SEGMENT 2 OF 2 INVALID\n"), std::string::npos);
    // A missing segment ends the trace without the closing tag, whereas the missing part tested
    // below still lets it be written.
    EXPECT_EQ(text.find("</REQUEST>"), std::string::npos);
    test::put<short>(bytes.data() + 32 + 8, 4);  // a fourth part that is not there
    // Back to one segment, so that the trace gets as far as the missing part.
    test::put<unsigned short>(bytes.data() + 20, 1);
    text = traced(RequestPacket(reinterpret_cast<RawPacket*>(bytes.data())));
    EXPECT_NE(text.find("        PART ***INVALID ***\n</REQUEST>"), std::string::npos);

    test::MessageBuffer buffer(256);
    ReplyPacket reply(buffer.raw(), 256);
    // A reply segment of this kind is traced by its kind alone, on the same line as its number,
    // without length, parts or function code.
    reply.AddSegment(false).setSegmentKind(sp1sk_cmd);
    EXPECT_NE(traced(reply).find("    SEGMENT 1      KIND: CMD\n</REPLY>"), std::string::npos);
    EXPECT_EQ(traced(ReplyPacket()), "<REPLY>\n  ***INVALID***\n</REPLY>\n");
}

TEST(PacketTrace, DumpLinesAndTheSizeLimit) {
    unsigned char bytes[17];
    for (int i = 0; i < 17; ++i) bytes[i] = static_cast<unsigned char>('A' + i);
    // 17 bytes need a second line, whose offset is 0x10. The two padding spaces come on top of the
    // 7-character offset column.
    const std::string dump = traced(_tracebuffer{bytes, 17, 2});
    EXPECT_EQ(dump,
              "        0|41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50|ABCDEFGHIJKLMNOP|       \n"
              "       10|51                                             |Q               |       \n");
    std::vector<unsigned char> request = sampleRequest();
    MaxPacketTraceSize = 16;
    const std::string text = traced(RequestPacket(reinterpret_cast<RawPacket*>(request.data())));
    // The limit is a global, so it must go back to -1 or later tests in this process would get
    // shortened dumps.
    MaxPacketTraceSize = -1;
    EXPECT_NE(text.find("|SELECT * FROM T1|       \n"
                        "      <Remaining part data suppressed due to trace packet size limit of = 16>\n"),
              std::string::npos);
}

TEST(PacketTrace, DumpLineOffsetsKeepEveryDigit) {
    const unsigned char bytes[2] = {0x41, 0x80};
    const std::string tail = "|41 80                                          |A.              |       ";
    // Everything behind the offset column is 73 characters long, which with a 7-digit offset makes
    // the 80 of a normal line.
    const struct {
        std::uint64_t offset;
        const char* column;
    } cases[] = {
        {0x0, "      0"},
        {0xFFFFFF0, "FFFFFF0"},
        {0x10000000, "10000000"},
        {0xABCDEF0120, "ABCDEF0120"},
        {0xFFFFFFFFFFFFFFF0ull, "FFFFFFFFFFFFFFF0"},
    };
    for (const auto& c : cases) {
        // The largest offset has 16 digits, 9 more than the column's minimum: 80 + 9 characters
        // and the NUL fill DumpLineCapacity exactly.
        char line[DumpLineCapacity];
        const std::size_t length = formatDumpLine(line, c.offset, bytes, 2);
        EXPECT_EQ(std::string(line, length), c.column + tail) << c.column;
        EXPECT_EQ(line[length], '\0');
    }
}

TEST(PacketTrace, CodeNames) {
    // Codes without a name fall back differently by type: INVALID or UNKNOWN with the number, the
    // bare number for a service type, and INVALID without a number for a segment kind.
    EXPECT_EQ(traced(static_cast<MessageTypeEnum>(81)), "INVALID(81)");
    EXPECT_EQ(traced(MessageType_FetchLastWithRowNo), "FETCHLASTWITHROWNO");
    EXPECT_EQ(traced(static_cast<PartitionMethodEnum>(3)), "UNKNOWN(3)");
    EXPECT_EQ(traced(PartitionMethod_Hash), "HASH");
    EXPECT_EQ(traced(static_cast<ServiceType>(6)), "6");
    EXPECT_EQ(traced(ServiceType_IndexServer), "INDEX");
    EXPECT_EQ(traced(FunctionCode_DBProcedureCallWithResultSet), "PROCEDURE CALL WITH RESULTSET");
    EXPECT_EQ(traced(static_cast<FunctionCodeEnum>(28)), "INVALID(28)");
    EXPECT_EQ(traced(EnumContainer<PartKindEnum>{static_cast<PartKindEnum>(71)}), "INVALID(71)");
    EXPECT_EQ(traced(EnumContainer<SegmentKindEnum>{static_cast<SegmentKindEnum>(9)}), "INVALID");
    EXPECT_EQ(traced(SmallSetContainer<PartAttributesEnum>{0}), "()");
    EXPECT_EQ(traced(SmallSetContainer<PartAttributesEnum>{0x20}), ")");
    EXPECT_EQ(traced(SmallSetContainer<PartAttributesEnum>{0x1F}),
              "(FIRST_PACKET|NEXT_PACKET|LAST_PACKET|RESULTSET_CLOSED|ROW_NOT_FOUND)");
    EXPECT_EQ(traced(SmallSetContainer<CommandOptionEnum>{0xC2}), ")");
}

}  // namespace
}  // namespace Communication::Protocol
