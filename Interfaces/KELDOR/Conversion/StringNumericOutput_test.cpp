// Character values read into integer, floating-point, ODBC numeric, decimal
// floating-point, packed, date, time and timestamp host variables, against
// glibc's own parsers through ctypes, Python's decimal and datetime,
// through the row-slot and columnar dispatchers into hand-made buffers.
#include "Interfaces/KELDOR/Conversion/StringNumericOutput.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionErrors.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Encoding/NumericStruct.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/HostileLocale.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;

std::string errorName(const OutputConversionException& e) {
    const struct { const ubxc::error_code& code; const char* name; } names[] = {
        {Conversion__ERR_NUMERIC_OVERFLOW(), "NUMERIC_OVERFLOW"},
        {Conversion__ERR_INVALID_NUMERIC_VALUE(), "INVALID_NUMERIC_VALUE"},
        {Conversion__ERR_ILLEGAL_DATE_VALUE(), "ILLEGAL_DATE_VALUE"},
        {Conversion__ERR_ILLEGAL_TIME_VALUE(), "ILLEGAL_TIME_VALUE"},
        {Conversion__ERR_ILLEGAL_TIMESTAMP_VALUE(), "ILLEGAL_TIMESTAMP_VALUE"},
        {Conversion__ERR_INVALID_OUTPUT_BUFFER_LENGTH(), "INVALID_OUTPUT_BUFFER_LENGTH"},
        {Conversion__ERR_UNSUPPORTED_DECFLOAT_LENGTH(), "UNSUPPORTED_DECFLOAT_LENGTH"}};
    for (const auto& n : names)
        if (e.error_no() == n.code.error_no()) return n.name;
    return "error " + std::to_string(e.error_no());
}

// The outcome in the oracle's words: "ok <host bytes>" or "err <name>";
// `length` is the host variable's length (its buffer has 32 bytes).
std::string outcome(int host, const std::string& text, bool columnar = false, KELDOR_Length length = 32) {
    unsigned char buffer[32];
    std::memset(buffer, 0xA5, sizeof buffer);
    KELDOR_Length indicator = -99;
    DataConversion::ConversionOptions options;
    DataConversion::DatabaseValue dv{reinterpret_cast<const unsigned char*>(text.data()),
                                     static_cast<std::uint32_t>(text.size())};
    DataConversion::HostValue hv{buffer, length, &indicator};
    const auto h = static_cast<KELDOR_HostType>(host);
    try {
        const KELDOR_Retcode rc =
            columnar ? DataConversion::convertColumnarDatabaseToHostValue(TC::TypeCode_VARCHAR1, dv, h, hv, options)
                     : DataConversion::convertRowSlotDatabaseToHostValue(TC::TypeCode_STRING, dv, h, hv, options);
        if (rc != KELDOR_OK) return "rc " + std::to_string(rc);
        if (indicator < 0 || indicator > 32) return "indicator " + std::to_string(indicator);
        return "ok " + keldor::test::toHex(buffer, std::size_t(indicator));
    } catch (const OutputConversionException& e) {
        if ((errorName(e) == "NUMERIC_OVERFLOW") != (e.getReturnCode() == KELDOR_OVERFLOW)) return "bad return code";
        if (indicator != -99 || buffer[0] != 0xA5) return "written before failing";
        return "err " + errorName(e);
    }
}

// The oracle's rows: host type, hex of the text, expected outcome.
std::string oracleRows() {
    return keldor::test::runPython(
        "import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
        "/Interfaces/KELDOR/Conversion')\nimport string_numeric_cases\nstring_numeric_cases.main()\n");
}

void expectTheOraclesOutcomes(const std::string& rows) {
    std::istringstream in(rows);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int host;
        std::string hex, expected;
        fields >> host >> hex;
        std::getline(fields >> std::ws, expected);
        const auto bytes = hex == "-" ? std::vector<unsigned char>{} : keldor::test::fromHex(hex);
        const std::string text(bytes.begin(), bytes.end());
        EXPECT_EQ(outcome(host, text, count % 2 == 1), expected) << "host " << host << " text '" << text << "'";
        ++count;
    }
    EXPECT_GT(count, 400);
}

TEST(StringNumericOutput, AgainstGlibcAndDatetime) { expectTheOraclesOutcomes(oracleRows()); }

// Texts are read with "." as their decimal point in an application's locale
// with a decimal comma and grouping too.
TEST(StringNumericOutput, TheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const std::string rows = oracleRows();
    keldor::test::inHostileLocale([&] { expectTheOraclesOutcomes(rows); });
}

TEST(StringNumericOutput, OdbcNumericAndTheValueText) {
    // The empty text is zero with precision 38; a number goes through the
    // numeric structure's own parser.
    SQL_NUMERIC_STRUCT zero{};
    zero.precision = 38;
    zero.sign = 1;
    EXPECT_EQ(outcome(KELDOR_HOSTTYPE_ODBCNUMERIC, "  "), "ok " + keldor::test::toHex(&zero, sizeof zero));
    EXPECT_EQ(outcome(KELDOR_HOSTTYPE_ODBCNUMERIC, "12x"), "err INVALID_NUMERIC_VALUE");
    EXPECT_EQ(outcome(KELDOR_HOSTTYPE_ODBCNUMERIC, "-12.5").substr(0, 3), "ok ");
    try {
        outcome(KELDOR_HOSTTYPE_INT1, "128");
    } catch (...) {
        ADD_FAILURE();
    }
    unsigned char buffer[8];
    KELDOR_Length indicator = 0;
    DataConversion::ConversionOptions options;
    const std::string text = " 128 ";
    DataConversion::DatabaseValue dv{reinterpret_cast<const unsigned char*>(text.data()), 5};
    DataConversion::HostValue hv{buffer, sizeof buffer, &indicator};
    try {
        DataConversion::convertRowSlotDatabaseToHostValue(TC::TypeCode_STRING, dv, KELDOR_HOSTTYPE_INT1, hv, options);
        ADD_FAILURE();
    } catch (const OutputConversionException& e) {
        ASSERT_NE(e.getValue(), nullptr);
        EXPECT_STREQ(e.getValue(), "128");
    }
}

// Packed decimals against Python's Decimal cut with ROUND_DOWN; texts that
// hold no number are refused; an exponent past every packed decimal is an
// overflow, or, negative, the zero that every digit is cut to.
TEST(StringNumericOutput, PackedDecimalAgainstDecimal) {
    const std::string rows = keldor::test::runPython(
        "import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
        "/Interfaces/KELDOR/Conversion')\nimport string_numeric_cases\nstring_numeric_cases.packed_main()\n");
    std::istringstream in(rows);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        int precision, scale;
        std::string hex, expected;
        fields >> precision >> scale >> hex;
        std::getline(fields >> std::ws, expected);
        const auto bytes = hex == "-" ? std::vector<unsigned char>{} : keldor::test::fromHex(hex);
        const std::string text(bytes.begin(), bytes.end());
        unsigned char buffer[32];
        std::memset(buffer, 0xA5, sizeof buffer);
        KELDOR_Length indicator = 0;
        DataConversion::ConversionOptions options;
        DataConversion::DatabaseValue dv{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
        DataConversion::HostValue hv{buffer, (0x4000LL << 16) | (precision << 8) | scale, &indicator};
        std::string got;
        try {
            const KELDOR_Retcode rc = DataConversion::convertRowSlotDatabaseToHostValue(
                TC::TypeCode_STRING, dv, KELDOR_HOSTTYPE_DECIMAL, hv, options);
            got = std::string(rc == KELDOR_DATA_TRUNC ? "trunc " : rc == KELDOR_OK ? "ok " : "rc ") +
                  keldor::test::toHex(buffer, std::size_t((precision + 2) / 2));
        } catch (const OutputConversionException& e) {
            got = "err " + errorName(e);
        }
        EXPECT_EQ(got, expected) << "'" << text << "' as DECIMAL(" << precision << ", " << scale << ")";
        ++count;
    }
    EXPECT_EQ(count, 35);
}

// More digits than the host form holds: the value of the digits that fit,
// the rest cut off, as Python's decimal cuts them; decimal64 then rounds
// that value to its 16 digits without report.
TEST(StringNumericOutput, LongNumberTextsKeepTheDigitsThatFit) {
    const auto rows = keldor::test::pythonRows("Interfaces/KELDOR/Conversion", "string_numeric_cases",
                                               "long_text_reads()");
    ASSERT_EQ(rows.size(), 40u);
    for (const auto& row : rows) {
        const auto bytes = keldor::test::fromHex(row[0]);
        const std::string text(bytes.begin(), bytes.end());
        // The buffer holds the form exactly: 8 bytes select decimal64.
        const KELDOR_Length length = KELDOR_Length(row[2].size() / 2);
        EXPECT_EQ(outcome(std::stoi(row[1]), text, false, length), "ok " + row[2])
            << "host " << row[1] << " length " << length << " text '" << text << "'";
        EXPECT_EQ(outcome(std::stoi(row[1]), text, true, length), "ok " + row[2])
            << "host " << row[1] << " length " << length << " text '" << text << "'";
    }
}

// Decimal floating point: decimal64 for 8 bytes, decimal128 for 16 or more.
// A text is parsed before the length is looked at: 8 bytes take a
// decimal64, 16 or more a decimal128, any other length is no buffer for a
// decimal floating-point value.
TEST(StringNumericOutput, DecimalFloatLengths) {
    const struct {
        const char* text;
        KELDOR_Length length;
        const char* expected;  // the outcome's first word and, for a failure, the error
    } cases[] = {{"", 32, "err INVALID_NUMERIC_VALUE"},
                 {"", 12, "err INVALID_NUMERIC_VALUE"},
                 {"1.5", 8, "ok"},
                 {"1.5", 16, "ok"},
                 {"1.5", 20, "ok"},
                 {"1.5", 12, "err INVALID_OUTPUT_BUFFER_LENGTH"},
                 {"1.5", 9, "err INVALID_OUTPUT_BUFFER_LENGTH"},
                 {"1.5", 0, "err INVALID_OUTPUT_BUFFER_LENGTH"}};
    for (int host : {KELDOR_HOSTTYPE_DECFLOAT_IBM, KELDOR_HOSTTYPE_DECFLOAT_INTEL}) {
        for (const auto& c : cases) {
            const std::string got = outcome(host, c.text, false, c.length);
            const std::string expected = c.expected;
            EXPECT_EQ(expected == "ok" ? got.substr(0, 2) : got, expected)
                << "host " << host << " text '" << c.text << "' length " << c.length;
        }
    }
}

} // namespace
