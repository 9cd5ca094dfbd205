// The UTF-16 printf engine against glibc's snprintf over ASCII formats, and
// its deliberate differences, bounded buffers, streams and failures.
#include "crt/i18n/qevu16/u16_prnt.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include "crt/i18n/qevu16/u16_aux.h"
#include "crt/i18n/qevu16/u16_testing.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/LimitedStream.hpp"

using namespace u16test;

namespace {

struct Result {
    int rc;
    std::u16string text;
    std::string error = {};  // errno's text after a failed call
};

template <typename... A>
Result u16(const char* format, A... args) {
    std::vector<CHAR_T> buf(8192, 0x7777);
    U16 fmt{std::string(format)};
    int rc = sprintfU16(buf.data(), fmt, args...);
    return {rc, str(buf.data()), rc < 0 ? keldor::test::cLocaleStrerror(errno) : std::string()};
}

// errno's text, for the message of an assertion on a call that failed.
std::string errnoText() { return keldor::test::cLocaleStrerror(errno); }

::testing::AssertionResult textIs(const Result& r, const std::u16string& expected) {
    if (r.text == expected) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the text differs (result " << r.rc << " " << r.error << ")";
}

template <typename... A>
Result glibc(const char* format, A... args) {
    char buf[8192];
    int rc = snprintf(buf, sizeof buf, format, args...);
    std::u16string text;
    for (const char* p = buf; *p; ++p)
        text.push_back(static_cast<unsigned char>(*p));
    return {rc, text};
}

template <typename... A>
void expectAsGlibc(const char* format, A... args) {
    Result ours = u16(format, args...);
    Result theirs = glibc(format, args...);
    EXPECT_EQ(ours.rc, theirs.rc) << format << " " << ours.error;
    EXPECT_EQ(ours.text, theirs.text) << format;
}

class U16Printf : public ::testing::Test {
protected:
    void SetUp() override {
        m_level = u16_trace_level;
        u16_trace_level = 0;  // invalid formats would report on stderr
    }
    void TearDown() override { u16_trace_level = m_level; }
    int m_level;
};

TEST_F(U16Printf, IntegersAsGlibc) {
    const char* formats[] = {"%d", "%i", "%5d", "%-5d|", "%05d", "%+d", "% d", "%+ d", "%.0d", "%.3d",
                             "%8.3d", "%-8.3d|", "%08.3d", "%03.5d", "%+05d", "%- 6d|", "[%*d]",
                             "%x", "%X", "%#x", "%#X", "%#o", "%o", "%.5o", "%#.5o", "%#.0o", "%#.3o",
                             "%#08x", "%#8x", "%#-8x|", "%#08.3x", "%#.3x", "%u", "%+u", "%+o", "% x", "%ld",
                             "%lld", "%lu", "%#.0x", "%#5.0x|", "%---4d|", "%%"};
    for (int v : {1, -1, 8, 42, -42, 255, 4096, INT_MAX, INT_MIN}) {
        for (const char* f : formats) {
            if (strchr(f, '*')) {
                expectAsGlibc(f, 7, v);
            } else if (strstr(f, "ll")) {
                expectAsGlibc(f, static_cast<long long>(v));
            } else if (strchr(f, 'l')) {
                expectAsGlibc(f, static_cast<long>(v));
            } else {
                expectAsGlibc(f, v);
            }
        }
    }
    // Zero: every format above without "#" (handled in the differences).
    for (const char* f : formats)
        if (!strchr(f, '#') && !strchr(f, '*') && !strchr(f, 'l'))
            expectAsGlibc(f, 0);
    expectAsGlibc("%#x", 0);
    expectAsGlibc("%#o", 0);
    expectAsGlibc("%#.0o", 0);
    expectAsGlibc("%#.0x", 0);
    // An octal "#" text made of the precision's zeros needs no further "0".
    for (const char* f : {"%#.1o", "%#.2o", "%#.3o", "%#5.2o|", "%#-5.2o|", "%#05.2o"})
        expectAsGlibc(f, 0);
    for (long long v : {LLONG_MIN, LLONG_MAX, -1LL, 1LL << 40})
        for (const char* f : {"%lld", "%lli", "%llx", "%llo", "%llu", "%jd", "%zd", "%td", "%+lld"})
            expectAsGlibc(f, v);
    expectAsGlibc("%zu", static_cast<size_t>(5000000000ULL));
}

TEST_F(U16Printf, FloatingPointAsGlibc) {
    const char* formats[] = {"%f", "%e", "%E", "%g", "%G", "%.13a", "%.2A", "%.0f", "%#.0f", "%.3e", "%10.2f",
                             "%-10.2f|", "%+f", "% e", "%010f", "%#g", "%.10g", "%F", "%12.4E",
                             "%.20f", "%.17g", "%-+12.1f|", "%+.1f", "% 9.2e"};
    const double values[] = {0.0, 1.0, -1.5, 3.14159, 1e300, -2.5e-300, 123456789.125, DBL_MAX, DBL_MIN,
                             INFINITY, -INFINITY, NAN, -NAN, -0.0};
    for (double v : values)
        for (const char* f : formats)
            if (std::isfinite(v) || strchr(f, '0') == nullptr || strchr(f, '.') != nullptr)
                expectAsGlibc(f, v);
    for (long double v : {1.0L, -2.5L, 1e4000L, LDBL_MIN})
        for (const char* f : {"%Le", "%Lg", "%.30Le", "%.15La"})
            expectAsGlibc(f, v);
    // A fixed-point text longer than every work area is not cut.
    expectAsGlibc("%Lf", 1e4000L);
    expectAsGlibc("%.400e", 1.0);
    expectAsGlibc("%.330f", 1e300);
}

// Random combinations of flags, width, precision and conversion, outside
// the documented differences, must format as glibc does.
TEST_F(U16Printf, RandomSpecificationsAsGlibc) {
    unsigned seed = 12345;
    auto next = [&seed](unsigned n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    const char flagSet[] = "-+ #0";
    const char intConv[] = "diouxX";
    const char floatConv[] = "eEfFgG";
    const int ints[] = {0, 1, -1, 7, -42, 255, 65535, -100000, INT_MAX, INT_MIN};
    const double doubles[] = {0.0, 1.0, -1.5, 0.1, 123.456, -9.995e-5, 6.02e23, 1e-310};
    for (int round = 0; round < 3000; ++round) {
        std::string f = "%";
        bool used[5] = {};
        for (unsigned k = next(4); k > 0; --k) {
            unsigned i = next(5);
            if (!used[i]) {
                used[i] = true;
                f += flagSet[i];
            }
        }
        int width = next(3) ? static_cast<int>(next(12)) : -1;
        int precision = next(2) ? static_cast<int>(next(10)) : -1;
        if (width > 0)
            f += std::to_string(width);
        if (precision >= 0) {
            f += '.';
            f += std::to_string(precision);
        }
        bool isFloat = next(2);
        char conv = isFloat ? floatConv[next(6)] : intConv[next(6)];
        f += conv;
        if (isFloat) {
            // "0" padding with a precision below the width differs on purpose.
            if (used[4] && precision >= 0 && width > precision)
                continue;
            expectAsGlibc(f.c_str(), doubles[next(8)]);
        } else {
            int v = ints[next(10)];
            // "#" on a zero value made of precision zeros differs on
            // purpose for "x" and "X".
            if (used[3] && v == 0 && precision > 1 && (conv == 'x' || conv == 'X'))
                continue;
            expectAsGlibc(f.c_str(), v);
        }
    }
}

TEST_F(U16Printf, DeliberateDifferencesFromGlibc) {
    // The formatter hands floating point to the C library, whose decimal
    // point follows the locale as printf's does; the cases are the C locale's.
    const keldor::test::CLocaleScope cLocale;
    struct Case {
        Result got;
        int rc;
        std::u16string text;
    };
    const Case cases[] = {
        // A precision below the width turns "0" padding into blanks.
        {u16("%08.3f", 3.14159), 8, u"   3.142"},
        {u16("%08f", -1.5), 9, u"-1.500000"},
        {u16("%010f", 1.5), 10, u"001.500000"},
        {u16("%08.3s", U16(u"abcdef").p()), 8, u"     abc"},
        {u16("%05s", U16(u"ab").p()), 5, u"000ab"},
        {u16("%010.0f", 0.0), 10, u"         0"},
        {u16("%010.3e", 1.0), 10, u" 1.000e+00"},
        // Infinity and NaN take "0" padding like any number.
        {u16("%06f", -INFINITY), 6, u"-00inf"},
        {u16("%05F", NAN), 5, u"00NAN"},
        // "%%" takes width and flags like any conversion.
        {u16("%5%", 0), 5, u"    %"},
        {u16("%-5%|", 0), 6, u"%    |"},
        {u16("%05%", 0), 5, u"0000%"},
        // "#" adds its prefix to every text other than "" and "0", even
        // one made of zeros by a precision.
        {u16("%#.3x", 0), 5, u"0x000"},
        {u16("%#08.3x", 0), 8, u"   0x000"},
        // Floating point without a precision takes 6, "%a" as well.
        {u16("%a", 1.0), 13, u"0x1.000000p+0"},
        // h and hh do not narrow.
        {u16("%hd", 70000), 5, u"70000"},
        {u16("%hhu", 300), 3, u"300"},
        // %p: bare hex digits, (nil) for null.
        {u16("%p", static_cast<void*>(nullptr)), 5, u"(nil)"},
        {u16("%p", reinterpret_cast<void*>(0xbeef)), 4, u"beef"},
        // A negative "*" width means no padding; a negative precision none.
        {u16("[%*d]", -6, 42), 4, u"[42]"},
        {u16("[%.*d]", -3, 0), 3, u"[0]"},
        {u16("[%.*f]", -1, 0.5), 10, u"[0.500000]"},
        // Precision "." with something else than digits means 0.
        {u16("[%.d]", 0), 2, u"[]"},
        // %c writes one UTF-16 unit, %s takes UTF-16 strings.
        {u16("%c", 0x263A), 1, u"\x263A"},
        {u16("%3c|", 0x263A), 4, u"  \x263A|"},
        {u16("%s", static_cast<CHAR_T*>(nullptr)), 6, u"(null)"},
        {u16("%.3s", U16(u"\xE9z").p()), 2, u"\xE9z"},
        {u16("%-4s|", U16(u"\xFFFF").p()), 5, u"\xFFFF   |"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got.rc, c.rc) << std::string(c.text.begin(), c.text.end()) << " " << c.got.error;
        EXPECT_EQ(c.got.text, c.text);
    }
    // %s with a precision reads no further than that many units.
    CHAR_T unterminated[3] = {'a', 'b', 'c'};
    EXPECT_TRUE(textIs(u16("%.2s", unterminated), u"ab"));
}

TEST_F(U16Printf, InvalidSpecificationsEndTheCall) {
    const char* invalid[] = {"ab%y", "ab%S", "ab%C", "ab%1$d", "ab%I64d", "ab%qd", "ab%00d", "ab%++d",
                             "ab%##x", "ab%  d", "ab%-+ #0d", "ab%"};
    for (const char* f : invalid) {
        std::vector<CHAR_T> buf(16, 0x7777);
        EXPECT_EQ(sprintfU16(buf.data(), U16{std::string(f)}, 1), -1) << f;
        EXPECT_EQ(str(buf.data()), u"ab") << f;  // the text before stays, terminated
    }
    // Four flags are fine, with "-" repeated.
    EXPECT_TRUE(textIs(u16("%-+ #d", 5), u"+5"));
    EXPECT_TRUE(textIs(u16("%----d", 5), u"5"));

    u16_trace_level = 4;
    std::vector<std::string> lines;
    static std::vector<std::string>* sink;
    sink = &lines;
    u16_trace_func_t saved = u16_trace_func;
    u16_trace_func = [](const char* text, int length) { sink->emplace_back(text, length); };
    std::vector<CHAR_T> buf(16);
    sprintfU16(buf.data(), U16(u"x%5yz"));
    u16_trace_func = saved;
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Error in format string at or near 'y':\n%5yz\n"), std::string::npos) << lines[0];
}

TEST_F(U16Printf, BoundedBuffersKeepTheirCapacity) {
    std::vector<CHAR_T> buf(8, 0x7777);
    EXPECT_EQ(snprintfU16(buf.data(), 5, U16(u"abcdefg")), 5);
    EXPECT_EQ(str(buf.data(), 6), (std::u16string{u'a', u'b', u'c', u'd', 0, 0x7777}));

    std::fill(buf.begin(), buf.end(), CHAR_T{0x7777});
    EXPECT_EQ(snprintfU16(buf.data(), 0, U16(u"abc")), 0);
    EXPECT_EQ(buf[0], 0x7777);
    EXPECT_EQ(snprintfU16(nullptr, 0, U16(u"abc")), 0);

    struct Case {
        const char16_t* format;
        int arg;
        size_t n;
        int rc;
        std::u16string text;
    };
    const Case cases[] = {
        {u"%d", 12345, 4, 4, u"123"},
        {u"ab%c", 'x', 3, 3, u"ab"},
        {u"%3c", 'x', 3, 3, u"  "},
        {u"%4c", 'x', 3, -1, u"  "},     // the character meets a full buffer
        {u"%#x", 255, 1, -1, u""},       // so does the "0x" prefix
        {u"%-6d|", -4, 4, 4, u"-4 "},
        {u"%d", 7, 2, 1, u"7"},
        {u"%d%d", 7, 1, 1, u""},
    };
    for (const auto& c : cases) {
        std::fill(buf.begin(), buf.end(), CHAR_T{0x7777});
        errno = 0;
        const int rc = snprintfU16(buf.data(), c.n, U16(c.format), c.arg, c.arg);
        const std::string error = errnoText();
        EXPECT_EQ(rc, c.rc) << c.n << " " << error;
        EXPECT_EQ(str(buf.data()), c.text) << c.n << " " << error;
    }
}

TEST_F(U16Printf, ArgumentChecks) {
    std::vector<CHAR_T> buf(8, 0x7777);
    size_t n = 8;
    errno = 0;
    EXPECT_EQ(snprintfU16(nullptr, 4, U16(u"x")), -1);
    EXPECT_EQ(errno, EBADF);
    errno = 0;
    EXPECT_EQ(snprintfU16(buf.data(), 4, nullptr), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(buf[0], 0x7777);
    EXPECT_EQ(fprintfU16(nullptr, U16(u"x")), -1);
    va_list none;
    auto call = [&](const CHAR_T* f, ...) {
        va_start(none, f);
        int rc = vvfprintf_sU16(nullptr, buf.data(), &n, f, nullptr, none);
        va_end(none);
        return rc;
    };
    EXPECT_EQ(call(U16(u"%d-%d"), 3, 4), 3) << errnoText();
    EXPECT_EQ(str(buf.data()), u"3-4");
}

TEST_F(U16Printf, WriteCountAndEmptyFormat) {
    int count = -1;
    Result r = u16("ab%nc%d", &count, 5);
    EXPECT_EQ(count, 2);
    EXPECT_TRUE(textIs(r, u"abc5"));
    EXPECT_EQ(u16("%n", static_cast<int*>(nullptr)).rc, 0);
    EXPECT_EQ(u16("").rc, 0);
}

// A precision up to INT_MAX into a small buffer: the first units of the
// text, in the memory and time of a short text (the program fails on an
// allocation above 1 GiB), and no sign lost to the padding's arithmetic.
TEST_F(U16Printf, HugePrecisionsIntoASmallBuffer) {
    // Floating point takes the C library's decimal point, which follows the
    // locale as printf's does; the rows are the C locale's.
    const keldor::test::CLocaleScope cLocale;
    struct Row {
        const char* format;
        long double value;
        bool longDouble;
        const char16_t* text;
    };
    const Row rows[] = {
        {"%.2147483647d", 1, false, u"000000000"},
        {"%#.2147483647x", 1, false, u"0x0000000"},
        {"%+1.2147483647d", 1, false, u"+00000000"},
        {"%.2147483647f", 1.5, false, u"1.5000000"},
        {"%+1.2147483647e", 1.5, false, u"+1.500000"},
        {"%.2147483647A", 1.5, false, u"0X1.80000"},
        {"%#.2147483647g", 1.5, false, u"1.5000000"},
        {"%.2147483647Lf", 1.5, true, u"1.5000000"},
    };
    for (const Row& r : rows) {
        std::vector<CHAR_T> buffer(10, 0xEEEE);
        const std::vector<CHAR_T> format(r.format, r.format + std::strlen(r.format) + 1);
        const int rc = r.longDouble ? snprintfU16(buffer.data(), 10, format.data(), r.value)
                       : std::strchr(r.format, 'd') || std::strchr(r.format, 'x')
                           ? snprintfU16(buffer.data(), 10, format.data(), static_cast<int>(r.value))
                           : snprintfU16(buffer.data(), 10, format.data(), static_cast<double>(r.value));
        EXPECT_EQ(rc, 10) << r.format << " " << errnoText();
        EXPECT_EQ(std::u16string(buffer.begin(), buffer.begin() + 9), r.text) << r.format;
        EXPECT_EQ(buffer[9], 0) << r.format;
    }
}

// "%n" fills an object of its modifier's type, as in the C library: an int
// stored through a narrower object would write past it.
TEST_F(U16Printf, WriteCountTakesTheTypeOfItsModifier) {
    auto count = [](const char* format, auto zero) {
        auto object = std::make_unique<decltype(zero)>(zero);
        std::vector<CHAR_T> buf(400);
        EXPECT_GE(sprintfU16(buf.data(), U16{std::string(format)}, 300, object.get()), 0) << format << " " << errnoText();
        return static_cast<long long>(*object);
    };
    EXPECT_EQ(count("%300d%hhn", static_cast<signed char>(-1)), static_cast<signed char>(300));
    EXPECT_EQ(count("%300d%hn", short{-1}), 300);
    EXPECT_EQ(count("%300d%n", -1), 300);
    EXPECT_EQ(count("%300d%ln", -1L), 300);
    EXPECT_EQ(count("%300d%lln", -1LL), 300);
    EXPECT_EQ(count("%300d%jn", intmax_t{-1}), 300);
    EXPECT_EQ(count("%300d%zn", size_t{0}), 300);
    EXPECT_EQ(count("%300d%tn", ptrdiff_t{-1}), 300);
}

// "%c" of the unit 0 writes that unit: it fills one unit of the width,
// as glibc's does.
TEST_F(U16Printf, ANulCharacterFillsOneUnitOfTheWidth) {
    struct Case {
        const char* format;
        std::u16string text;
    } cases[] = {
        {"%c|", std::u16string(u"\0|", 2)},
        {"%3c|", std::u16string(u"  \0|", 4)},
        {"%-3c|", std::u16string(u"\0  |", 4)},
    };
    for (const auto& c : cases) {
        std::vector<CHAR_T> buf(16, 0x7777);
        int rc = sprintfU16(buf.data(), U16(std::string(c.format)), 0);
        char narrow[16];
        EXPECT_EQ(rc, snprintf(narrow, sizeof narrow, c.format, 0)) << c.format << " " << errnoText();
        ASSERT_GE(rc, 0) << c.format;
        EXPECT_EQ(std::u16string(buf.begin(), buf.begin() + rc), c.text) << c.format;
    }
}

TEST_F(U16Printf, StreamsReceiveUtf8) {
    char* data = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&data, &size);
    EXPECT_EQ(fprintfU16(mem, U16(u"%s|%3c|%-3d|%#x"), U16(u"\xE9\x20AC").p(), 0xE9, 7, 255), 15) << errnoText();
    fclose(mem);
    EXPECT_EQ(std::string(data, size), "\xC3\xA9\xE2\x82\xAC|  \xC3\xA9|7  |0xff");
    free(data);

    fflush(stdout);
    FILE* saved = stdout;
    data = nullptr;
    stdout = open_memstream(&data, &size);
    errno = 0;
    EXPECT_EQ(printfU16(U16(u"n=%d"), 12), 4) << errnoText();
    fclose(stdout);
    stdout = saved;
    EXPECT_EQ(std::string(data, size), "n=12");
    free(data);
}

using keldor::test::LimitedSink;
using keldor::test::openLimited;

TEST_F(U16Printf, AStreamThatRefusesOutputFailsTheCall) {
    struct Case {
        const char16_t* format;
        size_t room;
        int rc;
        std::string written;
    };
    const Case cases[] = {
        {u"abc%d", 100, 4, "abc7"},
        {u"abc%d", 2, -1, "ab"},   // literal text refused
        {u"ab%d", 2, -1, "ab"},    // the value's text refused
        {u"%c", 0, -1, ""},        // a single character refused
        {u"%5d", 2, -1, "  "},     // padding stops, then the text is refused
    };
    for (const auto& c : cases) {
        LimitedSink sink{"", c.room};
        FILE* f = openLimited(sink);
        ASSERT_NE(f, nullptr);
        errno = 0;
        const int rc = fprintfU16(f, U16(c.format), 7);
        const std::string error = errnoText();
        fclose(f);
        EXPECT_EQ(rc, c.rc) << c.room << " " << error;
        EXPECT_EQ(sink.bytes, c.written) << c.room << " " << error;
    }
}

}  // namespace
