// Decimal text readers checked against Python's float(), glibc's strtof and
// strtold, and fixtures for the grammar.
#include "ubx/impl/strtod.hpp"

#include "tests/support/CLocale.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::uint64_t bitsOf(double v) {
    std::uint64_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

// Texts made by Python: random short numbers over the whole exponent range,
// the edges of the format, and the exact midpoints between neighbouring
// doubles (hundreds of digits long) with and without a far-away non-zero
// digit that decides the tie.
const char* const kPeerProgram = R"PY(
import math, random
from decimal import Decimal, getcontext
getcontext().prec = 2000
rnd = random.Random(20261212)
texts = ['1.5', '0.1', '1e-308', '1e-307', '2.2250738585072011e-308', '2.2250738585072014e-308',
         '4.9e-324', '2.4703282292062327e-324', '2.4703282292062328e-324', '1e-400', '1e309',
         '1.7976931348623157e308', '1.7976931348623158e308', '1.7976931348623159e308',
         '123456789012345678', '9007199254740993', '0.30000000000000004', '1e23', '8.5e-5',
         '179769313486231580793728971405301e276', '0.000000000000000000000000000001']
for _ in range(300):
    digits = ''.join(rnd.choice('0123456789') for _ in range(rnd.randint(1, 25)))
    point = rnd.randint(0, len(digits))
    texts.append(digits[:point] + '.' + digits[point:] + 'e' + str(rnd.randint(-340, 320)))
for _ in range(60):
    e = rnd.randint(-1074, 1023)
    x = abs(math.ldexp(rnd.random() + 0.5, e))
    if x == 0 or math.isinf(x): continue
    mid = (Decimal(x) + Decimal(math.nextafter(x, math.inf))) / 2
    t = format(mid, 'f')
    texts.append(t)
    texts.append(t + '0' * 30 + '1')
    texts.append(format(mid - Decimal(10) ** (mid.adjusted() - 780), 'f'))
for t in texts:
    print(t, float(t).hex())
)PY";

struct PeerText {
    std::string text;
    double value;
};

std::vector<PeerText> peerTexts() {
    keldor::test::ClassicIStringStream in(keldor::test::runPython(kPeerProgram));
    std::vector<PeerText> out;
    std::string text, hex;
    const keldor::test::CLocaleScope cLocale;  // glibc reads Python's "." in the C locale only
    while (in >> text >> hex) out.push_back({text, std::strtod(hex.c_str(), nullptr)});
    return out;
}

TEST(StrtodTest, ReadsEveryTextAsPythonFloatDoes) {
    const std::vector<PeerText> texts = peerTexts();
    ASSERT_GT(texts.size(), 450u);
    for (const PeerText& t : texts) {
        ASSERT_EQ(bitsOf(ubxc::strtod(t.text.c_str())), bitsOf(t.value)) << t.text;
        // A text without a non-zero digit reads as +0.0 whatever its sign.
        const bool allZero = t.text.find_first_of("123456789") >= t.text.find('e');
        const std::string negative = "-" + t.text;
        ASSERT_EQ(bitsOf(ubxc::strtod(negative.c_str())), bitsOf(allZero ? 0.0 : -t.value))
            << negative;
    }
}

// glibc's strtof and strtold are correctly rounded; the texts above are in
// the common grammar, so both readers must agree on every one.
TEST(StrtodTest, FloatAndLongDoubleAgreeWithGlibc) {
    const std::vector<PeerText> texts = peerTexts();
    const keldor::test::CLocaleScope cLocale;  // the oracle's decimal point
    for (const PeerText& t : texts) {
        const float f = ubxc::strtof(t.text.c_str());
        const float gf = std::strtof(t.text.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&f, &gf, sizeof f), 0) << t.text;
        const long double ld = ubxc::strtold(t.text.c_str());
        const long double gld = std::strtold(t.text.c_str(), nullptr);
        ASSERT_EQ(std::memcmp(&ld, &gld, 10), 0) << t.text;
    }
}

TEST(StrtodTest, Grammar) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* text;
        double value;
        const char* glibcText;  // the same number in the C library's grammar
    } cases[] = {
        {"1.5", 1.5, nullptr},
        {"+2", 2.0, nullptr},
        {"-0", 0.0, "0"},               // no significant digit: positive zero
        {"-0.000e5", 0.0, "0"},
        {"1e 5", 100000.0, "1e5"},      // a blank after the e counts as "+"
        {"1e+5", 100000.0, nullptr},
        {"1E-2", 0.01, nullptr},
        {"12abc", 12.0, nullptr},
        {"1e", 1.0, nullptr},           // an e without digits is ignored
        {"1e+", 1.0, nullptr},
        {"1e-x", 1.0, nullptr},
        {".5", 0.5, nullptr},
        {"5.", 5.0, nullptr},
        {"1.2.3", 1.2, nullptr},
        {"", 0.0, nullptr},
        {" 1", 0.0, "0"},               // no leading blanks are skipped
        {"inf", 0.0, "0"},
        {"nan", 0.0, "0"},
        {"0x10", 0.0, "0"},
        {"--1", 0.0, nullptr},
        {"000000.000001e6", 1.0, nullptr},
        {"1e-308", 1e-308, nullptr},
        {"1e309", inf, nullptr},
        {"-1e309", -inf, nullptr},
        {"1e99999999999999999999999", inf, nullptr},
        {"1e-99999999999999999999999", 0.0, nullptr},
        {"0e99999999999999999999999", 0.0, nullptr},
        {"-1e-400", -0.0, nullptr},
        {"123456789012345678", 123456789012345678.0, nullptr},
    };
    const keldor::test::CLocaleScope cLocale;  // the oracle's decimal point
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const double v = ubxc::strtod(c.text);
        EXPECT_EQ(bitsOf(v), bitsOf(c.value)) << v;
        const char* glibcText = c.glibcText != nullptr ? c.glibcText : c.text;
        const float f = ubxc::strtof(c.text);
        const float gf = std::strtof(glibcText, nullptr);
        EXPECT_EQ(std::memcmp(&f, &gf, sizeof f), 0) << f;
        const long double ld = ubxc::strtold(c.text);
        const long double gld = std::strtold(glibcText, nullptr);
        EXPECT_EQ(std::memcmp(&ld, &gld, 10), 0) << ld;
    }
}

TEST(StrtodTest, VeryLongTexts) {
    // 200000 zeros after the point, then a digit: the exponent is counted
    // exactly however long the text is.
    std::string small = "0." + std::string(200000, '0') + "1e200001";
    EXPECT_EQ(ubxc::strtod(small.c_str()), 1.0);
    // 5000 integer digits: beyond every finite double.
    std::string big(5000, '7');
    EXPECT_EQ(ubxc::strtod(big.c_str()), std::numeric_limits<double>::infinity());
    EXPECT_EQ(ubxc::strtod((big + "e-4999").c_str()), 7.777777777777778);
    // A tie broken by a non-zero digit far beyond the kept digits:
    // 1 + 2^-53 is the midpoint between 1 and the next double.
    const std::string mid = "1.00000000000000011102230246251565404236316680908203125";
    EXPECT_EQ(ubxc::strtod(mid.c_str()), 1.0);
    EXPECT_EQ(ubxc::strtod((mid + std::string(2000, '0') + "1").c_str()),
              std::nextafter(1.0, 2.0));
}

// Halfway points between neighbouring long doubles far below 1 have
// thousands of significant digits; glibc's strtold reads them exactly.
TEST(StrtodTest, LongDoubleMidpointsWithThousandsOfDigits) {
    const std::string out = keldor::test::runPython(
        "from decimal import Decimal, getcontext\n"
        "getcontext().prec = 30000\n"
        "for k, e in ((12345, 16446), (3, 16446), (0xC90FDAA22168C235, 16400 + 64), (7, 2000)):\n"
        "    mid = Decimal(2 * k + 1) / Decimal(2) ** e\n"
        "    tiny = Decimal(10) ** (mid.adjusted() - 5000)\n"
        "    for v in (mid, mid - tiny, mid + tiny):\n"
        "        print(format(v, 'e'))\n");
    keldor::test::ClassicIStringStream in(out);
    const keldor::test::CLocaleScope cLocale;  // the oracle's decimal point
    int n = 0;
    for (std::string text; in >> text; ++n) {
        SCOPED_TRACE(text.substr(0, 40));
        const long double ours = ubxc::strtold(text.c_str());
        const long double theirs = std::strtold(text.c_str(), nullptr);
        EXPECT_EQ(std::memcmp(&ours, &theirs, 10), 0) << ours << " " << theirs;
    }
    EXPECT_EQ(n, 12);
}

}  // namespace
