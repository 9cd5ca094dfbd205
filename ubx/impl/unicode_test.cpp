// UTF-8 conversions checked against Python's codecs and against hand-made
// byte sequences for the forms Python does not write (5- and 6-byte UTF-8).
#include "ubx/impl/unicode.hpp"

#include "tests/support/CLocale.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/Hex.hpp"

namespace {

using namespace ubxc::UC;
using Bytes = std::vector<unsigned char>;
using Units = std::vector<unsigned short>;
using keldor::test::fromHex;

// Joins bytes two at a time, high byte first, so D8 3D becomes 0xD83D. The i + 1 bound means empty
// input gives no units and an odd last byte is dropped instead of read past.
Units beUnits(const Bytes& be) {
    Units out;
    for (std::size_t i = 0; i + 1 < be.size(); i += 2)
        out.push_back(static_cast<unsigned short>(be[i] << 8 | be[i + 1]));
    return out;
}

// Code points on both sides of every boundary the encoders care about: the
// UTF-8 length steps, the surrogate block, the end of the BMP and of Unicode,
// plus a spread of ordinary values.
std::vector<std::uint32_t> boundaryCodePoints() {
    std::vector<std::uint32_t> cps = {0x00,   0x01,   0x41,   0x7F,    0x80,    0xA9,    0xE9,
                                      0xFF,   0x100,  0x7FF,  0x800,   0x801,   0xFFF,   0x1000,
                                      0xD7FF, 0xD800, 0xDBFF, 0xDC00,  0xDFFF,  0xE000,  0xFEFF,
                                      0xFFFD, 0xFFFE, 0xFFFF, 0x10000, 0x10001, 0x1F600, 0xFFFFF,
                                      0x100000, 0x10FFFE, 0x10FFFF};
    // The spread runs 3, 16, 55, 172, 523 and so on up to 383815. The next step, 1151452, is past
    // the limit of 0x110000, and Python's chr() would refuse it.
    for (std::uint32_t cp = 0x3; cp < 0x110000; cp = cp * 3 + 7) cps.push_back(cp);
    return cps;
}

// Filled by brace initialisation in peerEncodings, so the order of the fields has to match the
// order of the values there.
struct PeerEncoding {
    std::uint32_t cp;
    Bytes utf8;      // surrogates written as their own three-byte form
    Bytes utf16be;   // surrogates written as their own unit
    Bytes utf16le;
};

// Runs one generated Python program for the whole list, because starting an interpreter per code
// point would be slow. It prints one line per code point with four tokens: the decimal value, then
// the UTF-8, UTF-16BE and UTF-16LE bytes in hex. Python's codecs raise an error on surrogates
// unless surrogatepass is given.
std::vector<PeerEncoding> peerEncodings(const std::vector<std::uint32_t>& cps) {
    keldor::test::ClassicOStringStream program;
    program << "cps = [";
    // Python accepts the comma after the last element. The numbers must come out as plain digits,
    // since a grouped 65,536 would be read as two elements.
    for (std::uint32_t cp : cps) program << cp << ",";
    program << "]\n"
               "for cp in cps:\n"
               "    s = chr(cp)\n"
               "    print(cp, s.encode('utf-8', 'surrogatepass').hex(),\n"
               "          s.encode('utf-16-be', 'surrogatepass').hex(),\n"
               "          s.encode('utf-16-le', 'surrogatepass').hex())\n";
    // Reading ends at the first token that fails to parse, so failed or cut-off output gives a
    // shorter table, not an error here. Even U+0000 yields non-empty tokens (00, 0000, 0000), so
    // splitting on whitespace cannot lose a column.
    keldor::test::ClassicIStringStream in(keldor::test::runPython(program.str()));
    std::vector<PeerEncoding> out;
    std::uint32_t cp;
    std::string u8, be, le;
    while (in >> cp >> u8 >> be >> le) out.push_back({cp, fromHex(u8), fromHex(be), fromHex(le)});
    return out;
}

// Holds the table of expected encodings for the whole suite. GoogleTest calls SetUpTestSuite once
// before the first test of the suite, so Python runs once and the tests only read the result.
class UnicodePeerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { s_peer = peerEncodings(boundaryCodePoints()); }
    static std::vector<PeerEncoding> s_peer;
};
std::vector<PeerEncoding> UnicodePeerTest::s_peer;

TEST_F(UnicodePeerTest, EveryFormMatchesPythonCodecs) {
    // Without this check an empty or short table would let the loop below pass while testing
    // little or nothing.
    ASSERT_EQ(s_peer.size(), boundaryCodePoints().size());
    for (const PeerEncoding& e : s_peer) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << e.cp);
        // The longest output written here is a four-byte character followed by the "A" added
        // further down, five bytes in all.
        unsigned char u8[8];
        unsigned char* u8Pos = nullptr;

        // UCS-4 -> UTF-8 -> UCS-4
        const unsigned int ucs = e.cp;
        const unsigned int* ucsPos = nullptr;
        ASSERT_EQ(convertFromUCS4(&ucs, &ucs + 1, ucsPos, u8, u8 + 8, u8Pos), Success);
        EXPECT_EQ(Bytes(u8, u8Pos), e.utf8);
        EXPECT_EQ(ucsPos, &ucs + 1);
        // There is room for two values although one is expected, so a converter that wrote one too
        // many would be caught by the position check and not by an overrun.
        unsigned int back[2] = {};
        unsigned int* backPos = nullptr;
        const unsigned char* srcPos = nullptr;
        ASSERT_EQ(convertToUCS4(e.utf8.data(), e.utf8.data() + e.utf8.size(), srcPos, back,
                                back + 2, backPos),
                  Success);
        ASSERT_EQ(backPos, back + 1);
        EXPECT_EQ(back[0], e.cp);

        // UTF-8 -> UTF-16 units -> UTF-8
        const Units units = beUnits(e.utf16be);
        // Two units are exactly what a supplementary character needs; a BMP character uses only
        // the first.
        unsigned short u16[2];
        unsigned short* u16Pos = nullptr;
        ASSERT_EQ(convertToUTF16(e.utf8.data(), e.utf8.data() + e.utf8.size(), srcPos, u16,
                                 u16 + 2, u16Pos),
                  Success);
        EXPECT_EQ(Units(u16, u16Pos), units);
        // Read back with an "A" behind it, so that a lone high surrogate is
        // known not to start a pair.
        Units unitsA = units;
        // A high surrogate as the last unit would give SourceExhausted. With the "A" behind it,
        // U+D800 is read as D800 0041 and must come out as ED A0 80 41.
        unitsA.push_back(0x41);
        Bytes utf8A = e.utf8;
        utf8A.push_back(0x41);
        const unsigned short* unitPos = nullptr;
        ASSERT_EQ(convertFromUTF16(unitsA.data(), unitsA.data() + unitsA.size(), unitPos, u8,
                                   u8 + 8, u8Pos),
                  Success);
        EXPECT_EQ(Bytes(u8, u8Pos), utf8A);

        // UTF-8 <-> byte pairs in both orders
        for (bool swapped : {false, true}) {
            const Bytes& pairsExpected = swapped ? e.utf16le : e.utf16be;
            usc2_bytes pairs[2];
            usc2_bytes* pairPos = nullptr;
            ASSERT_EQ(kernelConvertToUTF16(e.utf8.data(), e.utf8.data() + e.utf8.size(), srcPos,
                                           pairs, pairs + 2, pairPos, swapped),
                      Success);
            // usc2_bytes holds just two unsigned char, so the written pairs can be compared as a
            // flat run of bytes. Casting pairPos as well makes the length two bytes per unit
            // written.
            const auto* raw = reinterpret_cast<const unsigned char*>(pairs);
            EXPECT_EQ(Bytes(raw, reinterpret_cast<const unsigned char*>(pairPos)), pairsExpected);
            Bytes pairsA = pairsExpected;
            const unsigned char a = 0x41, nul = 0x00;
            // Appends "A" in the byte order under test: 00 41 for big-endian, 41 00 when swapped.
            pairsA.insert(pairsA.end(), {swapped ? a : nul, swapped ? nul : a});
            // Taken only after the insert, which may move the vector's storage and leave an
            // earlier pointer dangling.
            const auto* in = reinterpret_cast<const usc2_bytes*>(pairsA.data());
            const usc2_bytes* inPos = nullptr;
            ASSERT_EQ(kernelConvertFromUTF16(in, in + pairsA.size() / 2, inPos, swapped, u8,
                                             u8 + 8, u8Pos),
                      Success);
            EXPECT_EQ(Bytes(u8, u8Pos), utf8A);
        }

        // Latin-1 for the code points it holds
        if (e.cp < 0x100) {
            // Values from 0x80 up turn negative in a signed char, for example 0xE9 becomes -23.
            // The converter has to read them back as 0x80 to 0xFF to produce C3 A9 for that one.
            const signed char latin = static_cast<signed char>(e.cp);
            const signed char* latinPos = nullptr;
            ASSERT_EQ(convertFromASCII(&latin, &latin + 1, latinPos, u8, u8 + 8, u8Pos), Success);
            EXPECT_EQ(Bytes(u8, u8Pos), e.utf8);
            signed char out[2];
            signed char* outPos = nullptr;
            // Starts at a value that cannot be right, so the zero expected below proves that the
            // call sets the count and does not add to it or leave it alone.
            unsigned long replaced = 99;
            ASSERT_EQ(convertToASCII(e.utf8.data(), e.utf8.data() + e.utf8.size(), srcPos, out,
                                     out + 2, outPos, '?', replaced),
                      Success);
            ASSERT_EQ(outPos, out + 1);
            EXPECT_EQ(out[0], latin);
            EXPECT_EQ(replaced, 0u);
        }
    }
}

// A whole text converted into a target of every small size and resumed from
// the reported positions must give the same output as one call with room to
// spare: the stop positions are exact and nothing is lost or repeated.
TEST_F(UnicodePeerTest, ResumingAfterTargetExhaustedLosesNothing) {
    Bytes utf8;
    Units units;
    for (const PeerEncoding& e : s_peer) {
        // In the list U+DBFF stands directly before U+DC00. Joined in UTF-16 they would read as
        // the single character U+10FC00 and come back as four bytes instead of two three-byte
        // forms.
        if (e.cp >= 0xD800 && e.cp <= 0xDFFF) continue;  // neighbours would pair up
        utf8.insert(utf8.end(), e.utf8.begin(), e.utf8.end());
        const Units u = beUnits(e.utf16be);
        units.insert(units.end(), u.begin(), u.end());
    }
    // The smallest rooms that can take every character: a pair needs two
    // units, a supplementary character four bytes.
    for (std::size_t room = 2; room <= 5; ++room) {
        SCOPED_TRACE(room);
        Units gotUnits;
        const unsigned char* src = utf8.data();
        const unsigned char* const srcEnd = src + utf8.size();
        while (src != srcEnd) {
            Units chunk(room);
            unsigned short* pos = nullptr;
            // src is passed by value as the start and by reference as the stop position, so each
            // round begins where the last one ended. With room for two units, a BMP character
            // followed by a pair fills only one unit, and the pair waits for the next round.
            const ConversionResult rc =
                convertToUTF16(src, srcEnd, src, chunk.data(), chunk.data() + room, pos);
            ASSERT_TRUE(rc == Success || rc == TargetExhausted);
            // Also keeps the loop finite: a call that writes nothing and leaves src in place would
            // otherwise repeat forever.
            ASSERT_NE(pos, chunk.data()) << "no progress";
            gotUnits.insert(gotUnits.end(), chunk.data(), pos);
        }
        EXPECT_EQ(gotUnits, units);

        // Gives 4 to 7 bytes, the lower end being what a supplementary character takes in UTF-8.
        const std::size_t byteRoom = room + 2;
        Bytes gotBytes;
        const unsigned short* u = units.data();
        const unsigned short* const uEnd = u + units.size();
        while (u != uEnd) {
            Bytes chunk(byteRoom);
            unsigned char* pos = nullptr;
            const ConversionResult rc =
                convertFromUTF16(u, uEnd, u, chunk.data(), chunk.data() + byteRoom, pos);
            ASSERT_TRUE(rc == Success || rc == TargetExhausted);
            ASSERT_NE(pos, chunk.data()) << "no progress";
            gotBytes.insert(gotBytes.end(), chunk.data(), pos);
        }
        EXPECT_EQ(gotBytes, utf8);
    }
}

// One input with the results expected from both readers. stopUtf16 counts source bytes, not units
// written: the emoji stops at 4 after giving two units.
struct Utf8ReadCase {
    const char* name;
    Bytes utf8;
    ConversionResult rcUtf16;
    std::size_t stopUtf16;   // source offset where the UTF-16 reader stops
    Units units;
    ConversionResult rcUcs4;
    std::vector<unsigned int> values;
};

TEST(UnicodeTest, ReadingUtf8ReportsWhereAndWhyItStopped) {
    // The readers differ above U+10FFFF. F4 90 80 80 decodes to 0x100000 + 0x10000 = 0x110000,
    // which UTF-16 cannot express, so that reader writes one U+FFFD while the UCS-4 reader keeps
    // the value. In the CESU-8 case ED A0 BD is 0xD83D and ED B8 80 is 0xDE00; as 32-bit values
    // they stay two and are not combined.
    const Utf8ReadCase cases[] = {
        {"emoji", {0xF0, 0x9F, 0x98, 0x80}, Success, 4, {0xD83D, 0xDE00}, Success, {0x1F600}},
        {"continuation byte as lead", {0x41, 0x80, 0x42}, SourceCorrupted, 1, {0x41},
         SourceCorrupted, {0x41}},
        {"truncated sequence", {0x41, 0xE2, 0x82}, SourceExhausted, 1, {0x41}, SourceExhausted,
         {0x41}},
        {"beyond Unicode", {0xF4, 0x90, 0x80, 0x80}, Success, 4, {0xFFFD}, Success, {0x110000}},
        {"five bytes", {0xF8, 0x88, 0x80, 0x80, 0x80}, Success, 5, {0xFFFD}, Success, {0x200000}},
        {"six bytes", {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}, Success, 6, {0xFFFD}, Success,
         {0x4000000}},
        {"largest six bytes", {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}, Success, 6, {0xFFFD}, Success,
         {0x7FFFFFFF}},
        {"CESU-8 pair", {0xED, 0xA0, 0xBD, 0xED, 0xB8, 0x80}, Success, 6, {0xD83D, 0xDE00},
         Success, {0xD83D, 0xDE00}},
    };
    for (const Utf8ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char* beg = c.utf8.data();
        const unsigned char* end = beg + c.utf8.size();
        unsigned short u16[8];
        unsigned short* u16Pos = nullptr;
        const unsigned char* stop = nullptr;
        EXPECT_EQ(convertToUTF16(beg, end, stop, u16, u16 + 8, u16Pos), c.rcUtf16);
        // Has to come before the UCS-4 call, which overwrites stop.
        EXPECT_EQ(stop - beg, static_cast<std::ptrdiff_t>(c.stopUtf16));
        EXPECT_EQ(Units(u16, u16Pos), c.units);
        unsigned int u32[8];
        unsigned int* u32Pos = nullptr;
        EXPECT_EQ(convertToUCS4(beg, end, stop, u32, u32 + 8, u32Pos), c.rcUcs4);
        EXPECT_EQ(std::vector<unsigned int>(u32, u32Pos), c.values);
    }
}

TEST(UnicodeTest, WritingUtf8CoversTheLongFormsAndTheReplacement) {
    // The values sit on both sides of each length step: 0x1FFFFF is the last to fit four bytes,
    // 0x3FFFFFF the last to fit five, 0x7FFFFFFF the last to fit six. From 0x80000000 on, the
    // expected bytes EF BF BD are U+FFFD.
    struct Case {
        unsigned int value;
        Bytes utf8;
    } cases[] = {
        {0x1FFFFF, {0xF7, 0xBF, 0xBF, 0xBF}},
        {0x200000, {0xF8, 0x88, 0x80, 0x80, 0x80}},
        {0x3FFFFFF, {0xFB, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x4000000, {0xFC, 0x84, 0x80, 0x80, 0x80, 0x80}},
        {0x7FFFFFFF, {0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF}},
        {0x80000000, {0xEF, 0xBF, 0xBD}},
        {0xFFFFFFFF, {0xEF, 0xBF, 0xBD}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        unsigned char out[8];
        unsigned char* pos = nullptr;
        const unsigned int* stop = nullptr;
        ASSERT_EQ(convertFromUCS4(&c.value, &c.value + 1, stop, out, out + 8, pos), Success);
        EXPECT_EQ(Bytes(out, pos), c.utf8);
    }
}

TEST(UnicodeTest, Utf16Surrogates) {
    unsigned char out[16];
    unsigned char* pos = nullptr;
    const unsigned short* stop = nullptr;

    // 0x42 cannot complete a pair, so the surrogate is written alone as ED A0 80 and 0x42 is still
    // converted after it.
    const unsigned short lone[] = {0x41, 0xD800, 0x42};
    EXPECT_EQ(convertFromUTF16(lone, lone + 3, stop, out, out + 16, pos), Success);
    EXPECT_EQ(Bytes(out, pos), (Bytes{0x41, 0xED, 0xA0, 0x80, 0x42}));

    // A low surrogate with no high one before it stands alone, and must not disturb the pair that
    // follows: D800 DC00 is U+10000, or F0 90 80 80.
    const unsigned short lowFirst[] = {0xDC00, 0xD800, 0xDC00};
    EXPECT_EQ(convertFromUTF16(lowFirst, lowFirst + 3, stop, out, out + 16, pos), Success);
    EXPECT_EQ(Bytes(out, pos), (Bytes{0xED, 0xB0, 0x80, 0xF0, 0x90, 0x80, 0x80}));

    // A high surrogate as the last unit may be the first half of a pair whose
    // second half is still to come: nothing is written for it.
    const unsigned short trailing[] = {0x41, 0xD83D};
    EXPECT_EQ(convertFromUTF16(trailing, trailing + 2, stop, out, out + 16, pos), SourceExhausted);
    // The stop position stays on the surrogate, so a caller can pass it again together with the
    // next unit.
    EXPECT_EQ(stop, trailing + 1);
    EXPECT_EQ(Bytes(out, pos), Bytes{0x41});

    // Low byte first, these are the units D83D DE00, that is 0x10000 + (0x3D << 10) + 0x200 =
    // U+1F600.
    const usc2_bytes le[] = {{{0x3D, 0xD8}}, {{0x00, 0xDE}}};
    const usc2_bytes* leStop = nullptr;
    EXPECT_EQ(kernelConvertFromUTF16(le, le + 2, leStop, true, out, out + 16, pos), Success);
    EXPECT_EQ(Bytes(out, pos), (Bytes{0xF0, 0x9F, 0x98, 0x80}));
    // Only the first half of the pair is passed. The result must match that of the unit reader,
    // with the stop position back at the start.
    EXPECT_EQ(kernelConvertFromUTF16(le, le + 1, leStop, true, out, out + 16, pos),
              SourceExhausted);
    EXPECT_EQ(leStop, le);
}

TEST(UnicodeTest, TargetExhaustedStopsBeforeTheCharacterThatDoesNotFit) {
    // "A" then U+20AC (three bytes) with two bytes of room.
    const unsigned short src[] = {0x41, 0x20AC};
    unsigned char out[2];
    unsigned char* pos = nullptr;
    const unsigned short* stop = nullptr;
    // "A" takes one byte, leaving one for a character that needs three. The position must stay at
    // out + 1, with no partial sequence counted.
    EXPECT_EQ(convertFromUTF16(src, src + 2, stop, out, out + 2, pos), TargetExhausted);
    EXPECT_EQ(stop, src + 1);
    EXPECT_EQ(pos, out + 1);

    // The same against a guard page: not one byte past the room is touched.
    keldor::test::GuardPageBuffer guarded(2);
    unsigned char* gpos = nullptr;
    EXPECT_EQ(convertFromUTF16(src, src + 2, stop, guarded.begin(), guarded.end(), gpos),
              TargetExhausted);
    EXPECT_EQ(gpos, guarded.begin() + 1);

    // A pair needs both units of room.
    const unsigned char emoji[] = {0x41, 0xF0, 0x9F, 0x98, 0x80};
    unsigned short u16[2];
    unsigned short* u16Pos = nullptr;
    const unsigned char* u8Stop = nullptr;
    // After "A" one unit is left. Writing only the high surrogate there would split the character,
    // so the reader must stop in front of F0.
    EXPECT_EQ(convertToUTF16(emoji, emoji + 5, u8Stop, u16, u16 + 2, u16Pos), TargetExhausted);
    EXPECT_EQ(u8Stop, emoji + 1);
    EXPECT_EQ(u16Pos, u16 + 1);

    unsigned int u32[1];
    unsigned int* u32Pos = nullptr;
    EXPECT_EQ(convertToUCS4(emoji, emoji + 5, u8Stop, u32, u32 + 1, u32Pos), TargetExhausted);
    EXPECT_EQ(u8Stop, emoji + 1);

    // 0xE9 becomes the two bytes C3 A9, so with "A" it needs three bytes where out has two.
    const signed char latin[] = {0x41, static_cast<signed char>(0xE9)};
    const signed char* latinStop = nullptr;
    EXPECT_EQ(convertFromASCII(latin, latin + 2, latinStop, out, out + 2, pos), TargetExhausted);
    EXPECT_EQ(latinStop, latin + 1);
    EXPECT_EQ(pos, out + 1);

    // Reading UTF-8 from a source that ends at a guard page: a truncated
    // sequence is reported without reading past the end.
    keldor::test::GuardPageBuffer tail(2);
    // E2 announces three bytes and only two exist, so the length has to be compared with the
    // remaining source before the third is read.
    tail.data()[0] = 0xE2;
    tail.data()[1] = 0x82;
    EXPECT_EQ(convertToUTF16(tail.begin(), tail.end(), u8Stop, u16, u16 + 2, u16Pos),
              SourceExhausted);
    EXPECT_EQ(u8Stop, tail.begin());
}

TEST(UnicodeTest, ToLatin1) {
    // stop is an offset in source bytes and replaced counts characters, so the six bytes of "two
    // replaced" count as 2. A cut-off sequence is expected as SourceCorrupted here, unlike in the
    // UTF-16 reader, which reports SourceExhausted. C1 81 gives (1 << 6) + 1 = 0x41.
    struct Case {
        const char* name;
        Bytes utf8;
        char replace;
        ConversionResult rc;
        std::size_t stop;
        Bytes out;
        unsigned long replaced;
    } cases[] = {
        {"latin small e acute", {0x41, 0xC3, 0xA9}, 0, Success, 3, {0x41, 0xE9}, 0},
        {"euro replaced", {0x41, 0xE2, 0x82, 0xAC, 0x42}, '?', Success, 5, {0x41, '?', 0x42}, 1},
        {"euro refused", {0x41, 0xE2, 0x82, 0xAC}, 0, SourceCorrupted, 1, {0x41}, 0},
        {"two replaced", {0xC4, 0x80, 0xF0, 0x9F, 0x98, 0x80}, '#', Success, 6, {'#', '#'}, 2},
        {"overlong C0", {0xC0, 0x80}, '?', SourceCorrupted, 0, {}, 0},
        {"bad continuation", {0xC3, 0x41}, '?', SourceCorrupted, 0, {}, 0},
        {"truncated is corrupted", {0x41, 0xC3}, '?', SourceCorrupted, 1, {0x41}, 0},
        {"stray continuation", {0xA9}, '?', SourceCorrupted, 0, {}, 0},
        {"C1 keeps low eight bits", {0xC1, 0x81}, 0, Success, 2, {0x41}, 0},
        {"empty", {}, 0, Success, 0, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        signed char out[8];
        signed char* pos = nullptr;
        const unsigned char* stop = nullptr;
        unsigned long replaced = 77;
        // For the empty case data() may be null; both ends are then equal, so the range is still a
        // valid empty one.
        EXPECT_EQ(convertToASCII(c.utf8.data(), c.utf8.data() + c.utf8.size(), stop, out, out + 8,
                                 pos, c.replace, replaced),
                  c.rc);
        EXPECT_EQ(stop - c.utf8.data(), static_cast<std::ptrdiff_t>(c.stop));
        // Viewed as unsigned bytes so that 0xE9 compares equal to the table entry and not as a
        // negative number.
        EXPECT_EQ(Bytes(reinterpret_cast<unsigned char*>(out), reinterpret_cast<unsigned char*>(pos)),
                  c.out);
        EXPECT_EQ(replaced, c.replaced);
    }

    const unsigned char two[] = {0x41, 0x42};
    signed char one[1];
    signed char* pos = nullptr;
    const unsigned char* stop = nullptr;
    unsigned long replaced = 0;
    EXPECT_EQ(convertToASCII(two, two + 2, stop, one, one + 1, pos, 0, replaced), TargetExhausted);
    EXPECT_EQ(stop, two + 1);
    // With no room at all nothing may be consumed, so stop moves back from two + 1 to two.
    EXPECT_EQ(convertToASCII(two, two + 2, stop, one, one, pos, 0, replaced), TargetExhausted);
    EXPECT_EQ(stop, two);
}

TEST(UnicodeTest, Bytelen) {
    // chars and bytes cover complete characters only. In the first case 41 and C3 A9 make 2
    // characters in 3 bytes, the zero byte not counted; in "exhausted" the unfinished F0 9F adds
    // to neither.
    struct Case {
        const char* name;
        Bytes utf8;
        ConversionResult rc;
        unsigned long chars, bytes;
    } cases[] = {
        {"stops at zero byte", {0x41, 0xC3, 0xA9, 0x00, 0x42}, Success, 2, 3},
        {"runs to the end", {0xE2, 0x82, 0xAC, 0xF0, 0x9F, 0x98, 0x80}, Success, 2, 7},
        {"corrupted", {0x41, 0xBF, 0x42}, SourceCorrupted, 1, 1},
        {"exhausted", {0x41, 0x42, 0xF0, 0x9F}, SourceExhausted, 2, 2},
        {"empty", {}, Success, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const unsigned char* stop = nullptr;
        unsigned long chars = 99, bytes = 99;
        EXPECT_EQ(bytelen(c.utf8.data(), c.utf8.data() + c.utf8.size(), stop, chars, bytes), c.rc);
        EXPECT_EQ(chars, c.chars);
        EXPECT_EQ(bytes, c.bytes);
        // Ties the two results together: on success and on failure alike, the stop position lies
        // exactly byteLength bytes past the start.
        EXPECT_EQ(stop - c.utf8.data(), static_cast<std::ptrdiff_t>(c.bytes));
    }
}

}  // namespace
