// LOB parameters of array executions against the loopback test server:
// rows each with a BLOB and an NCLOB, small ones riding in the Execute
// requests and large ones continued in write-LOB requests, the requests
// and their order as the server logged them, the row counts with and
// without the server counting rows only after their LOB data, and the
// values the server's SQLite file holds afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/PreparedExecutionTesting.hpp"

namespace {

using keldor::test::logEntries;

constexpr int Failed = KELDOR_EXECUTE_FAILED;

// The values of lob_oracle: BLOB bytes, and NCLOB text of `units` UTF-16
// code units (a multiple of its 10-unit sample) as UTF-8.
std::vector<unsigned char> blobValue(size_t size) {
    std::vector<unsigned char> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
    return v;
}

std::vector<unsigned char> nclobValue(size_t units) {
    static const std::string sample = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z\xF0\x90\x8D\x88 \xE4\xB8\xAD";
    std::vector<unsigned char> v;
    v.reserve(units / 10 * sample.size());
    for (size_t i = 0; i < units / 10; ++i) v.insert(v.end(), sample.begin(), sample.end());
    return v;
}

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
        ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
        connection.setAutoCommit(true);
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS bl_lobs (k INTEGER PRIMARY KEY, b BLOB, n NCLOB)"));
        clearTable();
    }
    void TearDown() override {
        s_server->control("\"cmd\": \"set\", \"lob_counts_after_data\": false");
        PreparedExecutionTestBed::TearDown();
    }

    void clearTable() {
        const KELDOR_Retcode rc = run("DELETE FROM bl_lobs");
        EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND) << rc;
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
        ASSERT_EQ(KELDOR_OK, statement->setRowArraySize(KELDOR_Length(rows.size())));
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
            "Interfaces/KELDOR/impl", "batch_lob_oracle",
            "mismatches('" + s_server->databasePath() + "', 'bl_lobs', [" + list + "])");
        for (const auto& line : wrong) ADD_FAILURE() << "row " << line[0] << ", column " << line[1] << ": " << line[2];
    }
    std::vector<int> statuses() const {
        const int* s = statement->getRowStatus();
        return std::vector<int>(s, s + statement->getRowArraySize());
    }

    std::vector<int> keys;
    std::vector<std::vector<unsigned char>> blobs, nclobs;
    std::vector<unsigned char> blobArray, nclobArray;
    std::vector<KELDOR_Length> blobLengths, nclobLengths;
};

// The requests of the log, one word each: the message type, and for an
// Execute its parameters part as "Execute(<attributes>,<rows>)"; a LOB
// flags part is named too.
std::vector<std::string> requests(const std::string& log) {
    std::vector<std::string> out;
    for (const std::string& entry : logEntries(log)) {
        const std::string typeKey = "\"message_type_name\": \"";
        const size_t t = entry.find(typeKey);
        if (t == std::string::npos) continue;
        const std::string type = entry.substr(t + typeKey.size(), entry.find('"', t + typeKey.size()) -
                                                                      t - typeKey.size());
        if (type != "Execute" && type != "WriteLOB") continue;
        std::string word = type;
        const std::string marker = "\"kind_name\": \"Parameters\", \"attributes\": ";
        const size_t p = entry.find(marker);
        if (p != std::string::npos) {
            const int attributes = std::stoi(entry.substr(p + marker.size()));
            const size_t c = entry.find("\"argument_count\": ", p) + 18;
            word += "(" + std::to_string(attributes) + "," + entry.substr(c, entry.find_first_of(",}", c) - c) + ")";
        }
        if (entry.find("\"LOBFlags\"") != std::string::npos) word += "+LOBFlags";
        out.push_back(word);
    }
    return out;
}

// Consecutive write-LOB requests as one "WriteLOB*".
std::vector<std::string> collapsed(const std::vector<std::string>& words) {
    std::vector<std::string> out;
    for (const std::string& w : words) {
        const std::string word = w == "WriteLOB" ? "WriteLOB*" : w;
        if (out.empty() || out.back() != word || word != "WriteLOB*") out.push_back(word);
    }
    return out;
}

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
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorText();
    for (const bool countsAfterData : {false, true}) {
        SCOPED_TRACE(countsAfterData ? "rows counted after their LOB data" : "rows counted at once");
        s_server->control(std::string("\"cmd\": \"set\", \"lob_counts_after_data\": ") +
                          (countsAfterData ? "true" : "false"));
        clearTable();
        bindRows(rows);
        clearLog();
        ASSERT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorText();
        EXPECT_EQ(std::vector<int>(rows.size(), 1), statuses());
        EXPECT_EQ(expected, collapsed(requests(log())));
        expectStored(rows);
    }
}

// Rows whose LOBs all fit travel in one request with their data behind
// each row, and no write-LOB request follows.
TEST_F(BatchLOBParametersTest, SmallLOBsOfEveryRowRideInOneExecute) {
    std::vector<LOBRow> rows;
    for (int k = 1; k <= 40; ++k) rows.push_back({k, size_t(k * 97 % 3000), size_t(k * 30)});
    rows[7] = {8, 0, 0};
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO bl_lobs VALUES (?, ?, ?)")) << errorText();
    bindRows(rows);
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorText();
    EXPECT_EQ(std::vector<int>(rows.size(), 1), statuses());
    EXPECT_EQ(std::vector<std::string>{"Execute(5,40)"}, requests(log()));
    expectStored(rows);
}

}  // namespace
