// The packed decimal writer against a Python BCD packer, and its
// descriptor reader.
#include "Encoding/PackedDecimal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"

namespace PackedDecimal = KELDOR::PackedDecimal;

namespace {

// Checks the packed writer against rows computed in Python and against fixed byte strings, then
// the digits taken from doubles and the descriptor functions. A Python row holds, in order, the
// digits in hex, the point position, the negative flag, precision, scale, the result name and the
// expected bytes. This function gives results the names used in those rows, so a mismatch prints
// as text.
std::string resultName(PackedDecimal::WriteResult r) {
    switch (r) {
    case PackedDecimal::WriteResult::Ok: return "OK";
    case PackedDecimal::WriteResult::Truncated: return "TRUNC";
    case PackedDecimal::WriteResult::Overflow: return "OVERFLOW";
    }
    return "?";
}

TEST(PackedDecimalWrite, AgainstPythonPacker) {
    const auto rows =
        keldor::test::pythonRows("Encoding", "decimal_oracle", "packed_write_cases()");
    // Without this an empty row list would skip the loop and the test would pass with nothing
    // compared.
    ASSERT_FALSE(rows.empty());
    for (const auto& row : rows) {
        // A lone "-" marks a zero value, which has no digits; otherwise each byte is one digit
        // value, as write expects.
        const std::vector<std::uint8_t> digits = row[0] == "-" ? std::vector<std::uint8_t>{} : keldor::test::fromHex(row[0]);
        const PackedDecimal::Format format{static_cast<unsigned>(std::stoi(row[3])), static_cast<unsigned>(std::stoi(row[4]))};
        // Two bytes more than the value needs, filled with 0xEE, so that a write past the end
        // shows up.
        std::vector<std::uint8_t> out(PackedDecimal::byteLength(format.precision) + 2, 0xEE);
        const auto result = PackedDecimal::write(digits.data(), digits.size(), std::stoi(row[1]), row[2] == "1", format,
                                                 out.data(), PackedDecimal::byteLength(format.precision));
        const std::string context = row[0] + " point " + row[1] + " p " + row[3] + " s " + row[4];
        ASSERT_EQ(resultName(result), row[5]) << context;
        // An overflow must leave the whole buffer at its fill value, and there are no output bytes
        // to compare after that.
        if (result == PackedDecimal::WriteResult::Overflow) {
            EXPECT_EQ(out, std::vector<std::uint8_t>(out.size(), 0xEE)) << context;
            continue;
        }
        EXPECT_EQ(keldor::test::toHex(out.data(), PackedDecimal::byteLength(format.precision)), row[6]) << context;
        EXPECT_EQ(out[out.size() - 1], 0xEE) << context;  // nothing beyond the value
    }
}

TEST(PackedDecimalWrite, ExamplesAndClearLength) {
    const std::uint8_t digits[] = {1, 2, 3, 4, 5};
    std::vector<std::uint8_t> out(6, 0xEE);
    // Precision 7 takes 4 bytes, the same as the clear length, so the last two bytes keep their
    // fill. The five digits fill the integer places and two zeros follow for the scale.
    ASSERT_EQ(PackedDecimal::write(digits, 5, 5, false, {7, 2}, out.data(), 4), PackedDecimal::WriteResult::Ok);
    EXPECT_EQ(keldor::test::toHex(out), "1234500ceeee");
    // An even precision adds a pad nibble, and 12345 leaves one of the six integer places empty,
    // so the first byte is 00. The value takes 5 bytes; the sixth is zero only because the clear
    // length is 6.
    ASSERT_EQ(PackedDecimal::write(digits, 5, 5, true, {8, 2}, out.data(), 6), PackedDecimal::WriteResult::Ok);
    EXPECT_EQ(keldor::test::toHex(out), "001234500d00");  // the whole clear length zeroed
    // A zero value with any exponent fits; it keeps its sign nibble.
    ASSERT_EQ(PackedDecimal::write(digits, 0, 40, true, {3, 1}, out.data(), 2), PackedDecimal::WriteResult::Ok);
    EXPECT_EQ(keldor::test::toHex(out.data(), 2), "000d");
    // Scale above precision: digits start inside the fraction.
    ASSERT_EQ(PackedDecimal::write(digits, 2, -2, false, {3, 5}, out.data(), 2), PackedDecimal::WriteResult::Ok);
    // 0.0012 is 120 units of 10^-5, which just fills the three digits.
    EXPECT_EQ(keldor::test::toHex(out.data(), 2), "120c");
    // One place higher, 0.012 would be 1200 units, four digits where three fit.
    EXPECT_EQ(PackedDecimal::write(digits, 2, -1, false, {3, 5}, out.data(), 2), PackedDecimal::WriteResult::Overflow);
}

// The digits of the exponent form as printed: 17 for a DOUBLE, 7 for a REAL,
// not the shortest form that reads back (0.29 is 2.8999999999999998e-01).
TEST(PackedDecimalFloatingDigits, TheExponentFormAsPrinted) {
    struct Case {
        double value;
        int significant;
        const char* digits;
        int point;
        bool negative;
    };
    // The point position is the printed exponent plus one for nonzero values: -1e-300 gives -299.
    // Zeros come out one digit short, 16 or 6, because the digit before the point is skipped as a
    // leading zero.
    const Case cases[] = {
        {123.456, 17, "12345600000000000", 3, false},
        {0.29, 17, "28999999999999998", 0, false},
        {-1e-300, 17, "10000000000000000", -299, true},
        {1e12, 17, "10000000000000000", 13, false},
        {0.0, 17, "0000000000000000", 0, false},
        {-0.0, 17, "0000000000000000", 0, false},
        {0.5, 7, "5000000", 0, false},
        {double(1234567.125f), 7, "1234567", 7, false},
        {-0.0, 7, "000000", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const PackedDecimal::FloatingDigits d = PackedDecimal::floatingDigits(c.value, c.significant);
        std::string digits;
        // The digits are values 0 to 9, not characters, so '0' is added before comparing with the
        // text.
        for (std::size_t i = 0; i < d.count; ++i) digits += char('0' + d.digits[i]);
        EXPECT_EQ(digits, c.digits);
        EXPECT_EQ(d.pointPosition, c.point);
        EXPECT_EQ(d.negative, c.negative);
    }
}

TEST(PackedDecimalDescriptor, LowThirtyTwoBitsCarryIt) {
    // The set upper half must not matter; below the marker, 0x1D is precision 29 and 0x03 is scale
    // 3.
    const auto f = PackedDecimal::decodeDescriptor(0x7FFFFFFF40001D03LL);
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(f->precision, 29u);
    EXPECT_EQ(f->scale, 3u);
    EXPECT_FALSE(PackedDecimal::decodeDescriptor(0x1D03).has_value());
    // All 16 marker bits have to match: 0x4001 is refused although the 0x4000 bit is set.
    EXPECT_FALSE(PackedDecimal::decodeDescriptor(0x40011D03).has_value());
    EXPECT_FALSE(PackedDecimal::decodeDescriptor(-1).has_value());
    EXPECT_EQ(PackedDecimal::descriptor({15, 3}), 0x40000F03);
    EXPECT_EQ(PackedDecimal::byteLength(15), 8u);
    EXPECT_EQ(PackedDecimal::byteLength(29), 15u);
    // Even with no digits one byte remains, for the sign nibble.
    EXPECT_EQ(PackedDecimal::byteLength(0), 1u);
}

} // namespace
