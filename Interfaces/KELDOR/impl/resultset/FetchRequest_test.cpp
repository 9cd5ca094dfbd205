// Fetch requests against the loopback test server: the request parts as
// the server's codec decodes them from its log, the rows each request
// brings back (read through fetch chunks, compared with list slices of the
// table), the fetch size limit, a stale result set id, and the server's
// errors and warnings on a fetch.
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetOwnerTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/TraceCapture.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;
using KELDOR::ReplyPacket;
using KELDOR::ReplySegment;
using KELDOR::RequestPacket;
using keldor::test::Ascii;
// Each test runs against its own loopback server with a fresh table of 25 rows. A cursor is opened
// with a hand-built execute request, its id is taken from the reply, and a FetchInfo made from
// that id sends the fetches under test. Results are checked from two sides: the reply's rows are
// read through a FetchChunk, and the server's log shows what was sent. The log is cleared after
// the cursor is opened, so that it holds only the requests a test is about.
constexpr const char* User = "FETCHUSER";
constexpr const char* Password = "Fetch-Secret-1";
// The rows hold 1 to 25 in order, so a row's value is also its position: values(6, 9) names the
// rows 6 to 9.
constexpr int TableRows = 25;

std::string hexOf(const unsigned char* p, std::size_t n) { return keldor::test::toHex(p, n); }

// Holds the server, one connection and the pieces a FetchInfo needs: the statement, the column
// collection and the error object for the fixture's own requests. At most one cursor's fetch
// information is kept, in `info`, and rowsOf reads replies with it, so openCursor has to come
// first.
class FetchRequestTest : public ::testing::Test {
protected:
    // The order matters: the user must exist before the connect, and the table needs the
    // connection. A failed ASSERT leaves SetUp at once, so later steps do not run on a broken
    // connection.
    void SetUp() override {
        ASSERT_TRUE(server.running());
        keldor::test::addServerUser(server, User, Password);
        ASSERT_TRUE(bed.ok) << bed.errorText();
        ConnectProperties properties(bed.runtime.global_allocator());
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        ASSERT_EQ(KELDOR_OK, c().connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, properties,
                                         nullptr))
            << bed.errorText();
        ASSERT_EQ(KELDOR_OK, exec("CREATE TABLE t (a INTEGER)")) << error.getErrorText();
        // One statement inserts all the rows, as "(1), (2), ... (25)".
        std::string insert = "INSERT INTO t VALUES (1)";
        for (int i = 2; i <= TableRows; ++i) insert += ", (" + std::to_string(i) + ")";
        ASSERT_EQ(KELDOR_OK, exec(insert.c_str())) << error.getErrorText();
        statement.reset(new keldor::test::TestResultSetOwner(c()));
        columns.setReference(true);
        // The single INT column has no translator; rowsOf takes the value's bytes from the row
        // itself.
        columns.addColumnType(nullptr, TypeCode_INT);
    }

    Connection& c() { return bed.connection; }

    // One execute-direct exchange; a query asks for `fetchsize` rows.
    KELDOR_Retcode exec(const char* sql, ReplyPacket* keep = nullptr, int fetchsize = 0, bool scrollable = false) {
        // Builds the request by hand instead of going through a statement, which leaves the test
        // in control of the fetch size and the scroll option. The command part is closed before
        // the fetch size part is added behind it.
        RequestPacket packet(bed.runtime.global_allocator());
        c().getRequestPacket(packet, error, 0);
        RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect, c().isAutoCommit(), false, c(),
                                                   c().getPrimaryConnection(), true);
        if (scrollable) segment.setCommandOption(CommandOption_SCROLL_INSENSITIVE);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql, static_cast<int>(std::strlen(sql)));
        segment.ClosePart(command);
        if (fetchsize > 0) segment.addFetchSize(fetchsize);
        ReplyPacket reply;
        bool receiveFailed = false;
        // The reply goes to the caller's packet if one was given and otherwise to the local one,
        // which ends with this call. Errors land in the fixture's `error`, apart from the error
        // object of the fetch information.
        return c().sqlaexecute(c().getPrimaryConnection(), packet, keep != nullptr ? *keep : reply,
                               Connection::ExecutionFlags(Connection::EXECUTE_CONNECTIONBOUND |
                                                          Connection::EXECUTE_COMMAND),
                               error, receiveFailed);
    }

    // Opens a cursor over the table's rows in order, the first `fetchsize`
    // of them sent with the execute reply; its fetch information.
    FetchInfo& openCursor(int fetchsize = 5, bool scrollable = true) {
        // This reply lives only until the function returns, so the eight id bytes are copied out
        // of it. EXPECT is used because an ASSERT cannot stand in a function that returns a value.
        ReplyPacket reply;
        EXPECT_EQ(KELDOR_OK, exec("SELECT a FROM t ORDER BY a", &reply, fetchsize, scrollable))
            << error.getErrorText();
        ReplySegment segment(reply.GetFirstSegment());
        const Part idPart = segment.FindPart(PartKind_ResultSetID);
        // Stays all zero if the reply has no usable id part; the short-buffer check keeps the copy
        // from reading past the part's end.
        unsigned char id[8] = {};
        if (!idPart.isEmpty() && idPart.getBufferLength() >= 8) std::memcpy(id, idPart.getReadData(), 8);
        // The reply's stamp goes with the id bytes, since the connection check before each fetch
        // needs it. The reset destroys the fetch information of an earlier call, and the reference
        // returned for it is no longer valid then.
        info.reset(new FetchInfo(*statement, ResultSetID(id, reply.m_cstamp), &columns, true));
        return *info;
    }

    // The values of the rows a fetch reply brought, read through a chunk;
    // "none" for a reply whose rows part says that no row was found.
    std::string rowsOf(ReplyPacket& reply, FetchChunk::Type type = FetchChunk::TYPE_RELATIVE_UP,
                       int64_t start = 1) {
        ReplySegment segment(reply.GetFirstSegment());
        ResultSetPart rows(segment.FindPart(PartKind_ResultSet));
        if (rows.isEmpty()) return "no rows part";
        // Tested before a chunk is built, because such a part has no rows to read.
        if ((rows.getAttributes() & 0x08) != 0) return "none";
        FetchChunk chunk(*statement, type, start, rows, reply.m_cstamp, 0, -1, nullptr, nullptr, nullptr, info.get(),
                         KELDOR_Statement::SCROLL_INSENSITIVE);
        std::string out;
        for (int64_t i = 0; i < chunk.getSize(); ++i) {
            // A new chunk already stands on its first row, so the first pass must not move.
            if (i > 0) chunk.move(1);
            const unsigned char* p = chunk.getDataPart()->getColumnData(1);
            int v = 0;
            // An INT field is one leading byte followed by four value bytes, hence p + 1. They are
            // copied because the address need not be aligned for an int. A null pointer leaves 0,
            // a value the table does not have, so the comparison fails visibly.
            if (p != nullptr) std::memcpy(&v, p + 1, 4);
            out += (i > 0 ? "," : "") + std::to_string(v);
        }
        return out;
    }

    // The expected row list: values from..to of the table.
    static std::string values(int from, int to) {
        // values(6, 9) gives "6,7,8,9". The comma goes in front of each value but the first, as in
        // rowsOf, so the two strings can be compared directly.
        std::string out;
        for (int v = from; v <= to; ++v) out += (v > from ? "," : "") + std::to_string(v);
        return out;
    }

    // The fetch requests in the server's log, decoded by its codec: message
    // type, commit flag and the result set id, fetch size and fetch options
    // parts in the order they were sent.
    std::string loggedFetches() {
        const std::string log = server.control("\"cmd\": \"log\"");
        // The expression runs in the Python peer with the log as `data`. It keeps requests of the
        // types 71 to 74 and, of their parts, the kinds 13, 45 and 44: result set id, fetch size
        // and fetch options. A fetch of 4 rows comes out as
        // [71,0,[[13,1,"<id>",null],[45,1,"04000000",null]]].
        return keldor::test::wirePeer(
            "[[s['message_type'], s['commit_immediately'],"
            " [[p['kind'], p['argument_count'], p.get('hex'), p.get('options')] for p in s['parts']"
            "  if p['kind'] in (13, 44, 45)]]"
            " for e in json.loads(data)['entries'] if e['type'] == 'request'"
            " for s in e['request']['segments'] if s.get('message_type') in (71, 72, 73, 74)]",
            std::vector<unsigned char>(log.begin(), log.end()));
    }
    int lastSession() {
        const std::string l = server.control("\"cmd\": \"log\"");
        // The last entry in the log belongs to the session used most recently. The 11 is the
        // length of the searched text, and stoi stops at the first character that is not a digit.
        // A log without a session gives 0.
        const size_t at = l.rfind("\"session\": ");
        return at == std::string::npos ? 0 : std::stoi(l.substr(at + 11));
    }

    // Declared first so that it is destroyed last, after the connection to it. In the same way
    // `info` comes last, because it refers to the statement and the columns.
    keldor::test::LoopbackServer server{1};
    keldor::test::ConnectingTestBed bed;
    Error error{bed.runtime.createSpinlock(bed.runtime.global_allocator()), bed.runtime.global_allocator()};
    std::unique_ptr<keldor::test::TestResultSetOwner> statement;
    Conversion::TranslatorCollection columns{bed.runtime.global_allocator()};
    std::unique_ptr<FetchInfo> info;
};

// The cases build on each other, since the cursor keeps its position on the server: the first
// "next" brings 6 to 9 and the second 10 to 12, and after "first" has brought 1 to 3, "next"
// brings 4 and 5. Reordering them changes the expected rows. Offset -5 in 25 rows is row 21, so a
// request for 10 rows brings only five.
TEST_F(FetchRequestTest, EachCommandSendsItsPartsAndGetsItsWindow) {
    struct Case {
        const char* what;
        int command;       // 71 next, 72 absolute, 74 first
        int64_t offset;
        int64_t size;
        std::string rows;  // list slice of the table
        std::string parts; // decoded fetch size and options parts
    };
    // The cursor has sent rows 1..5 with the execute reply.
    const Case cases[] = {
        {"next continues behind the execute reply", 71, 0, 4, values(6, 9), "[45,1,\"04000000\",null]"},
        {"next again", 71, 0, 3, values(10, 12), "[45,1,\"03000000\",null]"},
        {"absolute from the end", 72, -5, 10, values(21, 25),
         "[45,1,\"0a000000\",null],[44,1,null,[[1,4,-5]]]"},
        {"absolute row", 72, 12, 2, values(12, 13), "[45,1,\"02000000\",null],[44,1,null,[[1,4,12]]]"},
        {"first", 74, 0, 3, values(1, 3), "[45,1,\"03000000\",null]"},
        {"next after first", 71, 0, 2, values(4, 5), "[45,1,\"02000000\",null]"},
        {"absolute beyond the end", 72, 40, 2, "none", "[45,1,\"02000000\",null],[44,1,null,[[1,4,40]]]"},
    };
    FetchInfo& fetch = openCursor();
    const std::string id = hexOf(fetch.getResultSetID().data(), 8);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Cleared for each case, so that the log holds exactly one fetch to compare.
        server.control("\"cmd\": \"clear_log\"");
        ReplyPacket reply;
        // Starts as a failure, so a case with a command that none of the branches handles does not
        // pass.
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        if (k.command == 71) rc = fetch.executeFetchNext(k.size, reply);
        if (k.command == 72) rc = fetch.executeFetchAbsolute(k.offset, k.size, reply);
        if (k.command == 74) rc = fetch.executeFetchFirst(k.size, reply);
        EXPECT_EQ(KELDOR_OK, rc);
        EXPECT_EQ(k.rows, rowsOf(reply));
        // The 0 behind the command is the commit flag, as auto-commit is off here. The fetch size
        // appears as little-endian hex, so 10 is "0a000000".
        EXPECT_EQ("[[" + std::to_string(k.command) + ",0,[[13,1,\"" + id + "\",null]," + k.parts + "]]]",
                  loggedFetches());
    }
    // One count for each of the seven cases. The execute request that opened the cursor did not go
    // through the fetch information and is not counted.
    EXPECT_EQ(7u, statement->eventCount(StatementProfile::FETCHCOUNT_STMT));
}

TEST_F(FetchRequestTest, PositionZeroAndRelativeFetchesSendNoOptionsOrTheirOffset) {
    FetchInfo& fetch = openCursor();
    const std::string id = hexOf(fetch.getResultSetID().data(), 8);
    server.control("\"cmd\": \"clear_log\"");
    ReplyPacket reply;
    fetch.executeFetchRelative(3, 2, reply);
    // Empties the packet before the second fetch uses it again.
    reply.release();
    // Position 0 sends no fetch options; the server then has no position.
    EXPECT_EQ(KELDOR_NOT_OK, fetch.executeFetchAbsolute(0, 10, reply));
    EXPECT_NE(0, fetch.getError().getErrorCode());
    // The log was cleared once, so both requests are in it. The relative fetch has its offset 3 in
    // a part of kind 44; the absolute fetch at 0 has the id and the size, 10, and no such part.
    EXPECT_EQ("[[73,0,[[13,1,\"" + id + "\",null],[45,1,\"02000000\",null],[44,1,null,[[1,4,3]]]]]," +
                  "[72,0,[[13,1,\"" + id + "\",null],[45,1,\"0a000000\",null]]]]",
              loggedFetches());
}

TEST_F(FetchRequestTest, FetchSizeBeyondThe32BitRangeIsSentAsItsLargestValue) {
    FetchInfo& fetch = openCursor();
    server.control("\"cmd\": \"clear_log\"");
    ReplyPacket reply;
    // 2^33 does not fit into 32 bits and is sent as 2147483647, "ffffff7f" in little-endian hex.
    // The server answers with the 20 rows that are left, 6 to 25.
    EXPECT_EQ(KELDOR_OK, fetch.executeFetchNext(int64_t(1) << 33, reply));
    EXPECT_EQ(values(6, 25), rowsOf(reply));
    EXPECT_NE(std::string::npos, loggedFetches().find("[45,1,\"ffffff7f\",null]"));
}

TEST_F(FetchRequestTest, AutoCommitGoesWithTheRequest) {
    FetchInfo& fetch = openCursor(5, true);
    // Switched on only after the cursor was opened, so the execute request still went out without
    // the commit flag.
    c().setAutoCommit(true);
    server.control("\"cmd\": \"clear_log\"");
    ReplyPacket reply;
    fetch.executeFetchNext(5, reply);
    // Position 0 means that the log's first fetch starts with type 71 and commit flag 1.
    EXPECT_EQ(0u, loggedFetches().find("[[71,1,"));
    c().setAutoCommit(false);
}

TEST_F(FetchRequestTest, StaleResultSetIdFailsWithoutARequest) {
    FetchInfo& open = openCursor();
    unsigned char bytes[8];
    std::memcpy(bytes, open.getResultSetID().data(), 8);
    // The id bytes are those of the open cursor and only the stamp differs, so it is the stamp
    // alone that makes the connection refuse this id.
    FetchInfo stale(*statement, ResultSetID(bytes, 4711), &columns, true);
    server.control("\"cmd\": \"clear_log\"");
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("s:a");
    ReplyPacket reply;
    EXPECT_EQ(KELDOR_NOT_OK, stale.executeFetchNext(5, reply));
    const std::string text = trace.stop();
    EXPECT_EQ(-10108, stale.getError().getErrorCode());
    // No fetch reached the server: the check comes before the request is built.
    EXPECT_EQ("[]", loggedFetches());
    EXPECT_NE(std::string::npos, text.find("IS NOT VALID FOR CONNECTION")) << text;
    EXPECT_NE(std::string::npos, text.find("MUST HAVE RECONNECTED")) << text;
    EXPECT_NE(std::string::npos, text.find("::RECONNECT ERROR SET - executeFetchCommand - ")) << text;
}

TEST_F(FetchRequestTest, ServerErrorsAndWarningsOnAFetch) {
    struct Case {
        const char* what;
        const char* fault;
        KELDOR_Retcode rc;
        int code;
    };
    const Case cases[] = {
        {"numeric overflow", "\"action\": \"error\", \"code\": 314", KELDOR_OVERFLOW, 314},
        {"client overflow number", "\"action\": \"error\", \"code\": -10811", KELDOR_OVERFLOW, -10811},
        {"plain error", "\"action\": \"error\", \"code\": 1000", KELDOR_NOT_OK, 1000},
        {"warning only", "\"action\": \"warning_only\", \"code\": 1000", KELDOR_SUCCESS_WITH_INFO, 1000},
    };
    // One row per fetch, so the table has rows left for every case.
    FetchInfo& fetch = openCursor(1);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Aimed at this connection's session and at message type 71, so it is the FetchNext below
        // that meets the fault. The plain error and the warning share the code 1000, which shows
        // that the return code depends on the kind of answer and not on the number.
        server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(lastSession()) +
                       ", \"message_type\": 71, " + k.fault);
        ReplyPacket reply;
        EXPECT_EQ(k.rc, fetch.executeFetchNext(1, reply)) << keldor::test::allErrorTexts(fetch.getError());
        EXPECT_EQ(k.code, fetch.getError().getErrorCode());
    }
    // An id the server does not know is an error of the server.
    unsigned char unknown[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    // With the open cursor's stamp the id passes the connection check, so here the request is sent
    // and the server itself refuses it, unlike a stale id.
    FetchInfo gone(*statement, ResultSetID(unknown, fetch.getResultSetID().m_cstamp), &columns, true);
    ReplyPacket reply;
    EXPECT_EQ(KELDOR_NOT_OK, gone.executeFetchNext(1, reply));
    EXPECT_TRUE(static_cast<bool>(gone.getError()));
}

TEST_F(FetchRequestTest, SqlTraceOfAFetch) {
    FetchInfo& fetch = openCursor();
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("s:a");
    ReplyPacket reply;
    fetch.executeFetchAbsolute(-3, 7, reply);
    // Must run before the trace stops: building the chunk is what writes the buffer start and end
    // lines. The last 3 of 25 rows are 23 to 25, although 7 were asked for.
    EXPECT_EQ(values(23, 25), rowsOf(reply, FetchChunk::TYPE_ABSOLUTE_DOWN, -3));
    const std::string text = trace.stop();
    EXPECT_NE(std::string::npos, text.find("FETCH BUFFER START: -3\nFETCH BUFFER END  : -1\n")) << text;
    // The trace shows the id as upper-case hex, a colon and the stamp, so the hex text is
    // converted first. The cast to unsigned char is needed because toupper is undefined for
    // negative values.
    const std::string id = "RESULT[" + [&] {
        std::string h = hexOf(fetch.getResultSetID().data(), 8);
        for (char& ch : h) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        return h;
    }() + ":" + std::to_string(fetch.getResultSetID().m_cstamp) + "]";
    EXPECT_NE(std::string::npos, text.find("::FETCH " + id + " ")) << text;
    EXPECT_NE(std::string::npos, text.find("FETCH TYPE: 72\n")) << text;
    // The size asked for, not the three rows that came back.
    EXPECT_NE(std::string::npos, text.find("FETCH SIZE: 7\n")) << text;
    EXPECT_NE(std::string::npos, text.find("FETCH OFFSET: -3\n")) << text;
}

}  // namespace
