// Parameter input: every field that translateInput, the generic inputs and
// putData write, decoded by the test server's codec and compared with
// values from Python's struct, decimal and codecs; NULL forms, the field
// discipline and a part without room.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <sys/mman.h>
#include <unistd.h>

#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/SweepPlan.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::FieldCase;
using keldor::test::PlainGenericTranslator;

// Checks the bytes that parameter input leaves in a parameters part. The fixture builds a generic
// translator for a column type, binds one value through a Parameter, runs translateInput and
// returns the row written. Most tests gather such rows as FieldCase entries, each with a Python
// expression for the expected fields, and mismatchedFields compares them in one go, an empty
// string meaning that they agree. The other tests call single operations on a buffer of chosen
// size and look at the return code, the error and the part's field state. Errors gather in the
// shared test bed, so tests that loop over failures clear it before each case.
class TranslatorInput : public ::testing::Test {
protected:
    // A generic translator for parameter 1 of the given column type.
    PlainGenericTranslator& translator(unsigned char type = TypeCode_VARCHAR1) {
        // Each call replaces the translator, so a reference from an earlier call is no longer
        // valid. A test that keeps one must not call translator(), native() or text() while it
        // still needs it.
        m_translator.reset(new PlainGenericTranslator(1, 1, keldor::test::parameterDescription(type, 30),
                                                      bed.statement));
        return *m_translator;
    }
    // The row that translateInput writes for one bound value.
    Bytes write(Translator& t, KELDOR_HostType hosttype, const void* value, KELDOR_Length* indicator,
                KELDOR_Length byteslength = 0, bool terminate = false, KELDOR_Retcode expected = KELDOR_OK) {
        // 131072 bytes leave room for the longest text used here, 65536 characters with a
        // five-byte header, so room plays no part in tests that use this helper.
        ParametersBuffer buffer(1 << 17);
        Parameter p(hosttype, terminate, const_cast<void*>(value), indicator, byteslength);
        // Row 0, row size 0 and no binary-to-LOB conversion: the LOB descriptor path of
        // translateInput is not taken from here.
        EXPECT_EQ(t.translateInput(buffer.part, p, bed.statement, 0, 0, Parameter::DEFAULT_SCALE, false), expected)
            << bed.errorText();
        // The row is returned after a refusal too, so callers can check that nothing was written.
        return buffer.row();
    }
    template <class T>
    Bytes native(KELDOR_HostType hosttype, T value) {
        // The address is that of the by-value argument, which lives until write returns. No
        // indicator is passed, as fixed-size values need none.
        return write(translator(), hosttype, &value, nullptr);
    }
    Bytes text(KELDOR_HostType hosttype, const std::string& bytes, bool terminate = false) {
        KELDOR_Length n = KELDOR_Length(bytes.size());
        // With terminate set the indicator is left out, so the end is found by the terminator,
        // while the byte length still bounds the text. Otherwise the indicator gives the exact
        // length.
        return write(translator(), hosttype, bytes.data(), terminate ? nullptr : &n, KELDOR_Length(bytes.size()),
                     terminate);
    }

    // Declared before the translator and therefore destroyed after it, since the translator is
    // built with the bed's statement.
    TranslatorTestBed bed;
    std::unique_ptr<PlainGenericTranslator> m_translator;
};

// Writes the high byte of each unit first: 0x20AC becomes 20 AC. Surrogates are written as two
// separate units, as UCS-2 input delivers them.
std::string ucs2be(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += {char(c >> 8), char(c & 0xFF)};
    return out;
}
// The same units with the low byte first: 0x20AC becomes AC 20.
std::string ucs2le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) out += {char(c & 0xFF), char(c >> 8)};
    return out;
}
// The shift runs 0, 8, 16, 24 for little endian and the reverse for big endian. U+1F600 becomes 00
// F6 01 00 or 00 01 F6 00.
std::string ucs4(const std::u32string& s, bool little) {
    std::string out;
    for (char32_t c : s)
        for (int i = 0; i < 4; ++i) out += char(c >> (8 * (little ? i : 3 - i)));
    return out;
}

TEST_F(TranslatorInput, NativeAndDecimalValuesGoInTheWireTypeOfTheirOwnKind) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Packed decimal holds one digit per half byte and the sign in the last: 12 34 5C is +12345,
    // and with two decimals 123.45. In the next value D marks a negative number, so 00 5D is
    // -0.05.
    unsigned char packed52[] = {0x12, 0x34, 0x5C};
    unsigned char packed32neg[] = {0x00, 0x5D};
    // The indicator carries the digits and decimals of the packed value: 05 and 02 for the first,
    // 03 and 02 for the second.
    KELDOR_Length desc52 = 0x40000502, desc32 = 0x40000302;
    // The value bytes are little endian: 39 30 is 0x3039, which is 12345, and scale 2 makes it
    // 123.45. The third member is the sign, 1 for positive and 0 for negative.
    SQL_NUMERIC_STRUCT positive{5, 2, 1, {0x39, 0x30}};  // 12345
    SQL_NUMERIC_STRUCT negative{5, 2, 0, {0x39, 0x30}};
    unsigned char bid128[16];
    // The high word with 0x3040 on top stands for exponent 0. Taking one off at bit 49 lowers the
    // exponent to -1, so the coefficient 75 reads as 7.5.
    std::uint64_t words[2] = {75, 0x3040000000000000ULL - (1ULL << 49)};  // 7.5
    std::memcpy(bid128, words, 16);
    // The 64-bit form has an exponent bias of 398 at bit 53, so 397 means -1, and 75 again gives
    // 7.5.
    const std::uint64_t bid64 = (std::uint64_t(398 - 1) << 53) | 75;                         // 7.5
    // In the densely packed form the five bits 01000 give the upper exponent bits 01 and a leading
    // digit 0. With 0x8E, which is 142, the exponent field is 256 + 142 = 398, that is exponent 0,
    // and the low bits hold the digit 7.
    const std::uint64_t dpd64 = (std::uint64_t(0x08) << 58) | (std::uint64_t(0x8E) << 50) | 7;  // 7
    // The digits are 1234567 with a positive sign, and this host type implies three decimals.
    unsigned char oms83[] = {0, 0, 0, 0, 0x12, 0x34, 0x56, 0x7C};       // 1234.567
    // The half bytes after the leading zero read 20240102030405 and then the sign C. The timestamp
    // is expected as that plain number, without decimals.
    unsigned char omsts[] = {0x02, 0x02, 0x40, 0x10, 0x20, 0x30, 0x40, 0x5C};  // 20240102030405
    KELDOR_Length n16 = 16, n8 = 8;

    // Integers of every width are widened to eight bytes under code 4. The border lies at 2^63 -
    // 1: the number below it still goes as an integer, while it and larger unsigned values go as a
    // decimal with exponent 0 under code 5.
    std::vector<FieldCase> cases = {
        {"int1", native<signed char>(KELDOR_HOSTTYPE_INT1, -5), "[(4, struct.pack('<q', -5))]"},
        {"int2", native<short>(KELDOR_HOSTTYPE_INT2, -300), "[(4, struct.pack('<q', -300))]"},
        {"int4", native<int>(KELDOR_HOSTTYPE_INT4, 7), "[(4, struct.pack('<q', 7))]"},
        {"uint1", native<unsigned char>(KELDOR_HOSTTYPE_UINT1, 255), "[(4, struct.pack('<q', 255))]"},
        {"uint2", native<unsigned short>(KELDOR_HOSTTYPE_UINT2, 65535), "[(4, struct.pack('<q', 65535))]"},
        {"uint4", native<unsigned>(KELDOR_HOSTTYPE_UINT4, 4294967295u), "[(4, struct.pack('<q', 2**32 - 1))]"},
        {"int8min", native<std::int64_t>(KELDOR_HOSTTYPE_INT8, INT64_MIN), "[(4, struct.pack('<q', -2**63))]"},
        {"int8below", native<std::int64_t>(KELDOR_HOSTTYPE_INT8, INT64_MAX - 1), "[(4, struct.pack('<q', 2**63 - 2))]"},
        {"int8max", native<std::int64_t>(KELDOR_HOSTTYPE_INT8, INT64_MAX),
         "[(5, struct.pack('<QQ', 2**63 - 1, 0x3040000000000000))]"},
        {"uint8below", native<std::uint64_t>(KELDOR_HOSTTYPE_UINT8, 9223372036854775806ULL),
         "[(4, struct.pack('<q', 2**63 - 2))]"},
        {"uint8edge", native<std::uint64_t>(KELDOR_HOSTTYPE_UINT8, 9223372036854775807ULL),
         "[(5, struct.pack('<QQ', 2**63 - 1, 0x3040000000000000))]"},
        {"uint8max", native<std::uint64_t>(KELDOR_HOSTTYPE_UINT8, UINT64_MAX),
         "[(5, struct.pack('<QQ', 2**64 - 1, 0x3040000000000000))]"},
        {"float", native<float>(KELDOR_HOSTTYPE_FLOAT, 1.5f), "[(6, struct.pack('<f', 1.5))]"},
        {"floatnan", native<float>(KELDOR_HOSTTYPE_FLOAT, nan), "[(6, struct.pack('<f', float('nan')))]"},
        {"double", native<double>(KELDOR_HOSTTYPE_DOUBLE, -2.25), "[(7, struct.pack('<d', -2.25))]"},
        {"packed", write(translator(), KELDOR_HOSTTYPE_DECIMAL, packed52, &desc52, 3), "[(5, dec128('123.45'))]"},
        {"packedneg", write(translator(), KELDOR_HOSTTYPE_DECIMAL, packed32neg, &desc32, 2),
         "[(5, dec128('-0.05'))]"},
        {"numeric", native(KELDOR_HOSTTYPE_ODBCNUMERIC, positive), "[(5, dec128('123.45'))]"},
        {"numericneg", native(KELDOR_HOSTTYPE_ODBCNUMERIC, negative), "[(5, dec128('-123.45'))]"},
        {"bid128", write(translator(), KELDOR_HOSTTYPE_DECFLOAT_INTEL, bid128, &n16, 16), "[(5, dec128('7.5'))]"},
        {"bid64", write(translator(), KELDOR_HOSTTYPE_DECFLOAT_INTEL, &bid64, &n8, 8), "[(5, dec128('7.5'))]"},
        {"dpd64", write(translator(), KELDOR_HOSTTYPE_DECFLOAT_IBM, &dpd64, &n8, 8), "[(5, dec128('7'))]"},
        {"oms83", write(translator(), KELDOR_HOSTTYPE_OMS_PACKED_8_3, oms83, nullptr, 8), "[(5, dec128('1234.567'))]"},
        {"omsts", write(translator(), KELDOR_HOSTTYPE_OMS_TIMESTAMP, omsts, nullptr, 8),
         "[(5, dec128('20240102030405'))]"},
    };
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
}

TEST_F(TranslatorInput, TextIsOneStringFieldInCesu8WithoutLeadingWhiteSpace) {
    // White space is dropped in front only, so "  42  " keeps its trailing blanks and a text of
    // nothing but white space becomes an empty STRING. The set depends on the input: vertical tab
    // is skipped in ASCII but kept in UCS-2. A character beyond U+FFFF is expected as its two
    // surrogates encoded separately, and the ASCII byte E9 as U+00E9. In "ucs2nts" the zero high
    // bytes of A and B do not end the text, since a terminator is a whole zero unit.
    std::vector<FieldCase> cases = {
        {"ascii", text(KELDOR_HOSTTYPE_ASCII, "  42  "), "[(29, cesu8('42  '))]"},
        {"asciihigh", text(KELDOR_HOSTTYPE_ASCII, "caf\xe9"), "[(29, cesu8('caf\\xe9'))]"},
        {"asciivt", text(KELDOR_HOSTTYPE_ASCII, "\v\f7"), "[(29, b'7')]"},
        {"asciiblank", text(KELDOR_HOSTTYPE_ASCII, " \t "), "[(29, b'')]"},
        {"asciints", text(KELDOR_HOSTTYPE_ASCII, std::string("ab\0cd", 5), true), "[(29, b'ab')]"},
        {"utf8", text(KELDOR_HOSTTYPE_UTF8, " \xF0\x9F\x98\x80x\xC3\xA9"), "[(29, cesu8('\\U0001F600x\\xe9'))]"},
        {"ucs2be", text(KELDOR_HOSTTYPE_UCS2, ucs2be(u" \xD83D\xDE00\x20AC")), "[(29, cesu8('\\U0001F600\\u20ac'))]"},
        {"ucs2le", text(KELDOR_HOSTTYPE_UCS2_SWAPPED, ucs2le(u"\r\nA\x0B")), "[(29, cesu8('A\\x0b'))]"},
        {"ucs2vt", text(KELDOR_HOSTTYPE_UCS2, ucs2be(u"\x0B" u"A")), "[(29, cesu8('\\x0bA'))]"},
        {"ucs4be", text(KELDOR_HOSTTYPE_UCS4_BE, ucs4(U"\t\U0001F600", false)), "[(29, cesu8('\\U0001F600'))]"},
        {"ucs4le", text(KELDOR_HOSTTYPE_UCS4_LE, ucs4(U"z\u00e9", true)), "[(29, cesu8('z\\xe9'))]"},
        {"ucs2nts", text(KELDOR_HOSTTYPE_UCS2, ucs2be(u"A") + std::string("\0B\0\0", 4), true),
         "[(29, cesu8('A\\u0042'))]"},
    };
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
}

TEST_F(TranslatorInput, LengthHeadersAtTheirBoundaries) {
    // Up to 245 bytes the length is the single byte after the type code. From 246 on, a marker 246
    // is followed by two little-endian bytes, and from 65536 on a marker 247 by four: 65536 is 0,
    // 0, 1, 0.
    struct Case {
        std::size_t length;
        Bytes header;
    } cases[] = {{245, {29, 245}}, {246, {29, 246, 246, 0}}, {65535, {29, 246, 0xFF, 0xFF}},
                 {65536, {29, 247, 0, 0, 1, 0}}};
    std::vector<FieldCase> fields;
    for (const Case& c : cases) {
        const Bytes row = text(KELDOR_HOSTTYPE_ASCII, std::string(c.length, 'a'));
        // The raw header is compared beside the decoded value, because the decoded text alone does
        // not show which header form was chosen.
        EXPECT_EQ(Bytes(row.begin(), row.begin() + c.header.size()), c.header) << c.length;
        fields.push_back({"len" + std::to_string(c.length), row, "[(29, b'a' * " + std::to_string(c.length) + ")]"});
    }
    // 200 bytes of which 50 are 0xE9 make 250 CESU-8 bytes: the medium header.
    const Bytes wide = text(KELDOR_HOSTTYPE_ASCII, std::string(150, 'a') + std::string(50, '\xe9'));
    // The 200 source bytes would fit the one-byte header. The medium header shows that the length
    // counted is the one after conversion.
    EXPECT_EQ(Bytes(wide.begin(), wide.begin() + 4), (Bytes{29, 246, 250, 0}));
    fields.push_back({"wide", wide, "[(29, cesu8('a' * 150 + '\\xe9' * 50))]"});
    EXPECT_EQ(keldor::test::mismatchedFields(fields), "");
}

TEST_F(TranslatorInput, NullFormsFollowTheHostTypeOrTheColumn) {
    KELDOR_Length null = KELDOR_IND_NULL;
    // The columns are chosen to differ from the host type where the host type must win: INT4 for a
    // VARCHAR1 column gives 129, not the 137 that ASCII gives there. The text rows change the
    // column and expect the code to follow it. Codes 133, 134 and 135 are 128 above the codes 5, 6
    // and 7 of decimal, float and double values.
    struct Case {
        KELDOR_HostType hosttype;
        unsigned char column;
        unsigned char code;
    } cases[] = {{KELDOR_HOSTTYPE_INT4, TypeCode_VARCHAR1, 129},   {KELDOR_HOSTTYPE_DOUBLE, TypeCode_INT, 135},
                 {KELDOR_HOSTTYPE_FLOAT, TypeCode_INT, 134},        {KELDOR_HOSTTYPE_ODBCDATE, TypeCode_INT, 144},
                 {KELDOR_HOSTTYPE_ODBCNUMERIC, TypeCode_INT, 133},  {KELDOR_HOSTTYPE_GUID, TypeCode_INT, 140},
                 {KELDOR_HOSTTYPE_BLOB, TypeCode_BLOB, 155},        {KELDOR_HOSTTYPE_ASCII_CLOB, TypeCode_CLOB, 153},
                 {KELDOR_HOSTTYPE_CESU8_CLOB, TypeCode_NCLOB, 154}, {KELDOR_HOSTTYPE_UCS2, TypeCode_SECONDDATE, 144},
                 {KELDOR_HOSTTYPE_ASCII, TypeCode_DAYDATE, 142},    {KELDOR_HOSTTYPE_ASCII, TypeCode_SECONDTIME, 143},
                 {KELDOR_HOSTTYPE_ASCII, TypeCode_VARCHAR1, 137}};
    for (const Case& c : cases) {
        // The value address is never looked at for NULL.
        EXPECT_EQ(write(translator(c.column), c.hosttype, nullptr, &null), Bytes{c.code}) << int(c.hosttype);
    }
    // DEFAULT is refused and writes nothing.
    KELDOR_Length def = KELDOR_IND_DEFAULT;
    // The value is present and readable, so the refusal can come from the indicator alone.
    int v = 1;
    EXPECT_EQ(write(translator(), KELDOR_HOSTTYPE_INT4, &v, &def, 0, false, KELDOR_NOT_OK), Bytes{});
    EXPECT_EQ(bed.errorCode(), -10404);
}

TEST_F(TranslatorInput, AValueThatDoesNotFitLeavesThePartUnchanged) {
    PlainGenericTranslator& t = translator();
    const float f = 2.5f;
    // A float field takes 1 + 4 bytes, so with extra 0 the part is one byte short and with extra 1
    // it is filled exactly.
    for (unsigned extra : {0u, 1u}) {
        // The room is exactly what is written so far plus 4 (+1) bytes.
        ParametersBuffer buffer(9 + 4 + extra);
        // This fills nine bytes, a type code and eight of value, so the room check has to count
        // what the row already holds.
        ASSERT_EQ(t.addBigIntegerParameter(buffer.part, bed.statement, 1), KELDOR_OK);
        // The image is taken after the first value, so the comparison also shows that the value
        // already written survives.
        const Bytes before = buffer.image();
        const KELDOR_Retcode rc = t.translateInput(buffer.part, bed.statement, f, nullptr);
        EXPECT_EQ(rc, extra == 0 ? KELDOR_BUFFER_FULL : KELDOR_OK);
        if (extra == 0) {
            EXPECT_EQ(buffer.image(), before);
            // No field may stay open after a full buffer, as an open field would make the next
            // value fail with a conversion error.
            EXPECT_EQ(buffer.part.m_fieldsize, 0u);
            EXPECT_EQ(buffer.part.m_fielddataoffset, 0u);
            // A full buffer is a return code only; nothing is added to the error list.
            EXPECT_EQ(bed.error().getErrorCount(), 0u);
        }
    }
    // A text field one byte short, and integers at the edge of the room.
    ParametersBuffer small(4);
    // The text needs five bytes, a type code, a length byte and three characters, and the part has
    // four. An INT field is also five bytes, so it fails in the same part and fits the next one
    // exactly.
    const std::string abc = "abc";
    KELDOR_Length n = 3;
    EXPECT_EQ(t.translateAsciiInput(small.part, bed.statement, reinterpret_cast<const unsigned char*>(abc.data()), &n,
                                    3, false, false),
              KELDOR_BUFFER_FULL);
    EXPECT_EQ(t.addIntegerParameter(small.part, bed.statement, 9), KELDOR_BUFFER_FULL);
    ParametersBuffer five(5);
    EXPECT_EQ(t.addIntegerParameter(five.part, bed.statement, 9), KELDOR_OK);
    // The type code 3 is followed by the value in four little-endian bytes.
    EXPECT_EQ(five.row(), (Bytes{3, 9, 0, 0, 0}));
    EXPECT_EQ(five.part.m_rowOffset, 5u);
}

TEST_F(TranslatorInput, AFieldStillOpenRefusesTheNextValueAndStaysAsItWas) {
    PlainGenericTranslator& t = translator(TypeCode_INT);
    ParametersBuffer buffer(64);
    // addParameter starts a STRING of five bytes and leaves it uncommitted, which is the state
    // that the next three calls must refuse.
    ASSERT_EQ(buffer.part.addParameter(TypeCode_STRING, 5, false, false), PI_OK);  // open, not committed
    const Bytes before = buffer.image();
    const unsigned open = buffer.part.m_fieldsize;
    // The null value address does no harm here, as the NULL input does not read it.
    Parameter p(KELDOR_HOSTTYPE_INT4, false, nullptr, nullptr, 4);
    // The result is KELDOR_NOT_OK and not KELDOR_BUFFER_FULL although 64 bytes leave plenty of
    // room: a new buffer would not cure an open field.
    EXPECT_EQ(t.translateNullInput(buffer.part, p, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (1) from data type INT4 to INT failed");
    EXPECT_EQ(t.translateInput(buffer.part, bed.statement, 1.0, nullptr), KELDOR_NOT_OK);
    EXPECT_EQ(t.addIntegerParameter(buffer.part, bed.statement, 1), KELDOR_NOT_OK);
    // Compared once after the three refusals, so a write by one of them would show here.
    EXPECT_EQ(buffer.image(), before);
    EXPECT_EQ(buffer.part.m_fieldsize, open);
}

TEST_F(TranslatorInput, AFailedOdbcNumericLeavesNoFieldOpen) {
    PlainGenericTranslator& t = translator(TypeCode_DECIMAL);
    ParametersBuffer buffer(256);
    SQL_NUMERIC_STRUCT tooLarge{38, 0, 1, {}};
    // Byte 15 is the highest of the little-endian value, so this is 2^(8 * 15) = 2^120, a number
    // of 37 digits. It has no trailing zeros that could move into the exponent, so it cannot be
    // held exactly.
    tooLarge.val[15] = 1;  // 2^120: beyond 34 digits
    EXPECT_EQ(t.translateInput(buffer.part, bed.statement, tooLarge, 64u, nullptr), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    EXPECT_EQ(buffer.part.m_fieldsize, 0u);
    EXPECT_EQ(buffer.row(), Bytes{});
    // The next value of the part goes through.
    SQL_NUMERIC_STRUCT one{1, 0, 1, {1}};
    // The same part is used again on purpose: a field left open by the failure would make this
    // value fail too.
    EXPECT_EQ(t.translateInput(buffer.part, bed.statement, one, 64u, nullptr), KELDOR_OK);
    EXPECT_EQ(keldor::test::mismatchedFields({{"next", buffer.row(), "[(5, dec128('1'))]"}}), "");
}

TEST_F(TranslatorInput, PackedDecimalAndDecimalFloatChecks) {
    PlainGenericTranslator& t = translator(TypeCode_DECIMAL);
    ParametersBuffer buffer(256);
    const unsigned char two[2] = {0x12, 0x3C};
    const unsigned char bad[3] = {0x1A, 0x34, 0x5C};
    struct Case {
        KELDOR_Length* indicator;
        KELDOR_Length datalength;
        const unsigned char* data;
        int error;
    };
    // The first case has five digits and a sign, which need three bytes, but is given two. The
    // second has three digits with five decimals, more decimals than digits. The third has no
    // indicator to describe the number, and the fourth has one that lacks the form of the other
    // two. In the last the length is right, but the half byte A is no digit.
    KELDOR_Length p52 = 0x40000502, p35 = 0x40000305, corrupt = 16;
    const Case cases[] = {{&p52, 2, two, -10418}, {&p35, 8, two, -10417}, {nullptr, 8, two, -10415},
                          {&corrupt, 8, two, -10416}, {&p52, 3, bad, -10802}};
    // Clearing the error first ties the code checked to the call just made.
    for (const Case& c : cases) {
        bed.error().clear();
        EXPECT_EQ(t.translateDecimalInput(buffer.part, bed.statement, c.data, c.indicator, c.datalength, nullptr),
                  KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), c.error);
    }
    bed.error().clear();
    KELDOR_Length twelve = 12;
    unsigned char df[16] = {};
    // Twelve is within the 16 bytes given, so the refusal is about the length itself: decimal
    // floats are 8 or 16 bytes long.
    EXPECT_EQ(t.translateIBMDecFloatInput(buffer.part, bed.statement, df, &twelve, 16, nullptr), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Unsupported length 12 of decimal float parameter/column (1)");
    // One part serves the whole test, so this covers the refusals before it as well.
    EXPECT_EQ(buffer.row(), Bytes{});
}

// A decimal float that is no number (NaN, an infinity) has no DECIMAL value:
// its bits would travel as the DECIMAL NULL pattern. It is refused with
// nothing written; a finite value of the same form goes through.
TEST_F(TranslatorInput, DecimalFloatsThatAreNoNumberAreRefused) {
    PlainGenericTranslator& t = translator(TypeCode_DECIMAL);
    auto word = [](std::uint64_t w, unsigned char* to) { std::memcpy(to, &w, 8); };
    // In the high word the bits after the sign mark the special values, alike in the IBM and Intel
    // forms: 0x78 on top is an infinity, 0x7C a quiet NaN, 0x7E a signaling NaN, and 0xF8 an
    // infinity with the sign set.
    struct Case {
        const char* name;
        bool ibm;
        KELDOR_Length length;
        std::uint64_t high;  // the only word of an 8-byte form, else the high word
        const char* host;
    } cases[] = {
        {"ibm64 NaN", true, 8, 0x7C00000000000000ULL, "DECFLOAT(IBM)"},
        {"ibm64 +inf", true, 8, 0x7800000000000000ULL, "DECFLOAT(IBM)"},
        {"ibm128 -inf", true, 16, 0xF800000000000000ULL, "DECFLOAT(IBM)"},
        {"intel64 sNaN", false, 8, 0x7E00000000000000ULL, "DECFLOAT(INTEL)"},
        {"intel128 NaN", false, 16, 0x7C00000000000000ULL, "DECFLOAT(INTEL)"},
        {"intel128 -inf", false, 16, 0xF800000000000000ULL, "DECFLOAT(INTEL)"},
    };
    for (const Case& c : cases) {
        bed.error().clear();
        ParametersBuffer buffer(256);
        unsigned char df[16] = {};
        // An 8-byte value is the word itself. A 16-byte value has its high word in the second
        // half, and the low word stays zero.
        word(c.high, c.length == 8 ? df : df + 8);
        KELDOR_Length length = c.length;
        const KELDOR_Retcode rc = c.ibm ? t.translateIBMDecFloatInput(buffer.part, bed.statement, df, &length, 16, nullptr)
                                        : t.translateIntelDecFloatInput(buffer.part, bed.statement, df, &length, 16, nullptr);
        EXPECT_EQ(rc, KELDOR_NOT_OK) << c.name;
        EXPECT_EQ(bed.errorText(), std::string("Invalid numeric value for parameter/column (1) source type ") + c.host +
                                       ", target type DECIMAL")
            << c.name;
        EXPECT_EQ(buffer.row(), Bytes{}) << c.name;
        // Besides an empty row, no field may be left open, or the next value of the part would be
        // refused.
        EXPECT_EQ(buffer.part.m_fieldsize, 0u) << c.name;
    }
    // Decimal64 1 in binary-integer form (coefficient 1, exponent 0).
    ParametersBuffer one(256);
    unsigned char df[8];
    // The exponent field is 398, equal to the bias, so the exponent is 0, and the coefficient in
    // the low bits is 1.
    word(0x31C0000000000001ULL, df);
    KELDOR_Length eight = 8;
    EXPECT_EQ(t.translateIntelDecFloatInput(one.part, bed.statement, df, &eight, 8, nullptr), KELDOR_OK);
    EXPECT_EQ(keldor::test::mismatchedFields({{"one", one.row(), "[(5, dec128('1'))]"}}), "");
}

// An indicator that names more bytes than the bound buffer holds would read
// past the buffer: the value is refused with nothing written. A buffer
// length of 0 (a value supplied at execution) leaves the indicator in
// charge, and an indicator within the buffer goes through.
TEST_F(TranslatorInput, DecimalFloatIndicatorBeyondItsBufferIsRefused) {
    PlainGenericTranslator& t = translator(TypeCode_DECIMAL);
    keldor::test::GuardPageBuffer decimal64(8);
    std::memset(decimal64.data(), 0, 8);
    const std::uint64_t one = 0x31C0000000000001ULL;  // decimal64 1 in binary-integer form
    std::memcpy(decimal64.data(), &one, 8);
    const auto* df = decimal64.data();
    for (const bool ibm : {true, false}) {
        // The indicator is taken by value, so the operation gets the address of a fresh copy on
        // each call.
        const auto input = [&](ParametersBuffer& buffer, KELDOR_Length indicator, KELDOR_Length datalength) {
            return ibm ? t.translateIBMDecFloatInput(buffer.part, bed.statement, df, &indicator, datalength, nullptr)
                       : t.translateIntelDecFloatInput(buffer.part, bed.statement, df, &indicator, datalength, nullptr);
        };
        bed.error().clear();
        ParametersBuffer refused(256);
        // The indicator says 16 while 8 bytes are bound. Sixteen is a valid decimal float length,
        // so only the comparison with the buffer length can refuse it.
        EXPECT_EQ(input(refused, 16, 8), KELDOR_NOT_OK) << ibm;
        EXPECT_EQ(bed.errorText(), "Invalid length or indicator value for parameter (1)") << ibm;
        EXPECT_EQ(refused.row(), Bytes{}) << ibm;
        EXPECT_EQ(refused.part.m_fieldsize, 0u) << ibm;
        if (ibm) continue;  // the bytes are decimal64 1 only in binary-integer form
        // With 0 there is no buffer length to compare with, and the indicator 8 decides alone.
        // With 8 the two agree, which is the upper limit still accepted.
        for (const KELDOR_Length datalength : {KELDOR_Length(0), KELDOR_Length(8)}) {
            ParametersBuffer taken(256);
            EXPECT_EQ(input(taken, 8, datalength), KELDOR_OK) << datalength;
            EXPECT_EQ(keldor::test::mismatchedFields({{"taken", taken.row(), "[(5, dec128('1'))]"}}), "");
        }
    }
}

TEST_F(TranslatorInput, TextLengthIndicatorsAndTheBaseAppends) {
    // This translator reaches the base class appends, while the generic one below is used for its
    // own text input; the two must agree on a bad indicator.
    keldor::test::BaseOnlyTranslator base(1, 1, keldor::test::parameterDescription(TypeCode_VARCHAR1, 10),
                                         bed.statement);
    PlainGenericTranslator& t = translator();
    ParametersBuffer buffer(256);
    // The third byte lies just above the 7-bit range. It matters only in the call that asks for
    // 7-bit text and takes all three bytes.
    const unsigned char text[] = {'h', 'i', 0x80};
    KELDOR_Length bad = -4, nts = KELDOR_IND_NTS, zero = 0;
    KELDOR_Length offset = 0;
    EXPECT_EQ(t.translateAsciiInput(buffer.part, bed.statement, text, &bad, 3, false, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    bed.error().clear();
    EXPECT_EQ(base.appendAsciiInput(buffer.part, bed.statement, text, &bad, 3, false, false, offset, nullptr, false),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    bed.error().clear();
    // Without an indicator the length is the 3 bytes given, so the check reaches 0x80 and refuses
    // the text.
    EXPECT_EQ(base.appendAsciiInput(buffer.part, bed.statement, text, nullptr, 3, false, true, offset, nullptr, false),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10419);
    // An empty text goes as one blank; UCS-2 with NTS and no buffer length.
    EXPECT_EQ(base.appendAsciiInput(buffer.part, bed.statement, text, &zero, 3, false, false, offset, nullptr, false),
              KELDOR_OK);
    // With NTS and buffer length 0 the end is found by searching for a zero unit. The zero high
    // byte of A is not one; the unit after it is.
    const unsigned char a[] = {0, 'A', 0, 0};
    EXPECT_EQ(base.appendUCS2BEInput(buffer.part, bed.statement, a, &nts, 0, false, offset, nullptr, false), KELDOR_OK);
    // Little-endian B followed by a zero unit of four bytes. The length of 8 covers both, and the
    // terminator cuts the text to one character.
    const unsigned char b[] = {'B', 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(base.appendUCS4LEInput(buffer.part, bed.statement, b, nullptr, 8, true, offset, nullptr), KELDOR_OK);
    // Three fields from six calls on this part: the refused ones, which came first, left nothing
    // behind.
    EXPECT_EQ(keldor::test::mismatchedFields({{"appends", buffer.row(), "[(29, b' '), (29, b'A'), (29, b'B')]"}}), "");
}

// Text given at execution in pieces to a translator without text appends
// of its own (a binary column's): the first piece opens the field, each
// piece marked as continuing it (offset -1) extends that one field, and an
// empty piece adds nothing.
TEST_F(TranslatorInput, TheBaseAppendsContinueTheFieldOfAValueInPieces) {
    // The index and the column type matter little here; what counts is that the appends are the
    // base ones.
    keldor::test::BaseOnlyTranslator base(1, 1, keldor::test::parameterDescription(TypeCode_VARBINARY, 10),
                                         bed.statement);
    ParametersBuffer buffer(256);
    const unsigned char ab[] = {'a', 'b'}, c[] = {0, 'c'};
    KELDOR_Length two = 2, none = 0;
    KELDOR_Length first = 0, continues = -1;
    // An empty first piece with no address opens the field and adds no blank, unlike an empty text
    // given whole. A blank here would show up as " abc" at the end.
    EXPECT_EQ(base.appendAsciiInput(buffer.part, bed.statement, nullptr, &none, 0, false, false, first, nullptr, true),
              KELDOR_OK);
    // From here the offset is -1, so the text joins the field opened above instead of starting its
    // own.
    EXPECT_EQ(base.appendAsciiInput(buffer.part, bed.statement, ab, &two, 2, false, false, continues, nullptr, true),
              KELDOR_OK);
    // The pieces may differ in encoding: the two bytes of UCS-2 are converted to one c before they
    // are added to the field.
    EXPECT_EQ(base.appendUCS2BEInput(buffer.part, bed.statement, c, &two, 2, false, continues, nullptr, true),
              KELDOR_OK);
    // The indicator 0 outweighs the buffer length 2 and the valid address, so nothing is added.
    EXPECT_EQ(base.appendAsciiInput(buffer.part, bed.statement, ab, &none, 2, false, false, continues, nullptr, true),
              KELDOR_OK);
    EXPECT_EQ(keldor::test::mismatchedFields({{"pieces", buffer.row(), "[(29, b'abc')]"}}), "");
}

TEST_F(TranslatorInput, ANullValueAddressIsAnEmptyTextOnly) {
    // The first three cases are empty by indicator or by bound length. The others fail for
    // different reasons: bytes bound without an address, a host type that has no empty form, and
    // an indicator that promises bytes.
    struct Case {
        const char* what;
        KELDOR_HostType hosttype;
        bool hasIndicator;
        KELDOR_Length indicator;
        KELDOR_Length byteslength;
        int error;  // 0: an empty STRING goes out
    } cases[] = {
        {"ASCII, indicator 0", KELDOR_HOSTTYPE_ASCII, true, 0, 10, 0},
        {"ASCII, no bytes bound", KELDOR_HOSTTYPE_ASCII, false, 0, 0, 0},
        {"UTF8, NTS, no bytes bound", KELDOR_HOSTTYPE_UTF8, true, KELDOR_IND_NTS, 0, 0},
        {"ASCII, 10 bytes bound", KELDOR_HOSTTYPE_ASCII, false, 0, 10, -10305},
        {"INT4, indicator 0", KELDOR_HOSTTYPE_INT4, true, 0, 0, -10305},
        // An indicator that announces bytes finds none at a null address.
        {"ASCII, no bytes bound, indicator 5", KELDOR_HOSTTYPE_ASCII, true, 5, 0, -10305},
        {"UCS2, no bytes bound, indicator 4", KELDOR_HOSTTYPE_UCS2, true, 4, 0, -10305},
        {"BINARY, no bytes bound, indicator 3", KELDOR_HOSTTYPE_BINARY, true, 3, 0, -10305},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bed.error().clear();
        // A local copy, because the table is const and the parameter needs a writable indicator.
        KELDOR_Length indicator = c.indicator;
        const Bytes row = write(translator(), c.hosttype, nullptr, c.hasIndicator ? &indicator : nullptr,
                                c.byteslength, false, c.error == 0 ? KELDOR_OK : KELDOR_NOT_OK);
        if (c.error == 0) {
            // An empty text here is a STRING with length 0, two bytes in all. The blank for an
            // empty text belongs to the base appends, not to this path.
            EXPECT_EQ(row, (Bytes{TypeCode_STRING, 0}));
        } else {
            EXPECT_EQ(bed.errorCode(), c.error);
            EXPECT_TRUE(row.empty());
        }
    }
}

// Memory of 2^31 + 4096 readable bytes without a zero byte, made of one
// small file mapped many times over, so the search for a terminator can run
// its whole range.
class NoTerminatorMemory {
public:
    // A failing step returns early with m_base still null, which the test takes as the sign to
    // skip.
    NoTerminatorMemory() {
        const std::size_t chunk = 64u << 20;
        // 2^31 bytes plus one chunk of 64 MiB, which makes 33 mappings. The extra chunk keeps a
        // search that runs to the 2 GiB mark, or slightly beyond it, inside readable memory.
        const std::size_t total = (std::size_t(1) << 31) + chunk;
        m_fd = memfd_create("keldor-no-terminator", 0);
        if (m_fd < 0 || ftruncate(m_fd, off_t(chunk)) != 0) return;
        void* fill = mmap(nullptr, chunk, PROT_READ | PROT_WRITE, MAP_SHARED, m_fd, 0);
        if (fill == MAP_FAILED) return;
        // No byte is zero, so neither a two-byte nor a four-byte unit can pass for a terminator,
        // whatever the alignment.
        std::memset(fill, 'A', chunk);
        // The bytes stay in the memory file after this mapping is gone, and the mappings below
        // show them again.
        munmap(fill, chunk);
        // The whole address range is reserved first. MAP_FIXED replaces whatever lies at its
        // address, so it must be used only inside a range that this object owns.
        void* area = mmap(nullptr, total, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (area == MAP_FAILED) return;
        m_base = static_cast<unsigned char*>(area);
        m_size = total;
        for (std::size_t at = 0; at < total; at += chunk) {
            // Each chunk maps the same file from offset 0, so the 2 GiB of addresses are backed by
            // 64 MiB of memory.
            if (mmap(m_base + at, chunk, PROT_READ, MAP_SHARED | MAP_FIXED, m_fd, 0) == MAP_FAILED) {
                m_base = nullptr;
                return;
            }
        }
    }
    ~NoTerminatorMemory() {
        if (m_size != 0) munmap(m_base != nullptr ? m_base : nullptr, m_size);
        if (m_fd >= 0) close(m_fd);
    }
    const unsigned char* data() const { return m_base; }

private:
    int m_fd = -1;
    unsigned char* m_base = nullptr;
    std::size_t m_size = 0;
};

TEST_F(TranslatorInput, WideTextWithoutTerminatorInItsRangeIsRefused) {
    NoTerminatorMemory memory;
    // A machine that cannot give the mapping says nothing about the readers, so the test is
    // skipped and not failed.
    if (memory.data() == nullptr) GTEST_SKIP() << "cannot map 2 GiB of address space";
    keldor::test::BaseOnlyTranslator base(1, 1, keldor::test::parameterDescription(TypeCode_VARCHAR1, 10),
                                         bed.statement);
    PlainGenericTranslator& t = translator();
    ParametersBuffer buffer(64);
    // The readers share these through reference captures. The indicator asks for a terminator
    // search, and the buffer length 0 in the calls sets no bound of its own.
    KELDOR_Length nts = KELDOR_IND_NTS, offset = 0;
    // Each reader scans to the largest field: a run of the test command
    // takes one of them.
    const std::function<void()> readers[] = {
        [&] {
            EXPECT_EQ(t.translateUCS2BEInput(buffer.part, bed.statement, memory.data(), &nts, 0, false), KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), -10307);
        },
        [&] {
            // Here the terminate flag asks for the search, with no indicator present, and the unit
            // searched for is four bytes wide.
            EXPECT_EQ(t.translateUCS4LEInput(buffer.part, bed.statement, memory.data(), nullptr, 0, true),
                      KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), -10307);
        },
        [&] {
            EXPECT_EQ(
                base.appendUCS2LEInput(buffer.part, bed.statement, memory.data(), &nts, 0, false, offset, nullptr, false),
                KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), -10307);
        },
        [&] {
            // Calls the length function directly: it reports the missing terminator by returning
            // false, without a translator or an error entry.
            KELDOR_Length length = 0;
            EXPECT_FALSE(ucs2_datalength(memory.data(), &nts, 0, length, true, false, false));
        },
    };
    const keldor::test::SweepPlan plan("wide_text_without_terminator");
    plan.visit(std::size(readers), 1, [&](std::size_t index) {
        bed.error().clear();
        readers[index]();
    });
    // Finding the length comes before writing, so a failed search leaves the row empty.
    EXPECT_EQ(buffer.row(), Bytes{});
}

} // namespace

// A table (KELDOR_HOSTTYPE_QUIB_ITAB) is the value of a table parameter
// alone: its placeholder for a QUIB_ITAB or TABLE parameter; any other
// parameter refuses it as a conversion it does not support, given whole or
// as a piece at execution, whatever the indicator, and writes nothing.
TEST_F(TranslatorInput, ATableIsTheValueOfATableParameterAlone) {
    // The first two columns take a table. The rest stand for integer, text and decimal columns,
    // which must refuse it.
    const struct {
        unsigned char column;
        bool takes;
    } columns[] = {{TypeCode_QUIB_ITAB, true}, {TypeCode_TABLE, true}, {TypeCode_INT, false},
                   {TypeCode_VARCHAR1, false}, {TypeCode_DECIMAL, false}};
    // The content does not matter, since the placeholder is written without reading the table.
    unsigned char table[48] = {};
    for (const auto& c : columns) {
        // A plain length, NULL and DEFAULT: for a refusing column the three must end alike, which
        // shows that the table check comes before the indicator is looked at.
        for (const KELDOR_Length given : {KELDOR_Length(sizeof table), KELDOR_IND_NULL, KELDOR_IND_DEFAULT}) {
            SCOPED_TRACE(std::to_string(c.column) + " indicator " + std::to_string(given));
            KELDOR_Length indicator = given;
            bed.error().clear();
            // A table column accepts the plain length and NULL. DEFAULT is refused there too, as
            // it is for other parameters.
            const Bytes whole = write(translator(c.column), KELDOR_HOSTTYPE_QUIB_ITAB, table, &indicator,
                                      sizeof table, false, c.takes && given != KELDOR_IND_DEFAULT ? KELDOR_OK
                                                                                                  : KELDOR_NOT_OK);
            if (!c.takes) {
                EXPECT_EQ(Bytes{}, whole);
                EXPECT_EQ(-10404, bed.errorCode());
            } else if (given == KELDOR_IND_NULL) {
                // Only the size is checked: a NULL is one type code without data.
                EXPECT_EQ(1u, whole.size());
            } else if (given != KELDOR_IND_DEFAULT) {
                EXPECT_EQ(Bytes{TypeCode_QUIB_ITAB}, whole);
            }
            // The rest concerns the refusal of a piece at execution, so columns that take tables
            // stop here.
            if (c.takes) continue;
            bed.error().clear();
            // The parameter is bound without value or indicator; putData receives both as
            // arguments, as it does for data supplied at execution.
            ParametersBuffer buffer(256);
            Parameter p(KELDOR_HOSTTYPE_QUIB_ITAB, false, nullptr, nullptr, 0);
            KELDOR_Length offset = 0;
            bool nullordefault = false, integral = false;
            EXPECT_EQ(KELDOR_NOT_OK, translator(c.column).putData(buffer.part, table, &indicator, p, offset,
                                                                  nullordefault, integral, bed.statement,
                                                                  Parameter::DEFAULT_SCALE, nullptr, true));
            EXPECT_EQ(-10404, bed.errorCode());
            EXPECT_EQ(Bytes{}, buffer.row());
        }
    }
}

TEST_F(TranslatorInput, DataAtExecutionWithoutAddressReadsNoValueThere) {
    // A value given at execution may come without an address. Text and
    // binary inputs take the data as bytes and are still reached (the
    // generic text input then refuses the indicator); numbers, structures
    // and decimal forms would be read at address 0. (LOB handles: beside
    // the LOB translator.)
    struct Case {
        const char* what;
        KELDOR_HostType hosttype;
        unsigned char column;
        KELDOR_Length indicator;
        int error;
    } cases[] = {
        {"INT4", KELDOR_HOSTTYPE_INT4, TypeCode_INT, KELDOR_IND_DATA_AT_EXEC, -10305},
        {"INT4, announced length", KELDOR_HOSTTYPE_INT4, TypeCode_INT, -150, -10305},
        {"DOUBLE", KELDOR_HOSTTYPE_DOUBLE, TypeCode_DOUBLE, KELDOR_IND_DATA_AT_EXEC, -10305},
        {"ODBCTIMESTAMP", KELDOR_HOSTTYPE_ODBCTIMESTAMP, TypeCode_VARCHAR1, KELDOR_IND_DATA_AT_EXEC, -10305},
        {"ODBCNUMERIC", KELDOR_HOSTTYPE_ODBCNUMERIC, TypeCode_DECIMAL, KELDOR_IND_DATA_AT_EXEC, -10305},
        {"DECFLOAT", KELDOR_HOSTTYPE_DECFLOAT_IBM, TypeCode_DECIMAL, KELDOR_IND_DATA_AT_EXEC, -10305},
        {"ASCII", KELDOR_HOSTTYPE_ASCII, TypeCode_VARCHAR1, KELDOR_IND_DATA_AT_EXEC, -10307},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        bed.error().clear();
        // Each case has its own translator because the column type changes with it.
        PlainGenericTranslator t(1, 1, keldor::test::parameterDescription(c.column, 30), bed.statement);
        ParametersBuffer buffer(256);
        KELDOR_Length indicator = c.indicator;
        // The byte length is 0, so ASCII would pass as an empty value in any case. For the number
        // types it gives no way round the address check, as they have no empty form.
        Parameter p(c.hosttype, false, nullptr, &indicator, 0);
        EXPECT_EQ(t.translateInput(buffer.part, p, bed.statement, 0, 0, Parameter::DEFAULT_SCALE, false),
                  KELDOR_NOT_OK);
        // The two codes show how far the value came: -10305 is the refusal of the null address in
        // translateInput, while -10307 comes from the text input, so the dispatch was reached.
        EXPECT_EQ(bed.errorCode(), c.error);
        EXPECT_EQ(buffer.row(), Bytes{});
    }
    // The internal-table placeholder reads nothing at the address.
    KELDOR_Length indicator = KELDOR_IND_DATA_AT_EXEC;
    // A table is not a type whose value is read at the address, so the indicator lets it pass and
    // one type code is written.
    EXPECT_EQ(write(translator(TypeCode_TABLE), KELDOR_HOSTTYPE_QUIB_ITAB, nullptr, &indicator),
              Bytes{TypeCode_QUIB_ITAB});
}
