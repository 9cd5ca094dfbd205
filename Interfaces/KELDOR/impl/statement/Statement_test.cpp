// The statement without a server: its defaults and counters, the row status
// rule, the id printer, query classification, settings and their limits,
// the refusals before anything is sent, and the reading of reply segments
// built here byte by byte (counts, function codes, hooks, result sets
// matched by position, option parts, and the broken replies).
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/StatementTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContextTesting.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/sstream.hpp"

namespace {

using KELDOR::ResultSet;
using KELDOR::Statement;
using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using namespace Communication::Protocol;
using keldor::test::Ascii;

using keldor::test::alloc;

// A reply segment written part by part: ids, one-column INT metadata, rows
// of INT values, counts, statement context and option parts.
class Reply {
public:
    // The segment is assigned in the body because it comes from the packet, and the packet works
    // on the buffer. Members are initialized in the order of their declaration, so m_buffer has to
    // stay ahead of m_packet.
    explicit Reply(FunctionCodeEnum code) : m_packet(m_buffer.raw(), Size) {
        segment = m_packet.AddSegment(false);
        segment.setFunctionCode(code);
    }
    // Each of these methods appends one part and returns the reply, so a chain of calls reads in
    // the order in which the parser meets the parts. That order is what many tests here are about.
    Reply& rowsAffected(int value) {
        segment.addRowsAffectedPart(value);
        return *this;
    }
    // The first byte tells the ids of one reply apart; the other seven are the same in each id.
    Reply& id(unsigned char first) {
        const unsigned char bytes[8] = {first, 0, 0, 0, 0, 0, 0, 0x5A};
        return raw(PartKind_ResultSetID, bytes, 8, 1);
    }
    Reply& metadata() {
        ResultSetMetaDataPart part(segment.addResultSetMetaDataPart(1));
        part.addOutputColumnMetaData(ParameterOption_Optional, TypeCode_INT, 0, 10, "T", 1, "S", 1, "A", 1, "A", 1,
                                     0);
        segment.ClosePart(part);
        return *this;
    }
    // Rows 1..rows of one INT column, with the attribute bits given.
    Reply& data(int rows, unsigned char attributes = 0) {
        // A row takes five bytes: a leading 0x01 and the four bytes of the int as they lie in
        // memory. Three rows make 15 bytes, and zero rows make an empty part that can still carry
        // attributes.
        std::string bytes;
        for (int i = 1; i <= rows; ++i) {
            bytes += '\x01';
            bytes.append(reinterpret_cast<const char*>(&i), 4);
        }
        Part part = segment.addPart(PartKind_ResultSet);
        part.AddData(bytes.data(), static_cast<unsigned>(bytes.size()));
        part.setArgumentCount(rows);
        // The attribute enumerators are bit positions, so callers pass 1u << PartAttr_LastPacket
        // and the loop turns each set bit back into its enumerator. An unsigned char has room for
        // positions 0 to 7.
        for (int bit = 0; bit < 8; ++bit)
            if (attributes & (1u << bit)) part.setAttributes(static_cast<PartAttributesEnum>(bit));
        segment.ClosePart(part);
        return *this;
    }
    // A statement context part, with the processing time when it is not negative.
    Reply& context(long time) {
        StatementContextPart part(segment.addPart(PartKind_StatementContext));
        // A negative time writes another option instead, so the part is present and not empty but
        // holds no processing time.
        if (time >= 0) part.addBigIntOption(StatementContext_ServerProcessingTime, time);
        else part.addIntOption(StatementContext_StatementSequenceInfo, 7);
        part.setArgumentCount(1);
        segment.ClosePart(part);
        return *this;
    }
    Reply& cachedView(unsigned maxage, bool withTimestamp) {
        ResultSetOptionPart part(segment.addPart(PartKind_ResultSetOption));
        part.addBigIntOption(ResultSetOption_MaxAge, long(maxage));
        if (withTimestamp) part.addBigIntOption(ResultSetOption_LastRefreshTimestamp, 1234567);
        // The argument count has to agree with the options written: two with the timestamp, one
        // without it.
        part.setArgumentCount(withTimestamp ? 2 : 1);
        segment.ClosePart(part);
        return *this;
    }
    Reply& workloadHashes(std::vector<std::string> hashes) {
        WorkloadReplayContextPart part(segment.addPart(PartKind_WorkloadReplayContext));
        for (const std::string& h : hashes) {
            // A dash stands for a row that holds a CPU time and no hash, which lets a test put a
            // gap between two hashes.
            if (h == "-") {  // a row without a hash
                part.beginLine(1);
                part.addBigIntOption(WorkloadReplayContext_CpuTime, 5);
            } else {
                part.addResultHash(h.data(), static_cast<unsigned>(h.size()));
            }
        }
        segment.ClosePart(part);
        return *this;
    }
    // Writes the bytes and the argument count unchecked, so a test can also build a part that
    // contradicts itself.
    Reply& raw(PartKindEnum kind, const void* bytes, unsigned length, int count) {
        Part part = segment.addPart(kind);
        part.AddData(bytes, length);
        part.setArgumentCount(count);
        segment.ClosePart(part);
        return *this;
    }

    static constexpr unsigned Size = 1 << 16;
    ReplySegment segment;

private:
    Communication::Protocol::test::MessageBuffer m_buffer{Size};
    Communication::Protocol::ReplyPacket m_packet;
};

// A statement that records the calls of its hooks.
class HookedStatement : public Statement {
public:
    using Statement::Statement;
    // One letter is appended per call, so a single string comparison checks both the number and
    // the order of the hook calls.
    void handleTableLocation(const TableLocationPart&) override { calls += "T"; }
    // A capital P marks the call for the first partition information part of a reply, a small p a
    // later one.
    void handlePartitionInformation(PartitionInformationPart&, bool first) override { calls += first ? "P" : "p"; }
    std::string calls;
};

// Holds a runtime, a controller and a connection without a server, and gives back the statements
// it made. Error code -10760, a memory shortage, is turned into bad_alloc, so a shortage is not
// mistaken for a wrong result.
class StatementTest : public ::testing::Test {
protected:
    ~StatementTest() override {
        // The body of the destructor runs before the members are destroyed, so the connection is
        // still alive when its statements go back to it.
        for (Statement* s : made) connection.releaseStatement(s);
    }
    // A statement that finds no memory ends the test as a shortage.
    Statement& make() {
        Statement* s = connection.createStatement();
        if (s == nullptr) throw std::bad_alloc();
        made.push_back(s);
        return *s;
    }
    int error(const Statement& s) { return s.applicationCheckError().getErrorCode(); }
    // Every entry of the statement's error, for the messages of failed
    // checks: a shortage is counted behind a warning.
    static std::string errorTexts(const Statement& s) {
        return keldor::test::allErrorTexts(s.applicationCheckError());
    }
    // A parse that finds no memory ends the test as a shortage, as make() does.
    KELDOR_Retcode parse(Statement& s, Reply& reply, int cstamp = 7) {
        // Dropping the earlier results first lets a test parse several replies with one statement,
        // each starting from an empty collection.
        s.resetResults(true);
        const KELDOR_Retcode rc = s.parseResult(reply.segment, cstamp, nullptr);
        // Other failures are returned, because many tests expect a particular one. The default
        // stamp 7 given to parseResult is what those tests look for in the result set ids.
        if (rc != KELDOR_OK && error(s) == -10760) throw std::bad_alloc();
        return rc;
    }

    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    // Each of these three members is built from the ones above it and destroyed before them, so
    // their order must stay.
    keldor::test::TestConnection connection{controller, runtime, alloc()};
    std::vector<Statement*> made;
};

TEST_F(StatementTest, NewStatementHasItsDefaultsAndTheNextCursorName) {
    Statement& first = make();
    Statement& second = make();
    // A new statement already has one row status entry, and it reads as failed until an execution
    // sets it.
    EXPECT_EQ(1, first.getRowArraySize());
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, first.getRowStatus()[0]);
    EXPECT_EQ(-1, first.getRowsAffected());
    EXPECT_EQ(32767, first.getFetchSize());
    EXPECT_EQ(0u, first.getMaxRows());
    EXPECT_EQ(KELDOR_Statement::FORWARD_ONLY, first.getResultSetType());
    EXPECT_EQ(KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, first.getResultSetHoldability());
    EXPECT_EQ(KELDOR_Statement::CONCUR_READ_ONLY, first.getResultSetConcurrencyType());
    EXPECT_FALSE(first.isQuery());
    char name[32];
    KELDOR_Length length = 0;
    ASSERT_EQ(KELDOR_OK, first.getCursorName(name, Ascii, sizeof name, &length));
    EXPECT_STREQ("SQLCURS_1", name);
    ASSERT_EQ(KELDOR_OK, second.getCursorName(name, Ascii, sizeof name, &length));
    EXPECT_STREQ("SQLCURS_2", name);
    // Four bytes cannot hold SQLCURS_2, so the call reports truncation, while the length still
    // gives the nine characters of the whole name.
    EXPECT_EQ(KELDOR_DATA_TRUNC, second.getCursorName(name, Ascii, 4, &length));
    EXPECT_EQ(9, length);
    // The connection counts a statement when it is created, not when it is released: both are
    // still open here.
    EXPECT_EQ(2u, connection.eventCount(KELDOR::Connection::STATEMENTCOUNT_ENV));
}

// Gives each counter a different value, so a counter added to the wrong total on release would
// show.
TEST_F(StatementTest, ReleaseHandsTheCountersToTheConnection) {
    Statement* s = connection.createStatement();
    ASSERT_NE(nullptr, s) << connection.applicationCheckError().getErrorText();
    s->countEvent(Statement::EXECUTECOUNT_STMT, 3);
    s->countEvent(Statement::NOTSELECTFETCHOPTIMIZED_STMT, 2);
    s->countEvent(Statement::FETCHROWCOUNT_STMT, 11);
    // These two are set as well to prove that release leaves them out: the connection's totals
    // must stay 0.
    s->countEvent(Statement::SQLERRORCOUNT_STMT, 5);
    s->countEvent(Statement::ROWNOTFOUNDCOUNT_STMT, 6);
    s->addSize(Statement::DATAREADSIZE_STMT, 100);
    s->addSize(Statement::LONGDATAWRITESIZE_STMT, 9);
    connection.releaseStatement(s);
    // Releasing a null statement is allowed and must not change the totals checked below.
    connection.releaseStatement(nullptr);
    using C = KELDOR::Connection;
    EXPECT_EQ(3u, connection.eventCount(C::EXECUTECOUNT_ENV));
    EXPECT_EQ(2u, connection.eventCount(C::NOTSELECTFETCHOPTIMIZED_ENV));
    EXPECT_EQ(11u, connection.eventCount(C::FETCHROWCOUNT_ENV));
    EXPECT_EQ(0u, connection.eventCount(C::SQLERRORCOUNT_ENV)) << "counted by the connection itself";
    EXPECT_EQ(0u, connection.eventCount(C::ROWNOTFOUNDCOUNT_ENV));
    EXPECT_EQ(100u, connection.sizeCount(C::DATAREADSIZE_ENV));
    EXPECT_EQ(9u, connection.sizeCount(C::LONGDATAWRITESIZE_ENV));
}

// The server's -3 is stored as KELDOR_EXECUTE_FAILED and its -2 as KELDOR_SUCCESS_NO_INFO. A
// success without a count adds one row, so 4 becomes 5 and the initial -1 becomes 0. A real count
// replaces -1 and is otherwise added: 4 and 5 give 9.
TEST_F(StatementTest, RowStatusSwapsTheServerCodesAndSumsTheCounts) {
    struct Case {
        int64_t before;
        long long server;
        int stored;
        int64_t after;
    };
    // The unknown code -7 changes neither the stored status nor the sum. 3000000000 does not fit
    // an int, so the status becomes KELDOR_SUCCESS_NO_INFO, while the 64-bit sum still takes the
    // full count: 2 gives 3000000002.
    const Case cases[] = {
        {-1, -3, KELDOR_EXECUTE_FAILED, -1}, {-1, -2, KELDOR_SUCCESS_NO_INFO, 0}, {4, -2, KELDOR_SUCCESS_NO_INFO, 5},
        {-1, 5, 5, 5},  {4, 5, 5, 9},  {-1, -7, 77, -1}, {2, 3000000000LL, KELDOR_SUCCESS_NO_INFO, 3000000002LL},
        {-1, 0, 0, 0},
    };
    Statement& s = make();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.server);
        // The entry starts as 77, which no mapping in the table produces, so a status left
        // untouched can be told from one that was written.
        s.recordRowStatus(0, 77);
        s.recordRowsAffected(k.before);
        s.setRowStatus(0, k.server);
        EXPECT_EQ(k.stored, s.rowStatusAt(0));
        EXPECT_EQ(k.after, s.rowsAffectedCount());
    }
}

TEST_F(StatementTest, StatementIdPrintsAsHexDigitsAndStamp) {
    KELDOR::StatementID id;
    ubxc::basic_ostringstream<char> zero(alloc());
    zero << id;
    // A stream whose buffer finds no memory marks itself bad: a shortage.
    if (!zero.good()) throw std::bad_alloc();
    EXPECT_STREQ("STATEMENT[0000000000000000:0] ", zero.c_str());
    // The bytes 0x0A and 0x0B check that each byte prints as two digits, with its leading zero and
    // in capitals; the last byte shows that all eight are printed. The number after the colon is
    // the stamp.
    const unsigned char bytes[8] = {0x01, 0x02, 0x0A, 0x0B, 0, 0, 0, 0xFF};
    std::memcpy(id.m_statementid, bytes, 8);
    id.m_cstamp = 3;
    ubxc::basic_ostringstream<char> os(alloc());
    os << id;
    if (!os.good()) throw std::bad_alloc();
    EXPECT_STREQ("STATEMENT[01020A0B000000FF:3] ", os.c_str());
}

// Leading white space and opening parentheses are skipped, then six letters are compared without
// regard to case. Hence SELECTED counts as a query, while a leading comment, WITH and VALUES do
// not. The last two cases hold SELECT in encodings for which the answer is false.
TEST_F(StatementTest, QueryClassificationLooksOnlyAtTheFirstWord) {
    struct Case {
        std::string text;
        KELDOR_StringEncodingType::Encoding encoding;
        bool query;
    };
    // Widens ASCII text to two bytes per character: 's' becomes 00 73 in big-endian order and 73
    // 00 in little-endian order.
    auto ucs2 = [](const std::string& s, bool big) {
        std::string out;
        for (char c : s) out += big ? std::string{'\0', c} : std::string{c, '\0'};
        return out;
    };
    const Case cases[] = {
        {"  ((select 1", Ascii, true},
        {"SeLeCt", KELDOR_StringEncodingType::UTF8, true},
        {"\t\n\v\f\rSELECT x", Ascii, true},
        {"SELECTED", Ascii, true},
        {"selec", Ascii, false},
        {"/* c */ SELECT 1", Ascii, false},
        {"WITH a AS (SELECT 1) SELECT * FROM a", Ascii, false},
        {"VALUES (1)", Ascii, false},
        {"CALL p()", Ascii, false},
        {"", Ascii, false},
        {ucs2(" select 1", true), KELDOR_StringEncodingType::UCS2BE, true},
        {ucs2(" select 1", false), KELDOR_StringEncodingType::UCS2LE, true},
        {ucs2("insert", false), KELDOR_StringEncodingType::UCS2LE, false},
        {"SELECT 1", KELDOR_StringEncodingType::CESU8, false},
        {ucs2("SELECT 1", false), KELDOR_StringEncodingType::UTF16LE, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.text);
        // The size is passed explicitly because the two-byte texts contain zero bytes, at which a
        // terminated string would end.
        KELDOR::EncodedString text(k.text.data(), static_cast<long long>(k.text.size()), k.encoding, alloc());
        EXPECT_EQ(k.query, Statement::isQuery(text));
    }
}

// A write transaction or an isolation level above 1 forbids the repeat, even for a query that was
// not sent. Otherwise a command that was not sent may be repeated. When the reply was lost, the
// server may have run the command, so it is repeated only if it is a query or nothing was
// committed by itself.
TEST_F(StatementTest, RepeatRuleAfterAReestablishedSession) {
    struct Case {
        const char* name;
        KELDOR::TransactionStatus state;
        uint16_t isolation;
        bool receiveFailed;
        const char* sql;
        bool ddlautocommit;
        bool autocommit;
        bool repeat;
    };
    using KELDOR::NO_TRANSACTION;
    const Case cases[] = {
        {"write transaction", KELDOR::WRITE_TRANSACTION, 1, false, "SELECT 1", false, false, false},
        {"isolation 2", NO_TRANSACTION, 2, false, "SELECT 1", false, false, false},
        {"isolation 3", KELDOR::READ_TRANSACTION, 3, false, "SELECT 1", false, false, false},
        {"not sent", NO_TRANSACTION, 1, false, "UPDATE t SET a = 1", true, true, true},
        {"read transaction, not sent", KELDOR::READ_TRANSACTION, 1, false, "DELETE FROM t", true, true, true},
        {"query, reply lost", NO_TRANSACTION, 1, true, " select a FROM t", true, true, true},
        {"DDL autocommit, reply lost", NO_TRANSACTION, 1, true, "UPDATE t SET a = 1", true, false, false},
        {"autocommit, reply lost", NO_TRANSACTION, 1, true, "UPDATE t SET a = 1", false, true, false},
        {"nothing committed alone, reply lost", NO_TRANSACTION, 1, true, "UPDATE t SET a = 1", false, false, true},
    };
    Statement& s = make();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // The rule reads these four settings from the connection, so each case sets all of them
        // and inherits nothing from the case before.
        KELDOR::ConnectionTesting::setTransactionState(connection, k.state);
        KELDOR::ConnectionTesting::setIsolationLevel(connection, k.isolation);
        KELDOR::ConnectionTesting::setDDLAutoCommit(connection, k.ddlautocommit);
        connection.setAutoCommit(k.autocommit);
        KELDOR::EncodedString sql(k.sql, Ascii, alloc());
        EXPECT_EQ(k.repeat, s.isRepeatableCommand(k.receiveFailed, sql));
    }
    // Puts the connection back to no transaction and isolation level 1 before the fixture releases
    // the statement.
    KELDOR::ConnectionTesting::setTransactionState(connection, KELDOR::NO_TRANSACTION);
    KELDOR::ConnectionTesting::setIsolationLevel(connection, 1);
}

TEST_F(StatementTest, RowArraySizeKeepsItsRangeAndItsEntries) {
    Statement& s = make();
    // The last value is 2 to the power of 32, which would become 0 if it were cut to 32 bits
    // before the check.
    for (KELDOR_Length bad : {KELDOR_Length(0), KELDOR_Length(-5), KELDOR_Length(4294967296LL)}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(KELDOR_NOT_OK, s.setRowArraySize(bad));
        EXPECT_EQ(-10856, error(s));
        EXPECT_STREQ("Invalid row array size 0", s.applicationCheckError().getErrorText());
        // A refused size leaves the single entry of a new statement in place.
        EXPECT_EQ(1, s.getRowArraySize());
    }
    ASSERT_EQ(KELDOR_OK, s.setRowArraySize(3)) << errorTexts(s);
    EXPECT_EQ(0, error(s));
    EXPECT_EQ(std::vector<int>({-2, -2, -2}), std::vector<int>(s.getRowStatus(), s.getRowStatus() + 3));
    // Two different entries are written to see which of them survive: 4 is kept as a count, and
    // the server's -3 is stored as -2.
    s.setRowStatus(0, 4);
    s.setRowStatus(1, -3);
    // Shrinking to two drops the third entry. Growing to four afterwards keeps 4 and -2 and fills
    // the two new places with -2.
    ASSERT_EQ(KELDOR_OK, s.setRowArraySize(2)) << errorTexts(s);
    EXPECT_EQ(std::vector<int>({4, -2}), std::vector<int>(s.getRowStatus(), s.getRowStatus() + 2));
    ASSERT_EQ(KELDOR_OK, s.setRowArraySize(4)) << errorTexts(s);
    EXPECT_EQ(std::vector<int>({4, -2, -2, -2}), std::vector<int>(s.getRowStatus(), s.getRowStatus() + 4));
}

TEST_F(StatementTest, FetchSizeIsLimitedTo32767) {
    struct Case {
        int given;
        int stored;
    };
    Statement& s = make();
    // Covers both sides of the limit: 1, 100 and 32767 are kept, while 0, -1, 40000 and the
    // largest int all end at 32767.
    for (const Case& k : {Case{1, 1}, Case{32767, 32767}, Case{100, 100}, Case{0, 32767}, Case{-1, 32767},
                          Case{40000, 32767}, Case{2147483647, 32767}}) {
        SCOPED_TRACE(k.given);
        s.setFetchSize(k.given);
        EXPECT_EQ(k.stored, s.getFetchSize());
    }
    // Four thousand million lies above the largest signed int, 2147483647, so the value would come
    // back changed if it passed through an int on its way.
    s.setMaxRows(4000000000u);
    EXPECT_EQ(4000000000u, s.getMaxRows());
}

// setRowArraySize(0) serves as a cheap way to leave error -10856 on the statement. The two row
// getters must keep it, and an ordinary getter must clear it.
TEST_F(StatementTest, RowStatusAndRowArraySizeKeepTheErrorOtherGettersClearIt) {
    Statement& s = make();
    s.setRowArraySize(0);
    s.getRowStatus();
    s.getRowArraySize();
    EXPECT_EQ(-10856, error(s));
    s.getFetchSize();
    EXPECT_EQ(0, error(s));
    s.setRowArraySize(0);
    s.getResultSetType();
    EXPECT_EQ(0, error(s));
}

TEST_F(StatementTest, UnsupportedResultSettingsAreRefusedBeforeSending) {
    struct Case {
        KELDOR_Statement::ResultSetType type;
        KELDOR_Statement::ConcurrencyType concurrency;
        bool scrollable;
        const char* feature;
    };
    // An updatable result and a sensitive scroll are refused even where the connection supports
    // scrolling; an insensitive scroll is refused when that support is missing.
    const Case cases[] = {
        {KELDOR_Statement::FORWARD_ONLY, KELDOR_Statement::CONCUR_UPDATABLE, true, "CONCUR_UPDATABLE"},
        {KELDOR_Statement::SCROLL_SENSITIVE, KELDOR_Statement::CONCUR_READ_ONLY, true, "SCROLLABLE RESULT"},
        {KELDOR_Statement::SCROLL_INSENSITIVE, KELDOR_Statement::CONCUR_READ_ONLY, false, "SCROLLABLE RESULT"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.feature);
        Statement& s = make();
        KELDOR::ConnectionTesting::setScrollableResultSetSupported(connection, k.scrollable);
        s.setResultSetType(k.type);
        s.setResultSetConcurrencyType(k.concurrency);
        // The setter accepts a value that cannot be served, so the refusal has to come from
        // execute, which names the feature in its error text.
        EXPECT_EQ(k.concurrency, s.getResultSetConcurrencyType()) << "stored as given";
        // The length -3 marks a terminated text here and in the other calls of these tests.
        EXPECT_EQ(KELDOR_NOT_OK, s.execute("SELECT 1", -3, Ascii, true, false));
        EXPECT_EQ(-10808, error(s));
        EXPECT_NE(std::string::npos, std::string(s.applicationCheckError().getErrorText()).find(k.feature));
    }
}

// The two refusals differ in the counter: empty text is counted as an execution before it fails,
// whereas on a closed connection the counter stays at 1.
TEST_F(StatementTest, EmptyTextAndClosedConnectionFailBeforeSending) {
    Statement& s = make();
    EXPECT_EQ(KELDOR_NOT_OK, s.execute("", 0, Ascii, true, false));
    EXPECT_EQ(-10601, error(s));
    EXPECT_EQ(1u, s.eventCount(Statement::EXECUTECOUNT_STMT)) << "counted all the same";
    connection.connected = false;
    EXPECT_EQ(KELDOR_NOT_OK, s.execute("SELECT 1", -3, Ascii, true, false));
    EXPECT_EQ(-10821, error(s));
    EXPECT_EQ(1u, s.eventCount(Statement::EXECUTECOUNT_STMT));
}

TEST_F(StatementTest, CommandInfoIsSetAndCleared) {
    Statement& s = make();
    // A null text is refused by the return code alone, without an error entry.
    EXPECT_EQ(KELDOR_NOT_OK, s.setCommandInfo(nullptr, 3, 1));
    EXPECT_EQ(0, error(s));
    ASSERT_EQ(KELDOR_OK, s.setCommandInfo("job.abap", -3, 42)) << errorTexts(s);
    EXPECT_EQ(Statement::COMMANDINFO_SET, s.getCommandInfoState());
    EXPECT_EQ(8, s.getCommandInfoSource().length());
    EXPECT_EQ(42, s.getCommandInfoLine());
    ASSERT_EQ(KELDOR_OK, s.setCommandInfo("x", -1, 9)) << errorTexts(s);
    EXPECT_EQ(Statement::COMMANDINFO_NOT_SET, s.getCommandInfoState());
    EXPECT_EQ(0, s.getCommandInfoLine());
}

TEST_F(StatementTest, QueriesWithoutAResultAnswerWithoutError) {
    Statement& s = make();
    // Without any result set the call has nothing to step over, so the index stays at 0.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, s.getMoreResults(KELDOR_Statement::CLOSE_CURRENT_RESULT, false));
    EXPECT_EQ(0u, s.getResultSetIndex());
    EXPECT_EQ(nullptr, s.getResultSet());
    char buffer[8] = "x";
    // Starts at 5 so that the check for 0 below proves getTableName wrote the length, although the
    // call fails.
    KELDOR_Length length = 5;
    EXPECT_EQ(KELDOR_NOT_OK, s.getTableName(buffer, Ascii, sizeof buffer, &length));
    EXPECT_EQ(0, length);
    EXPECT_EQ(0, error(s));
    for (bool terminate : {true, false}) {
        EXPECT_EQ(KELDOR_NOT_OK, s.getLastInsertedKey(1, KELDOR_HOSTTYPE_INT4, buffer, &length, 4, terminate));
        EXPECT_EQ(-10808, error(s));
        // The expected text stops before the line number, so the test does not depend on where the
        // call stands in its source.
        EXPECT_NE(std::string::npos,
                  std::string(s.applicationCheckError().getErrorText())
                      .find("Feature (GET LAST INSERTED KEY) not implemented yet in module: "
                            "Interfaces/KELDOR/impl/statement/StatementResults.cpp line: "))
            << s.applicationCheckError().getErrorText();
    }
    // A packet without a segment is a broken reply and is reported as -10905. The error is cleared
    // first, so the code cannot be left over from the loop above.
    KELDOR::ReplyPacket empty;
    s.clearError();
    EXPECT_EQ(KELDOR_NOT_OK, s.parseResult(empty, nullptr));
    EXPECT_EQ(-10905, error(s));
}

// An update or delete that touched nothing answers KELDOR_NO_DATA_FOUND when the connection
// simulates it, and KELDOR_OK with 0 rows when it does not. DDL with count 0 is not affected. A
// count of -1 becomes 1 for an insert and stays -1 for an update.
TEST_F(StatementTest, DmlRepliesGiveTheirCountAndNoDataWhenNothingChanged) {
    struct Case {
        const char* name;
        FunctionCodeEnum code;
        int count;  // -100: no rows-affected part
        bool simulate;
        KELDOR_Retcode rc;
        int64_t rows;
    };
    const Case cases[] = {
        {"update of 3", FunctionCode_Update, 3, true, KELDOR_OK, 3},
        {"update of none", FunctionCode_Update, 0, true, KELDOR_NO_DATA_FOUND, 0},
        {"update of none, not simulated", FunctionCode_Update, 0, false, KELDOR_OK, 0},
        {"delete without count", FunctionCode_Delete, -100, true, KELDOR_NO_DATA_FOUND, 0},
        {"insert without a count of its own", FunctionCode_Insert, -1, true, KELDOR_OK, 1},
        {"update without a count of its own", FunctionCode_Update, -1, true, KELDOR_OK, -1},
        {"DDL", FunctionCode_DDL, 0, true, KELDOR_OK, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Statement& s = make();
        KELDOR::ConnectionTesting::setSimulateNoDataFound(connection, k.simulate);
        Reply reply(k.code);
        // The value -100 leaves the part out altogether, which is a different reply from one whose
        // part says 0 or -1.
        if (k.count != -100) reply.rowsAffected(k.count);
        EXPECT_EQ(k.rc, parse(s, reply));
        EXPECT_EQ(k.code, s.getFunctionCode());
        EXPECT_EQ(k.rc == KELDOR_OK ? k.rows : 0, s.getRowsAffected());
        EXPECT_FALSE(s.isQuery());
    }
    // The setting belongs to the connection, which all statements of this test share, so it is
    // switched on again at the end.
    KELDOR::ConnectionTesting::setSimulateNoDataFound(connection, true);
}

TEST_F(StatementTest, FunctionCodesCountTheirKind) {
    struct Case {
        FunctionCodeEnum code;
        Statement::ProfileCounter counter;  // PROFILE_COUNTER_COUNT: none
    };
    const Case cases[] = {
        {FunctionCode_Insert, Statement::INSERTCOUNT_STMT},
        {FunctionCode_Delete, Statement::DELETECOUNT_STMT},
        {FunctionCode_DBProcedureCall, Statement::CALLDBPROCEDURECOUNT_STMT},
        {FunctionCode_Update, Statement::PROFILE_COUNTER_COUNT},
        {FunctionCode_DDL, Statement::PROFILE_COUNTER_COUNT},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        Statement& s = make();
        Reply reply(k.code);
        reply.rowsAffected(1);
        parse(s, reply);
        // Checks all counters of the statement, so a code that also raised a second one would
        // fail. PROFILE_COUNTER_COUNT equals none of the indexes, and so a case with it expects
        // zero everywhere.
        for (int c = 0; c < Statement::PROFILE_COUNTER_COUNT; ++c)
            EXPECT_EQ(c == k.counter ? 1u : 0u, s.eventCount(static_cast<Statement::ProfileCounter>(c))) << c;
    }
}

// A later context part replaces an earlier one even when it lacks the time: 250 followed by a part
// without it gives 0, and 250 followed by 9 gives 9, not 259.
TEST_F(StatementTest, ProcessingTimeComesFromTheLastContextPart) {
    struct Case {
        std::vector<long> contexts;  // -1: a context part without the time
        int64_t time;
    };
    Statement& s = make();
    for (const Case& k : {Case{{}, 0}, Case{{-1}, 0}, Case{{250}, 250}, Case{{250, 9}, 9}, Case{{250, -1}, 0}}) {
        Reply reply(FunctionCode_DDL);
        for (long t : k.contexts) reply.context(t);
        s.clearServerProcessingTime();
        // Leaves 77 behind as the time of an earlier execution. It must not survive in the case
        // without any context part, nor be added to a new time.
        s.addServerProcessingTime(77);
        parse(s, reply);
        EXPECT_EQ(k.time, s.getServerProcessingTime());
    }
}

TEST_F(StatementTest, TableLocationReachesTheHookOnlyBeforePartitionInformation) {
    // Built directly on the connection to override the hooks. It is not in the fixture's list, so
    // its own scope ends it.
    HookedStatement s(connection);
    const int volume = 3;
    const unsigned char partition[16] = {};
    Reply reply(FunctionCode_Select);
    reply.raw(PartKind_TableLocation, &volume, 4, 1)
        .raw(PartKind_PartitionInformation, partition, 16, 1)
        .raw(PartKind_TableLocation, &volume, 4, 1)
        .raw(PartKind_PartitionInformation, partition, 16, 1);
    // Of the four parts, the second table location follows partition information and is passed
    // over, hence TPp and not TPTp.
    s.parseResult(reply.segment, 1, nullptr);
    EXPECT_EQ("TPp", s.calls);
}

// These replies carry no parts at all: the function code alone must make the connection count the
// end of the transaction.
TEST_F(StatementTest, CommitAndRollbackRepliesEndTheTransaction) {
    Statement& s = make();
    Reply commit(FunctionCode_Commit);
    parse(s, commit);
    EXPECT_EQ(1u, connection.eventCount(KELDOR::Connection::COMMITCOUNT_ENV));
    Reply rollback(FunctionCode_Rollback);
    parse(s, rollback);
    EXPECT_EQ(1u, connection.eventCount(KELDOR::Connection::ROLLBACKCOUNT_ENV));
}

TEST_F(StatementTest, QueryReplyMakesOneResultSetOverItsRows) {
    Statement& s = make();
    Reply reply(FunctionCode_Select);
    // The last-packet attribute says that these three rows are the whole result.
    reply.id(1).metadata().data(3, 1u << PartAttr_LastPacket).rowsAffected(3);
    ASSERT_EQ(KELDOR_OK, parse(s, reply, 7)) << s.applicationCheckError().getErrorText();
    ASSERT_EQ(1u, s.getResultSetCount());
    ResultSet* rs = s.getResultSet();
    ASSERT_NE(nullptr, rs);
    // The id joins two sources: its bytes come from the reply, its stamp is the 7 handed to the
    // parser.
    EXPECT_EQ(1, rs->getResultSetID().m_resultsetid[0]);
    EXPECT_EQ(7, rs->getResultSetID().m_cstamp);
    EXPECT_EQ(1, rs->getColumnCount());
    EXPECT_FALSE(rs->isEmpty());
    EXPECT_TRUE(s.isQuery());
    EXPECT_EQ(3, s.getRowsAffected());
    EXPECT_EQ(1u, s.eventCount(Statement::SELECTCOUNT_STMT));
    EXPECT_EQ(3u, s.eventCount(Statement::FETCHROWCOUNT_STMT)) << "the first chunk counts its rows";
    // The rows came with the reply, so no separate fetch was needed and the counter for that stays
    // 0.
    EXPECT_EQ(0u, s.eventCount(Statement::NOTSELECTFETCHOPTIMIZED_STMT));
}

// The n-th id, metadata part and rows part belong together. A missing rows part is allowed, but
// missing metadata is refused with -10905, and three ids against two metadata parts with -10917. A
// refused reply leaves no result set behind.
TEST_F(StatementTest, QueryRepliesMatchIdsMetadataAndDataByPosition) {
    struct Case {
        const char* name;
        std::string layout;  // I id, M metadata, D data, N data without rows found, O cached view option
        KELDOR_Retcode rc;
        int error;
        size_t resultsets;
        bool firstEmpty;
        unsigned notFetchOptimized;
    };
    // A result without a rows part is not empty, since its rows can still be fetched; a rows part
    // marked as row not found makes it empty. The fetch counter rises for a query that got no rows
    // part at all, but not when just the second of two results lacks one.
    const Case cases[] = {
        {"no data part", "IM", KELDOR_OK, 0, 1, false, 1},
        {"no id part", "MD", KELDOR_OK, 0, 1, false, 0},
        {"no metadata", "ID", KELDOR_NOT_OK, -10905, 0, false, 0},
        {"three ids, two metadata parts", "IMDIMDI", KELDOR_NOT_OK, -10917, 0, false, 0},
        {"two ids, two metadata parts, one data part", "IMDIM", KELDOR_OK, 0, 2, false, 0},
        {"two complete result sets", "IMDIMD", KELDOR_OK, 0, 2, false, 0},
        {"row not found", "IMN", KELDOR_OK, 0, 1, true, 0},
        {"option part before any id", "OIMD", KELDOR_OK, 0, 1, false, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Statement& s = make();
        Reply reply(FunctionCode_Select);
        unsigned char next = 1;
        for (char c : k.layout) {
            if (c == 'I') reply.id(next++);
            if (c == 'M') reply.metadata();
            if (c == 'D') reply.data(2);
            if (c == 'N') reply.data(0, 1u << PartAttr_Row_not_found);
            if (c == 'O') reply.cachedView(5, true);
        }
        EXPECT_EQ(k.rc, parse(s, reply));
        EXPECT_EQ(k.error, error(s));
        ASSERT_EQ(k.resultsets, s.getResultSetCount());
        if (k.resultsets > 0) {
            EXPECT_EQ(k.firstEmpty, s.resultSetAt(0)->isEmpty());
            EXPECT_EQ(1, s.resultSetAt(0)->getColumnCount()) << "the columns are described all the same";
        }
        if (k.layout == "MD") {
            // Even without an id part in the reply, the result set id carries the stamp of the
            // connection.
            EXPECT_EQ(7, s.resultSetAt(0)->getResultSetID().m_cstamp);
        }
        EXPECT_EQ(k.notFetchOptimized, s.eventCount(Statement::NOTSELECTFETCHOPTIMIZED_STMT));
    }
}

// Replies whose parts do not add up: each would hand the application rows
// that belong elsewhere, or drop rows unread, if it were not refused.
TEST_F(StatementTest, RepliesWhosePartsDisagreeAreRefused) {
    // One INT column whose column name offset (100) lies beyond the part.
    unsigned char badName[24] = {0x02, TypeCode_INT, 0, 0, 10, 0, 0, 0};
    // Four offsets of four bytes fill the part behind its first eight bytes, which makes the 24
    // bytes of the array. Offset 100 therefore points past its end.
    const unsigned offsets[4] = {0xFFFFFFFFu, 0xFFFFFFFFu, 100, 100};
    std::memcpy(badName + 8, offsets, sizeof offsets);
    struct Case {
        const char* name;
        FunctionCodeEnum code;
        // I id, M metadata, D data, B metadata with a name outside the part,
        // L data marked last and next, F data with rows marked "row not found"
        std::string layout;
    };
    // The parts are well formed one by one, apart from the bad column name; what is wrong is how
    // they fit the function code, the other parts or their own attributes. All cases end with the
    // same error code.
    const Case cases[] = {
        {"a procedure's rows part sent twice", FunctionCode_DBProcedureCallWithResultSet, "IMDIMDDIMD"},
        {"two rows parts for one result set", FunctionCode_Select, "IMDD"},
        {"two rows parts without an id", FunctionCode_Select, "MDD"},
        {"a query's parts under the DDL function code", FunctionCode_DDL, "IMD"},
        {"rows under a procedure call without result sets", FunctionCode_DBProcedureCall, "IMD"},
        {"a column name outside the metadata part", FunctionCode_Select, "IBD"},
        {"a rows part both last and followed by another", FunctionCode_Select, "IML"},
        {"rows in a part that found no row", FunctionCode_Select, "IMF"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Statement& s = make();
        Reply reply(k.code);
        unsigned char next = 1;
        for (char c : k.layout) {
            if (c == 'I') reply.id(next++);
            if (c == 'M') reply.metadata();
            if (c == 'B') reply.raw(PartKind_ResultSetMetadata, badName, sizeof badName, 1);
            if (c == 'D') reply.data(2);
            // Last and next contradict each other: one says the rows are complete, the other that
            // more follow.
            if (c == 'L') reply.data(2, (1u << PartAttr_LastPacket) | (1u << PartAttr_NextPacket));
            // Two rows are written into a part that claims to have found none.
            if (c == 'F') reply.data(2, 1u << PartAttr_Row_not_found);
        }
        EXPECT_EQ(KELDOR_NOT_OK, parse(s, reply));
        EXPECT_EQ(-10905, error(s));
        // The count must not come from a reply that was refused.
        EXPECT_EQ(0, s.getRowsAffected());
    }
}

TEST_F(StatementTest, RowNotFoundEndsAProcedureWithoutResultSet) {
    Statement& s = make();
    Reply reply(FunctionCode_DBProcedureCall);
    // The same parts under a select give an empty result set. Under a procedure call without
    // result sets they give KELDOR_NO_DATA_FOUND, with no result set and no error.
    reply.id(1).metadata().data(0, 1u << PartAttr_Row_not_found);
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, parse(s, reply));
    EXPECT_EQ(0u, s.getResultSetCount());
    EXPECT_EQ(0, error(s));
}

TEST_F(StatementTest, CachedViewAndResultHashBelongToTheIdBeforeThem) {
    Statement& s = make();
    Reply reply(FunctionCode_Select);
    // The first option part stands before any id and so belongs to no result. The second one and
    // the hashes follow id 2, so the result at index 1 gets them, and the row without a hash
    // leaves no gap in the joined text.
    reply.cachedView(1, true).id(1).metadata().data(1).id(2).metadata().data(1).cachedView(60, true).workloadHashes(
        {"ab", "-", "cd"});
    ASSERT_EQ(KELDOR_OK, parse(s, reply));
    ASSERT_EQ(2u, s.getResultSetCount());
    EXPECT_FALSE(s.resultSetAt(0)->hasWorkloadReplayResultHash());
    ASSERT_TRUE(s.resultSetAt(1)->hasWorkloadReplayResultHash());
    EXPECT_STREQ("ab,cd", s.resultSetAt(1)->getWorkloadReplayResultHash().c_str());
}

// The lookup succeeds when the part holds both the age and the timestamp. With the timestamp
// missing it fails, yet the age has already been written.
TEST_F(StatementTest, CachedViewLookupNeedsBothValues) {
    struct Case {
        bool withTimestamp;
        bool found;
        uint64_t timestamp;
    };
    Statement& s = make();
    for (const Case& k : {Case{true, true, 1234567}, Case{false, false, 0}}) {
        Reply reply(FunctionCode_Select);
        reply.cachedView(30, k.withTimestamp);
        Statement::CachedViewPartMap parts(alloc());
        KELDOR::ResultSetID id;
        Part part = reply.segment.getFirstPart();
        parts.insert(id, ResultSetOptionPart(part));
        // Both outputs start at 9, a value no case expects, so an output that was not written
        // would be noticed.
        uint32_t maxage = 9;
        uint64_t lastrefresh = 9;
        EXPECT_EQ(k.found, s.getCachedViewTimestamp(parts, id, maxage, lastrefresh));
        EXPECT_EQ(30u, maxage) << "written before the timestamp is looked for";
        EXPECT_EQ(k.timestamp, lastrefresh);
        // An id that is not in the map fails too, and this time the age is set to 0 rather than
        // left at 30.
        KELDOR::ResultSetID other(3);
        EXPECT_FALSE(s.getCachedViewTimestamp(parts, other, maxage, lastrefresh));
        EXPECT_EQ(0u, maxage);
    }
}

// The hashes are joined with commas and rows without one are skipped, so x1, a gap and z give
// x1,z. A part without any hash still counts as found and yields an empty text.
TEST_F(StatementTest, ResultHashJoinsTheHashesOfEveryRow) {
    struct Case {
        std::vector<std::string> rows;
        const char* hash;
    };
    Statement& s = make();
    for (const Case& k : {Case{{"x1", "y2"}, "x1,y2"}, Case{{"-"}, ""}, Case{{"x1", "-", "z"}, "x1,z"}}) {
        Reply reply(FunctionCode_Select);
        reply.workloadHashes(k.rows);
        Statement::WorkloadReplayPartMap parts(alloc());
        KELDOR::ResultSetID id;
        // The part is filed under a default id, and the lookup must use an equal one to find it.
        parts.insert(id, WorkloadReplayContextPart(reply.segment.getFirstPart()));
        ubxc::basic_string<char> hash(alloc());
        EXPECT_TRUE(s.retrieveWorkloadReplayResultHash(parts, id, hash));
        EXPECT_STREQ(k.hash, hash.c_str());
    }
}

// Each call moves the index on by one and treats the result it leaves according to the mode.
// Closing all reaches back over the results kept earlier, but does not touch those still ahead:
// called on the first of two results it gives 10.
TEST_F(StatementTest, MoreResultsWalkForwardAndCloseByMode) {
    struct Case {
        std::vector<KELDOR_Statement::MultipleResultSetIterationMode> modes;
        std::vector<KELDOR_Retcode> results;
        std::string closedAfter;  // "1" closed, "0" open, per result set, after the walk
        size_t index;
    };
    using S = KELDOR_Statement;
    // The first case makes three calls over two results: the index goes 0, 1, 2, 3, and the last
    // two calls find no data. The third keeps the first result, then closes both while leaving the
    // second.
    const Case cases[] = {
        {{S::CLOSE_CURRENT_RESULT, S::CLOSE_CURRENT_RESULT, S::CLOSE_CURRENT_RESULT},
         {KELDOR_OK, KELDOR_NO_DATA_FOUND, KELDOR_NO_DATA_FOUND}, "11", 3},
        {{S::KEEP_CURRENT_RESULT, S::KEEP_CURRENT_RESULT}, {KELDOR_OK, KELDOR_NO_DATA_FOUND}, "00", 2},
        {{S::KEEP_CURRENT_RESULT, S::CLOSE_ALL_RESULTSETS}, {KELDOR_OK, KELDOR_NO_DATA_FOUND}, "11", 2},
        {{S::CLOSE_ALL_RESULTSETS}, {KELDOR_OK}, "10", 1},
    };
    for (const Case& k : cases) {
        Statement& s = make();
        Reply reply(FunctionCode_DBProcedureCallWithResultSet);
        reply.id(1).metadata().data(1).id(2).metadata().data(2);
        ASSERT_EQ(KELDOR_OK, parse(s, reply));
        ResultSet* first = s.getResultSet();
        ASSERT_EQ(s.resultSetAt(0), first);
        for (size_t i = 0; i < k.modes.size(); ++i) EXPECT_EQ(k.results[i], s.getMoreResults(k.modes[i], false)) << i;
        std::string closed;
        for (size_t i = 0; i < s.getResultSetCount(); ++i) closed += s.resultSetAt(i)->isClosed() ? '1' : '0';
        EXPECT_EQ(k.closedAfter, closed);
        EXPECT_EQ(k.index, s.getResultSetIndex());
        // Once the index is past the last result there is no current result set, even if results
        // were kept open.
        EXPECT_EQ(k.index < 2 ? s.resultSetAt(k.index) : nullptr, s.getResultSet());
    }
    // Past the end the index no longer moves.
    Statement& s = make();
    Reply reply(FunctionCode_Select);
    reply.id(1).metadata().data(1);
    ASSERT_EQ(KELDOR_OK, parse(s, reply));
    // With one result the calls move the index to 1, then to 2, and the third leaves it at 2: it
    // stops one past the number of result sets.
    for (int i = 0; i < 3; ++i) s.getMoreResults(S::KEEP_CURRENT_RESULT, false);
    EXPECT_EQ(2u, s.getResultSetIndex());
}

TEST_F(StatementTest, ANewExecutionResetsThePreviousResults) {
    Statement& s = make();
    Reply reply(FunctionCode_Select);
    reply.id(1).metadata().data(1).rowsAffected(1);
    ASSERT_EQ(KELDOR_OK, parse(s, reply));
    // The figures are filled in directly, because this reply brings none. Without them, the check
    // for a CPU time of 0 after the reset would pass whatever the reset did.
    KELDOR::WorkloadReplayContextTesting::fill(KELDOR::StatementTesting::workloadReplayContext(s), 5);
    ASSERT_EQ(KELDOR_OK, s.resetResults(true)) << errorTexts(s);
    EXPECT_EQ(0u, s.getResultSetCount());
    EXPECT_EQ(0, s.getRowsAffected());
    EXPECT_EQ(0, s.getWorkloadReplayContext().getCpuTime());
    EXPECT_FALSE(s.isQuery());
}

TEST_F(StatementTest, CursorNameIsSetAndReadInAnyEncoding) {
    Statement& s = make();
    ASSERT_EQ(KELDOR_OK, s.setCursorName("MY_CURSOR", -3, Ascii)) << errorTexts(s);
    char buffer[32];
    KELDOR_Length length = 0;
    ASSERT_EQ(KELDOR_OK, s.getCursorName(buffer, KELDOR_StringEncodingType::UCS2LE, sizeof buffer, &length))
        << errorTexts(s);
    // Nine characters of two bytes each: the length is given in bytes of the requested encoding,
    // not in characters.
    EXPECT_EQ(18, length);
    // The explicit length 4 is needed because the expected bytes contain zeros, at which a plain
    // literal would end.
    EXPECT_EQ(std::string("M\0Y\0", 4), std::string(buffer, 4));
    ASSERT_EQ(KELDOR_OK, s.getCursorName(buffer, KELDOR_StringEncodingType::UTF8, sizeof buffer, &length))
        << errorTexts(s);
    EXPECT_STREQ("MY_CURSOR", buffer);
}

TEST_F(StatementTest, ResultOfCachedViewValuesOnlyAndTableName) {
    Statement& s = make();
    // Creates a result from the two cached view values alone: it has no columns and no rows, and
    // its cursor is closed from the start because there is nothing to fetch.
    ASSERT_EQ(KELDOR_OK, s.addMetaResultSet(60, 1234567)) << errorTexts(s);
    ASSERT_EQ(1u, s.getResultSetCount());
    ResultSet* rs = s.getResultSet();
    EXPECT_TRUE(rs->isEmpty());
    EXPECT_TRUE(rs->isCursorClosed());
    EXPECT_EQ(0, rs->getColumnCount());
    // A result's table name comes from its first column, whose translator
    // keeps none.
    Reply reply(FunctionCode_Select);
    reply.id(1).metadata().data(1);
    ASSERT_EQ(KELDOR_OK, parse(s, reply));
    char buffer[16];
    KELDOR_Length length = 0;
    EXPECT_EQ(KELDOR_NOT_OK, s.getTableName(buffer, Ascii, sizeof buffer, &length));
    // After a reconnect the results belong to a session that is gone, so the same call now stops
    // at the reconnect check and reports -10108.
    s.onReconnect();
    EXPECT_EQ(KELDOR_NOT_OK, s.getTableName(buffer, Ascii, sizeof buffer, &length));
    EXPECT_EQ(-10108, error(s));
}

TEST_F(StatementTest, SqlAndDebugTraceLines) {
    keldor::test::TraceCapture trace(runtime);
    Statement& s = make();
    struct Case {
        const char* options;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    // Each option is checked both ways: its own lines must appear and those of the other option
    // must not. SQLCURS_1 is the name of the first statement made on the connection.
    const Case cases[] = {
        {"a",
         {"::EXECUTE DIRECT SQLCURS_1 ", "AUTCOMMIT   : FALSE", "SQL COMMAND : SELECT 1 FROM t",
          "RESULT COUNT: 1 ***CLIENT MODIFIED***", "SERVER PROCESSING TIME: 17 USEC", " limited to 32767"},
         {"Unknown part kind", "Missing ResultSetIDPart"}},
        {"c",
         {"Unknown part kind: 10", "Missing ResultSetIDPart for ResultSetOptionPart, ignoring"},
         {"::EXECUTE DIRECT", "RESULT COUNT"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.options);
        trace.start(k.options);
        // An updatable result is refused by execute, so the statement is traced without anything
        // being sent.
        s.setResultSetConcurrencyType(KELDOR_Statement::CONCUR_UPDATABLE);
        s.execute("SELECT 1 FROM t", -3, Ascii, true, false);  // traced, then refused
        // A text that finds no memory is refused before it is traced.
        if (error(s) == -10760) throw std::bad_alloc();
        const unsigned char statementid[8] = {};
        Reply reply(FunctionCode_Insert);
        // Each part provokes one of the expected lines: an option part before any id, a part kind
        // the parser does not know in this place, an insert count of -1 that is changed to 1, and
        // a processing time of 17.
        reply.cachedView(1, true).raw(PartKind_StatementID, statementid, 8, 1).rowsAffected(-1).context(17);
        parse(s, reply);
        // The SQL trace notes the limit because 40000 is above 32767.
        s.setFetchSize(40000);
        const std::string text = trace.stop();
        for (const std::string& line : k.present) EXPECT_NE(std::string::npos, text.find(line)) << line << "\n" << text;
        for (const std::string& line : k.absent) EXPECT_EQ(std::string::npos, text.find(line)) << line;
    }
}

TEST_F(StatementTest, CommandInfoIsTracedWholeAsGiven) {
    // The command info is the application's ASCII text: the trace writes
    // its bytes unchanged and whole, however long, so no character is split.
    keldor::test::TraceCapture trace(runtime);
    Statement& s = make();
    const std::string euro = "\xE2\x82\xAC";  // three bytes
    // The lengths lie around 1000 bytes. In the last text the three-byte character takes bytes 999
    // to 1001, so a cut after 1000 bytes would split it.
    const struct {
        const char* name;
        std::string text;
    } texts[] = {
        {"999 bytes", std::string(999, 'j')},
        {"1000 bytes", std::string(1000, 'j')},
        {"1001 bytes", std::string(1001, 'j')},
        {"a character across byte 1000", std::string(998, 'j') + euro + "tail"},
    };
    for (const auto& t : texts) {
        // Each length form the statement takes: counted and terminated.
        for (const long long length : {static_cast<long long>(t.text.size()), -3LL}) {
            SCOPED_TRACE(std::string(t.name) + (length == -3 ? ", terminated" : ", counted"));
            trace.start("a");
            ASSERT_EQ(KELDOR_OK, s.setCommandInfo(t.text.c_str(), length, 7)) << errorTexts(s);
            const std::string text = trace.stop();
            // The line number and the line end are part of the expected text, so a shortened text
            // would be noticed even if its beginning were right.
            EXPECT_NE(std::string::npos, text.find("JOB:LINE: " + t.text + ":7\n")) << text.substr(0, 200);
            // The stored copy is compared as well, because the trace alone would not show a text
            // that was cut on storing.
            const KELDOR::EncodedString& stored = s.getCommandInfoSource();
            EXPECT_EQ(t.text, std::string(stored.buffer(), static_cast<size_t>(stored.length())));
        }
    }
}

TEST_F(StatementTest, AnInvalidTextLengthLeavesTheTraceWorking) {
    // Lengths from the application are traced before they are checked; a
    // later record of the same thread is still written.
    keldor::test::TraceCapture trace(runtime);
    Statement& s = make();
    const struct {
        const char* name;
        // The calls are kept as functions because their arguments differ; both give a negative
        // length that stands for no accepted form.
        std::function<void()> call;
    } cases[] = {
        {"setCursorName", [&] { s.setCursorName("BAD", -2, Ascii); }},
        {"setCommandInfo", [&] { s.setCommandInfo("JOB", -7, 3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        trace.start("a");
        try {
            c.call();  // refused, by its result or by an exception
        } catch (...) {
        }
        // A valid call within the same trace shows that the thread's trace stream still accepts
        // records after the bad length.
        ASSERT_EQ(KELDOR_OK, s.setCursorName("AFTER", -3, Ascii)) << errorTexts(s);
        const std::string text = trace.stop();
        EXPECT_NE(std::string::npos, text.find("*** INVALID LENGTH(")) << text;
        EXPECT_NE(std::string::npos, text.find("AFTER")) << text;
    }
}

// Releases a statement at the end of its scope, or earlier by release(),
// also when an assertion ends the test.
struct ReleasedStatement {
    keldor::test::TestConnection& connection;
    Statement* statement;
    ReleasedStatement(keldor::test::TestConnection& c, Statement* s) : connection(c), statement(s) {}
    // A copy would release the same statement a second time, so copying is ruled out.
    ReleasedStatement(const ReleasedStatement&) = delete;
    ReleasedStatement& operator=(const ReleasedStatement&) = delete;
    ~ReleasedStatement() { release(); }
    void release() {
        if (statement != nullptr) connection.releaseStatement(statement);
        // Setting the pointer to null makes a second release do nothing, so the destructor can
        // follow an explicit release().
        statement = nullptr;
    }
};

TEST(StatementMemory, EveryAllocationFailureOfAReplyIsReportedAndLosesNothing) {
    // The fault allocator is declared first and so outlives the connection and the statement,
    // which return their memory to it.
    keldor::test::FaultAllocator fa;
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, fa};
    Reply reply(FunctionCode_DBProcedureCallWithResultSet);
    // A hash of a real one's length, which needs storage of its own.
    const std::string hash(40, 'h');
    // The reply has two results with rows, an option part and a hash, so that the allocations of
    // each of these collections take their turn at failing.
    reply.id(1).metadata().data(2).cachedView(5, true).id(2).metadata().data(1).workloadHashes({hash}).rowsAffected(3);
    // Counted before the statement exists, so the comparison at the end covers the statement
    // itself too.
    const size_t before = fa.liveBlocks();
    Statement* s = connection.createStatement();
    ASSERT_NE(nullptr, s) << connection.applicationCheckError().getErrorText();
    ReleasedStatement owner{connection, s};
    const size_t failing = failEachAllocationInTurn(fa, 1000, [&](AllocationPoint& point) {
        s->clearError();
        // The callback calls parseResult directly: the fixture's parse() would turn the expected
        // shortage into an exception.
        const KELDOR_Retcode rc = point.failing([&] { return s->parseResult(reply.segment, 7, nullptr); });
        if (!point.hit()) {
            // The heap beneath the fault allocator can run out as well.
            if (rc != KELDOR_OK && s->applicationCheckError().getErrorCode() == -10760) throw std::bad_alloc();
            EXPECT_EQ(KELDOR_OK, rc);
            EXPECT_EQ(2u, s->getResultSetCount());
            return;
        }
        EXPECT_EQ(KELDOR_NOT_OK, rc) << "a failed allocation is reported, not hidden";
        EXPECT_EQ(-10760, s->applicationCheckError().getErrorCode());
        // Drops whatever the interrupted parse had built, so the next round starts without
        // results, as the first one did.
        s->resetResults(true);
    });
    // A lower bound makes sure that the loop really met the allocations; with none failing, the
    // checks above would prove nothing.
    EXPECT_GE(failing, 10u);
    // Released here and not at the end of the scope, because the block count below must include
    // the statement's own memory.
    owner.release();
    EXPECT_EQ(before, fa.liveBlocks()) << "every collection, chunk and result set went back";
    EXPECT_EQ(0u, fa.foreignFrees());
}

// True when one of the errors of the chain is the memory failure.
bool reportsShortage(KELDOR::Error& error) {
    bool outOfMemory = false;
    do {
        outOfMemory = outOfMemory || error.getErrorCode() == -10760;
    } while (error.nextError());
    return outOfMemory;
}

// A bound row set whose rows overflow their column: every allocation of the
// fill failing in turn is reported as a memory failure of the call, never
// thrown, and leaves no block behind.
TEST(StatementMemory, EveryAllocationFailureOfARowSetFillIsReportedAndLosesNothing) {
    keldor::test::FaultAllocator fa;
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, fa};
    constexpr int Rows = 130;  // 128 and beyond overflow a 1-byte integer
    Reply reply(FunctionCode_Select);
    reply.id(1).metadata().data(Rows, 1u << PartAttr_LastPacket).rowsAffected(Rows);
    // Two counts are taken: this one without a statement for the check at the very end, and a
    // later one with a used statement for the check after each failure.
    const size_t empty = fa.liveBlocks();
    Statement* s = connection.createStatement();
    ASSERT_NE(nullptr, s) << connection.applicationCheckError().getErrorText();
    ReleasedStatement owner{connection, s};
    // What the statement keeps of its first result stays with it.
    ASSERT_EQ(KELDOR_OK, s->parseResult(reply.segment, 7, nullptr)) << s->applicationCheckError().getErrorText();
    s->resetResults(true);
    // A close that finds no memory is reported on the statement, and the
    // next call's clear leaves the statement's error an empty list of its
    // own, kept until the statement goes: it is made here, before the count.
    s->applicationCheckError().addMemoryAllocationFailed(1);
    s->clearError();
    const size_t before = fa.liveBlocks();
    // These vectors use the ordinary heap, so they do not disturb the block count of the fault
    // allocator.
    std::vector<int8_t> values(Rows);
    std::vector<KELDOR_Length> indicators(Rows);
    const size_t failing = failEachAllocationInTurn(fa, 1000, [&](AllocationPoint& point) {
        // Parsing, binding and the move to the first row stay outside the failing section, so that
        // the failures strike the fetch alone.
        ASSERT_EQ(KELDOR_OK, s->parseResult(reply.segment, 7, nullptr))
            << s->applicationCheckError().getErrorText();
        ResultSet* rs = s->getResultSet();
        ASSERT_NE(nullptr, rs) << s->applicationCheckError().getErrorText();
        ASSERT_EQ(KELDOR_OK, rs->setRowSetSize(Rows)) << rs->applicationCheckError().getErrorText();
        // Binds the INT column to one-byte integers: the rows 128, 129 and 130 do not fit, and
        // each gives a conversion error that needs memory for its text.
        ASSERT_EQ(KELDOR_OK, rs->bindColumn(1, KELDOR_HOSTTYPE_INT1, values.data(), indicators.data(), 1, false))
            << rs->applicationCheckError().getErrorText();
        ASSERT_EQ(KELDOR_OK, rs->next()) << rs->applicationCheckError().getErrorText();
        KELDOR_Retcode rc = KELDOR_OK;
        bool thrown = false;
        point.failing([&] {
            // The exception is caught inside the callback, so that a fetch that throws is reported
            // by the check below and not taken by the loop for a shortage of the test itself.
            try {
                rc = rs->fetch();
            } catch (const ubxc::exception&) {
                thrown = true;
            }
        });
        EXPECT_FALSE(thrown);
        if (!point.hit()) {
            // The heap beneath the fault allocator can run out as well.
            if (rc == KELDOR_NOT_OK && reportsShortage(rs->applicationCheckError())) throw std::bad_alloc();
            EXPECT_EQ(KELDOR_OVERFLOW, rc) << rs->applicationCheckError().getErrorText();
            // Rows that overflow count as fetched too, so all 130 are reported.
            EXPECT_EQ(Rows, int(rs->getFetchedRows()));
            // Index 126 holds row 127, the last value that fits a signed byte.
            EXPECT_EQ(127, values[126]);
            s->resetResults(true);
            return;
        }
        // An error text that cannot be had is left out of the error:
        // the call still ends as it would have.
        if (rc != KELDOR_OVERFLOW) {
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            // The memory failure follows the conversion errors of the rows
            // filled before it.
            EXPECT_TRUE(reportsShortage(rs->applicationCheckError()));
        }
        s->resetResults(true);
        // The results were reset just before, so any difference to the earlier count is memory the
        // failed fetch has lost.
        EXPECT_EQ(before, fa.liveBlocks()) << "nothing kept after the failure";
    });
    EXPECT_GT(failing, 0u);
    owner.release();
    EXPECT_EQ(empty, fa.liveBlocks()) << "the statement took everything with it";
    EXPECT_EQ(0u, fa.foreignFrees());
}

// A text that could not be added must leave both the batch and the row status array at one entry,
// because the two grow together and have to agree.
TEST(StatementMemory, AnAddBatchThatFailsForMemoryLeavesTheBatchAsItWas) {
    keldor::test::FaultAllocator fa;
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, fa};
    const size_t before = fa.liveBlocks();
    const std::string first = "INSERT INTO t VALUES (1)";
    const std::string second = "INSERT INTO t VALUES (2)";
    // Fail the 1st, 2nd, ... allocation of a second addBatch until one runs through.
    const size_t failing = failEachAllocationInTurn(fa, 100, [&](AllocationPoint& point) {
        // A new statement each time: its row status storage has not grown yet.
        Statement* s = connection.createStatement();
        ASSERT_NE(nullptr, s) << connection.applicationCheckError().getErrorText();
        ReleasedStatement owner{connection, s};
        // The first text is added outside the failing section, so there is a batch that the
        // failure could damage.
        ASSERT_EQ(KELDOR_OK, s->addBatch(first.data(), static_cast<long long>(first.size()), Ascii))
            << s->applicationCheckError().getErrorText();
        std::string why;
        const KELDOR_Retcode rc = point.failing([&] {
            const KELDOR_Retcode added = s->addBatch(second.data(), static_cast<long long>(second.size()), Ascii);
            // The error text is read while the failure is still in force and may itself be null,
            // hence the fallback to an empty text.
            const char* text = s->applicationCheckError().getErrorText();
            why = text != nullptr ? text : "";
            return added;
        });
        // Added exactly when reported as added: a text reported as not
        // added must not run with the batch.
        const size_t expected = rc == KELDOR_OK ? 2 : 1;
        EXPECT_EQ(expected, s->getBatchCount());
        EXPECT_EQ(static_cast<KELDOR_Length>(expected), s->getRowArraySize());
        // Released inside the callback so that the block count can be compared for each failing
        // allocation on its own.
        owner.release();
        EXPECT_EQ(before, fa.liveBlocks()) << "nothing kept after the failure";
        if (!point.hit()) {
            EXPECT_EQ(KELDOR_OK, rc) << why;
        }
    });
    // At least two allocations have to fail in turn, which shows that the second addBatch does
    // take memory in more than one step.
    EXPECT_GE(failing, 2u);
}

}  // namespace
