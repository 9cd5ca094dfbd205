// Bounded string routines: the order of strcasecmp, list selection, and the
// truncation of snprintf against glibc's.
#include "Grundix/StringFunctions.hpp"
#include "tests/support/HostileLocale.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Checks the string routines against fixed tables, the C library and deliberately misused
// arguments. Table rows are run through one loop and print their inputs on failure. Comparison
// results are reduced to their sign wherever the exact value is not part of the expectation.
// Buffers are filled with '#' beforehand where a test must show which bytes were left alone.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(GrundixStrings, StrcasecmpOrder) {
    struct Case {
        const char* a;
        const char* b;
        int expected; // exact value where it is fixed, else its sign with exact = false
        bool exact;
    } cases[] = {
        {"ABC", "abc", 0, true},
        {"", "", 0, true},
        {"a", "b", -1, true},
        {"B", "a", 1, true},
        {"a", "0", -1, false},  // letters before digits
        {"ab", "a", -1, false}, // a string after a longer one that it begins
        {"_", "a", -1, false},  // underscore before letters
        {"a", " ", -1, false},
        {"[", "{", 0, false},   // differ in bit 0x20 but are no letters
        {"Grundix", "GRUNDIX", 0, true},
    };
    // Three kinds of row are told apart here: an exact result, a sign, and, for expected 0 without
    // exact, merely "not equal". The last covers "[" and "{", whose folded values are 26 and 58.
    for (const Case& c : cases) {
        const int r = Grundix::strcasecmp(c.a, c.b);
        if (c.exact)
            EXPECT_EQ(c.expected, r) << c.a << " / " << c.b;
        else if (c.expected == 0)
            EXPECT_NE(0, r) << c.a << " / " << c.b;
        else
            EXPECT_EQ(c.expected, sign(r)) << c.a << " / " << c.b;
        // Swapping the arguments must flip the sign, or a sort using this comparison would have no
        // consistent order.
        EXPECT_EQ(-sign(r), sign(Grundix::strcasecmp(c.b, c.a))) << c.a << " / " << c.b;
    }
}

TEST(GrundixStrings, PassThroughComparisons) {
    EXPECT_EQ(sign(::strcmp("abc", "abd")), sign(Grundix::strcmp("abc", "abd")));
    EXPECT_EQ(0, Grundix::strncmp("abcx", "abcy", 3));
    EXPECT_EQ(0, Grundix::strncasecmp("ABcx", "abCy", 3));
    // One byte more than in the line above reaches 'x' against 'y', which shows that the bound and
    // not the case folding made the first three equal.
    EXPECT_NE(0, Grundix::strncasecmp("ABcx", "abCy", 4));
}

// The client's texts and name comparisons are the C locale's whatever locale
// the application has set: a decimal comma, grouping and Turkish case rules
// (where "i" and "I" are no pair) change none of them.
TEST(GrundixStrings, TextsAndComparisonsAreTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // The same steps run once under each locale and return plain strings, so the two runs can be
    // compared as a whole.
    const auto run = [] {
        std::vector<std::string> out;
        char text[64];
        Grundix::snprintf(text, sizeof text, "%.3f|%G|%.15G|%e|%d", 1234.5, 0.5, 1e20, -2.5e-3, 1234567);
        out.emplace_back(text);
        out.push_back(std::to_string(Grundix::strncasecmp("sessionCookie", "SESSIONCOOKIE", 13)));
        out.push_back(std::to_string(Grundix::strncasecmp("I", "i", 1)));
        out.push_back(std::to_string(Grundix::strcasecmp("distribution", "DISTRIBUTION")));
        // Flags 3 combine case folding and patterns: "INFO*" is cut to the prefix "INFO", which
        // then has to equal "info" in either locale.
        out.push_back(std::to_string(Grundix::listscan("ALPHA,INFO*", "info", 3)));
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(run);
    // Pins the C locale's text to a literal first; otherwise two runs that were wrong in the same
    // way would still agree.
    EXPECT_EQ(c[0], "1234.500|0.5|1E+20|-2.500000e-03|1234567");
    EXPECT_EQ(c, keldor::test::inHostileLocale(run));
}

// Flag 1 ignores case and flag 2 enables '!' and '*'. The rows with "xy" and "x*" in different
// orders fix the rule that an exact entry ends the scan, whereas a positive pattern lets it go on
// to later negations.
TEST(GrundixStrings, Listscan) {
    struct Case {
        const char* list;
        const char* value;
        int flags;
        bool selected;
    } cases[] = {
        {nullptr, "a", 3, false},
        {"a,b", "b", 0, true},
        {"a,b", "B", 1, true},
        {"a,b", "B", 0, false},
        {"a,b", "ab", 0, false},
        {"ab", "a", 0, false},
        {"a,,b", "", 0, true}, // an empty entry selects the empty value
        {"x*,!xy", "xa", 2, true},
        {"x*,!xy", "xy", 2, false},
        {"xy,!x*", "xy", 2, true},
        {"xy,!x*", "xa", 2, false},
        {"!x*,xy", "xy", 2, false},
        {"X*", "xa", 3, true},
        {"X*", "xa", 2, false},
        {"*", "anything", 2, true},
        {"!a", "b", 2, false}, // a negated exact entry selects nothing else
        {"!a", "!a", 0, true}, // without patterns '!' and '*' are plain characters
        {"a*", "a*", 0, true},
        {"a*", "ab", 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.selected, Grundix::listscan(c.list, c.value, c.flags))
            << (c.list ? c.list : "(null)") << " / " << c.value << " / " << c.flags;
}

TEST(GrundixStrings, SnprintfCutsLikeGlibc) {
    struct Case {
        const char* format;
        int number;
        const char* text;
    } cases[] = {
        {"%s", 0, "01234567890123456789"},
        {"%d:%s", -12345, "abc"},
        {"%08x|%-6s|", 0xbeef, "xy"},
        {"", 0, ""},
        {"%%%c", 'q', ""},
    };
    for (const Case& c : cases) {
        char full[128];
        const int fullLen = ::snprintf(full, sizeof full, c.format, c.number, c.text);
        // Runs from room for the terminator alone, past the exact fit at fullLen + 1, to one spare
        // byte. For "-12345:abc", 10 characters long, that is sizes 1 to 12.
        for (size_t size = 1; size <= static_cast<size_t>(fullLen) + 2; ++size) {
            char mine[128];
            char glibc[128];
            std::memset(mine, '#', sizeof mine);
            const size_t n = Grundix::snprintf(mine, size, c.format, c.number, c.text);
            ::snprintf(glibc, size, c.format, c.number, c.text);
            EXPECT_EQ(std::min(static_cast<size_t>(fullLen), size - 1), n) << c.format << " size " << size;
            EXPECT_STREQ(glibc, mine) << c.format << " size " << size;
            // The byte just behind the given size must still hold the fill from memset.
            EXPECT_EQ('#', mine[size]) << "wrote past the buffer";
        }
    }
    char eight[8];
    // Seven characters and the terminator fill the eight bytes, and the return value is 7 although
    // the text has 20.
    EXPECT_EQ(7u, Grundix::snprintf(eight, sizeof eight, "%s", "abcdefghijklmnopqrst"));
    EXPECT_STREQ("abcdefg", eight);
}

TEST(GrundixStrings, Strncpy) {
    char buffer[8];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(0u, Grundix::strncpy(buffer, "abc", 0));
    // With size 0 not even a terminator may be written, so the fill survives.
    EXPECT_EQ('#', buffer[0]);
    EXPECT_EQ(0u, Grundix::strncpy(buffer, "abc", 1));
    EXPECT_STREQ("", buffer);
    // A null source counts as an empty string and still terminates the destination.
    EXPECT_EQ(0u, Grundix::strncpy(buffer, nullptr, sizeof buffer));
    EXPECT_STREQ("", buffer);
    EXPECT_EQ(3u, Grundix::strncpy(buffer, "abc", sizeof buffer));
    EXPECT_STREQ("abc", buffer);
    EXPECT_EQ(7u, Grundix::strncpy(buffer, "abcdefghij", sizeof buffer));
    EXPECT_STREQ("abcdefg", buffer);
}

TEST(GrundixStrings, Strncat) {
    char buffer[8] = "ab";
    EXPECT_EQ(buffer, Grundix::strncat(buffer, "cd", sizeof buffer));
    EXPECT_STREQ("abcd", buffer);
    // Four characters are present, so 8 - 4 - 1 leaves room for three: "efg" is appended and "hij"
    // dropped.
    Grundix::strncat(buffer, "efghij", sizeof buffer);
    EXPECT_STREQ("abcdefg", buffer);
    // A full but terminated buffer is no misuse. The length 7 is below the size 8, the room is 0,
    // and the text stays as it was.
    Grundix::strncat(buffer, "z", sizeof buffer);
    EXPECT_STREQ("abcdefg", buffer);
}

using GrundixStringsDeathTest = ::testing::Test;

// snprintf forwards to vsnprintf, where the argument checks are, so the expected messages name
// vsnprintf.
TEST_F(GrundixStringsDeathTest, MisuseEndsTheProcess) {
    // This style starts the test binary afresh for the child instead of merely forking, which
    // matters once other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The terminator sits at index 3, so a claimed size of 3 leaves it outside.
    char buffer[4] = "abc";
    EXPECT_DEATH(Grundix::strncat(buffer, "x", 3), "Basis::strncat: invalid destSize");
    // A destination with no terminator within its size is not read past it.
    std::unique_ptr<char[]> unterminated(new char[3]{'a', 'b', 'c'});
    EXPECT_DEATH(Grundix::strncat(unterminated.get(), "x", 3), "Basis::strncat: invalid destSize");
    EXPECT_DEATH(Grundix::snprintf(nullptr, 4, "x"), "Basis::vsnprintf: invalid buffer");
    EXPECT_DEATH(Grundix::snprintf(buffer, 0, "x"), "Basis::vsnprintf: invalid buffer size");
    const char* noFormat = nullptr;
    EXPECT_DEATH(Grundix::snprintf(buffer, 4, noFormat), "Basis::vsnprintf: invalid format");
}

} // namespace
