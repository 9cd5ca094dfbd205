// The four integer translators: every output against Python's int, struct
// and decimal, glibc snprintf text and the BCD and DPD packers.
#include <gtest/gtest.h>

#include <limits>

#include "Interfaces/KELDOR/impl/translators/numeric/BigIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/IntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/SmallIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/TinyIntTranslator.hpp"
#include "Encoding/PackedDecimal.hpp"

namespace {

using namespace keldor::test::translator_tests;
using L = KELDOR_Length;
namespace TC = Communication::Protocol;

// One integer translator under test, with the wire type it reads.
struct Kind {
    // Serves twice: call() quotes it into the Python expression, and the suite instantiation uses
    // it as the test name suffix, so it must be a name the oracle knows and hold only characters
    // gtest allows in names.
    const char* wire;
    unsigned char typecode;
    unsigned width;
    // The precision expected in SQL_NUMERIC_STRUCT, which belongs to the column type and not to
    // the value: a BIGINT of 7 still reports 19.
    int precision;
};
const Kind kKinds[] = {{"TINYINT", TC::TypeCode_TINYINT, 1, 3},
                       {"SMALLINT", TC::TypeCode_SMALLINT, 2, 5},
                       {"INT", TC::TypeCode_INT, 4, 10},
                       {"BIGINT", TC::TypeCode_BIGINT, 8, 19}};

// Each test builds its translator with make(), encodes a value with wire() and compares the output
// with rows that call() has Python compute, or with an expectation built in place. Parameterised
// by Kind, so every test body runs once per integer width.
class IntegerTranslators : public ::testing::TestWithParam<Kind> {
protected:
    std::unique_ptr<GenericTranslator> make(short frac = 0) {
        const auto column = keldor::test::columnDescription(GetParam().typecode, 10, frac);
        switch (GetParam().typecode) {
        case TC::TypeCode_TINYINT: return std::make_unique<TinyIntTranslator>(3, column, bed.statement);
        case TC::TypeCode_SMALLINT: return std::make_unique<SmallIntTranslator>(3, column, bed.statement);
        case TC::TypeCode_INT: return std::make_unique<IntTranslator>(3, column, bed.statement);
        // BIGINT lands here, and so would a new entry in kKinds that has no case of its own; add
        // the case together with the entry.
        default: return std::make_unique<BigIntTranslator>(3, column, bed.statement);
        }
    }
    // Byte 0 of the result is the null indicator and the value follows it, as the null test at the
    // end relies on. Even the one-byte TINYINT therefore takes at least two bytes.
    std::vector<unsigned char> wire(long long v) { return keldor::test::integerWire(v, GetParam().width); }
    // Gives, for example, integer_outputs('SMALLINT').
    std::string call(const std::string& f) { return f + "('" + GetParam().wire + "')"; }

    // The statement and its error object are shared by all calls within one test, so a test clears
    // the error before a call whose error code it checks after earlier ones.
    TranslatorTestBed bed;
};

// Row layout: value, host type name, result code name, then the expected text on success or the
// value quoted in the error message on failure.
TEST_P(IntegerTranslators, IntegerHostTypesAgainstPythonRanges) {
    auto t = make();
    for (const auto& row : keldor::test::numericOracle(call("integer_outputs"))) {
        const auto bytes = wire(std::stoll(row[0]));
        const auto& [into, size] = keldor::test::integerHosts().at(row[1]);
        std::string got;
        // A preset that no successful write reports, so the failure branch can prove that the
        // indicator was left alone.
        L li = -99;
        bed.error().clear();
        const KELDOR_Retcode rc = into(*t, bytes.data(), bed.statement, got, li);
        const std::string context = row[0] + " into " + row[1];
        // An ASSERT, because the result code decides how row[3] is to be read below.
        ASSERT_EQ(rc, keldor::test::retcodeNamed(row[2])) << context;
        if (rc == KELDOR_OK) {
            EXPECT_EQ(got, row[3]) << context;
            EXPECT_EQ(li, size) << context;
        } else {
            EXPECT_EQ(bed.errorCode(), -10811) << context;
            EXPECT_NE(bed.errorText().find("value '" + row[3] + "'"), std::string::npos) << bed.errorText();
            EXPECT_NE(bed.errorText().find(std::string("target type ") + row[1]), std::string::npos);
            EXPECT_EQ(li, -99) << context;
        }
    }
}

// Rounding must happen once, straight from the integer. Going through double first can differ:
// 2^60 + 2^36 + 1 becomes 2^60 + 2^36 as a double, which is a tie for float and falls to 2^60,
// while the direct conversion gives 2^60 + 2^37.
TEST_P(IntegerTranslators, FloatAndDoubleRoundOnceToNearestEven) {
    auto t = make();
    for (const auto& row : keldor::test::numericOracle(call("floating_of_integers"))) {
        const auto bytes = wire(std::stoll(row[0]));
        float f;
        double d;
        L li = 0;
        ASSERT_EQ(t->translateOutput(bytes.data(), f, &li, bed.statement), KELDOR_OK);
        EXPECT_EQ(li, 4);
        std::uint32_t fbits;
        // Bit patterns are compared instead of values, since == would accept -0.0 for 0.0 and a
        // failure would hide which bit is off.
        std::memcpy(&fbits, &f, 4);
        EXPECT_EQ(fbits, std::stoul(row[1], nullptr, 16)) << row[0];
        ASSERT_EQ(t->translateOutput(bytes.data(), d, &li, bed.statement), KELDOR_OK);
        EXPECT_EQ(li, 8);
        std::uint64_t dbits;
        std::memcpy(&dbits, &d, 8);
        EXPECT_EQ(dbits, std::stoull(row[2], nullptr, 16)) << row[0];
    }
}

TEST_P(IntegerTranslators, NumericStructureAgainstIntToBytes) {
    auto t = make();
    for (const auto& row : keldor::test::numericOracle(call("numeric_of_integers"))) {
        const auto bytes = wire(std::stoll(row[0]));
        SQL_NUMERIC_STRUCT n;
        // The filler makes a field or a high byte of val that the translator forgets to write show
        // up, where zeroed memory would pass by chance.
        std::memset(&n, 0x55, sizeof n);
        L li = 0;
        ASSERT_EQ(t->translateOutput(bytes.data(), n, &li, bed.statement), KELDOR_OK);
        // One byte each for precision, scale and sign, plus the 16 bytes of val.
        EXPECT_EQ(li, 19);
        EXPECT_EQ(n.precision, GetParam().precision);
        EXPECT_EQ(n.scale, 0);
        EXPECT_EQ(n.sign, std::stoi(row[1])) << row[0];
        EXPECT_EQ(keldor::test::toHex(n.val, 16), row[2]) << row[0];
    }
}

TEST_P(IntegerTranslators, TextAgainstSnprintfWithTheTruncationRules) {
    auto t = make();
    for (long long v : {0LL, 7LL, -42LL, 255LL, -32768LL, 2147483647LL, -9223372036854775807LL - 1}) {
        const auto bytes = wire(v);
        // Leaves out values too large for the column. For TINYINT the bound is 128, so 0, 7 and
        // -42 remain. Width 8 is tested first because 1LL << 63 would overflow.
        if (GetParam().width < 8 && (v > (1LL << (8 * GetParam().width - 1)) || v < -(1LL << (8 * GetParam().width - 1))))
            continue;
        long long shown = v;
        // TINYINT is unsigned: -42 is stored as byte 0xD6 and must be shown as 214. For the wider
        // types the casts leave the values that passed the filter unchanged.
        if (GetParam().width == 1) shown = static_cast<unsigned char>(v);
        if (GetParam().width == 2) shown = static_cast<short>(v);
        if (GetParam().width == 4) shown = static_cast<int>(v);
        char expected[32];
        const int n = std::snprintf(expected, sizeof expected, "%lld", shown);
        for (L room : {L(0), L(1), L(n - 1 > 0 ? n - 1 : 0), L(n), L(n + 1), L(40)}) {
            for (bool terminate : {true, false}) {
                // Larger than the biggest room of 40, so out[room] is always a valid index and can
                // serve as the guard byte.
                char out[48];
                std::memset(out, '#', sizeof out);
                L li = 0;
                unsigned mapped = 9;
                const KELDOR_Retcode rc =
                    t->translateAsciiOutput(bytes.data(), out, room, &li, terminate, false, bed.statement, &mapped);
                // The terminator takes its place from the text. With "214" and room 3, a
                // terminated write copies 2 characters and reports truncation, while an
                // unterminated one copies all 3 and succeeds.
                const L copied = std::min<L>(n, std::max<L>(0, room - (terminate ? 1 : 0)));
                // The indicator gives the full text length even when the text was cut, so a caller
                // can tell how much room it needs.
                EXPECT_EQ(li, n);
                EXPECT_EQ(mapped, 0u);
                EXPECT_EQ(rc, copied < n ? KELDOR_DATA_TRUNC : KELDOR_OK) << v << " room " << room;
                EXPECT_EQ(std::string(out, copied), std::string(expected, copied));
                if (terminate && room > 0) {
                    EXPECT_EQ(out[copied], '\0');
                }
                EXPECT_EQ(out[room], '#') << "wrote past the buffer";
            }
        }
    }
}

TEST_P(IntegerTranslators, WideTextLayouts) {
    auto t = make();
    // TINYINT has no negative values, so it is given 42 while the signed types also cover the
    // minus sign.
    const auto value = wire(GetParam().width == 1 ? 42 : -42);
    const std::string text = GetParam().width == 1 ? "42" : "-42";
    struct Case {
        int host;
        unsigned unit;
        bool little;
    };
    for (const Case c : {Case{KELDOR_HOSTTYPE_UCS2, 2, false}, Case{KELDOR_HOSTTYPE_UCS2_SWAPPED, 2, true},
                         Case{KELDOR_HOSTTYPE_UCS4_BE, 4, false}, Case{KELDOR_HOSTTYPE_UCS4_LE, 4, true}}) {
        std::vector<unsigned char> expected;
        for (char ch : text) {
            std::vector<unsigned char> unit(c.unit, 0);
            // The character goes into the low-order byte of its unit: '4' is 00 34 in big-endian
            // UCS-2 and 34 00 00 00 in little-endian UCS-4.
            unit[c.little ? 0 : c.unit - 1] = static_cast<unsigned char>(ch);
            expected.insert(expected.end(), unit.begin(), unit.end());
        }
        expected.insert(expected.end(), c.unit, 0);
        std::vector<unsigned char> out(64, 0xEE);
        L li = 0;
        KELDOR_Retcode rc;
        char* buffer = reinterpret_cast<char*>(out.data());
        if (c.unit == 2) {
            // The buffer length passed is exactly the text plus one terminator unit, so this also
            // checks that an exact fit is not reported as truncation.
            rc = t->translateUCS2Output(value.data(), buffer, c.little, L(expected.size()), &li, true, bed.statement);
        } else if (c.little) {
            rc = t->translateUCS4LEOutput(value.data(), buffer, L(expected.size()), &li, true, bed.statement);
        } else {
            rc = t->translateUCS4BEOutput(value.data(), buffer, L(expected.size()), &li, true, bed.statement);
        }
        EXPECT_EQ(rc, KELDOR_OK);
        // Counted in bytes and without the terminator: "-42" in UCS-4 gives 12, although 16 bytes
        // are written.
        EXPECT_EQ(li, L(text.size() * c.unit));
        EXPECT_EQ(std::vector<unsigned char>(out.begin(), out.begin() + expected.size()), expected);
        // Below one unit nothing is written; one unit holds only the terminator.
        std::fill(out.begin(), out.end(), 0xEE);
        if (c.unit == 2) {
            EXPECT_EQ(t->translateUCS2Output(value.data(), buffer, c.little, 1, &li, true, bed.statement), KELDOR_DATA_TRUNC);
            EXPECT_EQ(out[0], 0xEE);
            EXPECT_EQ(t->translateUCS2Output(value.data(), buffer, c.little, 2, &li, true, bed.statement), KELDOR_DATA_TRUNC);
            EXPECT_EQ(out[0], 0);
            EXPECT_EQ(out[2], 0xEE);
        }
    }
}

// Row layout: value, precision, scale, result code name, packed bytes in hex.
TEST_P(IntegerTranslators, PackedDecimalAgainstThePythonBcdPacker) {
    auto t = make();
    for (const auto& row : keldor::test::numericOracle(call("packed_of_integers"))) {
        const auto bytes = wire(std::stoll(row[0]));
        const PackedDecimal::Format format{unsigned(std::stoi(row[1])), unsigned(std::stoi(row[2]))};
        std::vector<char> out(24, char(0xEE));
        // The descriptor in the length indicator serves every class.
        L li = PackedDecimal::descriptor(format);
        bed.error().clear();
        // li is both input and output: it carries the format descriptor in and comes back as the
        // packed byte length, so it has to be set again for each row.
        const KELDOR_Retcode rc = t->translateDecimalOutput(bytes.data(), out.data(), L(out.size()), &li, bed.statement);
        const std::string context = row[0] + " DECIMAL(" + row[1] + "," + row[2] + ")";
        ASSERT_EQ(rc, keldor::test::retcodeNamed(row[3])) << context;
        // After an overflow the row's bytes and the indicator are not compared, only the error.
        if (rc == KELDOR_OVERFLOW) {
            EXPECT_EQ(bed.errorCode(), -10811);
            EXPECT_NE(bed.errorText().find("'n/a'"), std::string::npos) << bed.errorText();
            continue;
        }
        EXPECT_EQ(li, L(PackedDecimal::byteLength(format.precision)));
        EXPECT_EQ(keldor::test::toHex(out.data(), PackedDecimal::byteLength(format.precision)), row[4]) << context;
    }
}

TEST_P(IntegerTranslators, PackedDescriptorChecks) {
    auto t = make();
    const auto bytes = wire(12);
    char out[8];
    const L descriptor = PackedDecimal::descriptor({7, 2});
    L li = descriptor;
    // DECIMAL(7,2) packs seven digits and a sign into 4 bytes, so a buffer length of 3 must be
    // refused.
    EXPECT_EQ(t->translateDecimalOutput(bytes.data(), out, 3, &li, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10418);
    li = 5;
    bed.error().clear();
    // The 8 bytes would be enough here; the refusal comes from the indicator, since 5 is not a
    // valid descriptor.
    EXPECT_EQ(t->translateDecimalOutput(bytes.data(), out, 8, &li, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10416);
    // The descriptor in the buffer length: the TINYINT class looks only at
    // the indicator.
    const bool indicatorOnly = GetParam().typecode == TC::TypeCode_TINYINT;
    bed.error().clear();
    // With the descriptor in the length argument, the call no longer states the buffer's size; out
    // must be large enough by itself, and its 8 bytes hold the 4 needed.
    EXPECT_EQ(t->translateDecimalOutput(bytes.data(), out, descriptor, nullptr, bed.statement),
              indicatorOnly ? KELDOR_NOT_OK : KELDOR_OK);
    if (indicatorOnly) {
        EXPECT_EQ(bed.errorCode(), -10415);
    }
}

// Row layout: value, 8-byte Intel word, 8-byte IBM word, result code name for both, then the high
// and low words of the 16-byte Intel form.
TEST_P(IntegerTranslators, DecimalFloatAgainstTheDpdAndBidPackers) {
    auto t = make();
    for (const auto& row : keldor::test::numericOracle(call("decfloat_of_integers"))) {
        const auto bytes = wire(std::stoll(row[0]));
        KELDOR_DecFloat out[16];
        std::uint64_t word;
        L li = 0;
        ASSERT_EQ(t->translateIntelDecFloatOutput(bytes.data(), out, 8, &li, bed.statement),
                  keldor::test::retcodeNamed(row[3])) << row[0];
        std::memcpy(&word, out, 8);
        EXPECT_EQ(word, std::stoull(row[1], nullptr, 16)) << row[0];
        ASSERT_EQ(t->translateIBMDecFloatOutput(bytes.data(), out, 8, &li, bed.statement),
                  keldor::test::retcodeNamed(row[3])) << row[0];
        std::memcpy(&word, out, 8);
        EXPECT_EQ(word, std::stoull(row[2], nullptr, 16)) << row[0];
        EXPECT_EQ(li, 8);
        // The 8-byte format holds 16 digits, fewer than the 19 a BIGINT can have, so its result
        // code comes from the row. The 16-byte format holds 34 digits, so success is required for
        // every value.
        ASSERT_EQ(t->translateIntelDecFloatOutput(bytes.data(), out, 16, &li, bed.statement), KELDOR_OK);
        std::uint64_t lo, hi;
        // The low word comes first in memory, whereas the row lists the high word first.
        std::memcpy(&lo, out, 8);
        std::memcpy(&hi, out + 8, 8);
        EXPECT_EQ(hi, std::stoull(row[4], nullptr, 16));
        EXPECT_EQ(lo, std::stoull(row[5], nullptr, 16));
        EXPECT_EQ(li, 16);
    }
    // The null buffer means the unsupported length has to be rejected before anything is written.
    EXPECT_EQ(t->translateIBMDecFloatOutput(wire(1).data(), nullptr, 12, nullptr, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10428);
    EXPECT_NE(bed.errorText().find("length 12 of"), std::string::npos) << bed.errorText();
}

TEST_P(IntegerTranslators, NullIsTheIndicatorByteAlone) {
    auto t = make();
    std::vector<unsigned char> bytes = wire(0);
    EXPECT_FALSE(t->isNull(bytes.data(), bed.statement));
    // A non-zero value byte behind a zero indicator must still read as null, just as the zero
    // value above must not.
    bytes[0] = 0;
    bytes[1] = 0x7F;
    EXPECT_TRUE(t->isNull(bytes.data(), bed.statement));
}

INSTANTIATE_TEST_SUITE_P(AllWidths, IntegerTranslators, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return std::string(info.param.wire); });

} // namespace
