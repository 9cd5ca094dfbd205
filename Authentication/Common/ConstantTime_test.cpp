// Constant-time comparison of secrets.
#include "Authentication/Common/ConstantTime.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(ConstantTimeTest, EqualOnlyWhenEveryByteIs) {
    struct Case {
        const char* left;
        const char* right;
        size_t length;
        bool equal;
    } const cases[] = {
        {"", "", 0, true},
        {"abcdef", "abcdef", 6, true},
        {"xbcdef", "abcdef", 6, false}, // first byte
        {"abcdex", "abcdef", 6, false}, // last byte
        {"abc\0ef", "abc\0ef", 6, true},
        {"abc\0ef", "abc\0eg", 6, false}, // behind a zero byte
        {"abcdex", "abcdef", 5, true},    // only length bytes count
    };
    for (const Case& c : cases)
        EXPECT_EQ(Authentication::Common::equalsConstantTime(c.left, c.right, c.length), c.equal)
            << c.left << " / " << c.right << " / " << c.length;
}

} // namespace
