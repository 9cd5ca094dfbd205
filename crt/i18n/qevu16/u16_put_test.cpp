// UTF-16 stream output: the bytes every unit becomes (checked against
// Python's UTF-8 codec with surrogatepass), counts, and failing streams.
#include "crt/i18n/qevu16/u16_put.h"

#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/support/LimitedStream.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/Hex.hpp"

namespace {

using keldor::test::LimitedSink;
using keldor::test::toHex;
using keldor::test::openLimited;

// Collects what a stream received.
struct MemoryStream {
    // data and size must be declared before f: members are initialised in declaration order, and
    // open_memstream is handed the addresses of both.
    char* data = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&data, &size);
    std::string take() {
        // The flush brings data and size up to date. Nothing is reset, so each take returns the
        // stream's content from its start.
        fflush(f);
        return std::string(data, size);
    }
    ~MemoryStream() {
        // Closing comes first, because the stream still uses the buffer and may update data until
        // then; the buffer is the caller's to free afterwards.
        fclose(f);
        free(data);
    }
};

TEST(U16Put, EveryUnitIsEncodedAsPythonsSurrogatepassCodecDoes) {
    std::vector<CHAR_T> units;
    // The counter is wider than CHAR_T, since a 16-bit one would wrap from 0xFFFF to 0 and the
    // loop would not end.
    for (unsigned u = 0; u <= 0xFFFF; ++u)
        units.push_back(static_cast<CHAR_T>(u));
    MemoryStream out;
    size_t bytes = 0;
    EXPECT_EQ(u16_fwriteU16(units.data(), 1, units.size(), out.f, &bytes), units.size());
    std::string got = out.take();
    EXPECT_EQ(bytes, got.size());
    std::string expected = keldor::test::runPython(
        "import sys\n"
        "s = ''.join(chr(u) for u in range(0x10000))\n"
        "sys.stdout.write(s.encode('utf-8', 'surrogatepass').hex())\n");
    EXPECT_EQ(toHex(got), expected);
}

TEST(U16Put, ItemsAndByteCounts) {
    const CHAR_T text[] = {0x41, 0x00E9, 0x20AC, 0xD83D, 0xDE00, 0x0000, 0x42};
    MemoryStream out;
    size_t bytes = 99;
    // size counts units: two items of three units each.
    EXPECT_EQ(u16_fwriteU(text, 3, 2, out.f, &bytes), 2u);
    EXPECT_EQ(bytes, 1u + 2 + 3 + 3 + 3 + 1);
    EXPECT_EQ(toHex(out.take()), "41c3a9e282aceda0bdedb88000");
    EXPECT_EQ(fwriteU16(text, 0, 5, out.f), 0u);
    // The preset 99 shows that the count is stored even when there are no units to write.
    bytes = 99;
    EXPECT_EQ(fwrite_unlockedU16(text, 2, 0, out.f, &bytes, 0), 0u);
    EXPECT_EQ(bytes, 0u);
    EXPECT_EQ(fwriteU16(text, 2, 3, out.f), 3u);  // six units, the 0 among them
    // The stream still holds the first 13 bytes, and the same six units add another 13.
    EXPECT_EQ(out.take().size(), 13u + 1 + 2 + 3 + 3 + 3 + 1);
}

TEST(U16Put, CharacterAndStringOutput) {
    MemoryStream out;
    EXPECT_EQ(fputcU16(0x120AC, out.f), 0x120AC);  // low 16 bits written, argument returned
    EXPECT_EQ(putc_unlockedU16('x', out.f), 'x');
    const CHAR_T ae[] = {0x41, 0xE9, 0};
    EXPECT_EQ(fputsU16(ae, out.f), 3);
    const CHAR_T empty[] = {0};
    EXPECT_EQ(fputsU16(empty, out.f), 0);
    EXPECT_EQ(toHex(out.take()), "e282ac" "78" "41c3a9");
    EXPECT_EQ(fputcU('a', out.f), 0);
    EXPECT_EQ(fputsU("abc", out.f), 0);
    EXPECT_EQ(putsU("abc"), 0);
    EXPECT_EQ(out.take().size(), 7u);
}

TEST(U16Put, PutsWritesALineFeed) {
    // Pending output must leave the real stdout before the pointer is swapped.
    fflush(stdout);
    char* data = nullptr;
    size_t size = 0;
    FILE* mem = open_memstream(&data, &size);
    FILE* saved = stdout;
    stdout = mem;
    const CHAR_T empty[] = {0};
    const CHAR_T euro[] = {0x20AC, 0};
    // Results are kept and checked after stdout is restored, because a failed expectation would
    // otherwise print into the memory stream.
    int r1 = putsU16(empty);
    int r2 = putsU16(euro);
    stdout = saved;
    fclose(mem);
    EXPECT_EQ(r1, 1);
    EXPECT_EQ(r2, 4);
    EXPECT_EQ(std::string(data, size), "\n\xE2\x82\xAC\n");
    free(data);
}

TEST(U16Put, AFailingStreamStopsTheWrite) {
    const CHAR_T text[] = {0x41, 0x20AC, 0x42, 0};
    struct Case {
        size_t room;
        size_t items;  // without putMode
        size_t bytes;
    };
    // The three units take 1, 3 and 1 bytes. With room for 2, the first unit and one byte of the
    // second get out: one item, two bytes. Room 5 fits the whole text.
    const Case cases[] = {{0, 0, 0}, {1, 1, 1}, {2, 1, 2}, {4, 2, 4}, {5, 3, 5}};
    for (const auto& c : cases) {
        LimitedSink sink{"", c.room};
        FILE* f = openLimited(sink);
        size_t bytes = 99;
        EXPECT_EQ(fwrite_unlockedU16(text, 1, 3, f, &bytes, 0), c.items) << c.room;
        EXPECT_EQ(bytes, c.bytes) << c.room;  // a unit cut short counts its bytes
        fclose(f);
    }
    LimitedSink sink{"", 2};
    FILE* f = openLimited(sink);
    size_t bytes = 99;
    EXPECT_EQ(fwrite_unlockedU16(text, 1, 3, f, &bytes, 1), static_cast<size_t>(-1));
    EXPECT_EQ(bytes, 99u);
    // The call above used up the room, so the first byte of each further write fails.
    EXPECT_EQ(fputsU16(text, f), -1);
    EXPECT_EQ(fputcU16(0x20AC, f), EOF);
    fclose(f);
}

}  // namespace
