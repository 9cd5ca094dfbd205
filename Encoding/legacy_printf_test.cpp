// Formatted printing into every encoding: the conversions shared with
// printf against glibc, the others against their documented output.
#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "Encoding/legacy_hsp77.hpp"
#include "Encoding/stringconversion.hpp"
#include "tests/support/CLocale.hpp"

namespace {

using namespace support::legacy;
using Bytes = std::vector<unsigned char>;

const tsp77encoding* const kTargets[] = {&encodingAscii, &encodingUCS2, &encodingUCS2Swapped, &encodingUTF8,
                                         &encodingUCS4, &encodingUCS4Swapped, &encodingCESU8};

// 7-bit text in a target encoding.
Bytes widen(const std::string& text, const tsp77encoding* e) {
    const int size = e->fixedCharacterSize == 0 ? 1 : e->fixedCharacterSize;
    const bool little = e == &encodingUCS2Swapped || e == &encodingUCS4Swapped;
    Bytes out;
    for (unsigned char c : text) {
        for (int i = 0; i < size; ++i) out.push_back((little ? i == 0 : i == size - 1) ? c : 0);
    }
    return out;
}

// Prints with glibc's snprintf and with the engine into every target; the
// same format is given to both unless glibcFormat is set.
template <class... A>
void likeGlibc(int line, const char* format, const char* glibcFormat, A... args) {
    SCOPED_TRACE(std::string("line ") + std::to_string(line) + " format " + format);
    std::vector<char> want(4096);
    // The engine writes "." whatever the locale; glibc does in the C locale.
    const int n = [&] {
        const keldor::test::CLocaleScope cLocale;
        return std::snprintf(want.data(), want.size(), glibcFormat ? glibcFormat : format, args...);
    }();
    ASSERT_GE(n, 0);
    const std::string expected(want.data(), static_cast<std::size_t>(n));
    std::vector<char> got(4096, '\x7f');
    EXPECT_EQ(sp77sprintf(got.data(), got.size(), format, args...), n);
    EXPECT_EQ(std::string(got.data()), expected);
    for (const tsp77encoding* e : kTargets) {
        SCOPED_TRACE(e->whichEncodingClass);
        Bytes out(4 * 4096, 0xEE);
        const Bytes wide = widen(expected, e);
        ASSERT_EQ(sp77sprintfUnicode(e, out.data(), out.size(), format, args...), static_cast<int>(wide.size()));
        EXPECT_TRUE(std::equal(wide.begin(), wide.end(), out.begin()));
        for (int i = 0; i < e->terminatorSize; ++i) EXPECT_EQ(out[wide.size() + i], 0);
    }
}

#define LIKE_GLIBC(format, ...) likeGlibc(__LINE__, format, nullptr, __VA_ARGS__)
#define LIKE_GLIBC_AS(format, glibcFormat, ...) likeGlibc(__LINE__, format, glibcFormat, __VA_ARGS__)

TEST(Printf, IntegersLikeGlibc) {
    LIKE_GLIBC("%d", 12345);
    LIKE_GLIBC("%d|%i", 0, -1);
    LIKE_GLIBC("%d %d", INT_MIN, INT_MAX);
    LIKE_GLIBC("[%5d] [%-5d] [%05d]", 42, 7, -42);
    LIKE_GLIBC("%+d % d %+05d", 5, 5, 42);
    LIKE_GLIBC("%.3d %8.3d %.0d|", 7, -7, 1);
    LIKE_GLIBC("%.60d", 5);
    LIKE_GLIBC("%ld %ld", LLONG_MIN, LLONG_MAX);
    LIKE_GLIBC("%u %lu", 4294967295u, ULLONG_MAX);
    LIKE_GLIBC("%o %#o %#o %lo", 8u, 8u, 0u, ULLONG_MAX);
    LIKE_GLIBC("%x %X %#x %#08x [%#-8x]", 255u, 255u, 255u, 255u, 255u);
    LIKE_GLIBC("%lx %lX", ULLONG_MAX, 0xABCDEF0123ull);
    LIKE_GLIBC("%*d|%-*d|", 6, 12, 6, 12);
    LIKE_GLIBC("%c%3c[%-3c]", 'A', 'z', 'q');
    LIKE_GLIBC("ab%%cd %d%%", 5);
}

TEST(Printf, StringsLikeGlibc) {
    LIKE_GLIBC("%s|%5s|%-5s|%.2s|%7.3s|%s|", "hello", "abc", "abc", "abc", "abcdef", "");
    LIKE_GLIBC("%.*s", 3, "abcdef");
    LIKE_GLIBC("literal text only%s", "");
}

TEST(Printf, FloatingPointLikeGlibc) {
    LIKE_GLIBC("%f %f %f", 3.14159, 0.0, -2.75);
    LIKE_GLIBC("%f", 1e300);
    LIKE_GLIBC("%f", -1e300);
    LIKE_GLIBC("%f", DBL_MAX);
    LIKE_GLIBC("%f %.20f %.2f %.3f", 1e-300, 0.1, 1.005, 2.0005);
    LIKE_GLIBC("%.0f %#.0f %10.4f [%-10.2f] %+.1f %08.3f", 0.4, 3.0, 3.14159265, 2.5, 7.26, -3.5);
    LIKE_GLIBC("%.300f", 1e-300);
    LIKE_GLIBC("%.*f", 12, 1.0 / 3);
    LIKE_GLIBC("%e %e %E %.1e %.0e", 0.0, 12345.678, 12345.678, 9.99, 5e10);
    LIKE_GLIBC("%e %e %.10e %e", 1e-300, DBL_MAX, 1.0 / 3, -DBL_MIN);
    LIKE_GLIBC("%.17e", 0.1);
    // The engine keeps the trailing zeros of %g, as printf does with '#'.
    LIKE_GLIBC_AS("%g %g %#g %g", "%#g %#g %#g %#g", 0.0001, 1234567.0, 100000.0, 1e-5);
    LIKE_GLIBC_AS("%G %.3g %#g %g %g", "%#G %#.3g %#g %#g %#g", 1e20, 3.14159, 999999.4, 0.0, -0.000123456);
}

// Values with long exact expansions (random 52-bit mantissas, binary
// exponents -20 to 20) have no ties at these precisions, where the engine's
// rounding (half up) and glibc's (half to even) would differ.
TEST(Printf, RoundingOfManyValuesLikeGlibc) {
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    const auto next = [&state] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    char want[512], got[512];
    for (int i = 0; i < 2000; ++i) {
        const std::uint64_t bits = next();
        const double v = std::ldexp(1.0 + static_cast<double>(bits >> 12) / 4503599627370496.0,
                                    static_cast<int>(bits % 41) - 20) * ((bits & 0x800) ? -1 : 1);
        for (int precision : {0, 1, 2, 5, 10, 17, 20}) {
            for (const char* format : {"%.*e", "%.*f", "%#.*g"}) {
                if (format[1] == '#') {
                    // glibc drops a zero of %#g when the rounding carries
                    // into a new leading digit (%#.2g of 99.5 gives 1.e+02);
                    // those values are left out.
                    char e[64];
                    const keldor::test::CLocaleScope cLocale;  // the oracle's "."
                    std::snprintf(e, sizeof e, "%.*e", precision == 0 ? 0 : precision - 1, std::fabs(v));
                    if (std::atoi(std::strchr(e, 'e') + 1) != static_cast<int>(std::floor(std::log10(std::fabs(v))))) continue;
                }
                {
                    const keldor::test::CLocaleScope cLocale;  // the oracle's "."
                    std::snprintf(want, sizeof want, format, precision, v);
                }
                ASSERT_GE(sp77sprintf(got, sizeof got, format, precision, v), 0);
                ASSERT_STREQ(got, want) << format << " precision " << precision << " of " << v;
            }
        }
    }
}

struct Printed {
    int result;
    std::string text;
};

template <class... A>
Printed print(std::size_t size, const char* format, A... args) {
    std::vector<char> buffer(size + 1, '\x7f');
    Printed p;
    p.result = sp77sprintf(buffer.data(), size, format, args...);
    p.text.assign(buffer.data(), std::strlen(buffer.data()));
    return p;
}

TEST(Printf, FailuresAndCutOutput) {
    Printed p = print(30, "%d", 12345);
    EXPECT_EQ(p.result, 5);
    p = print(3, "%d", 12345);
    EXPECT_EQ(p.result, -1);
    EXPECT_EQ(p.text, "12");
    EXPECT_EQ(print(30, "%").result, -1);
    EXPECT_EQ(print(30, "%y", 1).result, -1);
    EXPECT_EQ(print(30, "a%!").result, -1);
    int count = 0;
    EXPECT_EQ(print(30, "ab%hn", &count).result, -1);
    p = print(4, "abcdef");
    EXPECT_EQ(p.result, 3);
    EXPECT_EQ(p.text, "abc");
    char untouched = 'x';
    EXPECT_EQ(sp77sprintf(&untouched, 0, "abc"), 0);
    EXPECT_EQ(untouched, 'x');
    // Precisions beyond the work area fail instead of overrunning it.
    std::vector<char> big(5000);
    EXPECT_EQ(sp77sprintf(big.data(), big.size(), "%.1500f", 1.0), -1);
    EXPECT_EQ(sp77sprintf(big.data(), big.size(), "%.1500d", 1), -1);
    EXPECT_EQ(sp77sprintf(big.data(), big.size(), "%.1500e", 1.0), -1);
    EXPECT_EQ(sp77sprintfUnicode(nullptr, big.data(), 10, "x"), -1);
    // A buffer smaller than the terminator is left alone.
    unsigned char tiny[3] = {0xEE, 0xEE, 0xEE};
    EXPECT_EQ(sp77sprintfUnicode(&encodingUCS4, tiny, 3, "x"), -1);
    EXPECT_EQ(tiny[0], 0xEE);
}

// A precision read from '*' as a negative int is beyond every work area:
// the floating-point conversion fails, as for %.1500e, instead of counting
// its digits in an int that wraps.
TEST(Printf, NegativeStarPrecisionsFailTheFloatingPointConversions) {
    std::vector<char> big(5000, '\x7f');
    for (const char* format : {"%.*e", "%.*E", "%.*f", "%.*g", "%.*G"}) {
        for (double v : {0.0, 1.0, -2.5}) {
            for (int precision : {-1, -40, INT_MIN}) {
                EXPECT_EQ(sp77sprintf(big.data(), big.size(), format, precision, v), -1) << format << " " << v;
                EXPECT_EQ(big[0], '\0');
            }
        }
    }
}

// The dump of a null pointer is the dump of "(null)", and a precision reads
// no further than those six bytes.
TEST(Printf, ANullDumpReadsNoFurtherThanItsText) {
    const char* const null = nullptr;
    EXPECT_EQ(print(40, "%.10r|%.3R|%.0r|", null, null, null).text, "286e756c6c29|286E75||");
}

// A "0x" lead, or a piece of a dump, that a UTF-8 or CESU-8 target
// cannot take fails the call: the output must not go on without it.
TEST(Printf, APieceAUtf8TargetCannotTakeFailsTheCall) {
    const unsigned char dump[] = {0x01, 0xAB, 0xFF};
    for (const tsp77encoding* e : {&encodingUTF8, &encodingCESU8}) {
        SCOPED_TRACE(e->whichEncodingClass);
        Bytes out(8, 0xEE);
        EXPECT_EQ(sp77sprintfUnicode(e, out.data(), 2, "%#05x|", 255u), -1);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(sp77sprintfUnicode(e, out.data(), 4, "%.3r|", dump), -1);
        EXPECT_EQ(out[0], 0);
        EXPECT_EQ(sp77sprintfUnicode(e, out.data(), 4, "%-4.1r|", dump), -1);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.data())), "01");
    }
}

// A conversion's count of characters saturates below the value that marks
// a failure: a zero-padded number of 65535 characters with its sign or "0x"
// is output, not a failure.
TEST(Printf, ZeroPaddedNumbersOfSixtyFiveThousandCharacters) {
    std::vector<char> big(70000, '\x7f');
    for (int width : {65534, 65535, 65536}) {
        EXPECT_EQ(sp77sprintf(big.data(), big.size(), "%+0*d|", width, 7), width + 1) << width;
        EXPECT_EQ(std::strlen(big.data()), static_cast<std::size_t>(width) + 1);
        EXPECT_EQ(sp77sprintf(big.data(), big.size(), "%#0*x|", width, 255u), width + 1) << width;
        EXPECT_EQ(std::string(big.data() + width - 2, 3), "ff|");
    }
}

// Padding that fills the buffer up to the terminator before an empty value
// is complete output: the result is the printed length, as glibc gives,
// in every target and through the upper layer's entry point.
template <class... A>
void padsFillTheBuffer(int line, const char* format, A... args) {
    SCOPED_TRACE(std::string("line ") + std::to_string(line) + " format " + format);
    char want[6];
    const int n = std::snprintf(want, sizeof want, format, args...);
    ASSERT_EQ(n, 5);
    char got[6] = "xxxxx";
    EXPECT_EQ(sp77sprintf(got, sizeof got, format, args...), n);
    EXPECT_STREQ(got, want);
    for (const tsp77encoding* e : kTargets) {
        SCOPED_TRACE(e->whichEncodingClass);
        const Bytes wide = widen(want, e);
        Bytes out(wide.size() + static_cast<std::size_t>(e->terminatorSize), 0xEE);
        EXPECT_EQ(sp77sprintfUnicode(e, out.data(), out.size(), format, args...), static_cast<int>(wide.size()));
        EXPECT_TRUE(std::equal(wide.begin(), wide.end(), out.begin()));
    }
    unsigned char ucs2[12];
    EXPECT_EQ(support::UC::snprintf_unicode(support::UC::CHAR_ENCODING_UCS2_LE, ucs2, sizeof ucs2, format, args...),
              10);
}

TEST(Printf, PaddingThatFillsTheBufferBeforeAnEmptyValue) {
    const char* const empty = "";
    padsFillTheBuffer(__LINE__, "%5s", empty);
    padsFillTheBuffer(__LINE__, "%-5s", empty);
    padsFillTheBuffer(__LINE__, "%*s", 5, empty);
    padsFillTheBuffer(__LINE__, "%5.0s", "abc");
    padsFillTheBuffer(__LINE__, "%5.0d", 0);
    padsFillTheBuffer(__LINE__, "%-5.0d", 0);
    padsFillTheBuffer(__LINE__, "%5.0u", 0u);
    padsFillTheBuffer(__LINE__, "%5.0x", 0u);
    padsFillTheBuffer(__LINE__, "%4s%1s", "a", empty);
    padsFillTheBuffer(__LINE__, "%5.3s", "abcdef");  // a non-empty value still fits
}

TEST(Printf, OwnConversions) {
    struct Case {
        Printed got;
        const char* want;
    };
    const unsigned char dump[] = {0x01, 0xAB, 0xFF};
    const Case cases[] = {
        {print(40, "%.2f %.0f", 0.125, 2.5), "0.13 3"},
        {print(40, "%f|%f|%5.1f", std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
               std::nan("")),
         "+Inf|-Inf| NaNQ"},
        {print(40, "%e", DBL_MIN / 4), "+Den"},
        {print(40, "%#X %#x", 255u, 0u), "0xFF 0x0"},
        {print(40, "%.3r %.3R %8.2R|", dump, dump, dump), "01abff 01ABFF             01AB|"},
        {print(40, "%r", "ab"), "6162"},
        {print(40, "%s %r", static_cast<const char*>(nullptr), static_cast<const char*>(nullptr)), "(null) 286e756c6c29"},
        {print(40, "%p %P", reinterpret_cast<void*>(0xabcdefull), reinterpret_cast<void*>(0xabcdefull)), "abcdef ABCDEF"},
        {print(40, "%S|%'6S|%.1S", u"ab", u"ab", u"ab"), "ab| ab|a"},
        {print(40, "%=s|%'=.2s|%=3.1s", 4, "\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t\xC3\xA9", 4, "\xC3\xA9t"), "\xE9t\xE9|\xE9|  \xE9"},
        {print(40, "%g %.0g %g %.2g", 999999.5, 0.5, 100000.0, 99.538), "1.00000e+06 0.5 100000 1.0e+02"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.got.text, c.want);
        EXPECT_EQ(c.got.result, static_cast<int>(std::strlen(c.want)));
    }
}

TEST(Printf, StringArgumentsInOtherEncodings) {
    // A UTF-8 argument into a big-endian UCS-2 target.
    unsigned char out[32];
    int r = sp77sprintfUnicode(&encodingUCS2, out, sizeof out, "<%=s>", 4, "\xE2\x82\xAC");
    ASSERT_EQ(r, 6);
    EXPECT_EQ(0, std::memcmp(out, "\0<\x20\xAC\0>\0\0", 8));
    // Latin-1 bytes of an ASCII argument into UTF-8.
    r = sp77sprintfUnicode(&encodingUTF8, out, sizeof out, "%s", "caf\xE9");
    ASSERT_EQ(r, 5);
    EXPECT_EQ(0, std::memcmp(out, "caf\xC3\xA9", 6));
    // %n counts bytes: two per character in UCS-2.
    int written = 0;
    r = sp77sprintfUnicode(&encodingUCS2Swapped, out, sizeof out, "ab%ncd", &written);
    EXPECT_EQ(written, 4);
    EXPECT_EQ(r, 8);
    long long wide = 0;
    sp77sprintfUnicode(&encodingUCS4, out, sizeof out, "abc%ln", &wide);
    EXPECT_EQ(wide, 12);
    // A character above U+FFFF into CESU-8 as a surrogate pair.
    r = sp77sprintfUnicode(&encodingCESU8, out, sizeof out, "%=s", 4, "\xF0\x9F\x98\x80");
    ASSERT_EQ(r, 6);
    EXPECT_EQ(0, std::memcmp(out, "\xED\xA0\xBD\xED\xB8\x80", 6));
    // A corrupt argument prints nothing and is no failure.
    r = sp77sprintfUnicode(&encodingUTF8, out, sizeof out, "[%=s]", 4, "\xC0\x80");
    EXPECT_EQ(r, 2);
    // A string that does not fit a UTF-8 target fails after the characters that fit.
    r = sp77sprintfUnicode(&encodingUTF8, out, 4, "%s", "\xE9\xE9");
    EXPECT_EQ(r, -1);
    EXPECT_EQ(0, std::memcmp(out, "\xC3\xA9", 3));
}

TEST(Printf, UnterminatedVariants) {
    char out[16];
    std::memset(out, '#', sizeof out);
    EXPECT_EQ(sp77sprintfBuffer(out, 3, "abc"), 3);
    EXPECT_EQ(std::string(out, 4), "abc#");
    EXPECT_EQ(sp77sprintfBuffer(out, 16, "%d%y", 5), -1);
    EXPECT_EQ(sp77sprintfBuffer(out, 16, "%d%d%y", 5, 6), -2);
    EXPECT_EQ(sp77sprintfBuffer(out, 16, "%y"), 0);
    EXPECT_EQ(sp77sprintfUnicodeBuffer(&encodingUCS2, out, 4, "abc"), 4);
    EXPECT_EQ(sp77sprintfUnicodeBuffer(&encodingUCS2, out, 0, "abc"), 0);
    EXPECT_EQ(sp77sprintfUnicodeBuffer(nullptr, out, 4, "abc"), -1);
}

TEST(Printf, UpperLayerEntryPoint) {
    using namespace support::UC;
    unsigned char out[16];
    EXPECT_EQ(snprintf_unicode(CHAR_ENCODING_UCS4_LE, out, sizeof out, "%d", 42), 8);
    EXPECT_EQ(0, std::memcmp(out, "4\0\0\0" "2\0\0\0\0\0\0\0", 12));
    EXPECT_EQ(snprintf_unicode(CHAR_ENCODING_UTF16_LE, out, sizeof out, "%d", 42), -1);
}

} // namespace
