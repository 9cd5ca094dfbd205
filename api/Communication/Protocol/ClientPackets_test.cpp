// The client's request packet (the parts a connection's state adds to every
// segment) and reply reading (errors, statement context, transaction action).
#include "api/Communication/Protocol/ClientReplyPacket.hpp"
#include "api/Communication/Protocol/ClientRequestPacket.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/ErrorPart.hpp"

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/WirePeer.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace KELDOR {
namespace {

using namespace Communication::Protocol;

using keldor::test::alloc;

// The header and the segments of a request packet as they would be sent.
template <class Request>
std::vector<unsigned char> packetBytes(Request& request) {
    // The varpart length leaves out the 32-byte packet header, so the header size is added to
    // cover the whole packet; validate is given the same sum further down.
    const auto* raw = reinterpret_cast<const unsigned char*>(request.getRawPacket());
    return std::vector<unsigned char>(raw, raw + 32 + request.getVarpartLength());
}

// A physical session with a fixed address. endpoint ignores the buffer it is offered and returns
// the stored end, whose host pointer refers to the text given to addSession, so that text must
// outlive the session. The tests pass string literals for this reason.
struct FakeSession : PhysicalSession {
    SessionEndpoint endpoint(ubxc::basic_string<char>&) const override { return end; }
    SessionEndpoint end;
};

// A connection's state as the request packet reads it.
struct FakeConnection : RequestContext {
    // The context starts out with just an allocator and no bytes, which stands for a connection
    // that has no statement context until setContext is called.
    FakeConnection() : context(alloc()) {}
    // Returns nullptr for an id that was never added, which is how the cases with an unknown
    // client id and a missing anchor session arise. The pointer leads into a std::map node, so it
    // stays good when further sessions are added.
    PhysicalSession* findSession(int id) override {
        auto it = sessions.find(id);
        return it == sessions.end() ? nullptr : &it->second;
    }
    bool isSessionContextHandlingNecessary() const override { return statementRouting; }
    int anchorConnectionId() const override { return anchor; }
    int primaryConnectionId() const override { return primary; }
    const StatementContextInfo& statementContext() const override { return context; }
    std::size_t clientInfoCount() override { return info.size(); }
    // The entry carries bare pointers to strings that info owns, so it must not be used after info
    // has been cleared or destroyed.
    ClientInfoEntry clientInfoAt(std::size_t i) const override { return {info[i].first.get(), info[i].second.get()}; }
    bool clientInfoNullValueSupported() const override { return nullSupported; }
    bool ignoreUnknownParts() const override { return profile; }
    // Creates the session on first use of the id and otherwise replaces just its endpoint, leaving
    // its send flags alone. The second endpoint field is derived from the id: session 2 gets 1002.
    void addSession(int id, int serverId, const char* host, unsigned short port) {
        FakeSession& s = sessions[id];
        s.end = {serverId, 1000u + unsigned(id), host, unsigned(std::strlen(host)), port};
    }
    // Gives the context n bytes of 's'. Size and space are set to the same value, since the buffer
    // is filled completely; reply reading later compares new lengths with m_space to decide
    // whether a buffer can be reused.
    void setContext(std::size_t n) {
        context.m_data = static_cast<unsigned char*>(alloc().allocate(n));
        std::memset(context.m_data, 's', n);
        context.m_size = context.m_space = n;
    }
    // Names are stored as ASCII and values as UTF-8. A test that needs a null value or another
    // encoding appends to info directly.
    void addInfo(const char* name, const char* utf8Value) {
        info.emplace_back(std::make_unique<EncodedString>(name, KELDOR_StringEncodingType::Ascii, alloc()),
                          std::make_unique<EncodedString>(utf8Value, KELDOR_StringEncodingType::UTF8, alloc()));
    }
    std::map<int, FakeSession> sessions;
    // With these defaults and client id 0 a segment gets no session context and no client info, so
    // each test switches on just the state it is about.
    bool statementRouting = false, nullSupported = false, profile = false;
    int anchor = 0, primary = 0;
    StatementContextInfo context;
    std::vector<std::pair<std::unique_ptr<EncodedString>, std::unique_ptr<EncodedString>>> info;
};

// A request packet over a fresh buffer of the heap.
std::unique_ptr<RequestPacket> newRequest(unsigned size = 4096) {
    // The same size goes to the allocation and to the packet. The packet takes it as its capacity,
    // so the two must agree; tests pass a small size to provoke a lack of room.
    return std::make_unique<RequestPacket>(alloc().allocate(size), size, alloc());
}

// Lists the part kinds in the order in which they stand in the segment, so a comparison checks the
// order as well as the presence of parts.
std::vector<PartKindEnum> kinds(const RequestSegment& segment) {
    std::vector<PartKindEnum> out;
    for (auto it = segment.begin(); !it.atEnd(); ++it) out.push_back(it->getPartKind());
    return out;
}

// Each case builds a fresh connection with sessions 1 and 2, where session 2 still owes its client
// info, and compares the parts that addSegment adds by itself. The cases show that a session
// lookup which fails ends the adding of parts but still yields a segment.
TEST(ClientRequest, PartsFollowTheConnectionState) {
    using K = std::vector<PartKindEnum>;
    struct Case {
        const char* what;
        bool routing;
        int client, anchor, primary;
        // Whether the caller asks for the statement context. The request is not enough by itself:
        // the stream segment case sets it and still expects no such part.
        bool statementContext;
        MessageTypeEnum type;
        K parts;
        // Expected m_sendPrimaryChangedMessage of session 2 afterwards. It is false just in the
        // case where a session context was written; a segment without one must leave the message
        // pending, or the server would not be told of the primary.
        bool primaryFlagAfter;
    } cases[] = {
        {"client id 0: no session context", true, 0, 1, 2, true, MessageType_Execute,
         K{PartKind_StatementContext}, true},
        {"unknown client id: no parts at all", true, 9, 1, 2, true, MessageType_Execute, K{}, true},
        {"anchor 0: the other parts, flag kept", true, 2, 0, 2, true, MessageType_Execute,
         K{PartKind_StatementContext, PartKind_ClientInfo}, true},
        {"session context first", true, 2, 1, 2, true, MessageType_Execute,
         K{PartKind_SessionContext, PartKind_StatementContext, PartKind_ClientInfo}, false},
        {"anchor session missing: stop after the header", true, 2, 7, 2, true, MessageType_Execute, K{}, true},
        {"no statement context in a stream segment", false, 2, 1, 2, true, MessageType_QUIBStream,
         K{PartKind_ClientInfo}, true},
    };
    for (const Case& c : cases) {
        FakeConnection connection;
        connection.statementRouting = c.routing;
        connection.anchor = c.anchor;
        connection.primary = c.primary;
        // Session 1 plays the anchor and session 2 the primary. Ids 7 and 9 are left out on
        // purpose, so that the cases using them run into a failed lookup.
        connection.addSession(1, 101, "anchorhost", 30013);
        connection.addSession(2, 102, "primaryhost", 30040);
        connection.sessions[2].m_sendClientInfo = true;
        // There are bytes to send in all cases, so a missing statement context part comes from the
        // case's own settings and not from an empty context.
        connection.setContext(3);
        connection.addInfo("APPLICATION", "demo");
        auto request = newRequest();
        // The first of the two booleans is the auto-commit flag, which isAutoCommit reads back
        // from the packet below.
        const RequestSegment segment =
            request->addSegment(c.type, true, true, connection, c.client, c.statementContext);
        // A segment without parts is not an empty segment: isEmpty would mean that addSegment
        // failed. The cases that expect an empty part list rely on this difference.
        ASSERT_FALSE(segment.isEmpty()) << c.what;
        EXPECT_EQ(kinds(segment), c.parts) << c.what;
        EXPECT_EQ(connection.sessions[2].m_sendPrimaryChangedMessage, c.primaryFlagAfter) << c.what;
        EXPECT_TRUE(request->isAutoCommit());
        // validate takes the length of the whole packet, header included.
        EXPECT_TRUE(request->validate(32 + request->getVarpartLength(), false));
    }
}

// Checks the bytes of the session context with a separate decoder. Options 1 to 3 hold server id,
// host and port of the primary, options 4 to 6 the same for the anchor. With primary = 2 and
// anchor = 1 that gives 102, primaryhost, 30040 and then 101, anchorhost, 30013; swapping the two
// sessions would show at once.
TEST(ClientRequest, TheSessionContextNamesPrimaryAndAnchor) {
    FakeConnection connection;
    connection.statementRouting = true;
    connection.anchor = 1;
    connection.primary = 2;
    connection.addSession(1, 101, "anchorhost", 30013);
    connection.addSession(2, 102, "primaryhost", 30040);
    auto request = newRequest();
    // No statement context is requested and no client info was added, so the session context is
    // the first part, which the expression below takes as parts[0].
    request->addSegment(MessageType_Execute, false, true, connection, 2, false);
    const std::vector<unsigned char> bytes = packetBytes(*request);
    // wirePeer evaluates a Python expression in which data stands for the bytes and returns the
    // result as JSON text. The packet is thus judged by code that shares nothing with the C++
    // writer.
    EXPECT_EQ(keldor::test::wirePeer("(lambda s: [s.command_options, wire.decode_options(s.parts[0].data, "
                                     "s.parts[0].argument_count)])(wire.decode_request(data).segments[0])",
                                     bytes),
              "[32,[[1,3,102],[2,29,\"primaryhost\"],[3,3,30040],[4,3,101],[5,29,\"anchorhost\"],[6,3,30013]]]");
}

TEST(ClientRequest, StatementContextIsOneOptionOrNone) {
    // Size 0 stands for a connection without a context, which must add no part instead of an empty
    // one. 300 does not fit in one byte, so it also exercises the two-byte length field.
    for (std::size_t size : {0u, 300u}) {
        FakeConnection connection;
        if (size) connection.setContext(size);
        auto request = newRequest();
        const RequestSegment segment = request->addSegment(MessageType_Execute, false, false, connection, 0, true);
        const Part part = segment.FindPart(PartKind_StatementContext);
        EXPECT_EQ(part.isEmpty(), size == 0);
        if (size) {
            EXPECT_EQ(part.getArgumentCount(), 1);
            // 304 is 300 bytes of context after a 4-byte option header: one byte of key, one of
            // type and two of length.
            EXPECT_EQ(part.getBufferLength(), 304u);
        }
    }
}

// Adds two segments for the same session to one packet. The first must carry the client info and
// clear the session's flag, so the second comes out without parts, which is the trailing [] in
// both expected texts.
TEST(ClientRequest, ClientInfoIsSentOnceAsCesu8WithNullOnlyWhenSupported) {
    for (bool nullSupported : {false, true}) {
        FakeConnection connection;
        connection.nullSupported = nullSupported;
        connection.addSession(2, 102, "h", 1);
        connection.sessions[2].m_sendClientInfo = true;
        // The last character takes four bytes in UTF-8 but six in CESU-8, ed a0 bd and ed b8 80,
        // one group of three per surrogate. With the leading a (61) the value has seven bytes on
        // the wire.
        connection.addInfo("EMOJI", "a\xF0\x9F\x98\x80");  // a character outside the BMP
        // A string built from the allocator alone is a null value. It is sent as null if the
        // connection supports that and as an empty string otherwise; the entry itself is not
        // dropped in either case.
        connection.info.emplace_back(std::make_unique<EncodedString>("NOVALUE", KELDOR_StringEncodingType::Ascii, alloc()),
                                     std::make_unique<EncodedString>(alloc()));
        auto request = newRequest();
        RequestSegment first = request->addSegment(MessageType_Execute, false, false, connection, 2, false);
        ASSERT_FALSE(first.isEmpty());
        // addSegment clears the flag once the info is in the packet, and this is what makes it go
        // out once per session.
        EXPECT_FALSE(connection.sessions[2].m_sendClientInfo);
        request->addSegment(MessageType_Execute, false, false, connection, 2, false);
        const std::vector<unsigned char> bytes = packetBytes(*request);
        // CESU-8 of U+1F600 from Python's codecs: the UTF-16 surrogates, each as UTF-8.
        EXPECT_EQ(keldor::test::wirePeer(
                      "(lambda p, cesu: [[[[k, v, None if v is None else v == cesu] for k, v in "
                      "wire.decode_client_info(x.data, x.argument_count)] for x in s.parts] for s in p.segments])"
                      "(wire.decode_request(data), ''.join(chr(u) for u in struct.unpack('<3H', "
                      "'a\\U0001F600'.encode('utf-16-le'))).encode('utf-8', 'surrogatepass'))",
                      bytes),
                  nullSupported ? "[[[[\"EMOJI\",\"hex:61eda0bdedb880\",true],[\"NOVALUE\",null,null]]],[]]"
                                : "[[[[\"EMOJI\",\"hex:61eda0bdedb880\",true],[\"NOVALUE\",\"\",false]]],[]]");
    }
}

TEST(ClientRequest, ClientInfoValuesOfEveryEncodingAreSentAsTheirCesu8) {
    // The same text in each encoding a value can be stored in; a value
    // already in CESU-8 used to fail the whole segment.
    const std::string cesu8("a\xC3\xA9\xED\xA0\xBD\xED\xB8\x80");  // "a", U+00E9, U+1F600
    // The UCS2 bytes are four little-endian units, 0061, 00E9, D83D and DE00. The ASCII value
    // stops after U+00E9, as a single byte cannot express U+1F600, and so the Python list below
    // starts with a shorter text than the other three.
    const struct {
        const char* name;
        std::string bytes;
        KELDOR_StringEncodingType::Encoding encoding;
    } values[] = {
        {"ASCII", "a\xE9", KELDOR_StringEncodingType::Ascii},  // U+00E9 as a byte of the ASCII encoding
        {"CESU8", cesu8, KELDOR_StringEncodingType::CESU8},
        {"UCS2", std::string("a\0\xE9\0\x3D\xD8\x00\xDE", 8), KELDOR_StringEncodingType::UCS2Swapped},
        {"UTF8", "a\xC3\xA9\xF0\x9F\x98\x80", KELDOR_StringEncodingType::UTF8},
    };
    FakeConnection connection;
    connection.addSession(2, 102, "h", 1);
    connection.sessions[2].m_sendClientInfo = true;
    // The length is passed explicitly because the UCS2 value contains zero bytes; taken as a C
    // string it would end after the a.
    for (const auto& value : values)
        connection.info.emplace_back(
            std::make_unique<EncodedString>(value.name, KELDOR_StringEncodingType::Ascii, alloc()),
            std::make_unique<EncodedString>(value.bytes.data(), static_cast<long long>(value.bytes.size()),
                                            value.encoding, alloc()));
    auto request = newRequest();
    ASSERT_FALSE(request->addSegment(MessageType_Execute, false, false, connection, 2, false).isEmpty());
    EXPECT_FALSE(connection.sessions[2].m_sendClientInfo);
    // The decoded entries are paired with the texts by position, so the order of the values array
    // matters. The names appear in the expected result, so an entry that is missing or out of
    // place fails the comparison too.
    const std::vector<unsigned char> bytes = packetBytes(*request);
    // Python's codecs give the CESU-8 oracle: UTF-16 units, each as UTF-8.
    EXPECT_EQ(keldor::test::wirePeer(
                  "(lambda cesu: [[k, v == cesu(t)] for x in wire.decode_request(data).segments[0].parts "
                  "for (k, v), t in zip(wire.decode_client_info(x.data, x.argument_count), "
                  "['a\\u00e9'] + ['a\\u00e9\\U0001F600'] * 3)])"
                  "(lambda t: ''.join(chr(u) for u in struct.unpack('<%dH' % len(t.encode('utf-16-le')[::2]), "
                  "t.encode('utf-16-le'))).encode('utf-8', 'surrogatepass'))",
                  bytes),
              "[[\"ASCII\",true],[\"CESU8\",true],[\"UCS2\",true],[\"UTF8\",true]]");
}

// When client info cannot be written completely, addSegment must hand back an empty segment and
// leave the session's flag set, so that the info is still due with a later request.
TEST(ClientRequest, AClientInfoEntryThatDoesNotFitFailsTheSegment) {
    FakeConnection connection;
    connection.addSession(2, 102, "h", 1);
    connection.sessions[2].m_sendClientInfo = true;
    const std::string big(200, 'x');
    connection.addInfo("BIG", big.c_str());
    // The whole buffer has 172 bytes, fewer than the value of 200 bytes alone, so the entry cannot
    // fit however the headers are laid out.
    auto request = newRequest(32 + 24 + 16 + 100);
    EXPECT_TRUE(request->addSegment(MessageType_Execute, false, false, connection, 2, false).isEmpty());
    EXPECT_TRUE(connection.sessions[2].m_sendClientInfo);
}

// ignoreUnknownParts of the connection decides about the part: a server that has not announced
// this must not receive it. Client id 0 keeps the session parts out of the segment.
TEST(ClientRequest, TheProfilePartComesOnlyAfterTheServerIgnoresUnknownParts) {
    for (bool profile : {false, true}) {
        FakeConnection connection;
        connection.profile = profile;
        auto request = newRequest();
        const RequestSegment segment = request->addSegment(MessageType_Execute, false, false, connection, 0, false);
        const Part part = segment.FindPart(PartKind_Profile);
        ASSERT_EQ(part.isEmpty(), !profile);
        if (profile) {
            EXPECT_EQ(part.getArgumentCount(), 2);
            // The values are stored after addSegment has returned, in the part that it placed in
            // the packet with two arguments.
            EXPECT_EQ(request->storeProfile(5, 6), 0);
        }
    }
}

// A move needs room for the used bytes, not for the source's full capacity: a request from a
// 4096-byte buffer goes into 1024 bytes, while 128 bytes cannot hold the 200 bytes of the command.
TEST(ClientRequest, MovingChecksTheTargetsCapacity) {
    FakeConnection connection;
    auto request = newRequest(4096);
    RequestSegment segment = request->addSegment(MessageType_ExecuteDirect, false, false, connection, 0, false);
    Part command = segment.addPart(PartKind_Command);
    const std::string text(200, 'q');
    command.AddArgument(text.data(), 200);
    segment.ClosePart(command);
    auto small = newRequest(128);
    auto large = newRequest(1024);
    // A refused move must leave both packets as they were: the target still has no varpart, and
    // the source is intact for the second attempt below.
    EXPECT_FALSE(request->moveTo(*small));
    EXPECT_EQ(small->getVarpartLength(), 0u);
    EXPECT_TRUE(request->moveTo(*large));
    EXPECT_EQ(large->getVarpartLength(), request->getVarpartLength());
    // A packet without a buffer has no header to look at, and isAutoCommit must answer false for
    // it without reading one.
    RequestPacket empty(alloc());
    EXPECT_FALSE(empty.isAutoCommit());
}

// A packet without a segment is no auto-commit request, also when its
// buffer still holds the bytes of an earlier request.
TEST(ClientRequest, APacketWithoutSegmentIsNoAutoCommit) {
    FakeConnection connection;
    void* buffer = alloc().allocate(1024);
    RequestPacket first(buffer, 1024, alloc());
    first.addSegment(MessageType_Execute, true, false, connection, 0, false);
    ASSERT_TRUE(first.isAutoCommit());
    // detach hands the buffer on without clearing it, so the earlier segment and its auto-commit
    // flag are still in memory. The new packet must go by its own header and not by what lies
    // behind it.
    RequestPacket reused(first.detach(), 1024, alloc());
    EXPECT_FALSE(reused.isAutoCommit());
    EXPECT_TRUE(reused.getFirstSegment().isEmpty());
}

// ---------------------------------------------------------------- replies

struct RecordingErrors : ReplyErrorSink {
    // Two codes are ignored so that a case can hold more than one ignored warning. The reader asks
    // this for warnings only; an error with such a code would still be recorded.
    bool isIgnoredServerWarning(int code) const override { return code == 596 || code == 597; }
    bool sendsSqlInCESU8() const override { return false; }
    // Returning false means that tracing need not stop, so getSQLError does not call
    // stopTraceWriting in these tests.
    bool incrementErrorCounter(int) override { return false; }
    void addSQLError(const ReplyErrorDetails& e, KELDOR_StringEncodingType::Encoding) override {
        recorded.push_back(describe(e));
        collections = -1;
    }
    // Turns the entries into strings during the call, since getSQLError frees the array right
    // afterwards and the messages point into the reply packet.
    void addErrorCollection(const ReplyErrorDetails* errors, std::size_t n) override {
        for (std::size_t i = 0; i < n; ++i) recorded.push_back(describe(errors[i]));
        collections = int(n);
    }
    void setUnknownServerErrorMissing() override { recorded.push_back("-10916"); }
    // The error the client reads back for the out-of-memory marker.
    void addMemoryAllocationFailed() override { recorded.push_back("-10760 Memory allocation failed"); }
    // Reports the code and severity that the test has set; code 0 means that there is no current
    // error.
    bool currentError(int& c, ErrorLevelEnum& s) const override {
        c = code;
        s = severity;
        return code != 0;
    }
    // Gives code/severity/SQLSTATE/text, such as 259/1/42S02/no table. The text is taken by its
    // length because it is not terminated in the packet, whereas the SQLSTATE is read as a C
    // string and comes out empty if it starts with a zero byte.
    static std::string describe(const ReplyErrorDetails& e) {
        return std::to_string(e.errorcode) + "/" + std::to_string(e.severity) + "/" + e.sqlstate + "/" +
               std::string(e.message, e.messageLength);
    }
    std::vector<std::string> recorded;
    // Tells which way the errors came: -2 for neither call, -1 for addSQLError, otherwise the
    // number of entries given to addErrorCollection. An empty collection (0) can thus be told from
    // no call at all.
    int collections = -2;
    int code = 0;
    ErrorLevelEnum severity = ErrorLevel_Error;
};

struct Error {
    int code;
    ErrorLevelEnum level;
    const char* state;
    const char* text;
};

// A reply segment of `kind` with one error part holding `errors`.
class ClientReply : public test::ReplyPartsFixture {
protected:
    // Writes into the fixture's current segment and does not start a new one, so a test that needs
    // a separate segment must call AddSegment first.
    ReplySegment withErrors(SegmentKindEnum kind, std::initializer_list<Error> errors) {
        ErrorPart part(segment.addErrorPart());
        for (const Error& e : errors)
            part.addError(e.code, 0, unsigned(std::strlen(e.text)), e.level, e.state, e.text);
        segment.ClosePart(part);
        segment.setSegmentKind(kind);
        return ReplySegment(segment);
    }
};

// The result differs between one and several ignored warnings: a single one makes getSQLError
// return false, as if there were no error, while two give true with an empty collection.
TEST_F(ClientReply, ErrorsAndWarningsAreRecordedUnlessIgnored) {
    struct Case {
        const char* what;
        SegmentKindEnum kind;
        std::vector<Error> errors;
        bool result;
        std::vector<std::string> recorded;
    } cases[] = {
        {"not an error segment", sp1sk_return,
         {{1, ErrorLevel_Error, "HY000", "x"}}, false, {}},
        {"one error", SegmentKind_Error, {{259, ErrorLevel_Error, "42S02", "no table"}}, true,
         {"259/1/42S02/no table"}},
        {"one ignored warning", SegmentKind_Error, {{596, ErrorLevel_Warning, "01000", "w"}}, false, {}},
        {"an ignored warning among two", SegmentKind_Error,
         {{596, ErrorLevel_Warning, "01000", "w"}, {7, ErrorLevel_FatalError, "HY000", "f"}}, true, {"7/2/HY000/f"}},
        {"two ignored warnings", SegmentKind_Error,
         {{596, ErrorLevel_Warning, "01000", "w"}, {597, ErrorLevel_Warning, "01000", "v"}}, true, {}},
        {"an empty SQLSTATE", SegmentKind_Error,
         {{1, ErrorLevel_Error, "\0\0\0\0\0", "a"}, {2, ErrorLevel_Error, "HY000", "b"}}, true,
         {"1/1//a", "2/1/HY000/b"}},
    };
    for (const Case& c : cases) {
        // A new segment per case keeps FindPart from meeting the error part of the case before.
        segment = packet.AddSegment(false);
        ErrorPart part(segment.addErrorPart());
        for (const Error& e : c.errors)
            part.addError(e.code, 0, unsigned(std::strlen(e.text)), e.level, e.state, e.text);
        segment.ClosePart(part);
        segment.setSegmentKind(c.kind);
        RecordingErrors errors;
        EXPECT_EQ(ReplySegment(segment).getSQLError(errors, alloc()), c.result) << c.what;
        EXPECT_EQ(errors.recorded, c.recorded) << c.what;
        // Just the cases with several entries go through addErrorCollection. For two ignored
        // warnings the expected count is 0, which proves that the call was made.
        if (c.errors.size() > 1) {
            EXPECT_EQ(errors.collections, int(c.recorded.size())) << c.what;
        }
    }
}

TEST_F(ClientReply, AnErrorSegmentWithoutAReadableEntryIsStillAnError) {
    RecordingErrors missing;
    segment.setSegmentKind(SegmentKind_Error);
    EXPECT_TRUE(ReplySegment(segment).getSQLError(missing, alloc()));
    EXPECT_EQ(missing.recorded, std::vector<std::string>{"-10916"});

    const ReplySegment forged = withErrors(SegmentKind_Error, {{259, ErrorLevel_Error, "42S02", "no table"}});
    // Offset 8 of an entry is its text length. 100000 reaches far beyond the part, so the single
    // entry is refused and the general missing-error marker is recorded in its place.
    test::put<unsigned>(forged.FindPart(PartKind_Error).getReadData() + 8, 100000);
    RecordingErrors errors;
    EXPECT_TRUE(forged.getSQLError(errors, alloc()));
    EXPECT_EQ(errors.recorded, std::vector<std::string>{"-10916"});
}

// An argument count of 0 takes the same branch as several entries. The loop then reads nothing,
// and this must end in the missing-error marker instead of an empty collection.
TEST_F(ClientReply, SeveralEntriesOfWhichNoneCanBeReadAreStillAnError) {
    // An error segment must never read as a reply without errors.
    const ReplySegment empty = withErrors(SegmentKind_Error, {});
    RecordingErrors none;
    EXPECT_TRUE(empty.getSQLError(none, alloc()));
    EXPECT_EQ(none.recorded, std::vector<std::string>{"-10916"});

    const ReplySegment forged = withErrors(SegmentKind_Error, {{1, ErrorLevel_Error, "HY000", "first"},
                                                               {2, ErrorLevel_Error, "HY000", "second"}});
    test::put<unsigned>(forged.FindPart(PartKind_Error).getReadData() + 8, 0xFFFFFFF0u);
    RecordingErrors cut;
    EXPECT_TRUE(forged.getSQLError(cut, alloc()));
    EXPECT_EQ(cut.recorded, std::vector<std::string>{"-10916"});
}

TEST_F(ClientReply, AForgedTextLengthEndsTheWalkOfSeveralEntries) {
    const ReplySegment reply = withErrors(SegmentKind_Error, {{1, ErrorLevel_Error, "HY000", "first"},
                                                              {2, ErrorLevel_Error, "HY000", "second"}});
    // The first entry, with its text of five bytes, takes 24 bytes, so 24 + 8 is the text length
    // of the second one. The value is close to the top of the unsigned range, where a careless sum
    // of offset and length would wrap round and look small.
    test::put<unsigned>(reply.FindPart(PartKind_Error).getReadData() + 24 + 8, 0xFFFFFFF0u);
    RecordingErrors errors;
    EXPECT_TRUE(reply.getSQLError(errors, alloc()));
    // One entry was read before the walk ended, so it is kept and no missing-error marker is
    // added.
    EXPECT_EQ(errors.recorded, std::vector<std::string>{"1/1/HY000/first"});
}

TEST_F(ClientReply, TheStatementContextIsCopiedWhenItHasBytes) {
    StatementContextInfo info(alloc());
    OptionsPartBase part(segment.addPart(PartKind_StatementContext));
    // An unrelated option comes first, so the reader has to step over it to find the sequence
    // info.
    part.addBigIntOption(StatementContext_ServerProcessingTime, 5);
    part.addStringOption(StatementContext_StatementSequenceInfo, "\1\2\3", 3, TypeCode_BSTRING);
    part.setArgumentCount(2);
    segment.ClosePart(part);
    ReplySegment(segment).getStatementContext(info);
    ASSERT_EQ(info.m_size, 3u);
    EXPECT_EQ(info.m_data[2], 3);

    segment = packet.AddSegment(false);
    OptionsPartBase empty(segment.addPart(PartKind_StatementContext));
    // The option is present but has length 0. The reader must skip it and keep the three bytes
    // copied from the first reply.
    empty.addStringOption(StatementContext_StatementSequenceInfo, "", 0, TypeCode_BSTRING);
    empty.setArgumentCount(1);
    segment.ClosePart(empty);
    ReplySegment(segment).getStatementContext(info);
    EXPECT_EQ(info.m_size, 3u);
}

// If the reply has a flags part, the flags alone decide. Otherwise the current error, the prepare
// flag, the message type and the function code are consulted in this order. A rollback in
// auto-commit mode therefore gives TA_ROLLBACK, but with a warning pending it gives TA_COMMIT,
// because the warning is handled before the function code is looked at.
TEST_F(ClientReply, TheTransactionActionFollowsFlagsErrorsAndFunctionCodes) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, bool>> flags;  // empty: no flags part
        bool autoCommit;
        unsigned executionFlags;
        MessageTypeEnum type;
        FunctionCodeEnum function;
        int errorCode;
        ErrorLevelEnum severity;
        TransactionAction expected;
    } cases[] = {
        {"rolled back and committed, write started", {{0, true}, {1, true}, {4, true}}, false, 0,
         MessageType_Execute, FunctionCode_Nil, 0, ErrorLevel_Error, TA_COMMIT_WITH_WRITETRANS},
        {"rolled back, no write started", {{0, true}, {5, true}}, false, 0, MessageType_Execute, FunctionCode_Nil, 0,
         ErrorLevel_Error, TA_ROLLBACK_WITH_READTRANS},
        {"session closing", {{6, true}}, false, 0, MessageType_Execute, FunctionCode_Nil, 0,
         ErrorLevel_Error, TA_CLOSE_SESSION},
        {"session closing, auto-commit", {{6, true}}, true, 0, MessageType_Execute, FunctionCode_Nil, 0,
         ErrorLevel_Error, TA_COMMIT},
        {"write started", {{4, true}}, false, 0, MessageType_Execute, FunctionCode_Nil, 0,
         ErrorLevel_Error, TA_WRITETRANS},
        {"prepare, non-transactional", {}, true, ExecutionFlagPrepare, MessageType_Prepare, FunctionCode_Nil, 0,
         ErrorLevel_Error, TA_NONE},
        {"close result set", {}, false, 0, MessageType_CloseResultSet, FunctionCode_Select, 0,
         ErrorLevel_Error, TA_NONE},
        {"close result set, auto-commit", {}, true, 0, MessageType_CloseResultSet, FunctionCode_Select, 0,
         ErrorLevel_Error, TA_COMMIT},
        {"select", {}, false, 0, MessageType_Execute, FunctionCode_Select, 0, ErrorLevel_Error,
         TA_READTRANS},
        {"rollback, auto-commit", {}, true, 0, MessageType_Rollback, FunctionCode_Rollback, 0,
         ErrorLevel_Error, TA_ROLLBACK},
        {"rollback with a warning, auto-commit", {}, true, 0, MessageType_Rollback, FunctionCode_Rollback, 5,
         ErrorLevel_Warning, TA_COMMIT},
        {"an error", {}, false, 0, MessageType_Execute, FunctionCode_Select, 5, ErrorLevel_Error,
         TA_NONE},
        {"function code out of range", {}, false, 0, MessageType_Execute, FunctionCode_XOpen_XARecover, 0,
         ErrorLevel_Error, TA_NONE},
    };
    for (const Case& c : cases) {
        segment = packet.AddSegment(false);
        segment.setFunctionCode(c.function);
        // The part is left out entirely for a case without flags; its mere presence would select
        // the other path.
        if (!c.flags.empty()) {
            OptionsPartBase flags(segment.addTransactionFlagPart());
            for (auto [key, value] : c.flags) flags.addBoolOption(static_cast<unsigned char>(key), value);
            flags.setArgumentCount(int(c.flags.size()));
            segment.ClosePart(flags);
        }
        RecordingErrors errors;
        errors.code = c.errorCode;
        errors.severity = c.severity;
        // No case sends the option for a changed DDL commit mode, so the caller's value must come
        // back untouched.
        bool ddl = true;
        EXPECT_EQ(ReplySegment(segment).getTransactionAction(c.autoCommit, true, ddl, c.executionFlags, c.type, errors),
                  c.expected)
            << c.what;
        EXPECT_TRUE(ddl) << c.what;
    }
}

// Unlike the auto-commit rule inside getTransactionAction, this mapping keeps TA_CLOSE_SESSION.
// The combined rollback actions do become TA_COMMIT, as a plain TA_ROLLBACK alone counts as a
// rollback here.
TEST(AutoCommitTransactionAction, KeepsRollbackAndClosedSessionAndCommitsTheRest) {
    const struct {
        TransactionAction action;
        TransactionAction expected;
    } cases[] = {
        {TA_NONE, TA_COMMIT},
        {TA_WRITETRANS, TA_COMMIT},
        {TA_READTRANS, TA_COMMIT},
        {TA_COMMIT, TA_COMMIT},
        {TA_ROLLBACK, TA_ROLLBACK},
        {TA_CLOSE_SESSION, TA_CLOSE_SESSION},
        {TA_COMMIT_WITH_READTRANS, TA_COMMIT},
        {TA_COMMIT_WITH_WRITETRANS, TA_COMMIT},
        {TA_ROLLBACK_WITH_READTRANS, TA_COMMIT},
        {TA_ROLLBACK_WITH_WRITETRANS, TA_COMMIT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReplySegment::getAutoCommitTransactionAction(c.action), c.expected) << int(c.action);
}

}  // namespace
}  // namespace KELDOR
