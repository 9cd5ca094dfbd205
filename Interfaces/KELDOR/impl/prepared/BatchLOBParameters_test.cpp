// LOB parameters of array executions against the loopback test server:
// rows each with a BLOB and an NCLOB, small ones riding in the Execute
// requests and large ones continued in write-LOB requests, the requests
// and their order as the server logged them, the row counts with and
// without the server counting rows only after their LOB data, and the
// values the server's SQLite file holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"

namespace {

using KELDOR::PreparedStatementTesting;
using keldor::test::blobValue;
using keldor::test::logEntries;
using keldor::test::nclobValue;

constexpr int Failed = KELDOR_EXECUTE_FAILED;

// One row of a batch: its key and the sizes of its two LOBs.
struct LOBRow {
    int key;
    size_t blob;   // bytes
    size_t nclob;  // UTF-16 code units, a multiple of 10
};

class BatchLOBParametersTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(
            connectWithTable("CREATE TABLE IF NOT EXISTS bl_lobs (k INTEGER PRIMARY KEY, b BLOB, n NCLOB)"));
        clearTable();
    }
    void TearDown() override {
        s_server->control("\"cmd\": \"set\", \"lob_counts_after_data\": false");
        PreparedExecutionTestBed::TearDown();
    }

    void clearTable() {
        const keldor::test::CallAnswer answer = run("DELETE FROM bl_lobs");
        EXPECT_TRUE(answer.rc == KELDOR_OK || answer.rc == KELDOR_NO_DATA_FOUND)
            << answer.rc << " " << answer.text;
    }
    // Binds the rows column-wise: keys, BLOBs as binary, NCLOBs as UTF-8.
    void bindRows(const std::vector<LOBRow>& rows) {
        keys.clear();
        blobs.clear();
        nclobs.clear();
        size_t blobStride = 1, nclobStride = 1;
        for (const LOBRow& r : rows) {
            keys.push_back(r.key);
            blobs.push_back(blobValue(r.blob));
            nclobs.push_back(nclobValue(r.nclob));
            blobStride = std::max(blobStride, blobs.back().size());
            nclobStride = std::max(nclobStride, nclobs.back().size());
        }
        blobArray.assign(blobStride * rows.size(), 0);
        nclobArray.assign(nclobStride * rows.size(), 0);
        blobLengths.clear();
        nclobLengths.clear();
        for (size_t i = 0; i < rows.size(); ++i) {
            std::copy(blobs[i].begin(), blobs[i].end(), blobArray.begin() + i * blobStride);
            std::copy(nclobs[i].begin(), nclobs[i].end(), nclobArray.begin() + i * nclobStride);
            blobLengths.push_back(KELDOR_Length(blobs[i].size()));
            nclobLengths.push_back(KELDOR_Length(nclobs[i].size()));
        }
        ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(KELDOR_Length(rows.size()))) << errorTexts();
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys.data(), nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blobArray.data(), blobLengths.data(),
                                  KELDOR_Length(blobStride)));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_UTF8, nclobArray.data(), nclobLengths.data(),
                                  KELDOR_Length(nclobStride)));
    }

    // Every row holds the oracle's values in the server's SQLite file.
    void expectStored(const std::vector<LOBRow>& rows) {
        std::string list;
        for (const LOBRow& r : rows)
            list += "(" + std::to_string(r.key) + ", " + std::to_string(r.blob) + ", " + std::to_string(r.nclob) + "), ";
        const auto wrong = keldor::test::pythonRows(
            "Interfaces/KELDOR/impl/lob", "batch_lob_oracle",
            "mismatches('" + s_server->databasePath() + "', 'bl_lobs', [" + list + "])");
        for (const auto& line : wrong) ADD_FAILURE() << "row " << line[0] << ", column " << line[1] << ": " << line[2];
    }
    std::vector<int> statuses() const {
        const int* s = statement->getRowStatus();
        return std::vector<int>(s, s + statement->getRowArraySize());
    }
    std::string everyErrorText() const {
        return keldor::test::allErrorTexts(statement->applicationCheckError());
    }

    std::vector<int> keys;
    std::vector<std::vector<unsigned char>> blobs, nclobs;
    std::vector<unsigned char> blobArray, nclobArray;
    std::vector<KELDOR_Length> blobLengths, nclobLengths;
};

// A request packet holds 1 MB: a row whose LOB data does not fit ends its
// request, and the rest of that LOB follows in write-LOB requests before
// the next request; rows count from the Execute reply, or, when the server
// counts only after the LOB data, from the reply of the last write-LOB
// request.
TEST_F(BatchLOBParametersTest, RowsWithLargeLOBsSpreadOverRequestsAndWriteLOBs) {
    const std::vector<LOBRow> rows = {{1, 0, 0},       {2, 1000, 1000}, {3, 600000, 600000},
                                      {4, 10, 10},     {5, 3u << 20, 20}, {6, 5, 10}};
    const std::vector<std::string> expected = {"Execute(4,3)", "WriteLOB*", "Execute(2,2)", "WriteLOB*",
                                               "Execute(1,1)"};
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
    for (const bool countsAfterData : {false, true}) {
        SCOPED_TRACE(countsAfterData ? "rows counted after their LOB data" : "rows counted at once");
        s_server->control(std::string("\"cmd\": \"set\", \"lob_counts_after_data\": ") +
                          (countsAfterData ? "true" : "false"));
        clearTable();
        bindRows(rows);
        clearLog();
        ASSERT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorTexts();
        EXPECT_EQ(std::vector<int>(rows.size(), 1), statuses());
        EXPECT_EQ(expected, keldor::test::collapseWriteLOBs(keldor::test::batchRequestWords(log())));
        expectStored(rows);
    }
}

// Rows whose LOBs all fit travel in one request with their data behind
// each row, and no write-LOB request follows.
TEST_F(BatchLOBParametersTest, SmallLOBsOfEveryRowRideInOneExecute) {
    std::vector<LOBRow> rows;
    for (int k = 1; k <= 40; ++k) rows.push_back({k, size_t(k * 97 % 3000), size_t(k * 30)});
    rows[7] = {8, 0, 0};
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
    bindRows(rows);
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorTexts();
    EXPECT_EQ(std::vector<int>(rows.size(), 1), statuses());
    EXPECT_EQ(std::vector<std::string>{"Execute(5,40)"}, keldor::test::batchRequestWords(log()));
    expectStored(rows);
}

// Row-wise binding: each row's LOB value and indicator are found one row
// size apart, the last row's BLOB too large for the request.
TEST_F(BatchLOBParametersTest, RowWiseBoundLOBsOfEveryRowArrive) {
    struct Row {
        int key;
        KELDOR_Length blobLength;
        const unsigned char* blob;
        KELDOR_Length nclobLength;
        unsigned char nclob[400];
    };
    const std::vector<LOBRow> rows = {{1, 7, 20}, {2, 0, 0}, {3, 2u << 20, 200}};
    const std::vector<unsigned char> bigBlob = blobValue(2u << 20);
    Row bound[3];
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::vector<unsigned char> nclob = nclobValue(rows[i].nclob);
        bound[i].key = rows[i].key;
        bound[i].blobLength = KELDOR_Length(rows[i].blob);
        bound[i].blob = bigBlob.data();  // every row's BLOB starts as the big one does
        bound[i].nclobLength = KELDOR_Length(nclob.size());
        std::copy(nclob.begin(), nclob.end(), bound[i].nclob);
    }
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
    ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(3));
    ASSERT_EQ(KELDOR_OK, statement->setBindingType(sizeof(Row)));
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &bound[0].key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, statement->bindParameterAddr(2, KELDOR_HOSTTYPE_BINARY, &bound[0].blob,
                                                      &bound[0].blobLength, 0, false, false));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_UTF8, bound[0].nclob, &bound[0].nclobLength, 400));
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorTexts();
    EXPECT_EQ((std::vector<int>{1, 1, 1}), statuses());
    EXPECT_EQ((std::vector<std::string>{"Execute(5,3)", "WriteLOB*"}), keldor::test::collapseWriteLOBs(keldor::test::batchRequestWords(log())));
    expectStored(rows);
}

// The bytes of an Execute request's varpart before the data of its
// parameters part: the segment header, the parts before it, its header.
long parametersOffset(const std::string& entry) {
    long used = 24 + 16;
    const size_t parameters = entry.find("\"kind_name\": \"Parameters\"");
    for (size_t at = entry.find("\"buffer_length\": ", entry.find("\"parts\": ["));
         at != std::string::npos && at < parameters; at = entry.find("\"buffer_length\": ", at + 1))
        used += 16 + (std::stol(entry.substr(at + 17)) + 7) / 8 * 8;
    return used;
}

// A LOB descriptor that does not fit behind the values of a request's
// first row grows the packet as a value does; the row is not sent empty
// again and again. `left` is the room the row's values leave: a BLOB
// descriptor takes 10 bytes.
TEST_F(BatchLOBParametersTest, ADescriptorThatDoesNotFitTheFirstRowGrowsThePacket) {
    // Without distribution no session context part changes the room of a
    // request between executions.
    disconnect();
    ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "OFF"}}));
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS bl_grow (k INTEGER, v VARBINARY(5000000), b BLOB)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_grow VALUES (?, ?, ?)")) << errorTexts();
    int keys[2] = {1, 2};
    std::vector<unsigned char> values(2000000, 0x5A);
    const std::vector<unsigned char> blob = blobValue(100);
    KELDOR_Length valueLengths[2] = {10, 10}, blobLengths[2] = {100, 100};
    ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(2));
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, values.data(), valueLengths, 1000000));
    // Both rows' BLOBs are the same bytes.
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, blob.data(), blobLengths, 0));
    std::string blobHex;
    for (unsigned char c : blob) blobHex += "0123456789ABCDEF"[c >> 4], blobHex += "0123456789ABCDEF"[c & 15];
    auto execute = [&](int key) {
        keys[0] = key;
        keys[1] = key + 1;
        clearLog();
        EXPECT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorTexts();
        for (const std::string& entry : logEntries(log()))  // the request of the first row
            if (entry.find(ExecuteRequest) != std::string::npos) return entry;
        return std::string();
    };
    const std::string probe = execute(1);
    const long packet = keldor::test::memberValue(probe, "varpart_size");
    const long room = packet - parametersOffset(probe);
    ASSERT_GT(room, 500000);
    int key = 1;
    for (const long left : {0L, 1L, 9L, 10L, 24L}) {
        SCOPED_TRACE("room left " + std::to_string(left));
        key += 10;
        // The first row's values: the key (5 bytes) and the binary value
        // (type, 5-byte length prefix and the bytes).
        valueLengths[0] = room - left - 5 - 6;
        const std::string request = execute(key);
        ASSERT_EQ(parametersOffset(probe), parametersOffset(request));
        EXPECT_EQ((std::vector<int>{1, 1}), statuses());
        EXPECT_EQ(left < 10, keldor::test::memberValue(request, "varpart_size") > packet);
        EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(valueLengths[0]), "1"}, {"10", "1"}}),
                  sqlite("SELECT length(v), hex(b) = '" + blobHex + "' FROM bl_grow WHERE k IN (" +
                         std::to_string(key) + ", " + std::to_string(key + 1) + ") ORDER BY k"));
    }
}

// A row the server refuses (a duplicate key) fails with the server's
// error while the other rows' LOB data still goes: the refused row's LOB
// gets no locator and sends nothing, the batch goes on and ends with 1.
TEST_F(BatchLOBParametersTest, ARefusedRowDropsItsLOBsAndTheOthersAreWritten) {
    struct Case {
        const char* what;
        std::vector<LOBRow> rows;
        std::vector<int> statuses;
        std::vector<std::string> requests;
    };
    const size_t big = 3u << 20;
    const std::vector<Case> cases = {
        {"a small row refused before a large one",
         {{1, 10, 10}, {50, 20, 20}, {3, big, 2000}},
         {1, Failed, 1},
         {"Execute(5,3)", "WriteLOB*"}},
        {"the row with the large LOB refused",
         {{1, 10, 10}, {50, big, 2000}, {3, 30, 30}},
         {1, Failed, 1},
         {"Execute(4,2)", "Execute(1,1)"}},
    };
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearTable();
        ASSERT_EQ(KELDOR_OK, run("INSERT INTO bl_lobs VALUES (50, NULL, NULL)"));
        bindRows(c.rows);
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, statement->executeBatchSelector());
        EXPECT_EQ(c.statuses, statuses()) << everyErrorText();
        EXPECT_EQ(1u, statement->applicationCheckError().getErrorCount()) << everyErrorText();
        EXPECT_NE(std::string::npos, errorText().find("UNIQUE")) << errorTexts();
        EXPECT_EQ(c.requests, keldor::test::collapseWriteLOBs(keldor::test::batchRequestWords(log())));
        expectStored({c.rows[0], c.rows[2]});
    }
}

// A warning in the reply to any request of a batch whose LOB data goes on
// in write-LOB requests stays in the statement's error object, whatever
// requests follow it: on an Execute the batch answers
// KELDOR_SUCCESS_WITH_INFO, on a write-LOB request KELDOR_OK, every row is
// stored. The LOB row ends the batch or a request follows it, and the
// server counts the rows at once or after their LOB data. The rows are
// each request message type the batch sends; none that a clean run sends
// may lack its row.
TEST_F(BatchLOBParametersTest, AWarningOfAnyRequestIsKept) {
    enum class At { Executing };
    const char* const atNames[] = {"the execute"};
    const size_t big = 3u << 20;
    const struct Case {
        int messageType;
        At at;
        const char* what;
        bool rowAfter;         // a third row follows in a request of its own
        bool countsAfterData;  // the server counts the rows after their LOB data
        KELDOR_Retcode warned; // the batch's answer with the warning
    } cases[] = {
        {13, At::Executing, "the LOB row ends the batch", false, false, KELDOR_SUCCESS_WITH_INFO},
        {17, At::Executing, "the LOB row ends the batch", false, false, KELDOR_OK},
        {13, At::Executing, "the LOB row ends the batch, counted after its data", false, true,
         KELDOR_SUCCESS_WITH_INFO},
        {17, At::Executing, "the LOB row ends the batch, counted after its data", false, true, KELDOR_OK},
        {13, At::Executing, "a request follows the LOB row", true, false, KELDOR_SUCCESS_WITH_INFO},
        {17, At::Executing, "a request follows the LOB row", true, false, KELDOR_OK},
    };
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
    keldor::test::RequestWarningRows<At> warnings(*s_server);
    const auto runBatch = [&](const Case& c, const Case* warned) {
        std::vector<LOBRow> rows = {{1, 10, 10}, {2, big, 20}};
        if (c.rowAfter) rows.push_back({3, 30, 30});
        s_server->control(std::string("\"cmd\": \"set\", \"lob_counts_after_data\": ") +
                          (c.countsAfterData ? "true" : "false"));
        clearTable();
        bindRows(rows);
        const KELDOR_Retcode rc =
            warnings.runOneCall(warned, At::Executing, [&] { return statement->executeBatchSelector(); });
        EXPECT_EQ(warned != nullptr, warnings.faulted()) << "the batch sends no request of the row's type";
        EXPECT_EQ(warned != nullptr ? c.warned : KELDOR_OK, rc) << everyErrorText();
        EXPECT_EQ(warned != nullptr, statement->applicationCheckError().isWarning()) << everyErrorText();
        EXPECT_EQ(std::vector<int>(rows.size(), 1), statuses());
        expectStored(rows);
    };
    warnings.runEachRow(cases, atNames, runBatch);
}

// A LOB handle is written only after the execute returns, and a batch
// gives its handles nothing to write to: a row that would open one would be
// stored with an empty LOB. That row is refused with -10345 naming the
// handle's parameter, as a value that cannot be converted: the rows before
// it are stored, the rows after it are not processed. Rows whose indicator
// opens no handle run, whether the server counts the rows at once or only
// after their LOB data.
TEST_F(BatchLOBParametersTest, OnlyARowThatWouldOpenALOBHandleIsRefused) {
    constexpr KELDOR_Length Opens = 0;  // an indicator that opens a handle for writing
    struct Case {
        const char* name;
        std::vector<KELDOR_Length> indicators;
        std::vector<int> statuses;
        std::vector<int> errors;  // the error codes in the order of the rows
        const char* stored;       // the keys stored, and whether their CLOB is NULL
    };
    const std::vector<Case> cases = {
        {"NULL rows", {KELDOR_IND_NULL, KELDOR_IND_NULL}, {1, 1}, {}, "1:1,2:1"},
        {"a handle last", {KELDOR_IND_NULL, Opens}, {1, Failed}, {-10345}, "1:1"},
        {"a handle first", {Opens, KELDOR_IND_NULL}, {Failed, Failed}, {-10345, -10512}, ""},
    };
    for (const bool countsAfterData : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.name) + (countsAfterData ? ", counted after the LOB data" : ""));
            clearTable();
            s_server->control(std::string("\"cmd\": \"set\", \"lob_counts_after_data\": ") +
                              (countsAfterData ? "true" : "false"));
            ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
            int keys[2] = {1, 2};
            const std::vector<unsigned char> blob = blobValue(20);
            KELDOR_Length blobLengths[2] = {10, 20};
            KELDOR::LOBData handles[2] = {};
            KELDOR_Length indicators[2] = {k.indicators[0], k.indicators[1]};
            ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(2));
            ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, 4));
            ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blob.data(), blobLengths, 0));
            ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_UTF8_CLOB, handles, indicators, sizeof handles[0]));
            const KELDOR_Retcode rc = statement->executeBatchSelector();
            EXPECT_EQ(k.errors.empty() ? KELDOR_OK : KELDOR_NOT_OK, rc) << errorTexts();
            EXPECT_EQ(k.statuses, statuses());
            std::vector<int> errors;
            std::vector<std::string> texts;
            for (const auto& entry : keldor::test::errorList(statement->applicationCheckError())) {
                errors.push_back(entry.first);
                texts.push_back(entry.second);
            }
            EXPECT_EQ(k.errors, errors);
            if (!k.errors.empty() && !texts.empty()) {
                EXPECT_EQ("LOB parameter type unsupported in array commands (parameter 3)", texts.front());
            }
            std::string stored;
            for (const auto& row : sqlite("SELECT k, n IS NULL FROM bl_lobs ORDER BY k"))
                stored += (stored.empty() ? "" : ",") + row[0] + ":" + row[1];
            EXPECT_EQ(k.stored, stored);
            statement->clearParameters(true, true);
        }
    }
}

// A row whose LOB waits for data at execution stops the fill with the
// LOB's descriptor written and the LOB registered for the application's
// pieces; the rows before it wait in the open request.
TEST_F(BatchLOBParametersTest, ALOBGivenAtExecutionStopsTheRowWithItsDescriptorWritten) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorTexts();
    bindRows({{1, 10, 10}, {2, 20, 20}, {3, 30, 30}});
    blobLengths[1] = KELDOR_IND_DATA_AT_EXEC;
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->executeBatchSelector()) << errorTexts();
    EXPECT_EQ(KELDOR::PreparedStatement::STATUS_PARAMDATA_BATCH, PreparedStatementTesting::status(*statement));
    KELDOR::PreparedStatement::DataAtExecuteDescriptor& d = PreparedStatementTesting::paramData(*statement);
    const auto& registered = PreparedStatementTesting::waitingParameters(d);
    EXPECT_EQ(std::vector<unsigned>{2}, std::vector<unsigned>(registered.begin(), registered.end()));
    EXPECT_EQ(1, PreparedStatementTesting::inputCursor(d));
    EXPECT_EQ(0u, PreparedStatementTesting::integralCount(d));
    const KELDOR::Conversion::WriteLOB* waiting = statement->getWriteLOB(2, 2);
    ASSERT_NE(nullptr, waiting);
    EXPECT_NE(0, waiting->getParameterLOBFieldOffset());
    EXPECT_NE(nullptr, statement->getWriteLOB(3, 2));
    EXPECT_EQ(0u, executes());
}

}  // namespace
