// The decimal value type's reader over the whole grammar of its text: blanks,
// sign, leading zeros, integer and fraction digits at and past 34, the point,
// an exponent part in every written form with values at and past the type's
// range and the 16 bits it is read in, and every tail. The cases and their
// results come from decimal_oracle.py (a slice from the dated seed, every
// case in a complete run), which holds its rules to Python's decimal.
#include "Encoding/Decimal.hpp"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/Hex.hpp"
#include "tests/support/PythonRows.hpp"

using KELDOR::Decimal;

namespace {

KELDOR_Retcode rcOf(const std::string& name) {
    if (name == "OK") return KELDOR_OK;
    if (name == "OVERFLOW") return KELDOR_OVERFLOW;
    return KELDOR_NOT_OK;
}

TEST(DecimalTextGrammar, EveryTextAsTheReadersRulesAndPython) {
    const auto rows = keldor::test::pythonRows("Encoding", "decimal_oracle", "text_grammar_cases()");
    ASSERT_FALSE(rows.empty());
    size_t failures = 0;
    for (const auto& row : rows) {
        const auto bytes = row[0] == "-" ? std::vector<unsigned char>{} : keldor::test::fromHex(row[0]);
        const std::string text(bytes.begin(), bytes.end());
        Decimal d;
        const KELDOR_Retcode rc = d.fromString(text.c_str());
        const bool same = rc == rcOf(row[1]) && (row[1] != "OK" || (d.highWord() == std::stoull(row[2], nullptr, 16) &&
                                                                  d.lowWord() == std::stoull(row[3], nullptr, 16)));
        if (!same && ++failures <= 20)
            ADD_FAILURE() << "[" << text << "]: rc " << rc << " words " << std::hex << d.highWord() << " " << d.lowWord()
                          << "; wanted " << row[1] << " " << row[2] << " " << row[3];
    }
    EXPECT_EQ(failures, 0u);
}

}  // namespace
