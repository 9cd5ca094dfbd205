// Reading workload replay figures from reply segments: which options count,
// where reading a part stops, which occurrence wins, adding and replacing.
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContextTesting.hpp"
#include "api/Communication/Protocol/ConnectionParts.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"

namespace KELDOR {
namespace {

using namespace Communication::Protocol;

// Copies the object representation, so a number comes out in the byte order of the machine that
// runs the test; T has to be trivially copyable.
template <typename T>
std::string bytesOf(T value) {
    std::string s(sizeof value, '\0');
    std::memcpy(s.data(), &value, sizeof value);
    return s;
}
// The two-byte option count that opens each row of a part.
std::string row(short options) { return bytesOf(options); }
// One figure as an option: a key byte, a type byte and eight value bytes, ten in all.
std::string bigint(int key, int64_t value) { return std::string{char(key), char(TypeCode_BIGINT)} + bytesOf(value); }
// Appends the value bytes untouched. String options therefore bring their own two-byte length,
// which lets a case state a length that is negative or larger than the data.
std::string option(int key, int type, const std::string& value) { return std::string{char(key), char(type)} + value; }

// Lists the figures in the order in which WorkloadReplayContextTesting::fill numbers them, so
// fields(filled(11)) is 11 to 18. A new figure has to be added at the same place in both.
std::vector<int64_t> fields(const WorkloadReplayContext& c) {
    return {c.getCpuTime(),          c.getWaitTime(),           c.getMemoryUsed(),
            c.getNetworkSendingTime(), c.getNetworkReceivingTime(), c.getLockWaitDuration(),
            c.getCompileTime(),      c.getStatementDependencyWaitTime()};
}

WorkloadReplayContext filled(int64_t first) {
    WorkloadReplayContext c;
    WorkloadReplayContextTesting::fill(c, first);
    return c;
}

// A reply segment of its own, for one case of a table.
struct ScratchReply : test::ReplyPartsFixture {
    // An empty body makes the fixture a concrete type, so a test can create one as a local
    // variable for each table row.
    void TestBody() override {}
    using ReplyPartsFixture::partWith;
    using ReplyPartsFixture::segment;
};

class WorkloadReplay : public test::ReplyPartsFixture {
protected:
    // Works on a copy of `start`, so one starting context can serve several reads. With `add` the
    // segment's figures are added to it, otherwise they replace it.
    WorkloadReplayContext read(bool add, const WorkloadReplayContext& start = {}) {
        WorkloadReplayContext c = start;
        c.retrieveWorkloadReplayContext(segment, add);
        return c;
    }
};

// The result hash and the transaction info surround the figures, so the reader has to step over
// options that are not figures. Replacing drops the starting 100 to 107 and leaves 11 to 18;
// adding gives 100 + 11 = 111 up to 107 + 18 = 125.
TEST_F(WorkloadReplay, TheProtocolWritersFiguresAreReadBackInFieldOrder) {
    WorkloadReplayContextPart part(open(PartKind_WorkloadReplayContext));
    ASSERT_EQ(part.addResultHash("hash", 4), PI_OK);
    ASSERT_EQ(part.addMeasurements(11, 12, 13, 14, 15, 16, 17, 18), PI_OK);
    ASSERT_EQ(part.addTransactionInfo("info", 4), PI_OK);
    segment.ClosePart(part);
    EXPECT_EQ(fields(read(false, filled(100))), fields(filled(11)));
    EXPECT_EQ(fields(read(true, filled(100))), (std::vector<int64_t>{111, 113, 115, 117, 119, 121, 123, 125}));
}

TEST_F(WorkloadReplay, OptionsAreReadUntilOneCannotBeSteppedOver) {
    // Key 4 is the CPU time and key 10 the compile time. Where `compile` comes last it acts as a
    // probe: 100 shows that the reader got past the option before it, 0 that it stopped earlier.
    const std::string cpu = bigint(4, 40), compile = bigint(10, 100);
    const struct {
        const char* what;
        std::string data;
        int rows;
        int64_t cpu, compile;
    } cases[] = {
        {"one row", row(2) + cpu + compile, 1, 40, 100},
        {"two rows", row(1) + cpu + row(1) + compile, 2, 40, 100},
        {"rows beyond the count are not read", row(1) + cpu + row(1) + compile, 1, 40, 0},
        {"keys that are not figures are stepped over",
         row(5) + option(1, TypeCode_STRING, bytesOf<short>(3) + "abc") + option(2, TypeCode_BSTRING, bytesOf<short>(0)) +
             option(12, TypeCode_INT, bytesOf<int>(9)) + option(13, TypeCode_BOOLEAN, "\1") + compile + row(0),
         1, 0, 100},
        // A figure typed INT is its own 4 bytes, never part of the next option.
        {"a figure typed INT reads its 4 bytes",
         row(2) + option(4, TypeCode_INT, bytesOf<int>(7)) + bigint(11, 0), 1, 7, 0},
        {"a negative INT figure", row(2) + option(4, TypeCode_INT, bytesOf<int>(-7)) + compile, 1, -7, 100},
        {"a cut-off INT figure reads as 0", row(1) + option(4, TypeCode_INT, "\1\2\3"), 1, 0, 0},
        {"a double is stepped over by its 8 bytes",
         row(2) + option(3, TypeCode_DOUBLE, bytesOf<double>(1.5)) + compile, 1, 0, 100},
        {"an unknown type ends the part", row(2) + option(3, 99, "xxxxxxxx") + compile, 1, 0, 0},
        {"an unknown type after a figure keeps it", row(2) + option(4, 99, bytesOf<int64_t>(5)) + compile, 1, 5, 0},
        {"a negative string length ends the part",
         row(2) + option(1, TypeCode_STRING, bytesOf<short>(-1)) + compile, 1, 0, 0},
        {"a string reaching past the part ends it", row(2) + option(1, TypeCode_STRING, bytesOf<short>(400)) + compile,
         1, 0, 0},
        {"a cut-off value reads as 0", row(1) + cpu.substr(0, 9), 1, 0, 0},
        {"a cut-off row count ends the part", row(1) + cpu + "\1", 2, 40, 0},
        {"an empty part", "", 3, 0, 0},
    };
    for (const auto& c : cases) {
        // Each case needs its own segment, because figures from all matching parts of one segment
        // are combined and an earlier case would show through.
        ScratchReply fresh;
        fresh.partWith(PartKind_WorkloadReplayContext, c.data, c.rows);
        // Starts from non-zero figures (CPU 1, wait 2, compile 7), so an expected 0 proves that
        // the old value was replaced, even for an empty part.
        WorkloadReplayContext context = filled(1);
        context.retrieveWorkloadReplayContext(fresh.segment, false);
        EXPECT_EQ(context.getCpuTime(), c.cpu) << c.what;
        EXPECT_EQ(context.getCompileTime(), c.compile) << c.what;
        // No case carries key 5, so the wait time has to drop from 2 to 0 each time.
        EXPECT_EQ(context.getWaitTime(), 0) << c.what;
    }
}

// The winner is chosen for each figure, not for each part. The wait time goes 1, 2, 3 and stays 3
// although the last part does not mention it; the memory goes from 4 to 5. The 99 sits in a part
// of another kind and must not count.
TEST_F(WorkloadReplay, TheLastOccurrenceInTheSegmentWinsAndOtherPartsAreIgnored) {
    partWith(PartKind_WorkloadReplayContext, row(2) + bigint(5, 1) + bigint(5, 2), 1);
    partWith(PartKind_ClientInfo, row(1) + bigint(5, 99), 1);
    partWith(PartKind_WorkloadReplayContext, row(1) + bigint(5, 3) + row(1) + bigint(6, 4), 2);
    partWith(PartKind_WorkloadReplayContext, row(1) + bigint(6, 5), 1);
    const WorkloadReplayContext c = read(false);
    EXPECT_EQ(c.getWaitTime(), 3);
    EXPECT_EQ(c.getMemoryUsed(), 5);
}

// The segment has a part, but none of the replay kind. Replacing then yields all zeros, while
// adding nothing keeps 1 to 8.
TEST_F(WorkloadReplay, ASegmentWithoutFiguresZeroesOrLeavesTheContext) {
    partWith(PartKind_ClientInfo, row(1) + bigint(4, 9), 1);
    EXPECT_EQ(fields(read(false, filled(1))), fields(WorkloadReplayContext()));
    EXPECT_EQ(fields(read(true, filled(1))), fields(filled(1)));
}

// Unlike a segment that merely lacks the figures, a default-constructed one leaves the context
// alone even when replacing.
TEST_F(WorkloadReplay, AnEmptySegmentLeavesTheContextAsItIs) {
    ReplySegment empty;
    for (bool add : {false, true}) {
        WorkloadReplayContext c = filled(1);
        c.retrieveWorkloadReplayContext(empty, add);
        EXPECT_EQ(fields(c), fields(filled(1))) << add;
    }
}

TEST(WorkloadReplayContextValue, AddsClearsAndCopiesAllEightFigures) {
    WorkloadReplayContext c = filled(1);
    // Adding a context to itself covers the case where source and target are the same object: 1 to
    // 8 must become exactly 2 to 16.
    c += c;
    EXPECT_EQ(fields(c), (std::vector<int64_t>{2, 4, 6, 8, 10, 12, 14, 16}));
    const WorkloadReplayContext copy(c);
    EXPECT_EQ(fields(copy), fields(c));
    c.clear();
    EXPECT_EQ(fields(c), std::vector<int64_t>(8, 0));
}

} // namespace
} // namespace KELDOR
