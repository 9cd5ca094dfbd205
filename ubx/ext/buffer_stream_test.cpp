// The inline-buffer output stream: truncation, termination, the lent buffer.
#include "ubx/ext/buffer_stream.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace ubxc {
namespace {

// Drives buffer_stream past its room and within it, checking the stored text, its terminator and
// the stream state. The storage size less one byte for the NUL decides how much text survives.
TEST(BufferStreamTest, OverlongTextIsCutAndMarked) {
    buffer_stream<512> bs(ios_base::goodbit);
    const std::string text(600, 'p');
    bs << text.c_str();
    EXPECT_EQ(bs.size(), 511u);
    EXPECT_EQ(std::string(bs.c_str()), text.substr(0, 511));
    EXPECT_TRUE(bs.getStream().bad());
    EXPECT_TRUE(bs.truncated());
    // Only the put area is reset; badbit remains, so the next insertion stores nothing.
    bs.clear();
    bs << "more";
    EXPECT_EQ(bs.size(), 0u) << "the stream stays bad after clear()";
}

// The constructor argument acts as the exception mask: overflow() sets badbit, then throws, and
// the 511 characters already stored remain.
TEST(BufferStreamTest, OverflowUnderBadbitMaskRaises) {
    buffer_stream<512> bs(ios_base::badbit);
    const std::string text(600, 'p');
    try {
        bs << text.c_str();
        ADD_FAILURE() << "no failure";
    } catch (ios_base::failure& e) {
        // This number and the file name are literals passed inside overflow(), so both places must
        // change together.
        EXPECT_EQ(e.line(), 142);
        EXPECT_STREQ(e.file(), "ubx/ext/buffer_stream");
    }
    EXPECT_EQ(bs.size(), 511u);
    EXPECT_EQ(std::string(bs.c_str()), text.substr(0, 511));
}

// With N = 1 the put area is empty, so the first character already overflows.
TEST(BufferStreamTest, OneByteBufferHoldsOnlyTheTerminator) {
    buffer_stream<1> bs(ios_base::goodbit);
    bs << "x";
    EXPECT_STREQ(bs.c_str(), "");
    EXPECT_TRUE(bs.truncated());
}

TEST(BufferStreamTest, LentBufferStaysTerminatedAfterDestruction) {
    char lent[12];
    // The filler would expose a missing NUL: 11 characters fit, and the destructor at the inner
    // scope's end terminates at lent[11].
    std::memset(lent, '#', sizeof lent);
    {
        buffer_stream<1> bs(lent, sizeof lent, ios_base::goodbit);
        bs << "0123456789abcdef";
        EXPECT_EQ(bs.size(), 11u);
    }
    EXPECT_STREQ(lent, "0123456789a");
}

TEST(BufferStreamTest, NumbersAndTextChain) {
    buffer_stream<32> bs(ios_base::goodbit);
    bs << 42 << "ab";
    EXPECT_EQ(bs.size(), 4u);
    EXPECT_STREQ(bs.c_str(), "42ab");
}

TEST(BufferStreamTest, TerminatorIsOverwrittenByLaterOutput) {
    buffer_stream<64> bs(ios_base::goodbit);
    bs << "ab";
    const char* p = bs.c_str();
    EXPECT_EQ(bs.c_str(), p);
    bs << "cd" << ubxc::flush;
    EXPECT_EQ(bs.size(), 4u);
    // p points into the stream's own storage, so it sees the appended text; sync() wrote the NUL
    // without another c_str() call.
    EXPECT_STREQ(p, "abcd") << "flushing terminates the text";
    EXPECT_FALSE(bs.truncated());
    bs.clear();
    EXPECT_TRUE(bs.empty());
    static_cast<ostream&>(bs) << "z";
    EXPECT_STREQ(bs.c_str(), "z");
}

} // namespace
} // namespace ubxc
