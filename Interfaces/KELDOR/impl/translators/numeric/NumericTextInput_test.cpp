// Parameter inputs of the numeric family: INT text and int, REAL/DOUBLE
// text and BOOLEAN text, decoded by the test server's wire codec.
#include <gtest/gtest.h>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/BooleanTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DoubleTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/IntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/NumericTranslatorTesting.hpp"
#include "tests/support/UnterminatedText.hpp"

namespace {

using namespace keldor::test::translator_tests;
using L = KELDOR_Length;
namespace TC = Communication::Protocol;

// Checks what the numeric translators write for parameter inputs and how they refuse bad ones. The
// Inputs fixture ties its translators to one test bed; a test runs an input into a
// ParametersBuffer and compares the resulting row, either as decoded fields or as raw hex. The
// decimal separator and the last error are state shared through the bed. Tests therefore set the
// separator before the input that depends on it, and clear the error where a code left by an
// earlier call could be mistaken for a new one.
const unsigned char* bytesOf(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// Writes each code unit low byte first, so U+002C becomes 2C 00. The result has two bytes for each
// unit, and its size serves as the length indicator.
std::string utf16le(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        out += char(c & 0xFF);
        out += char(c >> 8);
    }
    return out;
}

struct Inputs : ::testing::Test {
    // Must stay the first member: members are constructed in order of declaration, and the
    // translators below take bed.statement.
    TranslatorTestBed bed;
    IntTranslator integer{1, 1, keldor::test::parameterDescription(TC::TypeCode_INT), bed.statement};
    DoubleTranslator dbl{1, 1, keldor::test::parameterDescription(TC::TypeCode_DOUBLE), bed.statement};
    BooleanTranslator boolean{1, 1, keldor::test::parameterDescription(TC::TypeCode_BOOLEAN), bed.statement};

    // The fields that an ASCII input writes, as the codec reads them.
    std::string sentAscii(GenericTranslator& t, const std::string& text) {
        ParametersBuffer buffer(128);
        // The indicator holds the exact length of the text, so the 128 passed as buffer length
        // doesn't lengthen it.
        L li = L(text.size());
        EXPECT_EQ(t.translateAsciiInput(buffer.part, bed.statement, bytesOf(text), &li, 128, false, false), KELDOR_OK)
            << text << " " << bed.errorText();
        return keldor::test::decodedFields(buffer.row());
    }
};

// UTF-8 of text without surrogates.
std::string utf8Of(const std::u16string& s) {
    std::string out;
    for (char16_t c : s) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            // U+00C2 becomes C3 82: the upper bits 3 go into the lead byte and the lower six bits,
            // 2, into the second.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else {
            // A surrogate would land here and give bytes such as ED A0 80, which the UTF-8 input
            // refuses as malformed.
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The decoded form of a row with one field of type code 29, STRING. The text is inserted
// unchanged, so callers must write it already escaped as the codec prints it.
std::string stringField(const std::string& text) { return "[[29,\"" + text + "\"]]"; }

TEST_F(Inputs, IntegerTextIsSentWholeWithTheSeparatorAsPoint) {
    struct Case {
        char separator;
        const char* text;
        const char* sent;
    };
    // Only leading white space goes: "7  " keeps its blanks, and a text of blanks alone becomes an
    // empty value. With ',' as separator a point in the text stays a point. "abc" is accepted too,
    // as the input doesn't parse the number.
    const Case cases[] = {
        {'.', "42", "42"},        {'.', "12.9", "12.9"},  {'.', "1.5E3", "1.5E3"}, {'.', "-0.5", "-0.5"},
        {'.', ".5", ".5"},        {'.', "   ", ""},        {'.', "12,9", "12,9"},   {',', "12,9", "12.9"},
        {',', "12.9", "12.9"},    {'.', "\t  7", "7"},     {'.', "7  ", "7  "},     {'.', "\v\f\r\n8", "8"},
        {'.', "abc", "abc"},
    };
    for (const Case& c : cases) {
        // The INT translator was built before this call, yet the new separator takes effect: it is
        // read at each input, not kept from construction.
        KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, c.separator);
        EXPECT_EQ(sentAscii(integer, c.text), stringField(c.sent)) << c.text << " separator " << c.separator;
    }
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, '.');
}

TEST_F(Inputs, IntegerWideAndUtf8Text) {
    // UCS-2 LE: the unit 0x002C is the separator, 0x2C00 is not.
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, ',');
    // The bytes are 20 00, 31 00, 32 00, 2C 00, 35 00, 00 2C. The blank is dropped, the unit 2C 00
    // becomes the point, and the last unit has 2C as its high byte.
    const std::string wide = utf16le(u" 12,5\u2C00");
    ParametersBuffer buffer(64);
    L li = L(wide.size());
    ASSERT_EQ(integer.translateUCS2LEInput(buffer.part, bed.statement, bytesOf(wide), &li, 64, false), KELDOR_OK);
    // The codec's JSON escapes what is not ASCII.
    EXPECT_EQ(keldor::test::decodedFields(buffer.row()), stringField(R"(12.5\u2c00)"));
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, '.');

    // UTF-8 is decoded as UTF-8, not byte by byte.
    ParametersBuffer utf8(64);
    // The literal is split because a hex escape takes every hex digit that follows, and the 5
    // would become part of it. C3 A9 is the single character U+00E9; taken byte by byte it would
    // be sent as two.
    const std::string text = "\xC3\xA9" "5";
    li = L(text.size());
    ASSERT_EQ(integer.translateUTF8Input(utf8.part, bed.statement, bytesOf(text), &li, 64, false), KELDOR_OK);
    EXPECT_EQ(keldor::test::decodedFields(utf8.row()), stringField(R"(\u00e95)"));

    // A character beyond the BMP goes out as a CESU-8 surrogate pair.
    ParametersBuffer supplementary(64);
    // The four bytes F0 9D 9F 98 are U+1D7D8, which UTF-16 writes as the pair D835 DFD8.
    const std::string four = "1\xF0\x9D\x9F\x98";
    li = L(four.size());
    ASSERT_EQ(integer.translateUTF8Input(supplementary.part, bed.statement, bytesOf(four), &li, 64, false), KELDOR_OK);
    // 1d is the type code 29 and 07 the byte length: one byte for "1" and three for each
    // surrogate, ED A0 B5 and ED BF 98.
    EXPECT_EQ(keldor::test::toHex(supplementary.row()), "1d0731eda0b5edbf98");
    EXPECT_EQ(keldor::test::decodedFields(supplementary.row()), stringField(R"(1\ud835\udfd8)"));

    // In order: an overlong form, a sequence cut short, an encoded surrogate, and a code point
    // above U+10FFFF.
    for (const std::string& bad : {std::string("\xC0\xAF"), std::string("1\xE2\x82"), std::string("\xED\xA0\x80"),
                                  std::string("\xF4\x90\x80\x80")}) {
        ParametersBuffer refused(64);
        // The image is taken before the call, to show that a refused input leaves nothing half
        // written in the part.
        const auto before = refused.image();
        li = L(bad.size());
        bed.error().clear();
        EXPECT_EQ(integer.translateUTF8Input(refused.part, bed.statement, bytesOf(bad), &li, 64, false), KELDOR_NOT_OK);
        EXPECT_EQ(bed.errorCode(), -10427);
        EXPECT_EQ(refused.image(), before);
    }
}

// The separator is one character whatever the encoding: a byte of 0x80 or
// above stands for the code point of that value, as it does in UCS-2, so a
// UTF-8 text is sent as its UCS-2 form is. A byte inside a multi-byte UTF-8
// character is no separator: turning it into a point would break the
// character and refuse a well-formed text.
TEST_F(Inputs, UTF8TextMeetsTheSeparatorAsUCS2TextDoes) {
    struct Case {
        char separator;
        std::u16string text;
        std::string sent;  // the STRING field's value, as the codec escapes it
    };
    // In the last case the UTF-8 bytes are C3 99 D9 AB. A search by bytes would hit the D9 inside
    // the second character; the search by characters finds U+00D9 at the start and makes that the
    // point.
    const Case cases[] = {
        {',', u"1,5", "1.5"},
        {'\xC2', u"1\u00B75", R"(1\u00b75)"},   // U+00B7 is C2 B7 in UTF-8
        {'\xC2', u"1\u00C25", "1.5"},           // U+00C2 is C3 82 in UTF-8
        {'\xD9', u"1\u066B5", R"(1\u066b5)"},   // D9 AB
        {'\xD9', u"\u00D9\u066B", R"(.\u066b)"},
    };
    auto check = [&](GenericTranslator& t, const Case& c, const std::string& what) {
        const std::string utf8 = utf8Of(c.text);
        const std::string ucs2 = utf16le(c.text);
        ParametersBuffer fromUtf8(64), fromUcs2(64);
        L li8 = L(utf8.size()), li2 = L(ucs2.size());
        bed.error().clear();
        EXPECT_EQ(t.translateUTF8Input(fromUtf8.part, bed.statement, bytesOf(utf8), &li8, 64, false), KELDOR_OK)
            << what << " " << bed.errorText();
        EXPECT_EQ(t.translateUCS2LEInput(fromUcs2.part, bed.statement, bytesOf(ucs2), &li2, 64, false), KELDOR_OK)
            << what << " " << bed.errorText();
        // Only the UTF-8 row is decoded; the hex comparison that follows extends the result to the
        // UCS-2 row.
        EXPECT_EQ(keldor::test::decodedFields(fromUtf8.row()), stringField(c.sent)) << what;
        EXPECT_EQ(keldor::test::toHex(fromUtf8.row()), keldor::test::toHex(fromUcs2.row())) << what;
    };
    for (const Case& c : cases) {
        const std::string separator = std::to_string(static_cast<unsigned char>(c.separator));
        KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, c.separator);
        check(integer, c, "INT separator " + separator + " sent " + c.sent);
        // DECIMAL takes the connection's separator when it is made.
        DecimalTranslator decimal{1, 1, keldor::test::parameterDescription(TC::TypeCode_DECIMAL, 10, 2),
                                  bed.statement};
        check(decimal, c, "DECIMAL separator " + separator + " sent " + c.sent);
    }
    // Every value the separator can take: its character is the point in
    // one-byte, UTF-8 and UCS-2 text alike.
    for (int b = 1; b < 256; ++b) {
        // A separator equal to the first digit would match there: "115" would go out as ".15" and
        // not as the "1.5" expected below.
        if (b == '.' || b == '1' || b == '5') continue;
        KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, static_cast<char>(b));
        const std::u16string text = {u'1', static_cast<char16_t>(b), u'5'};
        // From 0x80 up the three forms differ in length: three bytes in one-byte text, four in
        // UTF-8 and six in UCS-2. The row must be the same for all of them.
        const std::string forms[] = {std::string{'1', static_cast<char>(b), '5'}, utf8Of(text), utf16le(text)};
        // The numbers are the encodings N of send: 1 ASCII, 4 UTF-8, 3 UCS-2 little-endian.
        for (int n : {1, 4, 3}) {
            const std::string& form = forms[n == 1 ? 0 : n == 4 ? 1 : 2];
            ParametersBuffer buffer(64);
            L li = L(form.size());
            bed.error().clear();
            EXPECT_EQ(keldor::test::inputText(integer, n, buffer.part, bed.statement, bytesOf(form), &li, 64),
                      KELDOR_OK)
                << "encoding " << n << " separator " << b << " " << bed.errorText();
            // Type code 29, length 3, then the characters "1.5".
            EXPECT_EQ(keldor::test::toHex(buffer.row()), "1d03312e35") << "encoding " << n << " separator " << b;
        }
    }
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, '.');
}

TEST_F(Inputs, IntegerHostIntAndFullPart) {
    ParametersBuffer buffer(16);
    const int maximum = 2147483647;
    ASSERT_EQ(integer.translateInput(buffer.part, bed.statement, maximum, nullptr), KELDOR_OK);
    // A host int is sent in binary, not as a STRING: the byte 03, then 0x7FFFFFFF with its low
    // byte first.
    EXPECT_EQ(keldor::test::toHex(buffer.row()), "03ffffff7f");
    // The value needs five bytes, so a part with room for four reports itself full and must stay
    // unchanged.
    ParametersBuffer small(4);
    const auto before = small.image();
    EXPECT_EQ(integer.translateInput(small.part, bed.statement, maximum, nullptr), KELDOR_BUFFER_FULL);
    EXPECT_EQ(small.image(), before);
}

TEST_F(Inputs, LengthIndicators) {
    // The split keeps the 3 out of the octal escape, and the explicit size 4 keeps the constructor
    // from stopping at the zero byte.
    const std::string text("12\0" "3", 4);
    for (GenericTranslator* t : {static_cast<GenericTranslator*>(&integer), static_cast<GenericTranslator*>(&dbl)}) {
        ParametersBuffer buffer(64);
        L nts = KELDOR_IND_NTS;
        ASSERT_EQ(t->translateAsciiInput(buffer.part, bed.statement, bytesOf(text), &nts, 4, false, false), KELDOR_OK);
        EXPECT_EQ(keldor::test::decodedFields(buffer.row()), stringField("12"));
        // Of the negative indicators only -3, the terminated form, is accepted; these others give
        // the length error whatever the buffer holds.
        for (L bad : {L(-4), L(-5), L(-2)}) {
            bed.error().clear();
            EXPECT_EQ(t->translateAsciiInput(buffer.part, bed.statement, bytesOf(text), &bad, 4, false, false),
                      KELDOR_NOT_OK);
            EXPECT_EQ(bed.errorCode(), -10307);
        }
    }
}

TEST_F(Inputs, TerminatedTextWithoutBufferLengthIsLookedForWithinTheLargestField) {
    const keldor::test::UnterminatedText text;
    // Without the mapping there is no text to search, so the test is skipped rather than failed.
    if (!text.ready()) GTEST_SKIP() << "cannot map the unterminated text";
    L nts = KELDOR_IND_NTS;
    ParametersBuffer buffer(64);
    // Buffer length 0 with a terminated one-byte text takes the strnlen branch of hostTextLength.
    // The search reaches its limit without a zero byte, and the input fails with the length error.
    EXPECT_EQ(integer.translateAsciiInput(buffer.part, bed.statement, text.data(), &nts, 0, false, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    // Cleared so that the same code, expected again below, can only come from the BOOLEAN input.
    bed.error().clear();
    EXPECT_EQ(boolean.translateAsciiInput(buffer.part, bed.statement, text.data(), &nts, 0, false, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
}

TEST_F(Inputs, FloatingTextKeepsItsSeparator) {
    // With ',' set on the connection, "1,5  " still goes out with its comma: DOUBLE text doesn't
    // follow the connection's separator.
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, ',');
    EXPECT_EQ(sentAscii(dbl, "  1.5"), stringField("1.5"));
    EXPECT_EQ(sentAscii(dbl, "1,5  "), stringField("1,5  "));
    EXPECT_EQ(sentAscii(dbl, " \t"), stringField(""));
    KELDOR::ConnectionTesting::setDecimalSeparator(bed.connection, '.');
    // A blank and "7" in UCS-2 little-endian. The blank is skipped as a two-byte unit, and the
    // digit takes one byte in the STRING value.
    const unsigned char seven[] = {0x20, 0x00, 0x37, 0x00};
    ParametersBuffer buffer(64);
    L li = 4;
    ASSERT_EQ(dbl.translateUCS2LEInput(buffer.part, bed.statement, seven, &li, 4, false), KELDOR_OK);
    EXPECT_EQ(keldor::test::toHex(buffer.row()), "1d0137");
}

// Each translator passes over the leading white space its own rule names:
// INT the C locale's six characters in every encoding; REAL and DOUBLE
// those in one-byte text, and in UCS-2 and UCS-4 only blank, tab, carriage
// return and line feed; DECIMAL only those four in every encoding. A
// character that is not passed over goes to the server with the number.
TEST_F(Inputs, LeadingWhiteSpaceFollowsEachTranslatorsRule) {
    DecimalTranslator decimal{1, 1, keldor::test::parameterDescription(TC::TypeCode_DECIMAL, 10, 2), bed.statement};
    const std::string fourSpaces = "\t\n\r ";
    // Vertical tab and form feed are the two characters that tell the rules apart.
    const std::string cLocaleSpaces = "\t\n\v\f\r ";
    struct Rule {
        const char* name;
        GenericTranslator* t;
        std::string oneByteSpaces;
        std::string wideSpaces;
    } rules[] = {
        {"INT", &integer, cLocaleSpaces, cLocaleSpaces},
        {"DOUBLE", &dbl, cLocaleSpaces, fourSpaces},
        {"DECIMAL", &decimal, fourSpaces, fourSpaces},
    };
    for (const Rule& rule : rules) {
        for (const keldor::test::TextEncoding& e : keldor::test::textEncodings()) {
            for (char c : cLocaleSpaces) {
                const std::string& spaces = e.unit == 1 ? rule.oneByteSpaces : rule.wideSpaces;
                // A character outside the rule must arrive in front of the digit: DECIMAL given a
                // vertical tab and "5" sends the two bytes 0B 35.
                const std::string sent = spaces.find(c) != std::string::npos ? "5" : std::string(1, c) + "5";
                const std::vector<unsigned char> text = keldor::test::encodedText(std::string(1, c) + "5", e.n);
                ParametersBuffer buffer(64);
                L li = L(text.size());
                bed.error().clear();
                ASSERT_EQ(keldor::test::inputText(*rule.t, e.n, buffer.part, bed.statement, text.data(), &li, 64),
                          KELDOR_OK)
                    << bed.errorText();
                // Built as raw bytes, since the decoded form would show control characters
                // escaped. The texts are one or two characters long, so one byte holds the length.
                std::vector<unsigned char> want = {TC::TypeCode_STRING, static_cast<unsigned char>(sent.size())};
                want.insert(want.end(), sent.begin(), sent.end());
                EXPECT_EQ(keldor::test::toHex(buffer.row()), keldor::test::toHex(want))
                    << rule.name << " " << e.name << " code point " << int(c);
            }
        }
    }
}

TEST_F(Inputs, BooleanTextForms) {
    struct Case {
        std::string text;
        L length;  // -3: terminated
        int sent;  // -1: refused
    };
    // Case doesn't matter, but blanks are not passed over, so " TRUE" and "TRUE " are refused. An
    // empty text gives 1, as "Unknown" does. The length decides what is read: "TRUEX" is true with
    // length 4 and refused with 5. A zero byte ends the text even under an explicit length, as the
    // case with length 6 shows.
    const Case cases[] = {
        {"TRUE", 4, 2},  {"true", 4, 2},  {"tRuE", 4, 2},   {"false", 5, 0},  {"Unknown", 7, 1}, {"1", 1, 2},
        {"0", 1, 0},     {"", 0, 1},      {" TRUE", 5, -1}, {"TRUE ", 5, -1}, {"01", 2, -1},    {"yes", 3, -1},
        {"T", 1, -1},    {"2", 1, -1},    {"TRUEX", 4, 2},  {"TRUEX", 5, -1}, {std::string("TRUE\0X", 6), 6, 2},
        {std::string("\0", 1), -3, 1},
    };
    for (const Case& c : cases) {
        ParametersBuffer buffer(16);
        const auto before = buffer.image();
        L li = c.length;
        bed.error().clear();
        // The size of the text is passed as buffer length, so the terminated case looks for its
        // zero byte within that one byte.
        const KELDOR_Retcode rc =
            boolean.translateAsciiInput(buffer.part, bed.statement, bytesOf(c.text), &li, L(c.text.size()), false, false);
        if (c.sent < 0) {
            EXPECT_EQ(rc, KELDOR_NOT_OK) << c.text;
            EXPECT_EQ(bed.errorCode(), -10427);
            EXPECT_NE(bed.errorText().find("to BOOLEAN failed"), std::string::npos) << bed.errorText();
            EXPECT_EQ(buffer.image(), before);
        } else {
            ASSERT_EQ(rc, KELDOR_OK) << c.text;
            // 1c is the first byte of each BOOLEAN field; the value follows as a single byte 00,
            // 01 or 02.
            EXPECT_EQ(keldor::test::toHex(buffer.row()), "1c0" + std::to_string(c.sent)) << c.text;
        }
    }
}

TEST_F(Inputs, BooleanWideTextAndLimits) {
    const std::string trueLE = utf16le(u"TRUE");
    std::string trueBE;
    // Swaps the two bytes of each unit, which turns the little-endian text into its big-endian
    // form.
    for (std::size_t i = 0; i < trueLE.size(); i += 2) trueBE += std::string{trueLE[i + 1], trueLE[i]};
    // Five characters of four bytes each; the size is explicit because the text has zero bytes
    // after its first character.
    const std::string falseUCS4LE("f\0\0\0a\0\0\0l\0\0\0s\0\0\0e\0\0\0", 20);
    const std::string accented = utf16le(u"TRU\u00C9");
    ParametersBuffer buffer(64);
    L li = 8;
    ASSERT_EQ(boolean.translateUCS2LEInput(buffer.part, bed.statement, bytesOf(trueLE), &li, 8, false), KELDOR_OK);
    ASSERT_EQ(boolean.translateUCS2BEInput(buffer.part, bed.statement, bytesOf(trueBE), &li, 8, false), KELDOR_OK);
    li = 20;
    ASSERT_EQ(boolean.translateUCS4LEInput(buffer.part, bed.statement, bytesOf(falseUCS4LE), &li, 20, false), KELDOR_OK);
    // The three inputs went into the same part, so their fields follow one another: true, true,
    // false.
    EXPECT_EQ(keldor::test::toHex(buffer.row()), "1c021c021c00");
    li = 8;
    EXPECT_EQ(boolean.translateUCS2LEInput(buffer.part, bed.statement, bytesOf(accented), &li, 8, false), KELDOR_NOT_OK);
    // Wide text longer than the narrowing buffer: refused, never overrun.
    const std::string longText = utf16le(std::u16string(600, u'1'));
    // 600 units make 1200 bytes. The length itself is valid, so the error is the failed conversion
    // and not the length error.
    li = L(longText.size());
    bed.error().clear();
    EXPECT_EQ(boolean.translateUCS2LEInput(buffer.part, bed.statement, bytesOf(longText), &li, li, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10427);
    // One byte left: the part stays as it is.
    ParametersBuffer full(1);
    const auto before = full.image();
    li = 4;
    EXPECT_EQ(boolean.translateAsciiInput(full.part, bed.statement, bytesOf("TRUE"), &li, 4, false, false),
              KELDOR_BUFFER_FULL);
    EXPECT_EQ(full.image(), before);
    const unsigned char bytes[] = {0xFF, 0, 1, 2};
    // Only FF marks a null here. The value 1, which "Unknown" is sent as, is not null to isNull.
    EXPECT_TRUE(boolean.isNull(bytes, bed.statement));
    for (int i = 1; i < 4; ++i) EXPECT_FALSE(boolean.isNull(bytes + i, bed.statement));
    int out = 0;
    bed.error().clear();
    // The byte is 2, the value that TRUE is sent as; reading it into a host int is refused.
    EXPECT_EQ(boolean.translateOutput(bytes + 3, out, nullptr, bed.statement), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10404);
}

} // namespace
