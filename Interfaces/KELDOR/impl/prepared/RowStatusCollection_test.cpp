// Row statuses of an array execution without a server: rows-affected parts
// built here (clean and with errors, short ones included), a failed request,
// merging into a stream's total and collecting into first-wins maps, and
// what an allocation failure while merging leaves behind.
#include "Interfaces/KELDOR/impl/prepared/RowStatusCollection.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/statement/MadeStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/TestErrorOwner.hpp"

namespace {

using KELDOR::Error;
using KELDOR::RowStatusCollection;
using namespace Communication::Protocol;

using keldor::test::alloc;

// A rows-affected part holding the given values.
class RowsAffected {
public:
    explicit RowsAffected(const std::vector<int>& values) : m_packet(m_buffer.raw(), Size) {
        ReplySegment segment = m_packet.AddSegment(false);
        Part raw = segment.addRowsAffectedPart();
        for (int v : values) raw.AddInt4(v);
        raw.setArgumentCount(static_cast<int>(values.size()));
        segment.ClosePart(raw);
        part = RowsAffectedPart(raw);
    }
    RowsAffectedPart part;

private:
    static constexpr unsigned Size = 1 << 16;
    Communication::Protocol::test::MessageBuffer m_buffer{Size};
    Communication::Protocol::ReplyPacket m_packet;
};

class RowStatusCollectionTest : public ::testing::Test {
protected:
    ~RowStatusCollectionTest() override { connection.releaseStatement(item); }
    void SetUp() override { ASSERT_NE(nullptr, item); }

    // The reply's errors: one server error per code given.
    Error& replyErrors(const std::vector<int>& codes) {
        for (int code : codes) {
            const std::string text = "server error " + std::to_string(code);
            reply.addSQLError(code, ErrorLevel_Error, 0, "23000", text.c_str(), text.size(),
                              KELDOR_StringEncodingType::UTF8);
        }
        expectStored(reply);
        return reply;
    }
    // An error the test recorded must hold all it was given: one that found
    // no memory fails the test with the texts it holds.
    static void expectStored(const Error& e) {
        KELDOR::ErrorDetailsHandle recorded = e.getErrorDetails();
        if (!recorded.is_valid() || recorded->size() < e.getErrorCount())
            ADD_FAILURE() << "an error of the test: " << keldor::test::recordedErrors(e);
    }
    static std::vector<std::pair<long long, int>> statuses(const RowStatusCollection& c) {
        std::vector<std::pair<long long, int>> out;
        for (const auto& r : c.rows()) out.emplace_back(r.first, r.second);
        return out;
    }
    static int codeOf(const RowStatusCollection& c, int64_t row) {
        auto it = c.errors().find(row);
        return it == c.errors().end() ? 0 : it->second->getErrorCode();
    }
    static std::string textOf(const RowStatusCollection& c, int64_t row) {
        auto it = c.errors().find(row);
        return it == c.errors().end() ? "" : it->second->getErrorText();
    }
    void addRows(RowStatusCollection& c, int64_t first, int64_t last) {
        for (int64_t r = first; r <= last; ++r) c.addRow(r);
    }

    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, alloc()};
    Error reply{runtime.createSpinlock(alloc()), alloc()};
    // Last: no member made after it can fail and leave it to no destructor.
    KELDOR::Statement* item = keldor::test::madeStatement(connection);
};

TEST_F(RowStatusCollectionTest, CleanReplyGivesEachRowItsValue) {
    RowStatusCollection c(runtime, alloc());
    addRows(c, 11, 14);
    EXPECT_EQ(4u, c.sentRows());
    EXPECT_EQ((std::vector<std::pair<long long, int>>{{11, -3}, {12, -3}, {13, -3}, {14, -3}}), statuses(c));
    RowsAffected part({1, -2, 0, 7});
    c.updateRowsAffected(part.part);
    EXPECT_EQ((std::vector<std::pair<long long, int>>{{11, 1}, {12, -2}, {13, 0}, {14, 7}}), statuses(c));
    EXPECT_TRUE(c.errors().empty());
}

TEST_F(RowStatusCollectionTest, FailedRowsTakeTheReplyErrorsInOrder) {
    RowStatusCollection c(runtime, alloc());
    addRows(c, 1, 4);
    RowsAffected part({1, -3, 1, -3});
    c.updateRowsAffected(part.part, replyErrors({301}), *item);
    EXPECT_EQ((std::vector<std::pair<long long, int>>{{1, 1}, {2, -3}, {3, 1}, {4, -3}}), statuses(c));
    EXPECT_EQ(301, codeOf(c, 2));
    EXPECT_EQ("server error 301", textOf(c, 2));
    EXPECT_STREQ("23000", c.errors().find(2)->second->getSQLState());
    // More failed rows than entries: the rest get "no error for the row".
    EXPECT_EQ(-10511, codeOf(c, 4));
    EXPECT_EQ(2u, c.errors().size());
}

// A reply whose error entries found no memory to be stored counts them
// beyond the stored ones: the failed rows that run out of entries report
// the shortage, not "no error for the row".
TEST_F(RowStatusCollectionTest, FailedRowsBeyondEntriesLostToAShortageReportIt) {
    RowStatusCollection c(runtime, alloc());
    addRows(c, 1, 3);
    RowsAffected part({-3, 1, -3});
    replyErrors({301});
    reply.addMemoryAllocationFailed(1);
    c.updateRowsAffected(part.part, reply, *item);
    EXPECT_EQ(301, codeOf(c, 1));
    EXPECT_EQ(Error::MEMORY_ALLOCATION_FAILED_CODE, codeOf(c, 3)) << textOf(c, 3);
}

// Warnings of the reply belong to no row: a failed row takes the next error.
TEST_F(RowStatusCollectionTest, FailedRowsPassOverTheReplyWarnings) {
    RowStatusCollection c(runtime, alloc());
    addRows(c, 1, 3);
    RowsAffected part({-3, 1, -3});
    reply.addSQLError(1000, ErrorLevel_Warning, 0, "01000", "warned", 6, KELDOR_StringEncodingType::UTF8);
    replyErrors({301, 302});
    c.updateRowsAffected(part.part, reply, *item);
    EXPECT_EQ(301, codeOf(c, 1));
    EXPECT_EQ(302, codeOf(c, 3));
}

TEST_F(RowStatusCollectionTest, RowsBeyondAShortErrorReplyFailInsteadOfPassing) {
    RowStatusCollection c(runtime, alloc());
    addRows(c, 1, 4);
    RowsAffected part({-3, 1});
    c.updateRowsAffected(part.part, replyErrors({287}), *item);
    EXPECT_EQ((std::vector<std::pair<long long, int>>{{1, -3}, {2, 1}, {3, -3}, {4, -3}}), statuses(c));
    EXPECT_EQ(287, codeOf(c, 1));
    EXPECT_EQ(-10915, codeOf(c, 3));
    EXPECT_NE(std::string::npos, textOf(c, 4).find("(2, expected 4)")) << textOf(c, 4);
}

TEST_F(RowStatusCollectionTest, ExpandFailsEveryRowAndKeepsEarlierErrors) {
    RowStatusCollection c(runtime, alloc());
    c.expand(replyErrors({131}), *item);  // nothing to fail
    EXPECT_TRUE(c.errors().empty());

    addRows(c, 5, 8);
    RowsAffected part({1, 1, -3, 1});
    Error other(runtime.createSpinlock(alloc()), alloc());
    other.addSQLError(287, ErrorLevel_Error, 0, "23000", "null", 4, KELDOR_StringEncodingType::UTF8);
    expectStored(other);
    c.updateRowsAffected(part.part, other, *item);
    c.expand(reply, *item);
    EXPECT_EQ((std::vector<std::pair<long long, int>>{{5, -3}, {6, -3}, {7, -3}, {8, -3}}), statuses(c));
    EXPECT_EQ(131, codeOf(c, 5));
    EXPECT_EQ(-10512, codeOf(c, 6));
    EXPECT_EQ(287, codeOf(c, 7));  // its own error stays
    EXPECT_EQ(-10512, codeOf(c, 8));
}

TEST_F(RowStatusCollectionTest, MergeAndCollectKeepTheFirstEntryOfARow) {
    RowStatusCollection total(runtime, alloc());
    RowStatusCollection current(runtime, alloc());
    addRows(current, 1, 2);
    current.expand(replyErrors({131}), *item);
    total.merge(current);
    ASSERT_FALSE(total.outOfMemory());
    current.forgetRows();
    EXPECT_TRUE(current.empty());
    EXPECT_EQ(0u, current.sentRows());

    // Row 2 again, now with another error: the first stays.
    current.addRow(2);
    current.addRow(3);
    Error later(runtime.createSpinlock(alloc()), alloc());
    later.addSQLError(7, ErrorLevel_Error, 0, "HY000", "later", 5, KELDOR_StringEncodingType::UTF8);
    expectStored(later);
    current.expand(later, *item);
    total.merge(current);
    ASSERT_FALSE(total.outOfMemory());
    current.forgetRows();
    EXPECT_EQ(-10512, codeOf(total, 2));
    EXPECT_EQ(-10512, codeOf(total, 3));

    RowStatusCollection::StatusMap rowinfo(alloc());
    RowStatusCollection::ErrorMap errors(alloc());
    Error clientError(runtime.createSpinlock(alloc()), alloc());
    rowinfo.insert(3, 1);  // the map's own entry wins
    errors.insert(3, &clientError);
    bool oom = false;
    total.collect(rowinfo, errors, oom);
    ASSERT_FALSE(oom);
    EXPECT_EQ(3u, rowinfo.size());
    EXPECT_EQ(-3, rowinfo.find(2)->second);
    EXPECT_EQ(1, rowinfo.find(3)->second);
    EXPECT_EQ(&clientError, errors.find(3)->second);
    EXPECT_EQ(131, errors.find(1)->second->getErrorCode());
}

TEST_F(RowStatusCollectionTest, FailedMergeRaisesTheOutOfMemoryFlagOnCollect) {
    keldor::test::FaultAllocator faults;
    {
        RowStatusCollection total(runtime, faults);
        RowStatusCollection current(runtime, faults);
        addRows(current, 1, 3);
        current.expand(reply, *item);
        faults.failFrom(1);
        total.merge(current);
        current.forgetRows();
        faults.failAt(0);
        EXPECT_TRUE(total.outOfMemory());

        RowStatusCollection::StatusMap rowinfo(alloc());
        RowStatusCollection::ErrorMap errors(alloc());
        bool oom = false;
        total.collect(rowinfo, errors, oom);
        EXPECT_TRUE(oom);
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

}  // namespace
