// Conversions between every pair of encodings against Python's codecs, with
// CESU-8 built in Python as each UTF-16 unit encoded on its own; malformed
// UTF-8 against Python's incremental decoder; the terminator rules of
// convertString and the byte-length functions.
#include "Encoding/stringconversion.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.hpp"
#include "tests/support/Hex.hpp"

namespace {

using namespace support::UC;
using Bytes = std::vector<unsigned char>;
using keldor::test::fromHex;
using keldor::test::runPython;
using keldor::test::toHex;

struct Converted {
    ConversionResult result;
    Bytes out;
    std::uint64_t parsed;
};

// Runs convertString without a terminator. A room of 0 selects a target that cannot run short: the
// largest growth is one ASCII byte into four UCS-4 bytes, and the extra 16 bytes keep the buffer
// non-empty for an empty source. A zero-length target therefore cannot be requested here.
Converted convert(char_encoding to, char_encoding from, const Bytes& src, std::size_t room = 0) {
    Converted c;
    c.out.assign(room ? room : src.size() * 4 + 16, 0xEE);
    // A value no expectation uses, so a path that forgets to set a count shows up as a mismatch.
    std::uint64_t written = 99;
    c.parsed = 99;
    c.result = convertString(to, c.out.data(), c.out.size(), &written, false, from, src.data(), src.size(), &c.parsed);
    c.out.resize(written);
    return c;
}

// The Python side: every sample text in every encoding (hex, "-" where the
// text has no form in it).
const char* kSamplesProgram = R"PY(
import codecs
def cesu8(s):
    u = s.encode('utf-16-be', 'surrogatepass')
    return b''.join(u[i:i+2].decode('utf-16-be', 'surrogatepass').encode('utf-8', 'surrogatepass') for i in range(0, len(u), 2))
points = [0x00, 0x01, 0x41, 0x7F, 0x80, 0xA9, 0xE9, 0xFF, 0x100, 0x141, 0x7FF, 0x800, 0x20AC,
          0xD7FF, 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF]
samples = [''.join(chr(p) for p in points[i:i+3]) for i in range(len(points))]
samples += ['', 'Abc', 'caf\xe9 ol\xe9', 'x\U0001F600y\u20acz', '\U00010000\U0010FFFF']
for s in samples:
    forms = []
    forms.append(s.encode('latin-1').hex() if all(ord(c) < 256 for c in s) else '-')
    forms.append(s.encode('utf-16-be').hex())
    forms.append(s.encode('utf-16-le').hex())
    forms.append(s.encode('utf-8').hex())
    forms.append(cesu8(s).hex())
    forms.append(s.encode('utf-32-be').hex())
    forms.append(s.encode('utf-32-le').hex())
    forms.append(s.encode('latin-1', 'replace').hex())
    print(' '.join(f or '.' for f in forms))
)PY";

// One text in the encodings the tests cover. The entry for encoding 1 is missing when the text has
// characters above U+00FF, and at(1) would then throw, so readers look at latin1 first.
struct Sample {
    std::map<int, Bytes> forms;  // by encoding number
    bool latin1 = false;
    Bytes replaced;  // the text in Latin-1 with '?' for every other character
};

std::vector<Sample> loadSamples() {
    std::istringstream lines(runPython(kSamplesProgram));
    std::vector<Sample> samples;
    std::string line;
    // Must list the encodings in the sequence in which the Python program appends its fields; a
    // mismatch would file bytes under the wrong encoding.
    const int order[] = {1, 2, 3, 4, 5, 8, 9};
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        Sample s;
        std::string f;
        for (int e : order) {
            // The field is read before the test for a missing form, so a skipped dash is still
            // consumed and the later fields stay aligned.
            fields >> f;
            if (e == 1) {
                s.latin1 = f != "-";
                if (!s.latin1) continue;
            }
            // Extraction splits on white space and could not see an empty field, so the program
            // prints a dot for the empty text and it is turned back here.
            s.forms[e] = fromHex(f == "." ? "" : f);
        }
        fields >> f;
        s.replaced = fromHex(f == "." ? "" : f);
        samples.push_back(s);
    }
    return samples;
}

// Encoding numbers 8 and 9 are the big and little endian forms of UCS-4, as 2 and 3 are those of
// UCS-2.
bool ucs4(int e) { return e == 8 || e == 9; }
bool ucs2(int e) { return e == 2 || e == 3; }
bool littleEndian(int e) { return e == 3 || e == 9; }

// Converts each sample from each form it has into all seven encodings. Pairs without a converter
// are sorted out first, then texts that encoding 1 cannot represent; what remains must match
// Python byte for byte.
TEST(ConvertString, EveryPairAgainstPythonCodecs) {
    const std::vector<Sample> samples = loadSamples();
    // The program yields 20 windows over its code points and 5 more texts, 25 in all, so a Python
    // run that printed little or nothing fails here instead of passing with empty loops.
    ASSERT_GT(samples.size(), 20u);
    const int encodings[] = {1, 2, 3, 4, 5, 8, 9};
    for (const Sample& s : samples) {
        for (int from : encodings) {
            if (from == 1 && !s.latin1) continue;
            const Bytes& src = s.forms.at(from);
            for (int to : encodings) {
                SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to) + " source " + toHex(src));
                const Converted c = convert(static_cast<char_encoding>(to), static_cast<char_encoding>(from), src);
                // UCS-4 sources are refused for encoding 1, for both UCS-4 forms and for UCS-2 of
                // the other byte order: 8 to 2 converts, 8 to 3 does not. An empty source is
                // exempt, since it succeeds for these pairs too.
                const bool unsupported = src.size() > 0 && ucs4(from) &&
                                         (to == 1 || ucs4(to) || (ucs2(to) && littleEndian(to) != littleEndian(from)));
                // The reverse direction has the same limit on byte order: 2 to 8 converts, 2 to 9
                // is reported as corrupt source.
                const bool crossed = src.size() > 0 && ucs2(from) && ucs4(to) && littleEndian(to) != littleEndian(from);
                if (unsupported || crossed) {
                    EXPECT_EQ(c.result, ubxc::UC::SourceCorrupted);
                    EXPECT_EQ(c.parsed, 0u);
                    continue;
                }
                if (to == 1 && !s.latin1) {
                    // The source form decides what happens to a character above U+00FF: UCS-2
                    // input stops with an error, while UTF-8 and CESU-8 input succeed with a
                    // question mark in its place. UCS-4 sources have already been dealt with
                    // above.
                    if (ucs2(from)) {
                        EXPECT_EQ(c.result, ubxc::UC::SourceCorrupted);
                    } else {
                        EXPECT_EQ(c.result, ubxc::UC::Success);
                        EXPECT_EQ(toHex(c.out), toHex(s.replaced));
                    }
                    continue;
                }
                EXPECT_EQ(c.result, ubxc::UC::Success);
                EXPECT_EQ(toHex(c.out), toHex(s.forms.at(to)));
                EXPECT_EQ(c.parsed, src.size());
            }
        }
    }
}

TEST(ConvertString, TargetTooSmallStopsAtWholeCharacters) {
    const std::vector<Sample> samples = loadSamples();
    const Sample& s = samples.back();  // U+10000 U+10FFFF
    const int encodings[] = {2, 3, 4, 5};
    for (int from : encodings) {
        for (int to : encodings) {
            // UCS-2 to UCS-2 and to CESU-8 go unit by unit: a pair may be split.
            if (from == to || (from != 4 && to != 4 && from != 5)) continue;
            const Bytes& src = s.forms.at(from);
            const Bytes& want = s.forms.at(to);
            // The two characters have equal width in each form, so half is the size of one: 4 of 8
            // bytes in UTF-8 and UCS-2, 6 of 12 in CESU-8.
            const std::size_t half = want.size() / 2;
            // Starts at 1 because convert takes 0 as its default size, and ends one byte short of
            // the size at which the whole text would fit.
            for (std::size_t room = 1; room < want.size(); ++room) {
                SCOPED_TRACE("from " + std::to_string(from) + " to " + std::to_string(to) + " room " + std::to_string(room));
                const Converted c = convert(static_cast<char_encoding>(to), static_cast<char_encoding>(from), src, room);
                EXPECT_EQ(c.result, ubxc::UC::TargetExhausted);
                // Either the first character fits completely or nothing is written: for UTF-8,
                // room 3 gives 0 and room 4 to 7 gives 4.
                const std::size_t fit = room >= half ? half : 0;
                EXPECT_EQ(c.out.size(), fit);
                EXPECT_EQ(c.parsed, fit ? src.size() / 2 : 0u);
                EXPECT_TRUE(std::equal(c.out.begin(), c.out.end(), want.begin()));
            }
        }
    }
}

// Malformed UTF-8: for each sequence between "A" and "B", Python's
// incremental decoder says where a strict decoder stops and whether it
// stops on corrupt or on truncated input.
TEST(ConvertString, MalformedUtf8AgainstPythonDecoder) {
    // The strict decode gives the stop position. A second decoder, told that more input may
    // follow, then separates the causes: if it accepts the data, the text was merely cut off. For
    // 41 C2 this prints short and 1; with 42 appended the sequence can no longer be completed and
    // it prints bad and 1.
    const char* program = R"PY(
import codecs
cases = ['80', 'bf', 'c0 80', 'c1 bf', 'c2', 'c3 41', 'df', 'e0 80 80', 'e0 9f bf', 'e0 a0', 'e2 28 a1',
         'e2 82 28', 'e2 82', 'ed a0 80', 'ed bf bf', 'ed 9f bf', 'ee 80 80', 'f0 80 80 80', 'f0 8f bf bf',
         'f0 90 80 80', 'f0 9f 98 41', 'f0 9f 98', 'f4 8f bf bf', 'f4 90 80 80', 'f5 80 80 80',
         'f7 bf bf bf', 'f8 88 80 80 80', 'fc 84 80 80 80 80', 'fe', 'ff', 'c2 80', 'ef bf bf',
         'd8 d5', 'ef c2', 'e0 a0 d2', 'f4 8f c2']
for c in cases:
    for tail in ('', '42'):
        data = bytes.fromhex('41' + c.replace(' ', '') + tail)
        try:
            data.decode('utf-8')
            print(data.hex(), 'ok', len(data))
        except UnicodeDecodeError as e:
            d = codecs.getincrementaldecoder('utf-8')()
            try:
                d.decode(data, final=False)
                print(data.hex(), 'short', e.start)
            except UnicodeDecodeError as e2:
                print(data.hex(), 'bad', e2.start)
)PY";
    std::istringstream lines(runPython(program));
    std::string hex, verdict;
    std::uint64_t stop;
    int count = 0;
    while (lines >> hex >> verdict >> stop) {
        ++count;
        const Bytes src = fromHex(hex);
        const ConversionResult expected = verdict == "ok"      ? ubxc::UC::Success
                                          : verdict == "short" ? ubxc::UC::SourceExhausted
                                                               : ubxc::UC::SourceCorrupted;
        // Encoding 1 can be in this list because characters it lacks are replaced for UTF-8
        // sources, so the conversion still stops where the decoder does.
        for (char_encoding to : {CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_UCS2_LE, CHAR_ENCODING_CESU8,
                                 CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_UCS4_LE, CHAR_ENCODING_ASCII}) {
            SCOPED_TRACE(hex + " to " + std::to_string(to));
            const Converted c = convert(to, CHAR_ENCODING_UTF8, src);
            EXPECT_EQ(c.result, expected);
            // The offset of the first byte of the offending sequence, not of the byte that broke
            // it; the whole length when the text is valid.
            EXPECT_EQ(c.parsed, stop);
        }
    }
    // 36 sequences, each with and without the trailing 42, give 72 lines; fewer would mean the
    // program broke off.
    EXPECT_EQ(count, 72);
}

struct CaseBytes {
    const char* name;
    char_encoding from;
    char_encoding to;
    Bytes src;
    ConversionResult result;
    std::uint64_t parsed;
    Bytes out;
};

// Surrogates, pairs and values beyond U+10FFFF in the sources other than
// UTF-8.
TEST(ConvertString, SurrogatesAndOutOfRangeValues) {
    // The recurring pair ED A0 BD ED B8 80 holds the units D83D and DE00, which join to 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. A lone surrogate is refused by UTF-8 targets, but passes
    // from CESU-8 to UCS-2 and from UCS-2 or UCS-4 to CESU-8. A high surrogate at the end of the
    // source is exhausted input toward UTF-8, since its low half could still follow; with C3 after
    // it, no low half is possible and the source is corrupt.
    const CaseBytes cases[] = {
        {"CESU-8 pair to UTF-8", CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, ubxc::UC::Success, 6, {0xF0, 0x9F, 0x98, 0x80}},
        {"CESU-8 pair to UCS-2", CHAR_ENCODING_CESU8, CHAR_ENCODING_UCS2_BE, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, ubxc::UC::Success, 6, {0xD8, 0x3D, 0xDE, 0x00}},
        {"CESU-8 pair to UCS-4", CHAR_ENCODING_CESU8, CHAR_ENCODING_UCS4_LE, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, ubxc::UC::Success, 6, {0x00, 0xF6, 0x01, 0x00}},
        {"CESU-8 lone high to UTF-8", CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, {0x41, 0xED, 0xA0, 0xBD, 0x41}, ubxc::UC::SourceCorrupted, 1, {0x41}},
        {"CESU-8 lone low to UTF-8", CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, {0x41, 0xED, 0xB8, 0x80}, ubxc::UC::SourceCorrupted, 1, {0x41}},
        {"CESU-8 high at the end to UTF-8", CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, {0x41, 0xED, 0xA0, 0xBD}, ubxc::UC::SourceExhausted, 1, {0x41}},
        {"CESU-8 high, low cut short", CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, {0x41, 0xED, 0xA0, 0xBD, 0xED, 0xB8}, ubxc::UC::SourceExhausted, 1, {0x41}},
        {"CESU-8 high, lead of another character", CHAR_ENCODING_CESU8, CHAR_ENCODING_UTF8, {0x41, 0xED, 0xA0, 0xBD, 0xC3}, ubxc::UC::SourceCorrupted, 1, {0x41}},
        {"CESU-8 high, lead of another character to UCS-4", CHAR_ENCODING_CESU8, CHAR_ENCODING_UCS4_BE, {0xED, 0xA0, 0xBD, 0xE2, 0x82}, ubxc::UC::SourceCorrupted, 0, {}},
        {"CESU-8 lone low to UCS-4", CHAR_ENCODING_CESU8, CHAR_ENCODING_UCS4_BE, {0xED, 0xB8, 0x80}, ubxc::UC::SourceCorrupted, 0, {}},
        {"CESU-8 lone surrogates to UCS-2 stay units", CHAR_ENCODING_CESU8, CHAR_ENCODING_UCS2_BE, {0xED, 0xB8, 0x80, 0xED, 0xA0, 0xBD}, ubxc::UC::Success, 6, {0xDE, 0x00, 0xD8, 0x3D}},
        {"CESU-8 overlong", CHAR_ENCODING_CESU8, CHAR_ENCODING_UCS2_BE, {0xC0, 0x80}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-2 lone low to UTF-8", CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_UTF8, {0x00, 0x41, 0xDC, 0x00}, ubxc::UC::SourceCorrupted, 2, {0x41}},
        {"UCS-2 high then letter to UTF-8", CHAR_ENCODING_UCS2_LE, CHAR_ENCODING_UTF8, {0x3D, 0xD8, 0x41, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-2 high at the end to UTF-8", CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_UTF8, {0x00, 0x41, 0xD8, 0x3D}, ubxc::UC::SourceExhausted, 2, {0x41}},
        {"UCS-2 high at the end to CESU-8", CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_CESU8, {0x00, 0x41, 0xD8, 0x3D}, ubxc::UC::Success, 4, {0x41, 0xED, 0xA0, 0xBD}},
        {"UCS-2 pair to UCS-4", CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_UCS4_BE, {0xD8, 0x00, 0xDC, 0x00}, ubxc::UC::Success, 4, {0x00, 0x01, 0x00, 0x00}},
        {"UCS-2 lone low D900-DFFF to UCS-4", CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_UCS4_BE, {0xDC, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-2 high then letter to UCS-4", CHAR_ENCODING_UCS2_LE, CHAR_ENCODING_UCS4_LE, {0x00, 0xD9, 0x41, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-4 above U+10FFFF to UTF-8", CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_UTF8, {0x00, 0x00, 0x00, 0x41, 0x00, 0x11, 0x00, 0x00}, ubxc::UC::SourceCorrupted, 4, {0x41}},
        {"UCS-4 above U+10FFFF to CESU-8", CHAR_ENCODING_UCS4_LE, CHAR_ENCODING_CESU8, {0x00, 0x00, 0x11, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-4 high value to CESU-8", CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_CESU8, {0x7F, 0xFF, 0xFF, 0xFF}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-4 above U+10FFFF to UCS-2", CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_UCS2_BE, {0x00, 0x11, 0x00, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-4 surrogate to UTF-8", CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_UTF8, {0x00, 0x00, 0xD8, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-4 surrogate to UCS-2", CHAR_ENCODING_UCS4_LE, CHAR_ENCODING_UCS2_LE, {0x00, 0xDC, 0x00, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
        {"UCS-4 surrogate to CESU-8", CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_CESU8, {0x00, 0x00, 0xD8, 0x00}, ubxc::UC::Success, 4, {0xED, 0xA0, 0x80}},
        {"UCS-4 partial unit", CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_UTF8, {0x00, 0x00, 0x00, 0x41, 0x00}, ubxc::UC::SourceExhausted, 4, {0x41}},
        {"UCS-2 above Latin-1 to ASCII", CHAR_ENCODING_UCS2_BE, CHAR_ENCODING_ASCII, {0x00, 0x41, 0x01, 0x41}, ubxc::UC::SourceCorrupted, 4, {0x41}},
        {"UTF-8 tail cut", CHAR_ENCODING_UTF8, CHAR_ENCODING_UCS2_BE, {0x41, 0xC3}, ubxc::UC::SourceExhausted, 1, {0x00, 0x41}},
        {"to UTF-16", CHAR_ENCODING_ASCII, CHAR_ENCODING_UTF16_BE, {0x41}, ubxc::UC::SourceCorrupted, 0, {}},
        {"from UTF-16", CHAR_ENCODING_UTF16_LE, CHAR_ENCODING_ASCII, {0x41, 0x00}, ubxc::UC::SourceCorrupted, 0, {}},
    };
    for (const CaseBytes& c : cases) {
        SCOPED_TRACE(c.name);
        const Converted got = convert(c.to, c.from, c.src);
        EXPECT_EQ(got.result, c.result);
        // In the row from UCS-2 to ASCII the count includes the character that could not be
        // represented: 4 bytes are parsed though just 41 is written. Rows with a malformed
        // sequence stop in front of it.
        EXPECT_EQ(got.parsed, c.parsed);
        EXPECT_EQ(toHex(got.out), toHex(c.out));
    }
}

// CESU-8 writes a character above U+FFFF as two three-byte surrogates, so a
// four-byte UTF-8 form in CESU-8 text is corrupt source for every target,
// also when it is cut short at the end of the text.
TEST(ConvertString, CesuHasNoFourByteForm) {
    // Each source starts with one good letter, so parsed must be 1 and the output that letter. The
    // third ends after F0 9F and must still be corrupt rather than exhausted, because no further
    // bytes could make it valid CESU-8.
    const Bytes sources[] = {{0x41, 0xF0, 0x9F, 0x98, 0x80, 0x42}, {0x41, 0xF0, 0x9F, 0x98, 0x80},
                             {0x41, 0xF0, 0x9F}, {0x41, 0xF4, 0x8F, 0xBF, 0xBF}};
    struct Target {
        char_encoding to;
        Bytes letterA;
    } targets[] = {{CHAR_ENCODING_ASCII, {0x41}},
                   {CHAR_ENCODING_UTF8, {0x41}},
                   {CHAR_ENCODING_UCS2_BE, {0x00, 0x41}},
                   {CHAR_ENCODING_UCS2_LE, {0x41, 0x00}},
                   {CHAR_ENCODING_UCS4_BE, {0x00, 0x00, 0x00, 0x41}},
                   {CHAR_ENCODING_UCS4_LE, {0x41, 0x00, 0x00, 0x00}}};
    for (const Bytes& src : sources) {
        for (const Target& t : targets) {
            SCOPED_TRACE(toHex(src) + " to " + std::to_string(t.to));
            const Converted c = convert(t.to, CHAR_ENCODING_CESU8, src);
            EXPECT_EQ(c.result, ubxc::UC::SourceCorrupted);
            EXPECT_EQ(c.parsed, 1u);
            EXPECT_EQ(toHex(c.out), toHex(t.letterA));
        }
    }
    // The same character as a surrogate pair is what CESU-8 holds.
    EXPECT_EQ(toHex(convert(CHAR_ENCODING_UTF8, CHAR_ENCODING_CESU8, {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}).out),
              "f09f9880");
}

// Walks the target size through the branches of convertString: smaller than the terminator, equal
// to it, enough for the whole text, and enough for a prefix. The expected written count includes
// the terminator.
TEST(ConvertString, TerminatorRules) {
    const unsigned char abc[] = {'a', 'b', 'c'};
    unsigned char out[16];
    std::uint64_t written, parsed;
    // No room for the terminator: target exhausted, nothing written, both counts 0.
    std::memset(out, 0xEE, sizeof out);
    written = parsed = 99;
    EXPECT_EQ(convertString(CHAR_ENCODING_UCS2_BE, out, 1, &written, true, CHAR_ENCODING_ASCII, abc, 3, &parsed),
              ubxc::UC::TargetExhausted);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(parsed, 0u);
    EXPECT_EQ(out[0], 0xEE);
    // Room for the terminator only.
    written = parsed = 99;
    EXPECT_EQ(convertString(CHAR_ENCODING_UCS2_BE, out, 2, &written, true, CHAR_ENCODING_ASCII, abc, 3, &parsed),
              ubxc::UC::TargetExhausted);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(parsed, 0u);
    EXPECT_EQ(out[0], 0);
    EXPECT_EQ(out[1], 0);
    // The same target size succeeds for an empty source, because nothing was left out.
    EXPECT_EQ(convertString(CHAR_ENCODING_UCS2_BE, out, 2, &written, true, CHAR_ENCODING_ASCII, abc, 0, &parsed),
              ubxc::UC::Success);
    EXPECT_EQ(written, 2u);
    // Whole text and terminator.
    EXPECT_EQ(convertString(CHAR_ENCODING_UCS2_LE, out, 8, &written, true, CHAR_ENCODING_ASCII, abc, 3, &parsed),
              ubxc::UC::Success);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(parsed, 3u);
    EXPECT_EQ(toHex(Bytes(out, out + 8)), "6100620063000000");
    // Partial: the prefix that fits, terminated.
    EXPECT_EQ(convertString(CHAR_ENCODING_UCS4_BE, out, 11, &written, true, CHAR_ENCODING_ASCII, abc, 3, &parsed),
              ubxc::UC::TargetExhausted);
    // Of the 11 bytes, 4 are held back for the terminator. The remaining 7 take one UCS-4
    // character, so written is 4 + 4 and 3 bytes stay unused.
    EXPECT_EQ(parsed, 1u);
    EXPECT_EQ(written, 8u);
    EXPECT_EQ(toHex(Bytes(out, out + 8)), "0000006100000000");
    // Null count pointers are allowed.
    EXPECT_EQ(convertString(CHAR_ENCODING_UTF8, out, 8, nullptr, true, CHAR_ENCODING_ASCII, abc, 3, nullptr),
              ubxc::UC::Success);
}

TEST(ByteLengths, CountTheBytesOfTheConvertedText) {
    struct Case {
        char_encoding e;
        Bytes text;
        std::uint64_t utf8;
        std::uint64_t cesu8;
    };
    // The two counts differ exactly where a character lies above U+FFFF: 4 bytes against 6, or 5
    // against 7 with a letter in front. E9 as ASCII counts two bytes, and a lone surrogate counts
    // 3 in either form.
    const Case cases[] = {
        {CHAR_ENCODING_ASCII, {0x41, 0xE9}, 3, 3},
        {CHAR_ENCODING_UCS2_BE, {0x00, 0x41, 0x20, 0xAC}, 4, 4},
        {CHAR_ENCODING_UCS2_LE, {0x3D, 0xD8, 0x00, 0xDE}, 4, 6},
        {CHAR_ENCODING_UCS2_BE, {0xD8, 0x3D}, 3, 3},
        {CHAR_ENCODING_UCS2_BE, {}, 0, 0},
        {CHAR_ENCODING_UTF8, {0xF0, 0x90, 0x80, 0x80}, 4, 6},
        {CHAR_ENCODING_UTF8, {0x41, 0xC3, 0xA9}, 3, 3},
        {CHAR_ENCODING_CESU8, {0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, 4, 6},
        {CHAR_ENCODING_CESU8, {0x41, 0xED, 0xA0, 0x80, 0xED, 0xB0, 0x80}, 5, 7},
        {CHAR_ENCODING_CESU8, {0xED, 0xB0, 0x80}, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(toHex(c.text));
        EXPECT_EQ(utf8ByteLength(c.e, c.text.data(), c.text.size()), c.utf8);
        EXPECT_EQ(cesu8ByteLength(c.e, c.text.data(), c.text.size()), c.cesu8);
        // The measured length is what the conversion writes.
        if (c.e != CHAR_ENCODING_UCS2_BE || c.text.size() != 2) {
            // Compares with a real conversion, so the length functions and the converters cannot
            // drift apart. The condition leaves out the row with the lone UCS-2 surrogate; the
            // empty text passes it.
            EXPECT_EQ(convert(CHAR_ENCODING_CESU8, c.e, c.text).out.size(), c.cesu8);
        }
    }
    const unsigned char text[] = {0, 0, 0, 0x41};
    // None of these has a case in the two switches. UCS-4 has a descriptor and converters, yet the
    // length functions do not serve it.
    for (char_encoding e : {CHAR_ENCODING_UCS4_BE, CHAR_ENCODING_UCS4_LE, CHAR_ENCODING_UTF16_BE,
                            static_cast<char_encoding>(0)}) {
        EXPECT_THROW(utf8ByteLength(e, text, 4), invalid_character_encoding);
        EXPECT_THROW(cesu8ByteLength(e, text, 4), invalid_character_encoding);
    }
    // Checks the error number. The block would also pass if nothing were thrown, but the loop
    // above has already required the exception for this input.
    try {
        utf8ByteLength(CHAR_ENCODING_UCS4_BE, text, 4);
    } catch (const invalid_character_encoding& e) {
        EXPECT_EQ(e.error_no(), 200901);
    }
}

TEST(TerminateString, WritesTheEncodingsTerminator) {
    const std::pair<char_encoding, int> cases[] = {{CHAR_ENCODING_ASCII, 1}, {CHAR_ENCODING_UCS2_BE, 2},
                                                   {CHAR_ENCODING_UCS2_LE, 2}, {CHAR_ENCODING_UTF8, 1},
                                                   {CHAR_ENCODING_UTF16_LE, 1}, {CHAR_ENCODING_UCS4_LE, 4}};
    for (auto [e, width] : cases) {
        // Two bytes longer than the widest terminator, so a write past the width hits filler and
        // is seen.
        unsigned char out[6];
        std::memset(out, 0xEE, sizeof out);
        EXPECT_EQ(terminateString(e, out), ubxc::UC::Success);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(out[i], i < width ? 0 : 0xEE) << e << " byte " << i;
    }
}

TEST(StringInfo, MeasuresThroughTheDescriptor) {
    std::uint64_t chars, bytes;
    bool terminated, corrupted, incomplete;
    const char utf8[] = "a\xC3\xA9z";
    // The stated length goes far beyond the array, so the scan has to end at the literal's zero
    // byte. C3 A9 is one character, which gives 3 characters in 4 bytes, the zero not counted.
    stringInfo(CHAR_ENCODING_UTF8, utf8, 0xFFFFFFFF, true, chars, bytes, terminated, corrupted, incomplete);
    EXPECT_EQ(chars, 3u);
    EXPECT_EQ(bytes, 4u);
    EXPECT_TRUE(terminated);
    // UTF-16 has no descriptor, so the fallback has to overwrite the values left by the call
    // before.
    stringInfo(CHAR_ENCODING_UTF16_LE, utf8, 4, true, chars, bytes, terminated, corrupted, incomplete);
    EXPECT_EQ(bytes, 0u);
    EXPECT_TRUE(corrupted);
}

} // namespace
