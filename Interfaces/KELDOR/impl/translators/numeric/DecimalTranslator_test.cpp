// The DECIMAL translator: integer, floating, fixed-text and packed outputs
// against Python's decimal and the BCD packer, the integer and floating
// ones also through the row-slot layout's converter, which must agree; the
// floating text form read back by Python; numeric structure, decimal
// floating point, wide text and the text inputs as the test server's codec
// decodes them.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/DecimalOutputConverter.hpp"
#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorTesting.hpp"
#include "Encoding/PackedDecimal.hpp"

namespace {

using namespace keldor::test::translator_tests;
using L = KELDOR_Length;
namespace TC = Communication::Protocol;

// Builds the 16 wire bytes from the two 64-bit halves in hexadecimal, the high one first. The
// oracle tables give values this way, which also allows patterns that have no number text, such as
// infinity.
std::vector<unsigned char> wire(const std::string& hi, const std::string& lo) {
    const Decimal d = Decimal::fromWords(std::stoull(hi, nullptr, 16), std::stoull(lo, nullptr, 16));
    std::vector<unsigned char> bytes(16);
    d.toBytes(bytes.data());
    return bytes;
}

// Builds the wire bytes from a number text. A text that does not parse is reported as a failure,
// but the test goes on with whatever the value then holds.
std::vector<unsigned char> wireOf(const char* text) {
    Decimal d;
    EXPECT_EQ(d.fromString(text), KELDOR_OK) << text;
    std::vector<unsigned char> bytes(16);
    d.toBytes(bytes.data());
    return bytes;
}

// What the row-slot layout's converter made of a value: its result, the
// bytes it wrote into the host variable and the value text of an overflow.
struct RowSlotOutput {
    KELDOR_Retcode rc = KELDOR_OK;
    std::vector<unsigned char> bytes;
    // Stays empty when nothing was thrown or the exception carried no value.
    std::string overflowText;
};

// Runs one value through convertRowSlotDatabaseToHostValue. That converter reports errors by
// throwing, so the exception is turned back into a return code, which can be compared with the
// translator's.
RowSlotOutput rowSlotOutput(const std::vector<unsigned char>& data, int precision, int scale, KELDOR_HostType type,
                            std::size_t size) {
    ValueMetaData meta;
    meta.datatype = TC::TypeCode_DECIMAL;
    meta.length = precision;
    meta.fraction = static_cast<std::uint16_t>(scale);
    DataConversion::ConversionOptions options;
    options.valueMetaData = &meta;
    DataConversion::DatabaseValue value;
    value.data = data.data();
    value.size = static_cast<std::uint32_t>(data.size());
    RowSlotOutput out;
    // The buffer has exactly the size of the host type and is prefilled, so bytes that the
    // converter leaves alone do not look like zeros.
    out.bytes.assign(size, 0xEE);
    L indicator = 0;
    DataConversion::HostValue host;
    host.data = out.bytes.data();
    host.length = static_cast<L>(size);
    host.indicator = &indicator;
    try {
        out.rc = DataConversion::convertRowSlotDatabaseToHostValue(TC::TypeCode_DECIMAL, value, type, host, options);
        // Checked only when the conversion returned normally; after an exception the indicator is
        // not looked at.
        EXPECT_EQ(indicator, static_cast<L>(size));
    } catch (const OutputConversionException& e) {
        // The exception's code takes the place of the return value, so an expected overflow is
        // compared just like any other result.
        out.rc = e.getReturnCode();
        out.overflowText = e.getValue() != nullptr ? e.getValue() : "";
    }
    return out;
}

// The forms the row-slot layout carries a value in: the 16 bytes of a
// floating column, and for a value without a positive exponent the digit
// array of a DECIMAL(p, s) column, p its digit count and s its places.
struct RowSlotForm {
    std::vector<unsigned char> data;
    int precision;
    int scale;
};

// Gives one or two forms of the same value. Each test then expects the same result from every
// form, which shows that the layout does not change the conversion.
std::vector<RowSlotForm> rowSlotForms(const std::vector<unsigned char>& wireValue) {
    std::vector<RowSlotForm> forms{{wireValue, 38, ValueMetaData::FloatingFraction}};
    const Decimal value(wireValue.data());
    unsigned char digits[40];
    const int count = value.getDigits(digits);
    // A positive exponent would need a negative scale, and more than 38 digits exceed the largest
    // precision, so such values are tested in the 16 byte form only.
    if (value.getExponent() > 0 || count > 38) return forms;
    // Zero has no digits, but a column needs a precision of at least 1.
    const int precision = count > 0 ? count : 1;
    // Joins the 128-bit coefficient from both words. The mask removes the sign and exponent bits,
    // which share the high word with the top of the coefficient.
    const unsigned __int128 magnitude =
        (static_cast<unsigned __int128>(value.highWord() & Decimal::MANTISSA_MASK) << 64) | value.lowWord();
    std::vector<unsigned char> array(1 + static_cast<std::size_t>(digitArrayMagnitudeLength(precision)), 0);
    // The first byte holds only the sign, and the magnitude follows with its lowest byte first.
    // For -1.5 the array starts 0x80, 0x0F and the rest is zero.
    array[0] = value.isNegative() ? 0x80 : 0;
    for (std::size_t i = 1; i < array.size(); ++i) array[i] = static_cast<unsigned char>(magnitude >> (8 * (i - 1)));
    // The scale is the negated exponent, so 1.5, which is 15 with exponent -1, becomes precision 2
    // and scale 1. The check above keeps it from being negative.
    forms.push_back({array, precision, -value.getExponent()});
    return forms;
}

// A host variable's bytes as the decimal text of its integer.
std::string integerText(const std::vector<unsigned char>& bytes, bool isSigned) {
    // Starts from zero because a host variable may fill only the low bytes. Copying to the front
    // relies on a little-endian machine.
    std::uint64_t raw = 0;
    std::memcpy(&raw, bytes.data(), bytes.size());
    if (!isSigned) return std::to_string(raw);
    const std::uint64_t signBit = std::uint64_t{1} << (8 * bytes.size() - 1);
    // The flip and the subtraction extend the sign from any width: the byte 0xFE becomes 0xFE ^
    // 0x80 = 126, and 126 - 128 = -2.
    return std::to_string(static_cast<std::int64_t>((raw ^ signBit) - signBit));  // sign-extended
}

struct DecimalOutputs : ::testing::Test {
    TranslatorTestBed bed;
    // DECIMAL(5,2) and a floating DECIMAL.
    DecimalTranslator fixed{4, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 5, 2), bed.statement};
    DecimalTranslator floating{4, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 38, 0x7FFF), bed.statement};

    // Returns the free text form and expects a complete result. Its buffer of 128 bytes must hold
    // the longest text, since a cut would show up as a return code other than KELDOR_OK.
    std::string floatingText(const std::vector<unsigned char>& v) {
        char out[128];
        L li = 0;
        EXPECT_EQ(floating.translateAsciiOutput(v.data(), out, sizeof out, &li, true, false, bed.statement, nullptr),
                  KELDOR_OK);
        return out;
    }
};

// One table, both stacks: the translator of the result-part layout and the
// converter of the row-slot layout give every integer the same way.
TEST_F(DecimalOutputs, IntegerHostTypesAgainstPython) {
    // The oracle names host types by text. This map gives the code for the row-slot converter,
    // while integerHosts gives the call and size for the translator under the same name.
    const std::map<std::string, KELDOR_HostType> types = {
        {"INT1", KELDOR_HOSTTYPE_INT1},   {"INT2", KELDOR_HOSTTYPE_INT2},   {"INT4", KELDOR_HOSTTYPE_INT4},
        {"INT8", KELDOR_HOSTTYPE_INT8},   {"UINT1", KELDOR_HOSTTYPE_UINT1}, {"UINT2", KELDOR_HOSTTYPE_UINT2},
        {"UINT4", KELDOR_HOSTTYPE_UINT4}, {"UINT8", KELDOR_HOSTTYPE_UINT8}};
    // A row holds the high word, the low word, the host type, the expected return code and a text.
    // The text is the resulting integer or, for an overflow, the value that the error message must
    // quote.
    for (const auto& row : keldor::test::numericOracle("decimal_integer_outputs()")) {
        const auto bytes = wire(row[0], row[1]);
        const auto& [into, size] = keldor::test::integerHosts().at(row[2]);
        std::string got;
        // A value no conversion would set, so that the overflow branch can prove the indicator was
        // not touched.
        L li = -99;
        // Without clearing, the error of an earlier row could satisfy the checks of this one.
        bed.error().clear();
        const KELDOR_Retcode rc = into(floating, bytes.data(), bed.statement, got, li);
        const std::string context = row[4] + " into " + row[2];
        const KELDOR_Retcode expected = keldor::test::retcodeNamed(row[3]);
        ASSERT_EQ(rc, expected) << context;
        if (rc == KELDOR_OVERFLOW) {
            EXPECT_EQ(bed.errorCode(), -10811);
            EXPECT_NE(bed.errorText().find("value '" + row[4] + "'"), std::string::npos) << bed.errorText();
            EXPECT_EQ(li, -99);
        } else {
            EXPECT_EQ(got, row[4]) << context;
            EXPECT_EQ(li, size);
        }
        // The same expectations are applied to each form the value has in the other layout, with
        // the scope trace telling which form failed.
        for (const RowSlotForm& form : rowSlotForms(bytes)) {
            SCOPED_TRACE(context + " from a row slot, scale " + std::to_string(form.scale));
            const RowSlotOutput slot =
                rowSlotOutput(form.data, form.precision, form.scale, types.at(row[2]), static_cast<std::size_t>(size));
            ASSERT_EQ(slot.rc, expected);
            if (expected == KELDOR_OVERFLOW) EXPECT_EQ(slot.overflowText, row[4]);
            else EXPECT_EQ(integerText(slot.bytes, row[2][0] == 'I'), row[4]);
        }
    }
}

TEST_F(DecimalOutputs, FloatAndDoubleAgainstPythonFloat) {
    // A row holds the high and low word and then the expected bits of the double and of the float
    // in hexadecimal, or OVERFLOW in place of either.
    for (const auto& row : keldor::test::numericOracle("decimal_floating_outputs()")) {
        const auto bytes = wire(row[0], row[1]);
        const std::string context = row[0] + " " + row[1];
        double d = 0;
        float f = 0;
        L li = 0;
        bed.error().clear();
        const KELDOR_Retcode drc = floating.translateOutput(bytes.data(), d, &li, bed.statement);
        if (row[2] == "OVERFLOW") {
            // Beyond double range: an overflow, not an infinity or a zero.
            EXPECT_EQ(drc, KELDOR_OVERFLOW) << context;
            EXPECT_EQ(bed.errorCode(), -10811);
        } else {
            ASSERT_EQ(drc, KELDOR_OK) << context;
            std::uint64_t bits;
            // Results are compared as bits and not as numbers, so a wrong last bit is seen and a
            // negative zero is told from a positive one.
            std::memcpy(&bits, &d, 8);
            EXPECT_EQ(bits, std::stoull(row[2], nullptr, 16)) << context;
        }
        // Checked independently of the double, because a value can fit one type and overflow the
        // other.
        const KELDOR_Retcode frc = floating.translateOutput(bytes.data(), f, &li, bed.statement);
        if (row[3] == "OVERFLOW") {
            EXPECT_EQ(frc, KELDOR_OVERFLOW) << context;
        } else {
            ASSERT_EQ(frc, KELDOR_OK);
            std::uint32_t bits;
            std::memcpy(&bits, &f, 4);
            EXPECT_EQ(bits, std::stoul(row[3], nullptr, 16)) << context;
        }
        // The row-slot layout's converter: the same results, the same bits.
        for (const RowSlotForm& form : rowSlotForms(bytes)) {
            // Both floating types run through one loop, each paired with its own expected column
            // of the row.
            for (const auto& [type, expected] :
                 {std::pair{KELDOR_HOSTTYPE_DOUBLE, row[2]}, std::pair{KELDOR_HOSTTYPE_FLOAT, row[3]}}) {
                SCOPED_TRACE(context + " into host type " + std::to_string(type) + " from a row slot, scale " +
                             std::to_string(form.scale));
                const std::size_t size = type == KELDOR_HOSTTYPE_DOUBLE ? 8 : 4;
                const RowSlotOutput slot = rowSlotOutput(form.data, form.precision, form.scale, type, size);
                if (expected == "OVERFLOW") {
                    EXPECT_EQ(slot.rc, KELDOR_OVERFLOW);
                    continue;
                }
                ASSERT_EQ(slot.rc, KELDOR_OK);
                // A float fills only the low four bytes, so the rest has to be zero for the
                // comparison with the parsed number.
                std::uint64_t bits = 0;
                std::memcpy(&bits, slot.bytes.data(), size);
                EXPECT_EQ(bits, std::stoull(expected, nullptr, 16));
            }
        }
    }
}

TEST_F(DecimalOutputs, FixedTextAgainstPythonQuantize) {
    // A row holds the high and low word, precision, scale, return code and text. The text is
    // compared for truncated rows too, since a cut fraction still delivers one.
    for (const auto& row : keldor::test::numericOracle("decimal_fixed_texts()")) {
        const short p = short(std::stoi(row[2]));
        const short s = short(std::stoi(row[3]));
        // Precision and scale are fixed at construction, so each row needs a translator of its
        // own.
        DecimalTranslator t{4, keldor::test::columnDescription(TC::TypeCode_DECIMAL, p, s), bed.statement};
        const auto bytes = wire(row[0], row[1]);
        char out[80];
        L li = 0;
        bed.error().clear();
        const KELDOR_Retcode rc = t.translateAsciiOutput(bytes.data(), out, sizeof out, &li, true, false, bed.statement, nullptr);
        const std::string context = row[0] + " " + row[1] + " DECIMAL(" + row[2] + "," + row[3] + ")";
        ASSERT_EQ(rc, keldor::test::retcodeNamed(row[4])) << context << " " << out;
        if (rc == KELDOR_OVERFLOW) {
            // An overflow delivers no text to compare; the message has to name the ASCII target
            // instead.
            EXPECT_NE(bed.errorText().find("target type ASCII"), std::string::npos) << bed.errorText();
            continue;
        }
        EXPECT_EQ(std::string(out), row[5]) << context;
        // The indicator must be the length of the text without the NUL.
        EXPECT_EQ(li, L(row[5].size())) << context;
    }
}

TEST_F(DecimalOutputs, FixedTextInShortBuffers) {
    DecimalTranslator ten{4, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 10, 2), bed.statement};
    const auto zero = wireOf("0");
    char out[8];
    std::memset(out, '#', sizeof out);
    L li = 0;
    // The full text is 0.00 with length 4. Three bytes with a terminator leave room for two
    // characters, so the cut falls right after the point.
    EXPECT_EQ(ten.translateAsciiOutput(zero.data(), out, 3, &li, true, false, bed.statement, nullptr), KELDOR_DATA_TRUNC);
    EXPECT_EQ(std::string(out), "0.");
    EXPECT_EQ(li, 4);
    // One byte has room for the terminator only. The point found behind it is left over from the
    // call before and shows that nothing was written past the given length.
    EXPECT_EQ(ten.translateAsciiOutput(zero.data(), out, 1, &li, true, false, bed.statement, nullptr), KELDOR_DATA_TRUNC);
    EXPECT_EQ(out[0], '\0');
    EXPECT_EQ(out[1], '.');
    std::memset(out, '#', sizeof out);
    // A length of 0 without a terminator must write nothing, yet the indicator still tells the 5
    // characters of -0.50.
    EXPECT_EQ(ten.translateAsciiOutput(wireOf("-0.5").data(), out, 0, &li, false, false, bed.statement, nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(out[0], '#');
    EXPECT_EQ(li, 5);
}

TEST_F(DecimalOutputs, FloatingTextReadsBackAsTheSameValue) {
    // Pairs of input and expected text, showing where the free form changes to an exponent and how
    // it keeps a point in the mantissa, as in 1.E70.
    const std::pair<const char*, const char*> examples[] = {
        {"1E70", "1.E70"}, {"15E-1", "1.5"}, {"1E-65", "0.1E-64"}, {"-0.00123", "-0.00123"}, {"0", "0"},
        {"15E69", "1.5E70"}, {"120", "120"}};
    for (const auto& [value, text] : examples) EXPECT_EQ(floatingText(wireOf(value)), text) << value;
    // The neighbour of 1E-65 in the table above, but still written in plain digits: 63 zeros after
    // the point and then the 1.
    EXPECT_EQ(floatingText(wireOf("1E-64")), "0." + std::string(63, '0') + "1");
    // Every value of the Python table printed and read back by Python.
    std::string pairs = "[";
    // The tuples are collected into the source text of one Python list, so a single call of the
    // interpreter checks them all.
    for (const auto& row : keldor::test::numericOracle("decimal_floating_outputs()")) {
        pairs += "('" + row[0] + "','" + row[1] + "','" + floatingText(wire(row[0], row[1])) + "'),";
    }
    pairs += "]";
    const auto bad = keldor::test::pythonRows("Interfaces/KELDOR/impl/translators/numeric", "numeric_oracle", "check_floating_forms(" + pairs + ")");
    // The streamed message is evaluated only when the check fails, so bad[0] is not reached while
    // the list is empty.
    EXPECT_TRUE(bad.empty()) << bad.size() << " texts differ, first: " << bad[0][2];
}

TEST_F(DecimalOutputs, WideTextKeepsTheTextCutAtTheScale) {
    // 1.005 in DECIMAL(5,2): the ASCII stage drops a digit; the wide forms
    // still get the text and report the cut.
    const auto v = wireOf("1.005");
    unsigned char out[32];
    L li = 0;
    ASSERT_EQ(fixed.translateUCS2Output(v.data(), reinterpret_cast<char*>(out), true, sizeof out, &li, true, bed.statement),
              KELDOR_DATA_TRUNC);
    // Five units of two bytes, low byte first: the four characters of 1.00 and the terminator.
    EXPECT_EQ(keldor::test::toHex(out, 10), "31002e00300030000000");
    // The indicator gives 4 * 2 bytes and leaves out the terminator.
    EXPECT_EQ(li, 8);
    ASSERT_EQ(fixed.translateUCS4BEOutput(v.data(), reinterpret_cast<char*>(out), sizeof out, &li, false, bed.statement),
              KELDOR_DATA_TRUNC);
    // The same text in four byte units with the high byte first, this time without a terminator,
    // so the 16 bytes compared are also what the indicator reports.
    EXPECT_EQ(keldor::test::toHex(out, 16), "000000310000002e0000003000000030");
    EXPECT_EQ(li, 16);
    // 1.5 into 8 bytes of UCS-2 little-endian with terminator.
    ASSERT_EQ(floating.translateUCS2Output(wireOf("1.5").data(), reinterpret_cast<char*>(out), true, 8, &li, true,
                                           bed.statement),
              KELDOR_OK);
    // Three characters and the terminator fill the 8 bytes exactly, so this is the largest text
    // that still gives KELDOR_OK.
    EXPECT_EQ(keldor::test::toHex(out, 8), "31002e0035000000");
    EXPECT_EQ(li, 6);
    // The infinity pattern: the ASCII stage's overflow error stands, and a
    // UCS-4 output reports the failed stage as KELDOR_NOT_OK.
    const auto infinity = wire("6000000000000000", "0");
    // The calls above raised no error to check, but a leftover code would hide whether this one
    // sets its own.
    bed.error().clear();
    EXPECT_EQ(fixed.translateUCS4LEOutput(infinity.data(), reinterpret_cast<char*>(out), sizeof out, &li, true,
                                          bed.statement),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10811);
    // More integer digits than the precision, and more characters than
    // any fixed buffer of the translator: the whole text, in place.
    const std::string text = "1" + std::string(400, '0') + ".00";
    // Sized for the text and its terminator with no spare byte, 2 * 405 = 810, so the widening has
    // to work entirely within the host buffer.
    std::vector<char> wide(2 * (text.size() + 1), '#');
    ASSERT_EQ(fixed.translateUCS2Output(wireOf("1E400").data(), wide.data(), false, L(wide.size()), &li, true,
                                        bed.statement),
              KELDOR_OK);
    EXPECT_EQ(li, L(2 * text.size()));
    std::string expected;
    // Big-endian units carry the zero byte before the character.
    for (char c : text) expected += std::string{'\0', c};
    EXPECT_EQ(std::string(wide.begin(), wide.end()), expected + std::string(2, '\0'));
}

TEST_F(DecimalOutputs, PackedAgainstThePythonBcdPacker) {
    // A row holds the high and low word, the precision and scale of the target, the return code
    // and the packed bytes in hexadecimal.
    for (const auto& row : keldor::test::numericOracle("decimal_packed()")) {
        const auto bytes = wire(row[0], row[1]);
        const PackedDecimal::Format format{unsigned(std::stoi(row[2])), unsigned(std::stoi(row[3]))};
        std::vector<char> out(24, char(0xEE));
        L li = 0;
        // The length argument is the descriptor of the format and not the size of the buffer, so
        // the buffer must be large enough for any format in the table.
        const KELDOR_Retcode rc =
            floating.translateDecimalOutput(bytes.data(), out.data(), PackedDecimal::descriptor(format), &li, bed.statement);
        const std::string context = row[0] + " " + row[1] + " DECIMAL(" + row[2] + "," + row[3] + ")";
        ASSERT_EQ(rc, keldor::test::retcodeNamed(row[4])) << context;
        // For an overflow only the return code is checked.
        if (rc == KELDOR_OVERFLOW) continue;
        // Compares just the bytes that belong to this precision; the filler behind them is not
        // looked at.
        EXPECT_EQ(keldor::test::toHex(out.data(), PackedDecimal::byteLength(format.precision)), row[5]) << context;
    }
}

TEST_F(DecimalOutputs, NumericAndDecimalFloat) {
    SQL_NUMERIC_STRUCT n{};
    L li = 0;
    ASSERT_EQ(fixed.translateOutput(wireOf("123.45").data(), n, &li, bed.statement), KELDOR_OK);
    // 123.45 at scale 2 is the integer 12345, which is 0x3039, stored with its low byte first.
    EXPECT_EQ(keldor::test::toHex(n.val, 2), "3930");
    EXPECT_EQ(n.scale, 2);
    // The size of the whole structure: three single byte fields and the 16 bytes of the value.
    EXPECT_EQ(li, 19);
    EXPECT_EQ(fixed.translateOutput(wireOf("1E39").data(), n, &li, bed.statement), KELDOR_OVERFLOW);
    EXPECT_NE(bed.errorText().find("target type NUMERIC"), std::string::npos) << bed.errorText();

    KELDOR_DecFloat out[16];
    const auto wide = wireOf("1234567890123456789");
    // Nineteen digits exceed the 16 that an 8 byte decimal can hold, and the result is KELDOR_OK
    // all the same: this output does not report lost digits as a truncation.
    EXPECT_EQ(floating.translateIntelDecFloatOutput(wide.data(), out, 8, &li, bed.statement), KELDOR_OK);
    EXPECT_EQ(floating.translateIntelDecFloatOutput(wide.data(), out, 16, &li, bed.statement), KELDOR_OK);
    // The 16 byte Intel form has the same encoding as the wire value, so it must come out byte for
    // byte.
    EXPECT_EQ(std::memcmp(out, wide.data(), 16), 0);
    bed.error().clear();
    // An 8 byte decimal reaches exponents up to 384, so 1E6000 is out of its range.
    EXPECT_EQ(floating.translateIBMDecFloatOutput(wireOf("1E6000").data(), out, 8, &li, bed.statement), KELDOR_OVERFLOW);
    EXPECT_NE(bed.errorText().find("DECFLOAT(IBM)"), std::string::npos) << bed.errorText();
    bed.error().clear();
    // Twelve bytes is the size of neither format, which is an error of the call and not of the
    // value.
    EXPECT_EQ(floating.translateIBMDecFloatOutput(wide.data(), out, 12, &li, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10428);
}

TEST_F(DecimalOutputs, NullAndInfinityPatterns) {
    std::vector<unsigned char> v(16, 0);
    // The last byte holds bits 120 to 127, and all four patterns have the bits of 0x70 set. The
    // sign bit, as in 0xF0, and the lower bits, as in 0x7C, make no difference.
    for (unsigned char last : {0x70, 0x7F, 0xF0, 0x7C}) {
        v[15] = last;
        EXPECT_TRUE(floating.isNull(v.data(), bed.statement)) << int(last);
    }
    // With bit 124 clear the pattern is no longer NULL but the infinity.
    v[15] = 0x60;
    EXPECT_FALSE(floating.isNull(v.data(), bed.statement));
    int i = 0;
    bed.error().clear();
    EXPECT_EQ(floating.translateOutput(v.data(), i, nullptr, bed.statement), KELDOR_OVERFLOW);  // the infinity
    EXPECT_NE(bed.errorText().find("'inf'"), std::string::npos) << bed.errorText();
    v[15] = 0x70;
    bed.error().clear();
    // The same bytes with bit 124 set again: a NULL given to a number output is an invalid value
    // with its own error code, not an overflow.
    EXPECT_EQ(floating.translateOutput(v.data(), i, nullptr, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10802);
}

// The infinity pattern's coefficient field is empty: every output refuses it
// as an overflow instead of reading a zero, and writes nothing. The UCS-4
// outputs report the failed ASCII stage as KELDOR_NOT_OK, with the
// overflow error it raised.
TEST_F(DecimalOutputs, InfinityOverflowsOnEveryOutput) {
    std::vector<unsigned char> inf(16, 0);
    inf[15] = 0x60;
    // One output to try: a name for the trace, the call and the expected code. The code defaults
    // to overflow, so only the UCS-4 entries give another one.
    struct Output {
        const char* name;
        std::function<KELDOR_Retcode(DecimalTranslator&, char*, L*)> call;
        KELDOR_Retcode rc = KELDOR_OVERFLOW;
    };
    const Output outputs[] = {
        {"INT8", [&](DecimalTranslator& t, char* out, L* li) {
             // Writing through a cast pointer needs an aligned buffer, which is why the loop below
             // aligns it to 16 bytes.
             return t.translateOutput(inf.data(), *reinterpret_cast<std::int64_t*>(out), li, bed.statement); }},
        {"DOUBLE", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateOutput(inf.data(), *reinterpret_cast<double*>(out), li, bed.statement); }},
        {"FLOAT", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateOutput(inf.data(), *reinterpret_cast<float*>(out), li, bed.statement); }},
        {"ASCII", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateAsciiOutput(inf.data(), out, 64, li, true, false, bed.statement, nullptr); }},
        {"UTF8", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateUTF8Output(inf.data(), out, 64, li, true, bed.statement); }},
        {"UCS2", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateUCS2Output(inf.data(), out, true, 64, li, true, bed.statement); }},
        {"UCS4 BE", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateUCS4BEOutput(inf.data(), out, 64, li, true, bed.statement); }, KELDOR_NOT_OK},
        {"UCS4 LE", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateUCS4LEOutput(inf.data(), out, 64, li, true, bed.statement); }, KELDOR_NOT_OK},
        {"DECIMAL(20,2)", [&](DecimalTranslator& t, char* out, L* li) {
             return t.translateDecimalOutput(inf.data(), out, PackedDecimal::descriptor({20, 2}), li, bed.statement); }},
    };
    // Both translators are run because the ASCII output takes different paths for a fixed and a
    // free scale, and infinity must be refused before they part.
    for (DecimalTranslator* t : {&fixed, &floating}) {
        for (const Output& o : outputs) {
            SCOPED_TRACE(std::string(o.name) + (t == &fixed ? " DECIMAL(5,2)" : " floating"));
            alignas(16) char out[64];
            std::memset(out, 0xEE, sizeof out);
            // Together with the filler in the buffer this shows that a refused value leaves the
            // caller's memory as it was.
            L li = 77;
            bed.error().clear();
            EXPECT_EQ(o.call(*t, out, &li), o.rc);
            EXPECT_EQ(bed.errorCode(), -10811);
            EXPECT_NE(bed.errorText().find("'inf'"), std::string::npos) << bed.errorText();
            EXPECT_EQ(li, 77);
            // Only the first byte is looked at, which is where each of these outputs would start
            // writing.
            EXPECT_EQ(static_cast<unsigned char>(out[0]), 0xEE);
        }
    }
    // The numeric structure's conversion refuses the pattern by itself.
    SQL_NUMERIC_STRUCT numeric{};
    bed.error().clear();
    // Tested apart from the table because it writes into a structure. Passing no indicator also
    // covers that case.
    EXPECT_EQ(floating.translateOutput(inf.data(), numeric, nullptr, bed.statement), KELDOR_OVERFLOW);
    EXPECT_EQ(bed.errorCode(), -10811);
}

TEST(DecimalTextInput, SeparatorBecomesAPointAndLeadingBlanksGo) {
    TranslatorTestBed bed;
    // Has to come before the translators are built, since the parameter's constructor reads the
    // separator at that moment.
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, ',');
    DecimalTranslator parameter{1, 1, keldor::test::parameterDescription(TC::TypeCode_DECIMAL, 10, 2), bed.statement};
    DecimalTranslator column{1, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 10, 2), bed.statement};
    EXPECT_EQ(parameter.decimalSeparator(), ',');
    // The result column ignores the connection's comma and keeps the point.
    EXPECT_EQ(column.decimalSeparator(), '.');
    struct Case {
        DecimalTranslator* t;
        std::string text;
        const char* sent;
    };
    // Only the first separator is replaced, and only leading blanks go: 1,2,3 with a blank behind
    // it is sent as 1.2,3 with the blank still there. The column's separator is the point, so its
    // comma passes unchanged.
    for (const Case& c : {Case{&parameter, " \t12,5", "12.5"}, Case{&column, " 12,5", "12,5"},
                          Case{&parameter, "1,2,3 ", "1.2,3 "}}) {
        keldor::test::ParametersBuffer buffer(64);
        // Here the indicator gives the exact length of the text, which has no terminator of its
        // own to rely on.
        L li = L(c.text.size());
        ASSERT_EQ(c.t->translateAsciiInput(buffer.part, bed.statement, reinterpret_cast<const unsigned char*>(c.text.data()),
                                           &li, 64, false, false),
                  KELDOR_OK);
        EXPECT_EQ(keldor::test::decodedFields(buffer.row()), std::string("[[29,\"") + c.sent + "\"]]") << c.text;
    }
    // The 3 behind the NUL must not be sent, which proves that the text ends at the terminator and
    // not at the length of 4.
    const unsigned char terminated[] = {'1', '2', 0, '3'};
    keldor::test::ParametersBuffer buffer(64);
    L nts = KELDOR_IND_NTS;
    ASSERT_EQ(parameter.translateAsciiInput(buffer.part, bed.statement, terminated, &nts, 4, false, false), KELDOR_OK);
    EXPECT_EQ(keldor::test::decodedFields(buffer.row()), "[[29,\"12\"]]");
    // A negative indicator other than KELDOR_IND_NTS, here -1, is refused with an error instead of
    // being taken as a length.
    L bad = -1;
    EXPECT_EQ(parameter.translateAsciiInput(buffer.part, bed.statement, terminated, &bad, 4, false, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
}

} // namespace
