// Hexadecimal dumps: line layout, conversion of the character column,
// masking of logon identifiers and of gateway passwords.
#include "crt/krn/dptrc/TraceTesting.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldor::test::CapturedStream;
using keldor::test::threadPrefix;

const std::string kSeparator = std::string(72, '-') + "\n";

// The dump of an area as lines without the thread numbers.
std::vector<std::string> dumpLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    std::string prefix = threadPrefix();
    while (std::getline(in, line)) {
        EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
        lines.push_back(line.substr(prefix.size()));
    }
    return lines;
}

std::vector<std::string> dumpOf(const void* area, size_t length, unsigned char convert, const char* title = "t")
{
    CapturedStream out;
    DpPrintBin(out.get(), title, area, length, convert, true, 0);
    return dumpLines(out.text());
}

std::string address(const void* p)
{
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// The hexadecimal part of a line: from after the offset to the first "|".
std::string hexPart(const std::string& line)
{
    size_t start = line.find("  ") + 2 + 6 + 2;
    return line.substr(start, line.find('|') - start);
}

std::string charPart(const std::string& line) { return line.substr(line.find('|')); }

TEST(DpPrintBin, TwoLinesForTwentyBytes)
{
    const char area[] = "ABCDEFGHIJKLMNOPQRST";
    auto lines = dumpOf(area, 20, 0, "title");
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Adresse   Offset  title");
    EXPECT_EQ(lines[1] + "\n", kSeparator);
    EXPECT_EQ(lines[2], address(area) + "  000000  41424344 45464748 494a4b4c 4d4e4f50 |ABCDEFGHIJKLMNOP|");
    EXPECT_EQ(lines[3], address(area + 16) + "  000016  51525354" + std::string(28, ' ') + "|QRST" +
                            std::string(12, ' ') + "|");
    EXPECT_EQ(lines[4] + "\n", kSeparator);
}

TEST(DpPrintBin, NothingToDump)
{
    const char area[] = "x";
    CapturedStream out;
    DpPrintBin(out.get(), "t", nullptr, 1, 0, true, 0);
    DpPrintBin(out.get(), "t", area, 0, 0, true, 0);
    DpPrintBin(out.get(), "t", area, 1, 3, true, 0);
    DpPrintBin(out.get(), "t", area, 1, 0, false, 0);
    EXPECT_EQ(out.text(), "");
}

TEST(DpPrintBin, ConversionOfTheCharacterColumn)
{
    struct Case { unsigned char byte; unsigned char convert; char shown; } cases[] = {
        {0xC1, 1, 'A'}, {0xC1, 0, '.'}, {0x41, 1, '.'}, {0x41, 0, 'A'}, {'A', 2, '.'}, {0x81, 1, 'a'}, {0x09, 0, '.'},
    };
    for (const auto& c : cases) {
        auto lines = dumpOf(&c.byte, 1, c.convert);
        ASSERT_EQ(lines.size(), 4u);
        EXPECT_EQ(charPart(lines[2]), std::string("|") + c.shown + std::string(15, ' ') + "|")
            << std::hex << int(c.byte) << " convert " << int(c.convert);
    }
    // Bytes before the conversion offset are shown as they are.
    const unsigned char area[] = {0xC1, 'A', 0xC1, 'A'};
    CapturedStream out;
    DpPrintBin(out.get(), "t", area, 4, 1, true, 2);
    EXPECT_EQ(charPart(dumpLines(out.text())[2]), "|.AA.            |");
}

TEST(DpPrintBin, TablesAgreeWithTheCodePageOnLettersAndDigits)
{
    // Python's cp273 codec as the peer, on the bytes where the tables and
    // the code page must agree: letters and digits.
    std::string program =
        "import sys\n"
        "r=list(range(0x81,0x8a))+list(range(0x91,0x9a))+list(range(0xa2,0xaa))"
        "+list(range(0xc1,0xca))+list(range(0xd1,0xda))+list(range(0xe2,0xea))+list(range(0xf0,0xfa))\n"
        "print(' '.join('%d:%d'%(b,ord(bytes([b]).decode('cp273'))) for b in r))\n";
    std::istringstream pairs(keldor::test::runPython(program));
    std::string pair;
    int count = 0;
    while (pairs >> pair) {
        int ebcdic = std::stoi(pair.substr(0, pair.find(':')));
        int ascii = std::stoi(pair.substr(pair.find(':') + 1));
        EXPECT_EQ(ct_ebcdic_to_ascii[ebcdic], ascii) << ebcdic;
        EXPECT_EQ(ct_ascii_to_ebcdic[ascii], ebcdic) << ascii;
        ++count;
    }
    EXPECT_EQ(count, 62);
    EXPECT_EQ(PrEcho(0x12), 0x12);
    EXPECT_EQ(PrToAscii(0x25), 0x0A);
    EXPECT_EQ(PrToEbcdic('\t'), 0x05);
}

TEST(DpPrintBin, AnonymousLogonIdentifiersAreMasked)
{
    const std::string area = "ab SID:ANON:1234-ATT tail";
    auto masked = dumpOf(area.data(), area.size(), 0);
    ASSERT_EQ(masked.size(), 5u);
    EXPECT_EQ(hexPart(masked[2]), "616220xx xxxxxxxx xxxxxxxx xxxxxxxx ");
    EXPECT_EQ(charPart(masked[2]), "|ab .............|");
    EXPECT_EQ(hexPart(masked[3]), "xxxxxxxx 20746169 6c" + std::string(16, ' '));
    EXPECT_EQ(charPart(masked[3]), "|.... tail       |");

    CTrcSetHiding(false);
    auto plain = dumpOf(area.data(), area.size(), 0);
    CTrcSetHiding(true);
    EXPECT_EQ(charPart(plain[2]), "|ab SID:ANON:1234|");

    // The url-encoded marker, an end never found, and a marker that ends the area.
    struct Case { std::string area; std::string chars; } cases[] = {
        {"SID%3aANON%3a-NEWz", "|................|"},
        {"x SID:ANON:12345", "|x ..............|"},
        {"xx SID:ANON:", "|xx SID:ANON:    |"},
    };
    for (const auto& c : cases) {
        auto lines = dumpOf(c.area.data(), c.area.size(), 0);
        EXPECT_EQ(charPart(lines[2]), c.chars) << c.area;
    }
}

// An 80-byte gateway header followed by data.
std::vector<unsigned char> gatewayArea(unsigned char rqtype, size_t length)
{
    std::vector<unsigned char> area(length, 0x20);
    area[0] = 6;
    area[1] = rqtype;
    return area;
}

std::string dumpChars(const std::vector<unsigned char>& area, void (*dumper)(FILE*, const char*, const void*, size_t,
                                                                               unsigned char),
                      unsigned char convert)
{
    CapturedStream out;
    dumper(out.get(), "gw", area.data(), area.size(), convert);
    std::string chars;
    auto lines = dumpLines(out.text());
    for (size_t i = 2; i + 1 < lines.size(); ++i)
        chars += charPart(lines[i]).substr(1, 16);
    return chars;
}

TEST(PrAppc, PasswordsAreMaskedInACopy)
{
    // Request type 0x11: the first 8 bytes of the parameters at 48.
    auto header = gatewayArea(0x11, 96);
    memcpy(&header[48], "secret12", 8);
    const auto before = header;
    std::string chars = dumpChars(header, PrAppcAll, 0);
    EXPECT_EQ(chars.substr(48, 8), "XXXXXXXX");
    EXPECT_EQ(header, before) << "the caller's area is never changed";

    // A data record beginning with CONN in EBCDIC: its code at offset 27.
    auto record = std::vector<unsigned char>(48, 0x40);
    const unsigned char conn[] = {0xC3, 0xD6, 0xD5, 0xD5};
    memcpy(record.data(), conn, 4);
    memset(&record[27], 0xF1, 8);
    chars = dumpChars(record, PrAppc2All, 1);
    EXPECT_EQ(chars.substr(0, 4), "CONN");
    EXPECT_EQ(chars.substr(27, 8), "XXXXXXXX") << "fill byte 0xE7 shows as X";

    // Request type 0xC9: the first 8 data bytes.
    auto c9 = gatewayArea(0xC9, 100);
    memset(&c9[80], 0xF1, 8);
    chars = dumpChars(c9, PrAppcAll, 0);
    EXPECT_EQ(chars.substr(80, 9), "XXXXXXXX ");

    // Request type 0xCA: a parameter block at 78 for old headers, at the
    // end when the info bit says so, left alone when its place is unknown.
    struct Case { unsigned char version, info; size_t at; bool masked; } cases[] = {
        {4, 0, 78 + 228, true}, {6, 0x04, 500 - 340 + 228, true}, {6, 0, 78 + 228, false}};
    for (const auto& c : cases) {
        auto ca = gatewayArea(0xCA, 500);
        ca[0] = c.version;
        ca[30] = c.info;
        memset(&ca[c.at], 'p', 8);
        chars = dumpChars(ca, PrAppcAll, 0);
        EXPECT_EQ(chars.substr(c.at, 8), c.masked ? "XXXXXXXX" : "pppppppp") << int(c.version);
    }
}

TEST(PrAppc, HeaderOnlyIsDumpedWithoutConversion)
{
    auto header = gatewayArea(0x20, 60);
    header[10] = 0xC1;
    header[11] = 'A';
    std::string chars = dumpChars(header, PrAppcAll, 1);
    EXPECT_EQ(chars.substr(10, 2), ".A");

    // Areas too short to hold even the request type are header-only too:
    // nothing is looked for in a data part they do not have.
    for (size_t length : {1, 2}) {
        std::vector<unsigned char> shortArea(length, 0xC1);
        EXPECT_EQ(dumpChars(shortArea, PrAppcAll, 1), std::string(length, '.') + std::string(16 - length, ' '))
            << length;
    }
}

TEST(PrAppc, PointerText)
{
    int value = 0;
    EXPECT_EQ(std::string(PrPtrToStr(&value)), address(&value));
}

}  // namespace
