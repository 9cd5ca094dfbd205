// ODBC numeric conversions: layout, magnitudes against Python's
// int.from_bytes, and the limits of each conversion.
#include "Encoding/SQLNumeric.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"

using KELDOR::Decimal;
using KELDOR::SQLNumeric;

// Checks the conversions between decimals, the ODBC numeric structure and ASCII text against fixed
// byte strings and rows computed by Python. The static asserts stop the build if the structure is
// not a packed 19 bytes with the magnitude at offset 3. Small builders make the decimals and
// structures, and magnitudes are compared as hex text in memory order, low byte first. Where a
// test must show which fields a call wrote, it first fills the structure with 0x55.
static_assert(sizeof(SQL_NUMERIC_STRUCT) == 19);
static_assert(offsetof(SQL_NUMERIC_STRUCT, precision) == 0);
static_assert(offsetof(SQL_NUMERIC_STRUCT, scale) == 1);
static_assert(offsetof(SQL_NUMERIC_STRUCT, sign) == 2);
static_assert(offsetof(SQL_NUMERIC_STRUCT, val) == 3);

namespace {

// The exponent is biased and shifted into the high word beside the sign bit; the coefficient fills
// only the low word, so it is limited to 64 bits.
Decimal make(bool negative, std::uint64_t coefficient, int exponent) {
    return Decimal::fromWords((negative ? Decimal::SIGN_BIT : 0) |
                                  (static_cast<std::uint64_t>(exponent + Decimal::EXP_BIAS) << Decimal::EXP_SHL),
                              coefficient);
}

// Bytes not named in the list stay zero, and index 0 is the least significant: {0, 0xB0}, {1,
// 0x04} is 0x04B0, or 1200. The precision stays 0.
SQL_NUMERIC_STRUCT numeric(std::initializer_list<std::pair<int, unsigned char>> bytes, int scale, int sign) {
    SQL_NUMERIC_STRUCT n{};
    n.scale = static_cast<char>(scale);
    n.sign = static_cast<char>(sign);
    for (auto [index, value] : bytes) n.val[index] = value;
    return n;
}

std::string val(const SQL_NUMERIC_STRUCT& n) { return keldor::test::toHex(n.val, 16); }

TEST(SQLNumericFromDecimal, Cases) {
    SQL_NUMERIC_STRUCT n{};
    ASSERT_EQ(SQLNumeric::decimalToNumeric(n, make(false, 12345, -2), 5, 2), KELDOR_OK);
    EXPECT_EQ(val(n), "39300000000000000000000000000000");
    EXPECT_EQ(n.scale, 2);
    EXPECT_EQ(n.sign, 1);
    EXPECT_EQ(n.precision, 5);

    // A positive exponent is multiplied out because the stored scale is then 0: 5 x 10^3 is 5000,
    // 0x1388, bytes 88 13. Sign 0 marks a negative number.
    ASSERT_EQ(SQLNumeric::decimalToNumeric(n, make(true, 5, 3), 10, 0), KELDOR_OK);
    EXPECT_EQ(val(n), "88130000000000000000000000000000");
    EXPECT_EQ(n.scale, 0);
    EXPECT_EQ(n.sign, 0);

    EXPECT_EQ(SQLNumeric::decimalToNumeric(n, make(false, 1, 39), 38, 0), KELDOR_OVERFLOW);
    EXPECT_EQ(SQLNumeric::decimalToNumeric(n, make(false, 1, -39), 38, 2), KELDOR_OVERFLOW);
    std::memset(&n, 0x55, sizeof n);
    ASSERT_EQ(SQLNumeric::decimalToNumeric(n, make(true, 1, -39), 38, SQLNumeric::FLOATING_SCALE), KELDOR_DATA_TRUNC);
    EXPECT_EQ(val(n), std::string(32, '0'));
    EXPECT_EQ(n.scale, 0);
    // The source was negative, yet the zero that replaces it carries the positive sign.
    EXPECT_EQ(n.sign, 1);

    std::memset(&n, 0x55, sizeof n);
    EXPECT_EQ(SQLNumeric::decimalToNumeric(n, make(false, 1, 0), 39, 0), KELDOR_OVERFLOW);
    EXPECT_EQ(n.precision, 0x55);  // nothing written
    EXPECT_EQ(SQLNumeric::decimalToNumeric(n, Decimal::fromWords(0x7000000000000000ULL, 0), 38, 0), KELDOR_OVERFLOW);
    // This source is refused after the precision has been stored but before the scale is, so
    // KELDOR_OVERFLOW does not mean that the structure is untouched.
    EXPECT_EQ(n.precision, 38);
    EXPECT_EQ(n.scale, 0x55);
}

// 38 digits, more than a decimal holds, fill the structure whole.
TEST(SQLNumericFromMagnitude, ThirtyEightDigits) {
    unsigned __int128 m = 0;
    // C++ has no 128-bit integer literal, so the value is built digit by digit; 38 digits stay
    // below 2^128, about 3.4 x 10^38.
    for (char c : std::string("35446076148495313506326224735372131715")) m = m * 10 + unsigned(c - '0');
    SQL_NUMERIC_STRUCT n{};
    ASSERT_EQ(SQLNumeric::magnitudeToNumeric(n, m, -3, true, 38, 3), KELDOR_OK);
    EXPECT_EQ(val(n), "833d159988f097ae0c9ef9787baaaa1a");  // Python: m.to_bytes(16, "little")
    EXPECT_EQ(n.scale, 3);
    EXPECT_EQ(n.sign, 0);
    EXPECT_EQ(n.precision, 38);
}

TEST(SQLNumericFromDecimal, MagnitudeBeyondSixteenBytesOverflows) {
    SQL_NUMERIC_STRUCT n{};
    // 2^128 - 1 = 340282366920938463463374607431768211455 (39 digits).
    Decimal fits;
    // These 34 digits x 10^5 lie 11455 below 2^128 - 1, and one more in the last digit would pass
    // it. The value has 39 digits and is still accepted with precision 38, so the limit here is
    // the 16 bytes and not the digit count.
    ASSERT_EQ(fits.fromString("3.402823669209384634633746074317682E38"), KELDOR_OK);
    ASSERT_EQ(SQLNumeric::decimalToNumeric(n, fits, 38, SQLNumeric::FLOATING_SCALE), KELDOR_OK);
    Decimal beyond;
    ASSERT_EQ(beyond.fromString("3.5E38"), KELDOR_OK);
    EXPECT_EQ(SQLNumeric::decimalToNumeric(n, beyond, 38, SQLNumeric::FLOATING_SCALE), KELDOR_OVERFLOW);
    Decimal huge;
    ASSERT_EQ(huge.fromString("9999999999999999999999999999999999E38"), KELDOR_OK);
    EXPECT_EQ(SQLNumeric::decimalToNumeric(n, huge, 38, SQLNumeric::FLOATING_SCALE), KELDOR_OVERFLOW);
}

TEST(SQLNumericToDecimal, MagnitudesAgainstPythonIntFromBytes) {
    const auto rows = keldor::test::pythonRows("Encoding", "decimal_oracle", "numeric_cases()");
    // Without rows the loop would check nothing and the test would pass.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        SQL_NUMERIC_STRUCT n{};
        const auto bytes = keldor::test::fromHex(row[0]);
        std::memcpy(n.val, bytes.data(), 16);
        n.sign = static_cast<char>(std::stoi(row[2]));
        Decimal d;
        ASSERT_EQ(SQLNumeric::numericToDecimal(d, n, static_cast<unsigned>(std::stoi(row[1]))), KELDOR_OK) << row[0];
        EXPECT_EQ(d.highWord(), std::stoull(row[3], nullptr, 16)) << row[0];
        EXPECT_EQ(d.lowWord(), std::stoull(row[4], nullptr, 16)) << row[0];
        // Back into the structure at the same scale gives the same bytes.
        SQL_NUMERIC_STRUCT back{};
        if (d.isZero()) continue;
        ASSERT_EQ(SQLNumeric::decimalToNumeric(back, d, 38, 0), KELDOR_OK);
        Decimal again;
        ASSERT_EQ(SQLNumeric::numericToDecimal(again, back, SQLNumeric::STRUCTURE_SCALE), KELDOR_OK);
        // The decimals are compared and not the structure bytes, because stripped trailing zeros
        // can leave a smaller magnitude and scale: 1200 at scale 2 comes back as 12 at scale 0.
        EXPECT_EQ(again.highWord(), d.highWord());
        EXPECT_EQ(again.lowWord(), d.lowWord());
    }
}

TEST(SQLNumericToDecimal, Cases) {
    Decimal d;
    ASSERT_EQ(SQLNumeric::numericToDecimal(d, numeric({{9, 1}}, 0, 1), 0), KELDOR_OK);
    EXPECT_EQ(d.highWord() & Decimal::MANTISSA_MASK, 0x100u);  // 2^72
    EXPECT_EQ(d.lowWord(), 0u);
    // 2^113 is about 1.04 x 10^34, a 35-digit number and so one digit too long.
    EXPECT_EQ(SQLNumeric::numericToDecimal(d, numeric({{14, 0x02}}, 0, 1), 0), KELDOR_OVERFLOW);
    ASSERT_EQ(SQLNumeric::numericToDecimal(d, numeric({{0, 0xB0}, {1, 0x04}}, 2, 1), SQLNumeric::STRUCTURE_SCALE), KELDOR_OK);
    EXPECT_EQ(d.lowWord(), 12u);  // 1200 x 10^-2 normalized
    EXPECT_EQ(d.getExponent(), 0);
    EXPECT_EQ(SQLNumeric::numericToDecimal(d, numeric({{0, 1}}, 0, 1), 35), KELDOR_OVERFLOW);
    ASSERT_EQ(SQLNumeric::numericToDecimal(d, numeric({{0, 1}}, 0, 2), 0), KELDOR_OK);
    EXPECT_TRUE(d.isNegative());
    // A negative scale of the structure multiplies: 7 with scale -2 is 700.
    ASSERT_EQ(SQLNumeric::numericToDecimal(d, numeric({{0, 7}}, -2, 1), SQLNumeric::STRUCTURE_SCALE), KELDOR_OK);
    EXPECT_EQ(d.lowWord(), 7u);
    EXPECT_EQ(d.getExponent(), 2);
    // 35 digits do not fit the decimal type: 10^34 + 1.
    SQL_NUMERIC_STRUCT wide{};
    unsigned __int128 m = 1;
    for (int i = 0; i < 34; ++i) m *= 10;
    // The final 1 leaves no trailing zeros, so stripping cannot shorten the 35 digits.
    m += 1;
    for (int i = 0; i < 16; ++i) wide.val[i] = static_cast<unsigned char>(m >> (8 * i));
    wide.sign = 1;
    EXPECT_EQ(SQLNumeric::numericToDecimal(d, wide, 0), KELDOR_OVERFLOW);
}

TEST(SQLNumericFromText, Cases) {
    struct Case {
        const char* text;
        KELDOR_Retcode rc;
        const char* val;
        int scale, sign;
    };
    const std::string digits38(38, '9');
    const std::string digits39(39, '9');
    // This text has 39 digits, one more than are kept: the 1 and 37 fraction digits survive, hence
    // scale 37. The table below holds pointers into these three strings, so they must outlive it.
    const std::string fraction = "1." + std::string(37, '2') + "5";
    const Case cases[] = {
        {" -0012.3400 ", KELDOR_OK, "d2040000000000000000000000000000", 2, 0},
        {"-0", KELDOR_OK, "00000000000000000000000000000000", 0, 1},
        {".", KELDOR_NOT_OK, nullptr, 0, 1},  // no digit
        {"-.", KELDOR_NOT_OK, nullptr, 0, 1},
        {"-0.000", KELDOR_OK, "00000000000000000000000000000000", 0, 1},  // a text of zeros is positive
        {"0.", KELDOR_OK, "00000000000000000000000000000000", 0, 1},
        {"\v+7\f", KELDOR_OK, "07000000000000000000000000000000", 0, 1},
        {digits38.c_str(), KELDOR_OK, "ffffffff3f228a097ac4865aa84c3b4b", 0, 1},
        {fraction.c_str(), KELDOR_OK, "8ee3388ec3429c1d4201999314ea3109", 37, 1},  // 1.22...2, the 5 cut
        {"1E5", KELDOR_NOT_OK, nullptr, 0, 1},
        {"", KELDOR_NOT_OK, nullptr, 0, 1},
        {"+", KELDOR_NOT_OK, nullptr, 0, 1},
        {"1a.5", KELDOR_NOT_OK, nullptr, 0, 1},
        {"1.5x", KELDOR_NOT_OK, nullptr, 0, 1},
        {digits39.c_str(), KELDOR_OVERFLOW, nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT n;
        std::memset(&n, 0x55, sizeof n);
        ASSERT_EQ(SQLNumeric::asciiStringToNumeric(n, c.text), c.rc) << c.text;
        // Checked before the failing cases are skipped: the precision is set to 38 even for
        // refused text.
        EXPECT_EQ(n.precision, 38);
        if (c.rc != KELDOR_OK) continue;
        if (c.val != nullptr) {
            EXPECT_EQ(val(n), c.val) << c.text;
        }
        EXPECT_EQ(n.scale, c.scale) << c.text;
        EXPECT_EQ(n.sign, c.sign) << c.text;
    }
}

} // namespace
