// The free text form of decimal values against Python's decimal module.
#include "Encoding/DecimalText.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/PythonRows.hpp"

using KELDOR::Decimal;
using KELDOR::DecimalDigits;

namespace {

std::string freeText(const Decimal& value) {
    char text[KELDOR::DECIMAL_FREE_TEXT_SIZE];
    const std::size_t n = KELDOR::decimalFreeText(DecimalDigits(value), text);
    EXPECT_EQ(n, std::string(text).size());
    return std::string(text, n);
}

} // namespace

TEST(DecimalFreeText, MatchesPythonDecimal) {
    const auto rows = keldor::test::pythonRows("Encoding", "decimal_oracle", "free_text_cases()");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 3u);
        const Decimal value =
            Decimal::fromWords(std::stoull(row[0], nullptr, 16), std::stoull(row[1], nullptr, 16));
        EXPECT_EQ(freeText(value), row[2]) << row[0] << " " << row[1];
    }
}

TEST(DecimalFreeText, DigitsOfZeroAndOfAValue) {
    const DecimalDigits zero{Decimal()};
    EXPECT_EQ(zero.count, 0);
    const DecimalDigits value{Decimal::fromWords(Decimal::SIGN_BIT | 0x303C000000000000ULL, 12345)};
    EXPECT_EQ(value.count, 5);
    EXPECT_EQ(value.exponent, -2);
    EXPECT_EQ(value.integerDigits, 3);
    EXPECT_TRUE(value.negative);
    EXPECT_EQ(value.digit[0], 1);
    EXPECT_EQ(value.digit[4], 5);
}
