// Byte-view comparisons and the owned secret copies.
#include "Authentication/Common/Buffer.hpp"

#include <gtest/gtest.h>

#include "Authentication/Common/Trace.hpp"


namespace {

using Authentication::Common::Buffer;

// The first view ends before the 'd'; the second takes in the terminating zero, so its length of 4
// differs from the text's 3.
TEST(CommonBuffer, TextComparisonUsesTheTextLength) {
    EXPECT_TRUE(Buffer("abcd", 3).equals("abc"));
    EXPECT_FALSE(Buffer("abc", 4).equals("abc"));
}

// The two umlaut forms share the lead byte C3 and differ in the second byte, which is not folded.
// A lone 0x80 counts as a one-byte element.
TEST(CommonBuffer, CaseInsensitiveFoldsAsciiLettersOnly) {
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Alice", "aLICE", true},
        {"\xC3\x84", "\xC3\xA4", false},  // upper and lower A with diaeresis
        {"\x80", "\x80", true},
        {"\x80", "\x81", false},
        {"a-1", "A-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a);
        EXPECT_EQ(Buffer(c.a, strlen(c.a)).equals(Buffer(c.b, strlen(c.b)), false), c.equal);
    }
}

TEST(CommonBuffer, OwnedCopyIsReplacedAndReleased) {
    ubxc::allocator& a = Authentication::getAllocator();
    Buffer owned;
    ASSERT_TRUE(assignOwnedCopy(owned, "secret", 6, a));
    // The second copy is shorter, so a length left over from the first would show in the
    // comparison.
    ASSERT_TRUE(assignOwnedCopy(owned, "other", 5, a));
    EXPECT_TRUE(owned.equals("other"));
    releaseOwned(owned, a);
    EXPECT_TRUE(owned.isEmpty());
}

TEST(CommonBuffer, ConstantTimeEquals) {
    EXPECT_TRUE(Authentication::Common::constantTimeEquals("abcd", "abcd", 4));
    // Only the last byte differs, which proves that the loop reaches the end.
    EXPECT_FALSE(Authentication::Common::constantTimeEquals("abcd", "abce", 4));
}

} // namespace
