// The decimal value type against Python's decimal module, an independent
// BID/DPD packer and the edge cases of its text and packed forms.
#include "Encoding/Decimal.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"
#include "ubx/sstream.hpp"

using KELDOR::Decimal;

namespace {

const char* kOracleDir = "Encoding";

// An empty table is recorded as a failure, because the row loops of the callers would otherwise
// pass without checking anything. It is an EXPECT since the ASSERT macros cannot be used in a
// function that returns a value.
std::vector<std::vector<std::string>> oracle(const std::string& call) {
    auto rows = keldor::test::pythonRows(kOracleDir, "decimal_oracle", call);
    EXPECT_FALSE(rows.empty()) << call;
    return rows;
}

// stoull throws on a text without hex digits, such as the "-" placeholder in the DPD table, so
// callers look at the status column before they convert words that may be absent.
std::uint64_t hex64(const std::string& s) { return std::stoull(s, nullptr, 16); }

// The input column is hex, so a row can carry blanks and control characters unchanged into the
// reader.
std::string text(const std::string& hex) {
    const auto bytes = keldor::test::fromHex(hex);
    return std::string(bytes.begin(), bytes.end());
}

// The buffer has exactly the size the type promises for this form; the stream and simple form test
// below fills it to the last character.
std::string simple(const Decimal& d) {
    char buffer[Decimal::SIMPLE_STRING_SIZE];
    d.toSimpleString(buffer);
    return buffer;
}

// A finite value from sign, coefficient (below 2^64 here) and exponent.
Decimal make(bool negative, std::uint64_t coefficient, int exponent) {
    // The biased exponent sits above the coefficient bits of the high word and the coefficient
    // goes into the low word alone. Exponent 0 without sign gives the high word
    // 0x3040000000000000.
    return Decimal::fromWords((negative ? Decimal::SIGN_BIT : 0) |
                                  (static_cast<std::uint64_t>(exponent + Decimal::EXP_BIAS) << Decimal::EXP_SHL),
                              coefficient);
}

// Takes the coefficient as decimal text because 34 digits do not fit 64 bits. Its upper part
// shares the high word with sign and exponent, so it must stay below 2^113 or it would spill into
// the exponent field.
Decimal makeBig(int sign, const std::string& coefficient, int exponent) {
    unsigned __int128 c = 0;
    for (char ch : coefficient) c = c * 10 + static_cast<unsigned>(ch - '0');
    return Decimal::fromWords((sign ? Decimal::SIGN_BIT : 0) |
                                  (static_cast<std::uint64_t>(exponent + Decimal::EXP_BIAS) << Decimal::EXP_SHL) |
                                  static_cast<std::uint64_t>(c >> 64),
                              static_cast<std::uint64_t>(c));
}

// A name that is not listed maps to KELDOR_NOT_OK, so a new status in the tables needs a line
// here, or its rows will expect a refusal.
KELDOR_Retcode rcOf(const std::string& name) {
    if (name == "OK") return KELDOR_OK;
    if (name == "TRUNC") return KELDOR_DATA_TRUNC;
    if (name == "OVERFLOW") return KELDOR_OVERFLOW;
    return KELDOR_NOT_OK;
}

// Columns are the input in hex, the status, the high and low word, and the simple text. Comparing
// words as well as text pins the exponent and coefficient actually stored, not just the numeric
// value.
TEST(DecimalFromString, ScientificTextsMatchPythonAndTheBidPacker) {
    for (const auto& row : oracle("from_string_scientific()")) {
        Decimal d;
        const std::string input = text(row[0]);
        ASSERT_EQ(d.fromString(input.c_str()), rcOf(row[1])) << input;
        EXPECT_EQ(d.highWord(), hex64(row[2])) << input;
        EXPECT_EQ(d.lowWord(), hex64(row[3])) << input;
        EXPECT_EQ(simple(d), row[4]) << input;
    }
}

// The same columns without the simple text. The status is asserted first, so the first wrong one
// ends the test, while wrong words are reported and the loop goes on.
TEST(DecimalFromString, PointTextsKeepThirtyFourDigitsAndCutTheRest) {
    for (const auto& row : oracle("from_string_positional()")) {
        Decimal d;
        const std::string input = text(row[0]);
        ASSERT_EQ(d.fromString(input.c_str()), rcOf(row[1])) << input;
        EXPECT_EQ(d.highWord(), hex64(row[2])) << input;
        EXPECT_EQ(d.lowWord(), hex64(row[3])) << input;
    }
}

// A magnitude of more digits than a decimal holds, rounded half even as
// Python's decimal rounds it.
TEST(DecimalFromMagnitude, RoundsHalfEvenLikePython) {
    // Columns are magnitude, exponent, sign flag, digits to keep, status, and the two expected
    // words. The magnitude is rebuilt in 128 bits and has to fit them, as the accumulation does
    // not check for wrapping.
    for (const auto& row : oracle("rounded_magnitudes()")) {
        unsigned __int128 magnitude = 0;
        for (char c : row[0]) magnitude = magnitude * 10 + static_cast<unsigned>(c - '0');
        Decimal d;
        const std::string context = row[0] + "E" + row[1] + " to " + row[3] + " digits";
        ASSERT_EQ(d.fromMagnitude(magnitude, std::stoi(row[1]), row[2] == "1", std::stoi(row[3])), rcOf(row[4]))
            << context;
        EXPECT_EQ(d.highWord(), hex64(row[5])) << context;
        EXPECT_EQ(d.lowWord(), hex64(row[6])) << context;
    }
    Decimal d;
    // One step beyond each end of the exponent range, -6176 to 6111. 1E6112 equals 10E6111, yet
    // the call has to report overflow rather than shift the coefficient.
    EXPECT_EQ(d.fromMagnitude(1, 6112, false), KELDOR_OVERFLOW);
    EXPECT_EQ(d.fromMagnitude(1, -6177, false), KELDOR_OVERFLOW);
}

// Each case pins the status; accepted texts also pin the stored exponent and, where given, the
// simple text. The exponent check tells apart forms of equal value, such as 1E6111 and a longer
// coefficient with a smaller exponent.
TEST(DecimalFromString, EdgeCases) {
    struct Case {
        const char* text;
        KELDOR_Retcode rc;
        const char* simple;  // nullptr: not checked
        int exponent;
    };
    // These strings are named variables because the cases keep only their c_str() pointers, which
    // must stay valid until the loop has ended.
    const std::string digits34(34, '7');
    const std::string digits35(35, '7');
    const std::string int34point5 = digits34 + ".5";
    // 35 digits in all, of which 34 fit: the 2 is kept and the 5 dropped, hence the expected
    // exponent -1.
    const std::string int33fraction = std::string(33, '1') + ".25";
    const Case cases[] = {
        {"0", KELDOR_OK, "0", 0},
        {"-0", KELDOR_OK, "0", 0},
        {"000", KELDOR_OK, "0", 0},
        {"-0.0", KELDOR_OK, "0", 0},  // a text of zeros is +0
        {"E5", KELDOR_NOT_OK, nullptr, 0},  // no digit
        {".", KELDOR_NOT_OK, nullptr, 0},
        {"-.E5", KELDOR_NOT_OK, nullptr, 0},
        {"0.", KELDOR_OK, "0", 0},
        {".5", KELDOR_OK, "0.5E0", -1},
        {" \t+12.50E-3 \n", KELDOR_OK, "0.125E-1", -4},
        {"\v\f1\r", KELDOR_OK, "0.1E1", 0},  // the C-locale white-space set
        {digits34.c_str(), KELDOR_OK, nullptr, 0},
        {digits35.c_str(), KELDOR_OVERFLOW, nullptr, 0},
        {int34point5.c_str(), KELDOR_OK, nullptr, 0},
        {int33fraction.c_str(), KELDOR_OK, nullptr, -1},
        {"1.2.3", KELDOR_NOT_OK, nullptr, 0},
        {"1E", KELDOR_NOT_OK, nullptr, 0},
        {"12a", KELDOR_NOT_OK, nullptr, 0},
        {"1 2", KELDOR_NOT_OK, nullptr, 0},
        {"12a4.5", KELDOR_NOT_OK, nullptr, 0},
        {"", KELDOR_NOT_OK, nullptr, 0},
        {"  ", KELDOR_NOT_OK, nullptr, 0},
        {"-", KELDOR_NOT_OK, nullptr, 0},
        {"1E6112", KELDOR_OVERFLOW, nullptr, 0},
        {"1E6111", KELDOR_OK, nullptr, 6111},
        {"1E70000", KELDOR_OVERFLOW, nullptr, 0},
        {"1E-6176", KELDOR_OK, nullptr, -6176},
        {"1E-6177", KELDOR_OVERFLOW, nullptr, 0},
        {"1.5E-6175", KELDOR_OK, nullptr, -6176},
        {"1.5E-6176", KELDOR_OVERFLOW, nullptr, 0},
        {"1E+ ", KELDOR_NOT_OK, nullptr, 0},  // an exponent marker without digits
        {"1E ", KELDOR_NOT_OK, nullptr, 0},
        {"1 E+05 ", KELDOR_OK, "0.1E6", 5},
    };
    for (const Case& c : cases) {
        Decimal d;
        ASSERT_EQ(d.fromString(c.text), c.rc) << c.text;
        // After a refusal only the status is checked; what the object then holds is left open.
        if (c.rc != KELDOR_OK) continue;
        if (c.simple != nullptr) {
            EXPECT_EQ(simple(d), c.simple) << c.text;
        }
        EXPECT_EQ(d.getExponent(), c.exponent) << c.text;
    }
    // The words show what the text cannot fully: no sign bit, exponent 0 and an empty coefficient,
    // the same as for an unsigned "0".
    Decimal zero;
    ASSERT_EQ(zero.fromString("-0"), KELDOR_OK);
    EXPECT_EQ(zero.highWord(), 0x3040000000000000ULL);
    EXPECT_EQ(zero.lowWord(), 0u);
}

// getDigits returns the digit count and writes values 0 to 9, not characters. Zero has no digits
// at all, which the text and number conversions use as their test for zero.
TEST(DecimalDigits, DigitsOfCoefficients) {
    unsigned char digits[40];
    EXPECT_EQ(Decimal().getDigits(digits), 0);
    const Decimal big = makeBig(0, std::string(34, '9'), 0);
    ASSERT_EQ(big.getDigits(digits), 34);
    for (int i = 0; i < 34; ++i) EXPECT_EQ(digits[i], 9);
    // 10^33 with a sign: the trailing zeros count as digits, and the sign leaves the result
    // unchanged.
    const Decimal pow = makeBig(1, "1" + std::string(33, '0'), 0);
    ASSERT_EQ(pow.getDigits(digits), 34);
    EXPECT_EQ(digits[0], 1);
    EXPECT_EQ(digits[33], 0);
    // The largest 113-bit coefficient has 35 digits.
    const Decimal widest = Decimal::fromWords(0x3040000000000000ULL | Decimal::MANTISSA_MASK, ~0ULL);
    ASSERT_EQ(widest.getDigits(digits), 35);
    // The exponent is 0, so with the point placed before all 35 digits the text needs E35.
    EXPECT_EQ(simple(widest), "0.10384593717069655257060992658440191E35");
}

// Columns are precision, scale, the packed bytes, an outcome, the coefficient and the exponent.
// The outcome is "false", "zero" or a sign of 0 or 1, so both words must be ruled out before stoi
// reads it.
TEST(DecimalPacked, OracleTable) {
    for (const auto& row : oracle("packed_cases()")) {
        const auto bcd = keldor::test::fromHex(row[2]);
        Decimal d;
        const bool ok = d.fromPackedDecimal(bcd.data(), bcd.size(), std::stoi(row[0]), std::stoi(row[1]));
        if (row[3] == "false") {
            EXPECT_FALSE(ok) << row[2];
            continue;
        }
        ASSERT_TRUE(ok) << row[2];
        if (row[3] == "zero") {
            // Only the value is checked for a zero; its sign and exponent are not pinned by the
            // table.
            EXPECT_TRUE(d.isZero()) << row[2];
            continue;
        }
        const Decimal expected = makeBig(std::stoi(row[3]), row[4], std::stoi(row[5]));
        EXPECT_EQ(d.highWord(), expected.highWord()) << row[2];
        EXPECT_EQ(d.lowWord(), expected.lowWord()) << row[2];
    }
}

TEST(DecimalPacked, EdgeCasesAndLimits) {
    struct Case {
        std::vector<std::uint8_t> bcd;
        int precision, scale;
        bool ok;
        const char* simple;
    };
    // 18 bytes are 36 nibbles: 35 digits and the sign nibble in the last place.
    std::vector<std::uint8_t> digits35(18, 0x11);
    digits35.back() = 0x1C;  // 35 significant digits
    std::vector<std::uint8_t> digits34(18, 0x11);
    // Clearing the leading digit leaves 34 significant ones at the same precision of 35. This one
    // is accepted and the other refused, so the limit applies to significant digits and not to the
    // declared precision.
    digits34.front() = 0x01;
    digits34.back() = 0x1C;
    const Case cases[] = {
        {{0x12, 0x3C}, 3, 1, true, "0.123E2"},
        {{0x01, 0x23, 0x4D}, 4, 2, true, "-0.1234E2"},
        {{0x91, 0x23, 0x4D}, 4, 2, true, "-0.1234E2"},  // the pad nibble is not looked at
        {{0x00, 0x00}, 3, 0, true, "0"},
        {{0x12, 0x35}, 3, 0, false, nullptr},
        {{0x1A, 0x3C}, 3, 0, false, nullptr},
        {{0x12, 0x3F}, 3, 0, true, "0.123E3"},
        {{0x12, 0x3B}, 3, 0, true, "-0.123E3"},
        {digits34, 35, 0, true, nullptr},
        {digits35, 35, 0, false, nullptr},
        {{0x12, 0x3C}, 3, -1, false, nullptr},
        {{0x12, 0x3C}, 3, 6177, false, nullptr},
        {{0x12, 0x3C}, 3, 6176, true, "0.123E-6173"},
    };
    for (const Case& c : cases) {
        Decimal d;
        ASSERT_EQ(d.fromPackedDecimal(c.bcd.data(), c.bcd.size(), c.precision, c.scale), c.ok)
            << keldor::test::toHex(c.bcd);
        if (c.ok && c.simple != nullptr) {
            EXPECT_EQ(simple(d), c.simple);
        }
    }
    Decimal d;
    EXPECT_FALSE(d.fromPackedDecimal(nullptr, 2, 3, 0));
    // 0x1C is a valid packed +1, so the length of 0 is the only reason for the refusal.
    const unsigned char one = 0x1C;
    EXPECT_FALSE(d.fromPackedDecimal(&one, 0, 1, 0));
}

// Columns are the value's two words, the status or "-" when no 64-bit form exists, the BID64 and
// DPD64 words, the high and low DPD128 word, and a mark for exact conversions. Each row runs the
// writers, then the readers.
TEST(DecimalFloatForms, DpdAndBid64AgainstTheIndependentEncoder) {
    for (const auto& row : oracle("dpd_cases()")) {
        const Decimal d = Decimal::fromWords(hex64(row[0]), hex64(row[1]));
        unsigned char bytes8[8];
        std::uint64_t word;
        if (row[2] == "-") {
            // A recognizable fill: its first byte must still be there after both failed calls.
            std::memset(bytes8, 0xEE, 8);
            EXPECT_EQ(d.toSmallDecimal(bytes8), KELDOR_OVERFLOW) << row[0];
            EXPECT_EQ(d.toDPD64(bytes8), KELDOR_OVERFLOW) << row[0];
            EXPECT_EQ(bytes8[0], 0xEE);
        } else {
            ASSERT_EQ(d.toSmallDecimal(bytes8), rcOf(row[2])) << row[0];
            // Copied rather than cast, since a byte array need not be aligned for a 64-bit read.
            // The comparison therefore takes the bytes in host order.
            std::memcpy(&word, bytes8, 8);
            EXPECT_EQ(word, hex64(row[3])) << row[0];
            ASSERT_EQ(d.toDPD64(bytes8), rcOf(row[2])) << row[0];
            std::memcpy(&word, bytes8, 8);
            EXPECT_EQ(word, hex64(row[4])) << row[0];
            // Both 64-bit forms read back to the same value.
            Decimal fromBid;
            // The readers get the expected words from the table, not the bytes just written, so a
            // mistake shared by writer and reader cannot cancel out.
            word = hex64(row[3]);
            EXPECT_EQ(fromBid.fromSmallDecimal(reinterpret_cast<const unsigned char*>(&word)), KELDOR_OK);
            Decimal fromDpd;
            word = hex64(row[4]);
            EXPECT_EQ(fromDpd.fromDPD64(reinterpret_cast<const unsigned char*>(&word)), KELDOR_OK);
            EXPECT_EQ(fromBid.highWord(), fromDpd.highWord()) << row[0];
            EXPECT_EQ(fromBid.lowWord(), fromDpd.lowWord()) << row[0];
            // A rounded row cannot give back the original digits, so only exact rows are compared
            // with the starting value.
            if (row[7] == "exact") {
                EXPECT_EQ(simple(fromBid), simple(d)) << row[0];
            }
        }
        // Done for every row, also those that overflow 64 bits, because the 128-bit form has room
        // for all 34 digits.
        unsigned char bytes16[16];
        d.toDPD128(bytes16);
        std::uint64_t lo, hi;
        // The low word comes first in the 16 bytes and the high word second.
        std::memcpy(&lo, bytes16, 8);
        std::memcpy(&hi, bytes16 + 8, 8);
        EXPECT_EQ(hi, hex64(row[5])) << row[0];
        EXPECT_EQ(lo, hex64(row[6])) << row[0];
        Decimal back;
        EXPECT_EQ(back.fromDPD128(bytes16), KELDOR_OK);
        EXPECT_EQ(back.highWord(), d.highWord());
        EXPECT_EQ(back.lowWord(), d.lowWord());
    }
}

// The 17th digit, 5, lies exactly halfway. The kept digits end in 6, which is even, so they stay
// at 1234567890123456; rounding half up would end in 7. The status remains KELDOR_OK although a
// digit is lost.
TEST(DecimalFloatForms, SixteenDigitsRoundHalfEvenIntoDecimal64WithoutReport) {
    Decimal d;
    ASSERT_EQ(d.fromString("12345678901234565"), KELDOR_OK);  // 17 digits, a tie
    unsigned char bytes[8];
    ASSERT_EQ(d.toSmallDecimal(bytes), KELDOR_OK);
    Decimal back;
    back.fromSmallDecimal(bytes);
    EXPECT_EQ(simple(back), "0.1234567890123456E17");
}

// Columns are the bit pattern of the double, the sign, the coefficient and the exponent. Passing
// bits instead of decimal text means that no parsing step can round the input first.
TEST(DecimalFromDouble, SeventeenDigitsHalfEvenAsPython) {
    for (const auto& row : oracle("from_double()")) {
        const std::uint64_t bits = hex64(row[0]);
        double v;
        std::memcpy(&v, &bits, 8);
        // Starts as true, so the test also proves that the constructor clears it for a finite
        // input.
        bool invalid = true;
        Decimal d(v, invalid);
        ASSERT_FALSE(invalid) << row[0];
        // The same number can be stored with more or fewer trailing zeros; stripping them gives
        // one form whose words can be compared with the table.
        d.normalizeMantissa();
        // Normalizing leaves the exponent of a zero as it is, so a zero is checked by value and
        // not by its words.
        if (row[2] == "0") {
            EXPECT_TRUE(d.isZero()) << row[0];
            continue;
        }
        const Decimal expected = makeBig(std::stoi(row[1]), row[2], std::stoi(row[3]));
        EXPECT_EQ(d.highWord(), expected.highWord()) << row[0] << " " << simple(d);
        EXPECT_EQ(d.lowWord(), expected.lowWord()) << row[0] << " " << simple(d);
    }
}

TEST(DecimalFromDouble, NonFiniteInputIsInvalidAndLeavesTheValue) {
    for (double v : {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity(),
                     -std::numeric_limits<double>::infinity()}) {
        // Starts as false here, the opposite of the finite case, so the constructor itself must
        // set it. The object must not turn into a null either.
        bool invalid = false;
        const Decimal d(v, invalid);
        EXPECT_TRUE(invalid) << v;
        EXPECT_FALSE(d.isNull()) << v;
    }
}

// Unlike the double test this one compares without normalizing, so the table also fixes how many
// trailing zeros the constructor leaves in the coefficient.
TEST(DecimalFromFloat, SevenFractionDigitsHalfEvenAsPython) {
    for (const auto& row : oracle("from_float()")) {
        const auto bits = static_cast<std::uint32_t>(hex64(row[0]));
        float v;
        std::memcpy(&v, &bits, 4);
        bool invalid = false;
        const Decimal d(v, invalid);
        if (row[1] == "invalid") {
            EXPECT_TRUE(invalid) << row[0];
            continue;
        }
        ASSERT_FALSE(invalid) << row[0];
        const Decimal expected = makeBig(std::stoi(row[1]), row[2], std::stoi(row[3]));
        // The sign bit is masked out here and compared below for non-zero values only, so the sign
        // of a zero result is left open.
        EXPECT_EQ(d.highWord() & ~Decimal::SIGN_BIT, expected.highWord() & ~Decimal::SIGN_BIT) << row[0];
        EXPECT_EQ(d.lowWord(), expected.lowWord()) << row[0];
        if (!d.isZero()) {
            EXPECT_EQ(d.isNegative(), expected.isNegative()) << row[0];
        }
    }
}

// The point stands before the first digit, so the printed exponent is the digit count plus the
// stored one: 5 with exponent 2 gives 0.5E3, and 12345 with -2 gives 0.12345E3. Trailing zeros
// stay, as in 0.100E3.
TEST(DecimalText, SimpleStringAndStreamForms) {
    EXPECT_EQ(simple(make(true, 0, 0)), "-0");
    EXPECT_EQ(simple(Decimal::fromWords(0x7000000000000000ULL, 0)), "null");
    EXPECT_EQ(simple(Decimal::fromWords(0x7C00000000000000ULL, 0)), "null");
    EXPECT_EQ(simple(Decimal::fromWords(0x6000000000000000ULL, 5)), "inf");
    EXPECT_EQ(simple(make(true, 5, 2)), "-0.5E3");
    EXPECT_EQ(simple(make(false, 12345, -2)), "0.12345E3");
    EXPECT_EQ(simple(make(false, 100, 0)), "0.100E3");
    EXPECT_EQ(simple(make(false, 1, -3)), "0.1E-2");
    // The longest text: sign, 35 digits, a five-character exponent.
    const Decimal widest = Decimal::fromWords(Decimal::SIGN_BIT | (1ULL << Decimal::EXP_SHL) | Decimal::MANTISSA_MASK, ~0ULL);
    // The exponent field of 1 means -6175, and 35 digits raise the printed one to -6140. Sign,
    // "0.", 35 digits, "E" and those five characters make 44, and the remaining place is for the
    // terminator.
    EXPECT_EQ(simple(widest).size(), Decimal::SIMPLE_STRING_SIZE - 1);
    EXPECT_TRUE(Decimal::fromWords(0x6000000000000000ULL, 0).isInfinity());
    EXPECT_FALSE(Decimal::fromWords(0xE000000000000000ULL, 0).isInfinity());
}

// The returned string copies the characters before the stream that owns them is destroyed.
std::string streamed(const Decimal& d) {
    ubxc::ostringstream os(ubxc::allocator::internal_global_allocator());
    os << d;
    return os.c_str();
}

// A zero has no digits to print, so only "0." and the exponent appear. This keeps 0 and 0E5 apart,
// and differs from the simple form, which writes zero as a plain "0".
TEST(DecimalText, StreamInserterKeepsTheExponentOfZero) {
    EXPECT_EQ(streamed(Decimal()), "0.E0");
    EXPECT_EQ(streamed(make(false, 0, 5)), "0.E5");
    EXPECT_EQ(streamed(make(true, 12345, -2)), "-0.12345E3");
    EXPECT_EQ(streamed(Decimal::fromWords(0x6000000000000000ULL, 0)), "inf");
    EXPECT_EQ(streamed(Decimal::fromWords(0x7800000000000000ULL, 0)), "null");
}

TEST(DecimalValue, IntegerConstructionAndNormalization) {
    // The magnitude 2^63 is one more than the largest int64_t, so negating the argument in its own
    // type would overflow.
    EXPECT_EQ(simple(Decimal(std::numeric_limits<std::int64_t>::min())), "-0.9223372036854775808E19");
    EXPECT_EQ(simple(Decimal(std::int64_t{42})), "0.42E2");
    // 1200E-2 loses two trailing zeros, and each raises the exponent by one: coefficient 12,
    // exponent 0, sign kept.
    Decimal d = make(true, 1200, -2);
    d.normalizeMantissa();
    EXPECT_EQ(d.lowWord(), 12u);
    EXPECT_EQ(d.getExponent(), 0);
    EXPECT_TRUE(d.isNegative());
    // A zero coefficient can be divided by ten forever, so it has to be left alone, with its
    // exponent of -5 intact.
    Decimal zero = make(false, 0, -5);
    zero.normalizeMantissa();
    EXPECT_EQ(zero.getExponent(), -5);
}

} // namespace
