// Array execution of a prepared statement against the loopback test server:
// the packet loop's requests (row counts in the 16- and 32-bit fields,
// first/next/last attributes, with and without large bulk operations) as the
// server logged them, row statuses, errors and the trace of a batch that
// violates a UNIQUE key compared with SQLite running the same rows one by one, replies
// that count fewer rows than were sent, -10512 padding, and values that
// need a larger packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using KELDOR::PreparedStatement;
using KELDOR::PreparedStatementTesting;
using keldor::test::Ascii;
constexpr int Failed = KELDOR_EXECUTE_FAILED;

// (attributes, argument count) of one parameters part as the server logged it.
struct LoggedRows {
    int attributes;
    long count;
    bool operator==(const LoggedRows& o) const {
        return attributes == o.attributes && count == o.count;
    }
};

std::ostream& operator<<(std::ostream& os, const LoggedRows& r) {
    return os << "{" << r.attributes << ", " << r.count << "}";
}

// Every parameters part (kind 32) of the log, in order.
std::vector<LoggedRows> parametersParts(const std::string& log) {
    std::vector<LoggedRows> parts;
    const std::string marker = "\"kind\": 32, \"kind_name\": \"Parameters\", \"attributes\": ";
    for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
        const size_t a = at + marker.size();
        const int attributes = std::stoi(log.substr(a));
        const size_t c = log.find("\"argument_count\": ", a) + 18;
        parts.push_back({attributes, std::stol(log.substr(c))});
    }
    return parts;
}

class BatchExecutionTest : public keldor::test::BatchServerTest {
protected:
    static void SetUpTestSuite() { startServer(1); }

    void TearDown() override {
        if (prepared != nullptr) {
            prepared->~PreparedStatement();
            connection.allocator().deallocate(prepared);
            prepared = nullptr;
        }
        BatchServerTest::TearDown();
        statement = nullptr;
        s_server->control("\"cmd\": \"set\", \"connect_options\": {\"4\": [28, true]}");
    }

    // Connects with or without large bulk operations announced by the server.
    void connect(bool largeBulk = true) {
        s_server->control(largeBulk ? "\"cmd\": \"set\", \"connect_options\": {\"4\": [28, true]}"
                                    : "\"cmd\": \"set\", \"connect_options\": {\"4\": null}");
        ASSERT_EQ(KELDOR_OK, BatchServerTest::connect()) << keldor::test::ConnectingTestBed::errorText();
        prepared = ubxc::construct_in<PreparedStatement>(connection.allocator(), connection);
    }
    void run(const std::string& sql) {
        ASSERT_EQ(KELDOR_OK, BatchServerTest::run(sql))
            << sql << ": " << keldor::test::allErrorTexts(statement->applicationCheckError());
    }
    void prepare(const std::string& sql) {
        ASSERT_EQ(KELDOR_OK,
                  prepared->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii))
            << sql << ": " << keldor::test::allErrorTexts(prepared->applicationCheckError());
    }
    // The next Execute request of the current session gets a changed reply.
    void faultThisSession(const char* action, const std::string& fields) {
        s_server->fault(action,
                        "\"session\": " + std::to_string(keldor::test::lastSessionNumber(log())) +
                            ", \"message_type\": 13" + fields);
    }
    std::vector<int> statuses() const {
        const int* s = prepared->getRowStatus();
        return std::vector<int>(s, s + prepared->getRowArraySize());
    }
    int errorCode() const { return prepared->applicationCheckError().getErrorCode(); }
    std::string errorText() const {
        const char* t = prepared->applicationCheckError().getErrorText(0);
        return t != nullptr ? t : "";
    }
    uint64_t errorCount() const { return prepared->applicationCheckError().getErrorCount(); }
    // Every error of the last call, code and text, in order.
    std::string allErrors() const {
        std::string out;
        for (const auto& entry : keldor::test::errorList(prepared->applicationCheckError()))
            out += std::to_string(entry.first) + " " + entry.second + "; ";
        return out;
    }
    std::vector<int> errorCodes() const {
        std::vector<int> codes;
        for (const auto& entry : keldor::test::errorList(prepared->applicationCheckError()))
            codes.push_back(entry.first);
        return codes;
    }

    // Runs the packet loop: every row inserted, in the requests given.
    void expectAllRowsIn(const std::vector<LoggedRows>& requests) {
        clearLog();
        EXPECT_EQ(KELDOR_OK, prepared->executeBatch()) << errorText();
        EXPECT_EQ(requests, parametersParts(log()));
        const std::vector<int> s = statuses();
        EXPECT_EQ(std::vector<int>(s.size(), 1), s);
    }
    // Ends one case of a table that connects anew for each case.
    void endCase() { TearDown(); }
    // Connects and inserts the keys 1 to 3 into a new table in one array
    // execution through the selector, whose Execute reply the fault
    // changes: every row fails.
    void insertThreeRowsUnderFault(const std::string& table, bool autocommit, const char* action,
                                   const std::string& fields) {
        ASSERT_NO_FATAL_FAILURE(connect());
        connection.setAutoCommit(autocommit);
        ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE " + table + " (k INT)"));
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + table + " VALUES (?)"));
        std::vector<int32_t> keys{1, 2, 3};
        ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
        faultThisSession(action, fields);
        EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatchSelector());
        EXPECT_EQ(std::vector<int>(3, Failed), statuses());
    }

    // Binds one column-wise INT4 array of the values for parameter index.
    void bindInts(unsigned index, std::vector<int32_t>& values,
                  std::vector<KELDOR_Length>* indicators = nullptr) {
        ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(static_cast<KELDOR_Length>(values.size())))
            << keldor::test::allErrorTexts(prepared->applicationCheckError());
        ASSERT_EQ(KELDOR_OK, prepared->bindParameter(index, KELDOR_HOSTTYPE_INT4, values.data(),
                                                     indicators ? indicators->data() : nullptr, 4,
                                                     0, 0, false))
            << keldor::test::allErrorTexts(prepared->applicationCheckError());
    }

    PreparedStatement* prepared = nullptr;
};

// ---- requests of the packet loop ----------------------------------------------------------------

struct RowCountCase {
    long rows;
    bool largeBulk;
    std::vector<LoggedRows> requests;
};

TEST_F(BatchExecutionTest, RowCountsAndAttributesOfEachRequest) {
    const RowCountCase cases[] = {
        {10, true, {{5, 10}}},        {32766, false, {{5, 32766}}},
        {32767, false, {{5, 32767}}}, {70000, false, {{4, 32767}, {2, 32767}, {1, 4466}}},
        {70000, true, {{5, 70000}}},
    };
    for (const RowCountCase& c : cases) {
        SCOPED_TRACE("rows " + std::to_string(c.rows) + (c.largeBulk ? " large bulk" : ""));
        ASSERT_NO_FATAL_FAILURE(connect(c.largeBulk));
        const std::string table =
            "counted_" + std::to_string(c.rows) + (c.largeBulk ? "_large" : "");
        ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE " + table + " (k INT)"));
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + table + " VALUES (?)"));
        std::vector<int32_t> keys(static_cast<size_t>(c.rows));
        for (size_t i = 0; i < keys.size(); ++i) keys[i] = static_cast<int32_t>(i);
        ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
        expectAllRowsIn(c.requests);
        EXPECT_EQ(c.rows, prepared->getRowsAffected());
        EXPECT_EQ(0u, errorCount());
        endCase();
    }
}

TEST_F(BatchExecutionTest, OneRowGoesThroughTheSingleExecution) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE single_row (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO single_row VALUES (?)"));
    std::vector<int32_t> keys{42};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    clearLog();
    EXPECT_EQ(KELDOR_OK, prepared->executeBatch()) << errorText();
    EXPECT_EQ(std::vector<int>{1}, statuses());
    // The single form counts no rows in its parameters part.
    const std::vector<LoggedRows> parts = parametersParts(log());
    ASSERT_EQ(1u, parts.size());
    EXPECT_EQ(0, parts[0].attributes);
}

TEST_F(BatchExecutionTest, StatementWithoutParametersSendsOneRequestPerRow) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE no_params (k INT)"));
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE one_key (k INT PRIMARY KEY)"));
    struct Case {
        const char* sql;
        KELDOR_Retcode rc;
        std::vector<int> statuses;
    } const cases[] = {
        {"INSERT INTO no_params VALUES (7)", KELDOR_OK, {1, 1, 1}},
        // Each row's reply is judged on its own errors.
        {"INSERT INTO one_key VALUES (7)", KELDOR_NOT_OK, {1, Failed, Failed}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(prepare(c.sql));
        ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(3)) << errorText();
        clearLog();
        EXPECT_EQ(c.rc, prepared->executeBatch()) << allErrors();
        EXPECT_EQ(c.statuses, statuses()) << allErrors();
        const std::string logged = log();
        EXPECT_TRUE(parametersParts(logged).empty());
        EXPECT_EQ(3u, keldor::test::occurrences(logged, "\"message_type_name\": \"Execute\"")) << allErrors();
    }
    EXPECT_EQ(2u, errorCount()) << allErrors();
}

// ---- row statuses and errors
// ---------------------------------------------------------------------

TEST_F(BatchExecutionTest, UniqueViolationsFailTheirRowsAsSQLiteDoes) {
    const std::string create = "CREATE TABLE uniq (k INT PRIMARY KEY, v NVARCHAR(12))";
    const std::string insert = "INSERT INTO uniq VALUES (?, ?)";
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run(create));
    ASSERT_NO_FATAL_FAILURE(prepare(insert));
    // Row-wise records of (k, 'v<number>'); rows 4, 8 and 20 (1-based)
    // repeat the key of row 1.
    struct Record {
        int32_t k;
        char v[12];
        KELDOR_Length vlength;
    };
    const std::vector<int> duplicates{4, 8, 20};
    std::vector<Record> records(20);
    for (int number = 1; number <= 20; ++number) {
        Record& r = records[static_cast<size_t>(number - 1)];
        r.k = std::count(duplicates.begin(), duplicates.end(), number) ? 1 : number;
        r.vlength = std::snprintf(r.v, sizeof r.v, "v%d", number);
    }
    ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(20)) << errorText();
    ASSERT_EQ(KELDOR_OK, prepared->setBindingType(sizeof(Record))) << errorText();
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(1, KELDOR_HOSTTYPE_INT4, &records[0].k, nullptr, 4,
                                                 0, 0, false)) << errorText();
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(2, KELDOR_HOSTTYPE_ASCII, records[0].v,
                                                 &records[0].vlength, 12, 0, 0, false)) << errorText();

    keldor::test::TraceCapture trace(runtime);
    trace.start("a");
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
    const std::string traced = trace.stop();
    // The batch's errors: the rows' own, and whatever else ended the batch.
    const std::string errors = allErrors();
    EXPECT_NE(std::string::npos, traced.find("::EXECUTE BATCH ")) << traced << errors;
    EXPECT_NE(std::string::npos, traced.find("BATCH SIZE: 20\n")) << traced << errors;
    // Only the rows without a count have a line.
    EXPECT_NE(std::string::npos, traced.find("AFFECTED BATCH ROW 4 : KELDOR_EXECUTE_FAILED\n")) << errors;
    EXPECT_NE(std::string::npos, traced.find("AFFECTED BATCH ROW 20 : KELDOR_EXECUTE_FAILED\n")) << errors;
    EXPECT_EQ(std::string::npos, traced.find("AFFECTED BATCH ROW 1 :")) << errors;
    EXPECT_EQ(3u, keldor::test::occurrences(traced, "AFFECTED BATCH ROW ")) << errors;
    // The oracle names the failed rows, then the total inserted.
    const auto lines = oracle("rows(" + hexArguments({create, insert}) + ", 20, {4, 8, 20})");
    ASSERT_FALSE(lines.empty());
    std::vector<int> expected(20, 1);
    for (size_t i = 0; i + 1 < lines.size(); ++i) expected[std::stoul(lines[i][0]) - 1] = Failed;
    EXPECT_EQ(expected, statuses()) << errors;
    EXPECT_EQ(std::stol(lines.back()[1]), prepared->getRowsAffected()) << errors;
    EXPECT_EQ(lines.size() - 1, errorCount()) << errors;
}

// A reply whose error part lists a warning before the row errors, streamed
// or from the packet loop: the batch fails, and the failed rows still take
// their own errors, as without the warning.
TEST_F(BatchExecutionTest, AWarningBeforeTheRowErrorsLeavesTheRowsTheirOwnErrors) {
    ASSERT_NO_FATAL_FAILURE(connect());
    int table = 0;
    for (const bool autocommit : {false, true}) {
        std::vector<std::vector<int>> codes;
        connection.setAutoCommit(autocommit);
        for (const bool warned : {false, true}) {
            SCOPED_TRACE(std::string(autocommit ? "packet loop" : "streams") + (warned ? ", warned" : ", plain"));
            const std::string name = "warned_" + std::to_string(++table);
            ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE " + name + " (k INT PRIMARY KEY)"));
            ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + name + " VALUES (?)"));
            std::vector<int32_t> keys{1, 2, 1, 3, 2};
            ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
            if (warned) faultThisSession("warning_first", "");
            EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatchSelector());
            EXPECT_EQ((std::vector<int>{1, 1, Failed, 1, Failed}), statuses())
                << keldor::test::allErrorTexts(prepared->applicationCheckError());
            std::vector<int> rowCodes;
            for (const int code : errorCodes()) {
                if (code != 1000) rowCodes.push_back(code);
            }
            EXPECT_EQ(0, std::count(rowCodes.begin(), rowCodes.end(), -10512));
            codes.push_back(rowCodes);
        }
        EXPECT_EQ(codes[0], codes[1]);
    }
}

TEST_F(BatchExecutionTest, ReplyCountingFewerRowsThanSentFailsThemAll) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE short_count (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO short_count VALUES (?)"));
    std::vector<int32_t> keys{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    faultThisSession("rows_affected_short", "");
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
    EXPECT_EQ(std::vector<int>(10, Failed), statuses());
    const std::vector<int> codes = errorCodes();
    ASSERT_EQ(10u, codes.size());
    EXPECT_EQ(-10915, codes[0]);
    EXPECT_EQ("Internal Error: Invalid number of row counts returned (9, expected 10)",
              errorText());
    EXPECT_EQ(std::vector<int>(9, -10512), std::vector<int>(codes.begin() + 1, codes.end()));
}

TEST_F(BatchExecutionTest, CountClaimedBeyondTheValuesCarriedIsRefused) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE claimed (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO claimed VALUES (?)"));
    std::vector<int32_t> keys{1, 2, 3};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    // Three values carried, a count of five claimed.
    faultThisSession("miscount_part", ", \"kind\": 12, \"count\": 5");
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
    EXPECT_EQ(std::vector<int>(3, Failed), statuses());
    EXPECT_EQ(-10915, errorCodes().at(0));
    EXPECT_EQ("Internal Error: Invalid number of row counts returned (5, expected 3)", errorText());
}

// The streams that send inserts outside autocommit judge a rows-affected
// part as the packet loop does: a count equal to the rows sent is not
// enough when the part holds fewer values, or the missing rows would read
// as done with 0 rows.
TEST_F(BatchExecutionTest, StreamedRepliesCountingFewerValuesThanClaimedAreRefused) {
    struct Case {
        const char* name;
        const char* action;
        std::string fields;
        const char* text;
    };
    const Case cases[] = {
        {"count of five claimed", "miscount_part", ", \"kind\": 12, \"count\": 5",
         "Internal Error: Invalid number of row counts returned (5, expected 3)"},
        {"three claimed, one held", "truncate_part", ", \"kind\": 12, \"length\": 4",
         "Internal Error: Invalid number of row counts returned (1, expected 3)"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(insertThreeRowsUnderFault(std::string("claimed_streamed_") + k.action, false, k.action, k.fields));
        EXPECT_EQ(-10915, errorCodes().at(0));
        EXPECT_EQ(k.text, errorText());
        endCase();
    }
}

// A reply that reports no error counts the rows it ran: without its
// rows-affected part (dropped, or sent as another kind) it was damaged on
// the way, in the packet loop and in the streams alike. The first row
// says so; the others were not processed because of it.
TEST_F(BatchExecutionTest, AReplyWithoutItsRowCountsIsADamagedReply) {
    struct Case {
        const char* name;
        const char* action;
        const char* fields;
        bool autocommit;  // on: the packet loop; off: the streams
    };
    const Case cases[] = {
        {"counts dropped, packet loop", "drop_part", ", \"kind\": 12", true},
        {"counts sent as output parameters, packet loop", "retype_part", ", \"kind\": 12, \"to\": 41", true},
        {"counts dropped, streams", "drop_part", ", \"kind\": 12", false},
        {"counts sent as output parameters, streams", "retype_part", ", \"kind\": 12, \"to\": 41", false},
    };
    int n = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_NO_FATAL_FAILURE(insertThreeRowsUnderFault("uncounted_" + std::to_string(++n), k.autocommit, k.action, k.fields));
        EXPECT_EQ((std::vector<int>{-10905, -10512, -10512}), errorCodes());
        EXPECT_EQ("Invalid reply packet structure", errorText());
        endCase();
    }
}

TEST_F(BatchExecutionTest, ConversionErrorSendsTheRowsBeforeIt) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE converted (s NVARCHAR(8))"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO converted VALUES (?)"));
    std::string texts(10 * 4, 'a');
    std::vector<KELDOR_Length> indicators(10, 4);
    indicators[4] = -7;  // no valid length or indicator
    ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(10)) << errorText();
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(1, KELDOR_HOSTTYPE_ASCII, texts.data(),
                                                 indicators.data(), 4, 0, 0, false)) << errorText();
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
    EXPECT_EQ((std::vector<LoggedRows>{{4, 4}}), parametersParts(log()));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1, Failed, Failed, Failed, Failed, Failed, Failed}),
              statuses()) << keldor::test::allErrorTexts(prepared->applicationCheckError());
    const std::vector<int> codes = errorCodes();
    ASSERT_EQ(6u, codes.size());
    EXPECT_EQ(-10307, codes[0]);
    EXPECT_EQ(std::vector<int>(5, -10512), std::vector<int>(codes.begin() + 1, codes.end()));
}

TEST_F(BatchExecutionTest, ConversionErrorOpeningARequestKeepsTheErrorsOfEarlierRequests) {
    // Two rows per request: the first request's second row repeats the
    // key of the first; the second request opens with a row whose value
    // cannot be converted. Row 2 keeps the server's error, row 3 its own.
    ASSERT_NO_FATAL_FAILURE(connect());
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 2);
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE opened (k INT PRIMARY KEY, s NVARCHAR(8))"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO opened VALUES (?, ?)"));
    std::vector<int32_t> keys{1, 1, 3, 4};
    std::string texts(4 * 4, 'a');
    std::vector<KELDOR_Length> indicators(4, 4);
    indicators[2] = -7;  // no valid length or indicator
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(2, KELDOR_HOSTTYPE_ASCII, texts.data(),
                                                 indicators.data(), 4, 0, 0, false))
        << keldor::test::allErrorTexts(prepared->applicationCheckError());
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
    EXPECT_EQ((std::vector<LoggedRows>{{4, 2}}), parametersParts(log()));
    EXPECT_EQ((std::vector<int>{1, Failed, Failed, Failed}), statuses())
        << keldor::test::allErrorTexts(prepared->applicationCheckError());
    EXPECT_EQ((std::vector<int>{301, -10307, -10512}), errorCodes());
}

// ---- packet size
// ----------------------------------------------------------------------------------

// Column-wise ASCII values of the given lengths for one parameter.
struct TextColumn {
    explicit TextColumn(std::vector<size_t> lengths) {
        for (size_t n : lengths) width = n > width ? n : width;
        bytes.assign(width * lengths.size(), 'x');
        for (size_t n : lengths) indicators.push_back(static_cast<KELDOR_Length>(n));
    }
    size_t width = 1;
    std::string bytes;
    std::vector<KELDOR_Length> indicators;
};

TEST_F(BatchExecutionTest, RowsThatDoNotFitStartTheNextRequestAndTheFirstRowGrowsThePacket) {
    struct Case {
        std::vector<size_t> lengths;
        std::vector<LoggedRows> requests;
    } const cases[] = {
        // Two rows of 400 kB share the 1 MiB packet; the third goes alone.
        {{400000, 400000, 400000}, {{4, 2}, {1, 1}}},
        // A value larger than the empty packet: it doubles, and the small
        // rows after it fit the grown packet.
        {{1500000, 10, 10}, {{5, 3}}},
        // A row too large for the rest of the packet waits for the next
        // request, whose packet grows for it.
        {{10, 1500000}, {{4, 1}, {1, 1}}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("case " + std::to_string(n));
        ASSERT_NO_FATAL_FAILURE(connect());
        const std::string table = "wide_" + std::to_string(n++);
        ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE " + table + " (s NVARCHAR(2000000))"));
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + table + " VALUES (?)"));
        TextColumn column(c.lengths);
        ASSERT_EQ(KELDOR_OK,
                  prepared->setRowArraySize(static_cast<KELDOR_Length>(c.lengths.size())));
        ASSERT_EQ(KELDOR_OK,
                  prepared->bindParameter(1, KELDOR_HOSTTYPE_ASCII, column.bytes.data(),
                                          column.indicators.data(),
                                          static_cast<KELDOR_Length>(column.width), 0, 0, false));
        expectAllRowsIn(c.requests);
        endCase();
    }
}

// ---- the selector
// ---------------------------------------------------------------------------------

// A text that answers with a result set or output values has no place in
// an array execution: refused before any Execute request, every row failed
// and one error for each.
TEST_F(BatchExecutionTest, QueriesAndOutputParametersAreRefusedBeforeSending) {
    struct Case {
        const char* sql;
        int error;
    };
    const Case cases[] = {{"SELECT k FROM be_refused WHERE k = ?", -10603}, {"CALL add_one(?, ?)", -10604}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_NO_FATAL_FAILURE(connect());
        ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE IF NOT EXISTS be_refused (k INT)"));
        ASSERT_NO_FATAL_FAILURE(prepare(c.sql));
        std::vector<int32_t> values{1, 2, 3};
        ASSERT_NO_FATAL_FAILURE(bindInts(1, values));
        if (std::string(c.sql).find("CALL") == 0) {
            std::vector<int32_t> out(3);
            ASSERT_EQ(KELDOR_OK, prepared->bindParameter(2, KELDOR_HOSTTYPE_INT4, out.data(), nullptr, 4, 0, 0, false));
        }
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
        EXPECT_EQ(std::vector<int>(3, Failed), statuses());
        const std::vector<int> codes = errorCodes();
        ASSERT_FALSE(codes.empty());
        EXPECT_EQ(c.error, codes[0]) << errorText();
        EXPECT_EQ(3u, errorCount());
        EXPECT_EQ(std::string::npos, log().find("\"message_type\": 13"));
        endCase();
    }
}

// A statement whose LOB handles of an earlier execution are still open
// refuses an array execution: every row failed, one error for each, and
// the handles stay writable.
TEST_F(BatchExecutionTest, AStatementWaitingForLOBDataRefusesTheBatch) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE IF NOT EXISTS be_keep (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO be_keep VALUES (?)"));
    std::vector<int32_t> values{1, 2, 3};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, values));
    PreparedStatementTesting::status(*prepared) = PreparedStatement::STATUS_KEEP;
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatch());
    EXPECT_EQ(std::vector<int>(3, Failed), statuses());
    EXPECT_EQ(std::vector<int>({-10200, -10512, -10512}), errorCodes());
    PreparedStatementTesting::status(*prepared) = PreparedStatement::STATUS_KEEP;
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatchSelector());
    EXPECT_EQ(std::vector<int>({-10200, -10512, -10512}), errorCodes());
    EXPECT_EQ(PreparedStatement::STATUS_KEEP, PreparedStatementTesting::status(*prepared));
}

TEST_F(BatchExecutionTest, SelectorRefusesMissingBindingsBeforeAnythingElse) {
    ASSERT_NO_FATAL_FAILURE(connect());
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE pairs (k INT, v INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO pairs VALUES (?, ?)"));
    std::vector<int32_t> keys{1, 2};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, prepared->executeBatchSelector());
    EXPECT_EQ(-10304, errorCode());
    EXPECT_EQ("Parameter/Column (2) not bound.", errorText());
    EXPECT_TRUE(parametersParts(log()).empty());
}

TEST_F(BatchExecutionTest, SelectorSendsAutoCommitInsertsThroughThePacketLoop) {
    ASSERT_NO_FATAL_FAILURE(connect());
    connection.setAutoCommit(true);
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE auto_rows (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO auto_rows VALUES (?)"));
    std::vector<int32_t> keys{1, 2, 3, 4};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    clearLog();
    EXPECT_EQ(KELDOR_OK, prepared->executeBatchSelector()) << errorText();
    EXPECT_EQ((std::vector<LoggedRows>{{5, 4}}), parametersParts(log()));
    EXPECT_EQ(std::vector<int>(4, 1), statuses());
}

TEST_F(BatchExecutionTest, SelectorHandsInsertsOutsideAutoCommitToTheStreams) {
    ASSERT_NO_FATAL_FAILURE(connect());
    connection.setAutoCommit(false);
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE streamed (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO streamed VALUES (?)"));
    std::vector<int32_t> keys{1, 2, 3, 4, 5};
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys));
    EXPECT_EQ(KELDOR_OK, prepared->executeBatchSelector()) << errorText();
    EXPECT_EQ(std::vector<int>(5, 1), statuses());
}

TEST_F(BatchExecutionTest, DataAtExecutionStopsThePacketLoopBeforeSending) {
    ASSERT_NO_FATAL_FAILURE(connect());
    connection.setAutoCommit(false);
    ASSERT_NO_FATAL_FAILURE(run("CREATE TABLE waiting (k INT)"));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO waiting VALUES (?)"));
    std::vector<int32_t> keys{1, 2, 3, 4, 5};
    std::vector<KELDOR_Length> indicators(5, 4);
    indicators[3] = -2;  // the fourth row's value comes later
    ASSERT_NO_FATAL_FAILURE(bindInts(1, keys, &indicators));
    clearLog();
    EXPECT_EQ(KELDOR_NEED_DATA, prepared->executeBatchSelector())
        << keldor::test::allErrorTexts(prepared->applicationCheckError());
    EXPECT_EQ(PreparedStatement::STATUS_PARAMDATA_BATCH, PreparedStatementTesting::status(*prepared));
    EXPECT_TRUE(parametersParts(log()).empty());
    PreparedStatement::DataAtExecuteDescriptor& descriptor = PreparedStatementTesting::paramData(*prepared);
    EXPECT_EQ(3, PreparedStatementTesting::inputCursor(descriptor));
    EXPECT_EQ(0, PreparedStatementTesting::firstRecord(descriptor));
    EXPECT_EQ(3, PreparedStatementTesting::dataPart(descriptor).getArgumentCount());
}

}  // namespace
