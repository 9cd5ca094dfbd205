// The per-row results of a batch: -10512 padding up to one error per failed
// row, the trace of rows without a count, the attributes and 16/32-bit row
// count of each request, and a RowsAffected part that claims more counts
// than it carries.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "ubx/sstream.hpp"

namespace {

using namespace Communication::Protocol;

constexpr int F = KELDOR_EXECUTE_FAILED;
constexpr int N = KELDOR_SUCCESS_NO_INFO;

class BatchRowBookkeepingTest : public ::testing::Test {
protected:
    // The list takes the test bed's allocator, as ubxc containers are given one explicitly here.
    ubxc::vector<int> statuses(std::initializer_list<int> values) {
        ubxc::vector<int> v(bed.allocator);
        for (int s : values) v.push_back(s);
        return v;
    }
    keldor::test::TranslatorTestBed bed;
};

// Three rows failed and one error is already there, so exactly two are added. Checking the text at
// each position shows that the first error keeps its place.
TEST_F(BatchRowBookkeepingTest, PadsWithAbortedRowErrorsBehindTheExistingOnes) {
    bed.error().setRuntimeError(bed.statement, KELDOR::KELDOR_ERR_PACKET_EXHAUSTED);
    KELDOR::padErrorsForFailedRows(bed.statement, bed.error(), statuses({1, F, F, N, F}),
                                   KELDOR_NOT_OK);
    ASSERT_EQ(3u, bed.error().getErrorCount());
    EXPECT_STREQ("No space left in request packet", bed.error().getErrorText(0));
    EXPECT_STREQ("Row not processed due to previous error", bed.error().getErrorText(1));
    EXPECT_STREQ("Row not processed due to previous error", bed.error().getErrorText(2));
}

// Three ways to get no padding: two failed rows while data is awaited, no failed row at all, and
// as many errors as failed rows. The error object is still empty when the last case begins, so its
// two errors are the ones set here.
TEST_F(BatchRowBookkeepingTest, NoPaddingWhenEnoughErrorsOrWhenDataIsAwaited) {
    KELDOR::padErrorsForFailedRows(bed.statement, bed.error(), statuses({F, F}), KELDOR_NEED_DATA);
    EXPECT_EQ(0u, bed.error().getErrorCount());
    KELDOR::padErrorsForFailedRows(bed.statement, bed.error(), statuses({1, N, 0}), KELDOR_OK);
    EXPECT_EQ(0u, bed.error().getErrorCount());
    bed.error().setRuntimeError(bed.statement, KELDOR::KELDOR_ERR_PACKET_EXHAUSTED);
    bed.error().setRuntimeError(bed.statement, KELDOR::KELDOR_ERR_PACKET_EXHAUSTED);
    KELDOR::padErrorsForFailedRows(bed.statement, bed.error(), statuses({F, F, 1}), KELDOR_NOT_OK);
    EXPECT_EQ(2u, bed.error().getErrorCount());
}

// 70000 is more than a 16-bit counter can hold, so a count narrowed on the way would show up here.
// No error was set before, so the code read back is that of the padding.
TEST_F(BatchRowBookkeepingTest, LargeBatchGetsOneErrorPerFailedRow) {
    ubxc::vector<int> rows(bed.allocator);
    for (int i = 0; i < 70000; ++i) rows.push_back(F);
    KELDOR::padErrorsForFailedRows(bed.statement, bed.error(), rows, KELDOR_NOT_OK);
    EXPECT_EQ(70000u, bed.error().getErrorCount());
    EXPECT_EQ(-10512, bed.errorCode());
}

// Statuses 1, 0 and 7 are real counts and give no line, zero included. The remaining two sit at
// indexes 2 and 3 and are printed as rows 3 and 4.
TEST_F(BatchRowBookkeepingTest, TracesOnlyRowsWithoutACount) {
    ubxc::ostringstream sink(bed.allocator);
    KELDOR::traceRowsWithoutCount(sink, statuses({1, 0, F, N, 7}));
    // A stream that found no memory marks itself bad and keeps what it had.
    if (sink.bad()) throw std::bad_alloc();
    EXPECT_EQ(
        "AFFECTED BATCH ROW 3 : KELDOR_EXECUTE_FAILED\n"
        "AFFECTED BATCH ROW 4 : KELDOR_SUCCESS_NO_INFO\n",
        std::string(sink.c_str()));
}

// A parameters part in its own buffer, with the "first" bit already set
// when the request starts at row 0.
struct PartHeader {
    unsigned char attributes;
    short shortCount;
    int bigCount;
};

// Marks a fresh part for rows first to end - 1 and reads back both count fields, so a case can
// check which of them holds the number. No row data is written, because the marking touches the
// part's header alone.
PartHeader mark(long long first, long long end, long long size) {
    keldor::test::ParametersBuffer buffer(64);
    if (first == 0) buffer.part.setAttributes(PartAttr_FirstPacket);
    KELDOR::markBatchRequestRows(buffer.part, first, end, size, first == 0);
    return {buffer.part.getAttributes(), buffer.part.getShortArgumentCount(),
            buffer.part.getBigArgumentCount()};
}

TEST(MarkBatchRequestRows, AttributesAndCountsOfEachRequest) {
    struct Case {
        long long first, end, size;
        unsigned char attributes;
        short shortCount;
        // In the attribute column 4 is first, 2 is next and 1 is last. The sizes 32766 and 32767
        // lie on both sides of the switch to the 32-bit count. The three requests of the 70000-row
        // batch show one bit each, and the third holds 70000 - 65534 = 4466 rows.
        int bigCount;
    } const cases[] = {
        {0, 1, 1, 4 | 1, 1, 0},
        {0, 10, 10, 4 | 1, 10, 0},
        {0, 32766, 32766, 4 | 1, 32766, 0},
        {0, 32767, 32767, 4 | 1, -1, 32767},
        {0, 32767, 70000, 4, -1, 32767},
        {32767, 65534, 70000, 2, -1, 32767},
        {65534, 70000, 70000, 1, 4466, 0},
        {0, 70000, 70000, 4 | 1, -1, 70000},
        {5, 9, 20, 2, 4, 0},
    };
    for (const Case& c : cases) {
        const PartHeader h = mark(c.first, c.end, c.size);
        EXPECT_EQ(c.attributes, h.attributes) << c.first << ".." << c.end;
        EXPECT_EQ(c.shortCount, h.shortCount) << c.first << ".." << c.end;
        EXPECT_EQ(c.bigCount, h.bigCount) << c.first << ".." << c.end;
    }
}

// The cases cover a growth that fits, two that are cut to the room left, and two that give 0
// because the packet is at the limit or already past it.
TEST(BatchPacketGrowth, DoublingStopsAtTheLargestPacket) {
    constexpr uint64_t limit = 0x7FFFFFF8u;
    struct Case {
        uint64_t current, add, expected;
    } const cases[] = {
        {1 << 20, 1 << 20, 1 << 20},
        // Doubling past 2 GiB: the packet grows to the limit, not past it
        // (nor, as a 32-bit sum would, to a wrapped short size).
        {0x40000000, 0x40000000, limit - 0x40000000},
        {0x7FFFF000, 0xFFFFFFFFu, limit - 0x7FFFF000},
        {limit, 1 << 20, 0},
        {limit + 8, 8, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KELDOR::batchPacketGrowth(c.current, c.add, limit)) << c.current;
}

TEST(CountRowsAffected, TellsTheClaimedCountFromTheValuesCarried) {
    // Storage of 64-bit words gives the packet an aligned buffer of 64 * 8 = 512 bytes.
    std::vector<uint64_t> storage(64);
    ReplyPacket packet(reinterpret_cast<RawPacket*>(storage.data()), unsigned(storage.size() * 8));
    ReplySegment segment = packet.AddSegment(false);
    long long claimed = -1, carried = -1;
    // The segment has no parts yet, so the lookup must report that the counts are missing.
    EXPECT_FALSE(KELDOR::countRowsAffected(segment, claimed, carried));

    Part part = segment.addRowsAffectedPart();
    // The values themselves do not matter to the count: -3 takes four bytes like the others, so 12
    // bytes make three values.
    for (int v : {1, 1, -3}) part.AddInt4(v);
    part.setArgumentCount(5);  // claims two counts it does not carry
    segment.ClosePart(part);
    ASSERT_TRUE(KELDOR::countRowsAffected(segment, claimed, carried));
    EXPECT_EQ(5, claimed);
    EXPECT_EQ(3, carried);
}

}  // namespace
