// The legacy encoding layer's routines: UCS-2 strings and code pages, case
// tables, descriptor primitives, UTF-8 routines and the converter matrix's
// argument and terminator rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Encoding/legacy_hsp77.hpp"
#include "Encoding/legacy_hsp78.hpp"
#include "Encoding/legacy_hsp81.hpp"
#include "Encoding/legacy_hsp83.hpp"

#include "tests/support/HostileLocale.hpp"

namespace {

using namespace support::legacy;

// Host-order UCS-2 text from ASCII.
std::vector<tsp81_UCS2Char> u16(const char* s) {
    // The cast to unsigned char comes first so that a byte of 0x80 or more is not sign-extended
    // into the upper half of the unit.
    std::vector<tsp81_UCS2Char> v;
    for (; *s; ++s) v.push_back(tsp81_UCS2Char{static_cast<std::uint16_t>(static_cast<unsigned char>(*s))});
    // The terminator is an element of the vector, so data() can go straight to the string routines
    // and size() is one more than the text length: 5 for "abcb".
    v.push_back(tsp81_UCS2Char{0});
    return v;
}

// The search and compare checks use abcb and abbc, which differ at index 2. The copy checks that
// follow build on one another in dest, so their order matters.
TEST(UCS2Strings, ClassicFunctions) {
    auto abcb = u16("abcb");
    auto abbc = u16("abbc");
    const tsp81_UCS2Char b{'b'};
    EXPECT_EQ(sp81UCS2strlen(abcb.data()), 4u);
    EXPECT_EQ(sp81UCS2strchr(abcb.data(), b), &abcb[1]);
    EXPECT_EQ(sp81UCS2strrchr(abcb.data(), b), &abcb[3]);
    // Unlike strchr in the C library, a search for the zero character gives null and not the
    // address of the terminator.
    EXPECT_EQ(sp81UCS2strchr(abcb.data(), tsp81_UCS2Char{0}), nullptr);
    // The limit of 1 leaves just the leading 'a' in view, so the 'b' at index 1 is not found.
    EXPECT_EQ(sp81UCS2strnchr(abcb.data(), b, 1), nullptr);
    // The count of strnrchr is taken from the end of the string. One character back from the end
    // of "abcb" is the 'b' at index 3. In "abbc" it is 'c', so finding the 'b' at index 2 takes a
    // count of 2.
    EXPECT_EQ(sp81UCS2strnrchr(abcb.data(), b, 0), nullptr);
    EXPECT_EQ(sp81UCS2strnrchr(abcb.data(), b, 1), &abcb[3]);
    EXPECT_EQ(sp81UCS2strnrchr(abbc.data(), b, 1), nullptr);
    EXPECT_EQ(sp81UCS2strnrchr(abbc.data(), b, 2), &abbc[2]);
    EXPECT_LT(sp81UCS2strcmp(abbc.data(), abcb.data()), 0);
    EXPECT_EQ(sp81UCS2strncmp(abbc.data(), abcb.data(), 2), 0);
    EXPECT_EQ(sp81UCS2strncmp(abbc.data(), abcb.data(), 0), 0);

    // The 0xEEEE fill makes a write past the requested count visible.
    std::vector<tsp81_UCS2Char> dest(8, tsp81_UCS2Char{0xEEEE});
    auto xy = u16("xy");
    // Two characters copied with a count of 5 are followed by three zeros, as with strncpy.
    // Element 5 must keep its fill value.
    sp81UCS2strncpy(dest.data(), xy.data(), 5);
    const std::uint16_t wantCopy[] = {'x', 'y', 0, 0, 0, 0xEEEE};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(dest[i].s, wantCopy[i]) << i;
    // The count limits what is appended: "xy" plus the first two characters of "abcb" gives
    // "xyab", again terminated. The strcat below then brings the length to 6, and its terminator
    // takes element 6 of 8.
    sp81UCS2strncat(dest.data(), abcb.data(), 2);
    EXPECT_EQ(sp81UCS2strlen(dest.data()), 4u);
    EXPECT_EQ(dest[3].s, 'b');
    sp81UCS2strcat(dest.data(), xy.data());
    EXPECT_EQ(sp81UCS2strlen(dest.data()), 6u);

    // Text at an odd address gives the same results.
    std::vector<unsigned char> raw(2 * abcb.size() + 1);
    // The copy starts one byte into the buffer, which is why raw has one byte more than the 10
    // that "abcb" and its terminator need.
    std::memcpy(raw.data() + 1, abcb.data(), 2 * abcb.size());
    const auto* odd = reinterpret_cast<const tsp81_UCS2Char*>(raw.data() + 1);
    EXPECT_EQ(sp81UCS2strlen(odd), 4u);
    EXPECT_EQ(sp81UCS2strcmp(odd, abcb.data()), 0);
}

// The flag after the source length gives the byte order: false reads or writes high byte first,
// true low byte first. Lengths and written counts are in characters, not bytes.
TEST(UCS2Conversions, SingleByteTextAndCodePages) {
    const unsigned char ucs2be[] = {0x00, 0x41, 0x01, 0x42, 0x00, 0x43};
    unsigned char out[4] = {};
    unsigned int written = 9;
    // U+0142 has no single-byte form, so conversion stops there. The result is 2, the one-based
    // position of that character, while written is 1 because just the 'A' was stored.
    EXPECT_EQ(sp81UCS2toASCII(out, 3, &written, reinterpret_cast<const tsp81_UCS2Char*>(ucs2be), 3, false), 2u);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(out[0], 'A');

    tsp81_CodePage page{};
    std::strcpy(page.name, "latin-1 with euro");
    // An identity map makes the page Latin-1. The next line moves 0xA4 to U+20AC, so that code
    // point must come back as 0xA4, while U+0142, which is not in the map, becomes the page's
    // mapchar '?'.
    for (int i = 0; i < 256; ++i) page.map[i] = static_cast<std::uint16_t>(i);
    page.map[0xA4] = 0x20AC;
    page.mapchar = '?';
    const unsigned char euro[] = {0x20, 0xAC, 0x01, 0x42, 0x00, 0x43};
    EXPECT_EQ(sp81AnyUCS2toASCII(out, 3, &written, reinterpret_cast<const tsp81_UCS2Char*>(euro), 3, false, &page), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 3), "\xA4?C");
    EXPECT_EQ(sp81TestAnyUCS2toASCII(reinterpret_cast<const tsp81_UCS2Char*>(euro), 3, false, &page), 1u);
    // A mapchar of 0 means there is no replacement. The same text that tested as 1 with '?' now
    // gives 2, so the result depends on mapchar as well as on the map.
    page.mapchar = 0;
    EXPECT_EQ(sp81TestAnyUCS2toASCII(reinterpret_cast<const tsp81_UCS2Char*>(euro), 3, false, &page), 2u);

    unsigned char wide[8];
    const unsigned char latin[] = {0xA4, 0x41};
    // With a page, 0xA4 widens to U+20AC, and 'A' keeps its value through the identity part of the
    // map. Two UCS-4 characters fill the 8 bytes exactly.
    sp81AnyASCIItoUCS4(reinterpret_cast<tsp81_UCS4Char*>(wide), 2, false, &written, latin, 2, &page);
    EXPECT_EQ(0, std::memcmp(wide, "\x00\x00\x20\xAC\x00\x00\x00\x41", 8));
    // There is room for one character, so the second source byte is not converted. This routine
    // takes no page: 0xA4 stays 0x00A4, stored low byte first.
    sp81ASCIItoUCS2(reinterpret_cast<tsp81_UCS2Char*>(wide), 1, true, &written, latin, 2);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(wide[0], 0xA4);
    EXPECT_EQ(wide[1], 0x00);

    // sp81SetCodePage returns the page that was set before. The last call puts null back, which
    // matters because page is a local and the setting would otherwise outlive it.
    EXPECT_EQ(sp81GetCodePage(), nullptr);
    EXPECT_EQ(sp81SetCodePage(&page), nullptr);
    EXPECT_EQ(sp81SetCodePage(nullptr), &page);
}

TEST(UCS2Strings, StringInfoAndFill) {
    const unsigned char three[] = {0, 'a', 0, 'b', 0, 'c', 0, 0};
    std::uint64_t chars, bytes;
    bool terminated, corrupted, exhausted;
    // Seven bytes hold three whole characters and half of the terminator. The half character sets
    // exhausted and makes the result true, and bytes counts the whole characters alone.
    EXPECT_TRUE(sp81UCS2StringInfo(three, 7, true, &chars, &bytes, &terminated, &corrupted, &exhausted));
    EXPECT_EQ(chars, 3u);
    EXPECT_EQ(bytes, 6u);
    EXPECT_FALSE(terminated);
    EXPECT_TRUE(exhausted);
    // A length of all ones means the text runs to its terminator. The terminator is found but is
    // not counted in chars.
    EXPECT_FALSE(sp81UCS2StringInfo(three, ~std::uint64_t(0), true, &chars, &bytes, &terminated, &corrupted, &exhausted));
    EXPECT_EQ(chars, 3u);
    EXPECT_TRUE(terminated);

    unsigned char buffer[10];
    std::memset(buffer, 0xEE, sizeof buffer);
    void* pos = buffer;
    std::uint64_t left = 7;
    // Five blanks are asked for, but 7 bytes hold one whole UCS-4 character. The fill writes 4
    // bytes, leaves 3 in left and does not touch the fifth byte, which keeps its 0xEE.
    sp81UCS4FillString(&pos, &left, 5, ' ', false);
    EXPECT_EQ(left, 3u);
    EXPECT_EQ(0, std::memcmp(buffer, "\0\0\0 \xEE", 5));
}

// Counting the changed characters per page catches a damaged table entry without listing the
// tables. On page 0x00 the upper-case count of 58 is a to z (26), U+00B5, the 30 accented letters
// from U+00E0 to U+00FE without the division sign, and U+00FF.
TEST(CaseTables, PagesAndTellingRows) {
    const int pages[] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x1E, 0x1F, 0x21, 0x24, 0xFF};
    const int upperChanged[] = {58, 112, 44, 53, 115, 38, 121, 97, 16, 26, 26};
    const int lowerChanged[] = {56, 131, 25, 44, 115, 38, 120, 96, 19, 26, 26};
    int present = 0;
    // A null entry stands for a page without case mappings. A page added to the map must also be
    // added to the three arrays above, and the count of 11 raised here and in the loop below.
    for (int page = 0; page < 256; ++page) present += sp81UCS2UpperCaseMap[page] != nullptr;
    EXPECT_EQ(present, 11);
    for (int i = 0; i < 11; ++i) {
        int up = 0, low = 0;
        for (int c = 0; c < 256; ++c) {
            const std::uint16_t ch = static_cast<std::uint16_t>(pages[i] << 8 | c);
            up += sp81UCS2ToUpper(ch) != ch;
            low += sp81UCS2ToLower(ch) != ch;
        }
        EXPECT_EQ(up, upperChanged[i]) << "page " << pages[i];
        EXPECT_EQ(low, lowerChanged[i]) << "page " << pages[i];
    }
    // The rows pick cases that a fixed offset would get wrong. U+00B5 and U+00FF map to another
    // page, and U+01C5 is a title-case letter that changes in both directions. U+00DF has no
    // single upper-case character and stays, as do U+00D7, which is no letter, and U+4E00, whose
    // page has no map.
    const std::uint16_t upper[][2] = {{0x00B5, 0x039C}, {0x00FF, 0x0178}, {0x0131, 0x0049}, {0x017F, 0x0053},
                                      {0x01C5, 0x01C4}, {0x0345, 0x0399}, {0x03C2, 0x03A3}, {0x2170, 0x2160},
                                      {0x24D0, 0x24B6}, {0xFF41, 0xFF21}, {0x00DF, 0x00DF}, {0x00D7, 0x00D7},
                                      {0x0100, 0x0100}, {0x4E00, 0x4E00}};
    for (auto& row : upper) EXPECT_EQ(sp81UCS2ToUpper(row[0]), row[1]) << std::hex << row[0];
    // U+212A and U+212B leave page 0x21 for plain letters on page 0x00, so a lower-case result can
    // need fewer bytes in UTF-8 than its source.
    const std::uint16_t lower[][2] = {{0x0130, 0x0069}, {0x01C5, 0x01C6}, {0x2126, 0x03C9}, {0x212A, 0x006B},
                                      {0x212B, 0x00E5}, {0x00DF, 0x00DF}, {0x4E00, 0x4E00}};
    for (auto& row : lower) EXPECT_EQ(sp81UCS2ToLower(row[0]), row[1]) << std::hex << row[0];
}

TEST(CaseTables, BufferMapping) {
    unsigned char quoted[] = {0, 'a', 0, '\'', 0, 'b', 0, '\'', 0, 'c'};
    // Text between quotes keeps its case: a and c are mapped, the quoted b is not. The length is
    // in bytes.
    sp81UCS2QuotesContainingStringToupper(quoted, sizeof quoted);
    EXPECT_EQ(0, std::memcmp(quoted, "\0A\0'\0b\0'\0C", 10));
    // Double quotes protect text too. U+00FF, stored as FF 00, becomes U+0178, stored as 78 01, so
    // both bytes of a unit can change. The odd byte 'z' at the end is half a character and stays.
    unsigned char swapped[] = {'"', 0, 'x', 0, '"', 0, 'y', 0, 0xFF, 0x00, 'z'};
    sp81UCS2QuotesContainingSwappedStringToupper(swapped, sizeof swapped);
    EXPECT_EQ(0, std::memcmp(swapped, "\"\0x\0\"\0Y\0\x78\x01z", 11));
    // The bytes 2A 21 are U+212A, low byte first, and become a plain k. The unpaired 'Q' is left
    // alone.
    unsigned char le[] = {'A', 0, 0x2A, 0x21, 'Q'};
    sp81UCS2SwappedStringTolower(le, sizeof le);
    EXPECT_EQ(0, std::memcmp(le, "a\0k\0Q", 5));
}

// asciiCopy returns true when it copied nothing. It moves pos forward and lowers left by the same
// number of bytes, and it stores whole characters.
TEST(Descriptors, LiteralCopy) {
    struct Case {
        const tsp77encoding* encoding;
        std::uint64_t room;
        bool nothing;
        std::uint64_t left;
    };
    // The literal has two characters. With 3 bytes of room UCS-2 stores one and leaves a byte
    // over. With 1 byte ASCII stores the first character, while UTF-8 stores none and leaves left
    // at 1.
    const Case cases[] = {{&encodingAscii, 1, false, 0}, {&encodingUTF8, 1, true, 1}, {&encodingUCS2, 3, false, 1},
                          {&encodingUCS4Swapped, 4, false, 0}, {&encodingCESU8, 2, false, 0}};
    for (const Case& c : cases) {
        unsigned char buffer[8] = {};
        void* pos = buffer;
        std::uint64_t left = c.room;
        EXPECT_EQ(c.encoding->asciiCopy(&pos, &left, "0x", 2), c.nothing) << c.encoding->whichEncodingClass;
        EXPECT_EQ(left, c.left) << c.encoding->whichEncodingClass;
        EXPECT_EQ(static_cast<unsigned char*>(pos) - buffer, static_cast<long>(c.room - c.left));
        left = 8;
        // An empty literal also counts as nothing copied, even with room to spare.
        EXPECT_TRUE(c.encoding->asciiCopy(&pos, &left, "", 0));
    }
}

TEST(Descriptors, MeasuringAndPads) {
    std::uint64_t chars, bytes;
    bool terminated, corrupted, exhausted;
    const char abc[] = "abc";
    // The same array is measured with three lengths. At 3 the terminator lies outside the text, at
    // 4 it is inside, and the all-ones length searches for it. The character count is 3 whenever
    // it is checked.
    encodingAscii.stringInfo(abc, 3, true, &chars, &bytes, &terminated, &corrupted, &exhausted);
    EXPECT_EQ(chars, 3u);
    EXPECT_FALSE(terminated);
    encodingAscii.stringInfo(abc, 4, true, &chars, &bytes, &terminated, &corrupted, &exhausted);
    EXPECT_TRUE(terminated);
    encodingAscii.stringInfo(abc, ~std::uint64_t(0), true, &chars, &bytes, &terminated, &corrupted, &exhausted);
    EXPECT_EQ(chars, 3u);
    EXPECT_TRUE(terminated);

    std::uint64_t complete;
    // True means that the text ends inside a character. Five bytes are two whole UCS-2 characters
    // and a spare byte, so complete is 4, while eight bytes divide evenly into UCS-4 characters.
    EXPECT_TRUE(encodingUCS2.stringComplete(abc, 5, &complete));
    EXPECT_EQ(complete, 4u);
    EXPECT_FALSE(encodingUCS4.stringComplete(abc, 8, &complete));
    EXPECT_EQ(complete, 8u);

    const unsigned char ucs2[] = {0, 'a', 0, ' ', 0, ' '};
    EXPECT_EQ(encodingUCS2.countPadChars(ucs2, 6, ' '), 2u);
    // U+0120 has the low byte of a blank but is not one. Pads must be compared as whole
    // characters, not by their last byte.
    const unsigned char notPad[] = {0, 'a', 0x01, ' '};
    EXPECT_EQ(encodingUCS2.countPadChars(notPad, 4, ' '), 0u);
    const unsigned char ucs4le[] = {' ', 0, 0, 0, ' ', 0, 0, 0, ' ', 0, 0, 0};
    EXPECT_EQ(encodingUCS4Swapped.countPadChars(ucs4le, 12, ' '), 3u);
    // Three bytes do not make up one UCS-4 character, so there is no pad to count.
    EXPECT_EQ(encodingUCS4Swapped.countPadChars(ucs4le, 3, ' '), 0u);
    EXPECT_EQ(encodingUTF8.countPadChars("ab  ", 4, ' '), 2u);

    // A tab is in both classes, blank and control. The U+0120 below must not pass as a space
    // because of its low byte.
    const unsigned char tab[] = {0, 0, 0, 9};
    EXPECT_TRUE(encodingUCS4.isBlank(tab));
    EXPECT_TRUE(encodingUCS4.isControl(tab));
    const unsigned char high[] = {0x01, 0x20};
    EXPECT_FALSE(encodingUCS2.isSpace(high));
    EXPECT_TRUE(encodingUCS2Swapped.isAscii7("\x41\x00"));
    EXPECT_FALSE(encodingAscii.isAscii7("\xE9"));
}

// The control characters are ASCII's in a single-byte application locale
// too, whose C library classes 0x80 to 0x9F as control characters.
TEST(LegacyEncodingTest, ControlCharactersAreTheCLocalesInASingleByteLocale) {
    KELDOR_REQUIRE_SINGLE_BYTE_LOCALE();
    // A matching byte is added once for each encoding that reports it, so the 33 control
    // characters give 66 entries. Running the same lambda under both locales lets the two strings
    // be compared directly.
    const auto controls = [] {
        std::string out;
        for (int b = 0; b < 256; ++b) {
            const char byte = static_cast<char>(b);
            if (encodingAscii.isControl(&byte)) out += static_cast<char>(b);
            if (encodingUTF8.isControl(&byte)) out += static_cast<char>(b);
        }
        return out;
    };
    const std::string c = keldor::test::inCLocale(controls);
    EXPECT_EQ(c.size(), 66u) << "0x00 to 0x1F and 0x7F, in both encodings";
    EXPECT_EQ(c, keldor::test::inSingleByteLocale(controls));
}

TEST(Descriptors, IdentityAndCharacterConstants) {
    for (const tsp77encoding* e : {sp77encodingAscii, sp77encodingUCS2, sp77encodingUCS2Swapped, sp77encodingUTF8,
                                   sp77encodingUCS4, sp77encodingUCS4Swapped, sp77encodingCESU8}) {
        EXPECT_TRUE(sp77isValidEncoding(e));
        tsp77encoding copy;
        // A byte copy stays valid because its encodingClass still points to the same place. Aiming
        // that pointer at the copy's own whichEncodingClass makes it invalid, although that field
        // was copied as well: the address counts, not the value there.
        std::memcpy(&copy, e, sizeof copy);
        EXPECT_TRUE(sp77isValidEncoding(&copy));
        copy.encodingClass = &copy.whichEncodingClass;
        EXPECT_FALSE(sp77isValidEncoding(&copy));
    }
    EXPECT_FALSE(sp77isValidEncoding(nullptr));
    // These two expectations hold on a little-endian host, where the native form is the swapped
    // one.
    EXPECT_EQ(sp77nativeUnicodeEncoding(), &encodingUCS2Swapped);
    EXPECT_EQ(sp77encodingUCS4Native, &encodingUCS4Swapped);
    unsigned char buffer[4] = {};
    // sp77charMove returns the number of bytes stored, or 0 when the character does not fit. The
    // UCS-4 newline needs 4 bytes, so 3 are too few.
    EXPECT_EQ(sp77charMove(buffer, 3, &charTableUCS4.nl), 0);
    EXPECT_EQ(sp77charMove(buffer, 4, &charTableUCS4.nl), 4);
    EXPECT_TRUE(sp77charIsEqual(&charTableUCS4.nl, buffer, 4));
    EXPECT_FALSE(sp77charIsEqual(&charTableUCS4.nl, buffer, 3));
    // The indicator entry of the ASCII table matches over zero bytes, unlike the newline above,
    // which needs its full length.
    EXPECT_TRUE(sp77charIsEqual(&charTableAscii.indicator, buffer, 0));
    // Index 5 is the last valid one here, and the next gives null. The converter matrix numbers
    // CESU-8 differently, as 6.
    EXPECT_EQ(get_legacy_encoding(5), &encodingCESU8);
    EXPECT_EQ(get_legacy_encoding(6), nullptr);
}

TEST(UTF8Routines, CompletePrefixAndInfo) {
    struct Case {
        const char* text;
        std::uint64_t complete;
        bool cut;
    };
    // A text is cut when its end could be the start of a longer character, and complete then stops
    // before that start: "A\xC3" gives 1. Bytes that cannot begin or continue a character, such as
    // a lone 0x80, E2 followed by 28, or the lead F8, are not a cut and count as complete. ED A0
    // is a cut, since a surrogate may follow in CESU-8 form.
    const Case cases[] = {{"A\xC3", 1, true}, {"A\xC3\xA9", 3, false}, {"A\xE2\x82", 1, true},
                          {"\xF0\x9F\x98", 0, true}, {"A\x80", 2, false}, {"A\xE2\x28", 3, false},
                          {"A\xED\xA0", 1, true}, {"A\xF8\x88", 3, false}, {"", 0, false}};
    for (const Case& c : cases) {
        // The start value of 99 shows that complete is stored even when the answer is 0.
        std::uint64_t complete = 99;
        EXPECT_EQ(sp83UTF8StringComplete(c.text, std::strlen(c.text), &complete), c.cut) << c.text;
        EXPECT_EQ(complete, c.complete) << c.text;
    }
    std::uint64_t chars, bytes;
    bool terminated, corrupted, exhausted;
    // C3 must be followed by a continuation byte, and '(' is none. The counts cover just the sound
    // text before it, the 'A'.
    EXPECT_TRUE(sp83UTF8StringInfo("A\xC3(", 3, true, &chars, &bytes, &terminated, &corrupted, &exhausted));
    EXPECT_TRUE(corrupted);
    EXPECT_EQ(chars, 1u);
    EXPECT_EQ(bytes, 1u);
    // With false the length is in characters. Two characters take 2 and 3 bytes here, the second
    // being an encoded surrogate, and the final 'x' is not reached.
    EXPECT_FALSE(sp83UTF8StringInfo("\xC3\xA9\xED\xA0\x80x", 2, false, &chars, &bytes, &terminated, &corrupted, &exhausted));
    EXPECT_EQ(bytes, 5u);
    EXPECT_TRUE(sp83UTF8StringInfo("\xE2\x82", 2, true, &chars, &bytes, &terminated, &corrupted, &exhausted));
    EXPECT_TRUE(exhausted);
    std::uint32_t n, b;
    // The count ends at the zero byte, although the length of 5 goes beyond it: 'a' and the
    // two-byte character make 2 characters in 3 bytes.
    EXPECT_EQ(sp83UTF8_Bytelen(reinterpret_cast<const unsigned char*>("a\xC3\xA9\0z"), 5, &n, &b), sp83UTF8Convert_Success);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(b, 3u);
    // C0 80 is an overlong form of zero. It is corrupt and not a terminator, and n still reports
    // the one character before it.
    EXPECT_EQ(sp83UTF8_Bytelen(reinterpret_cast<const unsigned char*>("a\xC0\x80"), 3, &n, &b), sp83UTF8Convert_SourceCorrupted);
    EXPECT_EQ(n, 1u);
}

TEST(UTF8Routines, SingleByteText) {
    const auto src = [](const char* s) { return reinterpret_cast<const unsigned char*>(s); };
    unsigned char out[8];
    std::uint64_t parsed, written, replaced;
    // The single-byte target is Latin-1 and not just 7-bit: U+00E9 becomes the byte E9 and needs
    // no replacement.
    EXPECT_EQ(sp83UTF8toASCII(src("\xC3\xA9"), 2, &parsed, out, 8, '?', &replaced, &written), sp83UTF8Convert_Success);
    EXPECT_EQ(written, 1u);
    EXPECT_EQ(out[0], 0xE9);
    EXPECT_EQ(sp83UTF8toASCII(src("\xE2\x82\xAC"), 3, &parsed, out, 8, '?', &replaced, &written), sp83UTF8Convert_Success);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(replaced, 1u);
    // A replacement of 0 means that none is allowed, so a character outside the target set ends
    // the conversion as corrupt source. Malformed input, as in the next call, is an error even
    // with '?' given.
    EXPECT_EQ(sp83UTF8toASCII(src("\xE2\x82\xAC"), 3, &parsed, out, 8, 0, &replaced, &written), sp83UTF8Convert_SourceCorrupted);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(sp83UTF8toASCII(src("\xC0\x80"), 2, &parsed, out, 8, '?', &replaced, &written), sp83UTF8Convert_SourceCorrupted);
    EXPECT_EQ(sp83UTF8toASCII(src("ab"), 2, &parsed, out, 1, '?', &replaced, &written), sp83UTF8Convert_TargetExhausted);
    // parsed covers just the source whose result was stored, so a caller can go on from there with
    // a new buffer.
    EXPECT_EQ(parsed, 1u);
    // CESU-8: a surrogate pair is one character, replaced once.
    EXPECT_EQ(sp83UTF8toASCII(src("\xED\xA0\xBD\xED\xB8\x80!"), 7, &parsed, out, 8, '?', &replaced, &written, true),
              sp83UTF8Convert_Success);
    // The six bytes of the pair become one '?', and the '!' after it is the second byte written.
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(replaced, 1u);
    // 0xFF takes two bytes in UTF-8. With room for one, nothing is written and the source byte is
    // not counted as parsed.
    EXPECT_EQ(sp83UTF8fromASCII(src("\xFF"), 1, &parsed, out, 1, &written), sp83UTF8Convert_TargetExhausted);
    EXPECT_EQ(parsed, 0u);
    EXPECT_EQ(written, 0u);
}

TEST(UTF8Routines, UCS2Conversions) {
    // These are D83D DE00, low byte first, the surrogate pair of U+1F600. UTF-8 joins it into one
    // 4-byte character, so with 3 bytes of room neither position moves.
    const unsigned char le[] = {0x3D, 0xD8, 0x00, 0xDE};
    const auto* src = reinterpret_cast<const tsp81_UCS2Char*>(le);
    const tsp81_UCS2Char* srcAt;
    unsigned char out[8];
    unsigned char* destAt;
    EXPECT_EQ(sp83UTF8ConvertFromUCS2(src, src + 2, &srcAt, true, out, out + 3, &destAt), sp83UTF8Convert_TargetExhausted);
    EXPECT_EQ(srcAt, src);
    EXPECT_EQ(destAt, out);
    EXPECT_EQ(sp83UTF8ConvertFromUCS2(src, src + 2, &srcAt, true, out, out + 8, &destAt), sp83UTF8Convert_Success);
    EXPECT_EQ(0, std::memcmp(out, "\xF0\x9F\x98\x80", 4));
    // CESU-8 encodes a surrogate by itself in 3 bytes, so the first half of the pair converts
    // successfully without the second.
    EXPECT_EQ(sp83CESU8ConvertFromUCS2(src, src + 1, &srcAt, true, out, out + 8, &destAt), sp83UTF8Convert_Success);
    EXPECT_EQ(destAt - out, 3);

    const unsigned char five[] = {0xF8, 0x88, 0x80, 0x80, 0x80};
    tsp81_UCS2Char units[4];
    tsp81_UCS2Char* unitsAt;
    const unsigned char* at;
    // The five-byte form is refused as a whole, and the source position stays at its lead byte.
    EXPECT_EQ(sp83UTF8ConvertToUCS2(five, five + 5, &at, units, units + 4, &unitsAt, false), sp83UTF8Convert_SourceCorrupted);
    EXPECT_EQ(at, five);
    const unsigned char pair[] = {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80};
    // The pair needs two units. With room for one it is not split: the source position stays at
    // the start, and the call with more room then stores both units, high byte first.
    EXPECT_EQ(sp83ConvertColumnValueFromCESU8ToUCS2(pair, pair + 6, &at, units, units + 1, &unitsAt),
              sp83UTF8Convert_TargetExhausted);
    EXPECT_EQ(at, pair);
    EXPECT_EQ(sp83ConvertColumnValueFromCESU8ToUCS2(pair, pair + 6, &at, units, units + 4, &unitsAt), sp83UTF8Convert_Success);
    EXPECT_EQ(0, std::memcmp(units, "\xD8\x3D\xDE\x00", 4));
}

TEST(UTF8Routines, ArrayFromUCS2Array) {
    auto a = u16("ab");
    std::vector<tsp81_UCS2Char> b = {{0x20AC}, {0}};
    tsp81_UCS2Char* argv[] = {a.data(), b.data()};
    char** out = nullptr;
    // The result holds one UTF-8 string per argument and a closing null pointer. The strings and
    // the array are separate allocations that the caller releases with free, the strings first.
    ASSERT_EQ(sp83UTF8ArrayFromUCS2Array(2, argv, &out), 1);
    EXPECT_STREQ(out[0], "ab");
    EXPECT_STREQ(out[1], "\xE2\x82\xAC");
    EXPECT_EQ(out[2], nullptr);
    for (int i = 0; i < 2; ++i) std::free(out[i]);
    std::free(out);
    // A low surrogate without its partner makes the whole call fail, although the first argument
    // is sound. out is set to null, so the caller has nothing to release.
    std::vector<tsp81_UCS2Char> lone = {{0xDC00}, {0}};
    argv[1] = lone.data();
    EXPECT_EQ(sp83UTF8ArrayFromUCS2Array(2, argv, &out), 0);
    EXPECT_EQ(out, nullptr);
}

TEST(UTF8Routines, CaseMappingInPlace) {
    // The literal is broken after \x9F because the 'e' that follows would be read as another hex
    // digit. Each letter here keeps its byte length when mapped, which mapping in place needs.
    // U+00DF stays unchanged in both directions.
    unsigned char text[] = "Stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xC7\x85";
    unsigned char* at;
    EXPECT_EQ(sp83UTF8StringToUpper(text, &at, sizeof text - 1), sp83UTF8Convert_Success);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "STRA\xC3\x9F" "E \xC3\x89T\xC3\x89 \xC7\x84");
    EXPECT_EQ(sp83UTF8StringToLower(text, &at, sizeof text - 1), sp83UTF8Convert_Success);
    EXPECT_STREQ(reinterpret_cast<char*>(text), "stra\xC3\x9F" "e \xC3\xA9t\xC3\xA9 \xC7\x86");
    // U+0131 upper-cases to I and U+212A lower-cases to k: one byte where
    // the old character had two or three. The text is left unchanged.
    unsigned char dotless[] = "ab\xC4\xB1";
    EXPECT_EQ(sp83UTF8StringToUpper(dotless, &at, 4), sp83UTF8Convert_Error);
    // On failure, at points to the character that could not be mapped, here after "ab". Those two
    // letters stay lower case too, so a failed call leaves no half-mapped text.
    EXPECT_EQ(at, dotless + 2);
    EXPECT_STREQ(reinterpret_cast<char*>(dotless), "ab\xC4\xB1");
    unsigned char kelvin[] = "A\xE2\x84\xAA";
    EXPECT_EQ(sp83UTF8StringToLower(kelvin, &at, 4), sp83UTF8Convert_Error);
    EXPECT_STREQ(reinterpret_cast<char*>(kelvin), "A\xE2\x84\xAA");
    unsigned char bad[] = "a\xC3";
    // A character cut off at the end is reported as exhausted source, and the 'a' before it is not
    // mapped either.
    EXPECT_EQ(sp83UTF8StringToUpper(bad, &at, 2), sp83UTF8Convert_SourceExhausted);
    EXPECT_STREQ(reinterpret_cast<char*>(bad), "a\xC3");
}

TEST(ConverterMatrix, ArgumentsAndTerminator) {
    unsigned char out[8];
    // The start values of 5 show that a call rejected for a null argument still sets written to 0.
    std::uint64_t written = 5, parsed = 5;
    EXPECT_EQ(sp78convertString(&encodingUCS2, nullptr, 8, &written, false, &encodingAscii, "a", 1, &parsed),
              sp78_NullArgument);
    EXPECT_EQ(written, 0u);
    EXPECT_EQ(sp78convertString(&encodingUCS2, out, 8, &written, false, nullptr, "a", 1, &parsed), sp78_NullArgument);
    EXPECT_EQ(sp78convertString(&encodingUCS2, out, 8, &written, false, &encodingAscii, nullptr, 1, &parsed),
              sp78_NullArgument);
    for (const tsp77encoding* e : {&encodingAscii, &encodingUTF8, &encodingUCS4}) {
        // With no room at all these encodings report an exhausted target, even for an empty source
        // and without a terminator being asked for.
        EXPECT_EQ(sp78convertString(e, out, 0, &written, false, &encodingAscii, "", 0, &parsed), sp78_TargetExhausted);
    }
    // The flag asks for a terminator, which takes a whole UCS-2 character and is included in
    // written. With 1 byte of room it does not fit, and the next call has its own result code for
    // that.
    EXPECT_EQ(sp78convertString(&encodingUCS2, out, 2, &written, true, &encodingAscii, "", 0, &parsed), sp78_Ok);
    EXPECT_EQ(written, 2u);
    EXPECT_EQ(sp78convertString(&encodingUCS2, out, 1, &written, true, &encodingAscii, "", 0, &parsed),
              sp78_TargetNotTerminated);
    // The cut character at the end is reported, but what came before it is kept and terminated:
    // parsed is 1 for the 'A', and written is 4, two bytes for it and two for the terminator.
    EXPECT_EQ(sp78convertString(&encodingUCS2, out, 8, &written, true, &encodingUTF8, "A\xC3", 2, &parsed),
              sp78_SourceExhausted);
    EXPECT_EQ(parsed, 1u);
    EXPECT_EQ(written, 4u);
    // The copy differs from the ASCII descriptor just in its EncodingType, which is enough to make
    // it unknown. The result code tells whether the source or the target was at fault.
    tsp77encoding unknown = encodingAscii;
    unknown.EncodingType = 99;
    EXPECT_EQ(sp78convertString(&encodingUCS2, out, 8, &written, false, &unknown, "a", 1, &parsed), sp78_BadSourceEncoding);
    EXPECT_EQ(sp78convertString(&unknown, out, 8, &written, false, &encodingUCS2, "\0a", 2, &parsed), sp78_BadTargetEncoding);
    EXPECT_EQ(sp78getConvertFuncIndex(&encodingCESU8), 6);
    EXPECT_STREQ(sp78errString(sp78_TargetNotTerminated), "TargetNotTerminated");
    EXPECT_STREQ(sp78errString(sp78_NullArgument), "NullArgument");
    // A code page maps single bytes on the way to UCS-2 and back.
    tsp81_CodePage page{};
    // mapchar stays 0, so this page offers no replacement. The two conversions below succeed
    // because U+20AC is in the map at 0xA4.
    for (int i = 0; i < 256; ++i) page.map[i] = static_cast<std::uint16_t>(i);
    page.map[0xA4] = 0x20AC;
    EXPECT_EQ(sp78convertStringCp(&encodingUCS2, out, 8, &written, false, &encodingAscii, "\xA4", 1, &parsed, &page), sp78_Ok);
    EXPECT_EQ(0, std::memcmp(out, "\x20\xAC", 2));
    // The page also applies when the source is UTF-8, because the target is single-byte text: the
    // three bytes of U+20AC become the one byte A4.
    EXPECT_EQ(sp78convertStringCp(&encodingAscii, out, 8, &written, false, &encodingUTF8, "\xE2\x82\xAC", 3, &parsed, &page), sp78_Ok);
    EXPECT_EQ(out[0], 0xA4);
}

} // namespace
