// Prepare against the loopback test server: DDL, DML, queries and procedure
// calls with their metadata read back and compared with the server's own
// reading of the declared SQLite columns; the statement ids dropped on a
// new prepare and by the statement's end (counted by the server); the
// repetitions after a re-established session counted in the server log;
// the MDX fallback; and replies whose metadata or statement id does not fit
// its part, or that bring no statement id.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/statement/MadeStatement.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/LoggedOnTestBed.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using KELDOR::PreparedStatement;
using keldor::test::lastSessionNumber;
using keldor::test::occurrences;
using namespace Communication::Protocol;
using keldor::test::Ascii;
constexpr const char* User = "PREPUSER";
constexpr const char* Password = "Prep-Secret-1";

// Copies by length rather than up to a NUL, so the buffer needs no terminator and a NUL within the
// text would show up in a comparison.
std::string text(const KELDOR::EncodedString& s) { return std::string(s.buffer(), static_cast<size_t>(s.length())); }

// Works with two statements on one connection: one runs set-up SQL directly, the other is the
// prepared statement under test, so a failed set-up statement never mixes its errors with those
// being checked. connect() makes both, and TearDown destroys both before it closes the connection.
class PrepareTest : public ::testing::Test, protected keldor::test::LoggedOnTestBed {
protected:
    // One server serves the whole suite, so what a test leaves there meets the later ones. That is
    // why drop counts are compared with a baseline read beforehand and not with absolute numbers.
    static void SetUpTestSuite() { startServer(User, Password); }
    static void TearDownTestSuite() { stopServer(); }

    // A reply fault that an earlier test queued but never used up would otherwise strike the first
    // matching request of this test.
    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        ASSERT_TRUE(ok) << errorTexts();
        s_server->control("\"cmd\": \"clear_faults\"");
    }
    // The order matters: the destructor of the prepared statement still drops its ids on the
    // server and its memory goes back to the connection's allocator, so the connection is closed
    // last. Pointers are reset and the connection state is checked, so a second call does nothing;
    // the retry test relies on that when it calls this itself after each case.
    void TearDown() override {
        release();
        if (direct != nullptr) connection.releaseStatement(direct);
        direct = nullptr;
        if (connection.isConnected()) connection.close(false, false, false);
    }

    // Returns the log-on's own code. On a failed log-on no statement is made, so errorTexts() then
    // reports the connection's error.
    KELDOR_Retcode connect(std::initializer_list<std::pair<const char*, const char*>> properties = {}) {
        const KELDOR_Retcode rc = logOn(properties);
        if (rc == KELDOR_OK) {
            direct = keldor::test::madeStatement(connection);
            if (direct == nullptr) return KELDOR_NOT_OK;
            statement = create();
        }
        return rc;
    }
    // The object lives in memory of the connection's allocator, so release() must end it, not
    // delete. A statement held in the member has to be released before it is overwritten with a
    // new one, or it would leak along with its ids on the server.
    PreparedStatement* create() { return ubxc::construct_in<PreparedStatement>(connection.allocator(), connection); }
    // Counterpart of create(): explicit destructor call, then the memory goes back to the same
    // allocator. The destructor drops the statement's ids on the server, which several tests
    // count, and a call without a statement is harmless.
    void release() {
        if (statement == nullptr) return;
        statement->~PreparedStatement();
        connection.allocator().deallocate(statement);
        statement = nullptr;
    }
    KELDOR_Retcode run(const std::string& sql) {
        return direct->execute(sql.c_str(), static_cast<long long>(sql.size()), Ascii, true, false);
    }
    // Every entry of the error of the last run(), for the messages of failed checks.
    std::string runErrors() const { return keldor::test::allErrorTexts(direct->applicationCheckError()); }
    // Enters through the overload that takes text and encoding, so the conversion is covered too.
    // The length is passed explicitly: an empty string arrives as length 0 and is refused in
    // executePrepare, not here.
    KELDOR_Retcode prepare(const std::string& sql) {
        return statement->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii);
    }
    int error() const { return statement->applicationCheckError().getErrorCode(); }
    // The statement's error, or the connection's while there is no statement.
    std::string errorText() const {
        const KELDOR::Error& e =
            statement != nullptr ? statement->applicationCheckError() : connection.applicationCheckError();
        const char* t = e.getErrorText();
        return t != nullptr ? t : "";
    }
    // Every entry of that error, for the messages of failed checks: a
    // shortage is counted behind a warning.
    std::string errorTexts() const {
        return keldor::test::allErrorTexts(statement != nullptr ? statement->applicationCheckError()
                                                                : connection.applicationCheckError());
    }
    std::string log() const { return serverLog(); }
    long counter(const char* name) const { return serverCounter(name); }
    // Queues a reply fault for the next prepare of the current session.
    void faultNextPrepare(const std::string& action, const std::string& fields) {
        // The session number is taken from the server log at the moment of the call, so a test
        // that clears the log must look it up first. The fields are a JSON fragment without a
        // leading comma: action drop_part with "kind": 10 on session 5 yields "session": 5,
        // "message_type": 3, "kind": 10.
        s_server->fault(action, "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                    ", \"message_type\": 3" + (fields.empty() ? "" : ", " + fields));
    }
    // Needs parse information: after a refused first prepare getParseInfo() is null and this must
    // not be called.
    int functionCode() const { return static_cast<int16_t>(statement->getParseInfo()->getFunctionCode()); }

    // Obtained from madeStatement and handed back with releaseStatement, unlike the prepared
    // statement, which is destroyed and deallocated by hand.
    KELDOR::Statement* direct = nullptr;
    PreparedStatement* statement = nullptr;
};

// The table is created from the same list that is sent to the server's type module, so the
// expected wire values and the declared columns cannot drift apart.
TEST_F(PrepareTest, MetadataOfEveryKindOfStatementIsReadAsTheServerDeclaresIt) {
    // The declared columns; the server's own type module says what their
    // wire type codes, lengths and fractions are.
    const std::vector<std::pair<std::string, std::string>> declared = {
        {"K", "INTEGER"}, {"LABEL", "VARCHAR(20)"}, {"AMOUNT", "DECIMAL(10,2)"},
        {"RATIO", "DOUBLE"}, {"NOTE", "NVARCHAR(30)"}, {"BORN", "DATE"}};
    // Two texts grow side by side: a Python list such as ['INTEGER','VARCHAR(20)', whose bracket
    // is closed in the expression below (Python accepts the trailing comma), and the SQL column
    // list K INTEGER, LABEL VARCHAR(20) and so on.
    std::string types = "[", columns;
    for (const auto& [name, type] : declared) {
        types += "'" + type + "',";
        columns += (columns.empty() ? "" : ", ") + name + " " + type;
    }
    // Python's "and" yields its right operand when the left one is true, so the result is the
    // list. Each row holds the type code first and the values of metadata_length after it, which
    // gives the indices 0, 1 and 2 used below.
    const auto expected = keldor::test::pythonRows(
        "tests/server", "sqltypes",
        "parse('INT') and [(t.code,) + sqltypes.metadata_length(t) for t in map(sqltypes.parse, " + types + "])]");
    // The loops below index this list by column number, so a row too few has to stop the test
    // here.
    ASSERT_EQ(declared.size(), expected.size());
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ps_meta (" + columns + ")")) << runErrors();

    struct Case {
        const char* sql;
        int code;
        size_t parameters;
        size_t columns;
        // Compared for the INSERT alone; the value in the other rows has no effect.
        int mode;
    };
    // The procedure call has to stay last: the checks after the loop read the modes from whatever
    // was prepared last.
    const Case cases[] = {
        {"CREATE TABLE ps_other (x INTEGER)", FunctionCode_DDL, 0, 0, 0},
        {"INSERT INTO ps_meta VALUES (?, ?, ?, ?, ?, ?)", FunctionCode_Insert, 6, 0, ParameterMode_input},
        {"UPDATE ps_meta SET k = ? WHERE label = ?", FunctionCode_Update, 2, 0, ParameterMode_input},
        {"DELETE FROM ps_meta WHERE k = ?", FunctionCode_Delete, 1, 0, ParameterMode_input},
        {"SELECT k, label, amount, ratio, note, born FROM ps_meta WHERE k > ?", FunctionCode_Select, 1, 6,
         ParameterMode_input},
        {"CALL add_one(?, ?)", FunctionCode_DBProcedureCall, 2, 0, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.sql);
        ASSERT_EQ(KELDOR_OK, prepare(k.sql)) << errorTexts();
        // Valid only until the next prepare, which releases this parse information and builds
        // another.
        KELDOR::ParseInfo& info = *statement->getParseInfo();
        EXPECT_EQ(k.code, functionCode());
        // prepare() records this code on the statement from the parse information once its
        // repetitions are over, so the two must agree.
        EXPECT_EQ(k.code, static_cast<int16_t>(statement->getFunctionCode()));
        EXPECT_EQ(k.sql, text(info.getSQL()));
        ASSERT_EQ(k.parameters, info.getParameterCount());
        ASSERT_EQ(k.columns, info.getColumnCount());
        // Each prepare starts with fresh parse information, so ids of earlier texts do not pile up
        // in it.
        EXPECT_EQ(1u, info.getStatementIDs().size());
        EXPECT_EQ(k.columns != 0, statement->isQuery());
        EXPECT_EQ(k.columns != 0, statement->getResultSetMetaData() != nullptr);
        // Checked after getResultSetMetaData() so that an error set by that call would be seen.
        EXPECT_EQ(0, error()) << "no error for a statement without columns";
        // The parse information itself serves as the parameter metadata. The cast to the base type
        // makes the two pointers comparable.
        EXPECT_EQ(static_cast<KELDOR::ParameterMetaData*>(&info), statement->getParameterMetaData());
        // Columns count from 1 and the lists from 0: column 3 is compared with declared[2],
        // AMOUNT. The query writes its names in lower case, yet the names as declared in upper
        // case are expected back.
        for (uint32_t i = 1; i <= info.getColumnCount(); ++i) {
            const KELDOR::Conversion::Translator& t = *info.getColumnTranslator(i);
            const auto& want = expected[i - 1];
            EXPECT_EQ(declared[i - 1].first, text(t.name()));
            EXPECT_EQ(want[0], std::to_string(t.datatype)) << i;
            if (t.datatype != 7) {
                EXPECT_EQ(want[1], std::to_string(t.length)) << i;
            }
            if (t.datatype == 5) {
                EXPECT_EQ(want[2], std::to_string(t.fraction)) << i;
            }
            // None of the columns was declared NOT NULL.
            EXPECT_TRUE(t.isNullable());
            EXPECT_EQ(ParameterMode_output, t.mode());
        }
        // The INSERT is the one statement here with a parameter for every column in table order,
        // so parameter i can be held against column i.
        if (k.code == FunctionCode_Insert) {
            for (uint32_t i = 1; i <= info.getParameterCount(); ++i) {
                const KELDOR::Conversion::Translator& t = *info.getParameterTranslator(i);
                EXPECT_EQ(declared[i - 1].first, text(t.name()));
                EXPECT_EQ(expected[i - 1][0], std::to_string(t.datatype)) << i;
                EXPECT_EQ(k.mode, t.mode());
            }
        }
    }
    // The procedure's modes: IN, then OUT.
    KELDOR::ParseInfo& call = *statement->getParseInfo();
    EXPECT_EQ(ParameterMode_input, call.getParameterTranslator(1)->mode());
    EXPECT_EQ(ParameterMode_output, call.getParameterTranslator(2)->mode());
    EXPECT_EQ(1u, call.getInputParameterCount());
    EXPECT_EQ(1u, call.getOutputParameterCount());
}

// executePrepare checks the length before it resets results or releases the parse information;
// moving that check further down would lose the prepared text here.
TEST_F(PrepareTest, AnEmptyTextIsRefusedAndKeepsThePreparedOne) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 1 AS one")) << errorTexts();
    // The same address afterwards shows that the parse information was kept, not rebuilt with
    // equal content.
    KELDOR::ParseInfo* before = statement->getParseInfo();
    // Leaves the log empty, so that the count of sent texts below covers the refused prepare
    // alone.
    clearServerLog();
    EXPECT_EQ(KELDOR_NOT_OK, prepare(""));
    EXPECT_EQ(-10601, error());
    EXPECT_EQ(std::string("SQL command is the empty string"), errorText());
    EXPECT_EQ(before, statement->getParseInfo());
    EXPECT_EQ(FunctionCode_Select, functionCode());
    EXPECT_EQ(0u, occurrences(log(), "\"text\": ")) << "nothing was sent";
    // A re-prepare of an unprepared statement has no text either.
    release();
    // The old statement still holds SELECT 1; only a new one has no parse information, which
    // reprepare() refuses before it sends anything.
    statement = create();
    EXPECT_EQ(KELDOR_NOT_OK, statement->reprepare(0, statement->applicationCheckError()));
    EXPECT_EQ(-10601, error());
}

TEST_F(PrepareTest, EveryServerStatementIdIsDroppedByANewPrepareAndByTheEnd) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    // With a baseline of d: the second prepare drops the first id (d+1), the re-prepare drops the
    // id it replaces (d+2), and the re-prepare answered without an id has already dropped the old
    // one before sending (d+3). The third prepare then finds no id to drop, so the count moves
    // again only when the statement ends (d+4).
    const long dropped = counter("dropped_statements");
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 1 AS one")) << errorTexts();
    // A copy, because the next prepare releases the parse information that holds the id.
    const KELDOR::StatementID first = statement->getParseInfo()->getStatementIDs()[0];
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 2 AS two")) << errorTexts();
    EXPECT_EQ(dropped + 1, counter("dropped_statements")) << "the first text's id went";
    EXPECT_EQ(1u, statement->getParseInfo()->getStatementIDs().size());
    EXPECT_NE(0, memcmp(first.m_statementid, statement->getParseInfo()->getStatementIDs()[0].m_statementid, 8));
    // A re-prepare on the same physical connection replaces that id.
    const int cstamp = statement->getParseInfo()->getStatementIDs()[0].m_cstamp;
    // The connection's old id is forgotten before the request goes out and the new one is recorded
    // under the same number, so the list keeps a single entry.
    ASSERT_EQ(KELDOR_OK, statement->reprepare(cstamp, statement->applicationCheckError())) << errorTexts();
    EXPECT_EQ(dropped + 2, counter("dropped_statements"));
    ASSERT_EQ(1u, statement->getParseInfo()->getStatementIDs().size());
    EXPECT_EQ(cstamp, statement->getParseInfo()->getStatementIDs()[0].m_cstamp);
    // A re-prepare answered without an id is refused: the id dropped before
    // it is not kept, while the statement keeps its text and descriptions
    // for the other physical connections.
    faultNextPrepare("drop_part", "\"kind\": 10");
    // Reading such a reply succeeds as far as it goes; executePrepare refuses it afterwards, when
    // it finds no id recorded for the connection that answered. Since this is a re-prepare, the
    // parse information is not released.
    EXPECT_EQ(KELDOR_NOT_OK, statement->reprepare(cstamp, statement->applicationCheckError()));
    EXPECT_EQ(-10905, error()) << errorTexts();
    ASSERT_NE(nullptr, statement->getParseInfo());
    EXPECT_TRUE(statement->getParseInfo()->getStatementIDs().empty());
    EXPECT_EQ(dropped + 3, counter("dropped_statements"));
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 3 AS three")) << errorTexts();
    release();
    EXPECT_EQ(dropped + 4, counter("dropped_statements")) << "the statement's end drops its id";
}

// The number of times the text reached the server shows the repetitions: one first attempt plus at
// most PREPARE_MAX_RETRIES more.
TEST_F(PrepareTest, AReEstablishedSessionIsRetriedThreeTimesAtIsolationZeroAndOneOnly) {
    struct Case {
        const char* name;
        unsigned isolation;
        // Counts the session current at the start as well: 4 means that one and the three opened
        // for the repetitions.
        int lostSessions;
        KELDOR_Retcode rc;
        size_t prepares;
        const char* traceLine;
    };
    // With four losses the first send and three repetitions all fail; at the fourth failure the
    // counter stands at 3 and the loop ends with [MAXRETRY], hence 4 sends. One loss takes 2
    // sends. Isolation 2 fails the "> 1" test before any repetition, hence 1. The blank that ends
    // the full trace lines is the one written before the time.
    const Case cases[] = {
        {"one loss at isolation 1", 1, 1, KELDOR_OK, 2, "::RECONNECT ERROR CLEARED - PreparedStatement::prepare - [ISO 0/1] "},
        {"four losses at isolation 1", 1, 4, KELDOR_NOT_OK, 4, "::RECONNECT CONTEXT - PreparedStatement::prepare - [MAXRETRY] "},
        {"four losses at isolation 0", 0, 4, KELDOR_NOT_OK, 4, "[MAXRETRY]"},
        {"isolation 2", 2, 1, KELDOR_NOT_OK, 1, "::RECONNECT CONTEXT - PreparedStatement::prepare - [ISO >=2] "},
    };
    int round = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << connection.applicationCheckError().getErrorText();
        // prepare() asks for this level after the loss, to decide whether it may repeat.
        KELDOR::ConnectionTesting::setIsolationLevel(connection, static_cast<uint16_t>(k.isolation));
        // The running number gives each case a text of its own, so its sends cannot be confused
        // with those of another case.
        const std::string sql = "SELECT " + std::to_string(++round) + " AS retried";
        run("SELECT 0 AS marker");  // a session number for the log
        // Read before the log is cleared, because the fault below has to name the session.
        const int session = lastSessionNumber(log());
        clearServerLog();
        // The current session loses its next prepare reply, and so does every
        // session opened for the repetitions until the losses are used up.
        s_server->fault("close_after_read",
                        "\"session\": " + std::to_string(session) + ", \"message_type\": 3");
        // The first fault covers the present session only. The sessions opened later have numbers
        // not yet known, so this one is given a count instead: 4 losses leave 3 for them.
        if (k.lostSessions > 1) {
            s_server->fault("close_after_read", "\"port\": 0, \"sessions\": " +
                                                    std::to_string(k.lostSessions - 1) + ", \"message_type\": 3");
        }
        // The reconnect lines are written only while the distribution trace is on. It starts after
        // the set-up so that the captured text belongs to this prepare.
        keldor::test::TraceCapture trace(runtime);
        trace.start("D");
        EXPECT_EQ(k.rc, prepare(sql)) << errorTexts();
        const std::string traced = trace.stop();
        EXPECT_EQ(k.prepares, sendsOf(sql)) << errorTexts() << log();
        EXPECT_NE(std::string::npos, traced.find(k.traceLine)) << traced;
        // The loop gives up before it clears the error, so the reconnect code is still there for
        // the caller. The parse information is gone because a first prepare releases the old one
        // before sending and builds the new one only from a reply.
        if (k.rc != KELDOR_OK) {
            EXPECT_EQ(-10108, error()) << errorTexts();
            EXPECT_EQ(nullptr, statement->getParseInfo());
        }
        // The statement is new in each case and the event is counted ahead of the repetition loop,
        // so even four sends give 1.
        EXPECT_EQ(1u, statement->eventCount(KELDOR::Statement::PREPARECOUNT_STMT)) << "counted once per call";
        // The connection object is reused by the next case, which should not start from this
        // level.
        KELDOR::ConnectionTesting::setIsolationLevel(connection, 1);
        s_server->control("\"cmd\": \"clear_faults\"");
        // Ends the statements and the session, so that connect() can log on afresh for the next
        // case.
        TearDown();
    }
}

// The refusal is turned into success: executePrepare builds parse information marked for direct
// execution from the text, clears the error and returns KELDOR_OK.
TEST_F(PrepareTest, TextsRefusedAsMDXQueriesAreMarkedForDirectExecution) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("MDX SELECT 1 AS one")) << errorTexts();
    EXPECT_EQ(0, error());
    ASSERT_NE(nullptr, statement->getParseInfo());
    EXPECT_TRUE(statement->getParseInfo()->isExecDirectOnly());
    EXPECT_EQ(FunctionCode_Select, functionCode());
    EXPECT_EQ(FunctionCode_Select, statement->getFunctionCode());
    // The server refused the text, so there is no id to record or to drop later.
    EXPECT_TRUE(statement->getParseInfo()->getStatementIDs().empty());
    // The second wording; any other text of code 2 is an ordinary error.
    faultNextPrepare("error", "\"code\": 2, \"text\": \"general error: MDX does not support prepared statements "
                              "for this type of query\"");
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 2 AS two")) << errorTexts();
    EXPECT_TRUE(statement->getParseInfo()->isExecDirectOnly());
    // The beginning of the first wording without its last word. Texts are compared as a whole, so
    // a matching prefix must not be enough.
    faultNextPrepare("error", "\"code\": 2, \"text\": \"general error: MDX query doesn't support prepared\"");
    EXPECT_EQ(KELDOR_NOT_OK, prepare("SELECT 3 AS three"));
    EXPECT_EQ(2, error());
    EXPECT_EQ(nullptr, statement->getParseInfo());
    // Nil is recorded when a prepare leaves no parse information; otherwise the code of the text
    // before would linger on the statement.
    EXPECT_EQ(FunctionCode_Nil, statement->getFunctionCode());
}

// A warning does not count as a failure in executePrepare, so the reply is still read. In
// prepare() the result is not KELDOR_OK, but the error code is not the reconnect one, so the loop
// ends without a repetition.
TEST_F(PrepareTest, AWarningDoesNotStopThePrepare) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    faultNextPrepare("warning_only", "");
    // The result is the exchange's own: success with information.
    // A shortage is counted behind the warning.
    EXPECT_EQ(KELDOR_SUCCESS_WITH_INFO, prepare("SELECT 1 AS one"))
        << errorTexts();
    ASSERT_NE(nullptr, statement->getParseInfo());
    EXPECT_EQ(1u, statement->getParseInfo()->getColumnCount());
}

TEST_F(PrepareTest, MetadataOrIdsThatDoNotFitTheirPartAreRefused) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ps_bad (k INTEGER, label VARCHAR(20))")) << runErrors();
    const std::string insert = "INSERT INTO ps_bad VALUES (?, ?)";
    const std::string query = "SELECT k, label FROM ps_bad";
    struct Case {
        // More than a label: names containing "statement id" mark the cases in which no id was
        // recorded, and the drop count expected below follows from that. "a second id part" does
        // not contain it, because there the first id was recorded.
        const char* name;
        // A reference to one of the two strings above, which therefore have to outlive the table
        // of cases.
        const std::string& sql;
        const char* action;
        std::string fields;
    };
    // The INSERT describes two parameters of 16 bytes each, so a part cut to 20 bytes cannot hold
    // the 32 needed, and two columns of 24 bytes do not fit in 30. A count of 2147483647 times 16
    // exceeds 32 bits, which is why the size check multiplies in 64. With a count of 0 the entries
    // and names add up to 0, not to the part's length, so the lowered count is noticed. The bytes
    // 00ff0000 read as offset 65280.
    const Case cases[] = {
        {"parameter count beyond the part", insert, "miscount_part", "\"kind\": 47, \"count\": 40"},
        {"parameter count near 2^31", insert, "miscount_part", "\"kind\": 47, \"count\": 2147483647"},
        {"parameter entries cut", insert, "truncate_part", "\"kind\": 47, \"length\": 20"},
        // The first entry's name offset (bytes 4 to 7) points far outside.
        {"parameter name offset outside", insert, "corrupt_part", "\"kind\": 47, \"offset\": 4, \"hex\": \"00ff0000\""},
        // Counts that disagree with the entries sent: the name area moves.
        {"parameter count lowered to none", insert, "miscount_part", "\"kind\": 47, \"count\": 0"},
        {"parameter count lowered by one", insert, "miscount_part", "\"kind\": 47, \"count\": 1"},
        // The first entry's mode (byte 2) neither input, output nor in-out.
        {"unknown parameter mode", insert, "corrupt_part", "\"kind\": 47, \"offset\": 2, \"hex\": \"03\""},
        {"column count beyond the part", query, "miscount_part", "\"kind\": 48, \"count\": 9"},
        {"column entries cut", query, "truncate_part", "\"kind\": 48, \"length\": 30"},
        // The first column's column-name offset (bytes 16 to 19).
        {"column name offset outside", query, "corrupt_part", "\"kind\": 48, \"offset\": 16, \"hex\": \"00ff0000\""},
        {"statement id cut", query, "truncate_part", "\"kind\": 10, \"length\": 4"},
        {"statement id part without argument", query, "miscount_part", "\"kind\": 10, \"count\": 0"},
        // A reply without the id is another request's (a closed result
        // set's has no part at all): its descriptions are not this text's.
        {"no statement id part", insert, "drop_part", "\"kind\": 10"},
        {"no statement id part, nor any other", insert, "empty_reply", ""},
        // A second part of a kind that comes once would override the first.
        {"a second id part", insert, "duplicate_part", "\"kind\": 10"},
        {"parameter description sent as an id part", insert, "retype_part", "\"kind\": 47, \"to\": 10"},
        {"a second column description", query, "duplicate_part", "\"kind\": 48"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Comes before the drop counter is read: ending the previous case's statement drops an id
        // too, which must not count for this case.
        release();
        statement = create();
        const long dropped = counter("dropped_statements");
        faultNextPrepare(k.action, k.fields);
        EXPECT_EQ(KELDOR_NOT_OK, prepare(k.sql));
        EXPECT_EQ(-10905, error()) << errorTexts();
        // A first prepare that fails while its reply is read releases the parse information, so no
        // half-read descriptions remain.
        EXPECT_EQ(nullptr, statement->getParseInfo());
        // The id read before the failing part is not left on the server.
        const bool idRead = std::string(k.name).find("statement id") == std::string::npos;
        // Releasing the parse information also drops an id that had been recorded before the
        // failing part, which adds exactly one.
        EXPECT_EQ(dropped + (idRead ? 1 : 0), counter("dropped_statements"));
        // The statement is usable again at once.
        ASSERT_EQ(KELDOR_OK, prepare(k.sql)) << errorTexts();
    }
}

// Partition parts are collected while the reply is walked and applied only after the last part. A
// table location is taken only as long as none has been collected.
TEST_F(PrepareTest, PartitionInformationIsAppliedAfterTheWalkAndOutranksALaterLocation) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ps_hashed (k INTEGER, v VARCHAR(10)) PARTITION BY HASH (k) PARTITIONS 4")) << runErrors();
    // The server sends the partition information first, then the table's
    // locations; the locations would clear it and are passed over. Their
    // volume is made 7 here, so that taking them would show.
    faultNextPrepare("corrupt_part", "\"kind\": 16, \"offset\": 0, \"hex\": \"07000000\"");
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO ps_hashed VALUES (?, ?)")) << errorTexts();
    EXPECT_EQ(PartitionMethod_Hash, statement->getParseInfo()->getPartitionMethod());
    // Volume 7 exists only in the altered location part, so its absence shows that the part was
    // passed over; volume 1 comes from the partition information.
    EXPECT_EQ(0u, statement->getParseInfo()->getLocations().count(7));
    EXPECT_EQ(1u, statement->getParseInfo()->getLocations().count(1));
    EXPECT_TRUE(statement->getParseInfo()->hasPartitioningParameter());
    EXPECT_FALSE(statement->getParseInfo()->hasIgnoredExcessivePartitionInfo());
    // A second partition information part is read as a further one.
    faultNextPrepare("duplicate_part", "\"kind\": 40");
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO ps_hashed (k, v) VALUES (?, ?)")) << errorTexts();
    EXPECT_EQ(PartitionMethod_Hash, statement->getParseInfo()->getPartitionMethod());
    // The parts are applied in the order they came, with the first flagged as such. A further one
    // does not replace its method but is noted as ignored.
    EXPECT_TRUE(statement->getParseInfo()->hasIgnoredExcessivePartitionInfo());
    // Without routing parameters only the locations come, and are taken.
    faultNextPrepare("corrupt_part", "\"kind\": 16, \"offset\": 0, \"hex\": \"07000000\"");
    ASSERT_EQ(KELDOR_OK, prepare("SELECT k FROM ps_hashed")) << errorTexts();
    // No partition part precedes the locations this time, so the altered volume 7 is taken over.
    EXPECT_EQ(1u, statement->getParseInfo()->getLocationCount());
    EXPECT_EQ(1u, statement->getParseInfo()->getLocations().count(7));
    // A re-prepare takes the new statement id and nothing else.
    const size_t columns = statement->getParseInfo()->getColumnCount();
    const int cstamp = statement->getParseInfo()->getStatementIDs()[0].m_cstamp;
    faultNextPrepare("duplicate_part", "\"kind\": 48");
    // Reading stops as soon as the id part is recorded, so the doubled column description, which a
    // first prepare would refuse, does no harm here.
    ASSERT_EQ(KELDOR_OK, statement->reprepare(cstamp, statement->applicationCheckError())) << errorTexts();
    EXPECT_EQ(columns, statement->getParseInfo()->getColumnCount());
    EXPECT_EQ(1u, statement->getParseInfo()->getLocations().count(7)) << "the locations stay";
}

// Here isQuery() is true although no columns are known, so the two must not be equated: the
// columns come only with execution.
TEST_F(PrepareTest, AProcedureWithResultSetsHasNoColumnsBeforeItRuns) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("CALL result_sets(?, ?)")) << errorTexts();
    EXPECT_EQ(FunctionCode_DBProcedureCallWithResultSet, functionCode());
    EXPECT_TRUE(statement->isQuery());
    EXPECT_EQ(nullptr, statement->getResultSetMetaData());
    EXPECT_EQ(0, error());
}

// Three nodes: port n holds volume n.
class PrepareOnSeveralNodesTest : public PrepareTest {
protected:
    // Hides the base's function, which is static and not virtual; the test framework calls the one
    // of the class named in TEST_F. The server is still stopped by the inherited
    // TearDownTestSuite.
    static void SetUpTestSuite() { startServer(User, Password, 3); }
};

// A re-prepare on a connection that has no id yet adds one and leaves the others alone, so one
// statement ends up with three.
TEST_F(PrepareOnSeveralNodesTest, TheEndDropsTheIdOfEveryPhysicalConnectionInOrder) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 1 AS one")) << errorTexts();
    KELDOR::Error& e = statement->applicationCheckError();
    std::vector<int> stamps = {statement->getParseInfo()->getStatementIDs()[0].m_cstamp};
    // Volume 1 is left out because the first prepare already used a connection; its number is the
    // first entry of the list.
    for (unsigned volume : {2u, 3u}) {
        const int id = connection.selectPhysicalConnection(volume, false, e);
        ASSERT_NE(0, id) << errorTexts();
        ASSERT_EQ(KELDOR_OK, statement->reprepare(id, e)) << errorTexts();
        stamps.push_back(id);
    }
    const auto& ids = statement->getParseInfo()->getStatementIDs();
    // Stops the test before the loop below would index past the three recorded numbers.
    ASSERT_EQ(3u, ids.size());
    for (size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(stamps[i], ids[i].m_cstamp) << "in the order prepared";
    EXPECT_NE(stamps[1], stamps[2]);
    const long dropped = counter("dropped_statements");
    release();
    EXPECT_EQ(dropped + 3, counter("dropped_statements"));
}

// Two texts are needed, since they take different paths: a normal prepare traces its id and
// descriptions, while an MDX text traces the line about direct execution instead.
TEST_F(PrepareTest, TheSqlTraceShowsTheTextItsIdAndTheBindings) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorTexts();
    keldor::test::TraceCapture trace(runtime);
    trace.start("s:a");
    ASSERT_EQ(KELDOR_OK, prepare("SELECT 7 AS seven")) << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("MDX SELECT 8 AS eight")) << errorTexts();
    int value = 3;
    ASSERT_EQ(KELDOR_OK, statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4, 38, 64, false))
        << errorTexts();
    const std::string traced = trace.stop();
    // Only fixed pieces are searched for, each anywhere in the trace, because times, addresses and
    // ids differ from run to run. Their order is not checked.
    for (const char* line : {"::PREPARE ", "SQL COMMAND: SELECT 7 AS seven", "ENCODING   : UTF8",
                             "CLIENT CONNECTION ID: ", "STATEMENT ID: STATEMENT[",
                             "SQL COMMAND: MDX SELECT 8 AS eight", "STATEMENT IDENTIFIED FOR DIRECT EXECUTION",
                             "::BIND PARAMETER ",
                             "INDEX TYPE       AT LENGTH     INDICATOR          DATA               POSITION"}) {
        EXPECT_NE(std::string::npos, traced.find(line)) << line << "\n" << traced;
    }
}

}  // namespace
