// REAL, DOUBLE, BIGINT and DECIMAL values read into the decimal
// floating-point host types on every route that reaches decimal64 and
// decimal128: the column's translator and the output conversion in each
// layout that reads the type, both encodings, 8 and 16 bytes, in one table
// against Python's decimal (numeric_oracle.decimal_float_reads).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorTesting.hpp"

namespace {

using namespace keldor::test::translator_tests;
namespace TC = Communication::Protocol;
using Bytes = std::vector<std::uint8_t>;
using Layout = DataConversion::Layout;

constexpr unsigned char kUntouched = 0xEE;

// What one read gave: its result, and for a success the indicator and the
// bytes written.
struct Outcome {
    std::string result;
    KELDOR_Length indicator = 0;
    std::string bytes;
};

std::string resultName(KELDOR_Retcode rc) {
    switch (rc) {
    case KELDOR_OK: return "OK";
    case KELDOR_DATA_TRUNC: return "TRUNC";
    case KELDOR_OVERFLOW: return "OVERFLOW";
    default: return "NOT_OK";
    }
}

Outcome outcomeOf(KELDOR_Retcode rc, KELDOR_Length indicator, const unsigned char* buffer, KELDOR_Length length) {
    Outcome out{resultName(rc), indicator, {}};
    if (rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) {
        out.bytes = keldor::test::toHex(buffer, std::size_t(length));
    } else {
        // A refused value leaves the host variable as it was.
        for (KELDOR_Length i = 0; i < length; ++i)
            if (buffer[i] != kUntouched) out.result += " (written)";
    }
    return out;
}

// Through the translator's output dispatch, as a result set or an output
// parameter reads a value.
Outcome viaTranslator(TranslatorTestBed& bed, Translator& t, const Bytes& part, KELDOR_HostType host,
                      KELDOR_Length length) {
    bed.error().clear();
    unsigned char buffer[16];
    std::memset(buffer, kUntouched, sizeof buffer);
    KELDOR_Length indicator = -99, offset = 1, dataoffset = 0;
    const KELDOR_Retcode rc = t.translateOutput(true, false, part.data(), buffer, length, &indicator, bed.statement,
                                                true, host, nullptr, offset, dataoffset);
    Outcome out = outcomeOf(rc, indicator, buffer, length);
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC && indicator != -99) out.result += " (indicator written)";
    return out;
}

Outcome viaConversion(TranslatorTestBed& bed, Translator& t, unsigned char code, const Bytes& part,
                      const Bytes& bare, Layout layout, KELDOR_HostType host, KELDOR_Length length) {
    bed.error().clear();
    unsigned char buffer[16];
    std::memset(buffer, kUntouched, sizeof buffer);
    KELDOR_Length indicator = -99;
    DataConversion::HostValue hv{buffer, length, &indicator};
    KELDOR_Retcode rc;
    try {
        rc = keldor::test::convertInLayout(bed, t, code, part.data(), bare.data(), bare.size(), layout, host, hv);
    } catch (const OutputConversionException& e) {
        rc = e.getReturnCode();
    }
    return outcomeOf(rc, indicator, buffer, length);
}

// The layouts in which the output conversion itself reads the type into
// these host types. The result part hands REAL and BIGINT to the
// translator (so that route is read too); the other layouts do not take
// REAL into them, and do not carry BIGINT.
std::vector<Layout> conversionLayouts(unsigned char code) {
    if (code == TC::TypeCode_DOUBLE || code == TC::TypeCode_DECIMAL)
        return {Layout::ResultPart, Layout::RowSlot, Layout::Columnar};
    return {Layout::ResultPart};
}

const char* layoutName(Layout layout) {
    switch (layout) {
    case Layout::ResultPart: return "result part";
    case Layout::RowSlot: return "row slot";
    case Layout::Columnar: break;
    }
    return "columnar";
}

// Oracle row: name, type code, precision, scale, result-part bytes,
// row-slot bytes, decimal64 outcome, BID64, DPD64, BID128, DPD128.
TEST(DecimalFloatReads, EveryRouteRoundsToTheFormWithoutReport) {
    TranslatorTestBed bed;
    const auto rows = keldor::test::numericOracle("decimal_float_reads()");
    for (const auto& row : rows) {
        ASSERT_EQ(row.size(), 11u) << row[0];
        const auto code = static_cast<unsigned char>(std::stoi(row[1]));
        Translator* created = Translator::create(
            1, keldor::test::columnDescription(code, short(std::stoi(row[2])), short(std::stoi(row[3]))),
            bed.statement, bed.error());
        ASSERT_NE(created, nullptr) << row[0];
        TranslatorCollection owner(bed.allocator);
        owner.add(created);

        const Bytes bare = keldor::test::fromHex(row[4]);
        const Bytes slot = keldor::test::fromHex(row[5]);
        Bytes part = bare;
        if (code == TC::TypeCode_BIGINT) part.insert(part.begin(), 1);  // the indicator byte

        for (const KELDOR_HostType host : {KELDOR_HOSTTYPE_DECFLOAT_IBM, KELDOR_HOSTTYPE_DECFLOAT_INTEL}) {
            const bool ibm = host == KELDOR_HOSTTYPE_DECFLOAT_IBM;
            for (const KELDOR_Length length : {KELDOR_Length(8), KELDOR_Length(16)}) {
                Outcome expected;
                if (row[6] == "INVALID") {
                    expected.result = "refused";
                } else if (length == 8) {
                    expected = {row[6], 8, row[6] == "OVERFLOW" ? "" : row[ibm ? 8 : 7]};
                } else {
                    expected = {"OK", 16, row[ibm ? 10 : 9]};
                }
                const auto check = [&](const Outcome& got, const std::string& route) {
                    const std::string context = row[0] + " into " + (ibm ? "IBM " : "INTEL ") +
                                                std::to_string(length) + " bytes, " + route;
                    if (expected.result == "refused") {
                        EXPECT_TRUE(got.result == "NOT_OK" || got.result == "OVERFLOW") << context << ": " << got.result;
                        return;
                    }
                    EXPECT_EQ(got.result, expected.result) << context;
                    if (expected.result != "OK" && expected.result != "TRUNC") return;
                    EXPECT_EQ(got.indicator, expected.indicator) << context;
                    EXPECT_EQ(got.bytes, expected.bytes) << context;
                };
                check(viaTranslator(bed, *created, part, host, length), "translator");
                for (const Layout layout : conversionLayouts(code)) {
                    const Bytes& value = layout == Layout::ResultPart ? part : (layout == Layout::RowSlot ? slot : bare);
                    check(viaConversion(bed, *created, code, part, value, layout, host, length),
                          std::string("conversion, ") + layoutName(layout));
                }
            }
        }
    }
}

} // namespace
