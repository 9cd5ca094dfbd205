// The server processing time and the result hashes of a fetch reply, read
// from parts whose data the test server's codec encodes.
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using namespace Communication::Protocol;

// Each fixture test adds encoded parts to one reply segment and then calls the functions that read
// it, so a result depends on the parts added up to that call. Processing time is read straight
// from the segment, while hashes go through a helper that seeds the text to append to. The
// saturating sum needs no segment and is tested apart from the fixture.
class FetchReplyContentsTest : public test::ReplyPartsFixture {
protected:
    // A part of `kind` with the bytes the codec's expression gives.
    void add(PartKindEnum kind, const std::string& expression, int count) {
        // Building the string from iterators keeps zero bytes, which a C string conversion would
        // stop at.
        const std::vector<unsigned char> bytes = keldor::test::wireBytes(expression);
        partWith(kind, std::string(bytes.begin(), bytes.end()), count);
    }
    std::string hashes(const std::string& initial, bool& any) {
        ubxc::string text(initial.c_str(), ubxc::allocator::internal_global_allocator());
        any = KELDOR::appendResultHashes(segment, text);
        return std::string(text.c_str(), text.size());
    }
};

TEST_F(FetchReplyContentsTest, ProcessingTimeIsTheStatementContextsOption) {
    // A part of another kind comes first, so the lookup must go by kind, not position.
    add(PartKind_ResultSet, "b''", 0);
    add(PartKind_StatementContext,
        "wire.encode_options([(1, wire.TypeCode.INT, 3), (2, wire.TypeCode.BIGINT, 250)])", 2);
    EXPECT_EQ(250, KELDOR::serverProcessingTimeOf(segment));
}

TEST_F(FetchReplyContentsTest, NoProcessingTimeWithoutTheOptionOrWhenItIsCutOff) {
    EXPECT_EQ(0, KELDOR::serverProcessingTimeOf(segment));
    // Six bytes cannot hold the eight-byte value, so the result stays 0.
    add(PartKind_StatementContext, "wire.encode_options([(2, wire.TypeCode.BIGINT, 250)])[:6]", 1);
    EXPECT_EQ(0, KELDOR::serverProcessingTimeOf(segment));
}

TEST(ProcessingTimeTotal, HoldsAtTheLimitsInsteadOfOverflowing) {
    constexpr int64_t max = INT64_MAX;
    constexpr int64_t min = INT64_MIN;
    struct Case {
        // Sums that just reach a limit sit beside ones that pass it: max - 1 + 1 fits, while 1 +
        // max overflows and is held at max because time is positive.
        int64_t total, time, expected;
    } const cases[] = {
        {250, 750, 1000},    {max - 1, 1, max}, {max, 1, max},   {1, max, max}, {max, max, max},
        {min + 1, -1, min},  {min, -1, min},    {min, min, min}, {max, min, -1}, {max, -5, max - 5},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, KELDOR::addProcessingTime(c.total, c.time)) << c.total << " + " << c.time;
}

TEST_F(FetchReplyContentsTest, HashesOfEveryLineAreJoinedByCommas) {
    // The first line skips key 4, takes h1 and never reaches x; the second has no hash and adds no
    // comma.
    add(PartKind_WorkloadReplayContext,
        "wire.encode_multiline([[(4, wire.TypeCode.BIGINT, 7), (1, wire.TypeCode.STRING, b'h1'),"
        " (1, wire.TypeCode.STRING, b'x')], [(5, wire.TypeCode.BIGINT, 1)], [(1, wire.TypeCode.STRING, b'h2')]])",
        3);
    bool any = false;
    EXPECT_EQ("h1,h2", hashes("", any));
    EXPECT_TRUE(any);
    EXPECT_EQ("h0,h1,h2", hashes("h0", any));
}

TEST_F(FetchReplyContentsTest, AnEmptyHashAddsOnlyTheCommaButCounts) {
    add(PartKind_WorkloadReplayContext, "wire.encode_multiline([[(1, wire.TypeCode.STRING, b'')]])", 1);
    bool any = false;
    EXPECT_EQ("h1,h2,", hashes("h1,h2", any));
    EXPECT_TRUE(any);
}

TEST_F(FetchReplyContentsTest, NoPartOrNoHashOptionChangesNothing) {
    // Starting from true shows that the call itself sets false.
    bool any = true;
    EXPECT_EQ("h1", hashes("h1", any));
    EXPECT_FALSE(any);
    add(PartKind_WorkloadReplayContext, "wire.encode_multiline([[(4, wire.TypeCode.BIGINT, 7)]])", 1);
    EXPECT_EQ("h1", hashes("h1", any));
    EXPECT_FALSE(any);
}

}  // namespace
