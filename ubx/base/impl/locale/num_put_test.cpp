// The numeric output facet against libstdc++'s streams and glibc's printf in
// the C locale, and the text forms where this system differs on purpose.
#include "ubx/base/locale/num_put.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/locale/num_format.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/base/new.hpp"

namespace {

using keldor::test::CollectBuf;
using keldor::test::TestIos;
using ubxc::ios_base;
using F = ubxc::impl::IosFmtflags;

// Turns the raw bit literals used in these tests into the stream's flag type; the table in
// stdFlags gives the name of each bit.
F fl(int bits) { return static_cast<F>(bits); }

// Formats one value through the facet of the stream's own locale and returns the text. A caller
// passes ios to use a locale set beforehand or to look at the stream afterwards; its flags, width
// and precision are replaced. The helper expects success and a width of 0 after every call, so a
// test with a refusing buffer has to call the facet itself.
template <class Char = char, class T>
std::basic_string<Char> put(T value, int flags, long width = 0, Char fill = Char(' '), long precision = 6,
                            TestIos* ios = nullptr) {
    TestIos local;
    TestIos& s = ios ? *ios : local;
    s.set(fl(flags), width, precision);
    CollectBuf<Char> buf;
    const auto& np = ubxc::use_facet<ubxc::num_put<Char>>(s.getloc());
    // The type of value picks the slot: 7UL takes the unsigned one, 1234.5L the long double one, a
    // const void* the pointer one.
    auto it = np.put(ubxc::ostreambuf_iterator<Char>(&buf), s, fill, value);
    EXPECT_FALSE(it.failed());
    EXPECT_EQ(s.width_, 0);
    return buf.text;
}

// Maps bit by bit, so the comparison does not rely on both libraries giving a flag the same
// number: 0x28 becomes left | hex. A bit not in the table is dropped without notice, so a new flag
// in a test needs a row here.
std::ios_base::fmtflags stdFlags(int f) {
    std::ios_base::fmtflags r{};
    const std::pair<int, std::ios_base::fmtflags> map[] = {
        {0x1, std::ios_base::boolalpha}, {0x2, std::ios_base::dec},         {0x4, std::ios_base::fixed},
        {0x8, std::ios_base::hex},       {0x10, std::ios_base::internal},   {0x20, std::ios_base::left},
        {0x40, std::ios_base::oct},      {0x80, std::ios_base::right},      {0x100, std::ios_base::scientific},
        {0x200, std::ios_base::showbase}, {0x400, std::ios_base::showpoint}, {0x800, std::ios_base::showpos},
        {0x4000, std::ios_base::uppercase}};
    for (auto& [bit, sf] : map)
        if (f & bit) r |= sf;
    return r;
}

// The oracle for compareIntegers: writes the value with operator<< of the standard stream under
// the translated flags.
template <class T>
std::string stdPut(T value, int flags, long width, char fill) {
    keldor::test::ClassicOStringStream os;
    os.flags(stdFlags(flags));
    os.width(width);
    os.fill(fill);
    os << value;
    return os.str();
}

// Every combination of base, showbase, showpos, uppercase and adjustment,
// with widths around the text lengths, for each integer type.
template <class T>
void compareIntegers(const std::vector<T>& values) {
    // No base bit and dec | hex are both here because neither equals a single base under the mask;
    // nonzero values then come out in decimal.
    const int bases[] = {0, 0x2, 0x8, 0x40, 0x2 | 0x8};
    // left | right is not exactly left, so it pads in front of the text, just as no adjustment bit
    // does.
    const int adjusts[] = {0, 0x10, 0x20, 0x80, 0x20 | 0x80};
    for (T v : values)
        for (int base : bases)
            for (int adjust : adjusts)
                for (int extra = 0; extra < 8; ++extra) {
                    // The three bits of extra switch showbase, showpos and uppercase: extra 5
                    // gives 0x200 | 0x4000.
                    int flags = base | adjust | ((extra & 1) ? 0x200 : 0) | ((extra & 2) ? 0x800 : 0) |
                                ((extra & 4) ? 0x4000 : 0);
                    // This system writes a base prefix for zero and a plus
                    // for unsigned values; those forms are checked apart.
                    const bool hexish = (base & 0x8) || (base & 0x40);
                    // hexish tests single bits, so it also holds for dec | hex, whose zero takes a
                    // prefix here too: FixedTextsOfThisSystem expects "0x0" for it.
                    if (v == 0 && hexish && (flags & (0x200 | 0x800))) continue;
                    // Only pure hex and octal are compared for unsigned values with showpos, as
                    // they show no plus; in the decimal forms 7UL gives "+7" here and "7" in
                    // libstdc++.
                    if (!std::numeric_limits<T>::is_signed && (flags & 0x800) && !(base == 0x8 || base == 0x40))
                        continue;
                    // 25 exceeds the longest text, the 23 characters of a 64-bit octal number with
                    // its prefix, so every value is padded at least once; 0 and 1 leave the text
                    // as it is.
                    for (long width : {0L, 1L, 5L, 12L, 25L}) {
                        // A failed ASSERT leaves this helper at the first mismatch instead of
                        // reporting up to 1000 combinations for each value; the calls for the
                        // other types still run.
                        ASSERT_EQ(put(v, flags, width, '*'), stdPut(v, flags, width, '*'))
                            << v << " flags " << std::hex << flags << std::dec << " width " << width;
                    }
                }
}

TEST(NumPut, IntegersMatchLibstdcxxInTheCLocale) {
    // The smallest long has no positive counterpart in its type, and negative values in hex and
    // octal show their two's complement bits.
    compareIntegers<long>({0, 1, -1, 42, -42, 255, 8, std::numeric_limits<long>::min(),
                           std::numeric_limits<long>::max()});
    compareIntegers<long long>({0, -7, 1234567890123LL, std::numeric_limits<long long>::min()});
    compareIntegers<unsigned long>({0, 1, 255, std::numeric_limits<unsigned long>::max()});
    compareIntegers<unsigned long long>({0, 8, 0xDEADBEEFULL});
}

TEST(NumPut, FixedTextsOfThisSystem) {
    // The rows with internal adjustment show where the fill goes. 255 with showbase is "0xff",
    // split after 2 characters, so width 8 puts four zeros between: "0x0000ff". -42 is split after
    // its sign. The octal "010" has no split and is padded in front.
    struct Case {
        long value;
        int flags;
        long width;
        char fill;
        const char* text;
    } cases[] = {
        {-42, 0x2, 6, ' ', "   -42"},
        {-42, 0x2 | 0x10, 6, '*', "-***42"},
        {-42, 0x2 | 0x20, 6, '*', "-42***"},
        {5, 0x2 | 0x800, 0, ' ', "+5"},
        {255, 0x8 | 0x200 | 0x10, 8, '0', "0x0000ff"},
        {255, 0x8 | 0x200 | 0x10 | 0x4000, 8, '0', "0X0000FF"},
        {8, 0x40 | 0x200 | 0x10, 5, ' ', "  010"},
        {255, 0x8 | 0x10, 6, '.', "....ff"},
        {0, 0x8 | 0x200, 0, ' ', "0x0"},
        {0, 0x8 | 0x200 | 0x4000, 0, ' ', "0X0"},
        {0, 0x40 | 0x200, 0, ' ', "00"},
        {0, 0x2 | 0x800, 0, ' ', "+0"},
        {0, 0x8 | 0x800, 0, ' ', "0"},
        {0, 0x8 | 0x2 | 0x200, 0, ' ', "0x0"},
        {0, 0x8 | 0x2 | 0x800, 0, ' ', "0"},
        {17, 0x8 | 0x2 | 0x200, 0, ' ', "17"},
        {-1, 0x8, 0, ' ', "ffffffffffffffff"},
        {-1, 0x8 | 0x200 | 0x4000, 0, ' ', "0XFFFFFFFFFFFFFFFF"},
        {-42, 0x2 | 0x20 | 0x80, 6, ' ', "   -42"},
        {12345, 0x2, 3, ' ', "12345"},
    };
    for (const Case& c : cases) EXPECT_EQ(put(c.value, c.flags, c.width, c.fill), c.text) << c.text;
    // The plus for an unsigned value, which compareIntegers leaves out.
    EXPECT_EQ(put(7UL, 0x2 | 0x800), "+7");
    EXPECT_EQ(put(std::numeric_limits<long>::min(), 0x2), "-9223372036854775808");
}

// The facet's fixed texts are the same when the application's C locale has a
// decimal point of two bytes (U+066B) or a decimal comma with grouping.
TEST(NumPut, FixedTextsAreTheSameInHostileLocales) {
    KELDOR_REQUIRE_TWO_BYTE_POINT_LOCALE();
    // The texts are made inside the lambda, so that each run formats anew under the locale in
    // force.
    const auto texts = [] {
        std::vector<std::string> out;
        // 0.0625 lies exactly between two texts of three decimals and goes to the even one,
        // "0.062"; 1234.5 is large enough to show a grouping separator taken from the C locale.
        for (const double v : {1234.5, 0.0625, -7.0}) out.push_back(put(v, 0x2 | 0x4, 0, ' ', 3));
        out.push_back(put(1234.5L, 0x2 | 0x4, 0, ' ', 2));
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(texts);
    // The literals come first: equal texts in three locales alone would not show that the texts
    // are right.
    EXPECT_EQ(c, (std::vector<std::string>{"1234.500", "0.062", "-7.000", "1234.50"}));
    EXPECT_EQ(c, keldor::test::inTwoBytePointLocale(texts));
    EXPECT_EQ(c, keldor::test::inHostileLocale(texts));
}

TEST(NumPut, BooleansByNameOrThroughTheLongSlot) {
    EXPECT_EQ(put(true, 0x2), "1");
    EXPECT_EQ(put(true, 0x2 | 0x800), "+1");
    // Without boolalpha the value goes through the long slot and is treated as a number: "+0" is
    // split after the sign and two fill characters go between.
    EXPECT_EQ(put(false, 0x2 | 0x10 | 0x800, 4, '_'), "+__0");
    EXPECT_EQ(put(true, 0x1, 6), "  true");
    EXPECT_EQ(put(false, 0x1 | 0x20, 7), "false  ");
    // A name has no split point, so internal adjustment pads in front.
    EXPECT_EQ(put(false, 0x1 | 0x10, 7), "  false");
    // A width shorter than the text never cuts it.
    EXPECT_EQ(put(true, 0x1, 2), "true");
}

TEST(NumPut, PointersAlwaysShowSixteenDigitsAndKeepTheStreamsFlags) {
    TestIos s;
    // Decimal, left and a plus sign, none of which may show in a pointer's text.
    const int flags = 0x2 | 0x20 | 0x800;
    // The slot replaces the caller's width 30 and fill '#' by 18 and '0': "0x1234" has 6
    // characters, so 12 zeros go in after the prefix.
    EXPECT_EQ(put(reinterpret_cast<const void*>(0x1234), flags, 30, '#', 6, &s), "0x0000000000001234");
    EXPECT_EQ(s.flags_, fl(flags));
    EXPECT_EQ(put(static_cast<const void*>(nullptr), 0x2), "0x0000000000000000");
    // Uppercase is outside the bits the slot replaces and so still takes effect.
    EXPECT_EQ(put(reinterpret_cast<const void*>(0xabcdef), 0x2 | 0x4000), "0X0000000000ABCDEF");
}

// The buffer holds the longest text asked for, the largest double with 17 decimals: 309 digits,
// the point and 17 more make 327 characters. snprintf would cut a longer one silently, so larger
// precisions need a larger buffer.
std::string printfFixed(double v, int precision) {
    char buf[512];
    const keldor::test::CLocaleScope cLocale;  // printf's "." as the oracle
    std::snprintf(buf, sizeof buf, "%.*f", precision, v);
    return buf;
}

TEST(NumPut, FixedFloatingPointMatchesPrintf) {
    // Chosen for rounding and range: 2.5 and -0.25 are exact ties at 0 and 1 decimals, 999.9995
    // carries through all its digits to "1000.00" at 2 decimals, and the smallest and largest
    // doubles mark the ends.
    const double values[] = {0.0,     1.0,         -1.5,     3.14159265358979, 0.1,     2.5,    1e-5, 123456789.125,
                             1e22,    -0.25,       0.005,    1.0 / 3,          1e300,   -7e-7,  999.9995, 5e-324,
                             1.7976931348623157e308, 0.045, 1e15 + 0.3};
    for (double v : values)
        for (int p : {0, 1, 2, 3, 6, 10, 17}) {
            // A negative value whose shown digits are all zero loses its sign here.
            if (std::signbit(v) && printfFixed(std::fabs(v), p).find_first_not_of("0.") == std::string::npos) continue;
            EXPECT_EQ(put(v, 0x4, 0, ' ', p), printfFixed(v, p)) << v << " precision " << p;
        }
    // The loop skips this case because printf gives "-0.00".
    EXPECT_EQ(put(-0.0001, 0x4, 0, ' ', 2), "0.00");
    // showpoint keeps the point even when no decimals follow it.
    EXPECT_EQ(put(2.0, 0x4 | 0x400, 0, ' ', 0), "2.");
    EXPECT_EQ(put(2.0, 0x4, 0, ' ', 0), "2");
    EXPECT_EQ(put(2.5, 0x4 | 0x800, 0, ' ', 1), "+2.5");
    // Decimals beyond 17 for values of 1 or more are zeros.
    EXPECT_EQ(put(1.1, 0x4, 0, ' ', 20), "1.10000000000000009000");
    // Below 1 all decimals are exact.
    EXPECT_EQ(put(0.1, 0x4, 0, ' ', 25), printfFixed(0.1, 25));
}

// Builds a format such as "%#+.*E": '#' stands for showpoint, '+' for showpos, and the capital
// letter for uppercase.
std::string printfFormat(const char* conv, double v, int precision, bool alt, bool plus, bool upper) {
    std::string f = "%";
    if (alt) f += '#';
    if (plus) f += '+';
    f += ".*";
    f += upper ? static_cast<char>(std::toupper(*conv)) : *conv;
    char buf[512];
    const keldor::test::CLocaleScope cLocale;  // printf's "." as the oracle
    std::snprintf(buf, sizeof buf, f.c_str(), precision, v);
    return buf;
}

TEST(NumPut, ScientificAndGeneralFormsAreCorrectlyRounded) {
    const double values[] = {1.0,     1234.0,   1234567.0, 0.25,   1e100,  -3.5,  1e-5,   0.0001,  123456.0,
                             9.9999995, 0.5,    2.5e-300,  1e-310, 6.02214076e23, -1e-7, 100.0, 1e16, 0.1,
                             std::nextafter(1.0, 2.0), 5e-324, 1.7976931348623157e308};
    for (double v : values)
        for (int p : {1, 2, 5, 6, 9, 16})
            for (int extra = 0; extra < 8; ++extra) {
                const bool alt = extra & 1, plus = extra & 2, upper = extra & 4;
                const int flags = (alt ? 0x400 : 0) | (plus ? 0x800 : 0) | (upper ? 0x4000 : 0);
                EXPECT_EQ(put(v, 0x100 | flags, 0, ' ', p), printfFormat("e", v, p, alt, plus, upper))
                    << v << " " << p;
                // With neither fixed nor scientific set the facet uses the general form, printf's
                // %g.
                EXPECT_EQ(put(v, flags, 0, ' ', p), printfFormat("g", v, p, alt, plus, upper)) << v << " " << p;
                // Both bits together also mean the general form here, not the hexadecimal one of
                // standard streams.
                EXPECT_EQ(put(v, 0x4 | 0x100 | flags, 0, ' ', p), printfFormat("g", v, p, alt, plus, upper));
            }
    // Precision 0 has its own rows since it departs from printf: %.0g would give "1e+02" for 100,
    // where "100" is expected without showpoint. Negative zero loses its sign in the general form
    // but keeps it in the scientific one.
    struct Case {
        double value;
        int flags;
        long precision;
        const char* text;
    } cases[] = {
        {1234567.0, 0, 6, "1.23457e+06"}, {0.0, 0, 6, "0"},          {-0.0, 0, 6, "0"},
        {100.0, 0, 0, "100"},             {100.0, 0x400, 0, "1.e+02"}, {1234.0, 0x100, 2, "1.23e+03"},
        {1234.0, 0x100, 0, "1e+03"},      {1e100, 0x100, 2, "1.00e+100"}, {-0.0, 0x100, 1, "-0.0e+00"},
        {0.0, 0x100, 2, "0.00e+00"},      {0.5, 0, -3, "0.5"},
    };
    for (const Case& c : cases) EXPECT_EQ(put(c.value, c.flags, 0, ' ', c.precision), c.text) << c.text;
}

TEST(NumPut, InfinityNaNAndPadding) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(put(inf, 0x800), "+inf");
    // Uppercase gives "Inf" and "NaN", not the "INF" and "NAN" of printf.
    EXPECT_EQ(put(inf, 0x4000), "Inf");
    EXPECT_EQ(put(-inf, 0x4), "-inf");
    EXPECT_EQ(put(nan, 0x4000), "NaN");
    EXPECT_EQ(put(-nan, 0), "-nan");
    EXPECT_EQ(put(-3.5, 0x10, 7), "-   3.5");
    EXPECT_EQ(put(-3.5, 0x20, 7, '_'), "-3.5___");
    EXPECT_EQ(put(-3.5, 0, 7, '_'), "___-3.5");
    // The last digits show that the value is not narrowed: as a double, one third would end in
    // 31483 at this precision.
    EXPECT_EQ(put(static_cast<long double>(1.0L / 3), 0x4, 0, ' ', 20), "0.33333333333333333334");
    // An exponent beyond the range of double, written with four digits.
    EXPECT_EQ(put(static_cast<long double>(1e4000L), 0x100, 0, ' ', 3), "1.000e+4000");
    EXPECT_EQ(put(std::numeric_limits<long double>::infinity(), 0), "inf");
}

TEST(NumPut, ARefusingBufferDropsTheRestAndReportsFailure) {
    // The whole text is "123*****". Limit 0 refuses the first character, 2 stops within the digits
    // and 5 within the fill, so both writing loops meet a failed iterator.
    for (size_t limit : {0u, 2u, 5u}) {
        TestIos s;
        s.set(fl(0x2 | 0x20), 8);
        CollectBuf<char> buf(limit);
        const auto& np = ubxc::use_facet<ubxc::num_put<char>>(s.getloc());
        auto it = np.put(ubxc::ostreambuf_iterator<char>(&buf), s, '*', 123L);
        EXPECT_TRUE(it.failed());
        EXPECT_EQ(buf.text, std::string("123*****").substr(0, limit));
        // The width is taken before the first character is written, so it is reset even when the
        // buffer accepts nothing.
        EXPECT_EQ(s.width_, 0);
    }
}

// A punctuation facet with grouping, separator and point of its own.
template <class Char>
struct GroupingPunct : ubxc::numpunct<Char> {
    // Point and separator are the reverse of the usual "." and ",", so a mix-up of the two shows
    // in the text.
    Char do_decimal_point() const override { return Char(','); }
    Char do_thousands_sep() const override { return Char('.'); }
    // One group size of 3, which by the grouping convention repeats for all further digits.
    void do_grouping(ubxc::basic_string<char>& out) const override { out.assign("\3"); }
};

TEST(NumPut, AnAllocationFailureLeavesTheWidthAndFlags) {
    keldor::test::FaultAllocator fa;
    ubxc::num_put<char> np(fa);
    TestIos s;
    const F flags = fl(0x4 | 0x20);
    // 1e300 in fixed form with 40 decimals needs 342 characters, a text long enough to need memory
    // from the facet's allocator.
    s.set(flags, 9, 40);
    CollectBuf<char> buf;
    fa.failFrom(1);
    EXPECT_THROW(np.put(ubxc::ostreambuf_iterator<char>(&buf), s, ' ', 1e300), ubxc::bad_alloc);
    // putFloat builds all its strings before it takes the width and writes, so an exception from
    // an allocation leaves the stream and the buffer as they were. Taking the width earlier would
    // break this.
    EXPECT_EQ(s.width_, 9);
    EXPECT_EQ(s.flags_, flags);
    EXPECT_EQ(buf.text, "");
    fa.failAt(0);
    np.put(ubxc::ostreambuf_iterator<char>(&buf), s, ' ', 1.5);
    // The text has 42 characters, more than the width of 9, so nothing is padded.
    EXPECT_EQ(buf.text, "1.5000000000000000000000000000000000000000");
    EXPECT_EQ(s.width_, 0);
    // Counts the blocks of both calls: the one that threw must have released its strings as well.
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST(NumPut, GroupingAndPunctuationComeFromTheStreamsLocale) {
    // The locale is handed the addresses of these facets; static storage makes them outlast it.
    static GroupingPunct<char> narrow;
    static GroupingPunct<wchar_t> wide;
    keldor::test::ScratchLocale loc;
    loc.insert(&narrow, ubxc::numpunct<char>::id).insert(&wide, ubxc::numpunct<wchar_t>::id);
    TestIos s;
    s.ios_locale_ = loc.handle();
    EXPECT_EQ(put(-1234567L, 0x2, 0, ' ', 6, &s), "-1.234.567");
    // Grouping passes over the two characters of the prefix; counted as digits they would give
    // "0x.123.456".
    EXPECT_EQ(put(0x123456L, 0x8 | 0x200, 0, ' ', 6, &s), "0x123.456");
    EXPECT_EQ(put(1234567.25, 0x4, 0, ' ', 2, &s), "1.234.567,25");
    // Separators go in before padding, so they count towards the width: "-1.234,5" has 8
    // characters and 4 spaces follow the sign.
    EXPECT_EQ(put(-1234.5, 0x4 | 0x10, 12, ' ', 1, &s), "-    1.234,5");
    TestIos ws;
    ws.ios_locale_ = loc.handle();
    EXPECT_EQ(put<wchar_t>(1234567.25, 0x4, 0, L' ', 2, &ws), L"1.234.567,25");
    EXPECT_EQ(put<wchar_t>(-1234L, 0x10, 8, L'*', 6, &ws), L"-**1.234");
}

TEST(NumPut, WideFacetWritesTheNarrowTextWidened) {
    for (int flags : {0x2, 0x8 | 0x200 | 0x10, 0x20 | 0x800, 0x40 | 0x200})
        for (long v : {0L, -99L, 255L, 123456789L}) {
            std::string n = put(v, flags, 12, '#');
            std::wstring w = put<wchar_t>(v, flags, 12, L'#');
            // The texts are plain ASCII, so converting each char to wchar_t gives the expected
            // wide text.
            EXPECT_EQ(w, std::wstring(n.begin(), n.end()));
        }
    EXPECT_EQ(put<wchar_t>(true, 0x1), L"true");
    EXPECT_EQ(put<wchar_t>(2.5e-7, 0x100, 0, L' ', 3), L"2.500e-07");
    EXPECT_EQ(put<wchar_t>(static_cast<const void*>(nullptr), 0), L"0x0000000000000000");
}

// Python's decimal arithmetic gives the correctly rounded digits of each
// double's exact value; the exponent is written with at least two digits
// as this system does.
TEST(NumPut, ScientificDigitsAgreeWithPythonsDecimal) {
    // The seed is fixed, so every run sees the same values. Random bit patterns spread over the
    // whole exponent range, and Decimal(x) holds the double exactly, so its digits are rounded
    // only once.
    const std::string out = keldor::test::runPython(R"PY(
import random, struct
from decimal import Decimal
random.seed(4711)
for i in range(400):
    bits = random.getrandbits(64)
    x = struct.unpack('<d', struct.pack('<Q', bits))[0]
    if x != x or x in (float('inf'), float('-inf')):
        continue
    p = random.randint(0, 16)
    text = format(Decimal(x), '.%de' % p)
    mant, exp = text.split('e')
    e = int(exp)
    text = '%se%s%02d' % (mant, '-' if e < 0 else '+', abs(e))
    print(repr(x), p, text)
)PY");
    keldor::test::ClassicIStringStream lines(out);
    std::string value, expect;
    int precision = 0, count = 0;
    while (lines >> value >> precision >> expect) {
        // repr gives digits that read back as the same double, so both sides format the same
        // value.
        const double v = [&value] {
            const keldor::test::CLocaleScope cLocale;  // Python's "."
            return std::strtod(value.c_str(), nullptr);
        }();
        EXPECT_EQ(put(v, 0x100, 0, ' ', precision), expect) << value << " " << precision;
        ++count;
    }
    // Without this, an empty output from the script would pass. Infinities and NaNs, about one
    // pattern in 2048, are skipped, hence no exact count.
    EXPECT_GT(count, 300);
}

TEST(MoneyDigits, IntegralDigitsRoundedWithTheSign) {
    TestIos ios;
    ubxc::allocator& a = ubxc::impl::Locale::locale_allocator();
    // Amounts round to whole units with ties to even, so -1234.5 gives "-1234". Unlike the facet's
    // fixed form, a negative amount that rounds to zero keeps its sign: "-0".
    struct Case {
        long double amount;
        const char* text;
    } cases[] = {{1234.0L, "1234"}, {-1234.5L, "-1234"}, {0.4L, "0"}, {0.6L, "1"},  {-0.4L, "-0"},
                 {0.0L, "0"},        {1e25L, "10000000000000000000000000"}, {12345678901234567890.0L, "12345678901234567890"}};
    for (const Case& c : cases) {
        ubxc::basic_string<char> out(a);
        ubxc::impl::getMoneyDigitsAux(a, out, ios, c.amount);
        EXPECT_EQ(std::string(out.c_str()), c.text);
    }
    // The string starts with "x" to show that the digits are appended and do not replace what is
    // there.
    ubxc::basic_string<wchar_t> wide(L"x", a);
    ubxc::impl::getMoneyDigits<wchar_t>(a, wide, ios, -42.0L);
    EXPECT_EQ(std::wstring(wide.c_str()), L"x-42");
    // The largest long double has 4933 integral digits.
    ubxc::basic_string<char> big(a);
    ubxc::impl::getMoneyDigitsAux(a, big, ios, 1.18e4932L);
    EXPECT_EQ(big.size(), 4933u);
}

} // namespace
