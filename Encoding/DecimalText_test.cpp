// The free and fixed text forms of decimal values against Python's decimal
// module.
#include "Encoding/DecimalText.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/PythonRows.hpp"

using KELDOR::Decimal;
using KELDOR::DecimalDigits;

namespace {

unsigned __int128 wide(const std::string& decimal) {
    unsigned __int128 value = 0;
    for (char c : decimal) value = value * 10 + static_cast<unsigned>(c - '0');
    return value;
}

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

// Both text outputs of DECIMAL values (result columns and output
// parameters) write this form. The table holds its edges: a fraction cut
// at scale 0 is reported, a zero with a positive exponent is zero, and a
// value past its column's precision has all its digits.
TEST(DecimalFixedText, MatchesPythonDecimalCutAtTheScale) {
    const auto rows = keldor::test::pythonRows("Encoding", "decimal_oracle", "fixed_text_cases()");
    ASSERT_GT(rows.size(), 100u);
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 6u);
        const DecimalDigits digits(wide(row[0]), std::stoi(row[1]), row[2] == "1");
        const int scale = std::stoi(row[3]);
        const std::string context = row[0] + "E" + row[1] + (row[2] == "1" ? " negative" : "") + " scale " + row[3];
        std::string text(row[4].size() + 8, '#');
        const auto form = KELDOR::decimalFixedText(digits, scale, text.data(), static_cast<std::int64_t>(text.size()));
        EXPECT_EQ(form.length, static_cast<std::int64_t>(row[4].size())) << context;
        EXPECT_EQ(text, row[4] + std::string(8, '#')) << context;
        EXPECT_EQ(form.fractionCut, row[5] == "TRUNC") << context;
        // A short room gets the text's first characters and nothing beyond.
        std::string shortText(row[4].size(), '#');
        const std::int64_t room = static_cast<std::int64_t>(row[4].size() / 2);
        EXPECT_EQ(KELDOR::decimalFixedText(digits, scale, shortText.data(), room).length, form.length) << context;
        EXPECT_EQ(shortText, row[4].substr(0, std::size_t(room)) + std::string(row[4].size() - std::size_t(room), '#'))
            << context;
    }
}

TEST(DecimalFreeText, DigitsOfAMagnitudeBeyondADecimal) {
    const DecimalDigits digits(wide("340282366920938463463374607431768211455"), -2, true);
    EXPECT_EQ(digits.count, 39);
    EXPECT_EQ(digits.integerDigits, 37);
    char text[KELDOR::DECIMAL_FREE_TEXT_SIZE];
    const std::size_t n = KELDOR::decimalFreeText(digits, text);
    EXPECT_EQ(std::string(text, n), "-3402823669209384634633746074317682114.55");
}
