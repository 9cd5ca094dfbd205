// Table streams against the loopback test server: a procedure that reads
// rows from one stream parameter and hands them back on another, the
// answers as the server's own decoder logs them, and the error replies of
// the client's refusals.
#include "Interfaces/KELDOR/impl/itab/TableStreams.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBStreamDescriptor.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TraceCapture.hpp"

namespace keldor::test {
namespace {

using namespace Communication::Protocol;
using KELDOR::_SQLStreamDesc;
using KELDOR::SQLStreamParam;

// Parameter 1 is the stream read from, 2 the stream written to, and 3 receives the number of rows
// copied.
constexpr const char* CopySql = "CALL stream_copy(?, ?, ?)";
// A row is handled as one std::int64_t, so this has to stay equal to its size.
constexpr int RowSize = 8;

// A table stream of 8-byte rows; the record comes first so that the
// procedures find the stream from the record pointer they are given.
struct TestStream {
    SQLStreamParam record{};
    std::vector<std::int64_t> rows;  // what the read procedure delivers
    // Index of the first row not yet delivered. It lasts from one read call to the next until a
    // reset sets it back to 0.
    std::size_t next = 0;
    int readResult = 0;              // 0: deliver rows; anything else is returned as is
    int writeResult = 0;             // what the write procedure returns
    // What the procedures saw.
    std::vector<int> rowsAsked;
    // The buffer size given to each read call, from which the tests work out how much of the
    // answer was kept free.
    std::vector<int> roomSeen;
    std::vector<std::string> masksSeen;
    std::vector<std::int64_t> received;
    std::vector<int> rowsHanded;

    // The id given here is the one the server names in its requests for this stream.
    TestStream(int tableId, std::vector<std::int64_t> source) : rows(std::move(source)) {
        auto& h = record.QUIBTab.hQUIBTab;
        h.rowSize = RowSize;
        h.colCount = 2;
        h.QUIBTabId = tableId;
        h.colDesc[0] = {1, 8, 0, 4, 0};
        h.colDesc[1] = {1, 8, 0, 4, 4};
    }
};

// Valid only while record is the first member of TestStream, as the address of the record is taken
// for that of the whole object.
TestStream& streamOf(SQLStreamParam* record) { return *reinterpret_cast<TestStream*>(record); }

// The procedures are not given the mask's length, so it is fixed here.
std::string maskText(const void* mask) {
    // The server's masks in these tests are two bytes of 1.
    return mask == nullptr ? "none" : toHex(mask, 2);
}

// Delivers as many of the remaining rows as are asked for and fit; a reset
// (-2 rows) starts the stream over and delivers none.
int readStreamRows(SQLStreamParam* record, void* buffer, int buffersize, int* byteswritten, int* rows,
                   void* mask) {
    TestStream& s = streamOf(record);
    // What was asked is recorded before any early return, so failing calls and resets are counted
    // as well.
    s.rowsAsked.push_back(*rows);
    s.roomSeen.push_back(buffersize);
    s.masksSeen.push_back(maskText(mask));
    *byteswritten = 0;
    // The configured failure returns before any row is copied or next is moved.
    if (s.readResult != 0) return s.readResult;
    if (*rows == -2) {
        s.next = 0;
        *rows = 0;
        return 0;
    }
    // The smallest of three limits: rows asked for, rows left, and rows that fit. With 7 rows and
    // 4 asked for each time, the first call gives 4 and the second 3. A negative request is raised
    // to 0 first, since the cast would turn it into a huge count.
    const std::size_t n = std::min({static_cast<std::size_t>(std::max(*rows, 0)), s.rows.size() - s.next,
                                    static_cast<std::size_t>(buffersize / RowSize)});
    std::memcpy(buffer, s.rows.data() + s.next, n * RowSize);
    s.next += n;
    *byteswritten = static_cast<int>(n * RowSize);
    *rows = static_cast<int>(n);
    // 100 reports the end together with the last rows, so no further empty read is needed: for 7
    // rows it comes with the second call.
    return s.next == s.rows.size() ? 100 : 0;
}

// Keeps what it was handed even when it is set to fail, so a test can tell a failed call from one
// that never happened.
int writeStreamRows(SQLStreamParam* record, void* data, int rows, int length, void* mask) {
    TestStream& s = streamOf(record);
    s.masksSeen.push_back(maskText(mask));
    s.rowsHanded.push_back(rows);
    const auto* at = static_cast<const unsigned char*>(data);
    // Goes by the byte length, not by the row count, and takes whole rows only.
    for (int i = 0; i + RowSize <= length; i += RowSize) {
        std::int64_t v;
        // Copied rather than read through a cast pointer, because the buffer need not be aligned
        // for a 64-bit integer.
        std::memcpy(&v, at + i, RowSize);
        s.received.push_back(v);
    }
    return s.writeResult;
}

// The values are all different, so lost, repeated or swapped rows show up in a comparison: from 5
// they run 5, 1006, 2007, and the seventh is 6011.
std::vector<std::int64_t> counting(std::int64_t from, std::size_t n) {
    std::vector<std::int64_t> v(n);
    for (std::size_t i = 0; i < n; ++i) v[i] = from + static_cast<std::int64_t>(i) * 1001;
    return v;
}

// The connection's own part that opens every request of these tests.
constexpr long ProfilePartKind = 38;

// The parts of one logged request: (kind, argument count, attributes, hex of the data).
struct LoggedPart {
    long kind;
    long arguments;
    long attributes;
    std::string hex;
};

// A plain text search rather than a JSON parser. It relies on each part being a flat object that
// starts with its kind.
std::vector<LoggedPart> loggedParts(const std::string& entry) {
    std::vector<LoggedPart> parts;
    const std::string key = "{\"kind\": ";
    // Parts are the objects with a kind_name; a segment's object names its message type.
    for (size_t at = entry.find(key); at != std::string::npos; at = entry.find(key, at + 1)) {
        // The first closing brace ends the part. For a segment's object the same cut can reach
        // into its first part, which is why the next test also rejects text that names a message
        // type.
        const size_t end = entry.find('}', at);
        const std::string part = entry.substr(at, end - at);
        if (part.find("\"kind_name\"") == std::string::npos || part.find("\"message_type\"") != std::string::npos)
            continue;
        // Left out so that the tests count only the parts that the stream code added.
        if (memberValue(part, "kind") == ProfilePartKind) continue;
        const size_t hexAt = part.find("\"hex\": \"");
        std::string hex;
        // 8 is the length of the searched text up to and including the opening quote of the value.
        // A part without the member keeps an empty string.
        if (hexAt != std::string::npos) hex = part.substr(hexAt + 8, part.find('"', hexAt + 8) - hexAt - 8);
        parts.push_back({memberValue(part, "kind"), memberValue(part, "argument_count"),
                         memberValue(part, "attributes"), hex});
    }
    return parts;
}

// The n rows starting at index from, as they lie in memory, in lower case to match the hex in the
// server's log.
std::string rowsHex(const std::vector<std::int64_t>& rows, std::size_t from, std::size_t n) {
    std::string hex = toHex(rows.data() + from, n * RowSize);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::tolower(c); });
    return hex;
}

class TableStreamsTest : public PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_EQ(KELDOR_OK, connect());
        // No fault and four rows per request, set before every test so that an earlier test's
        // settings do not carry over.
        setServer("null", 4);
    }
    // The fault is inserted into the command as raw JSON: null goes in bare, while a fault's name
    // has to bring its own quotes.
    void setServer(const std::string& fault, int rows) {
        s_server->control("\"cmd\": \"set\", \"driven_fault\": " + fault + ", \"stream_rows\": " +
                          std::to_string(rows));
    }
    // Prepares the copy and binds both streams and the row count.
    void bindCopy() {
        // The descriptors and the count are bound by address and are members of the fixture, so
        // they outlive the calls that use them.
        ASSERT_EQ(KELDOR_OK, prepare(CopySql)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_STREAM, &sourceDesc, nullptr, sizeof sourceDesc));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_STREAM, &sinkDesc, nullptr, sizeof sinkDesc));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT8, &copied, &copiedIndicator, sizeof copied));
    }
    // The requests of message type 4 since the last clearLog.
    std::vector<std::string> streamMessages() const {
        std::vector<std::string> out;
        // The comma in the searched text keeps 4 from matching a longer number that starts with 4.
        for (const std::string& e : logEntries(log()))
            if (e.find("\"message_type\": 4,") != std::string::npos) out.push_back(e);
        return out;
    }

    // Seven rows at four per request take two reads, the second of them only partly filled.
    TestStream source{7, counting(5, 7)};
    TestStream sink{8, {}};
    // The source has only a read procedure and the sink only a write procedure; each finds its
    // TestStream through the record pointer given last.
    _SQLStreamDesc sourceDesc{&readStreamRows, nullptr, &source.record};
    _SQLStreamDesc sinkDesc{nullptr, &writeStreamRows, &sink.record};
    // Starts at a value no row count can have, so an output that was never written is noticed.
    std::int64_t copied = -1;
    KELDOR_Length copiedIndicator = 0;
};

TEST_F(TableStreamsTest, RowsReadFromOneStreamComeBackOnTheOtherOneAnswerPerRequest) {
    bindCopy();
    // Cleared after preparing and binding, so the log holds only what the execute sends.
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(7, copied);
    EXPECT_EQ(source.rows, sink.received);
    // The server asks for four rows both times; that only three were left shows on the sink's
    // side.
    EXPECT_EQ((std::vector<int>{4, 4}), source.rowsAsked);
    EXPECT_EQ((std::vector<int>{4, 3}), sink.rowsHanded);
    EXPECT_EQ((std::vector<std::string>{"0101", "0101"}), source.masksSeen);
    EXPECT_EQ((std::vector<std::string>{"0101", "0101"}), sink.masksSeen);

    // One answer per server request: two with rows, two with the rows taken.
    const std::vector<std::string> answers = streamMessages();
    ASSERT_EQ(4u, answers.size());
    // Kind 58 carries rows, and its attribute is 1 when they are the last ones. Kind 59 carries
    // the number of rows taken as four little-endian bytes, so 04000000 is 4.
    const struct {
        long kind, arguments, attributes;
        std::string hex;
    } expected[] = {{58, 4, 0, rowsHex(source.rows, 0, 4)},
                    {58, 3, 1, rowsHex(source.rows, 4, 3)},
                    {59, 1, 0, "04000000"},
                    {59, 1, 0, "03000000"}};
    for (size_t i = 0; i < answers.size(); ++i) {
        const std::vector<LoggedPart> parts = loggedParts(answers[i]);
        ASSERT_EQ(1u, parts.size()) << answers[i];
        EXPECT_EQ(expected[i].kind, parts[0].kind) << i;
        EXPECT_EQ(expected[i].arguments, parts[0].arguments) << i;
        EXPECT_EQ(expected[i].attributes, parts[0].attributes) << i;
        EXPECT_EQ(expected[i].hex, parts[0].hex) << i;
    }
}

// The reset is answered like any other input request, which makes three reads for seven rows
// instead of two.
TEST_F(TableStreamsTest, AResetRequestReachesTheReadProcedureAsMinusTwoAndIsTraced) {
    setServer("\"reset_first\"", 4);
    // Without the reset only the last four rows would arrive, and the comparison with all seven
    // below would fail.
    source.next = 3;  // a reset starts the stream over
    bindCopy();
    TraceCapture trace(runtime);
    trace.start("a");
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    const std::string traced = trace.stop();
    EXPECT_EQ((std::vector<int>{-2, 4, 4}), source.rowsAsked);
    EXPECT_EQ(source.rows, sink.received);
    EXPECT_EQ(7, copied);

    EXPECT_EQ(3u, occurrences(traced, "::READ STREAM FROM APPLICATION ")) << traced;
    EXPECT_EQ(2u, occurrences(traced, "::WRITE STREAM TO APPLICATION ")) << traced;
    // Searched as one piece, so the order of the lines is checked as well as their text.
    EXPECT_NE(std::string::npos, traced.find("QUIB TABLE ID : 7\nREQUESTED ROWS: RESET\nMASK          : 0101\n"))
        << traced;
    // The reset prints a word in place of its count, so only the two real reads match.
    EXPECT_EQ(2u, occurrences(traced, "REQUESTED ROWS: 4\n")) << traced;
    EXPECT_EQ(2u, occurrences(traced, "QUIB TABLE ID : 8\n")) << traced;
}

TEST_F(TableStreamsTest, TwoInputRequestsShareTheAnswerSpace) {
    // The first run has a single input request per reply. The room it sees is the measure for the
    // second run, so the test needs no fixed packet size.
    bindCopy();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_FALSE(source.roomSeen.empty());
    const int alone = source.roomSeen[0];

    setServer("\"two_inputs\"", 4);
    // Assigned in place: the address of the record stays the same, so the descriptors and bindings
    // still hold and the statement runs again without a new bind.
    source = TestStream{7, counting(5, 7)};
    sink = TestStream{8, {}};
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_EQ(2u, source.roomSeen.size());
    // An input request keeps a 16-byte part header and one 16-byte aligned
    // row free until it is served: the first read leaves the second
    // request's share, the second gets everything but its own.
    constexpr int share = 16 + 16;
    EXPECT_EQ(alone - share, source.roomSeen[0]);
    // The first part used 4 * 8 = 32 bytes of rows, and the second part's header takes another 16.
    // Only the second request's own share is still kept free, as in the run with one input.
    EXPECT_EQ(alone - 4 * RowSize - 16, source.roomSeen[1]) << "behind four rows and the second part's header";
    EXPECT_EQ(source.rows, sink.received);
    EXPECT_EQ(7, copied);

    const std::vector<std::string> answers = streamMessages();
    ASSERT_FALSE(answers.empty());
    const std::vector<LoggedPart> parts = loggedParts(answers[0]);
    // Both requests came in one reply, so both parts have to be in the same message.
    ASSERT_EQ(2u, parts.size()) << answers[0];
    EXPECT_EQ(rowsHex(source.rows, 0, 4), parts[0].hex);
    EXPECT_EQ(rowsHex(source.rows, 4, 3), parts[1].hex);
    EXPECT_EQ((std::vector<long>{4, 3}), (std::vector<long>{parts[0].arguments, parts[1].arguments}));
}

// Each case makes the client refuse at a different point. The client must keep its own error, and
// the last stream message must carry the same code to the server.
TEST_F(TableStreamsTest, RefusalsSendAnErrorReplyAndKeepTheClientError) {
    const struct Case {
        const char* name;
        const char* fault;
        int readResult;
        int writeResult;
        int code;
        const char* text;
        size_t reads;  // read procedure calls before the refusal
    } cases[] = {
        {"input request for an unknown table", "\"unknown_table_id\"", 0, 0, -10324, "Stream with id (1007) not found",
         0},
        {"output request without its rows", "\"no_stream_data\"", 0, 0, -10326,
         "No data found for stream (8), but data was expected", 2},
        {"mask longer than the handle holds", "\"long_mask\"", 0, 0, -10346, "QUIB stream handling error", 0},
        {"read procedure fails", "null", -2, 0, -10862, "Stream parameter (1), error (-2) in read procedure", 1},
        {"write procedure fails", "null", 0, 1, -10862, "Stream parameter (2), error in write procedure", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setServer(c.fault, 4);
        // New streams in each round, as the counts checked below must not include calls from the
        // round before.
        source = TestStream{7, counting(5, 7)};
        source.readResult = c.readResult;
        sink = TestStream{8, {}};
        sink.writeResult = c.writeResult;
        bindCopy();
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
        EXPECT_EQ(c.code, error());
        EXPECT_NE(std::string::npos, errorText().find(c.text)) << errorTexts();
        EXPECT_EQ(c.reads, source.rowsAsked.size());
        // The sink's procedure runs only in the case where it is the one to fail; the other
        // refusals come before any rows are handed over.
        EXPECT_EQ(c.writeResult == 0 ? 0u : 1u, sink.rowsHanded.size());

        const std::vector<std::string> answers = streamMessages();
        ASSERT_FALSE(answers.empty()) << errorTexts();
        // Requests served before the refusal have left ordinary answers in the log, so the error
        // reply is the last message.
        const std::vector<LoggedPart> parts = loggedParts(answers.back());
        ASSERT_EQ(1u, parts.size()) << answers.back() << errorTexts();
        // Kind 6 is the part that carries the error, and it has to be alone in the message.
        EXPECT_EQ(6, parts[0].kind) << errorTexts();
        EXPECT_NE(std::string::npos, answers.back().find("\"code\": " + std::to_string(c.code) + ","))
            << answers.back() << errorTexts();
    }
}

TEST_F(TableStreamsTest, AStreamReplyWithoutRequestsStaysWithTheExecute) {
    // A real reply with other parts, marked as a stream reply.
    KELDOR::RequestPacket request(connection.allocator());
    ASSERT_EQ(KELDOR_OK, connection.getRequestPacket(request, statement->applicationCheckError(), 0));
    RequestSegment segment = request.addSegment(MessageType_ExecuteDirect, connection.isAutoCommit(), false, connection,
                                                connection.getPrimaryConnection(), true);
    Part command = segment.AddPart(PartKind_Command, 0);
    const std::string sql = "SELECT 1";
    command.AddArgument(sql.data(), static_cast<int>(sql.size()));
    segment.ClosePart(command);
    KELDOR::ReplyPacket reply;
    bool receiveFailed = false;
    ASSERT_EQ(KELDOR_OK, connection.sqlaexecute(connection.getPrimaryConnection(), request, reply,
                                                KELDOR::Connection::ExecutionFlags(KELDOR::Connection::EXECUTE_COMMAND),
                                                statement->applicationCheckError(), receiveFailed))
        << errorTexts();
    // Counted before the call, to compare with afterwards.
    const short parts = reply.GetFirstSegment().getNumberOfParts();
    ASSERT_GT(parts, 0);
    EXPECT_FALSE(statement->isQUIBStreamPacket(reply));
    // The segment is a view into the reply, so the changed code is seen when isQUIBStreamPacket
    // fetches the segment again.
    reply.GetFirstSegment().setFunctionCode(FunctionCode_QUIBStream);
    EXPECT_TRUE(statement->isQUIBStreamPacket(reply));

    clearLog();
    // None of the parts is a stream request, so the first turn of the loop ends with success.
    EXPECT_EQ(KELDOR_OK, statement->handleQUIBStreams(reply));
    // The answer that was begun must not have been sent.
    EXPECT_TRUE(streamMessages().empty()) << log();
    EXPECT_EQ(parts, reply.GetFirstSegment().getNumberOfParts()) << "the reply is still there";
}

}  // namespace
}  // namespace keldor::test
