// Decimal digits of doubles checked against Python's exact Decimal(float) and
// glibc's ecvt_r; the text layouts against fixtures.
#include "ubx/impl/dtoa.hpp"

#include "tests/support/CLocale.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks the digit extraction and the text layouts built on it against independent sources.
// Doubles travel to a generated Python script as 64-bit patterns, so no decimal text can alter
// them on the way, and the script's answers are compared with what the library returned for the
// same values. Both Python tests draw on one sample list, which is the same on each call. Fixture
// tables cover what random values hardly reach: special values, zero, rounding carries and buffers
// too short for all digits. There the buffers are filled with 'X' first, so that a write past the
// stated size shows.
std::uint64_t bitsOf(double v) {
    std::uint64_t w;
    std::memcpy(&w, &v, sizeof w);
    return w;
}

double fromBits(std::uint64_t w) {
    double v;
    std::memcpy(&v, &w, sizeof v);
    return v;
}

// Boundaries of the format, exact ties of decimal rounding, and random bit
// patterns spread over every exponent.
std::vector<double> sampleValues() {
    std::vector<double> values = {
        1.0, -1.0, 0.1, 1.0 / 3, 123.0, 1.5e20, 0.125, 2.5, 0.5, 9.5, 1e23, 1e22, 0.3,
        5e-324, -5e-324, DBL_MIN, std::nextafter(DBL_MIN, 0.0), DBL_MAX, -DBL_MAX,
        9007199254740993.0, 4.35, 0.00123, 9.9999999999999995, 999999999999.5, 1e-5};
    // The fixed seed makes the sequence the same on each run and each call, so a failing value can
    // be reproduced.
    std::mt19937_64 gen(20261212);
    for (int i = 0; i < 400; ++i) {
        double v = fromBits(gen());
        // Random patterns include NaNs and infinities, whose Python text has no exponent to split
        // at. Zero has to stay out as well: ecvt_r gives it the single digit "0" and exponent 0,
        // while the script would print n zeros and exponent 1.
        if (std::isfinite(v) && v != 0) values.push_back(v);
    }
    return values;
}

// One Python run prints a line for each value and digit count, which the loops below read back in
// the same order. Decimal holds the double's exact value and rounds it half to even. The script
// adds 1 to its exponent because ecvt_r puts the point before the first digit: 123.0 with five
// digits is formatted as 1.2300e+2 and printed as 12300 and 3.
TEST(EcvtTest, DigitsAreTheCorrectlyRoundedDigitsOfPythonDecimal) {
    const std::vector<double> values = sampleValues();
    // Must list the same counts in the same order as the tuple in the script; otherwise the
    // answers read below belong to another digit count.
    const int counts[] = {1, 2, 5, 12, 15, 16, 17};
    keldor::test::ClassicOStringStream program;
    program << "import struct\nfrom decimal import Decimal\nvals = [";
    for (double v : values) program << "0x" << std::hex << bitsOf(v) << ",";
    program << "]\n"
               "for w in vals:\n"
               "    d = abs(Decimal(struct.unpack('<d', struct.pack('<Q', w))[0]))\n"
               "    for n in (1, 2, 5, 12, 15, 16, 17):\n"
               "        m, e = format(d, '.%de' % (n - 1)).split('e')\n"
               "        print(m.replace('.', ''), int(e) + 1)\n";
    keldor::test::ClassicIStringStream in(keldor::test::runPython(program.str()));
    for (double v : values) {
        for (int n : counts) {
            std::string digits;
            int decpt = 0;
            ASSERT_TRUE(in >> digits >> decpt);
            char buf[32];
            // 99 is neither a valid sign nor the exponent of a sample, so an output the call
            // failed to set is noticed.
            int k = 99, sign = 99;
            ASSERT_EQ(ubxc::ecvt_r(v, n, &k, &sign, buf, sizeof buf), buf);
            EXPECT_EQ(buf, digits) << v << " n=" << n;
            EXPECT_EQ(k, decpt) << v << " n=" << n;
            EXPECT_EQ(sign, std::signbit(v) ? 1 : 0);
        }
    }
}

TEST(EcvtTest, AgreesWithGlibcWhereGlibcIsExact) {
    // glibc scales by powers of ten in double arithmetic; for these values
    // that scaling is exact or harmless, so its digits are the right ones.
    const double values[] = {1.0, 0.1, 1.0 / 3, 123.0, 1.5e20, 0.125, 2.5, M_PI, 6.02214076e23,
                             -42.4242, 1e-300, DBL_MAX};
    for (double v : values) {
        // Beyond 15 digits glibc's scaling shows.
        for (int n : {1, 3, 12, 15}) {
            // The global function of the same name reports success with 0 and takes the same
            // output arguments, so the two results can be compared field by field.
            char ours[32], theirs[32];
            int k1, s1, k2, s2;
            ASSERT_NE(ubxc::ecvt_r(v, n, &k1, &s1, ours, sizeof ours), nullptr);
            ASSERT_EQ(::ecvt_r(v, n, &k2, &s2, theirs, sizeof theirs), 0);
            EXPECT_STREQ(ours, theirs) << v << " n=" << n;
            EXPECT_EQ(k1, k2) << v << " n=" << n;
            EXPECT_EQ(s1, s2);
        }
    }
}

TEST(EcvtTest, SpecialValuesZeroAndSmallBuffers) {
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    const double snan = std::numeric_limits<double>::signaling_NaN();
    struct Case {
        const char* name;
        double value;
        int nDigit;
        unsigned long bSize;
        const char* text;  // null: the call fails
        int decpt;
        int sign;
    } cases[] = {
        {"zero", 0.0, 12, 32, "0", 0, 0},
        {"negative zero", -0.0, 12, 32, "0", 0, 1},
        {"five digits", 123.0, 5, 32, "12300", 3, 0},
        {"all seventeen digits", 1.0, 17, 32, "10000000000000000", 1, 0},
        {"large", 1.5e20, 17, 32, "15000000000000000", 21, 0},
        {"negative nDigit means 17", 0.1, -1, 32, "10000000000000001", 0, 0},
        {"more than 17 asked", 0.1, 40, 64, "10000000000000001", 0, 0},
        {"smallest subnormal", 5e-324, 12, 32, "494065645841", -323, 0},
        {"largest subnormal", std::nextafter(DBL_MIN, 0.0), 5, 32, "22251", -307, 0},
        {"rounding carries into the exponent", 9.9999999, 3, 32, "100", 2, 0},
        {"tie to even", 0.125, 2, 32, "12", 0, 0},
        {"buffer limits the digits and rounds", 0.1875, 12, 4, "188", 0, 0},
        {"buffer of one byte", 1.0, 12, 1, nullptr, 0, 0},
        {"buffer of two bytes", 7.5, 12, 2, "8", 1, 0},
        {"infinity", inf, 12, 9, "Infinity", 0, 0},
        {"negative infinity", -inf, 12, 9, "Infinity", 0, 1},
        {"infinity, short buffer", inf, 12, 8, "Inf", 0, 0},
        {"infinity, too short", inf, 12, 4, nullptr, 0, 0},
        {"quiet NaN", qnan, 12, 9, "QNaN", 0, 0},
        {"signalling NaN", snan, 12, 9, "SNaN", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char buf[128];
        std::memset(buf, 'X', sizeof buf);
        int k = 99, sign = 99;
        char* r = ubxc::ecvt_r(c.value, c.nDigit, &k, &sign, buf, c.bSize);
        // Checked before the failing cases leave the loop, because ecvt_r stores the sign before
        // it looks at the buffer size.
        EXPECT_EQ(sign, c.sign);
        if (c.text == nullptr) {
            EXPECT_EQ(r, nullptr);
            continue;
        }
        ASSERT_EQ(r, buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(k, c.decpt);
        // The largest bSize in the table is 64, so this byte lies inside buf.
        EXPECT_EQ(buf[c.bSize], 'X') << "wrote past the buffer";
    }
}

// With nDigit 12, 12345678901.5 has exponent 11 and keeps the fixed form, while 123456789012.0 has
// exponent 12, reaches the bound and takes the exponent form. 0.0999999999996 starts with a
// negative exponent, loses one digit and then rounds up to 0.1, whose exponent 0 needs no suffix.
// For -1.25e20 in 8 bytes, two digits need 8 characters and leave no room for the terminator, so
// one digit is left: "-1.e+20". For 123.0 in 4 bytes, at most three digits are tried, none of them
// behind the point, and the call gives up.
TEST(DtoaTest, Layouts) {
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        int nDigit;
        unsigned long bSize;
        const char* text;  // null: the call fails
    } cases[] = {
        // fraction form
        {0.25, 12, 66, "0.250000000000"},
        {0.5, 12, 66, "0.500000000000"},
        {0.00123, 12, 66, "0.12300000000e-2"},
        {1e-5, 12, 66, "0.10000000000e-4"},
        {5e-324, 12, 66, "0.49406564584e-323"},
        {-0.0, 12, 66, "-0.0"},
        {0.0, 12, 66, "0.0"},
        {0.1, 17, 326, "0.10000000000000001"},
        // fixed form
        {-2.5, 12, 66, "-2.50000000000"},
        {123.0, 12, 66, "123.000000000"},
        {1.0, 17, 326, "1.0000000000000000"},
        {12345678901.5, 12, 66, "12345678901.5"},
        {9.99999999999999, 12, 66, "10.0000000000"},
        // exponent form
        {1.5e20, 12, 66, "1.50000000000e+20"},
        {-1.5e20, 12, 66, "-1.50000000000e+20"},
        {123456789012.0, 12, 66, "1.23456789012e+11"},
        {DBL_MAX, 17, 326, "1.7976931348623157e+308"},
        // special values
        {inf, 12, 66, "Infinity"},
        {-inf, 12, 66, "-Infinity"},
        {std::numeric_limits<double>::quiet_NaN(), 12, 66, "QNaN"},
        // short buffers: fewer digits, rounded, always terminated
        {1.5e20, 12, 10, "1.500e+20"},
        {1.25e20, 12, 8, "1.2e+20"},
        {-1.25e20, 12, 8, "-1.e+20"},
        {123.456, 12, 10, "123.45600"},
        {0.125, 12, 5, "0.12"},
        {0.126, 12, 5, "0.13"},
        {0.0999999999996, 12, 66, "0.10000000000"},
        {0.00123, 12, 8, "0.12e-2"},
        {-inf, 12, 10, "-Infinity"},
        {-inf, 12, 9, "-Inf"},
        {123.0, 12, 4, nullptr},
        {1.5e20, 12, 6, nullptr},
        {1.0, 1, 66, nullptr},
        {1.0, 12, 2, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " nDigit " << c.nDigit << " bSize " << c.bSize);
        // Larger than the largest bSize in the table, 326, so that the byte behind the stated size
        // can be inspected.
        char buf[400];
        std::memset(buf, 'X', sizeof buf);
        char* r = ubxc::dtoa(c.value, c.nDigit, buf, c.bSize);
        if (c.text == nullptr) {
            EXPECT_EQ(r, nullptr) << buf;
            continue;
        }
        ASSERT_EQ(r, buf);
        EXPECT_STREQ(buf, c.text);
        EXPECT_EQ(buf[c.bSize], 'X') << "wrote past the buffer";
    }
}

// The texts read back by Python: 17 digits give the value itself, 12 digits
// the correctly rounded 12-digit decimal; values written with a negative
// exponent have one digit less, correctly rounded to it.
TEST(DtoaTest, TextsReadBackByPython) {
    // The script picks its reference format from the text itself: "e-" means one digit less, so 16
    // digits instead of 17 and 11 instead of 12. With 16 digits the text need not give back the
    // same double, so it is compared with the rounded decimal instead.
    const std::vector<double> values = sampleValues();
    keldor::test::ClassicOStringStream program;
    program << "import struct\nfrom decimal import Decimal\ncases = [\n";
    for (double v : values) {
        char t12[66], t17[326];
        ASSERT_NE(ubxc::dtoa(v, 12, t12, sizeof t12), nullptr);
        ASSERT_NE(ubxc::dtoa(v, 17, t17, sizeof t17), nullptr);
        program << "(0x" << std::hex << bitsOf(v) << ", '" << t12 << "', '" << t17 << "'),\n";
    }
    program << "]\n"
               "bad = 0\n"
               "for w, t12, t17 in cases:\n"
               "    v = struct.unpack('<d', struct.pack('<Q', w))[0]\n"
               "    ok17 = Decimal(t17) == Decimal('%.15e' % v) if 'e-' in t17 else float(t17) == v\n"
               "    ok12 = Decimal(t12) == Decimal(('%.10e' if 'e-' in t12 else '%.11e') % v)\n"
               "    if not (ok12 and ok17):\n"
               "        bad += 1\n"
               "        print('mismatch', repr(v), t12, t17)\n"
               "print('checked', len(cases), 'bad', bad)\n";
    // The script prints a line for each mismatch before its summary, so a failure of the
    // comparison below shows the values concerned.
    const std::string out = keldor::test::runPython(program.str());
    // A separate stream, since program still writes integers in hexadecimal and the count must be
    // decimal.
    keldor::test::ClassicOStringStream expected;
    expected << "checked " << values.size() << " bad 0\n";
    EXPECT_EQ(out, expected.str());
}

}  // namespace
