// Digit grouping in buffers and strings, integer text and monetary digits.
#include "ubx/base/locale/num_format.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ubx/locale.hpp"

namespace {

using ubxc::impl::IosFmtflags;

// Takes a C string, so the sizes end at the first zero byte.
ubxc::basic_string<char> grouping(const char* g) {
    return ubxc::basic_string<char>(g, ubxc::impl::Locale::locale_allocator());
}

// The cases cover a sign, a prefix kept out of the groups, a last size that repeats (sizes 3 and 2
// turn 1234567 into 12,34,567) and texts too short to group.
TEST(Grouping, BufferFormInsertsSeparatorsAndCarriesTheTerminator) {
    struct Case {
        const char* text;
        const char* groups;
        int prefix;
        const char* result;
    } cases[] = {
        {"-1234567", "\3", 0, "-1,234,567"}, {"1234567", "\3\2", 0, "12,34,567"}, {"1234567", "\0", 0, "1234567"},
        {"1234567", "\xff", 0, "1234567"},   {"123", "\3", 0, "123"},           {"", "\3", 0, ""},
        {"+1234", "\1", 0, "+1,2,3,4"},      {"0x123456", "\3", 2, "0x123,456"}, {"0123", "\3", 1, "0123"},
        {"1234", "", 0, "1234"},
    };
    for (const Case& c : cases) {
        char buf[64];
        // Filler behind the text makes a terminator left behind show up: the string comparison
        // would run on into the Zs.
        std::memset(buf, 'Z', sizeof buf);
        const size_t n = std::strlen(c.text);
        std::memcpy(buf, c.text, n + 1);
        auto g = c.groups[0] == '\0' && c.groups != std::string("")
                     ? ubxc::basic_string<char>("\0", 1, ubxc::impl::Locale::locale_allocator())
                     : grouping(c.groups);
        long len = ubxc::impl::insertGrouping(buf, buf + n, g, ',', '+', '-', c.prefix);
        EXPECT_EQ(len, static_cast<long>(std::strlen(c.result))) << c.text;
        EXPECT_STREQ(buf, c.result) << c.text;
    }
    wchar_t wide[16] = L"-1234567";
    // Eight characters gain two separators, so the wide form must report 10 elements, not bytes.
    EXPECT_EQ(ubxc::impl::insertGrouping(wide, wide + 8, grouping("\3"), L'.', L'+', L'-', 0), 10);
    EXPECT_EQ(std::wstring(wide), L"-1.234.567");
}

// Only digits in front of pos are grouped: pos 1 in 1234e+05 leaves a single digit, and pos 9 lies
// past the end of its text.
TEST(Grouping, StringFormGroupsInFrontOfThePosition) {
    struct Case {
        const char* text;
        unsigned long pos;
        const char* result;
    } cases[] = {{"1234567.125", 7, "1,234,567.125"},
                 {"-1234.5", 5, "-1,234.5"},
                 {"+123", 4, "+123"},
                 {"1234", 9, "1234"},
                 {"1234e+05", 1, "1234e+05"}};
    for (const Case& c : cases) {
        ubxc::basic_string<char> s(c.text, ubxc::impl::Locale::locale_allocator());
        ubxc::impl::insertGrouping(s, c.pos, grouping("\3"), ',', '+', '-', 0);
        EXPECT_EQ(std::string(s.c_str()), c.result);
    }
}

TEST(IntegerText, ForwardFormAndTheTables) {
    char buf[64];
    // The smallest long is spelled as a subtraction because its magnitude does not fit in a long
    // literal.
    char* end = ubxc::impl::writeInteger(buf, static_cast<IosFmtflags>(0x2), -9223372036854775807L - 1);
    EXPECT_EQ(std::string(buf, end), "-9223372036854775808");
    // All 64 bits set make 22 octal digits, and the base prefix adds one: 23 characters, which
    // must equal kIntegerTextMax.
    end = ubxc::impl::writeInteger(buf, static_cast<IosFmtflags>(0x40 | 0x200), -1);
    EXPECT_EQ(std::string(buf, end), "01777777777777777777777");
    EXPECT_EQ(end - buf, ubxc::impl::kIntegerTextMax);
    EXPECT_STREQ(ubxc::impl::hexCharTableLO(), "0123456789abcdefx");
    EXPECT_STREQ(ubxc::impl::hexCharTableHI(), "0123456789ABCDEFX");
}

} // namespace
