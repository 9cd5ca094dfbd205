// The execution context's arithmetic without a server: the running mean of
// the round-robin turn length, the merging of row return codes, and the
// statement's errors made from the failed rows.
#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

using KELDOR::StatementExecutionContext;

class StatementExecutionContextTest : public ::testing::Test {
protected:
    ~StatementExecutionContextTest() override {
        if (prepared != nullptr) connection.releaseStatement(prepared);
    }
    void SetUp() override {
        ASSERT_NE(nullptr, prepared) << "no statement: " << connection.applicationCheckError().getErrorText();
    }
    const char* errorText() { return prepared->applicationCheckError().getErrorText(); }

    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, runtime.global_allocator()};
    // Last: no member made after it can fail and leave it to no destructor.
    KELDOR::PreparedStatement* prepared = connection.createPreparedStatement();
};

TEST_F(StatementExecutionContextTest, ChunkLengthIsTheMeanOfRequestsWithinOneShare) {
    ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(100)) << errorText();
    StatementExecutionContext context(prepared);
    ASSERT_EQ(1u, context.getStreamCount()) << errorText();
    EXPECT_EQ(1u, context.getRoundRobinChunkSize());
    context.updateChunkLength(50);
    EXPECT_EQ(50u, context.getRoundRobinChunkSize());
    context.updateChunkLength(30);
    EXPECT_EQ(40u, context.getRoundRobinChunkSize());
    context.updateChunkLength(101);  // more than one stream's share: not counted
    EXPECT_EQ(40u, context.getRoundRobinChunkSize());
    context.updateChunkLength(11);
    EXPECT_EQ(30u, context.getRoundRobinChunkSize());  // (11 + 40 * 2) / 3, truncated
}

TEST_F(StatementExecutionContextTest, FirstFailureSticksButOverflowGivesWay) {
    struct Case {
        std::vector<KELDOR_Retcode> codes;
        KELDOR_Retcode total;
    };
    const Case cases[] = {
        {{KELDOR_OK, KELDOR_OK}, KELDOR_OK},
        {{KELDOR_OK, KELDOR_DATA_TRUNC, KELDOR_NOT_OK}, KELDOR_DATA_TRUNC},
        {{KELDOR_OVERFLOW, KELDOR_OK, KELDOR_NOT_OK}, KELDOR_NOT_OK},
        {{KELDOR_NOT_OK, KELDOR_OVERFLOW}, KELDOR_NOT_OK},
    };
    for (const Case& k : cases) {
        StatementExecutionContext context(prepared);
        for (KELDOR_Retcode rc : k.codes) context.updateFinalReturnCode(rc);
        EXPECT_EQ(k.total, context.getFinalReturnCode()) << errorText();
    }
}

// The closing step of an execution, on rows the test fails by hand.
class FinishingContext : public StatementExecutionContext {
public:
    using StatementExecutionContext::StatementExecutionContext;
    using StatementExecutionContext::finalizeBatchErrorProcessing;
};

// A failed row gives its error to the statement, and the rows after it
// read as aborted (-10512). A row whose error was counted without its
// details for want of memory makes the batch's error the shortage, never
// an abort after a previous row.
TEST_F(StatementExecutionContextTest, TheFirstFailedRowNamesTheBatchsError) {
    struct Case {
        const char* name;
        bool stored;  // whether row 1's error kept its details
        int first;    // the statement's first error code
    };
    const Case cases[] = {{"stored", true, -10915}, {"lost to a shortage", false, -10760}};
    ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(3)) << errorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        prepared->applicationCheckError().clear();
        KELDOR::Error rowError{runtime.createSpinlock(runtime.global_allocator()), runtime.global_allocator()};
        if (k.stored) rowError.setRuntimeError(*prepared, KELDOR::KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II, 2, 3);
        else rowError.addMemoryAllocationFailed(1);
        FinishingContext context(prepared);
        context.addErrorRow(1, rowError);
        EXPECT_EQ(KELDOR_NOT_OK, context.finalizeBatchErrorProcessing());
        EXPECT_EQ(k.first, prepared->applicationCheckError().getErrorCode()) << errorText();
    }
}

}  // namespace
