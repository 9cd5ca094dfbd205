// Integer text checked against snprintf and strtoul, with fixtures where the
// library deliberately differs from them.
#include "ubx/ext/itoa.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

using ubxc::impl::FmtFlags;
using ubxc::impl::FmtFlags_dec;
using ubxc::impl::FmtFlags_hex;
using ubxc::impl::FmtFlags_oct;
using ubxc::impl::FmtFlags_uppercase;

// An output range over a caller's buffer.
struct Range : ubxc::array<char> {
    Range(char* b, std::size_t n) : ubxc::array<char>(b, b + n) {}
    // Counts the bytes taken after a call, because itoa moves the range's end back to just behind
    // what it wrote. Without a width that includes the terminator.
    std::size_t used(const char* b) const { return static_cast<std::size_t>(end() - b); }
};

// printf's text of value in the conversion of flags: the unsigned bit
// pattern of the type for octal and hexadecimal, char as unsigned 8-bit.
template <class T>
std::string printfText(T value, int flags, int requestedWidth = 0) {
    // Large enough for the clamped width of 40 and for the longest unpadded text, the 22 octal
    // digits of a 64-bit value.
    char buf[64];
    const int width = requestedWidth < 0 ? 0 : requestedWidth > 40 ? 40 : requestedWidth;
    const int base = flags & ubxc::impl::FmtFlags_basefield;
    const bool upper = (flags & FmtFlags_uppercase) != 0;
    using U = std::make_unsigned_t<T>;
    // Going through the unsigned type of the same size keeps the pattern at the type's own width:
    // an int of -1 becomes ffffffff, where widening it directly to 64 bits would give sixteen f's.
    const unsigned long long bits = static_cast<U>(value);
    if (base == FmtFlags_hex)
        std::snprintf(buf, sizeof buf, upper ? "%0*llX" : "%0*llx", width, bits);
    else if (base == FmtFlags_oct)
        std::snprintf(buf, sizeof buf, "%0*llo", width, bits);
    else if (ubxc::impl::formats_signed_v<T>)
        std::snprintf(buf, sizeof buf, "%0*lld", width, static_cast<long long>(value));
    else
        std::snprintf(buf, sizeof buf, "%0*llu", width, bits);
    return buf;
}

template <class T>
std::vector<T> sampleValues() {
    using L = std::numeric_limits<T>;
    // Values on both sides of the points where octal, decimal and hexadecimal texts gain a digit,
    // and the ends of the type's range. For unsigned types the cast of -1 repeats the maximum,
    // which does no harm.
    std::vector<T> v = {T(0), T(1), T(7), T(8), T(9), T(10), T(15), T(16), T(99), T(100),
                        L::max(), static_cast<T>(L::max() - 1), L::min(), static_cast<T>(L::min() + 1),
                        static_cast<T>(-1)};
    std::mt19937_64 gen(12);
    // Shifting by a growing amount gives numbers of many magnitudes; unshifted 64-bit values would
    // nearly all have the longest texts. The cast then keeps the low bits that fit T.
    for (int i = 0; i < 60; ++i) v.push_back(static_cast<T>(gen() >> (i % 60)));
    return v;
}

// Runs one type through each flag set and compares both writers with printf's text. The width
// argument of write_integer selects between three behaviours, checked in turn: 0 writes a
// terminated text, a positive width fills exactly that many bytes without a terminator, and a
// negative width writes nothing and just reports the length.
template <class T>
void checkWriteIntegerAgainstPrintf() {
    const int flagSets[] = {0, FmtFlags_dec, FmtFlags_oct, FmtFlags_hex, FmtFlags_hex | FmtFlags_uppercase,
                            FmtFlags_oct | FmtFlags_hex /* not exactly one: decimal */};
    for (T value : sampleValues<T>()) {
        for (int flags : flagSets) {
            // The unary plus promotes the character types to int, so the trace shows a number and
            // not a raw character.
            SCOPED_TRACE(testing::Message() << "value " << +value << " flags " << flags);
            // With both base bits set the library falls back to decimal, but printfText has no
            // such rule and has to be given the decimal flag.
            const int effective = (flags & ubxc::impl::FmtFlags_basefield) == (FmtFlags_oct | FmtFlags_hex)
                                      ? FmtFlags_dec
                                      : flags;
            const std::string text = printfText(value, effective);
            const int n = static_cast<int>(text.size());
            char buf[48];

            // Backward writing ends exactly at the given end.
            char* end = buf + sizeof buf;
            char* first = ubxc::impl::write_integer_backward(value, end, static_cast<FmtFlags>(flags));
            // The returned pointer is the first character and end is exclusive; no terminator is
            // written, so the string is built from the two pointers.
            EXPECT_EQ(std::string(first, end), text);

            std::memset(buf, 'X', sizeof buf);
            // With width 0 the result counts the terminator, hence n + 1.
            EXPECT_EQ(ubxc::impl::write_integer(value, buf, static_cast<FmtFlags>(flags), 0),
                      static_cast<unsigned>(n + 1));
            EXPECT_STREQ(buf, text.c_str());

            for (int width : {1, n - 1, n, n + 3, 30}) {
                // For a one-digit text n - 1 is 0, which would ask for the terminated form and not
                // for a cut.
                if (width < 1) continue;
                std::memset(buf, 'X', sizeof buf);
                const unsigned r = ubxc::impl::write_integer(value, buf, static_cast<FmtFlags>(flags), width);
                // A width that is too small keeps the last characters: "123" in width 2 gives
                // "23". Padding goes in front of the whole text, the minus sign included.
                const std::string expected =
                    width >= n ? std::string(width - n, '0') + text : text.substr(n - width);
                EXPECT_EQ(std::string(buf, width), expected) << "width " << width;
                EXPECT_EQ(buf[width], 'X') << "no terminator with a width";
                // The result is the larger of width and text length, so a caller recognises a cut
                // text by a result above the width it passed.
                EXPECT_EQ(r, static_cast<unsigned>(width >= n ? width : n));
                if (text[0] != '-' && width >= n) {
                    // printf agrees on zero padding of non-negative values.
                    EXPECT_EQ(expected, printfText(value, effective, width));
                }
            }
            std::memset(buf, 'X', sizeof buf);
            EXPECT_EQ(ubxc::impl::write_integer(value, buf, static_cast<FmtFlags>(flags), -1),
                      static_cast<unsigned>(n));
            EXPECT_EQ(buf[0], 'X') << "a negative width writes nothing";
        }
    }
}

TEST(WriteIntegerTest, MatchesPrintfForEveryTypeAndBase) {
    checkWriteIntegerAgainstPrintf<int>();
    checkWriteIntegerAgainstPrintf<long>();
    checkWriteIntegerAgainstPrintf<unsigned int>();
    checkWriteIntegerAgainstPrintf<unsigned long>();
    checkWriteIntegerAgainstPrintf<unsigned short>();
    checkWriteIntegerAgainstPrintf<unsigned char>();
    checkWriteIntegerAgainstPrintf<char>();
}

// Literal results that do not depend on printf. The counts with width 0 include the terminator:
// INT_MIN has 11 characters and returns 12, and ULONG_MAX in octal has 22 digits and returns 23.
// 123456 in width 4 returns 6, the full length, although just "3456" is stored.
TEST(WriteIntegerTest, Fixtures) {
    char buf[32];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_EQ(ubxc::impl::write_integer(0, buf, FmtFlags_dec, 0), 2u);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(ubxc::impl::write_integer(INT_MIN, buf, FmtFlags_dec, 0), 12u);
    EXPECT_STREQ(buf, "-2147483648");
    EXPECT_EQ(ubxc::impl::write_integer(static_cast<char>(255), buf, FmtFlags_dec, 0), 4u);
    EXPECT_STREQ(buf, "255");
    EXPECT_EQ(ubxc::impl::write_integer(123456, buf, FmtFlags_dec, 4), 6u);
    EXPECT_EQ(std::string(buf, 4), "3456");
    EXPECT_EQ(ubxc::impl::write_integer(42, buf, FmtFlags_dec, 5), 5u);
    EXPECT_EQ(std::string(buf, 5), "00042");
    // Zeros go in front of the minus sign (printf would write -005).
    EXPECT_EQ(ubxc::impl::write_integer(-5, buf, FmtFlags_dec, 4), 4u);
    EXPECT_EQ(std::string(buf, 4), "00-5");
    EXPECT_EQ(ubxc::impl::write_integer(-1L, buf, static_cast<FmtFlags>(FmtFlags_hex | FmtFlags_uppercase), 0),
              17u);
    EXPECT_STREQ(buf, "FFFFFFFFFFFFFFFF");
    EXPECT_EQ(ubxc::impl::write_integer(-1, buf, FmtFlags_hex, 0), 9u);
    EXPECT_STREQ(buf, "ffffffff");
    EXPECT_EQ(ubxc::impl::write_integer(ULONG_MAX, buf, FmtFlags_oct, 0), 23u);
    EXPECT_STREQ(buf, "1777777777777777777777");
}

// This form throws where write_integer would cut. ULONG_MAX has 20 digits and so needs 21 bytes
// with its terminator; -42 needs 4. With a width no terminator is added, so the result equals the
// width.
TEST(IToAFixedTest, FitsOrThrowsOutOfRange) {
    char buf[32];
    std::memset(buf, 'X', sizeof buf);
    EXPECT_THROW((ubxc::impl::iToA<unsigned long, 20, 512>(ULONG_MAX, buf, 20, 0)), ubxc::out_of_range);
    EXPECT_EQ((ubxc::impl::iToA<unsigned long, 20, 512>(ULONG_MAX, buf, 21, 0)), 21u);
    EXPECT_STREQ(buf, "18446744073709551615");
    // A short number fits a buffer smaller than the longest text.
    EXPECT_EQ((ubxc::impl::iToA<int, 20, 512>(-42, buf, 4, 0)), 4u);
    EXPECT_STREQ(buf, "-42");
    EXPECT_THROW((ubxc::impl::iToA<int, 20, 512>(-42, buf, 3, 0)), ubxc::out_of_range);
    // Widths: padded, or a throw when the text would be cut or not fit.
    EXPECT_EQ((ubxc::impl::iToA<unsigned short, 16, 2048>(0xBEEF, buf, 32, 6)), 6u);
    EXPECT_EQ(std::string(buf, 6), "00beef");
    EXPECT_THROW((ubxc::impl::iToA<unsigned short, 16, 2048>(0xBEEF, buf, 32, 3)), ubxc::out_of_range);
    EXPECT_THROW((ubxc::impl::iToA<unsigned short, 16, 2048>(0xBEEF, buf, 5, 6)), ubxc::out_of_range);
    // A width far beyond every scratch area is refused, not written.
    std::memset(buf, 'X', sizeof buf);
    EXPECT_THROW((ubxc::impl::iToA<int, 22, 1024>(8, buf, 32, 1000)), ubxc::out_of_range);
    EXPECT_EQ(buf[0], 'X');
}

TEST(ItoaTest, EveryRadixReadsBackWithStrtoul) {
    // 35 and 36, and 1295 and 1296, lie on either side of the step to two and to three digits in
    // radix 36. ULONG_MAX gives the longest text in each radix.
    const unsigned long values[] = {0, 1, 35, 36, 1295, 1296, 0xDEADBEEF, ULONG_MAX, ULONG_MAX / 3};
    for (int radix = 2; radix <= 36; ++radix) {
        for (unsigned long v : values) {
            SCOPED_TRACE(testing::Message() << v << " radix " << radix);
            // Radix 2 needs the most room: 64 digits and the terminator for ULONG_MAX.
            char buf[80];
            std::memset(buf, 'X', sizeof buf);
            Range range(buf, sizeof buf);
            ubxc::itoa(v, range, radix, 0);
            ASSERT_EQ(range.used(buf), std::strlen(buf) + 1);
            char* end = nullptr;
            EXPECT_EQ(std::strtoul(buf, &end, radix), v);
            EXPECT_EQ(*end, '\0');
            if (radix != 16) {  // hexadecimal keeps its lower-case letters
                for (const char* p = buf; *p != '\0'; ++p) EXPECT_FALSE(*p >= 'a' && *p <= 'z') << buf;
            }
        }
    }
    // Digits beyond F come from the full table of 36 digits.
    char buf[8];
    Range r36(buf, sizeof buf);
    ubxc::itoa(35UL, r36, 36, 0);
    EXPECT_STREQ(buf, "Z");
    Range r20(buf, sizeof buf);
    // The value is built from its digits in radix 20: 19 is J and 16 is G.
    ubxc::itoa(19 * 20 + 16, r20, 20, 0);
    EXPECT_STREQ(buf, "JG");
}

// The first three blocks show how much of the range is used: exactly the width when one is given,
// and the text with its terminator otherwise, so "-7" takes 3 bytes. The table then separates the
// two kinds of failure.
TEST(ItoaTest, WidthsRoomAndErrors) {
    char buf[16];
    {
        Range r(buf, sizeof buf);
        ubxc::itoa(5, r, 2, 8);
        EXPECT_EQ(std::string(buf, r.used(buf)), "00000101");
    }
    {
        Range r(buf, sizeof buf);
        ubxc::itoa(-7, r, 10, 0);
        EXPECT_STREQ(buf, "-7");
        EXPECT_EQ(r.used(buf), 3u);
    }
    {
        Range r(buf, sizeof buf);
        ubxc::itoa(static_cast<unsigned short>(0xAB), r, 16, 4);
        EXPECT_EQ(std::string(buf, r.used(buf)), "00ab");
    }
    // A radix outside 2 to 36, or digits that fit the room but not the width, count as bad data.
    // Lack of room is out of range and wins when the width is too small as well: 0x12345 has five
    // digits, with room and width both 4. Without a width the terminator needs a byte too, so the
    // eight digits of 255 in radix 2 do not fit in 8.
    struct Case {
        int radix;
        unsigned long value;
        std::size_t room;
        unsigned width;
        bool badData;  // else out_of_range
    } errors[] = {
        {37, 1, 16, 0, true},
        {1, 1, 16, 0, true},
        {2, 255, 16, 4, true},     // more digits than the width
        {2, 255, 3, 4, false},     // ... and less room than the width
        {2, 5, 5, 8, false},       // padding does not fit
        {2, 255, 8, 0, false},     // no room for the terminator
        {10, 12345, 5, 0, false},
        {16, 0x12345, 4, 4, false},
    };
    for (const Case& c : errors) {
        SCOPED_TRACE(testing::Message() << c.value << " radix " << c.radix << " room " << c.room);
        Range r(buf, c.room);
        if (c.badData) {
            EXPECT_THROW(ubxc::itoa(c.value, r, c.radix, c.width), ubxc::runtime_error);
        } else {
            EXPECT_THROW(ubxc::itoa(c.value, r, c.radix, c.width), ubxc::out_of_range);
        }
        // EXPECT_THROW checks the type but does not hand out the exception, so the call is
        // repeated to read its error number. The assertion above already fails if nothing is
        // thrown.
        try {
            ubxc::itoa(c.value, r, c.radix, c.width);
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(e.error_no(), c.badData ? 1000033 : 1000003);  // bad data, out of range
        }
    }
}

// This overload takes the radix at run time and reports a cut by returning null, while the buffer
// may still hold part of the text. For 123456 in 4 bytes without a width, three digits and a
// terminator are left; with width 6 the four bytes are all digits and there is no terminator. A
// radix of 37 or 1 and a length of 0 give null too.
TEST(IToARadixTest, ReturnsNullWhenCut) {
    struct Case {
        long value;
        int radix;
        unsigned length;
        unsigned width;
        const char* text;   // the bytes expected in the buffer
        std::size_t bytes;  // how many of them to compare
        bool ok;
    } cases[] = {
        {0x7FFF12345678, 16, 64, 16, "00007fff12345678", 16, true},
        {255, 10, 64, 0, "255", 4, true},
        {-255, 10, 64, 0, "-255", 5, true},
        {123456, 10, 4, 0, "123", 4, false},        // cut, terminated
        {123456, 10, 4, 6, "1234", 4, false},       // width beyond the buffer
        {123456, 10, 64, 4, "3456", 4, false},      // the width cuts
        {255, 16, 3, 0, "ff", 3, true},
        {35, 36, 64, 0, "Z", 2, true},
        {35, 36, 64, 3, "00Z", 3, true},
        {1295, 36, 64, 1, "Z", 1, false},           // first digits kept
        {1295, 36, 2, 0, "Z", 2, false},            // fills the buffer: terminator replaces
        {5, 2, 64, 0, "101", 4, true},
        {5, 37, 64, 0, nullptr, 0, false},
        {5, 1, 64, 0, nullptr, 0, false},
        {5, 10, 0, 0, nullptr, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " radix " << c.radix << " length " << c.length
                                        << " width " << c.width);
        char buf[80];
        std::memset(buf, 'X', sizeof buf);
        char* r = ubxc::impl::iToA(c.value, buf, c.length, c.radix, c.width);
        EXPECT_EQ(r, c.ok ? buf : nullptr);
        // The byte count reaches over the terminator where one is expected, as with 4 for "255",
        // and stops before it where a width leaves the text unterminated.
        if (c.text != nullptr) {
            EXPECT_EQ(std::string(buf, c.bytes), std::string(c.text, c.bytes));
        }
        // For length 0 this is the first byte, which shows that nothing was written at all.
        EXPECT_EQ(buf[c.length], 'X') << "wrote past the buffer";
    }
}

TEST(StrtointTest, AgreesWithStrtoulWhereItShould) {
    const char* texts[] = {"0", "42", "  \t\n\r17xyz", "+99", "0x1F", "0x", "017", "09", "0",
                           "ffff", "zz", "4294967295", "18446744073709551615", "", "12 34"};
    for (const char* t : texts) {
        for (int base : {0, 8, 10, 16, 36}) {
            SCOPED_TRACE(testing::Message() << '"' << t << "\" base " << base);
            char* peerEnd = nullptr;
            // strtoul sets errno on overflow but does not clear it on success, so a value left by
            // an earlier call would look like an overflow.
            errno = 0;
            const unsigned long expected = std::strtoul(t, &peerEnd, base);
            const bool overflow = errno == ERANGE;
            const char* end = nullptr;
            // The value is compared even on overflow, where both functions give ULONG_MAX. The end
            // pointer is compared further down, under conditions.
            EXPECT_EQ((ubxc::strtoint<unsigned long, char>(t, &end, base)), expected);
            // strtoul leaves a lone "0x" unread after the 0, where this reader
            // takes both characters of the prefix; on overflow it reads all
            // digits, where this reader stops at the one that overflowed; with
            // no digit at all it points at the start, where this reader
            // points after the blanks and sign it skipped.
            const bool noNumber = peerEnd == t;
            // A text starting with "0x" is compared only if its value is not 0. So "0x1F" takes
            // part in base 16, where it is 31, but not in base 10, where strtoul stops at the x.
            if ((std::strncmp(t, "0x", 2) != 0 || expected != 0) && !overflow && !noNumber) {
                EXPECT_EQ(end, peerEnd);
            }
        }
    }
}

// The end column is the index where reading stopped. In " -1" the blank is skipped before the
// minus ends the scan, giving 1. "18446744073709551616" overflows on its twentieth digit, so the
// end is 19. An upper-case X is no prefix: the 0 is read as a number and the scan stops at the X.
TEST(StrtointTest, DeliberateDifferences) {
    struct Case {
        const char* text;
        int base;
        unsigned long value;
        std::size_t end;
    } longCases[] = {
        {"-1", 10, 0, 0},                          // a minus ends at once
        {" -1", 10, 0, 1},
        {"18446744073709551616", 10, ULONG_MAX, 19},  // end on the digit that overflowed
        {"0X1F", 0, 0, 1},                         // only lower-case x
        {"0X1F", 16, 0, 1},
        {"1F", 16, 31, 2},
        {"x1F", 16, 0, 0},
    };
    for (const Case& c : longCases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        EXPECT_EQ((ubxc::strtoint<unsigned long, char>(c.text, &end, c.base)), c.value);
        EXPECT_EQ(end - c.text, static_cast<std::ptrdiff_t>(c.end));
    }
    // The limit is that of the result type, not of unsigned long: 6553 still fits, but adding the
    // last digit of "65536" does not, so the value becomes 65535 and the end stays at 4. In
    // "0xFFFFF" the prefix and four digits are read, and the fifth F overflows at index 6.
    struct ShortCase {
        const char* text;
        int base;
        unsigned short value;
        std::size_t end;
    } shortCases[] = {
        {"65535", 10, 65535, 5},
        {"65536", 10, 65535, 4},
        {"0x1F", 0, 31, 4},
        {"017", 0, 15, 3},
        {"0xFFFFF", 0, 65535, 6},
    };
    for (const ShortCase& c : shortCases) {
        SCOPED_TRACE(c.text);
        const char* end = nullptr;
        EXPECT_EQ((ubxc::strtoint<unsigned short, char>(c.text, &end, c.base)), c.value);
        EXPECT_EQ(end - c.text, static_cast<std::ptrdiff_t>(c.end));
    }
    // A caller that does not need the end may pass null; 77 in octal is 7 * 8 + 7 = 63.
    EXPECT_EQ((ubxc::strtoint<unsigned long, char>("77", nullptr, 8)), 63u);
}

// The size includes the terminator, so size 10 leaves 9 characters and "abc...xyz" just fits. At
// size 4 the dots take all the room, at size 3 two of them are left, and at size 1 the result is
// an empty text. Null texts count as empty.
TEST(AbbreviationTest, KeepsBothEndsInProportion) {
    struct Case {
        const char* prefix;
        const char* suffix;
        unsigned long size;
        const char* text;
    } cases[] = {
        {"abc", "xyz", 16, "abc...xyz"},
        {"abc", "xyz", 10, "abc...xyz"},
        {"abcdef", "xyz", 10, "abcd...yz"},       // six of nine characters left: 4 and 2
        {"abcdefgh", "", 8, "abcd..."},
        {"", "abcdefgh", 8, "...efgh"},
        {"abc", "xyz", 4, "..."},
        {"abc", "xyz", 3, ".."},
        {"abc", "xyz", 1, ""},
        {nullptr, nullptr, 8, "..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char buf[32];
        std::memset(buf, 'X', sizeof buf);
        ubxc::type_traits_base<0>::init_(buf, c.size, c.prefix, c.suffix);
        EXPECT_STREQ(buf, c.text);
        EXPECT_LT(std::strlen(buf), c.size);
    }
    // A single byte is enough here, because a size of 0 must not even store a terminator.
    char untouched = 'X';
    ubxc::type_traits_base<0>::init_(&untouched, 0, "a", "b");
    EXPECT_EQ(untouched, 'X');
}

}  // namespace
