// Data at execution in array executions against the loopback test server:
// which parameter of which row is handed out with which address, how the
// rows after a waiting row go into the open request or new ones, LOB data
// of a waiting row in write-LOB requests, warnings and misuse; checked
// against the request log, the row statuses and the server's SQLite file.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "tests/support/AllocatorOwned.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/construct_in.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/transport/TransportTesting.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::PreparedStatement;
using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using KELDOR::PreparedStatementTesting;
using keldor::test::blobValue;
using keldor::test::nclobValue;

constexpr KELDOR_Length AtExecution = KELDOR_IND_DATA_AT_EXEC;
// A row parameter: (0-based row, 1-based parameter number).
using Cell = std::pair<int, int>;

// The integer texts: k, a, m and z are INTEGER parameters 1 to 4.
const char* const IntegerInsert = "INSERT INTO bdx (k, a, m, z) VALUES (?, ?, ?, ?)";
// k and a INTEGER, b a BLOB and n an NCLOB, parameters 1 to 4.
const char* const LOBInsert = "INSERT INTO bdx (k, a, b, n) VALUES (?, ?, ?, ?)";

// One row of a LOB batch: the sizes of its BLOB (bytes) and NCLOB (UTF-16
// code units, a multiple of 10).
struct LOBSizes {
    size_t blob;
    size_t nclob;
};

class BatchDataAtExecutionTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectWithTable("CREATE TABLE IF NOT EXISTS bdx (k INTEGER PRIMARY KEY, a INTEGER, "
                                                 "m INTEGER, z INTEGER, b BLOB, n NCLOB, v VARBINARY(5000000))"));
    }
    void TearDown() override {
        s_server->control("\"cmd\": \"set\", \"lob_counts_after_data\": false");
        PreparedExecutionTestBed::TearDown();
    }

    // Every value bound column-wise; the cells in `waiting` ask for data
    // at execution. lobs: parameters 3 and 4 are the BLOB and NCLOB of
    // `sizes`, else INTEGERs.
    void bindRows(size_t rows, const std::set<Cell>& waiting, bool lobs, const std::vector<LOBSizes>& sizes = {}) {
        const KELDOR_Length count = KELDOR_Length(rows);
        for (int p = 0; p < 4; ++p) {
            ints[p].assign(rows, 0);
            indicators[p].assign(rows, 4);
            for (size_t r = 0; r < rows; ++r) {
                ints[p][r] = bound(int(r), p + 1);
                if (waiting.count({int(r), p + 1})) indicators[p][r] = AtExecution;
            }
        }
        ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(count)) << errorTexts();
        for (unsigned p = 1; p <= (lobs ? 2u : 4u); ++p)
            ASSERT_EQ(KELDOR_OK, bind(p, KELDOR_HOSTTYPE_INT4, ints[p - 1].data(), indicators[p - 1].data(), 4))
                << errorTexts();
        lobSizes = sizes;
        if (!lobs) return;
        blobStride = nclobStride = 1;
        for (const LOBSizes& s : sizes) {
            blobStride = std::max(blobStride, s.blob);
            nclobStride = std::max(nclobStride, s.nclob / 10 * keldor::test::nclobSample().size());
        }
        blobArray.assign(blobStride * rows, 0);
        nclobArray.assign(nclobStride * rows, 0);
        for (size_t r = 0; r < rows; ++r) {
            const std::vector<unsigned char> blob = blobValue(sizes[r].blob);
            const std::vector<unsigned char> nclob = nclobValue(sizes[r].nclob);
            std::copy(blob.begin(), blob.end(), blobArray.begin() + long(r * blobStride));
            std::copy(nclob.begin(), nclob.end(), nclobArray.begin() + long(r * nclobStride));
            if (!waiting.count({int(r), 3})) indicators[2][r] = KELDOR_Length(blob.size());
            if (!waiting.count({int(r), 4})) indicators[3][r] = KELDOR_Length(nclob.size());
        }
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, blobArray.data(), indicators[2].data(),
                                  KELDOR_Length(blobStride)));
        ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_UTF8, nclobArray.data(), indicators[3].data(),
                                  KELDOR_Length(nclobStride)));
    }
    static int bound(int row, int parameter) { return parameter == 1 ? row + 1 : 10 * (row + 1) + parameter; }
    static int given(int row, int parameter) { return 1000 * (row + 1) + parameter; }

    // The row whose bound address of `parameter` is `data`, or -1.
    int rowOf(int parameter, const void* data) const {
        for (size_t r = 0; r < ints[0].size(); ++r) {
            const bool lob = !lobSizes.empty() && parameter >= 3;
            const void* address = !lob            ? static_cast<const void*>(&ints[parameter - 1][r])
                                  : parameter == 3 ? static_cast<const void*>(&blobArray[r * blobStride])
                                                   : static_cast<const void*>(&nclobArray[r * nclobStride]);
            if (address == data) return int(r);
        }
        return -1;
    }
    // Puts the value of the cell: an integer in one piece, LOB values in
    // several.
    KELDOR_Retcode putCell(const Cell& cell) {
        const auto [row, parameter] = cell;
        if (parameter <= 2 || lobSizes.empty()) {
            int value = given(row, parameter);
            KELDOR_Length n = 4;
            return statement->putData(&value, &n);
        }
        const std::vector<unsigned char> value =
            parameter == 3 ? blobValue(lobSizes[size_t(row)].blob) : nclobValue(lobSizes[size_t(row)].nclob);
        // Whole samples of the NCLOB text, so that no piece cuts a character.
        const size_t piece = parameter == 3 ? 65536 : keldor::test::nclobSample().size() * 3000;
        size_t at = 0;
        do {
            KELDOR_Length n = KELDOR_Length(std::min(piece, value.size() - at));
            const KELDOR_Retcode rc = statement->putData(const_cast<unsigned char*>(value.data()) + at, &n);
            if (rc != KELDOR_OK) return rc;
            at += size_t(n);
        } while (at < value.size());
        return KELDOR_OK;
    }
    // The dialogue after execute returned need-data: each handed-out cell is
    // recorded with the Execute requests sent by then, and gets its value.
    KELDOR_Retcode runDialogue(std::vector<Cell>& handedOut, std::vector<size_t>& executesThen) {
        for (;;) {
            short index = 0;
            void* data = nullptr;
            const KELDOR_Retcode rc = statement->nextParameter(index, data);
            if (rc != KELDOR_NEED_DATA) return rc;
            const Cell cell{rowOf(index, data), index};
            handedOut.push_back(cell);
            executesThen.push_back(executes());
            if (cell.first < 0 || handedOut.size() > 20) return KELDOR_NOT_OK;
            const KELDOR_Retcode put = putCell(cell);
            if (put != KELDOR_OK) return put;
        }
    }
    std::vector<int> statuses() const {
        const int* s = statement->getRowStatus();
        return std::vector<int>(s, s + statement->getRowArraySize());
    }
    // The integers the server stored, and the ones the batch should have.
    std::vector<std::vector<std::string>> storedIntegers(bool lobs) const {
        return sqlite(lobs ? "SELECT k, a FROM bdx ORDER BY k" : "SELECT k, a, m, z FROM bdx ORDER BY k");
    }
    static std::vector<std::vector<std::string>> expectedIntegers(size_t rows, const std::set<Cell>& waiting,
                                                                  bool lobs) {
        std::vector<std::vector<std::string>> out;
        for (int r = 0; r < int(rows); ++r) {
            std::vector<std::string> row;
            for (int p = 1; p <= (lobs ? 2 : 4); ++p)
                row.push_back(std::to_string(waiting.count({r, p}) ? given(r, p) : bound(r, p)));
            out.push_back(row);
        }
        return out;
    }
    // Every row's LOBs hold the oracle's values.
    void expectStoredLOBs() const {
        std::string list;
        for (size_t r = 0; r < lobSizes.size(); ++r)
            list += "(" + std::to_string(r + 1) + ", " + std::to_string(lobSizes[r].blob) + ", " +
                    std::to_string(lobSizes[r].nclob) + "), ";
        const auto wrong = keldor::test::pythonRows(
            "Interfaces/KELDOR/impl/lob", "batch_lob_oracle",
            "mismatches('" + s_server->databasePath() + "', 'bdx', [" + list + "])");
        for (const auto& line : wrong) ADD_FAILURE() << "row " << line[0] << ", column " << line[1] << ": " << line[2];
    }
    void clearTable() {
        const keldor::test::CallAnswer answer = run("DELETE FROM bdx");
        ASSERT_TRUE(answer.rc == KELDOR_OK || answer.rc == KELDOR_NO_DATA_FOUND) << answer.rc << " " << answer.text;
    }

    std::vector<int> ints[4];
    std::vector<KELDOR_Length> indicators[4];
    std::vector<LOBSizes> lobSizes;
    std::vector<unsigned char> blobArray, nclobArray;
    size_t blobStride = 1, nclobStride = 1;
};

struct DialogueCase {
    const char* what;
    size_t rows;
    std::set<Cell> waiting;
    std::vector<Cell> handedOut;            // in order
    std::vector<size_t> executesAtHandOut;  // Execute requests sent when each was handed out
    std::vector<std::string> requests;      // write-LOB requests in a row as "WriteLOB*"
    unsigned maxRowsPerRequest = 0;         // the server's row limit; 0 keeps the connection's
    std::vector<LOBSizes> lobs = {};        // LOB rows: parameters 3 and 4 are a BLOB and an NCLOB
    bool countsAfterData = false;           // the server counts rows only after their LOB data
    const char* countRecord = nullptr;      // a line of the call trace that names a request's row count
};

// Execute sends nothing and returns 99; each waiting cell is handed out with
// the address of its row's value; the rows after it follow in the open
// request or in new ones, and the batch ends with 0, every row stored.
TEST_F(BatchDataAtExecutionTest, WaitingRowsAreHandedOutAndTheBatchGoesOn) {
    const size_t big = 3u << 20;
    const DialogueCase cases[] = {
        {"row 2 of 3 waits for one INTEGER", 3, {{1, 2}}, {{1, 2}}, {0}, {"Execute(5,3)"}},
        {"two waiting INTEGERs with one between them", 3, {{1, 2}, {1, 4}}, {{1, 2}, {1, 4}}, {0, 0},
         {"Execute(5,3)"}},
        {"the last input parameter waits", 3, {{1, 4}}, {{1, 4}}, {0}, {"Execute(5,3)"}},
        {"the first row waits", 2, {{0, 3}}, {{0, 3}}, {0}, {"Execute(5,2)"}},
        {"waiting rows spread over three requests of two rows",
         5,
         {{1, 2}, {3, 4}, {4, 2}, {4, 3}},
         {{1, 2}, {3, 4}, {4, 2}, {4, 3}},
         {0, 1, 2, 2},
         {"Execute(4,2)", "Execute(2,2)", "Execute(1,1)"},
         2,
         {},
         false,
         "\ndatapart.getArgumentCount()=2\n"},
        {"rows that wait carry LOBs bound directly and one given at execution",
         3,
         {{1, 2}, {1, 4}, {2, 2}},
         {{1, 2}, {1, 4}, {2, 2}},
         {0, 0, 0},
         {"Execute(5,3)"},
         0,
         {{100, 20}, {200, 40}, {300, 60}}},
        {"an INTEGER and a BLOB at execution, an NCLOB bound after them",
         3,
         {{1, 2}, {1, 3}},
         {{1, 2}, {1, 3}},
         {0, 0},
         {"Execute(5,3)"},
         0,
         {{10, 10}, {20, 20}, {30, 30}}},
        {"a LOB given at execution after a BLOB that did not fit the request",
         3,
         {{1, 4}},
         {{1, 4}},
         {1},
         {"Execute(4,2)", "WriteLOB*", "Execute(1,1)"},
         0,
         {{10, 10}, {big, 2000}, {30, 30}},
         false,
         "\nm_paramdata.datapart.getArgumentCount()=2\n"},
        {"the same, the rows counted after their LOB data",
         3,
         {{1, 4}},
         {{1, 4}},
         {1},
         {"Execute(4,2)", "WriteLOB*", "Execute(1,1)"},
         0,
         {{10, 10}, {big, 2000}, {30, 30}},
         true},
        {"a BLOB given at execution before an NCLOB that does not fit the request",
         3,
         {{1, 3}},
         {{1, 3}},
         {1},
         {"Execute(4,2)", "WriteLOB*", "Execute(1,1)"},
         0,
         {{10, 10}, {1000, 600000}, {30, 30}}},
        {"two LOBs given at execution, the first larger than the request",
         3,
         {{1, 3}, {1, 4}},
         {{1, 3}, {1, 4}},
         {0, 1},
         {"Execute(4,2)", "WriteLOB*", "Execute(1,1)"},
         0,
         {{10, 10}, {big, 2000}, {30, 30}},
         true},
        {"a BLOB given at execution larger than the request",
         3,
         {{1, 3}},
         {{1, 3}},
         {0},
         {"Execute(4,2)", "WriteLOB*", "Execute(1,1)"},
         0,
         {{10, 10}, {big, 20}, {30, 30}},
         true},
    };
    for (const DialogueCase& c : cases) {
        SCOPED_TRACE(c.what);
        const bool lobs = !c.lobs.empty();
        clearTable();
        s_server->control(std::string("\"cmd\": \"set\", \"lob_counts_after_data\": ") +
                          (c.countsAfterData ? "true" : "false"));
        const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
        if (c.maxRowsPerRequest != 0)
            KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, int(c.maxRowsPerRequest));
        ASSERT_EQ(KELDOR_OK, prepare(lobs ? LOBInsert : IntegerInsert)) << errorTexts();
        bindRows(c.rows, c.waiting, lobs, c.lobs);
        clearLog();
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        EXPECT_EQ(PreparedStatement::STATUS_PARAMDATA_BATCH, PreparedStatementTesting::status(*statement));
        std::vector<Cell> handedOut;
        std::vector<size_t> executesThen;
        keldor::test::TraceCapture trace(runtime);
        if (c.countRecord != nullptr) trace.start("d:a");
        EXPECT_EQ(KELDOR_OK, runDialogue(handedOut, executesThen)) << errorTexts();
        if (c.countRecord != nullptr) {
            const std::string traced = trace.stop();
            EXPECT_NE(std::string::npos, traced.find(c.countRecord)) << traced.substr(0, 4000);
        }
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
        EXPECT_EQ(c.handedOut, handedOut);
        EXPECT_EQ(c.executesAtHandOut, executesThen);
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        EXPECT_EQ(std::vector<int>(c.rows, 1), statuses());
        EXPECT_EQ(c.requests, keldor::test::collapseWriteLOBs(keldor::test::batchRequestWords(log())));
        EXPECT_EQ(expectedIntegers(c.rows, c.waiting, lobs), storedIntegers(lobs));
        if (lobs) expectStoredLOBs();
    }
}

// A warning in the reply to any request of the batch does not stop it:
// every row is sent and stored, and the batch ends with
// KELDOR_SUCCESS_WITH_INFO and the warning. The rows are each request
// message type at each kind of call that sends it: the execute that starts
// the batch, a value put, the next parameter asked for, the last call;
// none that a clean run sends may lack its row.
TEST_F(BatchDataAtExecutionTest, AWarningOfAnyRequestIsKept) {
    enum class At { Starting, Putting, AskingTheNext, Ending };
    const char* const atNames[] = {"the execute", "while a value is put", "asking for the next value",
                                   "the last call"};
    const size_t big = 3u << 20;
    const struct Case {
        int messageType;
        At at;
        const char* what;
        std::set<Cell> waiting;  // in row 2 (0-based 1) of 3
        bool lobs;               // parameters 3 and 4 are a BLOB of `big` bytes and an NCLOB
        unsigned rowLimit;       // the server's rows a request; 0 keeps the connection's
    } cases[] = {
        {13, At::Starting, "one row a request, an INTEGER waits", {{1, 2}}, false, 1},
        {13, At::Ending, "one row a request, an INTEGER waits", {{1, 2}}, false, 1},
        {13, At::Putting, "a BLOB that does not fit waits", {{1, 3}}, true, 0},
        {17, At::Putting, "a BLOB that does not fit waits", {{1, 3}}, true, 0},
        {17, At::Ending, "a BLOB that does not fit waits", {{1, 3}}, true, 0},
        {17, At::AskingTheNext, "a BLOB that does not fit and an NCLOB wait", {{1, 3}, {1, 4}}, true, 0},
    };
    keldor::test::RequestWarningRows<At> warnings(*s_server);
    const auto runBatch = [&](const Case& c, const Case* warned) {
        clearTable();
        const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
        if (c.rowLimit != 0) KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, c.rowLimit);
        ASSERT_EQ(KELDOR_OK, prepare(c.lobs ? LOBInsert : IntegerInsert)) << errorTexts();
        bindRows(3, c.waiting, c.lobs,
                 c.lobs ? std::vector<LOBSizes>{{10, 10}, {big, 20}, {30, 30}} : std::vector<LOBSizes>{});
        warnings.begin(warned);
        warnings.call([&] {
            EXPECT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
            return At::Starting;
        });
        KELDOR_Retcode rc = KELDOR_NEED_DATA;
        for (int calls = 0; rc == KELDOR_NEED_DATA && calls < 10; ++calls) {
            Cell cell{-1, 0};
            warnings.call([&] {
                short index = 0;
                void* data = nullptr;
                rc = statement->nextParameter(index, data);
                if (rc != KELDOR_NEED_DATA) return At::Ending;
                cell = {rowOf(index, data), index};
                return At::AskingTheNext;
            });
            if (rc != KELDOR_NEED_DATA) break;
            ASSERT_TRUE(c.waiting.count(cell)) << cell.first << ", " << cell.second;
            warnings.call([&] {
                EXPECT_EQ(KELDOR_OK, putCell(cell)) << errorTexts();
                return At::Putting;
            });
        }
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
        EXPECT_EQ(warned != nullptr, warnings.faulted()) << "the row's call sends no request of its type";
        EXPECT_EQ(warned != nullptr ? KELDOR_SUCCESS_WITH_INFO : KELDOR_OK, rc) << errorTexts();
        EXPECT_EQ(warned != nullptr, statement->applicationCheckError().isWarning()) << errorTexts();
        EXPECT_EQ((std::vector<int>{1, 1, 1}), statuses());
        EXPECT_EQ(expectedIntegers(3, c.waiting, c.lobs), storedIntegers(c.lobs));
        if (c.lobs) expectStoredLOBs();
    };
    warnings.runEachRow(cases, atNames, runBatch);
}

// A row after the waiting one that the server refuses (a duplicate key)
// fails alone: the other rows are stored, and the batch ends with 1 and the
// server's error.
TEST_F(BatchDataAtExecutionTest, ARefusedRowFailsAloneAndEndsTheBatchWithItsError) {
    ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
    clearTable();
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO bdx (k) VALUES (3)"));
    const std::set<Cell> waiting = {{0, 2}};
    bindRows(4, waiting, false);
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    std::vector<Cell> handedOut;
    std::vector<size_t> executesThen;
    EXPECT_EQ(KELDOR_NOT_OK, runDialogue(handedOut, executesThen));
    EXPECT_NE(std::string::npos, errorText().find("UNIQUE")) << errorTexts();
    EXPECT_EQ((std::vector<int>{1, 1, KELDOR_EXECUTE_FAILED, 1}), statuses());
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    auto expected = expectedIntegers(4, waiting, false);
    expected[2] = {"3", "None", "None", "None"};
    EXPECT_EQ(expected, storedIntegers(false));
}

// A request that the server refuses as a whole ends the batch as it ends
// one without data at execution, the oracle: the errors of the requests
// sent before stay in front of its own, and every failed row keeps one
// error. Rows 1 and 2 share a key; row 4 waits, in the second request of
// two rows; the refused request is the second or the third.
TEST_F(BatchDataAtExecutionTest, ARefusedRequestKeepsTheErrorsOfTheRequestsBefore) {
    for (const int refused : {2, 3}) {
        SCOPED_TRACE(refused == 2 ? "the waiting row's request is refused" : "the request after it is refused");
        KELDOR_Retcode oracleResult = KELDOR_OK;
        std::vector<int> oracleStatuses;
        std::vector<int> oracleCodes;
        for (const bool atExecution : {false, true}) {
            ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
            clearTable();
            const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
            KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 2);
            bindRows(5, atExecution ? std::set<Cell>{{3, 2}} : std::set<Cell>{}, false);
            ints[0][1] = ints[0][0];
            // The Execute requests before the refused one keep their replies.
            for (int before = 1; before < refused; ++before) faultNext("option_part_first", 13);
            faultNext("error", 13);
            clearLog();
            KELDOR_Retcode rc = statement->executeBatchSelector();
            if (atExecution) {
                EXPECT_EQ(KELDOR_NEED_DATA, rc) << errorTexts();
                std::vector<Cell> handedOut;
                std::vector<size_t> executesThen;
                rc = runDialogue(handedOut, executesThen);
                EXPECT_EQ((std::vector<Cell>{{3, 2}}), handedOut);
            }
            KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
            EXPECT_EQ(size_t(refused), executes()) << errorTexts();
            std::vector<int> codes;
            for (const auto& entry : keldor::test::errorList(statement->applicationCheckError()))
                codes.push_back(entry.first);
            if (!atExecution) {
                oracleResult = rc;
                oracleStatuses = statuses();
                oracleCodes = codes;
                ASSERT_FALSE(oracleCodes.empty());
                EXPECT_EQ(301, oracleCodes.front());
                continue;
            }
            EXPECT_EQ(oracleResult, rc);
            EXPECT_EQ(oracleStatuses, statuses());
            EXPECT_EQ(oracleCodes, codes);
            EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        }
    }
}

// A waiting row whose BLOB does not fit its request is sent before its
// data is put; when the server refuses that row (a duplicate key), the
// batch ends: the error of the row refused by the request before stays
// in front of the waiting row's, and the row never sent gets -10512.
TEST_F(BatchDataAtExecutionTest, ARefusedWaitingLOBRowKeepsTheErrorsOfTheRowsBefore) {
    ASSERT_EQ(KELDOR_OK, prepare(LOBInsert)) << errorTexts();
    clearTable();
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO bdx (k) VALUES (1)"));
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO bdx (k) VALUES (2)"));
    const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 1);
    bindRows(3, {{1, 3}}, true, {{10, 10}, {3u << 20, 20}, {30, 30}});
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    std::vector<Cell> handedOut;
    std::vector<size_t> executesThen;
    EXPECT_EQ(KELDOR_NOT_OK, runDialogue(handedOut, executesThen));
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
    EXPECT_EQ((std::vector<Cell>{{1, 3}}), handedOut);
    EXPECT_EQ(2u, executes());
    const int failed = KELDOR_EXECUTE_FAILED;
    EXPECT_EQ((std::vector<int>{failed, failed, failed}), statuses());
    std::vector<int> codes;
    for (const auto& entry : keldor::test::errorList(statement->applicationCheckError())) codes.push_back(entry.first);
    EXPECT_EQ((std::vector<int>{301, 301, -10512}), codes);
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
}

// The same when the server refuses a write-LOB request of the waiting
// row's BLOB: one sent while the value is put, the one that ends it
// before the row's NCLOB is asked for, or the last one. The error
// of the row refused before stays in front of the write-LOB reply's, and
// the failed rows without an error of their own get -10512. A server that
// counts the rows at execute has counted the waiting row; one that counts
// them after their LOB data has not.
TEST_F(BatchDataAtExecutionTest, ARefusedWriteLOBKeepsTheErrorsOfTheRowsBefore) {
    const int failed = KELDOR_EXECUTE_FAILED;
    const size_t big = 3u << 20;
    const struct {
        const char* what;
        bool whilePut;
        bool nclobFollows;  // the row's NCLOB is given at execution too
        bool countsAfterData;
        size_t blob;        // bytes of the waiting BLOB
        KELDOR_Retcode result;
        std::vector<int> statuses;
        std::vector<int> codes;
    } cases[] = {
        {"the last request, rows counted at execute", false, false, false, big, KELDOR_OVERFLOW,
         {failed, 1, failed}, {301, 314}},
        {"the last request, rows counted after their LOB data", false, false, true, big, KELDOR_OVERFLOW,
         {failed, failed, failed}, {301, 314, -10512}},
        {"a request while the value is put", true, false, true, big, KELDOR_NOT_OK, {failed, failed, failed},
         {301, 314, -10512}},
        {"the request that ends the value before the next one", false, true, true, big, KELDOR_OVERFLOW,
         {failed, failed, failed}, {301, 314, -10512}},
        {"the same with the value's last piece not yet sent", false, true, true, big + 100, KELDOR_NOT_OK,
         {failed, failed, failed}, {301, 314, -10512}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KELDOR_OK, prepare(LOBInsert)) << errorTexts();
        clearTable();
        s_server->control(std::string("\"cmd\": \"set\", \"lob_counts_after_data\": ") +
                          (c.countsAfterData ? "true" : "false"));
        ASSERT_EQ(KELDOR_OK, run("INSERT INTO bdx (k) VALUES (1)"));
        const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 1);
        const std::set<Cell> waiting = c.nclobFollows ? std::set<Cell>{{1, 3}, {1, 4}} : std::set<Cell>{{1, 3}};
        bindRows(3, waiting, true, {{10, 10}, {c.blob, 20}, {30, 30}});
        clearLog();
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        short index = 0;
        void* data = nullptr;
        ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
        if (c.whilePut) {
            faultNext("error", 17);
            EXPECT_EQ(c.result, putCell({1, 3}));
        } else {
            ASSERT_EQ(KELDOR_OK, putCell({1, 3})) << errorTexts();
            faultNext("error", 17);
            EXPECT_EQ(c.result, statement->nextParameter(index, data));
        }
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
        EXPECT_EQ(2u, executes());
        EXPECT_EQ(c.statuses, statuses());
        std::vector<int> codes;
        for (const auto& entry : keldor::test::errorList(statement->applicationCheckError()))
            codes.push_back(entry.first);
        EXPECT_EQ(c.codes, codes);
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    }
}

// A row after the waiting one whose value cannot be converted ends the
// batch; the errors of the requests sent before stay, and every failed
// row keeps one error in row order: the server's for row 2 of the first
// request, -10512 for the waiting row that was not sent, the conversion
// error for row 4.
TEST_F(BatchDataAtExecutionTest, AConversionErrorAfterTheWaitingRowKeepsTheErrorsOfEachRow) {
    ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
    clearTable();
    const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 2);
    bindRows(4, {{2, 2}}, false);
    ints[0][1] = ints[0][0];  // row 2 repeats the key of row 1
    // z as text; row 4's length is no valid length or indicator.
    char texts[4][3] = {"14", "24", "34", "44"};
    KELDOR_Length lengths[4] = {2, 2, 2, -7};
    ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_ASCII, texts, lengths, 3));
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    std::vector<Cell> handedOut;
    std::vector<size_t> executesThen;
    EXPECT_EQ(KELDOR_NOT_OK, runDialogue(handedOut, executesThen));
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
    EXPECT_EQ((std::vector<Cell>{{2, 2}}), handedOut);
    const int failed = KELDOR_EXECUTE_FAILED;
    EXPECT_EQ((std::vector<int>{1, failed, failed, failed}), statuses());
    std::vector<int> codes;
    for (const auto& entry : keldor::test::errorList(statement->applicationCheckError())) codes.push_back(entry.first);
    ASSERT_EQ(3u, codes.size());
    EXPECT_EQ(301, codes[0]);
    EXPECT_EQ(-10512, codes[1]);
    EXPECT_EQ(-10307, codes[2]);
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "12", "13", "14"}}), storedIntegers(false));
}

// The value at execution of a waiting row is followed by the descriptors
// of a BLOB and an NCLOB bound directly. Whatever room the request has
// left after that value (the BLOB of the row before fills a small packet
// byte by byte up to it), the waiting value is asked for once and every
// row is stored with its values: a descriptor that does not fit grows the
// request, which then holds all three rows, rather than sending the rows
// before and asking for the value again in a new request.
TEST_F(BatchDataAtExecutionTest, ALOBDescriptorAfterAWaitingValueAsksForTheValueOnce) {
    KELDOR::PhysicalConnectionPtr session =
        connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection());
    const size_t packetsize = session->getPacketSize();
    const size_t small = 4096;
    KELDOR::TransportTesting::setPacketSize(*session, small);
    const std::set<Cell> waiting = {{1, 2}};
    size_t grown = 0;
    for (size_t blob = small - 240; blob <= small - 180; ++blob) {
        SCOPED_TRACE("BLOB of row 1: " + std::to_string(blob));
        clearTable();
        ASSERT_EQ(KELDOR_OK, prepare(LOBInsert)) << errorTexts();
        bindRows(3, waiting, true, {{blob, 10}, {10, 10}, {10, 10}});
        clearLog();
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        std::vector<Cell> handedOut;
        std::vector<size_t> executesThen;
        EXPECT_EQ(KELDOR_OK, runDialogue(handedOut, executesThen)) << errorTexts();
        EXPECT_EQ((std::vector<Cell>{{1, 2}}), handedOut);
        std::vector<long> sizes;
        for (const std::string& e : keldor::test::logEntries(log()))
            if (e.find("\"message_type\": 13") != std::string::npos)
                sizes.push_back(keldor::test::memberValue(e, "varpart_size"));
        if (sizes.size() == 1 && sizes[0] > long(small)) ++grown;
        EXPECT_EQ(std::vector<int>(3, 1), statuses());
        EXPECT_EQ(expectedIntegers(3, waiting, true), storedIntegers(true));
        expectStoredLOBs();
        if (HasFailure()) break;
    }
    KELDOR::TransportTesting::setPacketSize(*session, packetsize);
    // The sweep met the descriptors that did not fit behind the value.
    EXPECT_GT(grown, 0u);
}

// A waiting value that outgrows the request, which holds the row before
// it, grows the packet: the rows still go in one request.
TEST_F(BatchDataAtExecutionTest, AWaitingValueLargerThanTheRequestGrowsIt) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bdx (k, v) VALUES (?, ?)")) << errorTexts();
    clearTable();
    int keys[3] = {1, 2, 3};
    const std::string values = "abc";
    KELDOR_Length lengths[3] = {1, AtExecution, 1};
    ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(3));
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, values.data(), lengths, 1));
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    short index = 0;
    void* data = nullptr;
    ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
    EXPECT_EQ(2, index);
    EXPECT_EQ(values.data() + 1, data);
    std::string piece(600000, 'x');
    for (int i = 0; i < 3; ++i) {
        KELDOR_Length n = KELDOR_Length(piece.size());
        ASSERT_EQ(KELDOR_OK, statement->putData(piece.data(), &n)) << i << ": " << errorTexts();
    }
    EXPECT_EQ(KELDOR_OK, statement->nextParameter(index, data)) << errorTexts();
    EXPECT_EQ((std::vector<int>{1, 1, 1}), statuses());
    EXPECT_EQ(std::vector<std::string>{"Execute(5,3)"}, keldor::test::batchRequestWords(log()));
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "61"}, {"2", "1800000"}, {"3", "63"}}),
              sqlite("SELECT k, CASE WHEN length(v) > 1 THEN length(v) ELSE hex(v) END FROM bdx ORDER BY k"));
}

// nextParameter again without a putData for the parameter handed out ends
// the batch with -10304 naming that parameter; nothing was sent, and the
// statement expects no more data.
// Rows refused by the server in one request do not stop the next: the
// batch ends with their errors and the dialogue is over, also when the
// call that ends it runs out of memory.
TEST_F(BatchDataAtExecutionTest, ADialogueEndedWithRefusedRowsIsOver) {
    const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 2);
    struct Restore {
        KELDOR::Connection& connection;
        int rows;
        ~Restore() { KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rows); }
    } restore{connection, rowLimit};
    clearTable();
    const keldor::test::CallAnswer inserted = run("INSERT INTO bdx (k) VALUES (1)");
    ASSERT_EQ(KELDOR_OK, inserted.rc) << inserted.text;
    ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
    bindRows(4, {{1, 2}}, false);
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    short index = 0;
    void* data = nullptr;
    ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
    ASSERT_EQ(KELDOR_OK, putCell({1, 2})) << errorTexts();
    KELDOR_Retcode rc = KELDOR_NOT_OK;
    try {
        rc = statement->nextParameter(index, data);
    } catch (const std::bad_alloc&) {
    }
    EXPECT_EQ(KELDOR_NOT_OK, rc);
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ((std::vector<int>{KELDOR_EXECUTE_FAILED, 1, 1, 1}), statuses()) << errorTexts();
    try {
        EXPECT_EQ(KELDOR_NOT_OK, statement->nextParameter(index, data));
        EXPECT_EQ(-10200, error()) << errorTexts();
    } catch (const std::bad_alloc&) {
    }
}

// The call that ends that dialogue, with a shortage at each of its points
// in turn: whatever it meets, the dialogue is over when it returns.
TEST_F(BatchDataAtExecutionTest, ADialogueThatRunsOutOfMemoryIsOver) {
    keldor::test::FaultAllocator faults;
    struct Bed : keldor::test::ConnectingTestBed {
        explicit Bed(ubxc::allocator& allocator) : ConnectingTestBed(allocator) {}
    } bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    ASSERT_EQ(KELDOR_OK, bed.connectTo(s_server->ports[0], User, Password)) << bed.errorText();
    bed.connection.setAutoCommit(true);
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(bed.connection, 2);
    // The statement goes before the connection closes.
    struct Closing {
        KELDOR::Connection& connection;
        ~Closing() { connection.close(false, false, false); }
    } closing{bed.connection};
    const auto made = keldor::test::constructOwned<PreparedStatement>(bed.connection.allocator(), bed.connection);
    PreparedStatement& s = *made;
    const auto texts = [&] { return textsOf(s); };
    ASSERT_EQ(KELDOR_OK, s.prepare(IntegerInsert, KELDOR_IND_NTS, Ascii)) << texts();
    std::vector<int> keys{1, 2, 3, 4}, others{5, 6, 7, 8};
    std::vector<KELDOR_Length> sizes(4, 4), waiting{4, AtExecution, 4, 4};
    ASSERT_EQ(KELDOR_OK, s.setRowArraySize(4)) << texts();
    ASSERT_EQ(KELDOR_OK, s.bindParameter(1, KELDOR_HOSTTYPE_INT4, keys.data(), sizes.data(), 4, 0, 0, false))
        << texts();
    ASSERT_EQ(KELDOR_OK, s.bindParameter(2, KELDOR_HOSTTYPE_INT4, others.data(), waiting.data(), 4, 0, 0, false))
        << texts();
    for (unsigned p = 3; p <= 4; ++p)
        ASSERT_EQ(KELDOR_OK, s.bindParameter(p, KELDOR_HOSTTYPE_INT4, others.data(), sizes.data(), 4, 0, 0, false))
            << texts();
    const size_t failing = failEachAllocationInTurn(faults, 5000, [&](AllocationPoint& point) {
        clearTable();
        const keldor::test::CallAnswer inserted = run("INSERT INTO bdx (k) VALUES (1)");
        ASSERT_EQ(KELDOR_OK, inserted.rc) << inserted.text;
        ASSERT_EQ(KELDOR_NEED_DATA, s.executeBatchSelector()) << texts();
        short index = 0;
        void* data = nullptr;
        ASSERT_EQ(KELDOR_NEED_DATA, s.nextParameter(index, data)) << texts();
        int value = 9;
        KELDOR_Length length = 4;
        ASSERT_EQ(KELDOR_OK, s.putData(&value, &length)) << texts();
        KELDOR_Retcode rc = KELDOR_NOT_OK;
        point.failing([&] {
            try {
                rc = s.nextParameter(index, data);
            } catch (const std::bad_alloc&) {
            }
        });
        EXPECT_EQ(KELDOR_NOT_OK, rc);
        ASSERT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(s)) << texts();
    });
    EXPECT_GT(failing, 0u);
}

TEST_F(BatchDataAtExecutionTest, NextParameterWithoutPutDataEndsTheBatch) {
    ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
    clearTable();
    bindRows(3, {{1, 2}, {1, 3}}, false);
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    short index = 0;
    void* data = nullptr;
    // Before the first nextParameter nothing awaits data; the batch goes on.
    int value = 1;
    KELDOR_Length n = 4;
    EXPECT_EQ(KELDOR_NOT_OK, statement->putData(&value, &n));
    EXPECT_EQ(-10201, error());
    EXPECT_EQ(PreparedStatement::STATUS_PARAMDATA_BATCH, PreparedStatementTesting::status(*statement));
    ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
    EXPECT_EQ(2, index);
    EXPECT_EQ(KELDOR_NOT_OK, statement->nextParameter(index, data));
    EXPECT_EQ(-10304, error());
    EXPECT_EQ("Parameter/Column (2) not bound.", errorText());
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ(0u, executes());
    EXPECT_EQ(KELDOR_NOT_OK, statement->nextParameter(index, data));
    EXPECT_EQ(-10200, error());
}

// A waiting parameter whose indicator changed after execute (to NULL here)
// is not written with its bound value and handed out again: the batch ends
// with -10201, and nothing is sent.
TEST_F(BatchDataAtExecutionTest, AWaitingParameterThatNoLongerWaitsEndsTheBatch) {
    ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
    clearTable();
    bindRows(3, {{1, 2}, {1, 4}}, false);
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    short index = 0;
    void* data = nullptr;
    ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
    ASSERT_EQ(KELDOR_OK, putCell({1, 2})) << errorTexts();
    indicators[3][1] = KELDOR_IND_NULL;
    EXPECT_EQ(KELDOR_NOT_OK, statement->nextParameter(index, data));
    EXPECT_EQ(-10201, error()) << errorTexts();
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ(0u, executes());
    EXPECT_TRUE(storedIntegers(false).empty());
}

// The rows after the waiting one are read with the binding and the row
// count the batch began with: a new binding type or row array size during
// the dialogue is refused and every row is stored with its own values.
TEST_F(BatchDataAtExecutionTest, BindingSettingsChangedDuringTheDialogueAreRefused) {
    const struct {
        const char* what;
        std::function<KELDOR_Retcode()> change;
        std::function<KELDOR_Retcode()> restore;
    } cases[] = {
        {"binding type", [&] { return statement->setBindingType(16); },
         [&] { return statement->setBindingType(0); }},
        {"row array size", [&] { return statement->setRowArraySize(5); },
         [&] { return statement->setRowArraySize(3); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
        clearTable();
        const std::set<Cell> waiting = {{0, 2}};
        bindRows(3, waiting, false);
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        short index = 0;
        void* data = nullptr;
        ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, putCell({0, 2})) << errorTexts();
        EXPECT_EQ(KELDOR_NOT_OK, c.change());
        EXPECT_EQ(-10200, error()) << errorTexts();
        EXPECT_EQ(KELDOR_OK, statement->nextParameter(index, data)) << errorTexts();
        EXPECT_EQ((std::vector<int>{1, 1, 1}), statuses());
        EXPECT_EQ(expectedIntegers(3, waiting, false), storedIntegers(false));
        EXPECT_EQ(KELDOR_OK, c.restore()) << errorTexts();
    }
}

// A dialogue that ends because the application misuses it ends the batch
// as a refused request does: the error of the row the server refused in the
// request before stays in front, the misuse follows, and every failed row
// keeps one error. Rows 1 and 2 share a key (the first request of two
// rows); row 4 waits for parameters 2 and 4 in the second request.
TEST_F(BatchDataAtExecutionTest, AMisusedDialogueKeepsTheErrorsOfTheRequestsBefore) {
    int index = 0;
    void* data = nullptr;
    const auto named = [&](int asked) {
        index = asked;
        return statement->nextParameterByIndex(index, data);
    };
    const struct {
        const char* what;
        std::function<KELDOR_Retcode()> misuse;
        int error;
    } endings[] = {
        {"the second waiting parameter named first", [&] { return named(4); }, -10314},
        {"a parameter named again after its data",
         [&] {
             named(0);
             putCell({3, 2});
             return named(2);
         },
         -10313},
        {"no piece for a handed-out parameter",
         [&] {
             named(0);
             return named(0);
         },
         -10304},
        {"a second piece of an INTEGER",
         [&] {
             named(0);
             putCell({3, 2});
             return putCell({3, 2});
         },
         -10308},
    };
    const int failed = KELDOR_EXECUTE_FAILED;
    for (const auto& e : endings) {
        SCOPED_TRACE(e.what);
        ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
        clearTable();
        const int rowLimit = connection.getMaxNumberOfRecordsInBatch();
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 2);
        bindRows(4, {{3, 2}, {3, 4}}, false);
        ints[0][1] = ints[0][0];
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        const KELDOR_Retcode rc = e.misuse();
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, rowLimit);
        EXPECT_EQ(KELDOR_NOT_OK, rc);
        EXPECT_EQ((std::vector<int>{1, failed, failed, failed}), statuses());
        std::vector<int> codes;
        for (const auto& entry : keldor::test::errorList(statement->applicationCheckError()))
            codes.push_back(entry.first);
        EXPECT_EQ((std::vector<int>{301, e.error, -10512}), codes);
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    }
}

// An empty piece between the pieces of a BLOB larger than the request is
// taken, also once the request has gone out and the rest of the value
// travels in write-LOB requests: the dialogue ends as the same one without
// empty pieces does, the oracle, and every row is stored with its whole
// value. In a batch and for a single row.
TEST_F(BatchDataAtExecutionTest, EmptyPiecesOfALOBWrittenAfterTheExecuteAreTaken) {
    const size_t big = 3u << 20;
    const struct {
        const char* what;
        size_t rows;
        Cell waiting;
        std::vector<LOBSizes> lobs;
    } cases[] = {
        {"row 2 of 3 waits", 3, {1, 3}, {{10, 10}, {big, 20}, {30, 30}}},
        {"a single row", 1, {0, 3}, {{big, 20}}},
    };
    const std::vector<unsigned char> value = blobValue(big);
    for (const auto& c : cases) {
        std::vector<int> oracleStatuses;
        for (const bool emptyPieces : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (emptyPieces ? ", empty pieces between" : ", the oracle"));
            ASSERT_EQ(KELDOR_OK, prepare(LOBInsert)) << errorTexts();
            clearTable();
            bindRows(c.rows, {c.waiting}, true, c.lobs);
            ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
            short index = 0;
            void* data = nullptr;
            ASSERT_EQ(KELDOR_NEED_DATA, statement->nextParameter(index, data)) << errorTexts();
            ASSERT_EQ(c.waiting.first, rowOf(3, data));
            unsigned char none = 0;
            for (size_t at = 0; at < value.size();) {
                KELDOR_Length n = KELDOR_Length(std::min<size_t>(65536, value.size() - at));
                ASSERT_EQ(KELDOR_OK, statement->putData(const_cast<unsigned char*>(value.data()) + at, &n))
                    << errorTexts();
                at += size_t(n);
                KELDOR_Length empty = 0;
                if (emptyPieces) {
                    ASSERT_EQ(KELDOR_OK, statement->putData(&none, &empty))
                        << "after " << at << " bytes " << errorTexts();
                }
            }
            EXPECT_EQ(KELDOR_OK, statement->nextParameter(index, data)) << errorTexts();
            if (!emptyPieces) oracleStatuses = statuses();
            EXPECT_EQ(oracleStatuses, statuses());
            expectStoredLOBs();
        }
    }
}

// Every way a batch dialogue ends in failure ends it, and the next
// execution hands out the same waiting cells from the first one again and
// stores every row with the values given then, nothing of the failed try.
TEST_F(BatchDataAtExecutionTest, AFailedBatchDialogueLeavesTheStatementReadyForANewOne) {
    ASSERT_EQ(KELDOR_OK, prepare(IntegerInsert)) << errorTexts();
    const std::set<Cell> waiting = {{1, 2}, {2, 3}};
    short index = 0;
    void* data = nullptr;
    const auto named = [&] { return statement->nextParameter(index, data); };
    const struct {
        const char* what;
        std::function<KELDOR_Retcode()> fail;
        int error;
    } endings[] = {
        {"no piece for a handed-out cell", [&] { named(); return named(); }, -10304},
        {"a second piece of an INTEGER",
         [&] {
             named();
             putCell({1, 2});
             int more = 5;
             KELDOR_Length n = 4;
             return statement->putData(&more, &n);
         },
         -10308},
        {"naming an unregistered parameter", [&] {
             named();
             putCell({1, 2});
             int unregistered = 9;
             return statement->nextParameterByIndex(unregistered, data);
         },
         -10300},
        {"the server refuses the request", [&] {
             named();
             putCell({1, 2});
             faultNext("error", 13);
             named();
             putCell({2, 3});
             return named();
         },
         314},
    };
    for (const auto& e : endings) {
        SCOPED_TRACE(e.what);
        clearTable();
        bindRows(3, waiting, false);
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        EXPECT_NE(KELDOR_OK, e.fail());
        EXPECT_EQ(e.error, error()) << errorTexts();
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));

        clearTable();
        ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
        std::vector<Cell> handedOut;
        std::vector<size_t> executesThen;
        EXPECT_EQ(KELDOR_OK, runDialogue(handedOut, executesThen)) << errorTexts();
        EXPECT_EQ((std::vector<Cell>{{1, 2}, {2, 3}}), handedOut);
        EXPECT_EQ(expectedIntegers(3, waiting, false), storedIntegers(false));
    }
}

}  // namespace
