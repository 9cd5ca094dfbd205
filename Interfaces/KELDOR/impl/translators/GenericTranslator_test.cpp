// The generic translator's packed-decimal output against Python's decimal
// (quantize with ROUND_DOWN and a nibble packer), and the OMS outputs.
#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace keldor::test::translator_tests;

// One line per case: digits exponent negative P S rc packed-hex.
const char* const Oracle = R"(
from decimal import Decimal, ROUND_DOWN, getcontext
getcontext().prec = 80
values = ['123.45', '-123.45', '0.05', '-0.05', '99999', '1', '-7.125', '0.000123', '5E+3',
          '-999.999', '12345678901234567890.123456789', '-0.001']
formats = [(5, 2), (4, 1), (4, 2), (3, 2), (1, 0), (2, 2), (15, 3), (29, 3), (38, 10), (6, 0)]
for v in values:
    d = Decimal(v)
    sign, digits, exp = d.as_tuple()
    exponent = len(digits) + exp
    for p, s in formats:
        q = d.quantize(Decimal(1).scaleb(-s), rounding=ROUND_DOWN)
        if exponent > p - s:
            rc, packed = 3, ''
        else:
            rc = 2 if q != d else 0
            nibbles = str(int(abs(q).scaleb(s))).zfill(p)
            if p % 2 == 0:
                nibbles = '0' + nibbles
            packed = nibbles + ('d' if sign else 'c')
        print(''.join(map(str, digits)), exponent, sign, p, s, rc, packed or '-')
)";

// Feeds decimal digits to the translator's decimal writer and checks the return code, the packed
// bytes and the length it reports. Expected results come from the Python script above: each line
// it prints becomes one Case, and each Case is written twice, with the format first passed as
// buffer length and then through the indicator. The other tests cover calls without a usable
// format and the OMS outputs, where a subclass supplies the digits and the OMS method picks the
// format.
struct Case {
    std::string digits;
    // The exponent counts digits before the decimal point: 12345 with exponent 3 is 123.45, and 5
    // with exponent -1 is 0.05.
    int exponent, negative, precision, scale, rc;
    // Holds "-" when nothing is packed, so that every line has a seventh token for the stream to
    // read.
    std::string packed;
};

TEST(GenericTranslatorDecimalOutput, PackedBytesAgainstPythonDecimal) {
    TranslatorTestBed bed;
    keldor::test::PlainGenericTranslator t(1, keldor::test::columnDescription(TypeCode_DECIMAL, 38, 10),
                                           bed.statement);
    std::istringstream lines(keldor::test::runPython(Oracle));
    std::vector<Case> cases;
    // Reading stops at the first line that does not parse, so a script that failed shows up as a
    // wrong count below.
    for (Case c; lines >> c.digits >> c.exponent >> c.negative >> c.precision >> c.scale >> c.rc >> c.packed;)
        cases.push_back(c);
    // 12 values times 10 formats.
    ASSERT_EQ(cases.size(), 120u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits + "e" + std::to_string(c.exponent) + " into (" + std::to_string(c.precision) + "," +
                     std::to_string(c.scale) + ")");
        Bytes digits;
        // The writer takes digit values 0 to 9, not characters.
        for (char ch : c.digits) digits.push_back(static_cast<unsigned char>(ch - '0'));
        // Precision goes above the low byte and scale into it, under the marker bit: (5,2) becomes
        // 0x40000502.
        const KELDOR_Length descriptor = 0x40000000 | (c.precision << 8) | c.scale;
        // P digits and a sign nibble, rounded up to whole bytes: P = 5 and P = 4 both take 3, and
        // the largest, P = 38, takes 20 of the 24.
        const std::size_t n = std::size_t(c.precision + 2) / 2;
        // The descriptor as buffer length: (P + 2) / 2 bytes.
        std::vector<char> buffer(24, char(0xEE));
        // Not a descriptor, and no length either, so an untouched indicator can be told from a
        // written one.
        KELDOR_Length indicator = -77;
        bed.error().clear();
        const KELDOR_Retcode rc = t.translateDecimalOutputData(digits.data(), int(digits.size()), c.exponent,
                                                               c.negative != 0, buffer.data(), descriptor, &indicator,
                                                               bed.statement);
        // 0 is exact, 2 means that fraction digits were cut off, 3 that the integer digits do not
        // fit: 123.45 has three, and (4,2) leaves room for two.
        EXPECT_EQ(int(rc), c.rc);
        if (c.rc == 3) {
            EXPECT_EQ(buffer, std::vector<char>(24, char(0xEE)));
            EXPECT_EQ(bed.errorCode(), -10811);
            EXPECT_EQ(indicator, -77);
            continue;
        }
        EXPECT_EQ(keldor::test::toHex(buffer.data(), n), c.packed);
        // With the descriptor as buffer length, the byte behind the value keeps its fill.
        EXPECT_EQ(buffer[n], char(0xEE));
        EXPECT_EQ(indicator, KELDOR_Length(n));
        // The descriptor in the indicator: the whole buffer is cleared.
        std::vector<char> wide(24, char(0xEE));
        // A fresh copy for each case, since the call replaces the descriptor with the byte count.
        KELDOR_Length described = descriptor;
        EXPECT_EQ(int(t.translateDecimalOutputData(digits.data(), int(digits.size()), c.exponent, c.negative != 0,
                                                   wide.data(), 24, &described, bed.statement)),
                  c.rc);
        EXPECT_EQ(keldor::test::toHex(wide.data(), n), c.packed);
        EXPECT_EQ(std::vector<char>(wide.begin() + long(n), wide.end()), std::vector<char>(24 - n, 0));
        EXPECT_EQ(described, KELDOR_Length(n));
    }
}

TEST(GenericTranslatorDecimalOutput, DescriptorErrors) {
    TranslatorTestBed bed;
    keldor::test::PlainGenericTranslator t(4, keldor::test::columnDescription(TypeCode_DECIMAL, 5, 2), bed.statement);
    const unsigned char digits[] = {1, 2, 3};
    char buffer[8];
    // Precision 5 and scale 2 need 3 bytes; the first call offers 2.
    KELDOR_Length indicator = 0x40000502;
    EXPECT_EQ(t.translateDecimalOutputData(digits, 3, 3, false, buffer, 2, &indicator, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Buffer for DECIMAL too short for parameter/column (4)");
    bed.error().clear();
    // 16 lacks the marker bit and so does the buffer length 8, which leaves the call without
    // precision and scale.
    indicator = 16;
    EXPECT_EQ(t.translateDecimalOutputData(digits, 3, 3, false, buffer, 8, &indicator, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10416);
    EXPECT_EQ(t.translateDecimalOutputData(digits, 3, 3, false, buffer, 8, nullptr, bed.statement), KELDOR_NOT_OK);
}

// A DECIMAL column whose decimal output hands fixed digits to the writer.
class FixedDigitsTranslator : public keldor::test::PlainGenericTranslator {
public:
    using PlainGenericTranslator::PlainGenericTranslator;
    // Ignores the column value, so what the OMS tests see depends only on the descriptor that the
    // calling method passes down.
    KELDOR_Retcode translateDecimalOutput(const unsigned char*, char* data, KELDOR_Length datalength,
                                          KELDOR_Length* lengthindicator, ConnectionItem& citem) override {
        static const unsigned char digits[] = {1, 2, 3, 4, 5, 6, 7};  // 1234.567
        return translateDecimalOutputData(digits, 7, 4, false, data, datalength, lengthindicator, citem);
    }
};

TEST(GenericTranslatorDecimalOutput, OmsOutputsUseTheirOwnDescriptor) {
    TranslatorTestBed bed;
    FixedDigitsTranslator t(1, keldor::test::columnDescription(TypeCode_DECIMAL, 10, 3), bed.statement);
    const unsigned char value[16] = {};
    std::vector<char> buffer(16, char(0xEE));
    KELDOR_Length indicator = 99;
    EXPECT_EQ(t.translateOmsPacked_8_3_Output(value, buffer.data(), 10, &indicator, bed.statement), KELDOR_OK);
    // Eight bytes hold 15 digits and the sign, two zero bytes fill up to the given length of 10,
    // and the eleventh byte keeps its fill.
    EXPECT_EQ(keldor::test::toHex(buffer.data(), 11), "000000001234567c0000ee");
    // The caller's indicator neither supplies the format nor receives the length.
    EXPECT_EQ(indicator, 99);
    EXPECT_EQ(t.translateOmsPacked_15_3_Output(value, buffer.data(), 15, &indicator, bed.statement), KELDOR_OK);
    // Seven bytes are too few for this output, and the indicator stays as it was here too.
    EXPECT_EQ(t.translateOmsTimestampOutput(value, buffer.data(), 7, &indicator, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10418);
    EXPECT_EQ(indicator, 99);
}

} // namespace
