// What the comments of the public headers promise, held against the
// library through the handles and the loopback test server: the base of an
// index, what a call reads and what it writes, what moves on, what a result
// means. Each test names the header whose comments it holds; a table lists
// every comment of the public headers with the test that holds it, and a
// check fails on a comment the table does not list.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageTesting.hpp"
#include "Encoding/NumericStruct.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/HeapFailureWatch.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ReleasedBatch.hpp"
#include "tests/support/ServerLog.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "Encoding/char_encoding.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"

namespace {

// SetUpTestSuite registers this user and password on the server, and each connect in the tests
// logs in with the same pair. TheConnectionKeepsItsPromises also appends text to both and passes
// their strlen as the length, so they have to stay plain null-terminated strings.
constexpr const char* User = "PROMISEUSER";
constexpr const char* Password = "Promise-Secret-1";
using keldor::test::Ascii;

// Gives a connection back to its environment at the end of the scope, also
// when an assertion ends the test.
struct ReleasedConnection {
    // Held by reference, so the environment must outlive this guard. In the tests it is a member
    // of the fixture, which is destroyed after the locals of the test body.
    KELDOR_Environment& environment;
    KELDOR_Connection* connection;
    ~ReleasedConnection() { environment.releaseConnection(connection); }
};

// The fixture of the tests that talk to the server. A new object is made for each test, so
// runtime, environment and connection c are fresh every time, while the server and its tables last
// for the whole suite. Table names therefore must not repeat between tests: a second CREATE TABLE
// of the same name would meet the first one's table and rows. Tests write through c and use
// committedRows to see what another session can see.
class HeaderPromisesTest : public ::testing::Test {
protected:
    // One server for the suite; each test uses tables of its own.
    static void SetUpTestSuite() {
        // Runs before the first fixture object is constructed. The member server is bound from
        // this pointer during construction, so the server has to be created here and not in SetUp.
        s_server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    // Runs after the last test of the suite, when no fixture object holds the reference to the
    // server any more.
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    // A failed ASSERT here makes GoogleTest skip the test body but still call TearDown. The test
    // bodies can therefore rely on c being non-null and connected.
    void SetUp() override {
        ASSERT_TRUE(server.running());
        c = environment.createConnection();
        ASSERT_NE(nullptr, c);
        ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
        // With autocommit on, the tables and rows a test makes through run are visible to the
        // second connection of committedRows at once. A test that needs an open transaction turns
        // it off itself, after its CREATE TABLE.
        c->setAutoCommit(true);
    }
    // Runs after the test body also when an ASSERT left it early. Tests that close or disconnect c
    // still leave the handle itself to be released here.
    void TearDown() override { environment.releaseConnection(c); }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.ports[0]); }
    // A statement that ran sql (which must succeed); the connection releases it.
    KELDOR_Statement* run(const std::string& sql) {
        // EXPECT is used because GoogleTest's ASSERT macros return without a value and this method
        // returns a handle. A failing statement is recorded as a test failure and its handle is
        // still returned, so the caller goes on and its own ASSERT on the result set decides
        // whether the test can continue.
        KELDOR_Statement* s = c->createStatement();
        EXPECT_NE(nullptr, s) << c->error().getErrorText();
        if (s != nullptr) {
            EXPECT_EQ(KELDOR_OK, s->execute(sql.c_str())) << sql << ": " << s->error().getErrorText();
        }
        return s;
    }
    // The server's log as text. It covers the whole server and not one connection, so a test that
    // counts requests clears it first and reads it before other connections add to it.
    std::string log() { return server.control("\"cmd\": \"log\""); }
    void clearLog() { server.control("\"cmd\": \"clear_log\""); }
    // Counts how often the text occurs in the log. Callers pass the name with its JSON quotes, as
    // in "\"Rollback\"", so that a longer word or an SQL text that merely contains the name does
    // not count.
    size_t requests(const std::string& type) { return keldor::test::occurrences(log(), type); }
    // The rows of `table` a second connection counts: what was committed.
    // A count that cannot be had fails the test with the error that the
    // library reported; a null handle of a working parent is a shortage.
    int committedRows(const std::string& table) {
        // A separate session is needed because c would also see its own uncommitted rows. The
        // count is thus a test of what a close, commit or disconnect did to the transaction. This
        // method opens and releases a connection, which adds entries to the server's log; callers
        // that count requests do so before they call it.
        KELDOR_Connection* second = environment.createConnection();
        if (second == nullptr) throw std::bad_alloc();
        // Placed directly after the null check, so that the early returns below and the throw for
        // a null statement handle give the connection back as well.
        const ReleasedConnection releaseSecond{environment, second};
        if (second->connect(host().c_str(), "KELDOR", User, Password) != KELDOR_OK) {
            ADD_FAILURE() << "counting " << table << ": " << second->error().getErrorText();
            return -1;
        }
        KELDOR_Statement* count = second->createStatement();
        if (count == nullptr) throw std::bad_alloc();
        // Stays -1 unless getObject fills it. No real count can be negative, so a caller that
        // compares with an expected number fails too when the count could not be had.
        int rows = -1;
        KELDOR_Length length = 0;
        // The result set handle is asked for once: a second call could make
        // the handle that the first one found no memory for.
        KELDOR_ResultSet* result = nullptr;
        // The chain stops at the first step that fails: execute, fetching the handle, stepping to
        // the one row, reading the column. result is assigned inside the condition, so it is still
        // null below when execute failed or no handle was made.
        if (count->execute(("SELECT COUNT(*) FROM " + table).c_str()) != KELDOR_OK ||
            (result = count->getResultSet()) == nullptr || result->next() != KELDOR_OK ||
            result->getObject(1, KELDOR_HOSTTYPE_INT4, &rows, &length, 4, false) != KELDOR_OK) {
            // Picks the handle that can tell the reason. If the statement has an error, or there
            // is no result set to ask, the text comes from the statement; otherwise next or
            // getObject failed and the result set holds the error. Testing result for null first
            // in the last branch keeps it from being dereferenced.
            const char* text = count->error().getErrorCode() != 0 || result == nullptr
                                   ? count->error().getErrorText()
                                   : result->error().getErrorText();
            ADD_FAILURE() << "counting " << table << ": " << text;
            return -1;
        }
        return rows;
    }

    // Shared by the suite's tests and set only between SetUpTestSuite and TearDownTestSuite. Being
    // inline, it needs no definition outside the class.
    inline static keldor::test::LoopbackServer* s_server = nullptr;
    // Bound anew for each fixture object. It relies on s_server being non-null at that moment,
    // which SetUpTestSuite ensures by running first.
    keldor::test::LoopbackServer& server = *s_server;
    // Declared before environment, which takes its address. Members are constructed in order of
    // declaration and destroyed in reverse, so the runtime exists before the environment and
    // outlives it; swapping the two lines would break that.
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment{&runtime};
    // The connection most tests work with. It belongs to environment and goes back through
    // releaseConnection, not through delete.
    KELDOR_Connection* c = nullptr;
};

// KELDOR_ResultSet.hpp: getObject with a start position, on the result set
// and on its row set.
TEST_F(HeaderPromisesTest, AStartPositionIsReadAndNeverWritten) {
    run("CREATE TABLE hp_text (v VARCHAR(100))");
    run("INSERT INTO hp_text VALUES ('abcdefghij')");
    KELDOR_Statement* s = run("SELECT v FROM hp_text");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next());
    KELDOR_RowSet* rows = rs->getRowSet();
    ASSERT_NE(nullptr, rows);
    using Read = std::function<KELDOR_Retcode(char*, KELDOR_Length*, KELDOR_Length*)>;
    // Both handles read the same column of the same current row through the same steps, so the
    // expectations are written once. Each lambda picks the overload by its pointer: with a start
    // position the value is read from there, with null the form that continues is called.
    const std::pair<const char*, Read> handles[] = {
        {"result set",
         [&](char* b, KELDOR_Length* n, KELDOR_Length* start) {
             return start != nullptr ? rs->getObject(1, KELDOR_HOSTTYPE_ASCII, b, n, 4, start, false)
                                     : rs->getObject(1, KELDOR_HOSTTYPE_ASCII, b, n, 4, false);
         }},
        {"row set",
         [&](char* b, KELDOR_Length* n, KELDOR_Length* start) {
             return start != nullptr ? rows->getObject(1, KELDOR_HOSTTYPE_ASCII, b, n, 4, start, false)
                                     : rows->getObject(1, KELDOR_HOSTTYPE_ASCII, b, n, 4, false);
         }},
    };
    for (const auto& [name, read] : handles) {
        SCOPED_TRACE(name);
        // Four bytes with no room for a terminator, and the reads pass false for termination. The
        // strings below are therefore built with an explicit length.
        char piece[4];
        KELDOR_Length length = 0;
        // 1-based: the third character; the position stays where it was,
        // so the same call reads the same piece again.
        for (int twice = 0; twice < 2; ++twice) {
            // Position 3 of abcdefghij gives cdef, and ghij is left, hence KELDOR_DATA_TRUNC. Had
            // the call advanced start to 7, the second pass would still set it to 3 again; the
            // EXPECT_EQ on start is what catches a write.
            KELDOR_Length start = 3;
            EXPECT_EQ(KELDOR_DATA_TRUNC, read(piece, &length, &start));
            EXPECT_EQ("cdef", std::string(piece, 4));
            EXPECT_EQ(3, start);
        }
        // 0 reads as 1; the form without a start position goes on from there.
        KELDOR_Length start = 0;
        // An explicit position restarts the value, so it does not matter where the reads above, or
        // those through the other handle, left off. From there the pieces are abcd, efgh and ij: 4
        // + 4 + 2 of the ten characters.
        EXPECT_EQ(KELDOR_DATA_TRUNC, read(piece, &length, &start));
        EXPECT_EQ("abcd", std::string(piece, 4));
        EXPECT_EQ(0, start);
        EXPECT_EQ(KELDOR_DATA_TRUNC, read(piece, &length, nullptr));
        EXPECT_EQ("efgh", std::string(piece, 4));
        // The last two characters fit into the four-byte buffer, so this read reports KELDOR_OK
        // instead of a truncation. Only the first two bytes of piece are new; the rest may be left
        // over from efgh.
        EXPECT_EQ(KELDOR_OK, read(piece, &length, nullptr));
        EXPECT_EQ("ij", std::string(piece, 2));
    }
}


// KELDOR_ErrorHndl.hpp: code, text and SQLSTATE at the read position.
TEST_F(HeaderPromisesTest, TheErrorHandleReadsTheEntryAtItsPosition) {
    // A default-constructed handle points at no error object. This is a different state from an
    // error object without entries: here the SQLSTATE is the empty string, while the fresh
    // statement further down answers 0000.
    KELDOR_ErrorHndl none;
    EXPECT_EQ(0, none.getErrorCode());
    EXPECT_STREQ("", none.getErrorText());
    EXPECT_STREQ("", none.getSQLState()) << "no error object behind the handle";
    EXPECT_FALSE(static_cast<bool>(none));
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, none.nextError());

    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    EXPECT_STREQ("0000", s->error().getSQLState()) << "no entry: four zeros";
    // The failing query leaves one entry in the statement's error, which the reads below inspect
    // before and after the step past it.
    EXPECT_EQ(KELDOR_NOT_OK, s->execute("SELECT * FROM hp_no_such_table"));
    // A reference to the statement's own handle, not a copy. The read position moved by nextError
    // belongs to this handle, so the checks after the step see the same handle beyond its last
    // entry.
    KELDOR_ErrorHndl& error = s->error();
    EXPECT_NE(0, error.getErrorCode());
    EXPECT_TRUE(static_cast<bool>(error));
    EXPECT_NE("", std::string(error.getErrorText()));
    EXPECT_EQ(5u, std::strlen(error.getSQLState())) << error.getSQLState();
    // One entry: the step finds none, and the position is beyond the last.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, error.nextError());
    // The same getters that returned a code, a text and a five-character state now give 0, an
    // empty text and four zeros. Stepping changed the position alone, no statement ran in between.
    EXPECT_EQ(0, error.getErrorCode());
    EXPECT_STREQ("", error.getErrorText());
    EXPECT_STREQ("0000", error.getSQLState());
    EXPECT_FALSE(static_cast<bool>(error));
    // The handle that just answered 0 now reads -10760, so pointing it at the other error also
    // gives it a readable position again.
    error.setMemoryAllocationFailed();
    EXPECT_EQ(-10760, error.getErrorCode());
    EXPECT_STREQ("HY001", error.getSQLState());
    EXPECT_STREQ("Memory allocation failed.", error.getErrorText());
}

// KELDOR_ConnectProperties.hpp: the handle owns its map; keys compare
// exactly; a call that fails inside the library (the handle has no error
// object to say why) leaves the map as it was, and a handle whose map could
// not be made reads every key as absent. A step that met a shortage of
// memory is held to that, and the steps after it, which need what it made,
// are left out.
TEST_F(HeaderPromisesTest, APropertiesHandleOwnsItsMapAndComparesKeysExactly) {
    using Watch = keldor::test::HeapFailureWatch;
    // The steps below each get a watch of their own, made directly before the step. This ties a
    // shortage to the step that met it, so the test knows which of the two promised outcomes to
    // expect. On a run without failing allocations none of the early returns is taken and the
    // whole sequence is checked.
    const keldor::test::FailingHeapControls heap;
    const Watch making(heap);
    // Built after its watch, so that an allocation that fails inside the constructor is noticed.
    // The handle is usable even then: setting and reading on it must work without a map, as the
    // branch below requires.
    KELDOR_ConnectProperties properties;
    if (making.met()) {
        properties.setProperty("Key", "one");
        EXPECT_STREQ("fallback", properties.getProperty("Key", "fallback")) << "a handle without its map";
        return;
    }
    const Watch setting(heap);
    // After a failed set the key must be absent and not half stored, so the lookup has to return
    // the given default.
    properties.setProperty("Key", "one");
    if (setting.met()) {
        EXPECT_STREQ("fallback", properties.getProperty("Key", "fallback")) << "a set that failed";
        return;
    }
    EXPECT_STREQ("one", properties.getProperty("Key"));
    // Key and KEY differ in case only. Without a default argument an absent key reads as a null
    // pointer, not as an empty string.
    EXPECT_EQ(nullptr, properties.getProperty("KEY"));
    EXPECT_STREQ("fallback", properties.getProperty("absent", "fallback"));

    const Watch copying(heap);
    // When the copy could not make its map, it reads its keys as absent while the original keeps
    // its value. Copying must not disturb the source in either case.
    KELDOR_ConnectProperties copy(properties);
    if (copying.met()) {
        EXPECT_STREQ("fallback", copy.getProperty("Key", "fallback")) << "a copy without its map";
        EXPECT_STREQ("one", properties.getProperty("Key")) << "the original";
        return;
    }
    const Watch changing(heap);
    // Changing the copy is the proof that the two maps are separate: if they were shared, the
    // original would now read two. The check on the original comes before the test for a shortage
    // because it holds either way.
    copy.setProperty("Key", "two");
    EXPECT_STREQ("one", properties.getProperty("Key"));
    if (changing.met()) {
        EXPECT_STREQ("one", copy.getProperty("Key")) << "a change that failed";
        return;
    }
    const Watch erasing(heap);
    properties.eraseProperty("Key");
    // met() is asked after the erase has run. A successful erase makes the key absent and the
    // default appears; a failed one must leave the old value one in place. The copy keeps two in
    // both cases.
    EXPECT_STREQ(erasing.met() ? "one" : "fallback", properties.getProperty("Key", "fallback"));
    EXPECT_STREQ("two", copy.getProperty("Key"));
}

// KELDOR_Connection.hpp: the item's error without storage; lengths in
// bytes; the transaction states; what sends nothing; how each close ends
// the transaction.
TEST_F(HeaderPromisesTest, TheConnectionKeepsItsPromises) {
    // A handle built on no storage, as when its record could not be allocated. error() still has
    // to return a usable handle, which reports the out-of-memory error with its code, state and
    // text.
    KELDOR_Connection orphan(nullptr);
    EXPECT_EQ(-10760, orphan.error().getErrorCode());
    EXPECT_STREQ("HY001", orphan.error().getSQLState());
    EXPECT_STREQ("Memory allocation failed.", orphan.error().getErrorText());

    // Lengths count bytes: what follows them is not read.
    const std::string node = host() + "junk", user = std::string(User) + "junk",
                      password = std::string(Password) + "junk";
    KELDOR_Connection* counted = environment.createConnection();
    ASSERT_NE(nullptr, counted);
    const ReleasedConnection releaseCounted{environment, counted};
    // Each argument has extra characters directly behind the counted ones. For the database, 6 of
    // the 10 bytes of KELDORjunk are to be used. Were any of the lengths ignored, the port,
    // database name, user or password would carry the word junk and the connect would fail.
    EXPECT_EQ(KELDOR_OK, counted->connect(node.data(), KELDOR_Length(host().size()), "KELDORjunk", 6, user.data(),
                                          KELDOR_Length(std::strlen(User)), password.data(),
                                          KELDOR_Length(std::strlen(Password)), Ascii))
        << counted->error().getErrorText();

    run("CREATE TABLE hp_close (k INTEGER)");
    // Turned off after the table was created, so that the table is committed and the transaction
    // state starts at NO_TRANSACTION. With autocommit on, the states below could not be observed,
    // since no transaction would stay open between the calls.
    c->setAutoCommit(false);
    EXPECT_EQ(KELDOR_Connection::NO_TRANSACTION, c->getTransactionStatus());
    // The state climbs with the work done: a select opens a read transaction and the insert that
    // follows raises the same transaction to a write transaction. The insert of 1 stays
    // uncommitted for the close further down.
    run("SELECT k FROM hp_close");
    EXPECT_EQ(KELDOR_Connection::READ_TRANSACTION, c->getTransactionStatus());
    run("INSERT INTO hp_close VALUES (1)");
    EXPECT_EQ(KELDOR_Connection::WRITE_TRANSACTION, c->getTransactionStatus());

    // Cleared so that the count below covers setSQLMode alone. Searching for the field name
    // instead of a particular message type makes the check catch whatever kind of request might be
    // sent.
    clearLog();
    c->setSQLMode(KELDOR_ORACLE);
    EXPECT_EQ(0u, requests("\"message_type_name\""));

    // close rolls back; commitWorkRelease commits; disconnect sends neither.
    clearLog();
    // The insert of 1 is still open here. It must be undone by one rollback request, so the second
    // connection finds 0 rows.
    EXPECT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
    // Counted before committedRows, whose own connection sends a rollback when it is released. In
    // the other order that request could be counted as well.
    EXPECT_EQ(1u, requests("\"Rollback\""));
    EXPECT_EQ(0, committedRows("hp_close"));
    // A closed handle can be connected again, so c serves all three ways of closing. Autocommit is
    // set to off again after each connect, which keeps the following insert open until the close
    // under test.
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    c->setAutoCommit(false);
    run("INSERT INTO hp_close VALUES (2)");
    // The row with 2 is committed, while the row with 1 was rolled back before. The count is
    // therefore 1, not 2.
    EXPECT_EQ(KELDOR_OK, c->commitWorkRelease()) << c->error().getErrorText();
    EXPECT_EQ(1, committedRows("hp_close"));
    ASSERT_EQ(KELDOR_OK, c->connect(host().c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
    c->setAutoCommit(false);
    run("INSERT INTO hp_close VALUES (3)");
    clearLog();
    // No request tells the server how to end the transaction. The open insert of 3 is lost with
    // the session, and the count stays at the 1 that commitWorkRelease left.
    EXPECT_EQ(KELDOR_OK, c->disconnect()) << c->error().getErrorText();
    // One sum for both requests: it is 0 only if neither was sent. As above, it is taken before
    // committedRows writes to the same log.
    EXPECT_EQ(0u, requests("\"Rollback\"") + requests("\"Commit\""));
    EXPECT_EQ(1, committedRows("hp_close"));
}

// KELDOR_Connection.hpp: which statement handles the connection lists.
TEST_F(HeaderPromisesTest, TheConnectionListsItsStatementsButNotABatch) {
    KELDOR_Statement* plain = c->createStatement();
    ASSERT_NE(nullptr, plain) << c->error().getErrorText();
    KELDOR_PreparedStatement* prepared = c->createPreparedStatement();
    ASSERT_NE(nullptr, prepared) << c->error().getErrorText();
    KELDOR_BatchPreparedStatement* batch = c->createBatchPreparedStatement();
    // Made before the assertion on batch, because a failing ASSERT returns from the test at once.
    // The connection does not list the batch among its statements, so nothing else in this test
    // would hand it back.
    keldor::test::ReleasedBatch releaseBatch{c, batch};
    ASSERT_NE(nullptr, batch) << c->error().getErrorText();
    using KELDOR::handles::StorageTesting;
    // Expected in the order of creation, the prepared statement among the plain ones, and without
    // the batch although it was made from the same connection.
    EXPECT_EQ((std::vector<KELDOR_Statement*>{plain, prepared}), StorageTesting::statementHandles(c));
    // A prepared statement given back as a statement is released as one.
    c->releaseStatement(static_cast<KELDOR_Statement*>(prepared));
    // Releasing through the base type has taken the prepared handle off the list and left the
    // other one. The pointer prepared must not be used from here on.
    EXPECT_EQ(std::vector<KELDOR_Statement*>{plain}, StorageTesting::statementHandles(c));
    releaseBatch.release();
}

// KELDOR_Environment.hpp: the counters and the release of a connection.
TEST_F(HeaderPromisesTest, TheEnvironmentCollectsCountersAndClosesWhatItReleases) {
    // A profile that was not handed out by an environment. Its counters must read 0 instead of
    // failing.
    KELDOR_Profile none;
    EXPECT_EQ(0u, none.getCounter(KELDOR_EXECUTECOUNT));
    KELDOR_Profile* profile = environment.getProfile();
    ASSERT_NE(nullptr, profile);
    // The counters are process-wide, so tests that ran earlier may have left values in them.
    // Without the reset the expectation of 0 below would depend on the order of the tests.
    profile->resetCounters();
    run("SELECT 1 AS one");
    // The statement has run, yet its count still sits with the connection or statement. The number
    // appears after collectCounters has added it in.
    EXPECT_EQ(0u, profile->getCounter(KELDOR_EXECUTECOUNT)) << "counted only when collected";
    profile->collectCounters();
    // A lower bound and not an exact 1, because the collection takes in every environment,
    // connection and statement of the process, not just the statement run here.
    EXPECT_LE(1u, profile->getCounter(KELDOR_EXECUTECOUNT));

    // A second connection is used because c is still needed by TearDown, which releases it. No
    // scope guard is used here either: the release is the very thing under test and must happen
    // exactly once.
    KELDOR_Connection* second = environment.createConnection();
    ASSERT_NE(nullptr, second);
    const KELDOR_Retcode connected = second->connect(host().c_str(), "KELDOR", User, Password);
    // Copied into a string before the release, since the text belongs to the connection's error
    // and the handle is freed by releaseConnection. The assertion below can then print the reason
    // without touching the handle.
    const std::string why = second->error().getErrorText();
    // The assertion that follows leaves the test when the connect failed, so the handle is given
    // back first. On success it stays open for the release that is measured below.
    if (connected != KELDOR_OK) environment.releaseConnection(second);
    ASSERT_EQ(KELDOR_OK, connected) << why;
    clearLog();
    // Made directly before the release, so that it reports a shortage met by the release and not
    // one from the connect.
    const keldor::test::HeapFailureWatch releasing;
    environment.releaseConnection(second);
    // The server records the close when the session's thread reads the end
    // of the stream, which may be after the release returned.
    const std::string released =
        keldor::test::logOnceItHolds([this] { return log(); }, "\"event\": \"close\"", 1);
    // A release short of memory for its rollback request still closes the
    // session, and the server rolls back what the session left open.
    if (releasing.met()) {
        // With a shortage the rollback request may or may not have been sent, so 0 and 1 are both
        // accepted. The check of the close event after the branches has no such tolerance.
        EXPECT_GE(1u, keldor::test::occurrences(released, "\"Rollback\"")) << released;
    } else {
        EXPECT_EQ(1u, keldor::test::occurrences(released, "\"Rollback\"")) << released;
    }
    EXPECT_EQ(1u, keldor::test::occurrences(released, "\"event\": \"close\"")) << released;

    // The runtime getter writes nothing into its error text.
    char text[16];
    // A pattern fills the buffer so that a write of even one byte, a terminator included, would
    // show. The comparison covers all 16 bytes and does not stop at a null byte.
    std::memset(text, 'x', sizeof text);
    EXPECT_NE(nullptr, KELDOR::GetClientRuntime(text, sizeof text));
    EXPECT_EQ(std::string(sizeof text, 'x'), std::string(text, sizeof text));
}

// KELDOR_HostType.hpp: an indicator of -100 or below asks for the value at
// execution; the total it announces does not bind the pieces.
TEST_F(HeaderPromisesTest, AnAnnouncedLengthAsksForDataAtExecution) {
    run("CREATE TABLE hp_announced (v VARCHAR(100))");
    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO hp_announced VALUES (?)")) << ps->error().getErrorText();
    // An indicator this far below the offset announces a total of 50 bytes. The test then delivers
    // 5, and the execution must still succeed with what it got.
    KELDOR_Length announced = KELDOR_IND_DATA_AT_EXEC_OFFSET - 50;
    // No buffer is bound, as the value comes later through putData. The library is given the
    // address of announced and not its value here, so the variable has to stay in place until the
    // execution has finished.
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_ASCII, nullptr, &announced, 100, false))
        << ps->error().getErrorText();
    // The dialogue of a value given at execution: execute answers KELDOR_NEED_DATA, nextParameter
    // names the parameter that waits, putData hands over a piece, and a further nextParameter
    // finds none waiting and completes the execution with KELDOR_OK. Until that last call no row
    // is inserted.
    ASSERT_EQ(KELDOR_NEED_DATA, ps->execute()) << ps->error().getErrorText();
    short index = 0;
    void* data = nullptr;
    ASSERT_EQ(KELDOR_NEED_DATA, ps->nextParameter(index, data)) << ps->error().getErrorText();
    KELDOR_Length length = 5;
    EXPECT_EQ(KELDOR_OK, ps->putData(const_cast<char*>("short"), &length)) << ps->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, ps->nextParameter(index, data)) << ps->error().getErrorText();
    EXPECT_EQ(1, committedRows("hp_announced"));
}

// KELDOR_Itab.hpp: the handles without their object.
TEST_F(HeaderPromisesTest, TableHandlesWithoutTheirObjectAnswerTheirFixedValues) {
    // Zero-initialized structures serve as arguments. The handles below are built on null, so
    // these calls must return their fixed answers without an object to pass the arguments on to.
    KELDOR_ShmDescriptor shm{};
    KELDOR_ItabChunkMetadata chunk{};
    KELDOR_ItabReader reader(nullptr);
    EXPECT_EQ(KELDOR_NOT_OK, reader.read(shm, 10));
    EXPECT_EQ(KELDOR_NOT_OK, reader.read(10));
    EXPECT_EQ(nullptr, reader.getResultMetadata());
    EXPECT_EQ(0, reader.getServerProcessingTime());
    EXPECT_FALSE(reader.hasWorkloadReplayResultHash());
    EXPECT_EQ(nullptr, reader.getWorkloadReplayResultHash());
    EXPECT_EQ(nullptr, reader.getWorkloadReplayContext());
    // This call and the close calls return nothing that could be compared. What the test asks of
    // them is that they can be called on a handle without its object.
    reader.clearWorkloadReplayResultHash();
    reader.close();
    KELDOR_ItabWriter writer(nullptr);
    EXPECT_EQ(KELDOR_NOT_OK, writer.write(shm, chunk));
    EXPECT_EQ(KELDOR_NOT_OK, writer.write(shm));
    EXPECT_EQ(KELDOR_NOT_OK, writer.write());
    EXPECT_EQ(0, writer.getServerProcessingTime());
    writer.close();
    KELDOR_ResultSetShm result(nullptr);
    EXPECT_EQ(KELDOR_NOT_OK, result.nextChunk(shm, 10, true));
    EXPECT_EQ(nullptr, result.getResultMetadata());
    result.close();
}

// KELDOR_WorkloadReplayContext.hpp: every figure is 0 without a context.
TEST_F(HeaderPromisesTest, AContextlessWorkloadViewReadsZero) {
    KELDOR_WorkloadReplayContext view;
    // The getters are called while the list is built, one call per figure, and a single
    // expectation covers them. A new getter of the view has to be added to this list to be
    // checked.
    for (int64_t figure : {view.getCpuTime(), view.getWaitTime(), view.getMemoryUsed(), view.getNetworkSendingTime(),
                           view.getNetworkReceivingTime(), view.getLockWaitDuration(), view.getCompileTime(),
                           view.getStatementDependencyWaitTime()})
        EXPECT_EQ(0, figure);
    // Clearing a view that has no context must be possible too; there is no result to compare.
    view.clear();
}

// KELDOR_LOB.hpp: a LOB the cursor moved away from; the search.
TEST_F(HeaderPromisesTest, ALOBIsSearchedAndGivenUpWithItsRow) {
    run("CREATE TABLE hp_lobs (k INTEGER, c CLOB)");
    run("INSERT INTO hp_lobs VALUES (1, 'the quick brown fox')");
    run("INSERT INTO hp_lobs VALUES (2, 'jumps')");
    // Ordered by k so that the first row is the long text that is searched, and the step to the
    // second row is the one that takes the LOB away.
    KELDOR_Statement* s = run("SELECT c FROM hp_lobs ORDER BY k");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    // The caller owns this handle object, and getObject fills it when its address is passed as the
    // target buffer. It reads through the result set's current row, which is why it loses its
    // value when the cursor moves on.
    KELDOR_LOB lob;
    KELDOR_Length indicator = 0;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_ASCII_CLOB, &lob, &indicator, sizeof lob, false))
        << rs->error().getErrorText();
    char piece[8] = {};
    KELDOR_Length found = 0;
    const char pattern[] = "brown";
    // The search starts at position 2 for a pattern of 5 bytes. In the text, the takes positions 1
    // to 3, quick 5 to 9 and brown begins at 11, so found is 11 counted from the start of the LOB
    // and not from position 2. Five bytes fit into the given size and the word fox remains, hence
    // KELDOR_DATA_TRUNC.
    ASSERT_EQ(KELDOR_DATA_TRUNC, lob.getData(piece, &indicator, 5, 2, const_cast<char*>(pattern), 5, &found, false))
        << rs->error().getErrorText();
    EXPECT_EQ(11, found) << "1-based, at or after the start";
    EXPECT_EQ("brown", std::string(piece, 5));
    // Moves to the row with jumps. The old handle must then fail with an error instead of reading
    // the value of the new row, and the reason is found at the result set's error.
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, lob.getData(piece, &indicator, sizeof piece, 1, false));
    EXPECT_EQ(-10318, rs->error().getErrorCode()) << rs->error().getErrorText();
}

// KELDOR_ParameterMetaData.hpp and KELDOR_ResultSetMetaData.hpp: indexes
// count from 1; a cut name reports its whole length.
TEST_F(HeaderPromisesTest, MetadataCountsFromOneAndMeasuresCutNames) {
    run("CREATE TABLE hp_meta (a_long_column_name INTEGER)");
    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    // One parameter and one column of the same INTEGER column, so that the two metadata handles
    // can be checked for the same type. No execution is needed; both descriptions are there after
    // prepare.
    ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT a_long_column_name FROM hp_meta WHERE a_long_column_name = ?"))
        << ps->error().getErrorText();
    KELDOR_ParameterMetaData* parameters = ps->getParameterMetaData();
    KELDOR_ResultSetMetaData* columns = ps->getResultSetMetaData();
    ASSERT_TRUE(parameters != nullptr && columns != nullptr);
    EXPECT_EQ(1, parameters->getParameterCount());
    // Index 0 is checked next to index 1 on purpose: a handle that counted from 0 would return the
    // INTEGER type here and nothing for 1.
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, parameters->getParameterType(0));
    EXPECT_EQ(KELDOR_SQLTYPE_INT, parameters->getParameterType(1));
    EXPECT_EQ(1, columns->getColumnCount());
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, columns->getColumnType(0));
    EXPECT_EQ(KELDOR_SQLTYPE_INT, columns->getColumnType(1));
    EXPECT_FALSE(columns->isWritable(1));
    char name[8];
    long long length = 0;
    // The buffer of 8 bytes holds seven characters and the terminator, so a_long_column_name is
    // cut to a_long_. The length reported is 18, the full name without its terminator, which tells
    // the caller how large a buffer to bring.
    EXPECT_EQ(KELDOR_DATA_TRUNC, columns->getColumnName(1, name, Ascii, sizeof name, &length));
    EXPECT_EQ(18, length);
    EXPECT_STREQ("a_long_", name);

    // A new prepare takes the description away; handed out again, the
    // handle reads the new one.
    ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT a_long_column_name FROM hp_meta WHERE a_long_column_name IN (?, ?)"))
        << ps->error().getErrorText();
    // The old pointer is still valid but describes nothing after the second prepare, although the
    // new statement has parameters. Asking the statement again returns the same pointer, now
    // filled, and the count is 2 for the two markers in the list.
    EXPECT_EQ(0, parameters->getParameterCount());
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, parameters->getParameterType(1));
    EXPECT_EQ(parameters, ps->getParameterMetaData());
    EXPECT_EQ(2, parameters->getParameterCount());
}

// KELDOR_PreparedStatement.hpp: the defaults of the short binding, the
// index of the 16-bit nextParameterByIndex, what is not supported.
TEST_F(HeaderPromisesTest, ThePreparedStatementKeepsItsPromises) {
    // The short binding: no precision is kept, and scale 64 takes an ODBC
    // numeric value's scale from its structure. A bound scale reaches only
    // a value given at execution.
    run("CREATE TABLE hp_numbers (k INTEGER, d DECIMAL(10, 3))");
    KELDOR_PreparedStatement* numbers = c->createPreparedStatement();
    ASSERT_NE(nullptr, numbers) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, numbers->prepare("INSERT INTO hp_numbers VALUES (?, ?)")) << numbers->error().getErrorText();
    // The number 12345 with scale 2, that is 123.45. The digits are stored as an integer, low byte
    // first: 12345 is 48 * 256 + 57, so val[0] is 57 and val[1] is 48. A sign of 1 means positive
    // in ODBC.
    SQL_NUMERIC_STRUCT value{};
    value.precision = 5, value.scale = 2, value.sign = 1;
    value.val[0] = 12345 & 0xFF, value.val[1] = 12345 >> 8;
    // The four combinations of short or long binding with a value read at execute or given through
    // putData. They run in this order with keys 1 to 4, and the list of expected values further
    // down follows the same order.
    const struct {
        bool shortForm;
        bool atExecution;
    } bindings[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    int key = 0;
    for (const auto& b : bindings) {
        ++key;
        ASSERT_EQ(KELDOR_OK, numbers->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4, false))
            << numbers->error().getErrorText();
        // Declared outside the branches because its address is bound as the indicator. It has to
        // remain valid through execute and the nextParameter calls of this pass.
        KELDOR_Length waitingValue = KELDOR_IND_DATA_AT_EXEC;
        KELDOR_Length* indicator = b.atExecution ? &waitingValue : nullptr;
        // The long form passes a precision of -7 and a scale of 1. The precision must have no
        // effect. The scale matters only in the last combination, where the value comes at
        // execution: the same digits 12345 are then read with scale 1 and become 1234.5.
        const KELDOR_Retcode bound =
            b.shortForm
                ? numbers->bindParameter(2, KELDOR_HOSTTYPE_ODBCNUMERIC, &value, indicator, sizeof value, false)
                : numbers->bindParameter(2, KELDOR_HOSTTYPE_ODBCNUMERIC, &value, indicator, sizeof value, -7, 1, false);
        ASSERT_EQ(KELDOR_OK, bound) << numbers->error().getErrorText();
        if (!b.atExecution) {
            ASSERT_EQ(KELDOR_OK, numbers->execute()) << numbers->error().getErrorText();
            continue;
        }
        // Only column d waits for data. The key is bound to a normal variable, so the single
        // nextParameter call names the number, and the second one finds nothing more and finishes
        // the insert.
        ASSERT_EQ(KELDOR_NEED_DATA, numbers->execute()) << numbers->error().getErrorText();
        short named = 0;
        void* address = nullptr;
        ASSERT_EQ(KELDOR_NEED_DATA, numbers->nextParameter(named, address)) << numbers->error().getErrorText();
        KELDOR_Length size = sizeof value;
        ASSERT_EQ(KELDOR_OK, numbers->putData(&value, &size)) << numbers->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, numbers->nextParameter(named, address)) << numbers->error().getErrorText();
    }
    KELDOR_Statement* query = run("SELECT d FROM hp_numbers ORDER BY k");
    ASSERT_NE(nullptr, query);
    KELDOR_ResultSet* stored = query->getResultSet();
    ASSERT_NE(nullptr, stored) << query->error().getErrorText();
    // The first three rows follow the structure's own scale of 2; the fourth, bound in the long
    // form and given at execution, follows the bound scale of 1.
    for (const char* expected : {"123.45", "123.45", "123.45", "1234.5"}) {
        ASSERT_EQ(KELDOR_OK, stored->next()) << stored->error().getErrorText();
        char text[16] = {};
        KELDOR_Length length = 0;
        ASSERT_EQ(KELDOR_OK, stored->getObject(1, KELDOR_HOSTTYPE_ASCII, text, &length, sizeof text, true))
            << stored->error().getErrorText();
        // Compared as numbers, since the column has three decimal places and its text may carry
        // trailing zeros that the expected texts do not have.
        EXPECT_EQ(std::stod(expected), std::stod(text)) << text;
    }

    run("CREATE TABLE hp_prepared (v VARCHAR(10))");
    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO hp_prepared VALUES (?)")) << ps->error().getErrorText();
    KELDOR_Length waiting = KELDOR_IND_DATA_AT_EXEC;
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_ASCII, nullptr, &waiting, 10, false))
        << ps->error().getErrorText();
    // Reaches the library's statement behind the handle, which the next step needs in order to
    // plant a parameter number. The cast to the prepared type is valid because ps was made as a
    // prepared statement.
    auto& inner = *static_cast<KELDOR::PreparedStatement*>(ps->m_cstmt->getStatement());

    // A parameter number above 32767 does not fit the 16-bit index: the
    // call fails and leaves the caller's index as it was.
    ASSERT_EQ(KELDOR_NEED_DATA, ps->execute()) << ps->error().getErrorText();
    short index = 0;
    void* data = nullptr;
    ASSERT_EQ(KELDOR_NEED_DATA, ps->nextParameter(index, data)) << ps->error().getErrorText();
    KELDOR_Length length = 1;
    // The one real parameter gets its value, so that the planted number below is what
    // nextParameterByIndex comes to next.
    ASSERT_EQ(KELDOR_OK, ps->putData(const_cast<char*>("x"), &length)) << ps->error().getErrorText();
    auto& descriptor = KELDOR::PreparedStatementTesting::paramData(inner);
    // A statement with 40000 parameters would be needed to get here by ordinary means, so the
    // number is put into the list of waiting parameters by hand. It is above 32767, the largest
    // value of the 16-bit index.
    KELDOR::PreparedStatementTesting::waitingParameters(descriptor).push_back(40000);
    short wanted = 0;
    EXPECT_EQ(KELDOR_NOT_OK, ps->nextParameterByIndex(wanted, data));
    EXPECT_EQ(-10300, ps->error().getErrorCode());
    // The caller's variable still holds its 0. A truncated 40000 would have shown up here as a
    // negative number.
    EXPECT_EQ(0, wanted);
    inner.clearParamForReturn(KELDOR_OK);

    // A table transfer discards the handles of the last results first,
    // refused or not.
    ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT v FROM hp_prepared")) << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
    // Asking for the result set makes its handle, and the next line confirms that it is there.
    // Without this step the check for null after executeItab would pass even if nothing had been
    // discarded.
    ASSERT_NE(nullptr, ps->getResultSet()) << ps->error().getErrorText();
    ASSERT_NE(nullptr, ps->m_cstmt->currentResultSet());
    // The first byte is 9 and the rest are zero, a version the client does not take. The call is
    // refused with KELDOR_NOT_OK, and the result set handle must be gone all the same, so the
    // pointer from getResultSet is invalid after a refused transfer too.
    unsigned char unknownVersion[64] = {9};
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeItab(unknownVersion, false));
    EXPECT_EQ(nullptr, ps->m_cstmt->currentResultSet());

    KELDOR_ShmDescriptor shm{};
    KELDOR_ItabDescriptor table{};
    KELDOR_ItabChunkMetadata chunk{};
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeInsertItab(shm, table, chunk, true));
    // The statement is a valid one, so KELDOR_INVALID_OBJECT here tells that the operation is not
    // supported. The insert of a table above answers KELDOR_NOT_OK for the same reason; callers
    // have to expect both codes.
    EXPECT_EQ(KELDOR_INVALID_OBJECT, ps->startBatch());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, ps->endBatch());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, ps->addBatchParameters(2));
}

// KELDOR_PreparedStatement.hpp: the entries of a batch prepared statement.
TEST_F(HeaderPromisesTest, ABatchHandsOutEachEntryOnceByItsPlace) {
    run("CREATE TABLE hp_batch (k INTEGER)");
    KELDOR_BatchPreparedStatement* batch = c->createBatchPreparedStatement();
    // As in the listing test, the guard comes before the first assertion, so that the batch is
    // handed back on an early return as well.
    keldor::test::ReleasedBatch releaseBatch{c, batch};
    ASSERT_NE(nullptr, batch) << c->error().getErrorText();
    // The first text is only prepared, the second one is prepared and executed. Their order of
    // adding gives them the places 0 and 1, which the getters below take as index, counted from 0
    // unlike columns and parameters.
    const std::string prepared = "SELECT k FROM hp_batch", executed = "INSERT INTO hp_batch VALUES (1)";
    ASSERT_EQ(KELDOR_OK, batch->addForPreparation(prepared.c_str(), KELDOR_Length(prepared.size()), Ascii)) << keldor::test::allErrorTexts(batch->m_statement->applicationCheckError());
    ASSERT_EQ(KELDOR_OK, batch->addForExecution(executed.c_str(), KELDOR_Length(executed.size()), Ascii)) << keldor::test::allErrorTexts(batch->m_statement->applicationCheckError());
    EXPECT_EQ(nullptr, batch->getPreparedStatement(0)) << "before execute";
    ASSERT_EQ(KELDOR_OK, batch->execute()) << keldor::test::allErrorTexts(batch->m_statement->applicationCheckError());
    // Asking for the wrong kind returns null and does not use up the entry: the next call still
    // gets entry 0 as a prepared statement. The same pair of checks follows for entry 1.
    EXPECT_EQ(nullptr, batch->getStatement(0)) << "entry 0 is a prepared statement";
    KELDOR_PreparedStatement* first = batch->getPreparedStatement(0);
    EXPECT_NE(nullptr, first) << keldor::test::allErrorTexts(batch->m_statement->applicationCheckError());
    // The second request for the same place gives null, so a caller has to keep the pointer it got
    // the first time.
    EXPECT_EQ(nullptr, batch->getPreparedStatement(0)) << "taken";
    EXPECT_EQ(nullptr, batch->getPreparedStatement(1)) << "entry 1 is a statement";
    KELDOR_Statement* second = batch->getStatement(1);
    EXPECT_NE(nullptr, second) << keldor::test::allErrorTexts(batch->m_statement->applicationCheckError());
    EXPECT_EQ(nullptr, batch->getStatement(2)) << "outside the batch";
    releaseBatch.release();
}

// KELDOR_Statement.hpp: text lengths, the current result set, the steps
// through the result sets, the row statuses and what the last execution was.
TEST_F(HeaderPromisesTest, TheStatementKeepsItsPromises) {
    run("CREATE TABLE hp_statement (k INTEGER)");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    const char text[] = "INSERT INTO hp_statement VALUES (1) and what follows";
    // The first 35 bytes are the complete insert up to the closing parenthesis. The words behind
    // it would make the statement invalid, so success shows that the length was respected.
    EXPECT_EQ(KELDOR_OK, s->execute(text, 35, Ascii)) << s->error().getErrorText();
    EXPECT_EQ(nullptr, s->getResultSet()) << "an insert leaves none";
    EXPECT_TRUE(s->isDML());
    EXPECT_FALSE(s->isQuery());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, s->getMoreResults(KELDOR_Statement::CLOSE_CURRENT_RESULT, false));

    // The same handle runs a query after an insert, so the answers of isQuery and getResultSet
    // must follow the latest execution.
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT k FROM hp_statement")) << s->error().getErrorText();
    EXPECT_TRUE(s->isQuery());
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    // Repeated calls return one handle and do not create new ones, so a position reached through
    // the first pointer holds for the second.
    EXPECT_EQ(rs, s->getResultSet());
    // Drops the handle but not the result on the server's side: getResultSet builds a handle again
    // and its next still finds the row. The pointer rs is invalid after this line.
    s->clearResultSet();
    EXPECT_EQ(nullptr, s->m_cstmt->currentResultSet()) << "the handle is gone";
    KELDOR_ResultSet* again = s->getResultSet();
    ASSERT_NE(nullptr, again) << s->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, again->next()) << again->error().getErrorText();

    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO hp_statement VALUES (?)")) << ps->error().getErrorText();
    // One key per row of the array. With a batch size of 3 and an element size of 4 bytes, row i
    // is read from keys + i, so the array needs at least as many elements as the batch size.
    int keys[3] = {2, 3, 4};
    ASSERT_EQ(KELDOR_OK, ps->setBatchSize(3)) << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, 4, false))
        << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
    const int* statuses = ps->getRowStatus();
    ASSERT_NE(nullptr, statuses);
    for (int row = 0; row < 3; ++row) EXPECT_EQ(1, statuses[row]) << "a row count per row";
    // One row from the direct insert at the start and three from the array.
    EXPECT_EQ(4, committedRows("hp_statement"));
}


// KELDOR_Connection.hpp: a forced cancel drops the busy session.
TEST_F(HeaderPromisesTest, AForcedCancelDropsTheBusySession) {
    run("CREATE TABLE hp_cancel (k INTEGER)");
    // The test needs the library's connection object behind the handle for two things: the
    // server's number of the session, and the moment at which the worker's request can be
    // cancelled.
    KELDOR::Connection& inner = *static_cast<KELDOR_ConnectionItemStorageForConnection*>(c->m_citem)->getConnection();
    // Read before the worker starts, while the connection is idle and the session still exists.
    // After the cancel the number is compared with the one in the DISCONNECT SESSION text of the
    // log.
    const int busy =
        inner.getPhysicalConnections().getConnection(inner.getPrimaryConnection())->getServerConnectionID();
    // The delay outlasts any wait for the cancel: the request ends early
    // only because its session went.
    server.fault("delay", "\"seconds\": 3, \"session\": " + std::to_string(keldor::test::lastSessionNumber(log())));
    // Starts as KELDOR_OK, the value that the check below rejects. If the worker did not store a
    // failure, the test would fail and not pass by accident.
    KELDOR_Retcode busyResult = KELDOR_OK;
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    const auto start = std::chrono::steady_clock::now();
    // Between this line and join no ASSERT may be used. A return from the test with the thread
    // still joinable would call std::terminate, which is why the result of cancel is checked with
    // EXPECT.
    std::thread worker([&] { busyResult = s->execute("INSERT INTO hp_cancel VALUES (1)"); });
    // Waits until the insert has reached the point where it can be cancelled. Cancelling right
    // after starting the thread could come before the request was sent, and the test would then
    // prove nothing about a busy session.
    while (!KELDOR::ConnectionTesting::isAtCancellationPoint(inner))
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(KELDOR_OK, c->cancel(true)) << c->error().getErrorText();
    // busyResult is written by the worker without a lock. Joining first makes the write visible
    // here, so the variable must not be read above this line.
    worker.join();
    EXPECT_NE(std::string::npos, log().find("ALTER SYSTEM DISCONNECT SESSION '" + std::to_string(busy) + "'"));
    EXPECT_NE(KELDOR_OK, busyResult) << "the busy request lost its session";
    // The server would hold the answer back for 3 seconds. Ending sooner shows that the request
    // was broken off and did not simply run to its end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// KELDOR_ResultSet.hpp: columns count from 1; a closed result set has no
// row set; an updatable row set changes no row.
TEST_F(HeaderPromisesTest, TheResultSetKeepsItsPromises) {
    run("CREATE TABLE hp_rows (k INTEGER)");
    run("INSERT INTO hp_rows VALUES (7)");
    KELDOR_Statement* s = run("SELECT k FROM hp_rows");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    int value = 0;
    KELDOR_Length length = 0;
    // The current row and the buffers are valid, so the column number 0 is the only thing that can
    // fail. Reading column 1 with the same arguments succeeds directly afterwards, which also
    // shows that the failed call did not spoil the row.
    EXPECT_EQ(KELDOR_NOT_OK, rs->getObject(0, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false));
    EXPECT_EQ(-10310, rs->error().getErrorCode()) << rs->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false))
        << rs->error().getErrorText();
    EXPECT_EQ(7, value);
    // The handle exists and is not null, although each of its four operations returns
    // KELDOR_INVALID_OBJECT. A caller cannot tell from the pointer that changing rows is
    // unsupported.
    KELDOR_UpdatableRowSet* updatable = rs->getUpdatableRowSet();
    ASSERT_NE(nullptr, updatable);
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->insertRow(1));
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->updateRow(1));
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->deleteRow(1));
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->putData(&value, &length));
    // Closing ends the rows but not the handle: rs can still be asked, returns null for the row
    // set and gives the reason through error().
    rs->close();
    EXPECT_EQ(nullptr, rs->getRowSet());
    EXPECT_NE(0, rs->error().getErrorCode()) << "the reason";
}

// KELDOR_ParameterMetaData.hpp: a cut parameter name.
TEST_F(HeaderPromisesTest, ACutNameIsTerminatedAndMeasuredWhole) {
    KELDOR_PreparedStatement* call = c->createPreparedStatement();
    ASSERT_NE(nullptr, call) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, call->prepare("CALL add_one(?, ?)")) << call->error().getErrorText();
    KELDOR_ParameterMetaData* parameters = call->getParameterMetaData();
    ASSERT_NE(nullptr, parameters) << call->error().getErrorText();
    // Two bytes are exactly enough for the one-character name a and its terminator, so the first
    // read reports no truncation. This is the boundary case next to the cut one below.
    char name[2] = {'x', 'x'};
    long long length = 0;
    EXPECT_EQ(KELDOR_OK, parameters->getParameterName(1, name, Ascii, sizeof name, &length));
    EXPECT_STREQ("a", name);
    // Put back to x so that the null byte found afterwards must come from the next call and not
    // from an earlier one.
    name[0] = 'x';
    // A buffer of one byte has room for the terminator alone. The name is cut to nothing,
    // KELDOR_DATA_TRUNC is returned, and the length still tells that the whole name has one
    // character.
    EXPECT_EQ(KELDOR_DATA_TRUNC, parameters->getParameterName(2, name, Ascii, 1, &length));
    EXPECT_EQ('\0', name[0]);
    EXPECT_EQ(1, length);
    KELDOR_Statement* s = run("SELECT 1 AS a_label");
    KELDOR_ResultSetMetaData* columns = s->getResultSet()->getResultSetMetaData();
    ASSERT_NE(nullptr, columns) << s->error().getErrorText();
    // Three characters and the terminator: a_label, seven characters long, becomes a_l. Column
    // labels thus follow the same rule as parameter names.
    char label[4];
    EXPECT_EQ(KELDOR_DATA_TRUNC, columns->getColumnLabel(1, label, Ascii, sizeof label, &length));
    EXPECT_STREQ("a_l", label);
    EXPECT_EQ(7, length);
}

// KELDOR_PreparedStatement.hpp: one execution per row of the row array,
// the buffer of addresses, and the direct execution beside the prepared one.
TEST_F(HeaderPromisesTest, AnArrayIsRunOncePerRowFromValuesOrAddresses) {
    run("CREATE TABLE hp_array (k INTEGER)");
    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO hp_array VALUES (?)")) << ps->error().getErrorText();
    int values[2] = {10, 20};
    // The addresses are in reverse order, so the rows to be inserted are 20 and then 10. Each
    // element points at one row's value; both arrays have to stay in place until execute has read
    // them.
    int* addresses[2] = {&values[1], &values[0]};
    ASSERT_EQ(KELDOR_OK, ps->setBatchSize(2)) << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameterAddr(1, KELDOR_HOSTTYPE_INT4, addresses, nullptr, 4, false))
        << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
    EXPECT_EQ(2, ps->getRowsAffected());
    // Runs a text directly on the handle that holds the prepared insert, and its result is then
    // fetched from the same handle.
    ASSERT_EQ(KELDOR_OK, ps->execute("SELECT SUM(k) FROM hp_array")) << ps->error().getErrorText();
    KELDOR_ResultSet* rs = ps->getResultSet();
    ASSERT_NE(nullptr, rs) << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next());
    int sum = 0;
    KELDOR_Length length = 0;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_INT4, &sum, &length, 4, false));
    // 20 + 10, in whichever order the rows were stored. If the addresses themselves had been taken
    // as integers, the sum would have been something else.
    EXPECT_EQ(30, sum);
}

// KELDOR_SQLType.hpp: the numbers are the server's type codes, name by name.
TEST(HeaderPromises, SQLTypesAreTheTypeCodes) {
    // Reads the header as text from the source tree, because an enum's names cannot be listed from
    // the compiled code. The test therefore needs the sources at hand where it runs.
    std::ifstream in(std::string(keldor::test::sourceDir()) + "/Interfaces/KELDOR/public/KELDOR_SQLType.hpp");
    std::stringstream text;
    text << in.rdbuf();
    // A named string, since the regex iterators point into it for as long as the loop runs. A
    // temporary from text.str() would be gone by then.
    const std::string source = text.str();
    // Captures the name behind the prefix and a decimal number. An entry written in another form,
    // such as with different spacing around the equals sign, is not matched and so not compared.
    const std::regex entry("KELDOR_SQLTYPE_(\\w+) = (\\d+)");
    size_t compared = 0;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        // UNKNOWN is what the metadata handles answer for an index without a column or parameter.
        // It stands for no type of the server, so there is no name to compare.
        if (name == "UNKNOWN") continue;
        // The number from the header looks up the server's facts, whose name must be the same word
        // as in the header. A code without a name is compared as an empty text and fails instead
        // of passing a null pointer on.
        const auto& facts = Communication::Protocol::typeCodeFacts(static_cast<unsigned char>(std::stoi((*it)[2])));
        EXPECT_STREQ(name.c_str(), facts.name != nullptr ? facts.name : "") << "KELDOR_SQLTYPE_" << name;
        ++compared;
    }
    // Guards against an empty run. If the file could not be opened or the pattern matched nothing,
    // the loop would do no comparison and the test would otherwise pass.
    EXPECT_LE(50u, compared) << "the header's list was read";
}

// KELDOR_StringEncodingType.hpp and KELDOR_Retcode.hpp, held at compile time.
static_assert(int(KELDOR_StringEncodingType::Ascii) == support::UC::CHAR_ENCODING_ASCII);
// UCS2 without a suffix is the big-endian form and UCS2Swapped the little-endian one, whereas the
// UTF-16 and UCS-4 names state their byte order. Mixing up the pair would swap the bytes of each
// character.
static_assert(int(KELDOR_StringEncodingType::UCS2) == support::UC::CHAR_ENCODING_UCS2_BE);
static_assert(int(KELDOR_StringEncodingType::UCS2Swapped) == support::UC::CHAR_ENCODING_UCS2_LE);
static_assert(int(KELDOR_StringEncodingType::UTF8) == support::UC::CHAR_ENCODING_UTF8);
static_assert(int(KELDOR_StringEncodingType::CESU8) == support::UC::CHAR_ENCODING_CESU8);
static_assert(int(KELDOR_StringEncodingType::UTF16BE) == support::UC::CHAR_ENCODING_UTF16_BE);
static_assert(int(KELDOR_StringEncodingType::UTF16LE) == support::UC::CHAR_ENCODING_UTF16_LE);
static_assert(int(KELDOR_StringEncodingType::UCS4BE) == support::UC::CHAR_ENCODING_UCS4_BE);
static_assert(int(KELDOR_StringEncodingType::UCS4LE) == support::UC::CHAR_ENCODING_UCS4_LE);
// A result with additional information counts as success just like KELDOR_OK.
static_assert(KELDOR_Succeeded(KELDOR_OK) && KELDOR_Succeeded(KELDOR_SUCCESS_WITH_INFO));
// KELDOR_DATA_TRUNC is no success here even though a piece was delivered, as the reads of the
// start position test show. Code that reads piecewise must compare with that value itself instead
// of relying on KELDOR_Succeeded.
static_assert(!KELDOR_Succeeded(KELDOR_NOT_OK) && !KELDOR_Succeeded(KELDOR_DATA_TRUNC) &&
              !KELDOR_Succeeded(KELDOR_NO_DATA_FOUND) && !KELDOR_Succeeded(KELDOR_INVALID_OBJECT));

// Every comment block of the public headers, by its first line, and what
// holds it: a test of this program, another test, or "describes" for a
// comment that promises no behaviour. A new or changed comment fails the
// check below until it is held by a probe and listed here.
struct HeldComment {
    // The bare file name without its directory, since commentOpenings reports headers by file
    // name.
    const char* header;
    // The text of the block's first line behind the slashes and the spaces after them. It must
    // match to the last character, so rewording or rewrapping that line in the header requires the
    // same change here. Later lines of a block are not compared.
    const char* opening;
    // One or more holders separated by semicolons. Of each holder the part up to the first space
    // is taken as the test's name, and what follows, such as (lengths), is a remark for the
    // reader.
    const char* heldBy;
};

// The order of the entries does not matter to the checks, which put them into a set; they are
// grouped by header for reading. Two blocks of one header with the same first line, like the two
// that begin with Piecewise in KELDOR_ResultSet.hpp, become one element there.
const HeldComment kHeldComments[] = {
    {"KELDOR.hpp", "The client's public C++ interface: include this one header.",
     "the demo programs built from the installed tree"},
    {"KELDOR_Api.hpp", "What every public handle header shares: the mark that exports a handle",
     "describes"},
    {"KELDOR_ConnectProperties.hpp", "Connect properties the application builds and passes to connect, and the",
     "describes"},
    {"KELDOR_ConnectProperties.hpp", "Owns its property map. Keys are passed unchanged (the map compares them",
     "HeaderPromisesTest.APropertiesHandleOwnsItsMapAndComparesKeysExactly; "
     "HeapFailureSweep (a property change that fails)"},
    {"KELDOR_ConnectProperties.hpp", "defaultvalue when the key is absent (or the map could not be made).",
     "HeaderPromisesTest.APropertiesHandleOwnsItsMapAndComparesKeysExactly; HeapFailureSweep (a map without room)"},
    {"KELDOR_ConnectProperties.hpp", "A view of the client info of one connection (sent to the server with the",
     "HandlesServerTest.ClientInfoInAnyEncodingTravelsWithTheNextRequest"},
    {"KELDOR_Connection.hpp", "The connection handle and the base of every handle that stands for an",
     "describes"},
    {"KELDOR_Connection.hpp", "Owns its storage record, which names the library object it stands for.",
     "HandlesTest.CreationFailsCleanlyAtEveryAllocation (no block left)"},
    {"KELDOR_Connection.hpp", "The error of the item's last call; never null. Without storage it",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises"},
    {"KELDOR_Connection.hpp", "Made by KELDOR_Environment::createConnection and given back through",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises (lengths); "
     "EnvironmentConcurrency.CreateAndReleaseOnSeveralThreads"},
    {"KELDOR_Connection.hpp", "NO_TRANSACTION, READ_TRANSACTION or WRITE_TRANSACTION.",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises"},
    {"KELDOR_Connection.hpp", "True while the connection holds a distributed transaction's token.",
     "HandlesServerTest.DistributedTransactionFollowsTheToken"},
    {"KELDOR_Connection.hpp", "A client-side setting; nothing is sent to the server.",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises"},
    {"KELDOR_Connection.hpp", "The schema the client last learned of, converted and terminated.",
     "HandlesServerTest.SchemaAndSqlModeClearTheErrorAndReadTheConnection"},
    {"KELDOR_Connection.hpp", "Cancels the request another thread of this connection waits for;",
     "HandlesServerTest.CancelReachesTheRequestAnotherThreadWaitsFor; "
     "HeaderPromisesTest.AForcedCancelDropsTheBusySession"},
    {"KELDOR_Connection.hpp", "Rolls back, then closes.",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises"},
    {"KELDOR_Connection.hpp", "Commits, then closes.",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises"},
    {"KELDOR_Connection.hpp", "Closes without commit or rollback.",
     "HeaderPromisesTest.TheConnectionKeepsItsPromises"},
    {"KELDOR_Connection.hpp", "A cache the application may fill once per connection; the first",
     "HandlesTest.TheFirstTableTypeCacheStays"},
    {"KELDOR_Connection.hpp", "Statements live until released here or until their connection is",
     "HandlesTest.StatementsAreListedInCreationOrderAndReleasedWithTheirConnection; "
     "HandlesTest.CreationFailsCleanlyAtEveryAllocation"},
    {"KELDOR_Connection.hpp", "Not listed with the statements: given back only through its own",
     "HeaderPromisesTest.TheConnectionListsItsStatementsButNotABatch"},
    {"KELDOR_Connection.hpp", "A prepared statement handle passed as a statement is released as one.",
     "HeaderPromisesTest.TheConnectionListsItsStatementsButNotABatch"},
    {"KELDOR_Environment.hpp", "The environment handle: the application's root object, which creates and",
     "describes"},
    {"KELDOR_Environment.hpp", "The process-wide counters; does not own them.",
     "HeaderPromisesTest.TheEnvironmentCollectsCountersAndClosesWhatItReleases"},
    {"KELDOR_Environment.hpp", "Adds the counters of all environments, connections and statements in.",
     "HeaderPromisesTest.TheEnvironmentCollectsCountersAndClosesWhatItReleases"},
    {"KELDOR_Environment.hpp", "Owns its environment and, until they are released, the connections it",
     "HandlesTest.AConnectionLeftByItsEnvironmentReportsOutOfMemory; "
     "EnvironmentConcurrency.CreateAndReleaseOnSeveralThreads"},
    {"KELDOR_Environment.hpp", "runtime: KELDOR::GetClientRuntime (or its single-threaded form).",
     "describes"},
    {"KELDOR_Environment.hpp", "Null on any failure.",
     "AllocationSweep.EnvironmentConnectionAndErrorHandles"},
    {"KELDOR_Environment.hpp", "Closes the connection and frees its handle.",
     "HeaderPromisesTest.TheEnvironmentCollectsCountersAndClosesWhatItReleases"},
    {"KELDOR_ErrorHndl.hpp", "The application's view of an error object: the code, text and SQLSTATE at",
     "describes"},
    {"KELDOR_ErrorHndl.hpp", "Does not own the error it points at; the error belongs to the item that",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition"},
    {"KELDOR_ErrorHndl.hpp", "0 without an error or beyond its last entry; -10760 for an error that",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition; "
     "HandlesTest.ErrorHandleReadsAnUnstoredErrorAndStopsAtTheTotal"},
    {"KELDOR_ErrorHndl.hpp", "Empty without an error or beyond its last entry.",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition"},
    {"KELDOR_ErrorHndl.hpp", "The entry's five-character SQLSTATE; \"0000\" (four zeros) when there is",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition"},
    {"KELDOR_ErrorHndl.hpp", "Steps to the next error: KELDOR_OK while there is one there, else",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition; "
     "HandlesTest.ErrorHandleReadsAnUnstoredErrorAndStopsAtTheTotal"},
    {"KELDOR_ErrorHndl.hpp", "Whether there is an error (code other than 0) at the position.",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition"},
    {"KELDOR_ErrorHndl.hpp", "Points the handle at the process-wide out-of-memory error.",
     "HeaderPromisesTest.TheErrorHandleReadsTheEntryAtItsPosition"},
    {"KELDOR_HostType.hpp", "The application types of bound host variables, the length and indicator",
     "describes"},
    {"KELDOR_HostType.hpp", "A length in bytes (0 or more) or an indicator value (-1 NULL, ...).",
     "describes"},
    {"KELDOR_HostType.hpp", "The application type of a bound host variable. 3 has no name.",
     "describes"},
    {"KELDOR_HostType.hpp", "Indicator values.",
     "describes"},
    {"KELDOR_HostType.hpp", "This value and every value below ask for the value at execution and",
     "HeaderPromisesTest.AnAnnouncedLengthAsksForDataAtExecution"},
    {"KELDOR_Itab.hpp", "The handles of a prepared statement's table transfers: the reader of a",
     "describes"},
    {"KELDOR_Itab.hpp", "Without a reader every method returns KELDOR_NOT_OK, 0, false or null.",
     "HeaderPromisesTest.TableHandlesWithoutTheirObjectAnswerTheirFixedValues"},
    {"KELDOR_Itab.hpp", "The prepared statement handle that handed this one out (null when",
     "StatementHandlesTest.HeldMetadataHandlesReadTheDescriptionAFailedDataRequestPrepareKeeps"},
    {"KELDOR_Itab.hpp", "Without a writer every method returns KELDOR_NOT_OK or 0.",
     "HeaderPromisesTest.TableHandlesWithoutTheirObjectAnswerTheirFixedValues"},
    {"KELDOR_Itab.hpp", "As the reader's: the prepared statement handle that handed this one out.",
     "StatementHandlesTest.HeldMetadataHandlesReadTheDescriptionAFailedTableWriteKeeps"},
    {"KELDOR_Itab.hpp", "Without a result every method returns KELDOR_NOT_OK or null.",
     "HeaderPromisesTest.TableHandlesWithoutTheirObjectAnswerTheirFixedValues"},
    {"KELDOR_ItabData.hpp", "The bulk table transfer data model that an application allocates and",
     "the static_asserts of KELDOR_ItabData.hpp"},
    {"KELDOR_ItabData.hpp", "The memory that holds one chunk (40 bytes): a shared-memory segment the",
     "the static_asserts of KELDOR_ItabData.hpp; "
     "PreparedStatementHandleTest.ATableWrittenThroughTheWriterIsReadBackThroughTheReaders"},
    {"KELDOR_ItabData.hpp", "One field of the row image (16 bytes). quib_type is the application type",
     "the static_asserts of KELDOR_ItabData.hpp; ItabExecutionTest.FieldListsThatPassBuildAReader"},
    {"KELDOR_ItabData.hpp", "negative: no column, filled with the type's initial value",
     "ItabExecutionTest.EntryChecksRefuseWithTheirErrors (initial fields)"},
    {"KELDOR_ItabData.hpp", "The row image of a table (48 bytes).",
     "the static_asserts of KELDOR_ItabData.hpp"},
    {"KELDOR_ItabData.hpp", "The header at the start of every chunk (64 bytes). Segment offsets count",
     "the static_asserts of KELDOR_ItabData.hpp; ItabChunkLanding"},
    {"KELDOR_ItabData.hpp", "The application's chunk functions: the 1-based parameter number, the",
     "TableParameterTest.FailuresOnceTheServerWaitsAreToldInAnErrorReply"},
    {"KELDOR_ItabData.hpp", "A table bound as a statement parameter (host type",
     "TableParameterTest.ChunksTheServerAsksForLandAsRows; TableParameterTest.RefusalsBeforeAnyRequest"},
    {"KELDOR_ItabData.hpp", "The version of versioned data (4 bytes); this client takes and sends 0.0.",
     "PreparedStatementHandleTest.TableExecutionsReportTheirRefusals"},
    {"KELDOR_ItabData.hpp", "The parameter data of KELDOR_PreparedStatement::executeItab(void*, bool),",
     "PreparedStatementHandleTest.TableExecutionsReportTheirRefusals"},
    {"KELDOR_LOB.hpp", "The LOB handle: a LOB value of a result row (read) or of a parameter",
     "StatementHandlesTest.ALOBIsReadInPiecesThroughItsHandle; "
     "LOBParametersTest.HandlesOfLOBHostTypeParametersAreWrittenAndClosed"},
    {"KELDOR_LOB.hpp", "Valid while its row set (or, kept alive, its connection) holds the LOB.",
     "HeaderPromisesTest.ALOBIsSearchedAndGivenUpWithItsRow; StatementHandlesTest.ALOBIsReadInPiecesThroughItsHandle"},
    {"KELDOR_LOB.hpp", "Reads from the 1-based position (bytes of a BLOB, UTF-16 code units of",
     "StatementHandlesTest.ALOBIsReadInPiecesThroughItsHandle; "
     "StatementHandlesTest.TextLOBPiecesNeverSplitASurrogatePair"},
    {"KELDOR_LOB.hpp", "Continues where the last read stopped.",
     "StatementHandlesTest.ALOBIsReadInPiecesThroughItsHandle"},
    {"KELDOR_LOB.hpp", "Reads from the first place at or after position where pattern occurs;",
     "HeaderPromisesTest.ALOBIsSearchedAndGivenUpWithItsRow"},
    {"KELDOR_LOB.hpp", "Keeps the LOB readable after its result set is gone.",
     "StatementHandlesTest.ALOBIsReadInPiecesThroughItsHandle"},
    {"KELDOR_LOB.hpp", "The size of piece the connection reads best.",
     "StatementHandlesTest.ALOBIsReadInPiecesThroughItsHandle"},
    {"KELDOR_ParameterMetaData.hpp", "The description of a prepared statement's parameters.",
     "describes"},
    {"KELDOR_ParameterMetaData.hpp", "Parameters count from 1. Lives as long as its prepared statement handle",
     "HeaderPromisesTest.MetadataCountsFromOneAndMeasuresCutNames; "
     "StatementHandlesTest.HeldMetadataHandlesOutliveTheirDescriptions"},
    {"KELDOR_ParameterMetaData.hpp", "The name converted into encoding and terminated; KELDOR_DATA_TRUNC",
     "HeaderPromisesTest.ACutNameIsTerminatedAndMeasuredWhole; "
     "HeaderPromisesTest.MetadataCountsFromOneAndMeasuresCutNames"},
    {"KELDOR_PreparedStatement.hpp", "The prepared statement handle (made by",
     "describes"},
    {"KELDOR_PreparedStatement.hpp", "Every method of KELDOR_Statement applies too. A null handle returns",
     "StatementHandleNull.EveryCheckedMethodReturnsItsNullValue; "
     "HeaderPromisesTest.AnArrayIsRunOncePerRowFromValuesOrAddresses"},
    {"KELDOR_PreparedStatement.hpp", "Runs the prepared statement once, or once per row of the bound row",
     "HeaderPromisesTest.TheStatementKeepsItsPromises"},
    {"KELDOR_PreparedStatement.hpp", "The statement's direct execution of a text stays available.",
     "HeaderPromisesTest.AnArrayIsRunOncePerRowFromValuesOrAddresses"},
    {"KELDOR_PreparedStatement.hpp", "The long form with precision 38 and scale 64. No precision is kept; an",
     "HeaderPromisesTest.ThePreparedStatementKeepsItsPromises"},
    {"KELDOR_PreparedStatement.hpp", "The buffer is an array of addresses, one per row.",
     "HeaderPromisesTest.AnArrayIsRunOncePerRowFromValuesOrAddresses"},
    {"KELDOR_PreparedStatement.hpp", "An output parameter of the last execution.",
     "StatementHandlesTest.OutputParametersOfAPreparedCall"},
    {"KELDOR_PreparedStatement.hpp", "Data at execution: the piece of the parameter nextParameter named.",
     "PreparedStatementHandleTest.ValuesGivenAtExecutionLandWhole"},
    {"KELDOR_PreparedStatement.hpp", "Fails with \"Invalid parameter index\" for an index above 32767.",
     "HeaderPromisesTest.ThePreparedStatementKeepsItsPromises"},
    {"KELDOR_PreparedStatement.hpp", "Table transfers, each discarding the handles of the last results",
     "HeaderPromisesTest.ThePreparedStatementKeepsItsPromises; "
     "PreparedStatementHandleTest.ATableWrittenThroughTheWriterIsReadBackThroughTheReaders"},
    {"KELDOR_PreparedStatement.hpp", "Not supported: KELDOR_NOT_OK.",
     "HeaderPromisesTest.ThePreparedStatementKeepsItsPromises"},
    {"KELDOR_PreparedStatement.hpp", "Not supported: KELDOR_INVALID_OBJECT.",
     "HeaderPromisesTest.ThePreparedStatementKeepsItsPromises"},
    {"KELDOR_PreparedStatement.hpp", "Made by KELDOR_Connection::createBatchPreparedStatement and given back",
     "HeaderPromisesTest.TheConnectionListsItsStatementsButNotABatch"},
    {"KELDOR_PreparedStatement.hpp", "Queues a text to be prepared, or prepared and executed, by execute.",
     "HeaderPromisesTest.ABatchHandsOutEachEntryOnceByItsPlace"},
    {"KELDOR_PreparedStatement.hpp", "Hands out the statement of entry index (0-based, in the order the texts",
     "HeaderPromisesTest.ABatchHandsOutEachEntryOnceByItsPlace; "
     "StatementHandlesTest.ABatchPreparedStatementHandsEachEntryOutOnce"},
    {"KELDOR_ProfileCountValues.hpp", "The indexes of the process-wide profile counters that",
     "HeaderPromisesTest.TheEnvironmentCollectsCountersAndClosesWhatItReleases"},
    {"KELDOR_ResultSet.hpp", "The result set handle a statement hands out, with its row set and",
     "describes"},
    {"KELDOR_ResultSet.hpp", "The rows of the current row set, read column by column. A null handle",
     "StatementHandleNull.EveryCheckedMethodReturnsItsNullValue"},
    {"KELDOR_ResultSet.hpp", "Piecewise from a 1-based start position (0 reads as 1), which the call",
     "HeaderPromisesTest.AStartPositionIsReadAndNeverWritten"},
    {"KELDOR_ResultSet.hpp", "Changing rows is not supported: its row operations return",
     "HeaderPromisesTest.TheResultSetKeepsItsPromises"},
    {"KELDOR_ResultSet.hpp", "Valid until its statement's next execution. A null handle returns",
     "StatementHandlesTest.TheResultSetHandleIsMadeOnceAndDiscardedByTheNextExecution"},
    {"KELDOR_ResultSet.hpp", "Made only by its statement handle.",
     "describes"},
    {"KELDOR_ResultSet.hpp", "A column (1-based) of the current row; column -10 gives the fetch size",
     "HeaderPromisesTest.TheResultSetKeepsItsPromises; "
     "StatementHandlesTest.ColumnMinusTenReadsTheFetchSizeIntoABufferOfFourBytes; "
     "StatementHandleMetaData.MetaColumnsOfCachedViews"},
    {"KELDOR_ResultSet.hpp", "Piecewise from a 1-based start position (0 reads as 1), which the call",
     "HeaderPromisesTest.AStartPositionIsReadAndNeverWritten"},
    {"KELDOR_ResultSet.hpp", "Null when the result set is closed (the reason in error()).",
     "HeaderPromisesTest.TheResultSetKeepsItsPromises"},
    {"KELDOR_ResultSetMetaData.hpp", "The description of a result's columns, as a result set or a prepared",
     "describes"},
    {"KELDOR_ResultSetMetaData.hpp", "Columns count from 1. Lives as long as the handle that handed it out and",
     "HeaderPromisesTest.MetadataCountsFromOneAndMeasuresCutNames; "
     "StatementHandlesTest.HeldMetadataHandlesOutliveTheirDescriptions; "
     "StatementHandlesTest.MetadataHandlesOfAClosedResultDescribeNothing"},
    {"KELDOR_ResultSetMetaData.hpp", "The name converted into encoding and terminated; KELDOR_DATA_TRUNC",
     "HeaderPromisesTest.ACutNameIsTerminatedAndMeasuredWhole; "
     "HeaderPromisesTest.MetadataCountsFromOneAndMeasuresCutNames"},
    {"KELDOR_ResultSetMetaData.hpp", "Always false.",
     "HeaderPromisesTest.MetadataCountsFromOneAndMeasuresCutNames"},
    {"KELDOR_Retcode.hpp", "Results of the client's public calls: every handle method that reports",
     "describes"},
    {"KELDOR_Retcode.hpp", "True for the two results that mean the call did what it was asked:",
     "the static_asserts of this test"},
    {"KELDOR_Runtime.hpp", "The runtime getters an application calls once to build its environment",
     "describes"},
    {"KELDOR_Runtime.hpp", "The process-wide client runtime; the error text arguments are not written.",
     "HeaderPromisesTest.TheEnvironmentCollectsCountersAndClosesWhatItReleases"},
    {"KELDOR_SQLType.hpp", "The SQL types of columns and parameters as the metadata handles report",
     "HeaderPromises.SQLTypesAreTheTypeCodes"},
    {"KELDOR_Statement.hpp", "The statement handle, made by KELDOR_Connection::createStatement and",
     "describes"},
    {"KELDOR_Statement.hpp", "Per-row status of an execution with a row array; a value of 0 or more is",
     "HeaderPromisesTest.TheStatementKeepsItsPromises"},
    {"KELDOR_Statement.hpp", "Every method of a null handle returns KELDOR_INVALID_OBJECT, or 0, false",
     "StatementHandleNull.EveryCheckedMethodReturnsItsNullValue; "
     "StatementHandlesTest.TheResultSetHandleIsMadeOnceAndDiscardedByTheNextExecution"},
    {"KELDOR_Statement.hpp", "What getMoreResults closes on its way to the next result set.",
     "StatementHandlesTest.MetadataHandlesOfAClosedResultDescribeNothing"},
    {"KELDOR_Statement.hpp", "Made only by the connection handle, which also destroys it; the",
     "HandlesTest.StatementsAreListedInCreationOrderAndReleasedWithTheirConnection"},
    {"KELDOR_Statement.hpp", "Runs the SQL text directly. sqlLength in bytes; the forms without a",
     "HeaderPromisesTest.TheStatementKeepsItsPromises"},
    {"KELDOR_Statement.hpp", "A batch of SQL texts, run one after another by executeBatch with one",
     "StatementHandlesTest.ABatchOfTextsReportsOneStatusPerText"},
    {"KELDOR_Statement.hpp", "The current result set; the same handle until getMoreResults or the",
     "HeaderPromisesTest.TheStatementKeepsItsPromises; "
     "StatementHandlesTest.GetMoreResultsWalksTheResultSetsOfAProcedure"},
    {"KELDOR_Statement.hpp", "Steps to the next result set: KELDOR_OK when there is one,",
     "HeaderPromisesTest.TheStatementKeepsItsPromises; "
     "StatementHandlesTest.GetMoreResultsWalksTheResultSetsOfAProcedure"},
    {"KELDOR_Statement.hpp", "One status per row of the last execution with a row array.",
     "HeaderPromisesTest.TheStatementKeepsItsPromises"},
    {"KELDOR_Statement.hpp", "What the last execution was, by the server's function code.",
     "HeaderPromisesTest.TheStatementKeepsItsPromises"},
    {"KELDOR_Statement.hpp", "Discards the handles of this statement's result sets and table",
     "HeaderPromisesTest.TheStatementKeepsItsPromises; HeaderPromisesTest.ThePreparedStatementKeepsItsPromises"},
    {"KELDOR_Statement.hpp", "The statement part of a prepared statement handle.",
     "describes"},
    {"KELDOR_StringEncodingType.hpp", "The numbering of text encodings that the client's interfaces use. The",
     "the static_asserts of this test"},
    {"KELDOR_WorkloadReplayContext.hpp", "The resource figures the server reported for a statement, result set or",
     "describes"},
    {"KELDOR_WorkloadReplayContext.hpp", "Read-only view; 0 for every figure when it has no context.",
     "HeaderPromisesTest.AContextlessWorkloadViewReadsZero"},
};

// (header, first line) of every block of whole-line comments in the public headers.
std::set<std::pair<std::string, std::string>> commentOpenings() {
    // A set, so the result does not depend on the order in which the directory iterator returns
    // the files, which the standard leaves open.
    std::set<std::pair<std::string, std::string>> out;
    const std::string directory = std::string(keldor::test::sourceDir()) + "/Interfaces/KELDOR/public";
    // Looks at the directory itself and not into subdirectories. A directory that does not exist
    // makes the iterator throw, which fails the test.
    for (const auto& file : std::filesystem::directory_iterator(directory)) {
        if (file.path().extension() != ".hpp") continue;
        std::ifstream in(file.path());
        // Declared inside the loop over the files, so a comment that ends one header cannot
        // swallow the first block of the next.
        bool inBlock = false;
        for (std::string line; std::getline(in, line);) {
            const size_t at = line.find_first_not_of(' ');
            // True for a line whose first characters after spaces are two slashes. A comment
            // behind code on the same line does not count and, like the code itself, ends the
            // block above it.
            const bool comment = at != std::string::npos && line.compare(at, 2, "//") == 0;
            // Only the step from no comment to comment records an opening. Three comment lines, a
            // blank line and two more comment lines thus give two openings, the first and the
            // fourth comment line.
            if (comment && !inBlock) {
                // Skips the two slashes and the spaces behind them. A line of bare slashes has no
                // text; it is recorded as an empty opening when it begins a block, since substr
                // with npos would throw.
                const size_t text = line.find_first_not_of(' ', at + 2);
                out.emplace(file.path().filename().string(), text == std::string::npos ? "" : line.substr(text));
            }
            inBlock = comment;
        }
    }
    return out;
}

// Compares the table with the headers in both directions and then the names of the holders with
// the tests linked into this program. EXPECT is used throughout, so one run reports all
// differences and not just the first. It does not judge whether a named test really holds its
// comment; that is left to whoever edits the table.
TEST(HeaderPromises, EveryCommentOfThePublicHeadersIsHeld) {
    std::set<std::pair<std::string, std::string>> listed;
    // Converts the C strings into std::string pairs, so that the lookups below compare characters
    // and not addresses.
    for (const HeldComment& h : kHeldComments) listed.emplace(h.header, h.opening);
    const auto openings = commentOpenings();
    for (const auto& [header, opening] : openings)
        EXPECT_TRUE(listed.count({header, opening})) << header << ": \"" << opening << "\" is held by no probe";
    // The other direction: an entry whose comment was removed or reworded is reported too. A
    // reworded first line therefore shows up twice, as a new opening that is not listed and as a
    // listed one that is gone.
    for (const auto& [header, opening] : listed)
        EXPECT_TRUE(openings.count({header, opening})) << header << ": \"" << opening << "\" is no longer there";
    // The tests of this program named as holders exist.
    std::set<std::string> registered;
    // GoogleTest's registry of this program. The total counts include tests that a filter excludes
    // or that are disabled, so this check also works when it is run alone.
    const ::testing::UnitTest& unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite& suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j)
            registered.insert(std::string(suite.name()) + "." + suite.GetTestInfo(j)->name());
    }
    for (const HeldComment& h : kHeldComments) {
        // Split at the semicolons: a text such as A.B (lengths); C.D gives the holders A.B and C.D
        // after the two trims below.
        std::stringstream holders(h.heldBy);
        for (std::string holder; std::getline(holders, holder, ';');) {
            // Removes the space left behind a semicolon. There has to be some text in each part,
            // as a part of nothing but spaces would make substr throw.
            holder = holder.substr(holder.find_first_not_of(' '));
            // Cuts off the remark. Without a space find returns npos and substr keeps the whole
            // name.
            holder = holder.substr(0, holder.find(' '));
            // The prefix covers both suites of this program, HeaderPromises and
            // HeaderPromisesTest. Holders from other suites, the word describes and the mentions
            // of static_asserts do not begin with it and are passed over, so a misspelt name among
            // those is not noticed here.
            if (holder.rfind("HeaderPromises", 0) == 0) {
                EXPECT_TRUE(registered.count(holder)) << holder;
            }
        }
    }
}

}  // namespace
