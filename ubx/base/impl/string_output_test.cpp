// The text a narrow stream receives for wide strings: UTF-8 checked against
// Python's str.encode('utf-8'), and the escapes of values that are no
// Unicode characters.
#include "ubx/base/impl/string_output.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/string_testing.hpp"
#include "tests/support/Hex.hpp"

namespace {

using keldor::test::FaultAllocator;
using keldor::test::toHex;

// The codes lie on both sides of each change in UTF-8 length (0x7F and 0x80, 0x7FF and 0x800,
// 0xFFFF and 0x10000) and around the surrogate range.
TEST(WideOutput, UnicodeCharactersBecomeUtf8AsPythonEncodesThem) {
    // Including characters above U+FFFF, which must not lose their high bits.
    const std::vector<unsigned> codes = {0x0,    0x41,   0x7F,    0x80,    0xE9,    0x7FF,    0x800,  0x20AC,
                                         0xD7FF, 0xE000, 0xFFFD,  0xFFFF,  0x10000, 0x1F600,  0x2A6D6, 0x10FFFF};
    keldor::test::ClassicOStringStream program;
    // The program prints one line of hex digits per code, then one for all codes joined. The comma
    // left after the last number is valid in a Python list.
    program << "codes = [";
    for (unsigned c : codes) program << c << ",";
    program << "]\nfor c in codes: print(chr(c).encode('utf-8').hex())\n"
               "print(''.join(map(chr, codes)).encode('utf-8').hex())\n";
    keldor::test::ClassicIStringStream expected(keldor::test::runPython(program.str()));

    FaultAllocator a;
    std::wstring all;
    for (unsigned c : codes) {
        const auto piece = ubxc::impl::wideOutputPiece(static_cast<wchar_t>(c));
        std::string line;
        std::getline(expected, line);
        // The lines come in the order of codes, so each pass must read exactly one.
        EXPECT_EQ(toHex(piece.text, piece.length), line) << std::hex << c;
        EXPECT_FALSE(piece.escape);
        all += static_cast<wchar_t>(c);
    }
    ubxc::string out(a);
    ubxc::impl::appendWideAsUtf8(out, all.data(), all.size());
    std::string line;
    std::getline(expected, line);
    // The last line checks the joined text, which includes U+0000: appending goes by length and
    // must not stop at a NUL.
    EXPECT_EQ(toHex(out.data(), out.size()), line);
}

// Covers both kinds of escape: two bytes for surrogate halves, four for values above 0x10FFFF.
// With a 32-bit wchar_t, -1 becomes 0xFFFFFFFF.
TEST(WideOutput, NonCharactersAreEscaped) {
    struct Case {
        wchar_t c;
        const char* text;
    };
    const std::vector<Case> cases = {
        {static_cast<wchar_t>(0xD800), "@D8 00@"},
        {static_cast<wchar_t>(0xDC00), "@DC 00@"},
        {static_cast<wchar_t>(0xDFFF), "@DF FF@"},
        {static_cast<wchar_t>(0x110000), "@00 11 00 00@"},
        {static_cast<wchar_t>(0x7FFFFFFF), "@7F FF FF FF@"},
        {static_cast<wchar_t>(-1), "@FF FF FF FF@"},
    };
    for (const auto& c : cases) {
        const auto piece = ubxc::impl::wideOutputPiece(c.c);
        EXPECT_TRUE(piece.escape);
        EXPECT_EQ(std::string(piece.text, piece.length), c.text);
    }
    FaultAllocator a;
    ubxc::string out(a);
    const wchar_t mixed[] = {L'A', L'\u00e9', static_cast<wchar_t>(0xDC00), L'z'};
    // The escape stands between ordinary characters: 'A' stays one byte, U+00E9 becomes C3 A9, and
    // 'z' follows the closing '@' directly.
    ubxc::impl::appendWideAsUtf8(out, mixed, 4);
    EXPECT_EQ(std::string(out.data(), out.size()), "A\xc3\xa9@DC 00@z");
    ubxc::string empty(a);
    // A count of 0 must leave the string empty although the pointer is valid.
    ubxc::impl::appendWideAsUtf8(empty, mixed, 0);
    EXPECT_EQ(empty.size(), 0u);
}

}  // namespace
