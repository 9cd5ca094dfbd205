// The QUIBSTRUCT and QUIB_ITAB translators: a structure read into UCS-2
// buffers and sent from UCS-2 data as raw bytes, fields decoded by the test
// server's codec; an internal table sent only from its own host type.
#include "Interfaces/KELDOR/impl/translators/application/QUIBStructTranslator.hpp"

#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/application/QUIBItabTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::FieldCase;
using keldor::test::rowField;

// A structure image with bytes no UCS-2 reading would keep: a lone
// surrogate, NULs and an odd length.
const Bytes kStructImage = {0xD8, 0x00, 0x00, 0x41, 0x00, 0x00, 0xFF, 0xFE, 0x7F};

// Structure reads and sends are checked against the plain binary path over the same bytes, so any
// text handling shows up as a difference in return code, indicator, buffer or sent field. The
// fixture builds both translators from one column description; the test bed is declared before
// them because their constructors take its statement. Sent fields are collected with a Python
// expression for their expected decoding and compared in one call at the end. The last test drives
// the internal table translator through the general input entry with several host types.
struct QUIBStructColumn : ::testing::Test {
    TranslatorTestBed bed;
    QUIBStructTranslator t{4, keldor::test::columnDescription(TypeCode_QUIBSTRUCT, 9), bed.statement};
    BinaryTranslator binary{4, keldor::test::columnDescription(TypeCode_QUIBSTRUCT, 9), bed.statement};
};

TEST_F(QUIBStructColumn, AUCS2BufferGetsTheBytesAsABinaryBufferWould) {
    const Bytes field = rowField(kStructImage);
    // An exact fit, room to spare, and a buffer that is too short: size 4 keeps D8 00 00 41 and
    // must report truncation.
    for (KELDOR_Length size : {KELDOR_Length(9), KELDOR_Length(20), KELDOR_Length(4)}) {
        for (bool littleendian : {false, true}) {
            SCOPED_TRACE(testing::Message() << "size " << size << " littleendian " << littleendian);
            // Both buffers are larger than the sizes passed and filled with 0xEE, so comparing all
            // 32 bytes also catches a write behind the value. With size 20, a terminator at byte 9
            // from one translator alone would make them differ.
            Bytes got(32, 0xEE), expected(32, 0xEE);
            KELDOR_Length gotIndicator = -99, expectedIndicator = -99;
            const KELDOR_Retcode rc = t.translateUCS2Output(field.data(), reinterpret_cast<char*>(got.data()),
                                                            littleendian, size, &gotIndicator, true, bed.statement);
            const KELDOR_Retcode binaryRc = binary.translateBinaryOutput(
                field.data(), reinterpret_cast<char*>(expected.data()), size, &expectedIndicator, bed.statement);
            EXPECT_EQ(rc, binaryRc);
            EXPECT_EQ(rc, size >= 9 ? KELDOR_OK : KELDOR_DATA_TRUNC);
            EXPECT_EQ(gotIndicator, expectedIndicator);
            // The indicator gives the full length of 9 even when 4 bytes were copied, which tells
            // the caller how much the value needs.
            EXPECT_EQ(gotIndicator, 9);
            // No terminator behind the bytes although one was asked for.
            EXPECT_EQ(got, expected);
            EXPECT_EQ(Bytes(got.begin(), got.begin() + std::min<KELDOR_Length>(size, 9)),
                      Bytes(kStructImage.begin(), kStructImage.begin() + std::min<KELDOR_Length>(size, 9)));
        }
    }
}

TEST(QUIBStructParameter, UCS2DataIsSentByteForByteInBothOrders) {
    TranslatorTestBed bed;
    QUIBStructTranslator t{2, 2, keldor::test::parameterDescription(TypeCode_QUIBSTRUCT, 100), bed.statement};
    BinaryTranslator binary{2, 2, keldor::test::parameterDescription(TypeCode_QUIBSTRUCT, 100), bed.statement};
    std::vector<FieldCase> cases;
    KELDOR_Length length = KELDOR_Length(kStructImage.size());
    // Every send gets a fresh buffer, so its row holds one field and the results can be compared
    // directly. The generic argument lets one helper run any of the input methods.
    const auto send = [&](auto&& translate) {
        ParametersBuffer buffer(64);
        EXPECT_EQ(translate(buffer.part), KELDOR_OK) << bed.errorText();
        return buffer.row();
    };
    // The terminate flag is true here and false in the little-endian call; both fields must still
    // equal the binary one.
    const Bytes be = send([&](ParametersPart& p) {
        return t.translateUCS2BEInput(p, bed.statement, kStructImage.data(), &length, 64, true);
    });
    const Bytes le = send([&](ParametersPart& p) {
        return t.translateUCS2LEInput(p, bed.statement, kStructImage.data(), &length, 64, false);
    });
    const Bytes asBinary = send([&](ParametersPart& p) {
        return t.translateBinaryInput(p, bed.statement, kStructImage.data(), &length, 64);
    });
    EXPECT_EQ(be, asBinary);
    EXPECT_EQ(le, asBinary);
    const std::string expected = "[(49, bytes.fromhex('" + keldor::test::toHex(kStructImage.data(), kStructImage.size()) +
                                 "'))]";
    cases.push_back({"ucs2be", be, expected});
    cases.push_back({"ucs2le", le, expected});
    // The binary translator itself would have sent UCS-2 data as text.
    const Bytes evenImage(kStructImage.begin(), kStructImage.begin() + 8);
    // Eight bytes are four whole UCS-2 units. The ninth byte of the image would leave half a unit,
    // which cannot be decoded as text.
    KELDOR_Length even = 8;
    const Bytes asText = send([&](ParametersPart& p) {
        return binary.translateUCS2LEInput(p, bed.statement, evenImage.data(), &even, 64, false);
    });
    // This case is the contrast that gives the test its meaning: without the overrides, the same
    // host bytes would arrive converted to CESU-8 instead of unchanged. The surrogatepass option
    // keeps the decoder from rejecting surrogates.
    cases.push_back({"binary-as-text", asText, "[(29, cesu8(codecs.decode(bytes.fromhex('" +
                                                   keldor::test::toHex(evenImage.data(), 8) +
                                                   "'), 'utf-16-le', 'surrogatepass')))]"});
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
}

TEST(QUIBItabParameter, OnlyItsOwnHostTypeIsSent) {
    TranslatorTestBed bed;
    QUIBItabTranslator t{1, 1, keldor::test::parameterDescription(TypeCode_QUIB_ITAB), bed.statement};
    int table = 0;
    const struct {
        KELDOR_HostType hosttype;
        KELDOR_Retcode rc;
        int error;
    } cases[] = {
        {KELDOR_HOSTTYPE_QUIB_ITAB, KELDOR_OK, 0},
        {KELDOR_HOSTTYPE_ASCII, KELDOR_NOT_OK, -10404},
        {KELDOR_HOSTTYPE_BINARY, KELDOR_NOT_OK, -10404},
        {KELDOR_HOSTTYPE_INT4, KELDOR_NOT_OK, -10404},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hosttype);
        // The cases share one error object, so it is cleared first and the code checked below
        // belongs to this call.
        bed.error().clear();
        KELDOR_Length indicator = 4;
        Parameter parameter{c.hosttype, false, &table, &indicator, sizeof table};
        ParametersBuffer buffer(64);
        EXPECT_EQ(t.translateInput(buffer.part, parameter, bed.statement, 0, 0, Parameter::DEFAULT_SCALE, false), c.rc);
        EXPECT_EQ(bed.errorCode(), c.error) << bed.errorText();
        // An accepted table puts just its type code byte in the row and nothing from the host
        // variable. A refused one must leave the row empty.
        EXPECT_EQ(buffer.row(), c.rc == KELDOR_OK ? Bytes{TypeCode_QUIB_ITAB} : Bytes{});
    }
}

} // namespace
