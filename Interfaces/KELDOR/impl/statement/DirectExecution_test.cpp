// Direct execution against the loopback test server: DDL, DML and queries
// with their counts and function codes, the request as the server logged it
// (command options, commit flag, command info), the replies the server's
// faults change, a query's result set navigated to its end, several result
// sets of one call, and the resend of a command after the session was
// re-established, counted in the log.
#include "Interfaces/KELDOR/impl/statement/MadeStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetTesting.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/ServerLog.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::Connection;
using KELDOR::ResultSet;
using KELDOR::Statement;
using keldor::test::lastEntryWith;
using keldor::test::lastSessionNumber;
using keldor::test::memberValue;
using keldor::test::occurrences;
using keldor::test::Ascii;
constexpr const char* User = "STMTUSER";
constexpr const char* Password = "Stmt-Secret-1";

using keldor::test::alloc;

// The server is static and shared by the suite, while the connection and statement belong to one
// test. The server's log therefore spans tests unless one clears it, which is why the tests look
// up requests by texts of their own. A test calls connect() first, since run() and most helpers
// work on the statement it makes.
class DirectExecutionTest : public ::testing::Test, protected keldor::test::ConnectingTestBed {
protected:
    // Started once for the suite, with the one user that connect() logs on as. The tables the
    // tests create carry different names, so tests sharing this server do not collide.
    static void SetUpTestSuite() {
        s_server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() { delete s_server; }

    // A test may arm more faults than it uses up, as the resend test does for six sessions, so
    // leftovers are cleared before the next test connects.
    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        ASSERT_TRUE(ok) << errorText();
        s_server->control("\"cmd\": \"clear_faults\"");
    }
    // The statement goes back to its connection before that connection closes. Both steps are
    // conditional because some tests release and close on their own, and then set the pointer to
    // null so that nothing is released twice here.
    void TearDown() override {
        if (statement != nullptr) connection.releaseStatement(statement);
        if (connection.isConnected()) connection.close(false, false, false);
    }

    // Sets the given properties on top of the defaults and logs on to the first port of the shared
    // server. It can be called again in one test once the earlier connection is closed, which is
    // how the tests over connect properties run their cases.
    KELDOR_Retcode connect(std::initializer_list<std::pair<const char*, const char*>> entries = {}) {
        KELDOR::ConnectProperties p(alloc());
        for (auto& kv : entries) p.setProperty(kv.first, kv.second, Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        const KELDOR_Retcode rc =
            connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, p, nullptr);
        // A connection without a statement counts as a failure, so a test that asserts KELDOR_OK
        // here may dereference statement afterwards.
        if (rc == KELDOR_OK && (statement = keldor::test::madeStatement(connection)) == nullptr) return KELDOR_NOT_OK;
        return rc;
    }
    // Passes the byte length explicitly, so the text reaches execute() as it is, blanks included.
    // The statement must exist, as nothing is checked here.
    KELDOR_Retcode run(const std::string& sql) {
        return statement->execute(sql.c_str(), static_cast<long long>(sql.size()), Ascii, true, false);
    }
    // A connect whose statement found no memory leaves the connection's error.
    const KELDOR::Error& currentError() const {
        return statement != nullptr ? statement->applicationCheckError() : connection.applicationCheckError();
    }
    // Gives 0 when the last call left no error; a warning's code shows up here too, as the fault
    // table expects 1000 along with KELDOR_SUCCESS_WITH_INFO.
    int error() const { return currentError().getErrorCode(); }
    std::string errorText() const { return keldor::test::allErrorTexts(currentError()); }
    std::string log() const { return s_server->control("\"cmd\": \"log\""); }
    // Asks the server, not the client, so a cursor that the client has forgotten still counts. The
    // request names no session, so tests that expect an exact 0 rely on nothing else having left a
    // cursor open.
    long openCursors() const {
        return memberValue(s_server->control("\"cmd\": \"counters\""), "open_cursors");
    }
    // The logged request whose command text is sql.
    std::string requestOf(const std::string& sql) const { return lastEntryWith(log(), "\"text\": \"" + sql + "\""); }
    // Counts how often the server logged exactly this text since the log was last cleared. The
    // closing quote in the pattern keeps a text from matching a longer one that begins with it.
    // The sql is put in unescaped, so it should hold no double quotes or backslashes.
    size_t sendsOf(const std::string& sql) const { return occurrences(log(), "\"text\": \"" + sql + "\""); }
    // The next execute-direct request of the current session will lose its reply.
    void loseNextReply() {
        // The session number is read from the log, so the current session must have logged a
        // request since the last clear_log. Tests that clear the log run a marker query first.
        s_server->fault("close_after_read",
                        "\"session\": " + std::to_string(lastSessionNumber(log())) + ", \"message_type\": 2");
    }

    static keldor::test::LoopbackServer* s_server;
    // Owned by the connection and given back through releaseStatement. Null means that no connect
    // has succeeded or that the test released it, and currentError() then turns to the connection.
    Statement* statement = nullptr;
};

keldor::test::LoopbackServer* DirectExecutionTest::s_server = nullptr;

TEST_F(DirectExecutionTest, DdlDmlAndQueriesGiveTheirCountsAndFunctionCodes) {
    struct Case {
        const char* sql;
        KELDOR_Retcode rc;
        KELDOR::FunctionCode code;
        int64_t rows;
        bool query;
    };
    using namespace Communication::Protocol;
    // The cases build on each other and must stay in this order: after two inserts, k > 0 matches
    // both rows and gives 2, k > 5 matches none and gives KELDOR_NO_DATA_FOUND, and the delete
    // finds the one row with k = 1.
    const Case cases[] = {
        {"CREATE TABLE de_items (k INTEGER, label VARCHAR(20))", KELDOR_OK, FunctionCode_DDL, 0, false},
        {"INSERT INTO de_items VALUES (1, 'one')", KELDOR_OK, FunctionCode_Insert, 1, false},
        {"INSERT INTO de_items VALUES (2, 'two')", KELDOR_OK, FunctionCode_Insert, 1, false},
        {"UPDATE de_items SET label = 'x' WHERE k > 0", KELDOR_OK, FunctionCode_Update, 2, false},
        {"UPDATE de_items SET label = 'y' WHERE k > 5", KELDOR_NO_DATA_FOUND, FunctionCode_Update, 0, false},
        {"SELECT k, label FROM de_items", KELDOR_OK, FunctionCode_Select, 0, true},
        {"DELETE FROM de_items WHERE k = 1", KELDOR_OK, FunctionCode_Delete, 1, false},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        EXPECT_EQ(k.rc, run(k.sql)) << errorText();
        EXPECT_EQ(k.code, statement->getFunctionCode());
        EXPECT_EQ(k.rows, statement->getRowsAffected());
        EXPECT_EQ(k.query, statement->isQuery());
        // A result set must exist exactly when the statement is a query, so a DML run may not
        // leave behind the result set of the SELECT before it.
        EXPECT_EQ(k.query, statement->getResultSet() != nullptr);
    }
    EXPECT_EQ(2u, statement->eventCount(Statement::INSERTCOUNT_STMT));
    EXPECT_EQ(1u, statement->eventCount(Statement::SELECTCOUNT_STMT));
    EXPECT_EQ(1u, statement->eventCount(Statement::DELETECOUNT_STMT));
    // All seven cases count as executions, including the update that found no row. The blank text
    // below runs after this check, so it does not enter the sum.
    EXPECT_EQ(7u, statement->eventCount(Statement::EXECUTECOUNT_STMT));
    // A text of blanks is not empty: it goes to the server.
    run(" ");
    // The return code of the blank text is ignored, since only its arrival at the server matters
    // here.
    EXPECT_EQ(1u, sendsOf(" ")) << errorText();
}

// The counterpart of the update with k > 5 above: changing no rows gives KELDOR_NO_DATA_FOUND by
// default, and with the property set to FALSE the same outcome is plain success. The row count
// stays 0 either way, so a caller can still tell.
TEST_F(DirectExecutionTest, NoRowsChangedIsSuccessWhenNotSimulated) {
    ASSERT_EQ(KELDOR_OK, connect({{"SIMULATE_NODATAFOUND", "FALSE"}})) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE de_simulated (k INTEGER)")) << errorText();
    EXPECT_EQ(KELDOR_OK, run("DELETE FROM de_simulated WHERE k = 3")) << errorText();
    EXPECT_EQ(0, statement->getRowsAffected());
}

TEST_F(DirectExecutionTest, RequestCarriesCommandOptionsAndTheCommitFlag) {
    struct Case {
        const char* sql;
        KELDOR_Statement::ResultSetType type;
        KELDOR_Statement::HoldabilityType holdability;
        bool autocommit;
        long options;
    };
    using S = KELDOR_Statement;
    // The expected options are a sum of two bits: holding the cursor over commit adds 0x08 and a
    // scrollable result set adds 0x20, so both together give 0x28 and neither gives 0x00. Each
    // text differs so that requestOf() finds the request of its own case.
    const Case cases[] = {
        {"SELECT 1 AS held", S::FORWARD_ONLY, S::CURSOR_HOLD_OVER_COMMIT, true, 0x08},
        {"SELECT 2 AS closed_on_commit", S::FORWARD_ONLY, S::CURSOR_CLOSE_ON_COMMIT, false, 0x00},
        {"SELECT 3 AS scrollable", S::SCROLL_INSENSITIVE, S::CURSOR_HOLD_OVER_COMMIT, true, 0x28},
        {"SELECT 4 AS scrollable_closed", S::SCROLL_INSENSITIVE, S::CURSOR_CLOSE_ON_COMMIT, false, 0x20},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    // Set through the testing class so that the scrollable type is taken as supported on this
    // connection and its bit can appear in the request.
    KELDOR::ConnectionTesting::setScrollableResultSetSupported(connection, true);
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        statement->setResultSetType(k.type);
        statement->setResultSetHoldability(k.holdability);
        // Type, holdability and auto-commit are set before the run because the request is built
        // from their values at execution. executedInAutocommit() must afterwards report the mode
        // that this execution used.
        connection.setAutoCommit(k.autocommit);
        ASSERT_EQ(KELDOR_OK, run(k.sql)) << errorText() << errorText();
        const std::string request = requestOf(k.sql);
        ASSERT_FALSE(request.empty()) << log();
        EXPECT_EQ(2, memberValue(request, "message_type"));
        EXPECT_EQ(k.options, memberValue(request, "command_options")) << request;
        EXPECT_EQ(k.autocommit ? 1 : 0, memberValue(request, "commit_immediately")) << request;
        EXPECT_EQ(k.autocommit, statement->executedInAutocommit());
    }
}

TEST_F(DirectExecutionTest, CommandInfoRidesAlongUntilCleared) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    // Set once and expected on both of the following requests: the info belongs to the statement,
    // not to a single execution.
    ASSERT_EQ(KELDOR_OK, statement->setCommandInfo("report.src", -3, 42)) << errorText();
    ASSERT_EQ(KELDOR_OK, run("SELECT 10 AS with_info")) << errorText() << errorText();
    ASSERT_EQ(KELDOR_OK, run("SELECT 11 AS with_info_again")) << errorText() << errorText();
    for (const char* sql : {"SELECT 10 AS with_info", "SELECT 11 AS with_info_again"}) {
        const std::string request = requestOf(sql);
        // The logged options repeat the two arguments: the number 42 in the first entry and the
        // text report.src in the second.
        EXPECT_NE(std::string::npos, request.find("\"options\": [[1, 3, 42], [2, 29, \"report.src\"]]")) << request;
    }
    // An empty text clears the info, after which the request must carry no part of kind 27 at all,
    // rather than one with empty values.
    ASSERT_EQ(KELDOR_OK, statement->setCommandInfo("", -1, 0)) << errorText();
    ASSERT_EQ(KELDOR_OK, run("SELECT 12 AS without_info")) << errorText() << errorText();
    EXPECT_EQ(std::string::npos, requestOf("SELECT 12 AS without_info").find("\"kind\": 27"));
}

TEST_F(DirectExecutionTest, TextTravelsInUtf8OrCesu8WhateverItsEncoding) {
    // U+1F600 is 4 bytes in UTF-8 and two encoded surrogates of 3 bytes in CESU-8.
    const std::string utf8 = "SELECT '\xF0\x9F\x98\x80' AS smile";
    // The same statement in UCS-2 little endian: each ASCII character is followed by a zero byte,
    // and U+1F600 becomes the surrogates D83D DE00, low byte first.
    std::string ucs2le;
    // The braces matter: they make a string of the two listed characters, whereas parentheses
    // would select the constructor that takes a count and a character.
    for (unsigned char c : std::string("SELECT '")) ucs2le += std::string{char(c), '\0'};
    // The length 4 is needed because the third byte is zero; without it the string would end after
    // the first surrogate.
    ucs2le += std::string("\x3D\xD8\x00\xDE", 4);
    for (unsigned char c : std::string("' AS smile")) ucs2le += std::string{char(c), '\0'};
    struct Case {
        const char* cesu8;
        const std::string* text;
        KELDOR_StringEncodingType::Encoding encoding;
        long bytes;
    };
    // The text has 8 bytes before the character, 4 for it and 10 after, so 22 in UTF-8. In CESU-8
    // the character takes 6 bytes, which makes 24, the plain + 2 of the table. The encoding the
    // caller used must not change either number.
    const long plain = static_cast<long>(utf8.size());
    const Case cases[] = {
        {"FALSE", &utf8, KELDOR_StringEncodingType::UTF8, plain},
        {"FALSE", &ucs2le, KELDOR_StringEncodingType::UCS2LE, plain},
        {"TRUE", &utf8, KELDOR_StringEncodingType::UTF8, plain + 2},
        {"TRUE", &ucs2le, KELDOR_StringEncodingType::UCS2LE, plain + 2},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.cesu8) + " " + std::to_string(k.encoding));
        // CESU8SQL is a connect property, so each case needs a connection of its own.
        ASSERT_EQ(KELDOR_OK, connect({{"CESU8SQL", k.cesu8}})) << errorText();
        s_server->control("\"cmd\": \"clear_log\"");
        // The length is given in bytes for either encoding: 22 for the UTF-8 text and 40 for the
        // UCS-2 one.
        EXPECT_EQ(KELDOR_OK, statement->execute(k.text->data(), static_cast<long long>(k.text->size()), k.encoding,
                                                true, false))
            << errorText();
        // Looked up by the part's name instead of through requestOf(), because the text holds a
        // character outside ASCII whose form in the log depends on the encoding sent.
        const std::string request = lastEntryWith(log(), "\"kind_name\": \"Command\"");
        const size_t command = request.find("\"kind_name\": \"Command\"");
        ASSERT_NE(std::string::npos, command) << log();
        // Cutting the entry at its Command part makes the length read here that of the text, not
        // that of a part logged before it.
        EXPECT_EQ(k.bytes, memberValue(request.substr(command), "buffer_length")) << request;
        connection.releaseStatement(statement);
        // Cleared so that TearDown, or currentError() after a failed connect in the next case,
        // does not touch the released statement.
        statement = nullptr;
        connection.close(false, false, false);
    }
}

TEST_F(DirectExecutionTest, RepliesChangedByServerFaults) {
    struct Case {
        const char* name;
        const char* fault;
        const char* fields;
        KELDOR_Retcode rc;
        int error;
        size_t resultsets;
        bool empty;
    };
    // The table queried holds one row, so a count of 40 claims too many rows and a count of 0 too
    // few, and both are refused. Not all changes are errors: an option part that comes before the
    // result set id is accepted, and a warning still delivers its result set.
    const Case cases[] = {
        {"numeric overflow", "error", "", KELDOR_OVERFLOW, 314, 0, false},
        {"another error", "error", "\"code\": 259, \"text\": \"invalid table name\"", KELDOR_NOT_OK, 259, 0, false},
        {"warning only", "warning_only", "\"code\": 1000", KELDOR_SUCCESS_WITH_INFO, 1000, 1, false},
        {"three ids for two metadata parts", "duplicate_part", "\"kind\": 13", KELDOR_NOT_OK, -10917, 0, false},
        {"no metadata", "drop_part", "\"kind\": 48", KELDOR_NOT_OK, -10905, 0, false},
        {"option part before any id", "option_part_first", "\"kind\": 69", KELDOR_OK, 0, 1, false},
        {"row not found", "row_not_found", "", KELDOR_OK, 0, 1, true},
        {"first rows in the columnar layout", "retype_part", "\"kind\": 5, \"to\": 9", KELDOR_NOT_OK, -10905, 0,
         false},
        {"first rows cut inside a value", "truncate_part", "\"kind\": 5, \"length\": 3", KELDOR_NOT_OK, -10905, 0,
         false},
        {"more first rows counted than sent", "miscount_part", "\"kind\": 5, \"count\": 40", KELDOR_NOT_OK,
         -10905, 0, false},
        {"fewer first rows counted than sent", "miscount_part", "\"kind\": 5, \"count\": 0", KELDOR_NOT_OK,
         -10905, 0, false},
        {"first rows sent twice", "duplicate_part", "\"kind\": 5", KELDOR_NOT_OK, -10905, 0, false},
    };
    // The server keeps every cursor open after its last row, so that a
    // result the client refuses shows whether it closed the cursor.
    struct CursorsStayOpen {
        // Constructor and destructor bracket the setting, so the server gets its usual behaviour
        // back even when an ASSERT leaves the test early.
        CursorsStayOpen() { s_server->control("\"cmd\": \"set\", \"close_on_last\": false"); }
        ~CursorsStayOpen() { s_server->control("\"cmd\": \"set\", \"close_on_last\": true"); }
    } cursorsStayOpen;
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE de_faults (k INTEGER)")) << errorText();
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO de_faults VALUES (1)")) << errorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The comma is added only when there are further fields, so the fault command stays well
        // formed for the cases without any.
        const std::string fields = std::string(k.fields).empty() ? "" : std::string(", ") + k.fields;
        // Armed for the current session and for message type 2, after the table was set up, so the
        // fault hits this case's SELECT and not the statements that prepare it.
        s_server->fault(k.fault, "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                     ", \"message_type\": 2" + fields);
        // Every refused reply still announced its result set id: refusing
        // the rows or the description must not leave its cursor open.
        const bool refused = k.error == -10905 || k.error == -10917;
        statement->resetResults(true);  // the results of the case before go first
        // Compared before and after the run, so the check holds whatever number of cursors was
        // open at the start.
        const long cursorsBefore = openCursors();
        EXPECT_EQ(k.rc, run("SELECT k FROM de_faults")) << errorText();
        EXPECT_EQ(k.error, error()) << errorText();
        if (refused) {
            EXPECT_EQ(cursorsBefore, openCursors()) << "the refused result's cursor is closed";
        }
        ASSERT_EQ(k.resultsets, statement->getResultSetCount());
        if (k.resultsets > 0) {
            ResultSet* rs = statement->getResultSet();
            ASSERT_NE(nullptr, rs) << "the result set of a warning is there";
            // A reply of row not found still makes a result set: the query succeeds and the result
            // set reports itself empty, so callers need not handle a missing one.
            EXPECT_EQ(k.empty, rs->isEmpty());
        }
    }
}

// Without its rows part a query's reply makes a result set whose first
// rows the server believes it has sent: a forward-only cursor cannot ask
// for them again, and asking for the next ones would hand them out as the
// first. The first move says the reply was invalid.
TEST_F(DirectExecutionTest, AForwardOnlyResultWithoutItsFirstRowsIsAnInvalidReply) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE de_dropped (k INTEGER)")) << errorText();
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO de_dropped VALUES (1), (2)")) << errorText();
    s_server->fault("drop_part", "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                     ", \"message_type\": 2, \"kind\": 5");
    // The execution itself succeeds, since a reply without rows is legal at this point; the error
    // belongs to the result set and appears with its first move.
    ASSERT_EQ(KELDOR_OK, run("SELECT k FROM de_dropped")) << errorText() << errorText();
    ResultSet* rs = statement->getResultSet();
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(KELDOR_NOT_OK, rs->next());
    EXPECT_EQ(-10905, rs->applicationCheckError().getErrorCode())
        << rs->applicationCheckError().getErrorText();
}

TEST_F(DirectExecutionTest, SeveralResultSetsOfOneCallWalkedInEachMode) {
    struct Case {
        KELDOR_Statement::MultipleResultSetIterationMode mode;
        std::string closedAfterFirstMove;  // per result set, "1" closed
        std::string closedAtEnd;
    };
    using S = KELDOR_Statement;
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    // In both closing modes a move closes the result set it leaves, so the first move gives 100
    // and walking past the third gives 111. CLOSE_ALL_RESULTSETS closes no result set that is
    // still ahead. In the keeping mode nothing closes, even at the end.
    for (const Case& k : {Case{S::CLOSE_CURRENT_RESULT, "100", "111"}, Case{S::KEEP_CURRENT_RESULT, "000", "000"},
                          Case{S::CLOSE_ALL_RESULTSETS, "100", "111"}}) {
        SCOPED_TRACE(k.mode);
        // Builds one character per result set, in their order, to compare with the strings of the
        // table.
        auto closed = [this]() {
            std::string flags;
            for (size_t i = 0; i < statement->getResultSetCount(); ++i)
                flags += statement->resultSetAt(i)->isClosed() ? '1' : '0';
            return flags;
        };
        ASSERT_EQ(KELDOR_OK, run("CALL result_sets(3, ?)")) << errorText() << errorText();
        EXPECT_EQ(Communication::Protocol::FunctionCode_DBProcedureCallWithResultSet, statement->getFunctionCode());
        ASSERT_EQ(3u, statement->getResultSetCount());
        for (size_t i = 0; i < statement->getResultSetCount(); ++i)
            EXPECT_EQ(2, statement->resultSetAt(i)->getColumnCount());
        EXPECT_EQ(statement->resultSetAt(0), statement->getResultSet());
        // With three result sets, two moves succeed and the third finds no more and leaves no
        // current result set. A fourth must give the same answer instead of starting over or
        // failing.
        EXPECT_EQ(KELDOR_OK, statement->getMoreResults(k.mode, false));
        EXPECT_EQ(statement->resultSetAt(1), statement->getResultSet());
        EXPECT_EQ(k.closedAfterFirstMove, closed());
        EXPECT_EQ(KELDOR_OK, statement->getMoreResults(k.mode, false));
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, statement->getMoreResults(k.mode, false));
        EXPECT_EQ(nullptr, statement->getResultSet());
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, statement->getMoreResults(k.mode, false));
        EXPECT_EQ(k.closedAtEnd, closed());
    }
    // The pass with KEEP_CURRENT_RESULT left three result sets open without closing them. The next
    // execution and this release must between them close every cursor, which the count on the
    // server then shows.
    connection.releaseStatement(statement);
    statement = nullptr;
    EXPECT_EQ(0, openCursors()) << "every cursor is closed by the end";
}

// A call announces several cursors in one reply. When the client refuses
// that reply or one of its results, no result set will ever close the
// cursors it did not take: the refusal must close them.
TEST_F(DirectExecutionTest, ARefusedReplyOfSeveralResultsLeavesNoCursorOpen) {
    struct Case {
        const char* name;
        const char* fault;
        const char* fields;
        int error;
        size_t resultsets;
    };
    // Dropping one of several descriptions leaves fewer than there are ids and gives -10917, while
    // for a single query above the same fault leaves none and gives -10905.
    const Case cases[] = {
        {"first rows cut inside a value", "truncate_part", "\"kind\": 5, \"length\": 3", -10905, 0},
        {"first rows in the columnar layout", "retype_part", "\"kind\": 5, \"to\": 9", -10905, 0},
        {"one description fewer than results", "drop_part", "\"kind\": 48", -10917, 0},
        {"one id more than descriptions", "duplicate_part", "\"kind\": 13", -10917, 0},
    };
    struct CursorsStayOpen {
        CursorsStayOpen() { s_server->control("\"cmd\": \"set\", \"close_on_last\": false"); }
        ~CursorsStayOpen() { s_server->control("\"cmd\": \"set\", \"close_on_last\": true"); }
    } cursorsStayOpen;
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        statement->resetResults(true);
        // A baseline of exactly 0, so the count after the refusal can only come from this call's
        // cursors.
        ASSERT_EQ(0, openCursors());
        s_server->fault(k.fault, "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                     ", \"message_type\": 2, " + k.fields);
        EXPECT_EQ(KELDOR_NOT_OK, run("CALL result_sets(3, ?)"));
        EXPECT_EQ(k.error, error()) << errorText();
        // One bad result discards the whole reply: no result set is made from the results that
        // were intact.
        EXPECT_EQ(k.resultsets, statement->getResultSetCount());
        EXPECT_EQ(0, openCursors()) << "every announced cursor is closed";
    }
}

// A query whose reply runs out of memory at any allocation of the parse
// makes no result set for the cursor the server opened; it must be closed
// all the same, or it stays open on the server for the session.
TEST_F(DirectExecutionTest, AReplyShortOfMemoryAtAnyAllocationLeavesNoCursorOpen) {
    // A bed of its own on a failing allocator, so the injected failures hit this connection and
    // its statement and not those of the fixture.
    keldor::test::FaultAllocator faults;
    keldor::test::ConnectingTestBed bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    ASSERT_EQ(KELDOR_OK, bed.connectTo(s_server->ports[0], User, Password)) << bed.errorText();
    Statement* s = bed.connection.createStatement();
    ASSERT_NE(nullptr, s);
    // Hides the fixture's run(), which would use the fixture's statement; that one was not created
    // in this test.
    const auto run = [s](const std::string& sql) {
        return s->execute(sql.data(), static_cast<long long>(sql.size()), Ascii, true, false);
    };
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE de_memory (n INTEGER)")) << errorText();
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO de_memory VALUES (1), (2), (3), (4), (5), (6), (7), (8), (9)")) << errorText();
    // Fewer rows per reply than the table holds: the cursor stays open
    // after the first reply.
    struct ShortReplies {
        // With 3 rows per reply and 9 in the table, the first reply cannot finish the cursor. The
        // destructor sets 32 again for the tests that follow.
        ShortReplies() { s_server->control("\"cmd\": \"set\", \"fetch_size\": 3"); }
        ~ShortReplies() { s_server->control("\"cmd\": \"set\", \"fetch_size\": 32"); }
    } shortReplies;
    // Records that at least one failed allocation ended without a result set. Without it the test
    // could pass though the case it is about did not occur.
    bool refused = false;
    keldor::test::failEachAllocationInTurn(faults, 5000, [&](keldor::test::AllocationPoint& point) {
        // Only the query runs with the failure armed; the checks and the reset that follow work
        // with memory available.
        const KELDOR_Retcode rc = point.failing([&] { return run("SELECT n FROM de_memory"); });
        // The planned failure was not reached, so the query needed fewer allocations than that and
        // must have succeeded in full. Its result set stays open here and is closed after the
        // loop.
        if (!point.hit()) {
            EXPECT_EQ(KELDOR_OK, rc) << keldor::test::allErrorTexts(s->applicationCheckError());
            EXPECT_EQ(1u, s->getResultSetCount());
            EXPECT_EQ(1, openCursors()) << "the cursor stays open for the rows not yet fetched";
            return;
        }
        refused = refused || (rc != KELDOR_OK && s->getResultSetCount() == 0);
        // A result set that was made closes its own cursor.
        s->resetResults(true);
        // An ASSERT in a lambda leaves only the lambda, not the test, so the code after the loop
        // still runs and releases the statement.
        ASSERT_EQ(0, openCursors());
    });
    EXPECT_TRUE(refused);
    s->resetResults(true);
    EXPECT_EQ(0, openCursors());
    bed.connection.releaseStatement(s);
    bed.connection.close(false, false, false);
}

// A text refused before it is sent reports its own error, not the error
// of the execution before it.
TEST_F(DirectExecutionTest, ATextRefusedBeforeSendingShowsItsOwnError) {
    struct Case {
        const char* name;
        std::string text;
        long long length;
        int error;
    };
    // The text with a NUL is built with an explicit count, since from the bare literal the string
    // would end at SELECT 1. The length stands in a column of its own so that -9 can be paired
    // with a valid text.
    const Case cases[] = {
        {"empty text", "", 0, -10601},
        {"text with a NUL", std::string("SELECT 1\0 FROM t", 17), 17, -10602},
        {"invalid length", "SELECT 1 FROM t", -9, -10307},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Fails on the server to leave an error behind. The count of exactly 1 below then shows
        // that the refusal replaced that error instead of adding to it.
        ASSERT_EQ(KELDOR_NOT_OK, run("SELECT k FROM de_no_such_table"));
        ASSERT_NE(0, error());
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute(k.text.data(), k.length, Ascii, true, false));
        EXPECT_EQ(k.error, error()) << errorText();
        EXPECT_EQ(1u, statement->applicationCheckError().getErrorCount()) << "nothing of the run before";
    }
}

// The request of a command is sized for its text and the room the other
// parts keep beside it (51200 bytes) when the connection's packet is too
// small; a text that no request can carry (a packet header describes
// MaxRequestPacketSize bytes at most) is refused before anything is
// allocated, with -10901, however its length would wrap in 32 bits.
TEST(CommandPacketSize, TheRequestHoldsTheTextOrTheTextIsRefused) {
    // With a packet of 1 MiB (1048576 bytes), a text of 997376 bytes and the room of 51200 just
    // fit, so size stays 0. One byte more asks for 1048577. At the upper end Max - Room gives
    // exactly Max, and one byte more is refused.
    constexpr uint64_t Room = 51200, MiB = 1 << 20, Max = KELDOR::MaxRequestPacketSize;
    const struct {
        uint64_t textBytes;
        bool carried;
        unsigned size;  // 0: the connection's own packet
    } cases[] = {
        {0, true, 0},
        {MiB - Room, true, 0},
        {MiB - Room + 1, true, MiB + 1},
        {Max - Room, true, static_cast<unsigned>(Max)},
        {Max - Room + 1, false, 0},
        {INT32_MAX, false, 0},
        {uint64_t{1} << 31, false, 0},
        {(uint64_t{1} << 32) - Room, false, 0},  // 0 in 32 bits
        {(uint64_t{1} << 32) + 5, false, 0},
        {UINT64_MAX, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.textBytes);
        // Starts at a value that no case expects, which shows that size is written on each path,
        // also to 0 when the text is refused. For UINT64_MAX, adding the room would wrap even in
        // 64 bits, to 51199, so the limit has to be checked without that sum.
        unsigned size = 12345;
        EXPECT_EQ(c.carried, KELDOR::Statement::commandPacketSize(c.textBytes, MiB, size));
        EXPECT_EQ(c.size, size);
    }
}

TEST_F(DirectExecutionTest, AQueryResultSetNavigatesToItsEnd) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    constexpr int Rows = 25;
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE navigated (n INTEGER)")) << errorText() << errorText();
    std::string values;
    // Builds (10), (20) and so on up to (250): row k holds 10 * k, so a value tells which row was
    // read.
    for (int k = 1; k <= Rows; ++k) values += (k > 1 ? ", (" : "(") + std::to_string(10 * k) + ")";
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO navigated VALUES " + values)) << errorText() << errorText();
    KELDOR::ConnectionTesting::setScrollableResultSetSupported(connection, true);
    for (const auto type : {KELDOR_Statement::FORWARD_ONLY, KELDOR_Statement::SCROLL_INSENSITIVE}) {
        SCOPED_TRACE(type == KELDOR_Statement::FORWARD_ONLY ? "forward-only" : "scrollable");
        statement->setResultSetType(type);
        // The 25 rows do not divide by 4, so the walk crosses several fetches and ends on a short
        // one.
        statement->setFetchSize(4);
        ASSERT_EQ(KELDOR_OK, run("SELECT n FROM navigated ORDER BY n")) << errorText() << errorText();
        ResultSet* rs = statement->getResultSet();
        ASSERT_NE(nullptr, rs);
        std::vector<int64_t> seen;
        while (rs->next() == KELDOR_OK) seen.push_back(keldor::test::QueryTestBed::intValue(*rs));
        ASSERT_EQ(static_cast<size_t>(Rows), seen.size());
        for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(static_cast<int64_t>(10 * (k + 1)), seen[k]);
        if (type == KELDOR_Statement::SCROLL_INSENSITIVE) {
            // Negative positions count from the end: -1 is row 25 with 250, so -4 is row 22 with
            // 220. The move starts after the last row, where the loop stopped.
            ASSERT_EQ(KELDOR_OK, rs->absolute(-4));
            EXPECT_EQ(220, keldor::test::QueryTestBed::intValue(*rs));
        }
        statement->resetResults(true);
        EXPECT_EQ(0, openCursors());
    }
}

TEST_F(DirectExecutionTest, ResendAfterADroppedSessionFollowsTheRepeatRule) {
    // SEND breaks the connection before the request leaves, RECEIVE lets the server read the
    // request and withholds the reply. After SEND the server cannot have run the command, so even
    // an update may be repeated.
    enum Failure { SEND, RECEIVE };
    struct Case {
        const char* name;
        const char* sql;
        Failure failure;
        bool autocommit;
        unsigned isolation;
        bool writeFirst;
        KELDOR_Retcode rc;
        int error;
        size_t sends;
    };
    // Sends counts what the server logged: a query repeated after a lost reply gives 2, but an
    // update that did not get out the first time gives 1. A lost reply allows a repeat only for
    // the query at isolation 1 with no write before it; the others end with an error after one
    // send.
    const Case cases[] = {
        {"query, reply lost", "SELECT k FROM de_resend", RECEIVE, false, 1, false, KELDOR_OK, 0, 2},
        {"update, reply lost", "UPDATE de_resend SET k = 2", RECEIVE, false, 1, false,
         KELDOR_NOT_OK, -10108, 1},
        {"update not sent", "UPDATE de_resend SET k = 4", SEND, false, 1, false, KELDOR_OK, 0, 1},
        {"query at isolation 2", "SELECT k + 1 FROM de_resend", RECEIVE, false, 2, false, KELDOR_NOT_OK, -10108,
         1},
        {"query in a write transaction", "SELECT k + 2 FROM de_resend", RECEIVE, false, 1, true, KELDOR_NOT_OK,
         -10807, 1},
        {"auto-committed update, reply lost", "UPDATE de_resend SET k = 5", RECEIVE, true, 1, false,
         KELDOR_NOT_OK, -10807, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << connection.applicationCheckError().getErrorText();
        // The setup is committed at once, so no write of its own is pending when the case begins;
        // otherwise the plain query would count as one in a write transaction.
        connection.setAutoCommit(true);
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS de_resend (k INTEGER)")) << errorText();
        // The result is ignored because an empty table gives KELDOR_NO_DATA_FOUND.
        run("DELETE FROM de_resend");
        ASSERT_EQ(KELDOR_OK, run("INSERT INTO de_resend VALUES (0)")) << errorText();
        connection.setAutoCommit(k.autocommit);
        if (k.writeFirst) {
            // Auto-commit is off in this case, so the insert leaves a write open in the
            // transaction, which cannot be carried over to a new session.
            ASSERT_EQ(KELDOR_OK, run("INSERT INTO de_resend VALUES (1)")) << errorText() << errorText();
        }
        KELDOR::ConnectionTesting::setIsolationLevel(connection, static_cast<uint16_t>(k.isolation));
        s_server->control("\"cmd\": \"clear_log\"");
        if (k.failure == SEND) {
            // Breaks the client's own end, so the next execution fails while sending.
            connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())->breakConnection();
        } else {
            // It must run after clear_log and before the fault is armed, or it would lose its own
            // reply.
            run("SELECT 0 AS marker");  // a session number for the log
            loseNextReply();
        }
        keldor::test::TraceCapture trace(runtime);
        trace.start("D");
        EXPECT_EQ(k.rc, run(k.sql)) << errorText();
        const std::string traced = trace.stop();
        EXPECT_EQ(k.error, error()) << errorText();
        EXPECT_EQ(k.sends, sendsOf(k.sql)) << log();
        // The line of the decision, when the session was re-established.
        if (k.error == -10108) {
            // Here the session came back but the command was not repeated, which the application
            // learns from -10108. The cases with -10807 are not expected to show this line.
            EXPECT_NE(std::string::npos, traced.find("Statement::execute - [NOT REPEATCMD] ")) << traced;
        }
        if (k.sends == 2 || k.failure == SEND) {
            EXPECT_NE(std::string::npos, traced.find("Statement::execute - [REPEATCMD] ")) << traced;
        }
        // The fixture's connection object serves all the cases, so the level set by hand is taken
        // back before the next one.
        KELDOR::ConnectionTesting::setIsolationLevel(connection, 1);
        connection.releaseStatement(statement);
        statement = nullptr;
        // A case that ended in -10807 may have left the connection closed already.
        if (connection.isConnected()) connection.close(false, false, false);
    }
}

TEST_F(DirectExecutionTest, ResendStopsAfterThreePasses) {
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << errorText();
    connection.setAutoCommit(false);
    run("SELECT 0 AS marker");
    loseNextReply();
    // Every session opened from now on loses its first execute-direct reply too.
    s_server->fault("close_after_read", "\"port\": 0, \"sessions\": 6, \"message_type\": 2");
    const std::string sql = "SELECT 5 AS never_answered";
    keldor::test::TraceCapture trace(runtime);
    trace.start("D");
    EXPECT_EQ(KELDOR_NOT_OK, run(sql));
    const std::string traced = trace.stop();
    EXPECT_EQ(-10108, error()) << errorText();
    EXPECT_EQ(size_t(Statement::MAX_EXECUTION_PASSES), sendsOf(sql)) << log();
    // The first pass is no repeat, so the trace shows one line fewer than there were sends: three
    // sends go with two repeats.
    EXPECT_EQ(size_t(Statement::MAX_EXECUTION_PASSES - 1),
              occurrences(traced, "::RECONNECT CONTEXT - Statement::execute - [REPEATCMD] "))
        << traced;
}

}  // namespace
