// The binary translator: piecewise byte and hexadecimal output against
// Python's bytes.hex().upper(), binary parameters whole and in pieces and
// text parameters decoded by the test server's codec.
#include "Interfaces/KELDOR/impl/translators/character/BinaryTranslator.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "Interfaces/KELDOR/impl/translators/character/CharacterTranslatorTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace keldor::test::translator_tests;
using keldor::test::FieldCase;
using keldor::test::rowField;

// Byte i is (i * 37 + seed) mod 256, so the default starts 7, 44, 81. As 37 is odd the sequence
// repeats only after 256 bytes, which makes a lost, doubled or shifted piece visible. The Python
// expressions in the parameter tests repeat this formula with seed 7 and must change together with
// it.
Bytes counting(std::size_t n, unsigned seed = 7) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 37 + seed);
    return b;
}

// The bed is declared before the translator because the translator's initializer already uses the
// bed's statement.
struct BinaryColumn : ::testing::Test {
    TranslatorTestBed bed;
    BinaryTranslator t{2, keldor::test::columnDescription(TypeCode_VARBINARY, 300), bed.statement};
};

TEST_F(BinaryColumn, NullAndBytesPiecewise) {
    EXPECT_TRUE(t.isNull(Bytes{0xFF}.data(), bed.statement));
    EXPECT_FALSE(t.isNull(Bytes{0x00}.data(), bed.statement));
    EXPECT_FALSE(t.isNull(nullptr, bed.statement));

    const Bytes value = counting(10);
    const Bytes field = rowField(value);
    // All three are carried from call to call: `offset` is the read position, counted from 1, and
    // is what makes each call continue where the last one stopped.
    KELDOR_Length offset = 1, dataoffset = 0, indicator = 0;
    Bytes got;
    // Each indicator is what was left before the call: 10 bytes, then 10 - 4 = 6, then 6 - 4 = 2,
    // which fits and ends with KELDOR_OK.
    const std::pair<KELDOR_Retcode, KELDOR_Length> steps[] = {
        {KELDOR_DATA_TRUNC, 10}, {KELDOR_DATA_TRUNC, 6}, {KELDOR_OK, 2}};
    for (auto [rc, ind] : steps) {
        char buf[4] = {};
        EXPECT_EQ(t.appendBinaryOutput(field.data(), buf, 4, &indicator, bed.statement, dataoffset, offset, nullptr),
                  rc);
        EXPECT_EQ(indicator, ind);
        // The last piece fills only 2 of the 4 buffer bytes, so the smaller of buffer size and
        // remaining length is taken.
        got.insert(got.end(), buf, buf + std::min<KELDOR_Length>(4, ind));
    }
    EXPECT_EQ(got, value);
    char buf[4];
    // With the read position past the end, the result is an explicit end of data and not an empty
    // piece.
    EXPECT_EQ(t.appendBinaryOutput(field.data(), buf, 4, &indicator, bed.statement, dataoffset, offset, nullptr),
              KELDOR_NO_DATA_FOUND);
    // A start other than 0 inside the output buffer is refused for binary output. The error text
    // is compared in full, so its module name and number are part of the expected result.
    dataoffset = 1;
    EXPECT_EQ(t.appendBinaryOutput(field.data(), buf, 4, &indicator, bed.statement, dataoffset, offset, nullptr),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Feature (output of binary data at offset in output buffer) not implemented yet in "
                               "module: Interfaces/KELDOR/impl/BinaryTranslator line: 270");
    // The whole value into a large buffer.
    char whole[16];
    EXPECT_EQ(t.translateBinaryOutput(field.data(), whole, 16, &indicator, bed.statement), KELDOR_OK);
    EXPECT_EQ(Bytes(whole, whole + 10), value);
}

TEST_F(BinaryColumn, HexadecimalTextAgainstPython) {
    // Values of 0, 3 and 300 bytes read in pieces of several buffer sizes,
    // with and without terminator; the concatenation must be Python's hex.
    for (std::size_t size : {0u, 3u, 300u}) {
        // The 3-byte value has a byte below 0x10 and bytes with letter digits, so a missing
        // leading zero or lower-case digits would show.
        const Bytes value = size == 3 ? Bytes{0x01, 0xAB, 0xFF} : counting(size);
        const Bytes field = rowField(value);
        const std::string expected =
            keldor::test::runPython("print(bytes.fromhex('" + keldor::test::toHex(value.data(), value.size()) +
                                    "').hex().upper())");
        // Lengths 6 and 7 cover both parities. With a terminator, 6 leaves room for 4 digits and 7
        // for 6; without one, both take 6 digits and the seventh character stays unused.
        for (KELDOR_Length buffer : {KELDOR_Length(6), KELDOR_Length(7), KELDOR_Length(64), KELDOR_Length(1000)}) {
            for (bool terminate : {false, true}) {
                std::string text;
                KELDOR_Length offset = 1, indicator = -1;
                // Starting as truncated lets the loop run at least once, which the empty value
                // needs too. The guard only stops a translator that makes no progress: the longest
                // run, 300 bytes at 2 bytes a call, takes 150 calls.
                KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
                for (int guard = 0; rc == KELDOR_DATA_TRUNC && guard < 1000; ++guard) {
                    std::string buf(std::size_t(buffer), '#');
                    // Every pass writes to a fresh buffer, so the write position starts at 0 again
                    // while the read position `offset` lives on outside the loop.
                    KELDOR_Length dataoffset = 0;
                    const KELDOR_Length before = offset;
                    rc = t.appendAsciiOutput(field.data(), buf.data(), buffer, &indicator, terminate, false,
                                             bed.statement, dataoffset, offset, nullptr, nullptr);
                    ASSERT_NE(rc, KELDOR_NOT_OK);
                    // Two digits for each byte not yet read before this call: for 300 bytes, 600
                    // at position 1 and 596 at position 3.
                    EXPECT_EQ(indicator, 2 * (KELDOR_Length(size) - (before - 1)));
                    // The number of digits written is taken from the advance of the read position,
                    // as the indicator tells only what was left.
                    const std::size_t digits = std::size_t(2 * (offset - before));
                    text += buf.substr(0, digits);
                    if (terminate) {
                        // The terminator must follow the last digit directly, even where an unused
                        // character remains behind it.
                        EXPECT_EQ(buf[digits], '\0');
                    }
                }
                EXPECT_EQ(rc, KELDOR_OK);
                // Python's print ends its output with a newline, so one is added to the collected
                // text.
                EXPECT_EQ(text + "\n", expected) << size << " " << buffer << " " << terminate;
            }
        }
    }
    // The documented pieces: 01AB then FF into 6 bytes with terminator.
    const Bytes field = rowField({0x01, 0xAB, 0xFF});
    // Of 6 characters the terminator takes one, and the 5 others hold two whole pairs. The first
    // call thus reads 2 of the 3 bytes and reports all 6 digits, the second reads the last byte
    // and reports 2.
    char buf[6];
    KELDOR_Length offset = 1, dataoffset = 0, indicator = 0;
    EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, 6, &indicator, true, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_DATA_TRUNC);
    EXPECT_STREQ(buf, "01AB");
    EXPECT_EQ(indicator, 6);
    dataoffset = 0;
    EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, 6, &indicator, true, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_OK);
    EXPECT_STREQ(buf, "FF");
    EXPECT_EQ(indicator, 2);
    // Text output refuses a nonzero start in the output buffer as well. Only a fragment of the
    // message is checked here.
    dataoffset = 2;
    EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, 6, &indicator, true, false, bed.statement, dataoffset, offset,
                                  nullptr, nullptr),
              KELDOR_NOT_OK);
    EXPECT_NE(bed.errorText().find("line: 365"), std::string::npos) << bed.errorText();
}

// Every read position below 1 reads the hexadecimal text from the first
// byte, the lowest one a caller can pass included.
TEST_F(BinaryColumn, HexadecimalFromReadPositionsBelowOne) {
    const Bytes field = rowField({0x01, 0xAB, 0xFF});
    // The minimum is in the list because subtracting 1 from it, the usual step from a position to
    // an index, overflows a signed length.
    for (KELDOR_Length start : {std::numeric_limits<KELDOR_Length>::min(), KELDOR_Length(-1), KELDOR_Length(0)}) {
        SCOPED_TRACE(start);
        char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
        KELDOR_Length offset = start, dataoffset = 0, indicator = -1;
        EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, 8, &indicator, true, false, bed.statement, dataoffset, offset,
                                      nullptr, nullptr),
                  KELDOR_OK);
        EXPECT_STREQ(buf, "01ABFF");
        EXPECT_EQ(indicator, 6);
        // The position is counted from the first byte and not from the start that was passed: 1
        // plus 3 bytes read gives 4 for each of the three starts.
        EXPECT_EQ(offset, 4);
    }
}

// A buffer without room for one digit pair, down to the lowest length a
// caller can pass, takes no digit: at most the terminator, where it fits.
TEST_F(BinaryColumn, HexadecimalIntoBuffersWithoutRoom) {
    const Bytes field = rowField({0x01, 0xAB, 0xFF});
    for (KELDOR_Length length :
         {std::numeric_limits<KELDOR_Length>::min(), KELDOR_Length(-1), KELDOR_Length(0), KELDOR_Length(1)}) {
        for (bool terminate : {false, true}) {
            SCOPED_TRACE(std::to_string(length) + (terminate ? " terminated" : ""));
            // The fill character is no hexadecimal digit and no terminator, so a stray write to
            // the buffer can be seen.
            char buf[8] = {'#', '#', '#', '#', '#', '#', '#', '#'};
            KELDOR_Length offset = 1, dataoffset = 0, indicator = -1;
            EXPECT_EQ(t.appendAsciiOutput(field.data(), buf, length, &indicator, terminate, false, bed.statement,
                                          dataoffset, offset, nullptr, nullptr),
                      KELDOR_DATA_TRUNC);
            // The full text length is reported even though nothing was written, so a caller can
            // size its buffer from it.
            EXPECT_EQ(indicator, 6);
            // The read position stays put, and a retry with a larger buffer loses no byte.
            EXPECT_EQ(offset, 1);
            // Only length 1 with termination has room for the terminator. At 0 and below even the
            // first character must stay untouched.
            EXPECT_EQ(buf[0], terminate && length == 1 ? '\0' : '#');
            EXPECT_EQ(std::string(buf + 1, 7), std::string(7, '#'));
        }
    }
}

// Input and output index are both 4, the number the conversion error texts below are expected to
// name.
struct BinaryParameter : ::testing::Test {
    TranslatorTestBed bed;
    BinaryTranslator t{4, 4, keldor::test::parameterDescription(TypeCode_VARBINARY, 100), bed.statement};
};

TEST_F(BinaryParameter, WholeValuesHeadersAndNoRoom) {
    std::vector<FieldCase> cases;
    // The sizes lie on both sides of the header limits: 245 and 246, 65535 and 65536, with 0 as
    // the empty value.
    for (std::size_t size : {0u, 245u, 246u, 65535u, 65536u}) {
        const Bytes value = counting(size);
        ParametersBuffer b(70000);
        KELDOR_Length indicator = KELDOR_Length(size);
        // The length is passed in the indicator and `datalength` is 0, which shows that a given
        // indicator decides.
        ASSERT_EQ(t.translateBinaryInput(b.part, bed.statement, value.data(), &indicator, 0), KELDOR_OK);
        const Bytes row = b.row();
        // A type code and one length byte up to 245; above that a marker byte comes before a
        // two-byte or four-byte length, giving 4 or 6 header bytes.
        const std::size_t header = size <= 245 ? 2 : size <= 65535 ? 4 : 6;
        EXPECT_EQ(row.size(), header + size);
        cases.push_back({"bin" + std::to_string(size), row,
                         "[(13, bytes((i * 37 + 7) % 256 for i in range(" + std::to_string(size) + ")))]"});
    }
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
    // The header forms themselves.
    ParametersBuffer b(300);
    const Bytes value = counting(246);
    // Without an indicator, `datalength` is the length of the value.
    EXPECT_EQ(t.translateBinaryInput(b.part, bed.statement, value.data(), nullptr, 246), KELDOR_OK);
    const Bytes row = b.row();
    // The type code is 13, the first 246 is the marker for a two-byte length, and 246, 0 is the
    // length itself, low byte first.
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 4), (Bytes{13, 246, 246, 0}));

    ParametersBuffer tight(10);
    const Bytes before = tight.image();
    // Nine bytes need 2 + 9 = 11 bytes with their header, one more than the 10 there are.
    EXPECT_EQ(t.translateBinaryInput(tight.part, bed.statement, value.data(), nullptr, 9), KELDOR_BUFFER_FULL);
    // A full buffer must leave no trace, neither in the bytes nor in the field counters, so the
    // same value can be sent again in another part.
    EXPECT_EQ(tight.image(), before);
    EXPECT_EQ(tight.part.m_fieldsize, 0u);
    EXPECT_EQ(tight.part.m_fielddataoffset, 0u);

    KELDOR_Length negative = -5;
    // The same 9 bytes do not fit here either, yet the result is KELDOR_NOT_OK: the negative
    // indicator is reported ahead of the missing room.
    EXPECT_EQ(t.translateBinaryInput(tight.part, bed.statement, value.data(), &negative, 9), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
    bed.error().clear();
    // A single byte would fit with its header, so the failure comes from the open field alone.
    tight.part.m_fieldsize = 1;  // a field under construction
    EXPECT_EQ(t.translateBinaryInput(tight.part, bed.statement, value.data(), nullptr, 1), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (4) to BINARY failed");
}

TEST_F(BinaryParameter, Pieces) {
    ParametersBuffer b(40);
    const Bytes value = counting(30);
    KELDOR_Length offset = 0;
    // Three pieces of 10 bytes go into one field; each call passes its own piece and length.
    for (std::size_t at = 0; at < 30; at += 10) {
        ASSERT_EQ(t.appendBinaryInput(b.part, bed.statement, value.data() + at, nullptr, 10, offset, nullptr, true),
                  KELDOR_OK);
    }
    // The field is closed by the caller once the last piece is in, before the row is read.
    b.part.finishField();
    std::vector<FieldCase> cases = {{"pieces", b.row(), "[(13, bytes((i * 37 + 7) % 256 for i in range(30)))]"}};
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");
    const Bytes row = b.row();
    // The marker 247 and a four-byte length stand here although 30 would fit in one byte, because
    // the header is laid down before the total is known.
    EXPECT_EQ(Bytes(row.begin(), row.begin() + 6), (Bytes{13, 247, 30, 0, 0, 0}));

    // A further piece without room fails; a first piece without room is full.
    ParametersBuffer small(20);
    // Header and piece take 6 + 10 = 16 of the 20 bytes, so the next 10 cannot follow. As the
    // field is already begun, that is an error and not a full buffer.
    ASSERT_EQ(t.appendBinaryInput(small.part, bed.statement, value.data(), nullptr, 10, offset, nullptr, true),
              KELDOR_OK);
    bed.error().clear();
    EXPECT_EQ(t.appendBinaryInput(small.part, bed.statement, value.data(), nullptr, 10, offset, nullptr, true),
              KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorText(), "Conversion of parameter/column (4) to BINARY failed");
    // Nothing has been written yet when the first piece does not fit in 8 bytes, so the part is
    // only full and its field size stays 0.
    ParametersBuffer tiny(8);
    EXPECT_EQ(t.appendBinaryInput(tiny.part, bed.statement, value.data(), nullptr, 10, offset, nullptr, true),
              KELDOR_BUFFER_FULL);
    EXPECT_EQ(tiny.part.m_fieldsize, 0u);
}

TEST_F(BinaryParameter, TextSentAsTrimmedString) {
    // Each character becomes one unit of `width` bytes without surrogate pairs, so at width 2 the
    // texts must stay below U+10000. For U+00E9 that is E9 00 little-endian and 00 E9 big-endian.
    auto wide = [](const std::u32string& s, int width, bool little) {
        Bytes out;
        for (char32_t c : s) {
            for (int k = 0; k < width; ++k) {
                const int shift = 8 * (little ? k : width - 1 - k);
                out.push_back(static_cast<unsigned char>(c >> shift));
            }
        }
        return out;
    };
    using Input = KELDOR_Retcode (BinaryTranslator::*)(ParametersPart&, ConnectionItem&, const unsigned char*,
                                                       KELDOR_Length*, KELDOR_Length, bool);
    struct Encoding {
        const char* name;
        Input input;
        // A std::function is needed because the wide encoders capture `wide` and so cannot be
        // plain function pointers.
        std::function<Bytes(const std::u32string&)> encode;
    } encodings[] = {
        {"utf8", &BinaryTranslator::translateUTF8Input,
         [](const std::u32string& s) {
             Bytes out;
             for (char32_t c : s) {
                 unsigned char buf[4];
                 const int n = support::legacy::sp83UTF8CharacterLength(c);
                 support::legacy::sp83UTF8EncodeCharacter(c, n, buf);
                 out.insert(out.end(), buf, buf + n);
             }
             return out;
         }},
        {"ucs2be", &BinaryTranslator::translateUCS2BEInput, [&](const std::u32string& s) { return wide(s, 2, false); }},
        {"ucs2le", &BinaryTranslator::translateUCS2LEInput, [&](const std::u32string& s) { return wide(s, 2, true); }},
        {"ucs4be", &BinaryTranslator::translateUCS4BEInput, [&](const std::u32string& s) { return wide(s, 4, false); }},
        {"ucs4le", &BinaryTranslator::translateUCS4LEInput, [&](const std::u32string& s) { return wide(s, 4, true); }},
    };
    // Trailing blanks go, leading ones stay, and a text of blanks only becomes an empty string and
    // not NULL. The last text has characters of two and three UTF-8 bytes.
    const std::pair<std::u32string, std::string> texts[] = {
        {U"ab  ", "'ab'"}, {U"   ", "''"}, {U"", "''"}, {U" x\u00e9\u4e2d ", "' x\\u00e9\\u4e2d'"}};
    std::vector<FieldCase> cases;
    for (const Encoding& e : encodings) {
        for (const auto& [text, python] : texts) {
            const Bytes host = e.encode(text);
            ParametersBuffer b(64);
            KELDOR_Length indicator = KELDOR_Length(host.size());
            ASSERT_EQ((t.*e.input)(b.part, bed.statement, host.data(), &indicator, 0, false), KELDOR_OK) << e.name;
            // Every encoding must arrive as the same value: type code 29 with the text in CESU-8,
            // whatever the host encoding was.
            cases.push_back({e.name, b.row(), "[(29, cesu8(" + python + "))]"});
        }
    }
    // ASCII, and terminated text: NTS within the buffer and without a
    // buffer length, found at its 00 00 unit.
    ParametersBuffer b(64);
    // The text ends at the 0 byte, after which its two blanks are trimmed; the z behind it must
    // not be sent.
    const Bytes ascii = {'h', 'i', ' ', ' ', 0, 'z'};
    KELDOR_Length nts = KELDOR_IND_NTS;
    ASSERT_EQ(t.translateAsciiInput(b.part, bed.statement, ascii.data(), &nts, 6, false, false), KELDOR_OK);
    // The letters have a zero byte of their own, so the end must be sought in whole two-byte
    // units: a search by single bytes would stop at the very first one.
    const Bytes ucs2 = {0, 'o', 0, 'k', 0, ' ', 0, 0, 0, 'z'};
    ASSERT_EQ(t.translateUCS2BEInput(b.part, bed.statement, ucs2.data(), &nts, 0, false), KELDOR_OK);
    // With no indicator the `terminate` flag makes the text end at its terminator, within the 10
    // bytes given.
    ASSERT_EQ(t.translateUCS2BEInput(b.part, bed.statement, ucs2.data(), nullptr, 10, true), KELDOR_OK);
    cases.push_back({"terminated", b.row(), "[(29, b'hi'), (29, b'ok'), (29, b'ok')]"});
    EXPECT_EQ(keldor::test::mismatchedFields(cases), "");

    // A negative indicator other than the special values is refused for text with the same error
    // code as for binary data.
    KELDOR_Length invalid = -7;
    EXPECT_EQ(t.translateUCS4LEInput(b.part, bed.statement, ucs2.data(), &invalid, 8, false), KELDOR_NOT_OK);
    EXPECT_EQ(bed.errorCode(), -10307);
}

} // namespace
