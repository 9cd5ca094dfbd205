// The result set against the loopback test server: move sequences compared
// with Python list indexing at several fetch sizes, forward-only and
// scrollable, with and without a row limit; when requests go; the server
// cursor released after every way a result ends, and never twice; the
// fetch and row-set size settings and the validity checks.
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iomanip>
#include <limits>
#include <sstream>
#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMoves.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetTesting.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TraceCapture.hpp"
#include "tests/support/AllocatorOwned.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using KELDOR::ResultSet;
using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using keldor::test::QueryOptions;
using keldor::test::QueryTestBed;
using keldor::test::ResultSetPtr;

// The tests compute with this count: nums holds 10 to 250, so row k has the value 10 * k, "abs:26"
// is one past the end and "abs:-25" is row 1. A different count would also need new literals in
// the move sequences and in the expected row numbers.
constexpr int TableRows = 25;
constexpr auto ForwardOnly = KELDOR_Statement::FORWARD_ONLY;
constexpr auto Scrollable = KELDOR_Statement::SCROLL_INSENSITIVE;

// One server and one connection serve the whole suite, so the request log and the open-cursor
// count are shared state. A test has to close the result sets it opens on the shared connection,
// or the cursor check in the next SetUp fails. Tests that break or drop a session, or starve it of
// memory, make a QueryTestBed of their own.
class ResultSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new keldor::test::LoopbackServer(1);
        bed = new QueryTestBed(*server);
        ASSERT_TRUE(bed->connected()) << bed->connection().applicationCheckError().getErrorText();
        ASSERT_TRUE(bed->execute("CREATE TABLE nums (n INTEGER)")) << bed->failure();
        ASSERT_TRUE(bed->execute("CREATE TABLE hundred (n INTEGER)")) << bed->failure();
        ASSERT_TRUE(bed->execute("CREATE TABLE lobs (n INTEGER, b BLOB)")) << bed->failure();
        // Builds the row list of one multi-row insert: k = 1 gives "(10)", k = 2 appends ", (20)",
        // and so on up to "(1000)". The first 25 of these values also go into nums, one statement
        // each. Nothing goes into lobs, which serves as the empty result with a LOB column.
        std::string values;
        for (int k = 1; k <= 100; ++k) {
            if (k <= TableRows) {
                ASSERT_TRUE(bed->execute("INSERT INTO nums VALUES (" + std::to_string(10 * k) + ")"));
            }
            values += (k > 1 ? ", (" : "(") + std::to_string(10 * k) + ")";
        }
        ASSERT_TRUE(bed->execute("INSERT INTO hundred VALUES " + values)) << bed->failure();
        ASSERT_TRUE(bed->commit());
    }
    // The bed goes first: its destructor closes the connection, and it holds a reference to the
    // server. The pointers are reset so that a later SetUp would stop at its null check.
    static void TearDownTestSuite() {
        delete bed;
        delete server;
        bed = nullptr;
        server = nullptr;
    }
    // A cursor left open by an earlier test is reported here, before it can distort this test's
    // counts. The log is emptied because requests() counts matches in the whole log, including
    // those of earlier tests.
    void SetUp() override {
        ASSERT_NE(nullptr, bed);
        ASSERT_EQ(0, bed->openCursors());
        bed->clearLog();
    }
    // The fetch size property belongs to the shared connection and overrides the size a statement
    // asks for. Setting it back to 0 here also covers a test that left early on a failed
    // assertion; otherwise the chunk sizes of later tests would change.
    void TearDown() override { KELDOR::ConnectionTesting::setFetchSize(bed->connection(), 0); }

    // Reports a failure with EXPECT because a function that returns a value cannot use the fatal
    // ASSERT macros. The null pointer still reaches the caller, so each test asserts on it before
    // using the result set.
    static ResultSetPtr query(const std::string& sql, const QueryOptions& options) {
        ResultSetPtr rs = bed->query(sql, options);
        EXPECT_NE(nullptr, rs) << bed->failure();
        return rs;
    }
    // A row limit of 0 means no limit. Holdability keeps its default, hold over commit; a test
    // that needs a cursor closed by the commit changes the returned options.
    static QueryOptions options(KELDOR_Statement::ResultSetType type, int64_t fetchsize, int64_t maxrows = 0) {
        QueryOptions o;
        o.type = type;
        o.fetchsize = fetchsize;
        o.maxrows = maxrows;
        return o;
    }
    static int errorCode(ResultSet& rs) { return rs.applicationCheckError().getErrorCode(); }
    // A null text becomes an empty string, since std::string must not be built from a null
    // pointer.
    static std::string errorText(ResultSet& rs) {
        const char* text = rs.applicationCheckError().getErrorText();
        return text != nullptr ? text : "";
    }
    // Every entry, for the messages of failed checks: a shortage is counted
    // behind a warning.
    static std::string errorTexts(ResultSet& rs) { return keldor::test::allErrorTexts(rs.applicationCheckError()); }

    static keldor::test::LoopbackServer* server;
    static QueryTestBed* bed;
};

keldor::test::LoopbackServer* ResultSetTest::server = nullptr;
QueryTestBed* ResultSetTest::bed = nullptr;

// ------------------------------------------------------------ moves against list indexing

struct Sequence {
    KELDOR_Statement::ResultSetType type;
    // Steps separated by commas. "abs:" and "rel:" carry a row or distance, and "*N" repeats a
    // step: "next*27" over 25 rows reaches each row once and then asks twice more past the end.
    const char* moves;
};

// Each sequence runs with and without the row limit of 7, so one step can hit in one run and miss
// in another: "abs:7" is a middle row of 25 and the last row of 7, while "abs:-25" is row 1 of 25
// and lies before the first row of 7.
const Sequence Sequences[] = {
    {ForwardOnly, "next*27"},
    {ForwardOnly, "next,prev,next,next,prev,rel:0,rel:2,rel:5,first,rel:-1,abs:3,next*25,prev,rel:1"},
    {ForwardOnly, "rel:4,rel:1,first,next*3,first,rel:30,next"},
    {ForwardOnly, "first,next,first,next*9,first,next,first,last"},
    {ForwardOnly, "prev,rel:0,rel:1,prev,next,rel:23,next,next,first"},
    // A refused first keeps the start that relative moves count from.
    {ForwardOnly, "next*3,first,next*6,first,rel:3"},
    {Scrollable, "next*27,prev,prev,first,prev,prev"},
    {Scrollable, "abs:5,next,prev,prev,abs:-1,prev,abs:-25,prev,abs:26,prev,first,rel:3,rel:-2,rel:24,abs:-26,next,"
                 "last,abs:0"},
    {Scrollable, "abs:-3,next,next,next,prev,rel:-5,abs:6,rel:0,rel:-30,next,rel:10,abs:-8,rel:3"},
    {Scrollable, "abs:-1,abs:-10,abs:10,next*4,abs:1,prev,rel:1,abs:7,prev*3,abs:-30,rel:2"},
    {Scrollable, "abs:25,next,prev,abs:-25,prev,next,abs:7,rel:-12,rel:-1,rel:0,rel:6,abs:8"},
    // Rows and distances at the ends of the range.
    {Scrollable, "abs:5,rel:9223372036854775807,abs:-5,rel:-9223372036854775808,abs:-3,rel:9223372036854775807,"
                 "abs:-9223372036854775808,abs:9223372036854775807,abs:4,rel:-9223372036854775808"},
    {ForwardOnly, "next,rel:9223372036854775807,next"},
};

TEST_F(ResultSetTest, MoveSequencesReachTheRowsListIndexingReaches) {
    // The sizes put chunk borders in different places among the 25 rows: 1 gives every row its own
    // chunk, 3 ends with a chunk of a single row, 10 gives chunks of 10, 10 and 5, and 32767
    // brings everything with the first reply.
    for (const int64_t fetchsize : {1, 3, 10, 32767}) {
        for (const int64_t maxrows : {0, 7}) {
            for (const Sequence& sequence : Sequences) {
                const bool forwardOnly = sequence.type == ForwardOnly;
                SCOPED_TRACE("fetch size " + std::to_string(fetchsize) + ", row limit " + std::to_string(maxrows) +
                             (forwardOnly ? ", forward-only: " : ", scrollable: ") + sequence.moves);
                bed->clearLog();
                ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(sequence.type, fetchsize, maxrows));
                ASSERT_NE(nullptr, rs);
                keldor::test::checkWalk(*rs, TableRows, maxrows, forwardOnly, fetchsize, sequence.moves);
                rs->close();
                EXPECT_EQ(0, bed->openCursors());
                // At most one close request: a forward-only result read to its end needs none,
                // because the server has closed its cursor already. The open-cursor check above
                // proves the release in either case.
                EXPECT_GE(1u, bed->requests("CloseResultSet"));
            }
        }
    }
}

// ------------------------------------------------------------ when requests go

TEST_F(ResultSetTest, TenNextOnATenRowChunkSendNothingAndTheEleventhOneFetchNext) {
    for (const auto type : {ForwardOnly, Scrollable}) {
        ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(type, 10));
        ASSERT_NE(nullptr, rs);
        // Without this, the second pass of the loop would also count the FetchNext that the first
        // pass sent.
        bed->clearLog();
        for (int k = 1; k <= 10; ++k) {
            ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
            EXPECT_EQ(10 * k, QueryTestBed::intValue(*rs));
        }
        EXPECT_EQ(0u, bed->fetches());
        ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
        EXPECT_EQ(110, QueryTestBed::intValue(*rs));
        EXPECT_EQ(1u, bed->requests("FetchNext"));
        // The total over the three fetch kinds is checked as well, so that a FetchAbsolute or
        // FetchFirst sent besides the FetchNext would show.
        EXPECT_EQ(1u, bed->fetches());
        rs->close();
        EXPECT_EQ(0, bed->openCursors());
    }
}

// From a row, from after the last row and from an empty result the cursor
// goes before the first row without a request; the next move starts at row
// 1 again. A forward-only result refuses and keeps its row.
TEST_F(ResultSetTest, MoveBeforeFirstSendsNothingAndNextStartsAgain) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 10));
    ASSERT_NE(nullptr, rs);
    // The starting points are a row inside the first chunk, the last row, the place after the last
    // row, and a plain step. Each pass ends on row 1, so the final "next" starts its check from
    // row 2.
    for (const char* from : {"abs:7", "abs:-1", "abs:26", "next"}) {
        SCOPED_TRACE(from);
        keldor::test::moveResultSet(*rs, from);
        bed->clearLog();
        // No data found is the successful answer here, since the cursor then stands on no row; the
        // error object has to stay empty. The fetch count is taken before the following next(),
        // which may need a request to get row 1 back.
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->moveBeforeFirst());
        EXPECT_EQ(ResultSet::POSITION_BEFORE_FIRST, rs->getPositionState());
        EXPECT_EQ(0, errorCode(*rs));
        EXPECT_EQ(0u, bed->fetches());
        ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
        EXPECT_EQ(10, QueryTestBed::intValue(*rs));
    }
    rs->close();

    ResultSetPtr empty = query("SELECT n FROM nums WHERE n < 0", options(Scrollable, 10));
    ASSERT_NE(nullptr, empty);
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, empty->moveBeforeFirst());
    EXPECT_EQ(ResultSet::POSITION_BEFORE_FIRST, empty->getPositionState());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, empty->next());
    empty->close();

    ResultSetPtr forward = query("SELECT n FROM nums ORDER BY n", options(ForwardOnly, 10));
    ASSERT_NE(nullptr, forward);
    for (int row = 1; row <= 3; ++row) ASSERT_EQ(KELDOR_OK, forward->next()) << errorTexts(*forward);
    // The refusal leaves the cursor on row 3, which the next() below proves by reaching row 4 with
    // the value 40.
    EXPECT_EQ(KELDOR_NOT_OK, forward->moveBeforeFirst());
    EXPECT_EQ(-10503, errorCode(*forward));
    EXPECT_EQ(ResultSet::POSITION_INSIDE, forward->getPositionState());
    ASSERT_EQ(KELDOR_OK, forward->next()) << errorTexts(*forward);
    EXPECT_EQ(40, QueryTestBed::intValue(*forward));
    forward->close();
}

// Moves to the end of the result: a move that fails on the way fails the
// test with the result set's error.
void readToTheEnd(ResultSet& rs) {
    KELDOR_Retcode rc = KELDOR_OK;
    while ((rc = rs.next()) == KELDOR_OK) {
    }
    // The loop ends on the end of data and on an error alike, so the two are told apart here.
    // ADD_FAILURE does not stop the calling test, which goes on with its own checks.
    if (rc != KELDOR_NO_DATA_FOUND) ADD_FAILURE()
        << "reading to the end: " << rs.applicationCheckError().getErrorText();
}

TEST_F(ResultSetTest, AbsoluteNearTheKnownEndFetchesAWindowEndingThere) {
    ResultSetPtr rs = query("SELECT n FROM hundred ORDER BY n", options(Scrollable, 30));
    ASSERT_NE(nullptr, rs);
    // Reading to the end is what makes the row count known. Only then can the fetch for row 90 be
    // placed against the end of the result.
    readToTheEnd(*rs);
    ASSERT_EQ(100, rs->getResultCount());
    bed->clearLog();
    ASSERT_EQ(KELDOR_OK, rs->absolute(90)) << errorTexts(*rs);
    EXPECT_EQ(900, QueryTestBed::intValue(*rs));
    const std::string log = bed->log();
    // A window of 30 rows starting at row 90 would run to row 119, past the 100 rows there are. It
    // is moved back to start at 100 - 30 + 1 = 71, the last number in the logged option.
    EXPECT_NE(std::string::npos, log.find("\"options\": [[1, 4, 71]]")) << log;
    // The rows 71 to 100 are now at hand: going back is free.
    bed->clearLog();
    for (int row = 89; row >= 71; --row) {
        ASSERT_EQ(KELDOR_OK, rs->previous()) << errorTexts(*rs);
        EXPECT_EQ(10 * row, QueryTestBed::intValue(*rs));
    }
    EXPECT_EQ(0u, bed->fetches());
    rs->close();
}

TEST_F(ResultSetTest, ForwardOnlyFirstAfterTheFirstChunkFailsWithoutARequest) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(ForwardOnly, 3));
    ASSERT_NE(nullptr, rs);
    // With chunks of three rows, the fourth next() brings in the second chunk and row 1 is no
    // longer at hand. A forward-only cursor cannot get it back, so first() is refused on the
    // client without asking the server.
    for (int k = 0; k < 4; ++k) ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    bed->clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, rs->first());
    EXPECT_EQ(-10503, errorCode(*rs));
    EXPECT_EQ(0u, bed->fetches());
    // The cursor stays where it was and goes on from there.
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(50, QueryTestBed::intValue(*rs));
    rs->close();
}

TEST_F(ResultSetTest, NextAfterANewFetchSizeContinuesBehindTheCurrentRow) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 10));
    ASSERT_NE(nullptr, rs);
    for (int k = 0; k < 4; ++k) ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    ASSERT_EQ(KELDOR_OK, rs->setFetchSize(5)) << errorTexts(*rs);
    bed->clearLog();
    // Row 5 was in the ten-row chunk already, yet the new size makes the result set fetch again.
    // The request names row 5 as its start, so the rows continue without a gap or a repeat.
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(50, QueryTestBed::intValue(*rs));
    EXPECT_EQ(1u, bed->requests("FetchAbsolute"));
    EXPECT_NE(std::string::npos, bed->log().find("\"options\": [[1, 4, 5]]"));
    std::vector<int64_t> seen;
    KELDOR_Retcode rc = KELDOR_OK;
    while ((rc = rs->next()) == KELDOR_OK) seen.push_back(QueryTestBed::intValue(*rs));
    ASSERT_EQ(KELDOR_NO_DATA_FOUND, rc) << errorTexts(*rs);
    // Row 5 was read above, which leaves rows 6 to 25: twenty values from 60 to 250.
    ASSERT_EQ(20u, seen.size());
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(static_cast<int64_t>(60 + 10 * k), seen[k]);
    // Setting the same size again forces nothing.
    ASSERT_EQ(KELDOR_OK, rs->absolute(3)) << errorTexts(*rs);
    // The size is 5 already, so the chunk in memory stays valid and row 4 comes out of it without
    // a request.
    ASSERT_EQ(KELDOR_OK, rs->setFetchSize(5)) << errorTexts(*rs);
    bed->clearLog();
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(0u, bed->fetches());
    rs->close();
}

// ------------------------------------------------------------ the server cursor after every end

TEST_F(ResultSetTest, EveryEndReleasesTheServerCursorOnce) {
    struct End {
        const char* name;
        const char* sql;
        KELDOR_Statement::ResultSetType type;
        // A plain function pointer is enough because the lambdas in the table capture nothing.
        void (*reach)(ResultSet&);
        // Ends the result with drop() instead of close(); both have to release the cursor.
        bool drop;
        // How many CloseResultSet requests the end may cost. It is 0 where the server closed the
        // cursor by itself: a forward-only result read to its end, or an empty one without a LOB
        // column. A scrollable result stays open on the server even at its end and costs 1.
        size_t closeRequests;
    };
    const End ends[] = {
        {"forward-only end of data", "SELECT n FROM nums", ForwardOnly,
         [](ResultSet& rs) { readToTheEnd(rs); }, false, 0},
        {"scrollable end of data", "SELECT n FROM nums", Scrollable,
         [](ResultSet& rs) { readToTheEnd(rs); }, false, 1},
        {"close at once", "SELECT n FROM nums", ForwardOnly, [](ResultSet&) {}, false, 1},
        {"close mid-way", "SELECT n FROM nums", ForwardOnly,
         [](ResultSet& rs) { for (int k = 0; k < 5; ++k) rs.next(); }, false, 1},
        {"drop mid-way", "SELECT n FROM nums", Scrollable, [](ResultSet& rs) { rs.absolute(7); }, true, 1},
        {"absolute miss past the end", "SELECT n FROM nums", Scrollable,
         [](ResultSet& rs) { rs.absolute(1000); }, false, 1},
        {"absolute miss before the start", "SELECT n FROM nums", Scrollable,
         [](ResultSet& rs) { rs.absolute(-1000); }, false, 1},
        {"empty forward-only", "SELECT n FROM nums WHERE n < 0", ForwardOnly,
         [](ResultSet& rs) { rs.next(); }, false, 0},
        {"empty scrollable", "SELECT n FROM nums WHERE n < 0", Scrollable, [](ResultSet& rs) { rs.next(); }, true,
         1},
        {"empty with a LOB column", "SELECT n, b FROM lobs", ForwardOnly, [](ResultSet& rs) { rs.next(); }, false,
         1},
    };
    for (const End& end : ends) {
        SCOPED_TRACE(end.name);
        bed->clearLog();
        // Chunks of three rows keep the 25 rows from arriving with the first reply, so the cursor
        // is still open on the server when a non-empty case starts its moves.
        ResultSetPtr rs = query(end.sql, options(end.type, 3));
        ASSERT_NE(nullptr, rs);
        end.reach(*rs);
        if (end.drop)
            rs->drop();
        else
            rs->close();
        EXPECT_EQ(0, errorCode(*rs)) << errorTexts(*rs);
        EXPECT_EQ(0, bed->openCursors());
        EXPECT_EQ(end.closeRequests, bed->requests("CloseResultSet"));
        // Closing and dropping again must send nothing: the count after both calls equals the one
        // taken after the first end.
        rs->close();
        rs->drop();
        EXPECT_EQ(end.closeRequests, bed->requests("CloseResultSet")) << "closed twice";
    }
}

TEST_F(ResultSetTest, ACloseOnCommitResultAfterTheCommitIsClosedWithoutARequest) {
    QueryOptions o = options(Scrollable, 3);
    // With this setting the commit ends the cursor on the server. The result set has to notice
    // that by itself, since no call on it takes place between the commit and the checks.
    o.holdability = KELDOR_Statement::CURSOR_CLOSE_ON_COMMIT;
    ResultSetPtr rs = query("SELECT n FROM nums", o);
    ASSERT_NE(nullptr, rs);
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    ASSERT_TRUE(bed->commit());
    EXPECT_EQ(0, bed->openCursors());
    EXPECT_EQ(KELDOR_NOT_OK, rs->assertNotClosed());
    EXPECT_EQ("Result set is closed (transaction end)", errorText(*rs));
    EXPECT_EQ(KELDOR_NOT_OK, rs->next());
    EXPECT_EQ(-10500, errorCode(*rs));
    bed->clearLog();
    // The cursor is gone already, so close() only settles the client's side: the result set counts
    // as closed and no CloseResultSet goes out.
    rs->close();
    EXPECT_TRUE(rs->isClosed());
    EXPECT_EQ(0u, bed->requests("CloseResultSet"));
}

TEST_F(ResultSetTest, CloseWithoutASessionChangesNothing) {
    // Uses a connection of its own, because closing all its sessions would leave the shared one
    // unusable for later tests.
    QueryTestBed other(*server);
    ASSERT_TRUE(other.connected()) << other.connection().applicationCheckError().getErrorText();
    ResultSetPtr rs = other.query("SELECT n FROM nums", options(Scrollable, 3));
    ASSERT_NE(nullptr, rs) << other.failure();
    other.connection().getPhysicalConnections().closeAll();
    // Without a session the release cannot be sent. close() then reports the error and takes
    // nothing apart: the result set is not marked closed and keeps its chunk and its column
    // description.
    rs->close();
    EXPECT_EQ("Session not connected", errorText(*rs));
    EXPECT_FALSE(rs->isClosed());
    EXPECT_NE(nullptr, rs->getCurrentChunk());
    EXPECT_EQ(1, rs->getColumnCount());
    rs.reset();
    // The counter covers all sessions of the server, so the shared connection can watch the cursor
    // of the dropped one disappear. The wait is bounded at 100 tries of 20 ms, about two seconds.
    EXPECT_EQ(0, bed->settledOpenCursors()) << "the dropped session's cursor ends with it";
}

TEST_F(ResultSetTest, TheSqlTraceShowsMovesSettingsAndTheWithdrawnEndOfData) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 32767));
    ResultSetPtr forward = query("SELECT n FROM nums ORDER BY n", options(ForwardOnly, 32767));
    ASSERT_NE(nullptr, rs);
    ASSERT_NE(nullptr, forward);
    // Tracing starts after both queries have run, and the text is taken before the closes, so it
    // covers just the moves and settings in between. At this fetch size all 25 rows are in memory,
    // and the moves work on the first chunk.
    keldor::test::TraceCapture trace(bed->bed.runtime);
    trace.start("a");
    ASSERT_EQ(KELDOR_OK, rs->absolute(25)) << errorTexts(*rs);
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
    // Counts from after the last row, that is from row 26, and so reaches row 24.
    EXPECT_EQ(KELDOR_OK, rs->relative(-2)) << errorTexts(*rs);
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, forward->relative(30));
    EXPECT_EQ(0, errorCode(*forward)) << "the end of data is withdrawn from the error object";
    EXPECT_EQ(25, rs->getResultCount());
    ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(2)) << errorTexts(*rs);
    const std::string text = trace.stop();
    // Rebuilds the id as the trace prints it: each id byte as two uppercase hex digits, then a
    // colon and the stamp in decimal. The width applies to one output only and is set again for
    // every byte, while hex stays in force until dec is written.
    std::ostringstream id;
    id << "RESULT[";
    for (unsigned char byte : rs->getResultSetID().m_resultsetid)
        id << std::uppercase << std::hex << std::setw(2) << std::setfill('0') << static_cast<int>(byte);
    id << std::dec << ":" << rs->getResultSetID().m_cstamp << "]";
    // Each record is searched for in the whole text, so the check is about presence, not order.
    for (const std::string& record :
         {std::string("::FETCH ABSOLUTE(25) "), std::string("::FETCH NEXT "), std::string("::FETCH RELATIVE(-2) "),
          std::string("::GET RESULT COUNT "), std::string("COUNT:25"), std::string("::SET ROWSET SIZE "),
          std::string("SIZE:2"), std::string("Row not found"), id.str()})
        EXPECT_NE(std::string::npos, text.find(record)) << record << " in\n" << text;
    rs->close();
    forward->close();
}

// ------------------------------------------------------------ failures

TEST_F(ResultSetTest, AFailedNextChunkFetchMakesEveryLaterMoveFail) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 3));
    ASSERT_NE(nullptr, rs);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    // The server forgets the cursor: the next chunk cannot come.
    KELDOR::Error error(bed->bed.runtime.createSpinlock(bed->alloc()), bed->alloc());
    // Closes the cursor behind the result set's back, with a separate error object so that the
    // result set learns nothing of it. It still believes the cursor is open and finds out when it
    // needs row 4.
    bed->connection().closeCursor(rs->getResultSetID(), error);
    EXPECT_EQ(KELDOR_NOT_OK, rs->next());
    EXPECT_NE(0, errorCode(*rs));
    // Even rows that arrived with the first chunk are refused now, such as row 1 by "first" or
    // "abs:1": a lost next chunk ends the result set for all moves tried here.
    for (auto step : {"next", "first", "abs:1", "rel:-1", "prev"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(KELDOR_NOT_OK, keldor::test::moveResultSet(*rs, step));
        EXPECT_EQ("Result set is closed (error in previous fetch command)", errorText(*rs));
    }
    EXPECT_EQ(0, rs->getResultCount());
    EXPECT_EQ(3, rs->getFetchSize());
    rs->close();
}

TEST_F(ResultSetTest, AFailedAbsoluteFetchLeavesTheResultSetUsable) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 3));
    ASSERT_NE(nullptr, rs);
    // The fault strikes once: the first absolute(20) meets it and the second gets its window.
    // Unlike a failed next chunk, this failure must not close the result set.
    bed->fault("error", "\"message_type\": 72, \"code\": 2, \"text\": \"no window\"");
    EXPECT_EQ(KELDOR_NOT_OK, rs->absolute(20));
    EXPECT_NE(0, errorCode(*rs));
    ASSERT_EQ(KELDOR_OK, rs->absolute(20)) << errorTexts(*rs);
    EXPECT_EQ(200, QueryTestBed::intValue(*rs));
    rs->close();
}

// Every allocation of a move that fetches failing in turn: the move either
// reaches the row a clean run reaches, or fails with the row and position
// it started from. An absolute or first fetch that fails leaves the result
// usable (the move then succeeds when asked again); a failed next chunk
// closes it for every later move.
TEST_F(ResultSetTest, EveryAllocationFailureOfAFetchingMoveKeepsTheRowItStartedFrom) {
    struct Case {
        KELDOR_Statement::ResultSetType type;
        const char* before;
        const char* move;
        int64_t value;  // of the row the move reaches
        // Whether the same result set must still work after the failure. It is false for the two
        // moves that fetch the next chunk, since a failure there closes the result set.
        bool usableAfterFailure;
    };
    // With chunks of four rows these moves have to fetch: "next*4" uses up the first chunk and row
    // 5 needs another. The values follow from the rows: "abs:-2" is row 24, hence 240; "rel:-15"
    // from row 20 is row 5, hence 50; six steps back from row 10 end on row 4, hence 40.
    const Case cases[] = {
        {ForwardOnly, "next*4", "next", 50, false},
        {Scrollable, "next*4", "next", 50, false},
        {Scrollable, "abs:2", "abs:10", 100, true},
        {Scrollable, "abs:10", "abs:-2", 240, true},
        {Scrollable, "abs:10", "first", 10, true},
        {Scrollable, "abs:20", "rel:-15", 50, true},
        {Scrollable, "abs:10", "prev*6", 40, true},
    };
    // "step*N": the step and how often it is taken.
    const auto repeated = [](const std::string& text) {
        const size_t star = text.find('*');
        // Without a star, find() gives npos and substr(0, npos) returns the whole text, taken
        // once: "abs:10" becomes ("abs:10", 1) and "prev*6" becomes ("prev", 6).
        return std::make_pair(text.substr(0, star), star == std::string::npos ? 1 : std::stoi(text.substr(star + 1)));
    };
    // Declared before the connection that takes its memory from it, so it is destroyed after it.
    // The shared connection has no part in the failures.
    keldor::test::FaultAllocator allocator;
    QueryTestBed faulty(*server, allocator);
    ASSERT_TRUE(faulty.connected()) << faulty.connection().applicationCheckError().getErrorText();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " then " + c.move);
        size_t failures = 0;
        // Each pass repeats the case with a fresh result set and a later failure point. It leaves
        // the loop at the first point the move never reaches; 400 is just a bound against running
        // on forever.
        for (uint64_t n = 1; n < 400; ++n) {
            ResultSetPtr rs = faulty.query("SELECT n FROM nums ORDER BY n", options(c.type, 4));
            ASSERT_NE(nullptr, rs) << faulty.failure();
            const auto [first, firstTimes] = repeated(c.before);
            for (int t = 0; t < firstTimes; ++t) {
                ASSERT_EQ(KELDOR_OK, keldor::test::moveResultSet(*rs, first)) << errorTexts(*rs);
            }
            const int64_t value = QueryTestBed::intValue(*rs);
            const int64_t row = rs->getRowNumber();
            const ResultSet::PositionState state = rs->getPositionState();
            const auto [name, times] = repeated(c.move);
            // Armed only around the move under test: the query, the steps before it and the checks
            // afterwards run with memory available.
            allocator.failFrom(n);
            KELDOR_Retcode rc = KELDOR_OK;
            int done = 0;
            // The failing step is counted too, since the increment runs before the condition is
            // checked again. A first step that fails therefore leaves done at 1.
            for (; done < times && (rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND); ++done)
                rc = keldor::test::moveResultSet(*rs, name);
            const bool hit = allocator.failureHit();
            allocator.failAt(0);
            if (rc != KELDOR_OK && rc != KELDOR_NO_DATA_FOUND) {
                ++failures;
                EXPECT_TRUE(hit) << "allocation " << n << " " << errorTexts(*rs);
                // The remembered row is the starting row of the first step only. If the third of
                // six "prev" steps fails, the cursor rightly stands two rows further back, so the
                // comparison is left out.
                if (done == 1 && c.usableAfterFailure) {
                    EXPECT_EQ(value, QueryTestBed::intValue(*rs)) << "allocation " << n;
                    EXPECT_EQ(row, rs->getRowNumber()) << "allocation " << n;
                    EXPECT_EQ(state, rs->getPositionState()) << "allocation " << n;
                }
                if (c.usableAfterFailure) {
                    // Takes the remaining steps of a repeated move with memory available again and
                    // ignores their results. A single-step move has none left and is asked again
                    // below, where it must reach the row of a clean run.
                    for (; done < times; ++done) (void)keldor::test::moveResultSet(*rs, name);
                    if (done == times && times == 1) {
                        EXPECT_EQ(KELDOR_OK, keldor::test::moveResultSet(*rs, name))
                            << "allocation " << n << " " << errorTexts(*rs);
                        EXPECT_EQ(c.value, QueryTestBed::intValue(*rs)) << "allocation " << n;
                    }
                } else {
                    EXPECT_EQ(KELDOR_NOT_OK, rs->next()) << "allocation " << n;
                    EXPECT_EQ("Result set is closed (error in previous fetch command)", errorText(*rs));
                }
                rs->close();
                continue;
            }
            EXPECT_EQ(c.value, QueryTestBed::intValue(*rs)) << "allocation " << n << " rc " << rc;
            rs->close();
            // A move may succeed although an allocation failed on the way, so success alone does
            // not end the loop. Only a pass in which no allocation failed shows that every point
            // has been tried.
            if (!hit) break;
        }
        // Guards against an empty test: if the move never failed, nothing above would have checked
        // a failure.
        EXPECT_GE(failures, 1u);
    }
    EXPECT_EQ(0, bed->settledOpenCursors());
}

TEST_F(ResultSetTest, AFetchReplyFindingNoRowEndsTheResult) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 3));
    ASSERT_NE(nullptr, rs);
    for (int k = 0; k < 3; ++k) ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    // Three rows are used up, so the next move has to fetch, and its reply is marked as having
    // found no row. That counts as the end of the data and not as an error.
    bed->fault("row_not_found", "\"message_type\": 71");
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
    EXPECT_EQ(0, errorCode(*rs));
    EXPECT_TRUE(rs->isEmpty());
    EXPECT_EQ(ResultSet::POSITION_AFTER_LAST, rs->getPositionState());
    bed->clearLog();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
    EXPECT_EQ(0u, bed->fetches());
    rs->close();
    // The cursor was still open on the server after that reply, so the close has its one request
    // to send.
    EXPECT_EQ(1u, bed->requests("CloseResultSet"));
    EXPECT_EQ(0, bed->openCursors());
}

TEST_F(ResultSetTest, AFetchReplyWithAnEmptyUnmarkedRowsPartIsRefused) {
    // With one row per chunk, the second next() needs a new chunk, and a reply with fewer rows
    // than that has none at all. Without the not-found mark this is an error and not the end of
    // the data, and later moves are refused.
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 1));
    ASSERT_NE(nullptr, rs);
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    bed->fault("fewer_rows", "\"message_type\": 71");
    EXPECT_EQ(KELDOR_NOT_OK, rs->next());
    EXPECT_EQ(-10905, errorCode(*rs));
    EXPECT_EQ(KELDOR_NOT_OK, rs->next());
    EXPECT_EQ("Result set is closed (error in previous fetch command)", errorText(*rs));
    rs->close();
    EXPECT_EQ(0, bed->openCursors());
}

// ------------------------------------------------------------ settings and checks

TEST_F(ResultSetTest, FetchSizeComesFromThePropertyCappedToWhatARequestCarries) {
    struct Case {
        int64_t property;
        int64_t statement;
        // A property other than 0 wins over the statement's size. It is not held to 32767, so
        // 100000 stays, but it is cut to the largest 32-bit integer, 2147483647, because the
        // request carries the size as an int. A property of 0 leaves the statement's 500.
        int64_t expected;
    } cases[] = {
        {100, 32767, 100},
        {100000, 32767, 100000},
        {3000000000LL, 32767, 2147483647},
        {0, 500, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.property));
        KELDOR::ConnectionTesting::setFetchSize(bed->connection(), c.property);
        ResultSetPtr rs = query("SELECT n FROM nums", options(Scrollable, c.statement));
        ASSERT_NE(nullptr, rs);
        EXPECT_EQ(c.expected, rs->getFetchSize());
        rs->close();
    }
}

TEST_F(ResultSetTest, WithoutAPropertyTheDefaultFetchSizeIsWhatFitsOnePacket) {
    QueryTestBed other(*server);
    ASSERT_TRUE(other.connected()) << other.connection().applicationCheckError().getErrorText();
    const auto sessions = other.connection().getPhysicalConnections().getConnectionsRef();
    ASSERT_TRUE(sessions && !sessions->empty());
    const uint64_t packetsize = sessions->begin()->second->getPacketSize();
    // Makes sure that at least one row of 5000 bytes fits, so the quotient below is the real
    // expectation and not the minimum of one row.
    ASSERT_GT(packetsize, 5000u);
    EXPECT_EQ(static_cast<int64_t>(std::min<uint64_t>(packetsize / 5000, 32767)),
              other.estimated(5000, 32767)->getFetchSize());
    // From here on there is no session to ask for its packet size and 1 MiB is assumed: 1048576 /
    // 5000 = 209 rows, and 1048576 / 2000000 = 0, raised to 1. An estimated row size of 0 also
    // gives 1 instead of a division by zero.
    other.connection().getPhysicalConnections().closeAll();
    struct Case {
        std::size_t rowsize;
        int64_t statement;
        int64_t expected;
    } cases[] = {
        {5000, 32767, 209},   // 1 MiB without a session
        {20, 32767, 32767},   // 52428 rows fit, capped
        {2000000, 32767, 1},  // a row larger than the packet
        {0, 32767, 1},
        {5000, 500, 500},  // a size the statement chose stays
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rowsize) + " bytes a row");
        EXPECT_EQ(c.expected, other.estimated(c.rowsize, c.statement)->getFetchSize());
    }
}

TEST_F(ResultSetTest, SetFetchSizeTakesOneTo32767) {
    ResultSetPtr rs = query("SELECT n FROM nums", options(Scrollable, 100));
    ASSERT_NE(nullptr, rs);
    struct Case {
        int64_t given;
        KELDOR_Retcode rc;
        int64_t result;
    } cases[] = {{0, KELDOR_OK, 32767}, {12, KELDOR_OK, 12}, {40000, KELDOR_OK, 32767}, {-1, KELDOR_NOT_OK, 32767},
                 {1, KELDOR_OK, 1}};
    // The cases build on each other, as they run on one result set: the refused -1 leaves the
    // 32767 that 40000 was cut to. A size of 0 selects 32767. The refusal shows in the return code
    // only, the error object stays empty.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.given));
        EXPECT_EQ(c.rc, rs->setFetchSize(c.given));
        EXPECT_EQ(c.result, rs->getFetchSize());
        EXPECT_EQ(0, errorCode(*rs));
    }
    rs->close();
    EXPECT_EQ(KELDOR_NOT_OK, rs->setFetchSize(10));
    EXPECT_EQ("Result set is closed", errorText(*rs));
}

TEST_F(ResultSetTest, RowSetSizeKeepsItsStatusArrayAndWorksOnAClosedResultSet) {
    ResultSetPtr rs = query("SELECT n FROM nums", options(Scrollable, 10));
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(KELDOR_NOT_OK, rs->setRowSetSize(0));
    EXPECT_EQ("Rowset size must be >= 1", errorText(*rs));
    EXPECT_EQ(1u, rs->getRowSetSize());
    // Stands in for a fill that wrote ten statuses. Shrinking to 3 cuts the array, while growing
    // back to 10 leaves it at 3.
    rs->rowStatuses().resize(10, 0);
    ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(3)) << errorTexts(*rs);
    EXPECT_EQ(3u, rs->rowStatuses().size());
    ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(10)) << errorTexts(*rs);
    EXPECT_EQ(3u, rs->rowStatuses().size());
    EXPECT_EQ(10u, rs->getRowSetSize());
    rs->close();
    EXPECT_EQ(KELDOR_OK, rs->setRowSetSize(4)) << errorTexts(*rs);
    // On a closed result set the new size is stored, but getRowSetSize answers 0; the stored 4
    // shows only through the internal getter.
    EXPECT_EQ(0u, rs->getRowSetSize());
    EXPECT_EQ(4u, rs->getRowSetSizeInternal());

    // Shrinking before any fill wrote the larger row set's statuses still
    // leaves one status per row of the smaller one.
    ResultSetPtr fresh = query("SELECT n FROM nums", options(Scrollable, 10));
    ASSERT_NE(nullptr, fresh);
    ASSERT_EQ(KELDOR_OK, fresh->setRowSetSize(10)) << errorTexts(*fresh);
    // Raising the size adds no statuses: the array still has the single entry it was made with.
    // Shrinking to 3 then has to extend it, so that a caller reading three statuses stays inside
    // the array.
    EXPECT_EQ(1u, fresh->rowStatuses().size());
    ASSERT_EQ(KELDOR_OK, fresh->setRowSetSize(3)) << errorTexts(*fresh);
    EXPECT_EQ(std::vector<int>({1, 1, 1}),
              std::vector<int>(fresh->getRowStatus(), fresh->getRowStatus() + fresh->rowStatuses().size()));
    fresh->close();
}

// Callers read the statuses of as many rows as getFetchedRows reports: a
// smaller row set, or a close, leaves no count beyond the status array.
TEST_F(ResultSetTest, FetchedRowsNeverOutnumberTheRowStatuses) {
    const struct {
        const char* name;
        std::function<void(ResultSet&)> change;
        // The expected count after the change: 10 fetched rows are cut to 3 by the smaller row
        // set, stay 10 under the larger one because nothing new was fetched, and drop to 0 with
        // the close.
        uint32_t fetched;
    } cases[] = {
        {"a smaller row set", [](ResultSet& rs) { ASSERT_EQ(KELDOR_OK, rs.setRowSetSize(3)) << errorTexts(rs); }, 3},
        {"a larger row set", [](ResultSet& rs) { ASSERT_EQ(KELDOR_OK, rs.setRowSetSize(20)) << errorTexts(rs); }, 10},
        {"a close", [](ResultSet& rs) { rs.close(); }, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 32));
        ASSERT_NE(nullptr, rs);
        ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(10)) << errorTexts(*rs);
        ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
        ASSERT_EQ(KELDOR_OK, rs->fetch()) << errorTexts(*rs);
        EXPECT_EQ(10u, rs->getFetchedRows());
        c.change(*rs);
        EXPECT_EQ(c.fetched, rs->getFetchedRows());
        EXPECT_LE(rs->getFetchedRows(), rs->rowStatuses().size());
        rs->close();
    }
}

TEST_F(ResultSetTest, RowSetMovesStepByTheRowSetTheCursorStandsOn) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 10));
    ASSERT_NE(nullptr, rs);
    ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(2)) << errorTexts(*rs);
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(1, rs->getRowSetStartRow());
    ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(5)) << errorTexts(*rs);
    // Steps by the two rows of the row set the cursor stands on, not by the new size of 5: 1 + 2 =
    // 3. The move after it starts from a row set of five and reaches 3 + 5 = 8.
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(3, rs->getRowSetStartRow());
    ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(8, rs->getRowSetStartRow());
    ASSERT_EQ(KELDOR_OK, rs->previous()) << errorTexts(*rs);
    EXPECT_EQ(3, rs->getRowSetStartRow());
    // Five rows back from row 3 would be row -2. The move stops at row 1 instead, and only the one
    // after it leaves the result.
    ASSERT_EQ(KELDOR_OK, rs->previous()) << errorTexts(*rs);
    EXPECT_EQ(1, rs->getRowSetStartRow());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->previous());
    EXPECT_EQ(ResultSet::POSITION_BEFORE_FIRST, rs->getPositionState());
    // From after the last row, previous reaches the row set that ends at
    // the last row, or the one from row 1 when the result is shorter.
    readToTheEnd(*rs);
    ASSERT_EQ(ResultSet::POSITION_AFTER_LAST, rs->getPositionState());
    // The row set ending at the last row starts at 25 - 5 + 1 = 21. With the size of 30 set below,
    // the same sum gives -4, so row 1 is taken.
    ASSERT_EQ(KELDOR_OK, rs->previous()) << errorTexts(*rs);
    EXPECT_EQ(21, rs->getRowSetStartRow());
    EXPECT_EQ(210, QueryTestBed::intValue(*rs));
    ASSERT_EQ(KELDOR_NO_DATA_FOUND, rs->absolute(40));
    ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(30)) << errorTexts(*rs);
    ASSERT_EQ(KELDOR_OK, rs->previous()) << errorTexts(*rs);
    EXPECT_EQ(1, rs->getRowSetStartRow());
    EXPECT_EQ(10, QueryTestBed::intValue(*rs));
    rs->close();
}

TEST_F(ResultSetTest, RowSetMovesByTheLongestDistancesLeaveTheResult) {
    // Added to a start row, these distances can exceed the range of long, as 5 + longest does. The
    // move must end on the proper side of the result instead of wrapping round to the other.
    constexpr long longest = std::numeric_limits<long>::max();
    constexpr long shortest = std::numeric_limits<long>::min();
    struct Case {
        long start;
        long distance;
        ResultSet::PositionState reached;
    };
    // Row -5 is reached from the end while the row count is unknown.
    const Case cases[] = {
        {5, longest, ResultSet::POSITION_AFTER_LAST},
        {5, shortest, ResultSet::POSITION_BEFORE_FIRST},
        {-5, longest, ResultSet::POSITION_AFTER_LAST},
        {-5, shortest, ResultSet::POSITION_BEFORE_FIRST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("from " + std::to_string(c.start) + " by " + std::to_string(c.distance));
        ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(Scrollable, 10));
        ASSERT_NE(nullptr, rs);
        ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(3)) << errorTexts(*rs);
        ASSERT_EQ(KELDOR_OK, rs->absolute(c.start)) << errorTexts(*rs);
        // The start row stays negative, -5 and not 21, because reaching it from the end does not
        // tell how many rows there are. The relative move has to cope with such a row number.
        ASSERT_EQ(c.start, rs->getRowSetStartRow());
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->relative(c.distance));
        EXPECT_EQ(c.reached, rs->getPositionState());
        EXPECT_EQ(0, errorCode(*rs));
        rs->close();
    }
}

// The first row of every row set that next() reaches from `start`, walking
// a row-set cursor; and the same rows found by a plain row-by-row cursor
// that steps `size` rows at a time, the oracle.
std::vector<int64_t> rowSetStartsWalkedByNext(ResultSet& rs, long start, uint32_t size) {
    std::vector<int64_t> seen;
    if (rs.setRowSetSize(size) != KELDOR_OK || rs.absolute(start) != KELDOR_OK) return seen;
    // absolute() already stands on the first row set, so its value is taken before the first
    // next(). The size check ends a walk that would never finish: it stops after 26 values, more
    // than 25 rows can give, and the comparison with the oracle then fails.
    do {
        seen.push_back(QueryTestBed::intValue(rs));
    } while (rs.next() == KELDOR_OK && seen.size() <= TableRows);
    return seen;
}

// Running out of rows inside a step ends the walk, as no further row set starts there. From row 23
// with a size of 2 this gives 230 and 250; with a size of 5 it gives 230 alone.
std::vector<int64_t> rowSetStartsWalkedRowByRow(ResultSet& rs, long start, uint32_t size) {
    std::vector<int64_t> seen;
    if (rs.absolute(start) != KELDOR_OK) return seen;
    for (;;) {
        seen.push_back(QueryTestBed::intValue(rs));
        for (uint32_t k = 0; k < size; ++k) {
            if (rs.next() != KELDOR_OK) return seen;
        }
    }
}

TEST_F(ResultSetTest, RowSetNextFromEitherEndStopsAfterTheLastRowAsARowCursorDoes) {
    for (const int64_t fetchsize : {3, 10}) {
        for (const uint32_t size : {2u, 3u, 5u}) {
            // The negative starts are reached while the row count is unknown, and -25 and 1 name
            // the same row. Starts such as -4 with a size of 5 leave the first row set partly
            // beyond the last row, where next() must end the result and not begin it again.
            for (const long start : {1L, 5L, 23L, 25L, -25L, -24L, -10L, -6L, -5L, -4L, -3L, -2L, -1L}) {
                SCOPED_TRACE("fetch size " + std::to_string(fetchsize) + ", row set " + std::to_string(size) +
                             ", from " + std::to_string(start));
                ResultSetPtr rows = query("SELECT n FROM nums ORDER BY n", options(Scrollable, fetchsize));
                ResultSetPtr rowsets = query("SELECT n FROM nums ORDER BY n", options(Scrollable, fetchsize));
                ASSERT_NE(nullptr, rows);
                ASSERT_NE(nullptr, rowsets);
                const std::vector<int64_t> expected = rowSetStartsWalkedRowByRow(*rows, start, size);
                // The oracle's walk ends at the end of the rows, not at an error.
                ASSERT_EQ(0, errorCode(*rows)) << errorTexts(*rows);
                ASSERT_FALSE(expected.empty());
                EXPECT_EQ(expected, rowSetStartsWalkedByNext(*rowsets, start, size)) << errorTexts(*rowsets);
                EXPECT_EQ(ResultSet::POSITION_AFTER_LAST, rowsets->getPositionState());
                EXPECT_EQ(KELDOR_NO_DATA_FOUND, rowsets->next());
                // Back from after the last row: the row set ending at the last row.
                ASSERT_EQ(KELDOR_OK, rowsets->previous()) << errorTexts(*rowsets);
                // With a size of 3 the last full row set starts at row 25 - 3 + 1 = 23, hence the
                // value 230.
                EXPECT_EQ(10 * (TableRows - static_cast<int64_t>(size) + 1), QueryTestBed::intValue(*rowsets));
                rows->close();
                rowsets->close();
            }
        }
    }
}

TEST_F(ResultSetTest, StateAfterConstructionAndAfterClose) {
    ResultSetPtr rs = query("SELECT n FROM nums ORDER BY n", options(ForwardOnly, 32767));
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(ResultSet::POSITION_BEFORE_FIRST, rs->getPositionState());
    EXPECT_EQ(TableRows, rs->getResultCount()) << "a first chunk that is also the last";
    EXPECT_EQ(0, rs->getRowNumber());
    EXPECT_EQ(1, rs->getColumnCount());
    EXPECT_NE(nullptr, rs->getResultSetMetaData());
    EXPECT_EQ(0u, rs->getFetchedRows());
    for (int k = 1; k <= 7; ++k) ASSERT_EQ(KELDOR_OK, rs->next()) << errorTexts(*rs);
    EXPECT_EQ(7, rs->getRowNumber());
    // A forward-only result refuses last() even with all rows in memory. It does so by return code
    // alone: the error object stays empty and the cursor keeps row 7.
    EXPECT_EQ(KELDOR_NOT_OK, rs->last());
    EXPECT_EQ(0, errorCode(*rs));
    EXPECT_EQ(7, rs->getRowNumber());
    rs->close();
    EXPECT_EQ(0, rs->getColumnCount());
    EXPECT_TRUE(rs->getResultSetID().isNil());
    // The status array survives the close with one entry, so the pointer from getRowStatus can
    // still be read.
    EXPECT_EQ(1, rs->getRowStatus()[0]);
    EXPECT_EQ(nullptr, rs->getResultSetMetaData());
    EXPECT_EQ("Result set is closed", errorText(*rs));
    rs->close();
    EXPECT_EQ("Result set is closed", errorText(*rs));
    rs->drop();
    EXPECT_EQ("Result set is closed", errorText(*rs)) << "drop reports nothing of its own";
}

TEST_F(ResultSetTest, AReconnectedResultSetRefusesWhatDependsOnFetchedData) {
    ResultSetPtr rs = query("SELECT n FROM nums", options(Scrollable, 10));
    ASSERT_NE(nullptr, rs);
    // Called directly, with no real reconnect behind it. The fetch size and the metadata still
    // answer, while the row-set size and the moves are refused.
    rs->onReconnect();
    EXPECT_EQ(0u, rs->getRowSetSize());
    EXPECT_EQ("Session has been reconnected.", errorText(*rs));
    EXPECT_EQ(10, rs->getFetchSize());
    EXPECT_NE(nullptr, rs->getResultSetMetaData());
    EXPECT_EQ(KELDOR_NOT_OK, rs->next());
    // The session never changed, so the cursor is still open on the server. The mark is taken back
    // before the close, which has to leave no open cursor for the next test.
    rs->clearReconnectState();
    rs->close();
}

TEST_F(ResultSetTest, EmptyResultIsAfterTheLastRowWithoutARequest) {
    ResultSetPtr rs = query("SELECT n FROM nums WHERE n < 0", options(Scrollable, 10));
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(0, rs->getResultCount());
    EXPECT_EQ(nullptr, rs->getCurrentChunk());
    bed->clearLog();
    // Any move towards the rows of an empty result ends after the last row. Only the absolute move
    // counted from the end, below, goes before the first row; neither kind asks the server.
    for (auto step : {"next", "first", "rel:2", "abs:3"}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, keldor::test::moveResultSet(*rs, step));
        EXPECT_EQ(ResultSet::POSITION_AFTER_LAST, rs->getPositionState());
    }
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->absolute(-3));
    EXPECT_EQ(ResultSet::POSITION_BEFORE_FIRST, rs->getPositionState());
    EXPECT_EQ(0u, bed->fetches());
    rs->close();
}

// ------------------------------------------------------------ ownership when construction fails

TEST(ResultSetConstruction, AFailingConstructorReleasesTheFetchInformationAndTheChunk) {
    keldor::test::TestRuntime runtime;
    // Declared before the connection, the owner and the hash that use its memory, so it is
    // destroyed after them.
    keldor::test::FaultAllocator fa;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, fa};
    keldor::test::TestResultSetOwner statement(connection);
    // At 80 characters the copy in the result set has to allocate, which gives the test one of its
    // failure points.
    const ubxc::string hash(std::string(80, 'h').c_str(), fa);
    const size_t failures = failEachAllocationInTurn(fa, 100, [&](AllocationPoint& point) {
        // Taken before anything of this round is built and compared after the inner block has
        // closed. A fetch information, chunk or translator that the failing constructor did not
        // release would show as a block too many.
        const size_t before = fa.liveBlocks();
        {
            // What the result set adopts is the test's until then, also when
            // the heap beneath the fault allocator runs out while building it.
            using keldor::test::constructOwned;
            auto translators = constructOwned<KELDOR::Conversion::TranslatorCollection>(fa, fa);
            auto fetchinfo =
                constructOwned<KELDOR::FetchInfo>(fa, statement, KELDOR::ResultSetID(), translators.get(), false);
            static_cast<void>(translators.release());  // the fetch information's now
            Communication::Protocol::ResultSetPart nothing;
            auto chunk = constructOwned<KELDOR::FetchChunk>(fa, statement, KELDOR::FetchChunk::TYPE_FIRST, 1, nothing,
                                                            1, 0, -1, nullptr, statement.fetchedRowCounter(),
                                                            statement.readSizeCounter(), fetchinfo.get(), 1);
            // The storage comes from the global heap, outside the fault allocator, so the armed
            // failure cannot strike it and it does not enter the block count.
            void* storage = ::operator new(sizeof(ResultSet));
            ResultSet* rs = nullptr;
            point.failing([&] {
                try {
                    // Both release() calls run before the constructor body, so from then on the
                    // result set alone answers for the two objects, even when it throws. The
                    // server cursor is passed as closed, so there is none to release on this
                    // connection. After a throw rs stays null, and only the raw storage is left to
                    // free.
                    rs = new (storage) ResultSet(statement, fetchinfo.release(), chunk.release(), ForwardOnly,
                                                 KELDOR_Statement::CONCUR_READ_ONLY, 32767, 0, false, true,
                                                 KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, 0, false, 0, 0, true, hash);
                } catch (const ubxc::exception&) {
                    ::operator delete(storage);
                }
            });
            if (point.hit()) {
                EXPECT_EQ(nullptr, rs);
            } else {
                // Not the armed failure: the heap beneath ran out.
                if (rs == nullptr) throw std::bad_alloc();
                EXPECT_EQ(hash.size(), rs->getWorkloadReplayResultHash().size());
                delete rs;
            }
        }
        EXPECT_EQ(before, fa.liveBlocks());
    });
    // Fewer than two failures would mean that the constructor no longer allocates where its
    // clean-up is to be tested.
    EXPECT_GE(failures, 2u) << "the hash copy and the row status array allocate";
}

}  // namespace
