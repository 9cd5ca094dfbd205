// The row set as LOB host against the loopback test server: a LOB handle
// of a result row measured, searched, closed and kept alive through the
// row set (the value and positions from Python, lob_oracle.py); a LOB kept
// alive stays readable after its result set closed, and the server is told
// to close the cursor only once that LOB is closed. The read-LOB is made
// from the row's descriptor here, as a LOB column's translator makes it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBServerTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/ResultDataHolders.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace KELDOR;

class RowSetLOBTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(bed.connect()); }
    void TearDown() override {
        if (st != nullptr) bed.c.releaseStatement(st);
    }

    // A result row of key (its LOB columns cannot be described by a
    // result set yet, so the row's key stands in as column 1) with the
    // BLOB's read-LOB, made from the value's descriptor, registered with
    // the row set under that column and row, and a BLOB handle of the row set.
    // With `openCursor` the row comes from a result of more rows than the
    // first reply carries, so the server cursor stays open.
    ResultSet* openBLOB(int key, int inlineBytes, bool openCursor = false) {
        bed.setInline(inlineBytes);
        st = bed.c.createStatement();
        if (st == nullptr) {
            ADD_FAILURE() << bed.connecting.errorText();
            return nullptr;
        }
        std::string sql = "SELECT k FROM lobs WHERE k = " + std::to_string(key);
        if (openCursor) {
            std::string values = "INSERT INTO many_keys VALUES (0)";
            for (int k = 1; k < 100; ++k) values += ", (" + std::to_string(k) + ")";
            for (const std::string& text : {std::string("CREATE TABLE many_keys (k INT)"), values}) {
                EXPECT_EQ(st->execute(text.c_str(), static_cast<long long>(text.size()),
                                      KELDOR_StringEncodingType::UTF8, true, false),
                          KELDOR_OK)
                    << st->applicationCheckError().getErrorText();
            }
            sql = "SELECT k FROM many_keys ORDER BY k";
        }
        EXPECT_EQ(st->execute(sql.c_str(), static_cast<long long>(sql.size()), KELDOR_StringEncodingType::UTF8, true,
                              false),
                  KELDOR_OK)
            << st->applicationCheckError().getErrorText();
        ResultSet* rs = st->getResultSet();
        if (rs == nullptr) return nullptr;
        EXPECT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        const int64_t row = rs->getDefaultRow();
        readlob = bed.queryLOB("blob", key, row);
        if (readlob == nullptr) return nullptr;
        rowset = rs->getRowSet();
        // The row set owns the read-LOB and the handle once each is
        // registered; one it could not register is the test's to free.
        try {
            rowset->addReadLOB(readlob);
        } catch (const ubxc::bad_alloc&) {
            readlob->~ReadLOB();
            bed.c.allocator().deallocate(readlob);
            readlob = nullptr;
            ADD_FAILURE() << "bad_alloc: the row set could not register the read-LOB";
            return nullptr;
        }
        ubxc::allocator& allocator = rowset->RuntimeItem::allocator();
        void* lobblock = allocator.allocate(sizeof(LOB));
        lob = new (lobblock) LOB(1, row, KELDOR_HOSTTYPE_BLOB, true, readlob->getLocatorID(), *rowset);
        try {
            rowset->addLOB(lob);
        } catch (const ubxc::bad_alloc&) {
            lob->~LOB();
            allocator.deallocate(lobblock);
            lob = nullptr;
            ADD_FAILURE() << "bad_alloc: the row set could not register the LOB handle";
            return nullptr;
        }
        return rs;
    }
    std::string pythonFind(long size, const std::string& patternHex, long start) {
        std::vector<std::vector<std::string>> rows = keldor::test::pythonRows(
            "Interfaces/KELDOR/impl/lob", "lob_oracle",
            "find('blob', " + std::to_string(size) + ", '" + patternHex + "', " + std::to_string(start) + ")");
        return rows.empty() || rows[0].empty() ? "" : rows[0][0];
    }

    keldor::test::LOBServerBed bed;
    Statement* st = nullptr;
    Conversion::ReadLOB* readlob = nullptr;
    RowSet* rowset = nullptr;
    LOB* lob = nullptr;
};

TEST_F(RowSetLOBTest, LengthSearchAndCloseGoThroughTheRowSet) {
    const long size = 300000;
    const int key = bed.seed("blob", size);
    ResultSet* rs = openBLOB(key, 100);
    ASSERT_NE(rs, nullptr);
    EXPECT_EQ(lob->getLength(), size);
    const std::vector<unsigned char> value = bed.expected("blob", size, "binary");
    ASSERT_EQ(value.size(), std::size_t(size));
    // Patterns taken from the value at several places, and one that is not
    // in it; the found position is Python's bytes.find + 1.
    for (long at : {0L, 5L, 126975L, 200001L}) {
        const std::string hex = keldor::test::toHex(value.data() + at, 3);
        KELDOR_Length start = 1;
        KELDOR_Length found = -99;
        const KELDOR_Retcode rc = lob->getData(nullptr, nullptr, 0, &start,
                                               const_cast<unsigned char*>(value.data() + at), 3, &found, false);
        const std::string expected = pythonFind(size, hex, 1);
        ASSERT_EQ(rc, KELDOR_OK) << at;
        EXPECT_EQ(std::to_string(found), expected) << at;
    }
    unsigned char absent[] = {0xde, 0xad, 0xbe, 0xef, 0x01, 0x02, 0x03, 0x04};
    KELDOR_Length found = -99;
    if (pythonFind(size, keldor::test::toHex(absent, sizeof absent), 1) == "0") {
        EXPECT_EQ(lob->getData(nullptr, nullptr, 0, nullptr, absent, sizeof absent, &found, false),
                  KELDOR_NO_DATA_FOUND);
        EXPECT_EQ(found, -99);
    }
    EXPECT_EQ(rowset->closeLOB(lob), KELDOR_OK);
    EXPECT_EQ(rowset->closeLOB(lob), KELDOR_OK);
    EXPECT_TRUE(readlob->isClosed());
}

// A find-LOB reply that carries a warning still carries the position: the
// row set reports Python's bytes.find + 1 and keeps the warning.
TEST_F(RowSetLOBTest, ASearchAnsweredWithAWarningReportsThePosition) {
    const long size = 1000;
    const int key = bed.seed("blob", size);
    ResultSet* rs = openBLOB(key, 0);
    ASSERT_NE(rs, nullptr);
    const std::vector<unsigned char> value = bed.expected("blob", size, "binary");
    const std::string expected = pythonFind(size, keldor::test::toHex(value.data() + 700, 3), 1);
    bed.server.control("\"cmd\": \"fault\", \"session\": " + std::to_string(bed.lastSession()) +
                       ", \"message_type\": 18, \"action\": \"warning_only\"");
    KELDOR_Length start = 1, found = -99;
    EXPECT_EQ(lob->getData(nullptr, nullptr, 0, &start, const_cast<unsigned char*>(value.data() + 700), 3, &found,
                           false),
              KELDOR_OK)
        << rowset->error().getErrorText();
    EXPECT_EQ(std::to_string(found), expected);
    EXPECT_EQ(rowset->error().getErrorCode(), 1000) << "the warning is kept";
    bed.server.control("\"cmd\": \"clear_faults\"");
}

// The SQL trace of a search names the pattern (hexadecimal for a BLOB)
// between the row and the start position, as the connection's does.
TEST_F(RowSetLOBTest, TheSearchTraceNamesThePattern) {
    const int key = bed.seed("blob", 1000);
    ResultSet* rs = openBLOB(key, 0);
    ASSERT_NE(rs, nullptr);
    const std::vector<unsigned char> value = bed.expected("blob", 1000, "binary");
    ASSERT_EQ(value.size(), 1000u);
    keldor::test::TraceCapture trace(bed.connecting.runtime);
    trace.start("s:a");
    KELDOR_Length start = 1, found = -99;
    EXPECT_EQ(lob->getData(nullptr, nullptr, 0, &start, const_cast<unsigned char*>(value.data() + 700), 3, &found,
                           false),
              KELDOR_OK)
        << rowset->error().getErrorText();
    const std::string text = trace.stop();
    std::string hex = keldor::test::toHex(value.data() + 700, 3);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    const std::string lines =
        "ROW   :  " + std::to_string(lob->getRow()) + "\nPATTERN: " + hex + "\nSTART POSITION: 1\n";
    EXPECT_NE(text.find("::LOB SEARCH "), std::string::npos) << text;
    EXPECT_NE(text.find(lines), std::string::npos) << lines << " in\n" << text;
}

// Keep-alive of a LOB without read state fails as an invalid LOB, not as
// an allocation failure, and hands back nothing.
TEST_F(RowSetLOBTest, KeepAliveOfALOBWithoutReadStateIsAnInvalidLOB) {
    const int key = bed.seed("blob", 10);
    ResultSet* rs = openBLOB(key, -1);
    ASSERT_NE(rs, nullptr);
    rowset->removeReadLOB(readlob);
    ConnectionItem* item = nullptr;
    LOB* handle = lob;
    EXPECT_EQ(rowset->setKeepAlive(true, &item, &handle, false), KELDOR_NOT_OK);
    EXPECT_EQ(rowset->error().getErrorCode(), -10318);
    EXPECT_EQ(item, nullptr);
    EXPECT_EQ(handle, lob);
    rowset->addReadLOB(readlob);
    EXPECT_EQ(rowset->setKeepAlive(false, &item, &handle, false), KELDOR_OK);
    EXPECT_EQ(handle, lob);
}

TEST_F(RowSetLOBTest, KeptAliveLOBOutlivesItsResultSet) {
    const long size = 200000;
    const int key = bed.seed("blob", size);
    ResultSet* rs = openBLOB(key, 0, true);
    ASSERT_NE(rs, nullptr);
    ASSERT_FALSE(rs->isCursorClosed());
    ASSERT_NE(rs, nullptr);
    ConnectionItem* item = nullptr;
    LOB* kept = lob;
    ASSERT_EQ(rowset->setKeepAlive(true, &item, &kept, false), KELDOR_OK) << rowset->error().getErrorText();
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, lob);
    EXPECT_EQ(item, static_cast<ConnectionItem*>(&bed.c));
    EXPECT_NE(rowset->getReadLOB(1, lob->getRow()), nullptr);
    bed.clearLog();
    rs->close();
    EXPECT_EQ(bed.server.control("\"cmd\": \"log\"").find("CloseResultSet"), std::string::npos);
    std::vector<unsigned char> data(std::size_t(size) + 16);
    KELDOR_Length indicator = 0;
    EXPECT_EQ(kept->getData(data.data(), &indicator, KELDOR_Length(data.size()), nullptr, false), KELDOR_OK)
        << bed.c.applicationCheckError().getErrorText();
    data.resize(std::size_t(size));
    EXPECT_TRUE(data == bed.expected("blob", size, "binary"));
    EXPECT_EQ(bed.server.control("\"cmd\": \"log\"").find("CloseResultSet"), std::string::npos);
    EXPECT_EQ(kept->close(), KELDOR_OK);
    EXPECT_NE(bed.server.control("\"cmd\": \"log\"").find("CloseResultSet"), std::string::npos);
}

// An updatable result set hosts its LOBs in its updatable row set: the
// same host for reads, the fill and close, which releases them. (The
// statement does not execute updatable queries yet: the result set is
// made here for an empty result.)
TEST_F(RowSetLOBTest, AnUpdatableResultSetHostsItsLOBsInItsRowSet) {
    const int key = bed.seed("blob", 1000);
    bed.setInline(-1);
    st = bed.c.createStatement();
    std::unique_ptr<ResultSet> rs(new ResultSet(*st, nullptr, nullptr, KELDOR_Statement::FORWARD_ONLY,
                                                KELDOR_Statement::CONCUR_UPDATABLE, 10, 0, true, true,
                                                KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, 0, false, 0, 0, false,
                                                ubxc::string(keldor::test::alloc())));
    RowSet* updatable = rs->getRowSet();
    ASSERT_NE(updatable, nullptr);
    EXPECT_NE(dynamic_cast<UpdatableRowSet*>(updatable), nullptr);
    EXPECT_EQ(rs->readOnlyRowSet(), nullptr);
    EXPECT_EQ(rs->getGetvalHost(), static_cast<ReadLOBHost*>(updatable));
    Conversion::ReadLOB* made = bed.queryLOB("blob", key, 1);
    ASSERT_NE(made, nullptr);
    updatable->addReadLOB(made);
    ASSERT_EQ(updatable->getReadLOB(1, 1), made);
    rs->close();
    EXPECT_EQ(updatable->getReadLOB(1, 1), nullptr);
}

}  // namespace
