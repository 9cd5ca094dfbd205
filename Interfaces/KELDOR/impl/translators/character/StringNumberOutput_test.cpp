// Character values read as integers (Python int range tables), packed
// decimals (Decimal.quantize with ROUND_DOWN), ODBC numeric structures and
// date and time structures (calendar.isleap).
#include "Interfaces/KELDOR/impl/translators/character/StringTranslator.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/translators/character/AlphanumTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorTesting.hpp"
#include "Encoding/PackedDecimal.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::rowField;

// Every row comes back as plain strings and the tests pick columns by position, so the order in
// which a Python case function lists its columns is part of the contract: a column moved there
// makes the checks here compare the wrong things.
std::vector<std::vector<std::string>> oracle(const std::string& call) {
    return keldor::test::pythonRows("Interfaces/KELDOR/impl/translators/character", "chartrans_oracle", call);
}

// The first character is a marker and is dropped; the rest is decoded as hex. A lone marker
// therefore stands for an empty value, while a string with no characters at all would make substr
// throw.
Bytes fieldOf(const std::string& oracleText) { return rowField(keldor::test::fromHex(oracleText.substr(1))); }
// A string literal selects this overload, so its characters are taken as they are and not as hex.
// The length comes from strlen, so the text cannot contain a NUL.
Bytes fieldOf(const char* text) { return rowField(Bytes(text, text + std::strlen(text))); }

// The members are initialised in this order, and the translator's constructor takes bed.statement,
// so the bed has to stay in front. The false argument turns off the trimming of trailing blanks.
struct TextColumn : ::testing::Test {
    TranslatorTestBed bed;
    StringTranslator t{3, keldor::test::columnDescription(TypeCode_VARCHAR1, 100), false, bed.statement};
};

TEST_F(TextColumn, IntegersAgainstPythonRanges) {
    const auto rows = oracle("integer_cases()");
    // Without a lower bound, an oracle that returned no rows would let the loop pass without
    // checking anything.
    ASSERT_GT(rows.size(), 200u);
    for (const auto& row : rows) {
        const Bytes field = fieldOf(row[0]);
        const auto& [into, size] = keldor::test::integerHosts().at(row[1]);
        // The bed is shared by all rows, so an error left from the previous row could otherwise be
        // taken for this one's.
        bed.error().clear();
        std::string text;
        // A value no successful read gives, which lets the failure branch prove that a refused
        // conversion leaves the indicator untouched.
        KELDOR_Length indicator = -5;
        const KELDOR_Retcode rc = into(t, field.data(), bed.statement, text, indicator);
        const std::string context = row[0] + " " + row[1];
        if (row[3] == "OK") {
            EXPECT_EQ(rc, KELDOR_OK) << context;
            EXPECT_EQ(text, row[2]) << context;
            EXPECT_EQ(indicator, size) << context;
        } else {
            EXPECT_EQ(rc, KELDOR_NOT_OK) << context;
            EXPECT_EQ(indicator, -5) << context;
            // A number outside the host type's range and a text that is no number must stay
            // distinguishable by their codes.
            EXPECT_EQ(bed.errorCode(), row[3] == "OVERFLOW" ? -10811 : -10802) << context << " " << bed.errorText();
        }
    }
}

// The results are not compared in C++. Each row that yields a value adds one line to a Python
// program that prints only on a mismatch, and the program runs once after the loop, so empty
// output means that all of them agree.
TEST_F(TextColumn, PackedDecimalsAgainstDecimalQuantize) {
    std::string program = "import sys, decimal\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                          "/Interfaces/KELDOR/impl/translators/character')\nimport chartrans_oracle as o\n";
    for (const auto& row : oracle("packed_cases()")) {
        const Bytes field = fieldOf(row[0]);
        const PackedDecimal::Format format{unsigned(std::stoi(row[1])), unsigned(std::stoi(row[2]))};
        // Bytes the translator does not write keep 0xEE, whose halves are not decimal digits,
        // instead of looking like zeros.
        std::vector<char> out(24, char(0xEE));
        KELDOR_Length li = 0;
        bed.error().clear();
        const KELDOR_Retcode rc =
            t.translateDecimalOutput(field.data(), out.data(), PackedDecimal::descriptor(format), &li, bed.statement);
        const std::string context = row[0] + " DECIMAL(" + row[1] + "," + row[2] + ")";
        if (row[3] == "INVALID") {
            EXPECT_EQ(rc, KELDOR_NOT_OK) << context;
            EXPECT_EQ(bed.errorCode(), -10802) << context;
            continue;
        }
        ASSERT_EQ(rc, keldor::test::retcodeNamed(row[3])) << context;
        // An overflow leaves no value to compare. Other expected codes go on to the comparison, so
        // a result with digits cut off is checked as well.
        if (rc == KELDOR_OVERFLOW) continue;
        const std::string hex = keldor::test::toHex(out.data(), PackedDecimal::byteLength(format.precision));
        program += "if o.unpack('" + hex + "', " + row[2] + ") != decimal.Decimal('" + row[4] + "'): print('" +
                   context + "', '" + hex + "')\n";
    }
    EXPECT_EQ(keldor::test::runPython(program), "");
}

// Sign is 1 for positive and 0 for negative numbers. Trailing zeros of the fraction are dropped,
// so -12.50 gives magnitude 125 with scale 1, and an empty or blank text reads as zero. A text of
// 39 digits before the point is an overflow, not a truncation.
TEST_F(TextColumn, NumericStructures) {
    struct Case {
        const char* text;
        KELDOR_Retcode rc;
        int scale, sign;
        unsigned long long magnitude;
        int error;
    } cases[] = {{"12345.678", KELDOR_OK, 3, 1, 12345678, 0},
                 {" -12.50", KELDOR_OK, 1, 0, 125, 0},
                 {"0.05", KELDOR_OK, 2, 1, 5, 0},
                 {"", KELDOR_OK, 0, 1, 0, 0},
                 {" \t ", KELDOR_OK, 0, 1, 0, 0},
                 {"123456789012345678901234567890123456789", KELDOR_NOT_OK, 0, 0, 0, -10811},
                 {"abc", KELDOR_NOT_OK, 0, 0, 0, -10802},
                 {"+", KELDOR_NOT_OK, 0, 0, 0, -10802}};
    for (const Case& c : cases) {
        SQL_NUMERIC_STRUCT n{};
        KELDOR_Length li = 0;
        bed.error().clear();
        EXPECT_EQ(t.translateOutput(fieldOf(c.text).data(), n, &li, bed.statement), c.rc) << c.text;
        if (c.rc != KELDOR_OK) {
            EXPECT_EQ(bed.errorCode(), c.error) << c.text;
            continue;
        }
        unsigned long long magnitude = 0;
        // The structure stores its magnitude low byte first, so on a little-endian host the first
        // eight bytes are the number itself. That covers the magnitudes in this table, which all
        // fit in 64 bits.
        std::memcpy(&magnitude, n.val, sizeof magnitude);
        EXPECT_EQ(int(n.scale), c.scale) << c.text;
        EXPECT_EQ(int(n.sign), c.sign) << c.text;
        EXPECT_EQ(magnitude, c.magnitude) << c.text;
        // The indicator is the size of the structure, one byte each for precision, scale and sign
        // plus 16 for the magnitude, whatever the length of the text.
        EXPECT_EQ(li, 19);
    }
}

// More digits than the structure's 38: the value of the digits that fit,
// the rest cut off, as Python's decimal cuts them.
TEST_F(TextColumn, LongNumberTextsKeepTheDigitsANumericStructureHolds) {
    const auto rows = keldor::test::pythonRows("Interfaces/KELDOR/Conversion", "string_numeric_cases",
                                               "long_text_reads()");
    int count = 0;
    for (const auto& row : rows) {
        if (row[1] != "18") continue;
        SQL_NUMERIC_STRUCT n{};
        KELDOR_Length li = 0;
        bed.error().clear();
        const Bytes field = fieldOf("x" + row[0]);  // the oracle's text, as hex behind one marker character
        ASSERT_EQ(t.translateOutput(field.data(), n, &li, bed.statement), KELDOR_OK) << row[0] << " " << bed.errorText();
        // Comparing the whole structure as hex also covers the precision and the unused high bytes
        // of the magnitude.
        EXPECT_EQ(keldor::test::toHex(&n, sizeof n), row[2]) << row[0];
        EXPECT_EQ(li, 19);
        ++count;
    }
    // The exact count fails the test if the filter on the second column stops matching rows, which
    // the loop alone would not notice.
    EXPECT_EQ(count, 8);
}

TEST_F(TextColumn, DatesAgainstCalendarAndTimes) {
    for (const auto& row : oracle("date_cases()")) {
        tagDATE_STRUCT d{};
        KELDOR_Length li = 0;
        bed.error().clear();
        // The temporary field lives until the end of the full expression, so the pointer from
        // data() is valid during the call but must not be kept after it.
        const KELDOR_Retcode rc = t.translateOutput(fieldOf(row[0]).data(), d, &li, bed.statement);
        if (row[1] != "OK") {
            EXPECT_EQ(rc, KELDOR_NOT_OK) << row[0];
            EXPECT_EQ(bed.errorCode(), -10411) << row[0] << " " << bed.errorText();
            continue;
        }
        EXPECT_EQ(rc, KELDOR_OK) << row[0];
        EXPECT_EQ(d.year, std::stoi(row[2])) << row[0];
        EXPECT_EQ(d.month, std::stoi(row[3])) << row[0];
        EXPECT_EQ(d.day, std::stoi(row[4])) << row[0];
        EXPECT_EQ(li, 6);
    }
    // A seconds value of 60 is accepted, and so is 24:00:00, but nothing later than that. Single
    // digits and surrounding blanks are allowed; dots as separators, an empty text and a negative
    // hour are not.
    const std::pair<const char*, bool> times[] = {{"10:20:30", true},  {"23:59:60", true},  {"24:00:00", true},
                                                  {" 1:2:3 ", true},   {"24:00:01", false}, {"12:60:00", false},
                                                  {"10.20.30", false}, {"", false},         {"-1:00:00", false}};
    for (const auto& [text, ok] : times) {
        tagSQL_TIME_STRUCT time{};
        KELDOR_Length li = 0;
        bed.error().clear();
        EXPECT_EQ(t.translateOutput(fieldOf(text).data(), time, &li, bed.statement), ok ? KELDOR_OK : KELDOR_NOT_OK)
            << text;
        if (!ok) {
            EXPECT_EQ(bed.errorCode(), -10412) << text << " " << bed.errorText();
        }
    }
}

// An ALPHANUM value is read as its text: the characters behind the header
// byte, a numeric one widened to its width with leading zeros; a numeric
// value stored longer than its width has no text.
TEST(AlphanumColumn, NumbersAndDatesReadTheValuesText) {
    TranslatorTestBed bed;
    AlphanumTranslator t{2, keldor::test::columnDescription(TypeCode_ALPHANUM, 10), false, bed.statement};
    // Puts the header byte in front of the stored characters before the field is wrapped, so a
    // test can choose header and text independently, even when they contradict each other.
    auto field = [](unsigned char header, const char* stored) {
        Bytes value{header};
        value.insert(value.end(), stored, stored + std::strlen(stored));
        return rowField(value);
    };
    int i = 0;
    KELDOR_Length li = 0;
    EXPECT_EQ(t.translateOutput(field(0x85, "42").data(), i, &li, bed.statement), KELDOR_OK) << bed.errorText();
    EXPECT_EQ(i, 42);
    EXPECT_EQ(li, 4);
    EXPECT_EQ(t.translateOutput(field(0x03, "-17").data(), i, &li, bed.statement), KELDOR_OK) << bed.errorText();
    EXPECT_EQ(i, -17);
    tagDATE_STRUCT d{};
    EXPECT_EQ(t.translateOutput(field(0x0A, "2024-02-29").data(), d, &li, bed.statement), KELDOR_OK)
        << bed.errorText();
    EXPECT_EQ(d.year, 2024);
    EXPECT_EQ(d.day, 29);
    SQL_NUMERIC_STRUCT n{};
    EXPECT_EQ(t.translateOutput(field(0x88, "1234").data(), n, &li, bed.statement), KELDOR_OK) << bed.errorText();
    // 1234 is 0x04D2, stored low byte first.
    EXPECT_EQ(n.val[0], 0xD2);  // 1234
    EXPECT_EQ(n.val[1], 0x04);
    unsigned char packed[3];
    li = 0;
    EXPECT_EQ(t.translateDecimalOutput(field(0x86, "120").data(), reinterpret_cast<char*>(packed),
                                       PackedDecimal::descriptor({5, 0}), &li, bed.statement),
              KELDOR_OK)
        << bed.errorText();
    // Precision 5 takes three bytes: the five digits 00120 and the sign half-byte c.
    EXPECT_EQ(keldor::test::toHex(packed, 3), "00120c");
    // Stored longer than its width: no text, one error.
    bed.error().clear();
    EXPECT_EQ(t.translateOutput(field(0x82, "12345").data(), i, &li, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
}

} // namespace
