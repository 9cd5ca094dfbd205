// Piecewise reading: a 1 MB NVARCHAR value with supplementary characters,
// read in 4 KB pieces into every text host type in both layouts that read
// piecewise, reassembles into exactly what Python's codecs make of the
// text; a binary value read as hexadecimal text in pieces reassembles into
// bytes.hex().upper(). Also: success allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/SweepPlan.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {
// Counts calls of the replaced operator new in the whole process. It is initialized as a constant,
// so allocations made by static objects before main already find it ready.
std::atomic<long> allocations{0};
} // namespace

// Counts every allocation of the test program (a replacement of the
// global operators, which GCC cannot see pair malloc with free).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    // The increment comes before the allocation, so a request that fails is counted as well. The
    // default array form of operator new calls this one, which brings array allocations into the
    // count too.
    ++allocations;
    // malloc(0) may return null, which would look like a failure here, while operator new has to
    // return a usable pointer even for size 0. Asking for one byte avoids that.
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
// Must release with free because the memory comes from malloc above. The sized form below has to
// be replaced as well, since the language may call either one for the same pointer.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace KELDOR::Conversion;
using Communication::Protocol::TypeCode_NVARCHAR;
using Communication::Protocol::TypeCode_VARBINARY;
using Layout = DataConversion::Layout;

// One way to read the text: the host type to ask for, the name of the file with the expected
// bytes, and the width in bytes of one code unit, which is also the width of the terminator.
struct Target {
    KELDOR_HostType host;
    const char* file;
    int width;
};

// BINARY is compared with the CESU-8 file because that file is also the wire value: a binary read
// has to hand the stored bytes over unchanged.
const Target kTargets[] = {
    {KELDOR_HOSTTYPE_UTF8, "utf8", 1},      {KELDOR_HOSTTYPE_CESU8, "cesu8", 1},
    {KELDOR_HOSTTYPE_UCS2_BE, "utf16be", 2}, {KELDOR_HOSTTYPE_UCS2_LE, "utf16le", 2},
    {KELDOR_HOSTTYPE_UCS4_BE, "utf32be", 4}, {KELDOR_HOSTTYPE_UCS4_LE, "utf32le", 4},
    {KELDOR_HOSTTYPE_BINARY, "cesu8", 1},
};

// Writes the text and its encodings (Python's codecs; CESU-8 each UTF-16
// unit through 'utf-8' with 'surrogatepass') into the directory.
void writeTexts(const keldor::test::ScratchDirectory& dir) {
    // The fixed seed gives the same text on each run under the same Python. The size counts CESU-8
    // bytes, so a character above U+FFFF adds 6, two surrogates of 3 bytes each. No pool contains
    // U+0000, which pieceLength relies on when it takes the first zero unit for the terminator.
    // The blob is drawn from the same generator after the text, so changing the pools changes the
    // blob too.
    keldor::test::runPython(
        "import random\n"
        "random.seed(39)\n"
        "pools = [(0x20, 0x7e), (0xa0, 0x2ff), (0x4e00, 0x9fff), (0x10000, 0x1ffff), (0x20000, 0x2a6df)]\n"
        "chars, size = [], 0\n"
        "while size < (1 << 20):\n"
        "    lo, hi = random.choice(pools)\n"
        "    c = chr(random.randint(lo, hi))\n"
        "    chars.append(c)\n"
        "    size += 6 if ord(c) > 0xffff else len(c.encode('utf-8'))\n"
        "text = ''.join(chars)\n"
        "u16 = text.encode('utf-16-be', 'surrogatepass')\n"
        "cesu = b''.join(chr(int.from_bytes(u16[i:i + 2], 'big')).encode('utf-8', 'surrogatepass')\n"
        "                for i in range(0, len(u16), 2))\n"
        "out = {'cesu8': cesu, 'utf8': text.encode('utf-8'), 'utf16be': u16,\n"
        "       'utf16le': text.encode('utf-16-le'), 'utf32be': text.encode('utf-32-be'),\n"
        "       'utf32le': text.encode('utf-32-le')}\n"
        "for name, data in out.items():\n"
        "    open('" + dir.path() + "/' + name, 'wb').write(data)\n"
        "blob = random.randbytes(100003)\n"
        "open('" + dir.path() + "/blob', 'wb').write(blob)\n"
        "open('" + dir.path() + "/blobhex', 'wb').write(blob.hex().upper().encode())\n");
}

// The bytes a piece left in the buffer: up to the terminator of the
// target's width, or (BINARY) up to the buffer or the value's rest.
std::size_t pieceLength(const std::vector<unsigned char>& buffer, int width, bool terminated, KELDOR_Length indicator) {
    // Without a terminator the indicator gives what is left of the value, which may exceed the
    // buffer. With a 4096-byte buffer, a rest of 10000 counts as 4096 and a rest of 100 as 100.
    if (!terminated) return static_cast<std::size_t>(std::min<int64_t>(indicator, buffer.size()));
    // Steps by whole units because a zero byte inside a unit is no terminator: "A" in UTF-16LE is
    // 41 00, and a search by bytes would stop at offset 1. The bound also leaves out a partial
    // unit at the end, so a 27-byte buffer of width 2 is searched up to offset 24.
    for (std::size_t i = 0; i + width <= buffer.size(); i += width) {
        bool zero = true;
        for (int k = 0; k < width; ++k) zero = zero && buffer[i + k] == 0;
        if (zero) return i;
    }
    // Without a terminator the whole buffer counts as text. In readWhole that carries the 0xEE
    // filling into the result, so the comparison with the expected text fails.
    return buffer.size();
}

// Reads one value to its end through repeated convertPiece calls and returns the pieces joined
// without their terminators; pieces receives their number. The stored copy and the metadata live
// for the whole loop because value and options only point to them.
std::string readWhole(Layout layout, Communication::Protocol::DataTypeCodeEnum type, const std::string& wireValue,
                      KELDOR_HostType host, int width, bool terminate, std::size_t pieceSize, int& pieces) {
    // Result-part layout: a 4-byte length prefix; row-slot: the bare value.
    std::string stored = wireValue;
    if (layout == Layout::ResultPart) {
        const uint32_t n = static_cast<uint32_t>(wireValue.size());
        // Puts five bytes ahead of the value: 0xF7, then the length in the machine's own byte
        // order.
        stored = std::string(1, '\xf7') + std::string(reinterpret_cast<const char*>(&n), 4) + wireValue;
    }
    ValueMetaData meta;
    DataConversion::ConversionOptions options;
    options.terminateString = terminate;
    options.valueMetaData = &meta;
    DataConversion::DatabaseValue value;
    value.data = reinterpret_cast<const unsigned char*>(stored.data());
    value.size = static_cast<uint32_t>(stored.size());
    std::vector<unsigned char> buffer(pieceSize);
    std::string whole;
    // The position starts at 1 and nothing else in this loop changes it, so progress from piece to
    // piece rests on convertPiece. It must not be reset inside the loop, or each call would read
    // the start again.
    int64_t position = 1;
    pieces = 0;
    for (;;) {
        KELDOR_Length indicator = 0;
        DataConversion::HostValue hv{buffer.data(), static_cast<int64_t>(buffer.size()), &indicator};
        // Refilled before each piece so that text or a terminator left by the previous piece
        // cannot pass for output of this one.
        std::fill(buffer.begin(), buffer.end(), 0xEE);
        const KELDOR_Retcode rc = DataConversion::convertPiece(layout, type, value, host, hv, options, position);
        if (rc == KELDOR_NO_DATA_FOUND) break;
        // EXPECT rather than ASSERT, because the fatal form returns without a value and so does
        // not compile in a function that returns a string.
        EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc;
        whole.append(reinterpret_cast<const char*>(buffer.data()), pieceLength(buffer, width, terminate, indicator));
        ++pieces;
        // KELDOR_OK means that the rest of the value fitted, KELDOR_DATA_TRUNC that more follows.
        // The cap ends a read whose position does not advance.
        if (rc == KELDOR_OK || pieces > 100000) break;
    }
    return whole;
}

TEST(PiecewiseReading, SupplementaryTextReassemblesInEveryTextHostType) {
    keldor::test::ScratchDirectory dir;
    writeTexts(dir);
    const std::string cesu = dir.read("cesu8");
    ASSERT_GT(cesu.size(), 1u << 20);
    // Each case is a layout and a target; every run reads UTF-16 in the
    // row-slot layout, where a piece's end can fall inside a surrogate pair.
    const Layout layouts[] = {Layout::ResultPart, Layout::RowSlot};
    const std::size_t rowSlot = 1, targets = std::size(kTargets);
    std::vector<std::size_t> always;
    // The case number is layout times seven plus target. UCS2_LE stands at position 3, so the case
    // put into the list is 1 * 7 + 3 = 10, and the division and remainder below turn 10 back into
    // the row-slot layout and UCS2_LE. Reordering either table is harmless only as long as rowSlot
    // still matches its layout.
    for (std::size_t k = 0; k < targets; ++k)
        if (kTargets[k].host == KELDOR_HOSTTYPE_UCS2_LE) always.push_back(rowSlot * targets + k);
    const keldor::test::SweepPlan plan("piecewise_supplementary_text");
    plan.visit(std::size(layouts) * targets, always, 1, [&](std::size_t index) {
        const Layout layout = layouts[index / targets];
        const Target& t = kTargets[index % targets];
        const bool terminate = t.host != KELDOR_HOSTTYPE_BINARY;
        int pieces = 0;
        const std::string whole = readWhole(layout, TypeCode_NVARCHAR, cesu, t.host, t.width, terminate, 4096, pieces);
        const std::string expected = dir.read(t.file);
        EXPECT_EQ(whole.size(), expected.size()) << t.file << " layout " << int(layout);
        // Compared as a boolean so that a mismatch does not print two strings of about a megabyte;
        // the size check above gives the first hint.
        EXPECT_TRUE(whole == expected) << t.file << " layout " << int(layout);
        // Shows that the value really was read in pieces. With five equally likely pools a
        // character takes 3.6 bytes on average in CESU-8 but 2.8 in UTF-8 and UTF-16, so 1 MB
        // shrinks to about 815,000 bytes, or some 200 pieces, the lowest count among the targets.
        EXPECT_GT(pieces, 150) << t.file;
    });
}

TEST(PiecewiseReading, UnevenPieceSizesKeepSurrogatePairsWhole) {
    keldor::test::ScratchDirectory dir;
    writeTexts(dir);
    const std::string cesu = dir.read("cesu8").substr(0, 60000);
    // Cut at a sequence boundary so that the value stays well-formed text.
    std::size_t end = cesu.size();
    while (end > 0 && (static_cast<unsigned char>(cesu[end - 1]) & 0xC0) == 0x80) --end;
    // After the loop the last byte left is a lead byte or an ASCII character, and it is dropped
    // too. So the final sequence goes even if it was complete: with E4 B8 AD at the end, the loop
    // passes AD and B8, and this line removes E4. The condition keeps an empty value from
    // underflowing.
    const std::string value = cesu.substr(0, end - 1 > 0 ? end - 1 : 0);
    std::vector<Target> texts;
    for (const Target& t : kTargets)
        if (t.host != KELDOR_HOSTTYPE_BINARY) texts.push_back(t);
    const keldor::test::SweepPlan plan("piecewise_uneven_piece_sizes");
    plan.visit(texts.size(), 1, [&](std::size_t index) {
        const Target& t = texts[index];
        int piecesA = 0, piecesB = 0;
        const std::string a = readWhole(Layout::RowSlot, TypeCode_NVARCHAR, value, t.host, t.width, true, 4096, piecesA);
        // The odd byte makes the buffer no multiple of the wider units. For UCS-2 it has 27 bytes:
        // 12 units of text, the terminator and one byte over. A surrogate pair that would start in
        // the twelfth unit does not fit and has to move to the next piece whole.
        const std::string b = readWhole(Layout::RowSlot, TypeCode_NVARCHAR, value, t.host, t.width, true, 13 * t.width + 1,
                                        piecesB);
        // The shortened value has no file of expected bytes, so the two piece sizes are checked
        // against each other.
        EXPECT_TRUE(a == b) << t.file;
        EXPECT_GT(piecesB, piecesA);
    });
}

TEST(PiecewiseReading, BinaryAsHexReassembles) {
    keldor::test::ScratchDirectory dir;
    writeTexts(dir);
    const std::string blob = dir.read("blob");
    const std::string expected = dir.read("blobhex");
    for (Layout layout : {Layout::ResultPart, Layout::RowSlot}) {
        // With the terminator taken off, 4096 leaves room for 4095 digits, an odd number that ends
        // between the two digits of a byte; 4095 leaves an even 4094, and 5 leaves just two bytes'
        // worth.
        for (std::size_t pieceSize : {4096u, 4095u, 5u}) {
            int pieces = 0;
            const std::string whole =
                readWhole(layout, TypeCode_VARBINARY, blob, KELDOR_HOSTTYPE_ASCII, 1, true, pieceSize, pieces);
            EXPECT_TRUE(whole == expected) << "piece " << pieceSize << " layout " << int(layout);
        }
        // The blob may contain zero bytes, so this read goes without a terminator and takes the
        // piece lengths from the indicator.
        int pieces = 0;
        EXPECT_TRUE(readWhole(layout, TypeCode_VARBINARY, blob, KELDOR_HOSTTYPE_BINARY, 1, false, 4096, pieces) ==
                    blob);
    }
    // UCS-2 hexadecimal text, result-part layout only.
    int pieces = 0;
    const std::string ucs2 =
        readWhole(Layout::ResultPart, TypeCode_VARBINARY, blob, KELDOR_HOSTTYPE_UCS2_LE, 2, true, 4096, pieces);
    std::string widened;
    // The braces matter: they build a string of two characters, the digit and a zero byte, as
    // UTF-16LE needs. Parentheses would select the constructor that takes a count and a character.
    for (char c : expected) widened += std::string{c, '\0'};
    EXPECT_TRUE(ucs2 == widened);
}

// Numbers read as text in pieces: every piece continues behind the last
// one and the read ends, reassembling into the text of a whole read.
TEST(PiecewiseReading, NumbersAsTextContinueAndEnd) {
    using Communication::Protocol::TypeCode_DOUBLE;
    using Communication::Protocol::TypeCode_INT;
    const int32_t integer = -1234567890;
    // Too small for the fixed form, so it is written with "%.15G" as -1.23456789012346E-300, 22
    // characters. The integer above gives 11, and both pass the check for more than 10 characters
    // below.
    const double floating = -1.2345678901234567e-300;
    std::string intValue(reinterpret_cast<const char*>(&integer), 4);
    std::string doubleValue(reinterpret_cast<const char*>(&floating), 8);
    const struct {
        Communication::Protocol::DataTypeCodeEnum type;
        Layout layout;
        std::string stored;
    } values[] = {
        {TypeCode_INT, Layout::ResultPart, std::string(1, '\x01') + intValue},
        {TypeCode_INT, Layout::RowSlot, intValue},
        {TypeCode_DOUBLE, Layout::ResultPart, doubleValue},
        {TypeCode_DOUBLE, Layout::RowSlot, doubleValue},
    };
    const Target texts[] = {{KELDOR_HOSTTYPE_ASCII, "ascii", 1},
                            {KELDOR_HOSTTYPE_UCS2_LE, "utf16le", 2},
                            {KELDOR_HOSTTYPE_UCS4_BE, "utf32be", 4}};
    for (const auto& v : values) {
        DataConversion::DatabaseValue value;
        value.data = reinterpret_cast<const unsigned char*>(v.stored.data());
        value.size = static_cast<uint32_t>(v.stored.size());
        for (const Target& t : texts) {
            for (bool terminate : {true, false}) {
                DataConversion::ConversionOptions options;
                options.terminateString = terminate;
                // Each call starts with its own buffer and position, so reads with different piece
                // sizes do not affect each other. The loop counter is also the result: leaving on
                // KELDOR_OK skips the loop's increment, hence the extra one there, while
                // KELDOR_NO_DATA_FOUND adds no piece.
                auto read = [&](std::size_t pieceSize, int& pieces) {
                    std::vector<unsigned char> buffer(pieceSize);
                    std::string whole;
                    int64_t position = 1;
                    for (pieces = 0; pieces < 1000; ++pieces) {
                        KELDOR_Length indicator = 0;
                        DataConversion::HostValue hv{buffer.data(), static_cast<int64_t>(buffer.size()), &indicator};
                        const KELDOR_Retcode rc =
                            DataConversion::convertPiece(v.layout, v.type, value, t.host, hv, options, position);
                        if (rc == KELDOR_NO_DATA_FOUND) break;
                        EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc;
                        whole.append(reinterpret_cast<const char*>(buffer.data()),
                                     pieceLength(buffer, t.width, terminate, indicator));
                        if (rc == KELDOR_OK) {
                            ++pieces;
                            break;
                        }
                    }
                    return whole;
                };
                int pieces = 0;
                // A buffer of 1024 bytes takes each of these texts at once, and this whole read is
                // the reference for the small pieces.
                const std::string expected = read(1024, pieces);
                ASSERT_EQ(pieces, 1);
                ASSERT_GT(expected.size(), 10u * t.width);
                for (std::size_t characters : {1u, 2u, 7u}) {
                    // Room for the wanted characters plus a terminator if one is written: 7
                    // characters of UCS-2 need 16 bytes with it and 14 without.
                    const std::size_t pieceSize = (characters + (terminate ? 1 : 0)) * t.width;
                    SCOPED_TRACE(std::string(t.file) + " type " + std::to_string(int(v.type)) + " layout " +
                                 std::to_string(int(v.layout)) + " piece " + std::to_string(pieceSize));
                    EXPECT_EQ(read(pieceSize, pieces), expected);
                    // The count is rounded up: 11 characters in pieces of 7 give (11 + 6) / 7 = 2,
                    // and in pieces of 2 give 6. A converter that reported truncation on the last
                    // full piece and then delivered an empty one would miss this number.
                    EXPECT_EQ(static_cast<std::size_t>(pieces), (expected.size() / t.width + characters - 1) / characters);
                }
            }
        }
    }
}

TEST(OutputConversionAllocation, SuccessfulConversionsAllocateNothing) {
    const unsigned char text[] = {6, 'a', 0xC3, 0xA9, 'b', 'c', 'd'};
    const unsigned char smallint[] = {1, 0x39, 0x30};
    const unsigned char dbl[] = {0x77, 0xBE, 0x9F, 0x1A, 0x2F, 0xDD, 0x5E, 0x40};
    unsigned char decimal[16] = {0x39, 0x30};
    decimal[14] = 0x3C;  // exponent -2
    decimal[15] = 0x30;
    const struct {
        Communication::Protocol::DataTypeCodeEnum type;
        const unsigned char* data;
        KELDOR_HostType host;
    } cases[] = {
        {TypeCode_NVARCHAR, text, KELDOR_HOSTTYPE_UTF8},
        {TypeCode_NVARCHAR, text, KELDOR_HOSTTYPE_UCS2},
        {TypeCode_NVARCHAR, text, KELDOR_HOSTTYPE_UCS4_LE},
        {Communication::Protocol::TypeCode_SMALLINT, smallint, KELDOR_HOSTTYPE_INT4},
        {Communication::Protocol::TypeCode_SMALLINT, smallint, KELDOR_HOSTTYPE_ASCII},
        {Communication::Protocol::TypeCode_DOUBLE, dbl, KELDOR_HOSTTYPE_ASCII},
        {Communication::Protocol::TypeCode_DOUBLE, dbl, KELDOR_HOSTTYPE_INT8},
        {Communication::Protocol::TypeCode_DECIMAL, decimal, KELDOR_HOSTTYPE_ASCII},
        {Communication::Protocol::TypeCode_DECIMAL, decimal, KELDOR_HOSTTYPE_DOUBLE},
    };
    ValueMetaData meta;
    meta.length = 10;
    meta.fraction = 2;
    DataConversion::ConversionOptions options;
    options.terminateString = true;
    options.valueMetaData = &meta;
    unsigned char buffer[64];
    KELDOR_Length indicator = 0;
    // Taken after all set-up, directly before the loop, because the counter covers the whole
    // process. Anything that allocates inside the loop, such as building a string for a message,
    // would be charged to the conversions.
    const long before = allocations.load();
    for (const auto& c : cases) {
        // The size is given as 0 in each case, so these conversions have to succeed without it.
        DataConversion::DatabaseValue value{c.data, 0};
        DataConversion::HostValue host{buffer, sizeof buffer, &indicator};
        EXPECT_EQ(DataConversion::convertDatabaseToHostValue(c.type, value, c.host, host, options), KELDOR_OK);
    }
    // One total for all nine cases: a failure tells that something allocated, not which
    // conversion. A failed expectation inside the loop allocates for its message and so makes this
    // check fail as well.
    EXPECT_EQ(allocations.load(), before);
}

} // namespace
