// Single execution of prepared statements against the loopback test server:
// parameters of several types written and read back through the server's
// SQLite file, the refusals before anything is sent, the request as the
// server logged it, a reply that describes the parameters again, the
// resend after a re-established session counted in the log, and the
// output parameters of procedure calls.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/properties/DistributionModeTesting.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/transport/TransportTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::PreparedStatement;
using KELDOR::PreparedStatementTesting;
using KELDOR::StatementID;
using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using keldor::test::lastSessionNumber;
using keldor::test::occurrences;
using namespace Communication::Protocol;

class PreparedExecutionTest : public keldor::test::PreparedExecutionTestBed {
protected:
    // Fills one row from the 1-based parameter `startindex` on into the
    // parameters part of a fresh Execute request; `argumentCount` receives
    // the part's argument count afterwards.
    KELDOR_Retcode fillRow(unsigned startindex, bool& truncated, int& argumentCount) {
        KELDOR::RequestPacket request(connection.allocator());
        EXPECT_EQ(KELDOR_OK, connection.getRequestPacket(request, connection.applicationCheckError(), 0))
            << connection.applicationCheckError().getErrorText();
        RequestSegment segment = request.addSegment(MessageType_Execute, false, false, connection,
                                                    connection.getPrimaryConnection(), false);
        EXPECT_FALSE(segment.isEmpty());
        if (segment.isEmpty()) return KELDOR_NOT_OK;
        ParametersPart part(segment.addParametersPart());
        statement->recordRowStatus(0, KELDOR_SUCCESS_NO_INFO);
        const KELDOR_Retcode rc =
            statement->executeFillDirectData(part, truncated, false, startindex, segment, request);
        argumentCount = part.getArgumentCount();
        return rc;
    }

    // Where the server placed one execution of the prepared statement with
    // the key (and a text, when the statement takes one) bound.
    struct Placement {
        long computed = 0;  // the volume the server computes for the row
        long port = 0;      // the volume of the port that received it
        bool local = false;  // marked to run on that volume alone
        std::string entry;
    };
    void executeKey(int key, bool withText, Placement& placed) {
        KELDOR_Length length = 1;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        if (withText) {
            ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, "v", &length, 0));
        }
        executeAndPlace(placed);
    }
    // Executes the statement as bound and reads where the server placed it.
    void executeAndPlace(Placement& placed) {
        clearLog();
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        placed.entry = keldor::test::lastEntryWith(log(), "\"type\": \"routing\"");
        const size_t at = placed.entry.find("\"volumes\": [");
        ASSERT_NE(std::string::npos, at) << log();
        placed.computed = std::stol(placed.entry.substr(at + 12));
        placed.port = keldor::test::memberValue(placed.entry, "port_volume");
        placed.local = placed.entry.find("\"execute_locally\": true") != std::string::npos;
    }
    // Executes the statement for the keys 1 to 12, hands each placement to
    // `check`, and gives the volumes the server computed.
    std::set<long> placeKeys(bool withText, const std::function<void(const Placement&)>& check) {
        std::set<long> volumes;
        for (int key = 1; key <= 12; ++key) {
            SCOPED_TRACE(key);
            Placement placed;
            executeKey(key, withText, placed);
            if (HasFatalFailure()) break;
            volumes.insert(placed.computed);
            check(placed);
        }
        return volumes;
    }
};

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(PreparedExecutionTest, ParametersOfSeveralTypesReachTheTableAndComeBack) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK,
              run("CREATE TABLE pe_items (k INTEGER, label VARCHAR(20), amount DECIMAL(10,2), "
                  "ratio DOUBLE, note NVARCHAR(30), big BIGINT)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_items VALUES (?, ?, ?, ?, ?, ?)")) << errorTexts();
    struct Row {
        int k;
        std::string label;
        std::string amount;  // as text: the server converts it
        double ratio;
        std::string note;  // UTF-8
        int64_t big;
    };
    const Row rows[] = {
        {1, "one", "12.34", 0.5,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         9007199254740993LL},
        {-7, "", "-0.01", -1e300, "\xF0\x9F\x98\x80 smile", -9223372036854775807LL - 1},
        {2147483647, "twenty chars exactly", "99999999.99", 0.0, "", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.k);
        KELDOR_Length labelLength = static_cast<KELDOR_Length>(r.label.size());
        KELDOR_Length amountLength = static_cast<KELDOR_Length>(r.amount.size());
        KELDOR_Length noteLength = static_cast<KELDOR_Length>(r.note.size());
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &r.k, nullptr, sizeof r.k));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, r.label.data(), &labelLength, 0));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, r.amount.data(), &amountLength, 0));
        ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_DOUBLE, &r.ratio, nullptr, sizeof r.ratio));
        ASSERT_EQ(KELDOR_OK, bind(5, KELDOR_HOSTTYPE_UTF8, r.note.data(), &noteLength, 0));
        ASSERT_EQ(KELDOR_OK, bind(6, KELDOR_HOSTTYPE_INT8, &r.big, nullptr, sizeof r.big));
        EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        EXPECT_EQ(1, statement->getRowsAffected());
        EXPECT_EQ(1, statement->getRowStatus()[0]);
        EXPECT_FALSE(statement->isQuery());
    }
    EXPECT_EQ(3u, statement->eventCount(KELDOR::Statement::EXECUTECOUNT_STMT));

    // A NULL through the indicator, and an update that counts its rows.
    ASSERT_EQ(KELDOR_OK, prepare("UPDATE pe_items SET label = ? WHERE k < ?")) << errorTexts();
    KELDOR_Length nullIndicator = -1;
    const int limit = 2;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, "x", &nullIndicator, 0));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &limit, nullptr, sizeof limit));
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(2, statement->getRowsAffected());
    EXPECT_EQ(2, statement->getRowStatus()[0]);

    std::vector<std::vector<std::string>> expected;
    for (const Row& r : rows) {
        expected.push_back({std::to_string(r.k), r.k < limit ? "None" : hexOf(r.label), r.amount,
                            "", hexOf(r.note), std::to_string(r.big)});
    }
    const auto stored = sqlite(
        "SELECT k, CASE WHEN label IS NULL THEN 'None' ELSE hex(label) END, CAST(amount AS TEXT), "
        "ratio, "
        "hex(note), big FROM pe_items ORDER BY rowid");
    ASSERT_EQ(3u, stored.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(stored[i].size(), 5u);
        EXPECT_EQ(expected[i][0], stored[i][0]);
        EXPECT_EQ(expected[i][1], stored[i][1]);
        const keldor::test::CLocaleScope cLocale;  // the stored texts' "."
        EXPECT_EQ(std::stod(rows[i].amount), std::stod(stored[i][2]));
        EXPECT_EQ(rows[i].ratio, std::stod(stored[i][3]));
        // An empty hex() prints as nothing: the row then has one field less.
        if (rows[i].note.empty()) {
            EXPECT_EQ(expected[i][5], stored[i][4]);
        } else {
            EXPECT_EQ(expected[i][4], stored[i][4]);
            EXPECT_EQ(expected[i][5], stored[i][5]);
        }
    }

    // A query with a parameter opens its result set.
    ASSERT_EQ(KELDOR_OK, prepare("SELECT label FROM pe_items WHERE k = ?")) << errorTexts();
    EXPECT_EQ(1u, statement->getParseInfo()->getColumnCount());
    const int wanted = 2147483647;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &wanted, nullptr, sizeof wanted));
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_TRUE(statement->isQuery());
    KELDOR::ResultSet* rs = statement->getResultSet();
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(KELDOR_OK, rs->next());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
}

TEST_F(PreparedExecutionTest, AStatementTextWithAZeroByteIsRefusedBeforeItIsSent) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    // Cut at its zero byte the text would be a valid statement of its own:
    // neither it nor the whole text reaches the server.
    const std::string text("SELECT 1\0 + 1", 13);
    const struct {
        const char* name;
        std::function<KELDOR_Retcode()> send;
        std::function<const KELDOR::Error&()> error;
    } entries[] = {
        {"prepare", [&] { return prepare(text); }, [&]() -> const KELDOR::Error& {
             return statement->applicationCheckError();
         }},
        {"execute direct", [&] { return run(text); }, [&]() -> const KELDOR::Error& {
             return direct->applicationCheckError();
         }},
    };
    for (const auto& entry : entries) {
        SCOPED_TRACE(entry.name);
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, entry.send());
        EXPECT_EQ(-10602, entry.error().getErrorCode());
        EXPECT_STREQ("SQL command must not contain a NUL character", entry.error().getErrorText());
        EXPECT_EQ(0u, occurrences(log(), "SELECT 1")) << log();
    }
}

TEST_F(PreparedExecutionTest, RefusalsBeforeAnythingIsSent) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_refused (a INTEGER, b INTEGER, c INTEGER)"));
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10210, error()) << "nothing prepared";
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_refused VALUES (?, ?, ?)")) << errorTexts();
    const int value = 5;
    KELDOR_Length dataAtExecution = -2;
    KELDOR_Length offsetForm = -100;
    struct Case {
        const char* name;
        unsigned bound;                 // parameters 1..bound are bound
        KELDOR_Length* thirdIndicator;  // indicator of parameter 3 (when bound)
        KELDOR_Retcode rc;
        int error;
    };
    const Case cases[] = {
        {"parameter 3 not bound", 2, nullptr, KELDOR_NOT_OK, -10304},
        {"data at execution", 3, &dataAtExecution, KELDOR_NEED_DATA, 0},
        {"data at execution, offset form", 3, &offsetForm, KELDOR_NEED_DATA, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        statement->clearParameters(true, false);
        for (unsigned i = 1; i <= k.bound; ++i)
            ASSERT_EQ(KELDOR_OK, bind(i, KELDOR_HOSTTYPE_INT4, &value,
                                      i == 3 ? k.thirdIndicator : nullptr, 4));
        clearLog();
        EXPECT_EQ(k.rc, statement->execute());
        EXPECT_EQ(k.error, error()) << errorTexts();
        if (k.error == -10304) {
            EXPECT_EQ("Parameter/Column (3) not bound.", errorText());
        }
        if (k.rc == KELDOR_NEED_DATA) {
            EXPECT_EQ(PreparedStatement::STATUS_PARAMDATA, PreparedStatementTesting::status(*statement));
        }
        EXPECT_EQ(0u, executes()) << log();
        PreparedStatementTesting::status(*statement) = PreparedStatement::STATUS_OTHER;
    }

    // Two application tables among the inputs.
    statement->clearParameters(true, false);
    int table = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_QUIB_ITAB, &table, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_QUIB_ITAB, &table, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10347, error());
    EXPECT_EQ(0u, executes());
}

// A LOB value travels with the execute; a NULL goes as any NULL.
TEST_F(PreparedExecutionTest, LOBInputAndNullLOBsAreStored) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_lobs (k INTEGER, b BLOB)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_lobs VALUES (?, ?)")) << errorTexts();
    int key = 1;
    KELDOR_Length length = 3;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, "abc", &length, 3));
    clearLog();
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(1u, executes());
    key = 2;
    length = -1;
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(std::vector<std::vector<std::string>>({{"1", "b'abc'"}, {"2", "None"}}),
              sqlite("SELECT k, b FROM pe_lobs ORDER BY k"));
}

// A warning with the execution's reply is passed on, as the result and in
// the error object; the common start of an execution sends nothing.
TEST_F(PreparedExecutionTest, WarningsArePassedOnAndTheCommonStartSendsNothing) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    EXPECT_EQ(KELDOR_NOT_OK, statement->performPreExecutionOperations());
    EXPECT_EQ(-10210, error());
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_warned (k INTEGER)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_warned VALUES (?)")) << errorTexts();
    const int value = 8;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
    faultNext("warning_only", 13);
    EXPECT_EQ(KELDOR_SUCCESS_WITH_INFO, statement->execute()) << errorTexts();
    EXPECT_TRUE(statement->applicationCheckError().isWarning()) << errorTexts();
    EXPECT_EQ(1, statement->getRowsAffected());
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();

    statement->recordRowStatus(0, 5);
    const unsigned before = statement->eventCount(KELDOR::Statement::EXECUTECOUNT_STMT);
    clearLog();
    EXPECT_EQ(KELDOR_OK, statement->performPreExecutionOperations());
    EXPECT_EQ(KELDOR_SUCCESS_NO_INFO, statement->getRowStatus()[0]);
    EXPECT_EQ(before + 1, statement->eventCount(KELDOR::Statement::EXECUTECOUNT_STMT));
    EXPECT_EQ(0u, executes());
}

// A request whose packet cannot hold the parameters part fails instead of
// going out without it; one whose values do not fit grows. Outside
// autocommit, so that the failed execution leaves the transaction, and with
// it the parts of the next request, as they were.
TEST_F(PreparedExecutionTest, APacketTooSmallForTheParametersFailsOrGrows) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_small (k INTEGER, t VARCHAR(200))"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_small VALUES (?, ?)")) << errorTexts();
    const int key = 1;
    const std::string text(150, 't');
    KELDOR_Length length = static_cast<KELDOR_Length>(text.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, text.data(), &length, 0));
    KELDOR::PhysicalConnectionPtr session =
        connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection());
    const size_t packetsize = session->getPacketSize();
    // The packet header, the segment header, the profile part and the
    // statement id part fill a packet of 120 bytes exactly.
    KELDOR::TransportTesting::setPacketSize(*session, 120);
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10901, error()) << errorTexts();
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]);
    EXPECT_EQ(0u, executes());
    // Room for the part's header only: the values make it grow.
    KELDOR::TransportTesting::setPacketSize(*session, 136);
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(1u, executes());
    KELDOR::TransportTesting::setPacketSize(*session, packetsize);
    ASSERT_EQ(KELDOR_OK, connection.commit()) << connection.applicationCheckError().getErrorText();
    EXPECT_EQ(std::vector<std::vector<std::string>>({{"1", "150"}}),
              sqlite("SELECT k, length(t) FROM pe_small"));
}

// The parameter filling as the data-at-execution dialogue starts it: the
// values before the first waiting parameter are written, every waiting
// parameter is registered, and the row stops there; a LOB value after a
// waiting parameter is refused.
TEST_F(PreparedExecutionTest, FillingARowRegistersTheParametersThatWaitForData) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_waiting (a INTEGER, b INTEGER, c INTEGER, d BLOB)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_waiting VALUES (?, ?, ?, ?)")) << errorTexts();
    const int value = 1;
    KELDOR_Length waiting = -2;
    KELDOR_Length lobLength = 1;
    struct Case {
        const char* name;
        KELDOR_HostType fourth;
        KELDOR_Retcode rc;
        int error;
        std::vector<unsigned> registered;
    };
    const Case cases[] = {
        {"integers wait", KELDOR_HOSTTYPE_INT4, KELDOR_OK, 0, {2, 3, 4}},
        {"a LOB value behind them", KELDOR_HOSTTYPE_BLOB, KELDOR_NOT_OK, -10316, {2, 3}}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        statement->clearParameters(true, false);
        PreparedStatementTesting::paramData(*statement).clear();
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &value, &waiting, 4));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT4, &value, &waiting, 4));
        ASSERT_EQ(KELDOR_OK, bind(4, k.fourth, &value,
                                  k.fourth == KELDOR_HOSTTYPE_BLOB ? &lobLength : &waiting, 4));
        bool truncated = true;
        int argumentCount = -1;
        const KELDOR_Retcode rc = fillRow(1, truncated, argumentCount);
        // A row that is not filled, for its values or for want of memory,
        // is not sent: it failed.
        if (rc != KELDOR_OK) {
            EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]) << "a row not filled failed";
        }
        EXPECT_EQ(k.rc, rc) << errorTexts();
        EXPECT_EQ(k.error, error()) << errorTexts();
        EXPECT_FALSE(truncated);
        EXPECT_TRUE(statement->getParameter(1).isProcessed()) << "the value before them is written";
        EXPECT_FALSE(statement->getParameter(2).isProcessed());
        if (k.rc == KELDOR_OK) {
            const auto& registered =
                PreparedStatementTesting::waitingParameters(PreparedStatementTesting::paramData(*statement));
            EXPECT_EQ(std::vector<unsigned>(k.registered), std::vector<unsigned>(registered.begin(), registered.end()));
            EXPECT_EQ(0, argumentCount) << "the row is not complete";
        }
    }
    PreparedStatementTesting::paramData(*statement).clear();
}

// A LOB handle behind a LOB that waits for its data, filled from the first
// parameter (as the dialogue starts) and from the waiting LOB on (as the
// dialogue goes on after the values before it): the first pass refuses the
// handle as a conflict with data at execution, a later pass as a LOB value
// after a waiting LOB. Either way the row fails and names the handle.
TEST_F(PreparedExecutionTest, ALOBHandleBehindAWaitingLOBFailsTheRow) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_lobwait (a INTEGER, c CLOB, d BLOB)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_lobwait VALUES (?, ?, ?)")) << errorTexts();
    const int value = 1;
    KELDOR_Length waiting = KELDOR_IND_DATA_AT_EXEC;
    KELDOR::LOBData handle{};
    struct Case {
        unsigned startindex;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {1, -10316, "DATA AT EXECUTE for parameter (3) not allowed (conflicts with use of LOB parameter)"},
        {2, -10317, "LOB type for parameter (3) not allowed (conflicts with use of DATA AT EXECUTE parameter)"}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.startindex);
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, nullptr, &waiting, 100));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BLOB, &handle, nullptr, sizeof handle));
        bool truncated = false;
        int argumentCount = -1;
        EXPECT_EQ(KELDOR_NOT_OK, fillRow(k.startindex, truncated, argumentCount));
        EXPECT_EQ(k.error, error()) << errorTexts();
        EXPECT_NE(std::string::npos, errorText().find(k.text)) << errorTexts();
        EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]);
        statement->clearParamForReturn(KELDOR_NOT_OK);
        handle = KELDOR::LOBData{};
    }
}

TEST_F(PreparedExecutionTest, ARequestCarriesTheStatementIdAndOnlyTheParametersItNeeds) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_parts (k INTEGER)"));
    struct Case {
        const char* sql;
        bool parameters;
    };
    const int value = 3;
    for (const Case& k :
         {Case{"INSERT INTO pe_parts VALUES (?)", true}, Case{"DELETE FROM pe_parts", false}}) {
        SCOPED_TRACE(k.sql);
        ASSERT_EQ(KELDOR_OK, prepare(k.sql)) << errorTexts();
        if (k.parameters) {
            ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
        }
        clearLog();
        EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        const std::string request = keldor::test::lastEntryWith(log(), ExecuteRequest);
        EXPECT_EQ(1u, occurrences(request, "\"kind\": 10,")) << request;
        EXPECT_EQ(k.parameters ? 1u : 0u, occurrences(request, "\"kind\": 32,")) << request;
        EXPECT_EQ(0u, occurrences(request, "\"kind\": 68,")) << request;
        EXPECT_NE(std::string::npos, request.find("\"commit_immediately\": 1")) << request;
        EXPECT_TRUE(statement->executedInAutocommit());
    }
}

// The server describes the parameters again with its reply: the next
// execution reads them with the new descriptions.
TEST_F(PreparedExecutionTest, AReplyThatDescribesTheParametersReplacesTheirTranslators) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_redescribed (k INTEGER, t VARCHAR(10))"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_redescribed VALUES (?, ?)")) << errorTexts();
    ASSERT_EQ(2u, statement->getParseInfo()->getParameterCount());
    const int value = 1;
    KELDOR_Length length = 1;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, "a", &length, 0));
    s_server->fault("parameter_metadata",
                    "\"session\": " + std::to_string(lastSessionNumber(log())) +
                        ", \"message_type\": 13, \"entries\": [[2, 3, 1, \"K\", 10, 0]]");
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(1u, statement->getParseInfo()->getParameterCount());
    EXPECT_EQ(1u, statement->getParseInfo()->getInputParameterCount());
    EXPECT_EQ(3, statement->getParseInfo()->getParameterTranslatorDirectly(1)->datatype);
}

TEST_F(PreparedExecutionTest, RowZeroGoesToTheVolumeOfItsPartitionPreparedThereFirst) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, true);
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_routed (k INTEGER, v VARCHAR(10)) PARTITION BY HASH "
                             "(k) PARTITIONS 3"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_routed VALUES (?, ?)")) << errorTexts();
    ASSERT_TRUE(statement->getParseInfo()->hasPartitioningParameter());
    const std::set<long> volumes =
        placeKeys(true, [](const Placement& placed) { EXPECT_EQ(placed.computed, placed.port) << placed.entry; });
    EXPECT_EQ(3u, volumes.size()) << "the keys cover every volume";
    // One statement id per physical connection: prepared once on each.
    EXPECT_EQ(3u, statement->getParseInfo()->getStatementIDs().size());
    EXPECT_EQ(12, std::stoi(sqlite("SELECT count(*) FROM pe_routed")[0][0]));
}

// A text key whose length indicator is larger than the buffer length it
// was bound with (0, the usual length of an input binding, among them):
// the indicator is the value's length, for the routing as for the value
// sent, so the row is stored whole and lands on the volume of the text the
// server hashes.
TEST_F(PreparedExecutionTest, AKeyLongerThanItsBoundBufferLengthIsRoutedByTheBytesSent) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_overlong (k VARCHAR(10), v INTEGER) PARTITION BY HASH (k) PARTITIONS 3"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_overlong VALUES (?, ?)")) << errorTexts();
    ASSERT_TRUE(statement->getParseInfo()->hasPartitioningParameter());
    struct Case {
        KELDOR_HostType type;
        std::string bytes;  // the value, as long as its indicator says
        KELDOR_Length bufferLength;
        const char* stored;
    };
    const Case cases[] = {
        {KELDOR_HOSTTYPE_ASCII, "abcdefgh", 0, "abcdefgh"},
        {KELDOR_HOSTTYPE_ASCII, "ijklmnop", 4, "ijklmnop"},
        {KELDOR_HOSTTYPE_UTF8, "qrstuvw\xC3\xA9", 1, "qrstuvw\xC3\xA9"},
        {KELDOR_HOSTTYPE_UCS2_SWAPPED, std::string("x\0y\0z\0", 6), 2, "xyz"},
    };
    int row = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.stored);
        KELDOR_Length indicator = static_cast<KELDOR_Length>(k.bytes.size());
        ++row;
        ASSERT_EQ(KELDOR_OK, bind(1, k.type, k.bytes.data(), &indicator, k.bufferLength));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &row, nullptr, 4));
        Placement placed;
        ASSERT_NO_FATAL_FAILURE(executeAndPlace(placed));
        EXPECT_EQ(placed.computed, placed.port) << placed.entry;
        EXPECT_TRUE(placed.local) << placed.entry;
        const auto stored = sqlite("SELECT k FROM pe_overlong WHERE v = " + std::to_string(row));
        ASSERT_EQ(1u, stored.size());
        EXPECT_EQ(k.stored, stored[0][0]);
    }
}

// Where a single execution goes, over hash and range partitioning, a
// write and a query, for every statement distribution mode of the
// connect property crossed with update statements distributed and kept on
// the primary session. Where statements are routed, a query and a
// distributed write go to the volume of their row, marked to run there
// alone; otherwise (the mode routes no statement, or the write is kept)
// the request goes on the primary session, which for most keys belongs
// to another volume, and may carry the mark only when its row is the
// primary's. Every write stores its row, as the server's SQLite file
// counts them.
TEST_F(PreparedExecutionTest, RequestsGoToTheirRowsVolumeUnlessUpdatesStayOnThePrimary) {
    EXPECT_EQ(std::vector<std::string>{}, keldor::test::distributionModesWithoutRow());
    const char* const tables[][2] = {
        {"pe_local_hash", "HASH (k) PARTITIONS 3"},
        {"pe_local_range", "RANGE (k) (PARTITION 0 <= VALUES < 5, PARTITION 5 <= VALUES < 9, PARTITION OTHERS)"},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    for (const auto& table : tables) {
        ASSERT_EQ(KELDOR_OK, run(std::string("CREATE TABLE ") + table[0] + " (k INTEGER, v VARCHAR(10)) PARTITION BY " +
                                 table[1]));
    }
    // The volume of the server port the physical connection `id` talks to.
    const auto volumeOf = [&](int id) -> long {
        KELDOR::PhysicalConnectionPtr session = connection.getPhysicalConnections().getConnection(id);
        const int port = session && session->getLocation() ? session->getLocation()->getPort() : 0;
        for (size_t i = 0; i < s_server->ports.size(); ++i)
            if (s_server->ports[i] == port) return static_cast<long>(i) + 1;
        return 0;
    };
    for (const keldor::test::DistributionModeRow& mode : keldor::test::distributionModeRows()) {
        disconnect();
        ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", mode.property}}))
            << connection.applicationCheckError().getErrorText();
        ASSERT_EQ(keldor::test::modeOf(mode), connection.getDistributionMode()) << mode.property;
        connection.setAutoCommit(true);
        for (const auto& table : tables) {
            for (const bool update : {true, false}) {
                for (const bool distributed : {false, true}) {
                    SCOPED_TRACE(std::string("DISTRIBUTION ") + mode.property + ", " + table[1] +
                                 (update ? ", INSERT" : ", SELECT") +
                                 (distributed ? ", updates distributed" : ", updates kept"));
                    KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, distributed);
                    const std::string sql = update ? std::string("INSERT INTO ") + table[0] + " VALUES (?, ?)"
                                                   : std::string("SELECT v FROM ") + table[0] + " WHERE k = ?";
                    ASSERT_EQ(KELDOR_OK, prepare(sql)) << errorTexts();
                    ASSERT_TRUE(statement->getParseInfo()->hasPartitioningParameter());
                    const std::string count = std::string("SELECT count(*) FROM ") + table[0];
                    const int rowsBefore = std::stoi(sqlite(count)[0][0]);
                    const bool routed = mode.routesStatements && (!update || distributed);
                    const std::set<long> volumes = placeKeys(update, [&](const Placement& placed) {
                        if (routed) {
                            EXPECT_EQ(placed.computed, placed.port) << placed.entry;
                            EXPECT_TRUE(placed.local) << placed.entry;
                        } else {
                            EXPECT_EQ(volumeOf(connection.getPrimaryConnection()), placed.port) << placed.entry;
                            EXPECT_EQ(placed.computed == placed.port, placed.local) << placed.entry;
                        }
                    });
                    EXPECT_EQ(3u, volumes.size()) << "the keys cover every volume";
                    EXPECT_EQ(rowsBefore + (update ? 12 : 0), std::stoi(sqlite(count)[0][0]));
                }
            }
        }
    }
}

// Autocommit switched on while a write transaction is open on one volume:
// the next write, on another volume (key 3 hashes to another than key 1),
// joins that transaction (its start and join do not commit at once, which
// would end it under the write), runs and ends it with its autocommitted
// reply.
TEST_F(PreparedExecutionTest, AWriteOnAnotherVolumeAfterAutocommitWentOnJoinsTheOpenTransaction) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, true);
    // The server only counts the rows: its sessions share one SQLite file,
    // where two open write transactions would wait for each other.
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": [\"PE_SWITCHED\"]");
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_switched (k INTEGER, v VARCHAR(10)) PARTITION BY HASH (k) PARTITIONS 3"));
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_switched VALUES (?, ?)")) << errorTexts();
    // The volume the server routed the last row to.
    const auto insert = [&](int key) -> long {
        KELDOR_Length length = 1;
        EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        EXPECT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, "v", &length, 0));
        EXPECT_EQ(KELDOR_OK, statement->execute()) << key << ": " << errorTexts();
        return keldor::test::memberValue(keldor::test::lastEntryWith(log(), "\"type\": \"routing\""), "port_volume");
    };
    const long first = insert(1);
    ASSERT_EQ(KELDOR::WRITE_TRANSACTION, connection.getTransaction().getState());
    connection.setAutoCommit(true);
    clearLog();
    const int other = 3;  // a key of another volume
    ASSERT_NE(first, insert(other));
    EXPECT_EQ(KELDOR::NO_TRANSACTION, connection.getTransaction().getState());
    const std::string requests = log();
    EXPECT_EQ(1u, occurrences(requests, "\"message_type_name\": \"XA_Start\", \"commit_immediately\": 0")) << requests;
    EXPECT_EQ(1u, occurrences(requests, "\"message_type_name\": \"XA_Join\", \"commit_immediately\": 0")) << requests;
    EXPECT_EQ(1, keldor::test::memberValue(keldor::test::lastEntryWith(requests, "\"type\": \"routing\""), "rows"));
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// The fault allocator is made before the connection that takes its memory
// from it and goes after it.
struct FaultMemory {
    keldor::test::FaultAllocator faults;
};

class JoinShortageTest : private FaultMemory, public keldor::test::PreparedExecutionTestBed {
protected:
    JoinShortageTest() : PreparedExecutionTestBed(faults) {}
    using FaultMemory::faults;

    // A table over three volumes whose rows the server counts, no more
    // (the server names it in capitals, ASCII's whatever the locale).
    void createCountedTable(const std::string& name) {
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
        std::string counted = name;
        for (char& c : counted)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        s_server->control("\"cmd\": \"set\", \"count_only_tables\": [\"" + counted + "\"]");
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE " + name + " (k INTEGER, v VARCHAR(10)) PARTITION BY HASH (k) PARTITIONS 3"));
        disconnect();
    }
    // A fresh session that distributes writes, in a transaction, with `sql` prepared.
    void startWriting(const std::string& sql) {
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
        KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, true);
        connection.setAutoCommit(false);
        ASSERT_EQ(KELDOR_OK, prepare(sql)) << errorTexts();
    }
};

// The write of the test above, with every allocation of its execution on
// the connection's allocator failing in turn. A session of the row's volume
// that cannot join the transaction (before or after the server's answer)
// fails the execution with the shortage: the write goes neither to another
// session nor through a second join of one the server already joined.
TEST_F(JoinShortageTest, AJoinShortOfMemoryFailsTheWriteInsteadOfMovingIt) {
    ASSERT_NO_FATAL_FAILURE(createCountedTable("pe_short_join"));
    KELDOR_Length length = 1;
    const auto bindRow = [&](const int& key) {
        EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        EXPECT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, "v", &length, 0));
    };
    const auto routedTo = [&](const std::string& requests) {
        return keldor::test::memberValue(keldor::test::lastEntryWith(requests, "\"type\": \"routing\""),
                                         "port_volume");
    };
    const int first = 1;
    const int other = 3;  // a key of another volume than the first's
    const size_t failing = failEachAllocationInTurn(faults, 3000, [&](AllocationPoint& point) {
        ASSERT_NO_FATAL_FAILURE(startWriting("INSERT INTO pe_short_join VALUES (?, ?)"));
        bindRow(first);
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        const long firstVolume = routedTo(log());
        ASSERT_EQ(KELDOR::WRITE_TRANSACTION, connection.getTransaction().getState());
        connection.setAutoCommit(true);
        bindRow(other);
        clearLog();
        const KELDOR_Retcode rc = point.failing([&] { return statement->execute(); });
        const std::string requests = log();
        const size_t xa = occurrences(requests, "\"message_type_name\": \"XA_Start\"") +
                          occurrences(requests, "\"message_type_name\": \"XA_Join\"");
        if (rc == KELDOR_OK) {
            // On the row's own session after its one start and join, or on
            // the primary session without either (its session not opened).
            const long volume = routedTo(requests);
            EXPECT_EQ(volume == firstVolume ? 0u : 2u, xa) << requests;
        } else {
            EXPECT_TRUE(point.hit()) << errorTexts();
            EXPECT_NE(std::string::npos, errorTexts().find("Memory allocation failed")) << errorTexts();
            EXPECT_EQ(0u, occurrences(requests, ExecuteRequest)) << errorTexts() << requests;
        }
        disconnect();
    });
    EXPECT_GT(failing, 0u) << "no allocation of the execution was made to fail";
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// Rows spread over the sessions of all volumes, with every allocation of
// the execution on the connection's allocator failing in turn. A session
// that cannot join the transaction fails the whole execution with the
// shortage before a request goes: the rows go neither through one session
// in place of all nor through a second join of one the server already
// joined. No row is reported done that did not reach the server.
TEST_F(JoinShortageTest, AJoinShortOfMemoryFailsSpreadRowsInsteadOfMovingThem) {
    ASSERT_NO_FATAL_FAILURE(createCountedTable("pe_short_spread"));
    constexpr size_t Rows = 10;
    int keys[Rows];
    KELDOR_Length lengths[Rows];
    for (size_t i = 0; i < Rows; ++i) {
        keys[i] = static_cast<int>(i * 7 + 1);
        lengths[i] = 1;
    }
    const char texts[Rows] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
    const size_t failing = failEachAllocationInTurn(faults, 3000, [&](AllocationPoint& point) {
        ASSERT_NO_FATAL_FAILURE(startWriting("INSERT INTO pe_short_spread VALUES (?, ?)"));
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, 4)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, texts, lengths, 1)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(Rows)) << errorTexts();
        clearLog();
        const KELDOR_Retcode rc = point.failing([&] { return statement->executeBatchStreamed(); });
        const std::string requests = log();
        long routed = 0;
        std::vector<long> joined;
        for (const std::string& entry : keldor::test::logEntries(requests)) {
            if (entry.find("\"type\": \"routing\"") != std::string::npos)
                routed += keldor::test::memberValue(entry, "rows");
            if (entry.find("\"message_type_name\": \"XA_Join\"") != std::string::npos)
                joined.push_back(keldor::test::memberValue(entry, "session"));
        }
        std::sort(joined.begin(), joined.end());
        EXPECT_TRUE(std::adjacent_find(joined.begin(), joined.end()) == joined.end())
            << "a session joined twice: " << requests;
        const int* statuses = statement->getRowStatus();
        const long done = std::count_if(statuses, statuses + Rows, [](int s) { return s != KELDOR_EXECUTE_FAILED; });
        EXPECT_LE(done, routed) << "a row reported done was not written: " << errorTexts();
        if (rc == KELDOR_OK) {
            EXPECT_EQ(long(Rows), done);
            EXPECT_EQ(long(Rows), routed);
        } else {
            EXPECT_TRUE(point.hit()) << errorTexts();
            EXPECT_NE(std::string::npos, errorTexts().find("Memory allocation failed")) << errorTexts();
        }
        disconnect();
    });
    EXPECT_GT(failing, 0u) << "no allocation of the execution was made to fail";
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// Autocommit switched on while a write transaction is open on a session
// other than the first: the next write, on another volume, joins that
// transaction and then fails before its request goes (a parameter is not
// bound). No reply ended the transaction on the server, so the record keeps
// it, and the commit or rollback that follows goes to its primary session
// and ends the open write there. The server's SQLite file holds what was
// committed.
TEST_F(PreparedExecutionTest, AWriteThatJoinedAnOpenTransactionAndSentNothingLeavesItOpen) {
    for (const bool commit : {true, false}) {
        SCOPED_TRACE(commit ? "commit" : "rollback");
        const std::string table = commit ? "pe_unsent_join_c" : "pe_unsent_join_r";
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
        KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, true);
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE " + table +
                                 " (k INTEGER, v VARCHAR(10)) PARTITION BY HASH (k) PARTITIONS 3"));
        connection.setAutoCommit(false);
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO " + table + " VALUES (?, ?)")) << errorTexts();
        KELDOR_Length length = 1;
        int key = 0;
        const auto insert = [&](int k) {
            key = k;
            EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
            EXPECT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, "v", &length, 0));
            return statement->execute();
        };
        // The session of a key's row, from a write rolled back at once.
        const auto sessionOf = [&](int k) {
            EXPECT_EQ(KELDOR_OK, insert(k)) << errorTexts();
            const int session = connection.getTransaction().getPrimaryConnection();
            EXPECT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
            return session;
        };
        // Without a transaction (a write rolled back) the first session is
        // the primary one: where a commit or rollback would go if the record
        // held none.
        sessionOf(1);
        const int first = connection.getPrimaryConnection();
        // A key of another session than the first, and one of a third.
        int open = 0, openSession = 0, other = 0;
        for (int k = 1; k <= 12 && other == 0; ++k) {
            const int session = sessionOf(k);
            if (session == first || session == openSession) continue;
            if (open == 0) {
                open = k;
                openSession = session;
            } else {
                other = k;
            }
        }
        ASSERT_NE(0, other) << "keys of two volumes besides the first session's";
        ASSERT_EQ(KELDOR_OK, insert(open)) << errorTexts();
        ASSERT_EQ(KELDOR::WRITE_TRANSACTION, connection.getTransaction().getState());
        const int primary = connection.getTransaction().getPrimaryConnection();
        connection.setAutoCommit(true);
        clearLog();
        ASSERT_EQ(KELDOR_OK, statement->clearParameters(true, false)) << errorTexts();
        key = other;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
        EXPECT_EQ(-10304, error()) << errorTexts();
        const std::string requests = log();
        EXPECT_EQ(1u, occurrences(requests, "\"message_type_name\": \"XA_Join\"")) << requests;
        EXPECT_EQ(0u, occurrences(requests, ExecuteRequest)) << requests;
        EXPECT_EQ(KELDOR::WRITE_TRANSACTION, connection.getTransaction().getState());
        EXPECT_EQ(primary, connection.getTransaction().getPrimaryConnection());
        if (commit) {
            EXPECT_EQ(KELDOR_OK, connection.commit()) << connection.applicationCheckError().getErrorText();
        } else {
            EXPECT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
            // The next write on that session commits its own row alone.
            EXPECT_EQ(KELDOR_OK, insert(open)) << errorTexts();
        }
        EXPECT_EQ(std::vector<std::vector<std::string>>({{std::to_string(open), "1"}}),
                  sqlite("SELECT k, COUNT(*) FROM " + table + " GROUP BY k"));
        disconnect();
    }
}

// A warning that only the prepare on the row's volume reported is not the
// execution's: execute returns 0.
TEST_F(PreparedExecutionTest, AWarningOfTheRepreparationAloneIsNotPassedOn) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, true);
    ASSERT_EQ(KELDOR_OK,
              run("CREATE TABLE pe_warned_volume (k INTEGER) PARTITION BY HASH (k) PARTITIONS 3"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_warned_volume VALUES (?)")) << errorTexts();
    // A key on volume 2 (port index 1), whose session is opened for it.
    int key = 0;
    for (int k = 1; k < 100 && key == 0; ++k) {
        const std::string answer = s_server->control(
            "\"cmd\": \"route\", \"table\": \"pe_warned_volume\", \"values\": [\"" +
            std::to_string(k) + "\"]");
        if (keldor::test::memberValue(answer, "volume") == 2) key = k;
    }
    ASSERT_NE(0, key);
    s_server->fault("warning_only", "\"port\": 1, \"message_type\": 3");
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    clearLog();
    keldor::test::TraceCapture trace(runtime);
    trace.start("a");
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    const std::string traced = trace.stop();
    EXPECT_NE(std::string::npos, traced.find("warning from the test server")) << traced;
    const std::string entries = log();
    EXPECT_EQ(1u, occurrences(entries, "\"message_type_name\": \"Prepare\"")) << entries;
    EXPECT_EQ(2, keldor::test::memberValue(
                     keldor::test::lastEntryWith(entries, "\"type\": \"routing\""), "port_volume"));
}

TEST_F(PreparedExecutionTest, AStatementIdUnknownToItsSessionIsPreparedAgainOnAnother) {
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}}))
        << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_moved (k INTEGER)"));
    ASSERT_EQ(KELDOR_OK, prepare("SELECT k FROM pe_moved WHERE k > ?")) << errorTexts();
    const int value = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
    const StatementID before = statement->getParseInfo()->getStatementIDs().at(0);
    // The session goes before the request is sent: the request goes on a
    // new session, which knows nothing of the old id and prepares again.
    connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())
        ->breakConnection();
    clearLog();
    // A shortage is counted behind the note of the reconnect.
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    const std::string entries = log();
    EXPECT_EQ(1u, occurrences(entries, "\"message_type_name\": \"Prepare\"")) << entries;
    EXPECT_EQ(1u, occurrences(entries, ExecuteRequest)) << entries;
    const StatementID now =
        statement->getParseInfo()->getStatementID(connection.getPrimaryConnection());
    EXPECT_NE(0, now.m_cstamp);
    EXPECT_NE(before.m_cstamp, now.m_cstamp);
    EXPECT_NE(nullptr, statement->getResultSet());
}

TEST_F(PreparedExecutionTest, ResendAfterADroppedSessionFollowsThePreparedRule) {
    enum Failure { SEND, RECEIVE };
    struct Case {
        const char* name;
        const char* sql;
        Failure failure;
        bool autocommit;
        unsigned isolation;
        KELDOR_Retcode rc;
        int error;
        size_t sends;
    };
    const Case cases[] = {
        {"query, reply lost", "SELECT k FROM pe_resend WHERE k >= ?", RECEIVE, false, 1, KELDOR_OK,
         0, 2},
        {"auto-committed insert, reply lost", "INSERT INTO pe_resend VALUES (?)", RECEIVE, true, 1,
         KELDOR_NOT_OK, -10807, 1},
        {"insert, reply lost", "INSERT INTO pe_resend VALUES (?)", RECEIVE, false, 1, KELDOR_OK, 0,
         2},
        {"auto-committed insert, not sent", "INSERT INTO pe_resend VALUES (?)", SEND, true, 1,
         KELDOR_OK, 0, 1},
        {"query at isolation 2, reply lost", "SELECT k FROM pe_resend WHERE k >= ?", RECEIVE, false,
         2, KELDOR_NOT_OK, -10108, 1},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}}))
            << connection.applicationCheckError().getErrorText();
        connection.setAutoCommit(true);
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS pe_resend (k INTEGER)"));
        connection.setAutoCommit(k.autocommit);
        ASSERT_EQ(KELDOR_OK, prepare(k.sql)) << errorTexts();
        const int value = 4;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
        KELDOR::ConnectionTesting::setIsolationLevel(connection, static_cast<uint16_t>(k.isolation));
        clearLog();
        if (k.failure == SEND) {
            connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())
                ->breakConnection();
        } else {
            run("SELECT 0 AS marker");  // a session number for the log
            s_server->fault("close_after_read",
                            "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                ", \"message_type\": 13");
        }
        keldor::test::TraceCapture trace(runtime);
        trace.start("D");
        EXPECT_EQ(k.rc, statement->execute()) << errorTexts();
        const std::string traced = trace.stop();
        EXPECT_EQ(k.error, error()) << errorTexts();
        EXPECT_EQ(k.sends, executes()) << log();
        if (k.error == -10108) {
            EXPECT_NE(std::string::npos, traced.find("  REPEATABLE CMD : FALSE")) << traced;
        }
        if (k.sends == 2) {
            EXPECT_NE(std::string::npos, traced.find("  REPEATABLE CMD : TRUE")) << traced;
        }
        if (k.rc != KELDOR_OK) {
            EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]);
        }
        KELDOR::ConnectionTesting::setIsolationLevel(connection, 1);
        disconnect();
    }
}

// A reply cut off after its first bytes: the resent request still carries
// the parameters as the application bound them.
TEST_F(PreparedExecutionTest, AResentRequestKeepsItsParametersAfterACutReply) {
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}}))
        << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_cut (k INTEGER, t VARCHAR(40))"));
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO pe_cut VALUES (7, 'seven')"));
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("SELECT k FROM pe_cut WHERE k = ? AND t = ?")) << errorTexts();
    const int key = 7;
    const std::string text = "seven";
    KELDOR_Length length = static_cast<KELDOR_Length>(text.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, text.data(), &length, 0));
    // Cut inside the reply's header, inside its parts, and past the place
    // where the request's parameters lay in the shared buffer.
    for (int bytes : {60, 130, 150}) {
        SCOPED_TRACE(bytes);
        faultNext("truncate", 13, "\"bytes\": " + std::to_string(bytes));
        clearLog();
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        EXPECT_EQ(2u, executes()) << log();
        KELDOR::ResultSet* rs = statement->getResultSet();
        ASSERT_NE(nullptr, rs);
        EXPECT_EQ(KELDOR_OK, rs->next()) << "the second request found the row";
    }
}

TEST_F(PreparedExecutionTest, ResendStopsAfterThreePasses) {
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}}))
        << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS pe_lost (k INTEGER)"));
    ASSERT_EQ(KELDOR_OK, prepare("SELECT k FROM pe_lost WHERE k = ?")) << errorTexts();
    const int value = 1;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
    // This session and every one opened from now on lose their execute reply.
    s_server->fault("close_after_read", "\"session\": " + std::to_string(lastSessionNumber(log())) +
                                            ", \"message_type\": 13");
    for (int port = 0; port < 3; ++port)
        s_server->fault("close_after_read", "\"port\": " + std::to_string(port) +
                                                ", \"sessions\": 4, \"message_type\": 13");
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10108, error()) << errorTexts();
    EXPECT_EQ(size_t(KELDOR::Statement::MAX_EXECUTION_PASSES), executes()) << log();
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]);
}

}  // namespace

// Once the connection is closed, every call of a statement that still
// holds the error of an earlier execution reports the closed connection
// first, not the old error.
TEST_F(PreparedExecutionTest, ACallOnAClosedConnectionReportsItInsteadOfAnEarlierError) {
    const std::string insert = "INSERT INTO pe_closed VALUES (?)";
    int key = 1;
    struct Case {
        const char* name;
        std::function<KELDOR_Retcode()> call;
    };
    const Case cases[] = {
        {"prepare", [&] { return prepare(insert); }},
        {"execute of one row", [&] { return statement->executeBatchSelector(); }},
        {"execute of two rows",
         [&] {
             EXPECT_EQ(KELDOR_OK, statement->setRowArraySize(2));
             return statement->executeBatchSelector();
         }},
        {"next parameter",
         [&] {
             int index = 0;
             void* data = nullptr;
             return statement->nextParameterByIndex(index, data);
         }},
        {"put data", [&] { return statement->putData(&key, nullptr); }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
        connection.setAutoCommit(true);
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS pe_closed (k INTEGER PRIMARY KEY)"));
        ASSERT_EQ(KELDOR_OK, prepare(insert)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        (void)statement->execute();
        ASSERT_EQ(KELDOR_NOT_OK, statement->execute());
        ASSERT_NE(0, error()) << "the duplicate key leaves the server's error";
        ASSERT_NE(-10821, error());
        connection.close(false, false, false);
        EXPECT_EQ(KELDOR_NOT_OK, k.call());
        EXPECT_EQ(-10821, error()) << errorTexts();
        EXPECT_EQ("Session not connected", errorText());
        disconnect();
    }
}
