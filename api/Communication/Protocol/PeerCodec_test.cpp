// Two independent readings of the same bytes: what the writers here produce
// is decoded by the test server's own codec, and what that codec writes is
// read by the readers here.
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/StatementParts.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/WirePeer.hpp"

#include <gtest/gtest.h>

#include <string>

namespace Communication::Protocol {
namespace {

using keldor::test::wireBytes;
using keldor::test::wirePeer;
using test::MessageBuffer;

// Checks the wire format from both sides. The first group of tests builds requests and replies
// with the part writers, sends the bytes to the peer's decoder and compares the text it returns.
// The second group has the peer encode a reply from a Python expression, which the PeerReply
// fixture validates and wraps before the part readers take it apart. Lengths at the edges of the
// length forms, nulls and empty values run in both directions.
const unsigned char Locator[8] = {'L', 'O', 'C', 'A', 'T', 'O', 'R', '1'};

// A null pointer becomes "<null>", so a missing value cannot pass for an empty string in a
// comparison.
std::string text(const unsigned char* bytes, unsigned length) {
    return bytes ? std::string(reinterpret_cast<const char*>(bytes), length) : "<null>";
}

// A request being built in a buffer of its own.
struct Request {
    // The default of 262144 bytes leaves 262112 behind the 32-byte packet header, the varpart size
    // expected in the first test.
    explicit Request(unsigned size = 1 << 18) : buffer(size), packet(buffer.raw()) { packet.reset(size); }
    std::vector<unsigned char> bytes() { return test::requestBytes(buffer); }
    MessageBuffer buffer;
    RequestPacket packet;
};

// A reply being built (the server-side writers) in a buffer of its own.
struct Reply {
    explicit Reply(unsigned size = 1 << 18) : buffer(size), packet(buffer.raw(), size) {}
    // Copies the 32-byte packet header and the bytes in use behind it, not the whole buffer.
    std::vector<unsigned char> bytes() { return buffer.copy(32 + packet.getVarpartLength()); }
    MessageBuffer buffer;
    ReplyPacket packet;
};

// ---------------------------------------------------------------- written here, read by the peer

TEST(PeerReadsOurBytes, PacketAndSegmentHeaders) {
    Request request;
    request.packet.setSessionID(0x1122334455667788ull);
    request.packet.setPacketCount(41);
    RequestSegment first = request.packet.addSegment(MessageType_ExecuteDirect);
    first.setCommitImmediately(true);
    first.setCommandOption(CommandOption_SCROLL_INSENSITIVE);
    first.setCommandOption(CommandOption_HOLD_CURSORS_OVER_COMMIT);
    Part command = first.addPart(PartKind_Command);
    command.AddArgument("SELECT 1 FROM DUMMY", 19);
    // Closing the part makes the segment count it, so this comes after the last write to the part.
    first.ClosePart(command);
    RequestSegment second = request.packet.addSegment(MessageType_Commit);
    ASSERT_EQ(second.addFetchSize(32), PI_OK);
    // The length 112 is 64 + 48. The first segment has 24 header bytes, 16 for the part header and
    // 19 of text padded to 24; the second has 24, 16 and a 4-byte fetch size padded to 8. The
    // command options value 40 is 8 + 32, one bit for each option set.
    EXPECT_EQ(wirePeer("(lambda p: [[p.session_id, p.packet_count, p.varpart_length, p.varpart_size]] + "
                       "[[s.number, s.message_type, s.commit_immediately, s.command_options, "
                       "[[x.kind, x.argument_count, x.data.hex()] for x in s.parts]] for s in p.segments])"
                       "(wire.decode_request(data))",
                       request.bytes()),
              "[[1234605616436508552,41,112,262112],"
              "[1,2,1,40,[[3,1,\"53454c45435420312046524f4d2044554d4d59\"]]],"
              "[2,67,0,0,[[45,1,\"20000000\"]]]]");
}

TEST(PeerReadsOurBytes, OptionsOfEveryValueType) {
    Request request;
    RequestSegment segment = request.packet.addSegment(MessageType_Connect);
    ConnectOptionsPart options(segment.addPart(PartKind_ConnectOptions));
    TypeCodeSet types;
    for (unsigned char c : {3, 9, 200}) types.insert(c);
    options.OptionsPartBase::addIntOption(ConnectOption_DataFormatVersion2, 6);
    // The value is outside the 32-bit range, so a writer or reader that cut it to four bytes would
    // show here.
    options.OptionsPartBase::addBigIntOption(ConnectOption_SystemID, -5000000000l);
    options.OptionsPartBase::addStringOption(ConnectOption_ClientLocale, "de_DE", 5);
    options.OptionsPartBase::addBoolOption(ConnectOption_SplitBatchCommands, true);
    options.addColumnWiseResultSupport(types);
    // The peer decodes as many options as the argument count says, so this number must match the
    // five options added above.
    options.setArgumentCount(5);
    segment.ClosePart(options);
    SessionContextPart session(segment.addPart(PartKind_SessionContext));
    ASSERT_EQ(session.addPrimarySessionInfo(7, "primary", 7, 30015, 9, "anchor", 6, 30041), PI_OK);
    segment.ClosePart(session);
    // Values of type 33 are shown as hex. The set is a bit map with the lowest bit first: 3 gives
    // 08 in byte 0, 9 gives 02 in byte 1, and 200 gives 01 in byte 25, as 200 = 25 * 8.
    EXPECT_EQ(wirePeer("[[x.kind, [[k, t, v.hex() if t == 33 else v] for k, t, v in "
                       "wire.decode_options(x.data, x.argument_count)]] "
                       "for x in wire.decode_request(data).segments[0].parts]",
                       request.bytes()),
              "[[42,[[23,3,6],[11,4,-5000000000],[3,29,\"de_DE\"],[18,28,true],"
              "[26,33,\"0802000000000000000000000000000000000000000000000001000000000000\"]]],"
              "[34,[[1,3,7],[2,29,\"primary\"],[3,3,30015],[4,3,9],[5,29,\"anchor\"],[6,3,30041]]]]");
}

TEST(PeerReadsOurBytes, TopologyAndWorkloadRows) {
    Reply reply;
    ReplySegment segment = reply.packet.AddSegment(false);
    TopologyInformationPart topology(segment.addTopologyInformationPart());
    // The two hosts use opposite flags. Only a true flag produces an option: the first row has
    // keys 6 and 7, the second only key 10. The empty string, by contrast, is written, as key 3
    // with no characters.
    topology.addHostInfo(1, "hostA", 5, 30013, "", 0, 0.25, true, false, true, ServiceType_IndexServer);
    topology.addHostInfo(2, "hostB", 5, 30040, "T1", 2, 1.5, false, true, false, ServiceType_IndexServer);
    segment.ClosePart(topology);
    WorkloadReplayContextPart workload(segment.addWorkloadReplayContextPart());
    // The hash and the measurements are separate rows of the same part, so the peer must return
    // two lists, the second with keys 4 to 11.
    workload.addResultHash("h", 1);
    workload.addMeasurements(1, 2, 3, 4, 5, 6, 7, 8);
    segment.ClosePart(workload);
    EXPECT_EQ(wirePeer("[wire.decode_multiline(x.data, x.argument_count) for x in "
                       "wire.decode_reply(data).segments[0].parts]",
                       reply.bytes()),
              "[[[[5,3,1],[1,29,\"hostA\"],[2,3,30013],[3,29,\"\"],[4,7,0.25],[6,28,true],[7,28,true],[8,3,3]],"
              "[[5,3,2],[1,29,\"hostB\"],[2,3,30040],[3,29,\"T1\"],[4,7,1.5],[10,28,true],[8,3,3]]],"
              "[[[1,29,\"h\"]],[[4,4,1],[5,4,2],[6,4,3],[7,4,4],[8,4,5],[9,4,6],[10,4,7],[11,4,8]]]]");
}

TEST(PeerReadsOurBytes, VariableLengthFieldsAtEveryLengthFormBoundary) {
    Request request;
    RequestSegment segment = request.packet.addSegment(MessageType_ExecuteDirect);
    Part info = segment.addPart(PartKind_ClientInfo);
    // One string as long as the largest case serves all lengths; each field takes a prefix of it.
    const std::string value(65536, 'v');
    // These lengths lie on both sides of each change of form: 245 and 246 for the one-byte length,
    // 65535 and 65536 for the two-byte length, with 0 and 1 at the low end.
    for (unsigned length : {0u, 1u, 245u, 246u, 65535u, 65536u}) {
        std::string name("P");
        name += std::to_string(length);
        info.AddVariableFieldData(reinterpret_cast<const unsigned char*>(name.data()), unsigned(name.size()));
        info.AddVariableFieldData(reinterpret_cast<const unsigned char*>(value.data()), length);
        // Writing a variable field extends the data but not the argument count. A name and its
        // value together make one argument, so the count goes up once for each pair.
        info.AddArgumentCount();
    }
    info.AddVariableFieldData(reinterpret_cast<const unsigned char*>("NULL"), 4);
    // A null value is only an indicator byte. The peer must report it as null, unlike P0, whose
    // value is present with length 0.
    info.AddVariableField(0, true);
    info.AddArgumentCount();
    segment.ClosePart(info);
    // Returning the long values would make the text huge, so the peer sends each length and
    // whether the value holds nothing but byte 118, the letter v.
    EXPECT_EQ(wirePeer("(lambda x: [[k, None if v is None else len(v), v is None or set(v) <= {118}] for k, v in "
                       "wire.decode_client_info(x.data, x.argument_count)])"
                       "(wire.decode_request(data).segments[0].parts[0])",
                       request.bytes()),
              "[[\"P0\",0,true],[\"P1\",1,true],[\"P245\",245,true],[\"P246\",246,true],"
              "[\"P65535\",65535,true],[\"P65536\",65536,true],[\"NULL\",null,true]]");
}

TEST(PeerReadsOurBytes, ErrorEntries) {
    Reply reply;
    ReplySegment segment = reply.packet.AddSegment(false);
    ErrorPart errors(segment.addErrorPart());
    // The third number is the length of the text, 13 for "invalid table". The peer does not list
    // it; the third item it returns is the level, 1 for an error, 0 for a warning and 2 for a
    // fatal error.
    errors.addError(259, 14, 13, ErrorLevel_Error, "42S02", "invalid table");
    errors.addError(0, 0, 0, ErrorLevel_Warning, "01000", "");
    errors.addError(-10709, 0, 6, ErrorLevel_FatalError, "HY000", "closed");
    segment.ClosePart(errors);
    ReplySegment second = reply.packet.AddSegment(false);
    // This overload takes the entry directly and returns a code, without an ErrorPart in the test.
    // The peer must read its segment as kind 5, like the first one.
    ASSERT_EQ(second.addErrorPart(596, 0, 5, ErrorLevel_Warning, "01000", "w-one"), PI_OK);
    EXPECT_EQ(wirePeer("[[s.kind, [wire.decode_errors(x.data, x.argument_count) for x in s.parts]] "
                       "for s in wire.decode_reply(data).segments]",
                       reply.bytes()),
              "[[5,[[[259,14,1,\"42S02\",\"invalid table\"],[0,0,0,\"01000\",\"\"],"
              "[-10709,0,2,\"HY000\",\"closed\"]]]],[5,[[[596,0,0,\"01000\",\"w-one\"]]]]]");
}

TEST(PeerReadsOurBytes, ParameterRows) {
    Request request;
    RequestSegment segment = request.packet.addSegment(MessageType_Execute);
    ParametersPart parameters(segment.addParametersPart());
    const std::string value(65536, 'p');
    // The lengths cover the 2-, 4- and 6-byte field headers, with 0 as the empty value. An empty
    // value still has a header and must come back as length 0, not as null.
    for (unsigned length : {0u, 245u, 246u, 65535u, 65536u}) {
        ASSERT_EQ(parameters.addParameter(TypeCode_VARCHAR1, length, false, false), PI_OK);
        // The copy must come before finishField, which clears the field offset; after that,
        // getFieldData points to the start of the next field.
        std::memcpy(parameters.getFieldData(), value.data(), length);
        parameters.finishField();
    }
    // longLength forces the four-byte length for only three characters, so the peer must accept a
    // form longer than the value needs.
    ASSERT_EQ(parameters.addParameter(TypeCode_NVARCHAR, 3, true, false), PI_OK);
    std::memcpy(parameters.getFieldData(), "abc", 3);
    parameters.finishField();
    // The length argument of 0 is not used for a fixed-size type; the type code decides the width.
    // The value -2 arrives as feffffff, lowest byte first.
    ASSERT_EQ(parameters.addParameter(TypeCode_INT, 0, false, false), PI_OK);
    test::put<int>(parameters.getFieldData(), -2);
    parameters.finishField();
    // A null parameter is just its type code with no value behind it. The peer reports 131, which
    // is 3 for the integer type plus 128.
    const unsigned char null[1] = {TypeCode_INT_NULL};
    ASSERT_EQ(parameters.addRawData(null, 1), PI_OK);
    // One commit covers all eight fields, because nothing before it has changed the part's length.
    // The argument count below is therefore 1: it counts rows, not fields.
    ASSERT_EQ(parameters.commitCurrentRow(), PI_OK);
    parameters.setArgumentCount(1);
    segment.ClosePart(parameters);
    EXPECT_EQ(wirePeer("[[t, None if v is None else (len(v) if t == 9 else v)] for t, v in "
                       "wire.decode_parameter_fields(wire.decode_request(data).segments[0].parts[0].data)]",
                       request.bytes()),
              "[[9,0],[9,245],[9,246],[9,65535],[9,65536],[11,\"abc\"],[3,\"hex:feffffff\"],[131,null]]");
}

TEST(PeerReadsOurBytes, LobRequestsAndReplies) {
    Request request;
    RequestSegment segment = request.packet.addSegment(MessageType_ReadLOB);
    ReadLOBRequestPart read(segment.addReadLOBPart());
    read.addLOBRequest(Locator, 1, 4096);
    read.addLOBRequest(Locator, 4097, 100);
    segment.ClosePart(read);
    WriteLOBRequestPart write(segment.addPart(PartKind_WriteLOBRequest));
    write.addLOBRequest(Locator, 1 << LOBOptions_DataIncluded, -1, "abc", 3);
    // Both option bits together give 2 + 4 = 6, and the chunk is empty, so the end of the data can
    // be announced without sending more bytes.
    write.addLOBRequest(Locator, (1 << LOBOptions_DataIncluded) | (1 << LOBOptions_Last_Data), 3, "", 0);
    segment.ClosePart(write);
    FindLOBRequestPart find(segment.addPart(PartKind_FindLOBRequest));
    const std::string pattern(256, 'q');
    // 256 bytes is the longest pattern accepted. The refused call with 257 must leave the first
    // request readable, which the peer's decoding below confirms.
    ASSERT_EQ(find.addRequest(Locator, 5, 256, reinterpret_cast<const unsigned char*>(pattern.data())), PI_OK);
    EXPECT_EQ(find.addRequest(Locator, 5, 257, reinterpret_cast<const unsigned char*>(pattern.data())), PI_NOT_OK);
    segment.ClosePart(find);
    // The parts differ in shape: some give a list of entries, the find request a single entry. The
    // defaults in the expression let one line read both, and only the first three pattern
    // characters are returned.
    EXPECT_EQ(wirePeer("[[x.get('entries'), x.get('entry', [None, None, ''])[2][:3]] for x in "
                       "wire.describe_packet(wire.decode_request(data))['segments'][0]['parts']]",
                       request.bytes()),
              "[[[[\"4c4f4341544f5231\",1,4096],[\"4c4f4341544f5231\",4097,100]],\"\"],"
              "[[[\"4c4f4341544f5231\",2,-1,\"abc\"],[\"4c4f4341544f5231\",6,3,\"\"]],\"\"],"
              "[null,\"qqq\"]]");

    Reply reply;
    ReplySegment replySegment = reply.packet.AddSegment(true);
    ReadLOBReplyPart chunks(replySegment.addReadLOBPart());
    chunks.addLOBDescriptor(Locator, 1 << LOBOptions_DataIncluded, 5);
    // The descriptor reserves room for five bytes, and the pointer leads to the chunk added last,
    // so the copy must precede the next addLOBDescriptor.
    std::memcpy(chunks.GetLOBDataPointer(), "hello", 5);
    chunks.addLOBDescriptor(Locator, (1 << LOBOptions_DataIncluded) | (1 << LOBOptions_Last_Data), 0);
    replySegment.ClosePart(chunks);
    // Two descriptors of 16 bytes and five data bytes make 37. The length stays unpadded although
    // the part is already closed.
    EXPECT_EQ(chunks.getBufferLength(), 37u);
    FindLOBReplyPart found(replySegment.addFindLOBPart());
    found.addOffset(17);
    found.addOffset(-1);
    replySegment.ClosePart(found);
    EXPECT_EQ(wirePeer("[[x.get('entries'), x.get('values')] for x in "
                       "wire.describe_packet(wire.decode_reply(data))['segments'][0]['parts']]",
                       reply.bytes()),
              "[[[[\"4c4f4341544f5231\",2,\"hello\"],[\"4c4f4341544f5231\",6,\"\"]],null],[null,[17,-1]]]");
}

// ---------------------------------------------------------------- written by the peer, read here

// A reply the peer's codec wrote, checked by validate and wrapped.
class PeerReply : public ::testing::Test {
protected:
    // The argument is a Python list of segments for the peer. A failed ASSERT here ends only this
    // function, not the test that called it, so later checks still run.
    void load(const std::string& segmentsExpression) {
        std::string expression("wire.encode_packet(wire.Packet(");
        expression += segmentsExpression;
        expression += ", session_id=5, packet_count=9))";
        bytes = wireBytes(expression);
        // 56 is the packet header of 32 bytes and one segment header of 24. Shorter output is
        // rejected before anything is wrapped.
        ASSERT_GE(bytes.size(), 56u);
        // The packet is a view into bytes, so the vector must not be resized or replaced while the
        // packet or one of its parts is in use.
        packet = ReplyPacket(reinterpret_cast<RawPacket*>(bytes.data()));
        ASSERT_TRUE(packet.validate(static_cast<unsigned>(bytes.size())));
    }
    // Segments are numbered from 1, so segment 1 runs no step of the loop.
    Part part(int segment, PartKindEnum kind) {
        ReplySegment s = packet.GetFirstSegment();
        for (int i = 1; i < segment; ++i) s = packet.GetNextSegment(s);
        return s.FindPart(kind);
    }
    std::vector<unsigned char> bytes;
    ReplyPacket packet;
};

TEST_F(PeerReply, HeadersAndConnectOptions) {
    load("[wire.Segment(wire.SegmentKind.Reply, [wire.Part(42, wire.encode_options(["
         "(1, 3, 77), (12, 3, 4), (23, 3, 6), (3, 29, 'de_DE'), (21, 28, True), (27, 28, False),"
         "(26, 33, wire.encode_typecode_set([3, 9, 200])), (15, 3, 2), (45, 29, 'DB1')]), 9)],"
         " function_code=14, reply_options=1)]");
    EXPECT_EQ(packet.getSessionID(), 5u);
    EXPECT_EQ(packet.getPacketCount(), 9);
    const ReplySegment segment = packet.GetFirstSegment();
    EXPECT_EQ(segment.getFunctionCode(), FunctionCode_Connect);
    EXPECT_EQ(segment.getReplySegmentOptions(), 1);
    ConnectOptionsPart options(part(1, PartKind_ConnectOptions));
    int id = 0;
    EXPECT_EQ(options.getConnectionID(id), PI_OK);
    EXPECT_EQ(id, 77);
    // The reply has 4 under key 12 and 6 under key 23. The reader must return the 6, which is the
    // key the writer test uses for DataFormatVersion2.
    EXPECT_EQ(options.getDataFormat(), 6);
    EXPECT_EQ(options.getClientDistributionMode(), 2);
    EXPECT_EQ(options.getEndiannes(), 1);
    EXPECT_TRUE(options.getIgnoreUnknownParts());
    EXPECT_FALSE(options.getScrollableResultSetSupport());
    unsigned length = 0;
    const unsigned char* locale = options.getClientLocale(length);
    // The returned pointer leads into the packet and the string has no terminator, so the length
    // is needed to build the text.
    EXPECT_EQ(text(locale, length), "de_DE");
    const unsigned char* database = options.getDatabaseName(length);
    EXPECT_EQ(text(database, length), "DB1");
    TypeCodeSet types;
    ASSERT_TRUE(options.getColumnWiseResultSetSupport(types));
    EXPECT_TRUE(types.contains(3) && types.contains(9) && types.contains(200));
    // The absent code 4 shows that the set is really decoded, not merely answered with true for
    // every code.
    EXPECT_FALSE(types.contains(4));
}

TEST_F(PeerReply, TopologyRows) {
    // The rows list their keys in different orders, and the 300-character name needs a longer
    // length form than the five-character one.
    load("[wire.Segment(wire.SegmentKind.Reply, [wire.Part(15, wire.encode_multiline(["
         "[(1, 29, 'hostA'), (2, 3, 30013), (5, 3, 1), (4, 7, 0.5), (6, 28, True), (8, 3, 3)],"
         "[(5, 3, 2), (1, 29, 'b' * 300), (2, 3, 30040), (10, 28, True)]]), 2)])]");
    TopologyInformationPart rows{part(1, PartKind_TopologyInformation)};
    std::vector<std::string> seen;
    // The part starts on its first row, so options are read before the first nextLine. readOption
    // stops at the end of a row and nextLine moves to the following one, which fails after the
    // last.
    do {
        std::string row;
        OptionValue option;
        while (rows.readOption(option) == PI_OK) {
            row += std::to_string(option.key);
            row += ":";
            if (option.type == TypeCode_STRING) row += std::to_string(option.length);
            else if (option.type == TypeCode_INT) row += std::to_string(test::get<int>(option.value));
            else if (option.type == TypeCode_DOUBLE) {
                const keldor::test::CLocaleScope cLocale;  // the expected row's "."
                row += std::to_string(test::get<double>(option.value));
            }
            else row += std::to_string(option.value[0]);
            row += " ";
        }
        seen.push_back(row);
    } while (rows.nextLine() == PI_OK);
    // This check has to be fatal, since the lines below index both rows.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], "1:5 2:30013 5:1 4:0.500000 6:1 8:3 ");
    EXPECT_EQ(seen[1], "5:2 1:300 2:30040 10:1 ");
}

TEST_F(PeerReply, ErrorEntriesAndTransactionFlags) {
    load("[wire.Segment(wire.SegmentKind.Error, [wire.Part(6, "
         "wire.encode_error(259, 'invalid table name: T', sqlstate='42S02', position=15) + "
         "wire.encode_error(596, 'w' * 6, level=wire.ErrorLevel.Warning, sqlstate='01000'), 2),"
         "wire.Part(64, wire.encode_options([(4, 28, True), (5, 28, True), (3, 28, False)]), 3),"
         "wire.Part(39, wire.encode_options([(2, 4, 1234), (1, 33, b'\\x01\\x02\\x03')]), 2)])]");
    ErrorPart errors(part(1, PartKind_Error));
    ErrorEntry entry;
    unsigned long offset = 0, next = 0;
    ASSERT_TRUE(errors.readEntry(offset, entry, next));
    EXPECT_EQ(entry.code, 259);
    EXPECT_EQ(entry.position, 15u);
    EXPECT_EQ(text(entry.sqlState, 5), "42S02");
    EXPECT_EQ(text(entry.text, entry.textLength), "invalid table name: T");
    // next is passed both as the offset to read and as the place for the following offset. After
    // the second entry it stands at the end, so the third call finds nothing.
    ASSERT_TRUE(errors.readEntry(next, entry, next));
    EXPECT_EQ(entry.level, ErrorLevel_Warning);
    EXPECT_EQ(text(entry.text, entry.textLength), "wwwwww");
    EXPECT_FALSE(errors.readEntry(next, entry, next));
    TransactionFlagPart flags(part(1, PartKind_TransactionFlags));
    EXPECT_TRUE(flags.isNoWriteTransactionStarted());
    // A flag sent as True must read true, and the last check expects false, so both results of the
    // bool reader are covered.
    EXPECT_TRUE(flags.getBoolOption(TransactionFlag_WriteTransactionStarted));
    EXPECT_FALSE(flags.getBoolOption(TransactionFlag_DDLCommitModeChanged));
    StatementContextPart context(part(1, PartKind_StatementContext));
    long time = 0;
    EXPECT_EQ(context.getServerProcessingTime(time), PI_OK);
    EXPECT_EQ(time, 1234);
}

TEST_F(PeerReply, LobRepliesAndPartitionInformation) {
    load("[wire.Segment(wire.SegmentKind.Reply, ["
         "wire.Part(18, wire.encode_read_lob_reply([(b'LOCATOR1', 2, b'hello'), (b'LOCATOR2', 6, b'')]), 2),"
         "wire.Part(50, wire.encode_int64s([17, -1]), 2),"
         "wire.Part(30, b'LOCATOR1', 1),"
         "wire.Part(40, wire.encode_partition_info(3, parameters=[(1, 1, 14, 5)],"
         " ranges=[(7, 1, b'2020', None), (9, 0, b'x' * 300, b'y')]), 1)])]");
    ReadLOBReplyPart chunks(part(1, PartKind_ReadLOBReply));
    LocatorIDType locator;
    unsigned char options = 0;
    unsigned length = 0;
    ASSERT_EQ(chunks.getLocatorID(locator), PI_OK);
    EXPECT_EQ(text(locator, 8), "LOCATOR1");
    const unsigned char* data = chunks.getChunkData(length);
    EXPECT_EQ(text(data, length), "hello");
    ASSERT_EQ(chunks.nextLOB(), PI_OK);
    ASSERT_EQ(chunks.getOptions(options), PI_OK);
    EXPECT_EQ(options, 6);
    EXPECT_EQ(chunks.getChunkReadLength(length), PI_OK);
    EXPECT_EQ(length, 0u);
    // Stepping off the last chunk still succeeds. Only afterwards does getLocatorID report no
    // data, and so does a further nextLOB.
    EXPECT_EQ(chunks.nextLOB(), PI_OK);
    EXPECT_EQ(chunks.getLocatorID(locator), PI_NO_DATA_FOUND);
    EXPECT_EQ(chunks.nextLOB(), PI_NO_DATA_FOUND);

    FindLOBReplyPart found(part(1, PartKind_FindLOBReply));
    long at = 0;
    EXPECT_EQ(found.getNextOffset(at), PI_OK);
    EXPECT_EQ(at, 17);
    EXPECT_EQ(found.getNextOffset(at), PI_OK);
    // -1 is an ordinary value in the list here. The end is reported by the return code alone, as
    // the third call shows.
    EXPECT_EQ(at, -1);
    EXPECT_EQ(found.getNextOffset(at), PI_NO_DATA_FOUND);
    WriteLOBReplyPart written(part(1, PartKind_WriteLOBReply));
    EXPECT_EQ(written.getLocatorID(locator), PI_OK);
    // With a single locator, nextLOB reports no data at once, unlike the read reply above, where
    // the step off the last chunk returns PI_OK.
    EXPECT_EQ(written.nextLOB(), PI_NO_DATA_FOUND);

    PartitionInformationPart partitions(part(1, PartKind_PartitionInformation));
    EXPECT_EQ(partitions.getPartitionMethod(), PartitionMethod_Range);
    EXPECT_EQ(partitions.getNumRanges(), 2u);
    EXPECT_EQ(partitions.getParameter(0).attributeType, TypeCode_DATE);
    EXPECT_EQ(partitions.getParameter(0).comparisonFunction, RangeComparisonFunction_LT);
    PartitionRangeInfo range = partitions.getNextPartitionRangeInfo();
    const unsigned char* lower = range.lowerValue(length);
    EXPECT_EQ(text(lower, length), "2020");
    // The bound sent as None must come back as a null pointer, while the lower bound of the same
    // range has a value.
    EXPECT_EQ(range.upperValue(length), nullptr);
    range = partitions.getNextPartitionRangeInfo();
    EXPECT_EQ(range.volumeid(), 9);
    lower = range.lowerValue(length);
    // The length is checked before upperValue is called, because that call overwrites it with the
    // length of the other bound.
    EXPECT_EQ(length, 300u);
    const unsigned char* upper = range.upperValue(length);
    EXPECT_EQ(text(upper, length), "y");
    // Two ranges were sent, so the third call must return an empty object instead of reading on.
    EXPECT_TRUE(partitions.getNextPartitionRangeInfo().isEmpty());
}

TEST_F(PeerReply, VariableLengthFieldsAtEveryLengthFormBoundary) {
    // Client info pairs and parameter fields whose values sit at each
    // boundary of the length forms.
    load("[wire.Segment(wire.SegmentKind.Reply, ["
         "wire.Part(57, wire.encode_client_info([(b'P%d' % n, b'v' * n) for n in (0, 1, 245, 246, 65535, 65536)]"
         " + [(b'NULL', None)]), 7),"
         "wire.Part(41, b''.join(wire.encode_parameter_field(9, b'w' * n) for n in (0, 245, 246, 65535, 65536)), 1)])]");
    ClientInfoPart info(part(1, PartKind_ClientInfo));
    std::string seen;
    unsigned length = 0;
    while (info.nextProperty() == PI_OK) {
        const unsigned char* name = info.property(length);
        seen += text(name, length);
        const unsigned char* value = info.value(length);
        seen += "=";
        // The value pointer, not the length, decides between the two. So P0 prints 0 for its empty
        // value while the last pair prints NULL.
        seen += value ? std::to_string(length) : "NULL";
        seen += " ";
    }
    EXPECT_EQ(seen, "P0=0 P1=1 P245=245 P246=246 P65535=65535 P65536=65536 NULL=NULL ");

    const Part fields = part(1, PartKind_OutputParameters);
    std::string lengths;
    // The loop header has no increment: each pass steps over the type code and then lets the
    // reader move position past the length and the value.
    for (unsigned position = 0; position < fields.getBufferLength();) {
        EXPECT_EQ(fields.getInt1(int(position)), TypeCode_VARCHAR1);
        // The reader expects position on the length indicator, so the type code in front of it is
        // skipped first.
        ++position;
        const unsigned char* value = fields.getNextVariableLengthString(position, length);
        // Even the empty first value must give a pointer that is not null, because null stands for
        // NULL or a failed read.
        ASSERT_NE(value, nullptr);
        lengths += std::to_string(length);
        lengths += " ";
    }
    EXPECT_EQ(lengths, "0 245 246 65535 65536 ");
}

TEST_F(PeerReply, ClientInfoAndMissingFinalPadding) {
    // The name takes 1 + 11 bytes and its value 3 + 246, since 246 no longer fits the one-byte
    // length. USER takes 1 + 4, and the null value is its indicator alone.
    load("[wire.Segment(wire.SegmentKind.Reply, [wire.Part(57, wire.encode_client_info("
         "[(b'APPLICATION', b'a' * 246), (b'USER', None)]), 2)])]");
    ClientInfoPart info(part(1, PartKind_ClientInfo));
    ASSERT_EQ(info.nextProperty(), PI_OK);
    unsigned length = 0;
    info.value(length);
    EXPECT_EQ(length, 246u);
    ASSERT_EQ(info.nextProperty(), PI_OK);
    EXPECT_EQ(info.value(length), nullptr);
    EXPECT_EQ(info.nextProperty(), PI_NO_DATA_FOUND);

    // 12 + 249 + 5 + 1 = 267 data bytes and 5 bytes of padding: both sides
    // accept the reply without its padding and refuse it one byte shorter.
    for (std::size_t cut : {0, 5, 6}) {
        // Each round cuts a fresh copy, so the fixture's bytes stay whole for the next one.
        std::vector<unsigned char> shorter(bytes.begin(), bytes.end() - long(cut));
        // The packet header's length at offset 12 is lowered to the shortened size. Both decoders
        // then judge the missing bytes themselves, not a header that disagrees with the packet's
        // size.
        test::put<unsigned>(shorter.data() + 12, unsigned(shorter.size() - 32));
        ReplyPacket reply(reinterpret_cast<RawPacket*>(shorter.data()));
        const bool ours = reply.validate(static_cast<unsigned>(shorter.size()));
        const std::string theirs = wirePeer("accepts(wire.decode_reply, data)", shorter);
        // Cuts of 0 and 5 leave all 267 data bytes in place. A cut of 6 removes the last one, so
        // the part claims more than was received and both sides must refuse it.
        EXPECT_EQ(ours, cut <= 5) << cut;
        EXPECT_EQ(theirs, ours ? "true" : "false") << cut;
    }
}

}  // namespace
}  // namespace Communication::Protocol
