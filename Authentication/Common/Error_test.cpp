// Text forms of the logon framework's error value.
#include "Authentication/Common/Error.hpp"

#include <gtest/gtest.h>

#include "Authentication/Common/Trace.hpp"

namespace {

TEST(AuthenticationError, TextForms) {
    ubxc::allocator& a = Authentication::getAllocator();
    struct Case {
        uint32_t major, minor;
        const char* text;
    } cases[] = {
        {0, 0, "unchanged"},
        {7, 0, "Authentication error: Major: \"7 [7]\", minor: \" []\""},
        {0xFFFFFFFF, 3,
         "Authentication error: Major: \"4294967295/-1 [4294967295/-1]\", minor: \"3 [3]\""},
    };
    for (const Case& c : cases) {
        Authentication::Error error(a);
        // A minor code of 0 has no text of its own, so the second case ends in an empty name and
        // empty brackets.
        error.setCodes(c.major, c.minor);
        // Starting from a filled string shows both rules of toString: two zero codes leave it as
        // it was, other codes replace it instead of appending.
        ubxc::string text("unchanged", a);
        error.toString(text);
        EXPECT_STREQ(text.c_str(), c.text);
    }
}

} // namespace
