// The REAL and DOUBLE translators: integer ranges and packed decimal
// against Python, text against glibc snprintf, the float output, the
// decimal floating-point outputs and the refusal of non-finite values.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "Interfaces/KELDOR/impl/translators/numeric/DoubleTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/RealTranslator.hpp"
#include "Encoding/PackedDecimal.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/HostileLocale.hpp"

namespace {

using namespace keldor::test::translator_tests;
using L = KELDOR_Length;
namespace TC = Communication::Protocol;

// Checks the REAL and DOUBLE translators by building the raw wire bytes of a value, calling one
// output operation and comparing return code, length indicator, written bytes and error code with
// oracle rows, snprintf or literals. The wire helpers copy a value's own memory, so the bytes are
// in the host's order and carry no indicator byte. Both translators share the fixture's one test
// bed, whose error stays set until it is cleared; a test therefore clears it before a call whose
// error it examines. Sentinel values in outputs show whether a refused call wrote anything.
std::vector<unsigned char> doubleWire(double v) {
    std::vector<unsigned char> b(8);
    std::memcpy(b.data(), &v, 8);
    return b;
}
std::vector<unsigned char> realWire(float v) {
    std::vector<unsigned char> b(4);
    std::memcpy(b.data(), &v, 4);
    return b;
}
// Takes the bit pattern as hex with the most significant digit first; the digit count fixes the
// width, 8 digits for a REAL and 16 for a DOUBLE. On a little-endian host "3f800000" becomes the
// bytes 00 00 80 3f. Copying only the first bytes of the 64-bit number relies on that order, since
// they are then the low ones.
std::vector<unsigned char> bitsWire(const std::string& hex) {
    const std::uint64_t bits = std::stoull(hex, nullptr, 16);
    std::vector<unsigned char> b(hex.size() / 2);
    std::memcpy(b.data(), &bits, b.size());
    return b;
}

// The bed must stay the first member: members are initialised in declaration order, and both
// translators take bed.statement in their initialisers. GoogleTest builds a new fixture for each
// test, so no error carries over from one test to the next.
struct Floating : ::testing::Test {
    TranslatorTestBed bed;
    DoubleTranslator dbl{2, keldor::test::columnDescription(TC::TypeCode_DOUBLE), bed.statement};
    RealTranslator real{2, keldor::test::columnDescription(TC::TypeCode_REAL), bed.statement};

    std::string ascii(GenericTranslator& t, const std::vector<unsigned char>& v) {
        char out[160];
        L li = 0;
        // EXPECT is used because the ASSERT macros return without a value and cannot stand in a
        // function that returns a string. The indicator must equal strlen, so it leaves out the
        // terminator.
        EXPECT_EQ(t.translateAsciiOutput(v.data(), out, sizeof out, &li, true, false, bed.statement, nullptr), KELDOR_OK);
        EXPECT_EQ(li, L(std::strlen(out)));
        return out;
    }
};

TEST_F(Floating, IntegerHostTypesCompareTheExactValue) {
    for (const char* kind : {"REAL", "DOUBLE"}) {
        // The cast on one arm gives the conditional a common type; the two translator classes are
        // siblings, and neither converts to the other.
        GenericTranslator& t = std::string(kind) == "REAL" ? static_cast<GenericTranslator&>(real) : dbl;
        // Each row holds the bit pattern, the host type's name, the expected outcome and the value
        // as text. That text is the converted integer for OK and the value named in the error for
        // OVERFLOW.
        for (const auto& row : keldor::test::numericOracle(std::string("floating_integer_outputs('") + kind + "')")) {
            const auto bytes = bitsWire(row[0]);
            std::string got;
            // The sentinel must survive an overflow, which proves that a refused value leaves the
            // length indicator alone.
            L li = -99;
            bed.error().clear();
            const KELDOR_Retcode rc = keldor::test::integerHosts().at(row[1]).first(t, bytes.data(), bed.statement, got, li);
            const std::string context = std::string(kind) + " " + row[0] + " into " + row[1];
            if (row[2] == "OK") {
                ASSERT_EQ(rc, KELDOR_OK) << context << " " << bed.errorText();
                EXPECT_EQ(got, row[3]) << context;
            } else if (row[2] == "OVERFLOW") {
                ASSERT_EQ(rc, KELDOR_OVERFLOW) << context;
                EXPECT_NE(bed.errorText().find("value '" + row[3] + "'"), std::string::npos) << bed.errorText();
                EXPECT_EQ(li, -99);
            } else {
                // NaN is no number: refused before any range test.
                ASSERT_EQ(rc, KELDOR_NOT_OK) << context;
                EXPECT_EQ(bed.errorCode(), -10802);
            }
        }
    }
}

// The text of a value and the value an overflow error names are the C
// locale's in an application's locale with a decimal comma and grouping.
TEST_F(Floating, TextsAreTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    // The same calls run once under each locale and the whole result lists are compared, so a
    // comma or a grouping mark in one text is enough to fail.
    const auto texts = [this] {
        std::vector<std::string> out;
        for (double v : {0.5, -2.5, 1234567.25, 1e-20, 1.2345678901234567e19})
            out.push_back(ascii(dbl, doubleWire(v)));
        out.push_back(ascii(real, realWire(3.4028234663852886e38f)));
        std::string got;
        L li = -99;
        bed.error().clear();
        const auto bytes = doubleWire(-1234.5);
        // The return code is dropped because only the error text matters here. A negative value
        // cannot go into an unsigned host type, and -1234.5 has both a fraction and enough digits
        // for grouping to show.
        keldor::test::integerHosts().at("UINT4").first(dbl, bytes.data(), bed.statement, got, li);
        out.push_back(bed.errorText());
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(texts);
    // Fixed expectations anchor the C locale list; without them two lists that were wrong in the
    // same way would still compare equal.
    EXPECT_EQ(c[0], "0.5");
    EXPECT_NE(c.back().find("value '-1234.5'"), std::string::npos) << c.back();
    EXPECT_EQ(c, keldor::test::inHostileLocale(texts));
}

TEST_F(Floating, TextAgainstSnprintf) {
    const double doubles[] = {0.0, -0.0, 100.0, 0.5, 0.1, 1e-14, 123456.789, 1.0 / 3, 1e15, 999999999999999.9, 1e-15,
                              2.5e-16, -1e-15, 1.2345678901234567e19, -2.5, std::numeric_limits<double>::infinity()};
    for (double v : doubles) {
        char expected[128];
        const keldor::test::CLocaleScope cLocale;  // the oracle's "."
        // Both bounds are exclusive, so exactly 1e15 and 1e-15 take the exponent form. Zero fails
        // the lower bound as well and is printed by %.15G, as "0" or "-0" according to its sign.
        if (std::fabs(v) > 1e-15 && std::fabs(v) < 1e15) {
            std::snprintf(expected, sizeof expected, "%.15f", v);
            std::string s = expected;
            while (s.size() > 1 && s.back() == '0') s.pop_back();
            // Zeros go first and a bare point after them: "100.000000000000000" becomes "100." and
            // then "100". The point stops the zero loop, so the zeros of the integer part are
            // kept.
            if (s.size() > 1 && s.back() == '.') s.pop_back();
            std::snprintf(expected, sizeof expected, "%s", s.c_str());
        } else {
            std::snprintf(expected, sizeof expected, "%.15G", v);
        }
        EXPECT_EQ(ascii(dbl, doubleWire(v)), expected) << v;
    }
    // Examples of the documented form.
    EXPECT_EQ(ascii(dbl, doubleWire(123456.789)), "123456.789000000004307");
    EXPECT_EQ(ascii(dbl, doubleWire(1e15)), "1E+15");
    // Doubles of this size lie 0.125 apart, so 999999999999999.9 is stored as ...999.875. It is
    // still below 1e15 and keeps the fixed form.
    EXPECT_EQ(ascii(dbl, doubleWire(999999999999999.9)), "999999999999999.875");
    // A REAL is printed from its widened value: 0.1f is about 0.10000000149011612 as a double, and
    // 15 decimals of that are expected, not "0.1".
    EXPECT_EQ(ascii(real, realWire(0.1f)), "0.100000001490116");
    // The nearest float to 1e15 is 999999986991104, just below the limit, so it prints in fixed
    // form while the DOUBLE 1e15 prints with an exponent.
    EXPECT_EQ(ascii(real, realWire(1e15f)), "999999986991104");
    EXPECT_EQ(ascii(real, realWire(3.14f)), "3.140000104904175");
    EXPECT_EQ(ascii(real, realWire(1e20f)), "1E+20");
}

TEST_F(Floating, TextTruncationAndWideForms) {
    const auto v = doubleWire(0.1);
    char out[8];
    L li = 0;
    // The text is "0.1". With a terminator, 3 bytes hold only "0." and the zero byte, yet the
    // indicator reports the full length of 3. Without a terminator the same 3 bytes are enough.
    EXPECT_EQ(dbl.translateAsciiOutput(v.data(), out, 3, &li, true, false, bed.statement, nullptr), KELDOR_DATA_TRUNC);
    EXPECT_EQ(std::string(out), "0.");
    EXPECT_EQ(li, 3);
    EXPECT_EQ(dbl.translateAsciiOutput(v.data(), out, 3, &li, false, false, bed.statement, nullptr), KELDOR_OK);
    EXPECT_EQ(dbl.translateAsciiOutput(v.data(), out, 0, &li, true, false, bed.statement, nullptr), KELDOR_DATA_TRUNC);

    const auto m = doubleWire(-2.5);
    unsigned char wide[16];
    std::memset(wide, 0xEE, sizeof wide);
    // Four characters of two bytes plus a two-byte terminator fill the 10 bytes exactly. The
    // indicator counts the 8 bytes of text only.
    ASSERT_EQ(dbl.translateUCS2Output(m.data(), reinterpret_cast<char*>(wide), true, 10, &li, true, bed.statement), KELDOR_OK);
    EXPECT_EQ(keldor::test::toHex(wide, 10), "2d0032002e0035000000");
    EXPECT_EQ(li, 8);
    ASSERT_EQ(dbl.translateUCS4BEOutput(m.data(), reinterpret_cast<char*>(wide), 12, &li, false, bed.statement),
              KELDOR_DATA_TRUNC);
    // Twelve bytes hold three whole UCS-4 units, so the final '5' is cut off, while the indicator
    // still gives the 16 bytes of the complete text.
    EXPECT_EQ(keldor::test::toHex(wide, 12), "0000002d000000320000002e");
    EXPECT_EQ(li, 16);
    // A buffer too short for the terminator takes nothing: truncated.
    li = 0;
    EXPECT_EQ(dbl.translateUCS2Output(m.data(), reinterpret_cast<char*>(wide), false, 1, &li, true, bed.statement),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(li, 8);
    // Two bytes have room for the terminator but for no character; that too counts as truncation.
    EXPECT_EQ(dbl.translateUCS2Output(m.data(), reinterpret_cast<char*>(wide), false, 2, &li, true, bed.statement),
              KELDOR_DATA_TRUNC);
}

// A buffer of 0 bytes, with or without an address, asks for the length
// alone: nothing is written and the wide text's length comes back.
TEST_F(Floating, WideTextIntoNoBuffer) {
    const auto m = doubleWire(-2.5);
    unsigned char wide[1] = {0xEE};
    const struct {
        int hosttype;
        L length;
    } forms[] = {{KELDOR_HOSTTYPE_UCS2, 8}, {KELDOR_HOSTTYPE_UCS2_SWAPPED, 8}, {KELDOR_HOSTTYPE_UCS4_BE, 16},
                 {KELDOR_HOSTTYPE_UCS4_LE, 16}};
    for (const auto& f : forms) {
        // The null pointer and the real address must behave alike, and the single 0xEE byte,
        // tested after the loops, reveals a write through the real one.
        for (char* buffer : {static_cast<char*>(nullptr), reinterpret_cast<char*>(wide)}) {
            bed.error().clear();
            L li = -77;
            KELDOR_Retcode rc = KELDOR_NOT_OK;
            switch (f.hosttype) {
            case KELDOR_HOSTTYPE_UCS2: rc = dbl.translateUCS2Output(m.data(), buffer, false, 0, &li, false, bed.statement); break;
            case KELDOR_HOSTTYPE_UCS2_SWAPPED: rc = dbl.translateUCS2Output(m.data(), buffer, true, 0, &li, false, bed.statement); break;
            case KELDOR_HOSTTYPE_UCS4_BE: rc = dbl.translateUCS4BEOutput(m.data(), buffer, 0, &li, false, bed.statement); break;
            default: rc = dbl.translateUCS4LEOutput(m.data(), buffer, 0, &li, false, bed.statement); break;
            }
            const std::string what = std::to_string(f.hosttype) + (buffer == nullptr ? " no address" : " address");
            EXPECT_EQ(rc, KELDOR_DATA_TRUNC) << what;
            EXPECT_EQ(li, f.length) << what;
            // Truncation is reported by the return code alone and sets no error.
            EXPECT_EQ(bed.errorCode(), 0) << what;
        }
    }
    EXPECT_EQ(wide[0], 0xEE);
}

TEST_F(Floating, DoubleIntoFloat) {
    struct Case {
        double value;
        KELDOR_Retcode rc;
        float expected;
    };
    // Both limits of float are themselves outside the accepted range: its largest finite value
    // overflows, and its smallest normal value gives 0 with a truncation code, while 1.2e-38 just
    // above it passes. Tiny values of either sign become positive zero, but a true -0.0 keeps its
    // sign. The rounding of 0.1 is not reported.
    const Case cases[] = {
        {1e39, KELDOR_OVERFLOW, 0},
        {3.4028234663852886e38, KELDOR_OVERFLOW, 0},
        {-std::numeric_limits<double>::infinity(), KELDOR_OVERFLOW, 0},
        {1e-40, KELDOR_DATA_TRUNC, 0.0f},
        {-1e-40, KELDOR_DATA_TRUNC, 0.0f},
        {1.1754943508222875e-38, KELDOR_DATA_TRUNC, 0.0f},
        {1.2e-38, KELDOR_OK, 1.2e-38f},
        {0.1, KELDOR_OK, 0.1f},
        {-0.0, KELDOR_OK, -0.0f},
    };
    for (const Case& c : cases) {
        float f = 7;
        L li = 0;
        bed.error().clear();
        // The temporary vector lives until the end of the full expression, so its data pointer
        // remains valid during the call.
        ASSERT_EQ(dbl.translateOutput(doubleWire(c.value).data(), f, &li, bed.statement), c.rc) << c.value;
        if (c.rc == KELDOR_OVERFLOW) {
            EXPECT_EQ(f, 7.0f);
            EXPECT_EQ(bed.errorCode(), -10811);
            continue;
        }
        // Bytes are compared because == treats 0.0f and -0.0f as equal and would miss a wrong
        // sign.
        EXPECT_EQ(std::memcmp(&f, &c.expected, 4), 0) << c.value;
        EXPECT_EQ(li, 4);
    }
    double d = 0;
    L li = 0;
    ASSERT_EQ(real.translateOutput(realWire(0.1f).data(), d, &li, bed.statement), KELDOR_OK);
    // Widening is exact, so the result is the double nearest to nothing but 0.1f itself, about
    // 0.10000000149011612, and not the double 0.1.
    EXPECT_EQ(d, double(0.1f));
}

TEST_F(Floating, PackedDecimalAgainstThePythonBcdPacker) {
    for (const char* kind : {"REAL", "DOUBLE"}) {
        GenericTranslator& t = std::string(kind) == "REAL" ? static_cast<GenericTranslator&>(real) : dbl;
        for (const auto& row : keldor::test::numericOracle(std::string("floating_packed('") + kind + "')")) {
            const auto bytes = bitsWire(row[0]);
            const PackedDecimal::Format format{unsigned(std::stoi(row[1])), unsigned(std::stoi(row[2]))};
            std::vector<char> out(24, char(0xEE));
            L li = 0;
            bed.error().clear();
            // The length argument carries a descriptor of precision and scale here, not a byte
            // count.
            const KELDOR_Retcode rc = t.translateDecimalOutput(bytes.data(), out.data(), PackedDecimal::descriptor(format),
                                                               &li, bed.statement);
            const std::string context = std::string(kind) + " " + row[0] + " DECIMAL(" + row[1] + "," + row[2] + ")";
            if (row[3] == "INVALID") {
                EXPECT_EQ(rc, KELDOR_NOT_OK) << context;
                EXPECT_EQ(bed.errorCode(), -10802) << context;
                continue;
            }
            ASSERT_EQ(rc, keldor::test::retcodeNamed(row[3])) << context;
            if (rc == KELDOR_OVERFLOW) {
                EXPECT_EQ(bed.errorCode(), -10811) << context;
                continue;
            }
            // An outcome that is neither refused nor an overflow must deliver the oracle's bytes.
            // Only the bytes that the precision calls for are compared; the rest of the buffer is
            // not examined.
            EXPECT_EQ(keldor::test::toHex(out.data(), PackedDecimal::byteLength(format.precision)), row[4]) << context;
        }
    }
}

TEST_F(Floating, DecimalFloatOutputs) {
    KELDOR_DecFloat out[16];
    L li = 0;
    EXPECT_EQ(dbl.translateIBMDecFloatOutput(doubleWire(1e300).data(), out, 16, &li, bed.statement), KELDOR_OK);
    EXPECT_EQ(li, 16);
    // 17 digits do not fit decimal64: rounded to its 16 without report.
    EXPECT_EQ(dbl.translateIntelDecFloatOutput(doubleWire(0.1).data(), out, 8, &li, bed.statement), KELDOR_OK);
    Decimal back;
    back.fromSmallDecimal(out);
    char text[Decimal::SIMPLE_STRING_SIZE];
    back.toSimpleString(text);
    // To 17 digits 0.1 is 0.10000000000000001; cut to 16 digits the last 1 disappears, and the
    // trailing zeros stay in the text.
    EXPECT_STREQ(text, "0.1000000000000000E0");
    EXPECT_EQ(dbl.translateIntelDecFloatOutput(doubleWire(0.5).data(), out, 8, &li, bed.statement), KELDOR_OK);
    // Values without a decimal form are refused, never written as NULL.
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
        bed.error().clear();
        EXPECT_EQ(dbl.translateIntelDecFloatOutput(doubleWire(v).data(), out, 16, &li, bed.statement), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10802);
    }
    bed.error().clear();
    EXPECT_EQ(real.translateIBMDecFloatOutput(realWire(2e27f).data(), out, 16, &li, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10802);
    bed.error().clear();
    // The length selects the format: 8 and 16 are accepted above, while 12 is refused with an
    // error code of its own.
    EXPECT_EQ(real.translateIBMDecFloatOutput(realWire(1.5f).data(), out, 12, &li, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10428);
}

TEST_F(Floating, NullIsAllBitsSet) {
    // Eight bytes are enough for either translator.
    const std::vector<unsigned char> ones(8, 0xFF);
    EXPECT_TRUE(dbl.isNull(ones.data(), bed.statement));
    EXPECT_TRUE(real.isNull(ones.data(), bed.statement));
    EXPECT_FALSE(dbl.isNull(doubleWire(std::numeric_limits<double>::quiet_NaN()).data(), bed.statement));
    // Read as a little-endian float this is a NaN with every bit set except the sign. It must not
    // count as NULL, so a test for NaN could not replace the comparison of all bits.
    const unsigned char realNaN[4] = {0xFF, 0xFF, 0xFF, 0x7F};
    EXPECT_FALSE(real.isNull(realNaN, bed.statement));
}

} // namespace
