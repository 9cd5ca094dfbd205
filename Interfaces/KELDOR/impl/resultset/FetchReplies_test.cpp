// Result sets over fetch replies that are not what a request asked for:
// replies the server cuts short (fewer rows than the fetch size, so chunks
// are shorter than the window the result set expects), compared with
// Python list indexing; and rows parts whose count, data or attributes are
// damaged, which are refused before a chunk holds them.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMoves.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetTesting.hpp"

namespace {

using KELDOR::ResultSet;
using keldor::test::QueryOptions;
using keldor::test::QueryTestBed;
using keldor::test::ResultSetPtr;

constexpr int TableRows = 25;
// An INT row of the classic layout takes 5 bytes; the server cuts every
// rows part after this many rows.
constexpr int RowsPerReply = 4;
constexpr auto ForwardOnly = KELDOR_Statement::FORWARD_ONLY;
constexpr auto Scrollable = KELDOR_Statement::SCROLL_INSENSITIVE;

// A server of its own, with a table of 25 rows (10, 20, ..., 250), and a
// connection to it.
class FetchRepliesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(bed.connected()) << bed.failure();
        std::string values;
        for (int k = 1; k <= TableRows; ++k) values += (k > 1 ? ", (" : "(") + std::to_string(10 * k) + ")";
        ASSERT_TRUE(bed.execute("CREATE TABLE nums (n INTEGER)")) << bed.failure();
        ASSERT_TRUE(bed.execute("INSERT INTO nums VALUES " + values)) << bed.failure();
        ASSERT_TRUE(bed.commit());
        bed.clearLog();
    }

    // A query over the rows in order; replies carry at most `perReply` rows.
    ResultSetPtr rows(KELDOR_Statement::ResultSetType type, int64_t fetchsize, int64_t maxrows = 0,
                      int perReply = TableRows) {
        server.control("\"cmd\": \"set\", \"max_rows_bytes\": " + std::to_string(5 * perReply));
        QueryOptions options;
        options.type = type;
        options.fetchsize = fetchsize;
        options.maxrows = maxrows;
        ResultSetPtr rs = bed.query("SELECT n FROM nums ORDER BY n", options);
        EXPECT_NE(nullptr, rs) << bed.failure();
        return rs;
    }
    static int errorCode(ResultSet& rs) { return rs.applicationCheckError().getErrorCode(); }
    static std::string errorText(ResultSet& rs) { return keldor::test::allErrorTexts(rs.applicationCheckError()); }

    keldor::test::LoopbackServer server{1};
    QueryTestBed bed{server};
};

TEST_F(FetchRepliesTest, ShortRepliesReachTheRowsListIndexingReaches) {
    struct Sequence {
        KELDOR_Statement::ResultSetType type;
        const char* moves;
    };
    const Sequence sequences[] = {
        {ForwardOnly, "next*27"},
        {ForwardOnly, "next*3,first,next*6,first,next*2,rel:2,next*20"},
        {Scrollable, "abs:-2,prev*5,abs:6,rel:-4,next*20,prev"},
        {Scrollable, "abs:24,abs:-25,next,rel:22,prev,abs:-1,next,prev*26"},
        {Scrollable, "abs:20,next*7,prev*3,abs:-7,rel:-4,abs:5,prev,next"},
    };
    for (const int64_t fetchsize : {3, 10, 32767}) {
        for (const int64_t maxrows : {0, 7}) {
            for (const Sequence& sequence : sequences) {
                const bool forwardOnly = sequence.type == ForwardOnly;
                SCOPED_TRACE("fetch size " + std::to_string(fetchsize) + ", row limit " + std::to_string(maxrows) +
                             ": " + sequence.moves);
                // A forward-only cursor holds one reply's rows at a time:
                // as many as the server sends, not as many as were asked.
                const int64_t block = std::min<int64_t>(fetchsize, RowsPerReply);
                ResultSetPtr rs = rows(sequence.type, fetchsize, maxrows, RowsPerReply);
                ASSERT_NE(nullptr, rs);
                keldor::test::checkWalk(*rs, TableRows, maxrows, forwardOnly, block, sequence.moves);
                rs->close();
                EXPECT_EQ(0, bed.openCursors());
            }
        }
    }
}

TEST_F(FetchRepliesTest, ShortRepliesSendOneFetchPerReplyOfRows) {
    ResultSetPtr rs = rows(ForwardOnly, 10, 0, RowsPerReply);
    ASSERT_NE(nullptr, rs);
    for (int k = 1; k <= TableRows; ++k) {
        ASSERT_EQ(KELDOR_OK, rs->next()) << k;
        EXPECT_EQ(10 * k, QueryTestBed::intValue(*rs));
    }
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
    // 25 rows, 4 a reply: the execute reply and six fetches.
    EXPECT_EQ(6u, bed.requests("FetchNext"));
    rs->close();
    EXPECT_EQ(0, bed.openCursors());
}

TEST_F(FetchRepliesTest, DamagedRowsPartsAreRefused) {
    struct Case {
        const char* what;
        const char* action;
        std::string fields;
    };
    const Case cases[] = {
        {"more rows counted than sent", "miscount_part", "\"kind\": 5, \"count\": 40"},
        {"rows cut inside a value", "truncate_part", "\"kind\": 5, \"length\": 7"},
        {"fewer rows counted than sent", "miscount_part", "\"kind\": 5, \"count\": 4"},
        {"last part that announces a next one", "mark_part", "\"kind\": 5, \"attributes\": 3"},
        {"rows in a part that found no row", "mark_part", "\"kind\": 5, \"attributes\": 8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A damaged next chunk ends the result set's fetching.
        ResultSetPtr rs = rows(Scrollable, 5);
        ASSERT_NE(nullptr, rs);
        for (int k = 1; k <= 5; ++k) ASSERT_EQ(KELDOR_OK, rs->next());
        bed.fault(c.action, "\"message_type\": 71, " + c.fields);
        EXPECT_EQ(KELDOR_NOT_OK, rs->next());
        EXPECT_EQ(-10905, errorCode(*rs));
        EXPECT_EQ(KELDOR_NOT_OK, rs->next());
        EXPECT_EQ(-10500, errorCode(*rs)) << "later moves report the failed fetch";
        rs->close();
        EXPECT_EQ(0, bed.openCursors());

        // A damaged absolute chunk leaves the result set usable.
        rs = rows(Scrollable, 5);
        ASSERT_NE(nullptr, rs);
        bed.fault(c.action, "\"message_type\": 72, " + c.fields);
        EXPECT_EQ(KELDOR_NOT_OK, rs->absolute(12));
        EXPECT_EQ(-10905, errorCode(*rs));
        ASSERT_EQ(KELDOR_OK, rs->absolute(14)) << errorText(*rs);
        EXPECT_EQ(140, QueryTestBed::intValue(*rs));
        rs->close();
        EXPECT_EQ(0, bed.openCursors());
    }
}

}  // namespace
