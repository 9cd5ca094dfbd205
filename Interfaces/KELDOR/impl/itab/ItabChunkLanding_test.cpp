// Placing result chunks into a memory area that ends at a guard page: good
// chunks land where their metadata says, hostile ones fail without a byte
// written past the area.
#include "Interfaces/KELDOR/impl/itab/ItabChunkLanding.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"
#include "tests/support/GuardPageBuffer.hpp"

namespace {

using Communication::Protocol::ChunkMetadata;
using keldor::test::GuardPageBuffer;
using KELDOR::ItabChunkLandingResult;
namespace Landing = KELDOR::ItabChunkLanding;

using Bytes = std::vector<unsigned char>;

// Each row is 24 bytes: the first 4 hold i * 7 cut to a byte, the rest alternate 0 and 0x20. The
// key bytes differ from row to row (row 0 starts 0, 7, 14, 21 and row 1 starts 168, 175), so a row
// that lands at the wrong place shows up in a comparison.
Bytes rowImage(std::size_t rows) {
    Bytes b(rows * 24, 0);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = (i % 24 < 4) ? static_cast<unsigned char>(i * 7) : 0x20 * (i % 2);
    return b;
}

// Copies the code units in host byte order, two bytes for each, so a text of 9 units gives 18
// bytes.
Bytes utf16(const std::u16string& s) {
    Bytes b(s.size() * 2);
    std::memcpy(b.data(), s.data(), b.size());
    return b;
}

// The compressor writes before its length is known, so the buffer starts with spare room, two
// bytes plus one for each full 1016 raw bytes, and is then cut to the length returned. For 72 raw
// bytes that is 74 bytes of room.
Bytes fillCompressed(const Bytes& raw) {
    Bytes out(raw.size() + raw.size() / 1016 + 2);
    out.resize(FillCompress::compress(raw.data(), raw.size(), out.data()));
    return out;
}

Bytes ucs2Compressed(const Bytes& raw) {
    Bytes out(raw.size() + raw.size() / 508 + 1);
    out.resize(UCS2Compress::compress(raw.data(), raw.size(), out.data()));
    return out;
}

// Appends the value in host byte order, which is how the landing code copies its size fields out
// of the chunk.
void appendU64(Bytes& b, std::uint64_t v) {
    const auto* p = reinterpret_cast<const unsigned char*>(&v);
    b.insert(b.end(), p, p + 8);
}

// The size in front is the compressed one. The decoded length stands only in the metadata, so a
// test can make the two disagree.
void appendSegment(Bytes& b, const Bytes& compressed) {
    appendU64(b, compressed.size());
    b.insert(b.end(), compressed.begin(), compressed.end());
}

// The chunk part's data: length, metadata block, then the given segment bytes.
Bytes chunkOf(const ChunkMetadata& meta, const Bytes& segments) {
    // The block is as long as rowDataOffset says, with 0xEE filling whatever lies behind the
    // struct. rowDataOffset must be at least sizeof meta, or the copy below runs past the body;
    // cases with a shorter block therefore patch a finished chunk.
    Bytes body(meta.rowDataOffset, 0xEE);
    std::memcpy(body.data(), &meta, sizeof meta);
    body.insert(body.end(), segments.begin(), segments.end());
    Bytes chunk;
    // The length does not count its own 8 bytes. Both layouts step over this field without reading
    // it and go by the chunkLength argument instead.
    appendU64(chunk, body.size());
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// Boxes and strings start with length 0, which makes the landing skip them. The block is exactly
// the struct, so the rows begin at byte 72.
ChunkMetadata metaOf(std::uint32_t rows, std::uint64_t rowLength) {
    ChunkMetadata m{};
    m.rowCount = rows;
    m.rowDataOffset = sizeof(ChunkMetadata);
    m.rowDataLength = rowLength;
    m.lastRow = 1;
    return m;
}

TEST(ItabChunkLanding, RowsBoxesAndStringsLandAtTheirRoundedOffsets) {
    // The rows take [72, 144). The box offset 148 becomes (148 + 7) & ~7 = 152, so the 24 box
    // bytes take [152, 176), and the 9 text units take [176, 194).
    const Bytes rows = rowImage(3), boxes = rowImage(1), text = utf16(u"abc\u00e9\u4e2d def");
    ChunkMetadata meta = metaOf(3, rows.size());
    meta.boxDataOffset = 72 + rows.size() + 4;  // 148: placed at 152
    meta.boxDataLength = boxes.size();
    meta.stringDataOffset = 176;                // a multiple of 8 already
    meta.stringDataLength = text.size();
    Bytes segments;
    appendSegment(segments, fillCompressed(rows));
    appendSegment(segments, fillCompressed(boxes));
    appendSegment(segments, ucs2Compressed(text));
    const Bytes chunk = chunkOf(meta, segments);

    // The area ends with the last text byte, so a single byte written too far hits the guard page.
    GuardPageBuffer area(176 + text.size());
    const ItabChunkLandingResult r = Landing::placeAtOffsets(chunk.data(), chunk.size(), area.data(), area.size());
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(area.size(), r.dataLength);
    EXPECT_EQ(rows.size(), r.rowBytes);
    ChunkMetadata landed;
    std::memcpy(&landed, area.data(), sizeof landed);
    EXPECT_EQ(3u, landed.rowCount);
    // The area must hold the rounded offset, not the 148 the chunk was sent with, because whoever
    // reads the area finds the boxes through it.
    EXPECT_EQ(152u, landed.boxDataOffset);
    EXPECT_EQ(176u, landed.stringDataOffset);
    EXPECT_EQ(0, std::memcmp(area.data() + 72, rows.data(), rows.size()));
    EXPECT_EQ(0, std::memcmp(area.data() + 152, boxes.data(), boxes.size()));
    EXPECT_EQ(0, std::memcmp(area.data() + 176, text.data(), text.size()));
}

TEST(ItabChunkLanding, PackedLayoutPutsSegmentsBackToBack) {
    const Bytes rows = rowImage(2), text = utf16(u"x\u00fcz");
    ChunkMetadata meta = metaOf(2, rows.size());
    // 4096 lies far outside the 126-byte area, so placeAtOffsets would refuse this chunk. Here the
    // 48 row bytes take [72, 120) and the 6 text bytes follow at 120.
    meta.stringDataOffset = 4096;  // ignored by the packed layout
    meta.stringDataLength = text.size();
    Bytes segments;
    // There is no box segment, not even an empty one: for an announced length of 0 the landing
    // reads no size field, and 8 extra bytes here would be taken for the size of the strings.
    appendSegment(segments, fillCompressed(rows));
    appendSegment(segments, ucs2Compressed(text));
    const Bytes chunk = chunkOf(meta, segments);
    GuardPageBuffer area(72 + rows.size() + text.size());
    const ItabChunkLandingResult r = Landing::placePacked(chunk.data(), chunk.size(), area.data(), area.size());
    ASSERT_TRUE(r.ok()) << r.text;
    EXPECT_EQ(area.size(), r.dataLength);
    EXPECT_EQ(rows.size(), r.rowBytes);
    EXPECT_EQ(0, std::memcmp(area.data() + 72, rows.data(), rows.size()));
    EXPECT_EQ(0, std::memcmp(area.data() + 72 + rows.size(), text.data(), text.size()));
}

// A row segment that decodes to less than its announced length lands, and
// both layouts report how much it decoded to: the reader compares that
// with the rows the chunk claims.
TEST(ItabChunkLanding, AShortRowSegmentReportsWhatItDecodedTo) {
    const Bytes rows = rowImage(2);
    Bytes segments;
    appendSegment(segments, fillCompressed(rows));
    // The metadata announces 3 rows in 72 bytes but the segment decodes to 48. Only rowBytes is
    // compared, since dataLength differs by layout: 144 from the announced length at offsets, 120
    // from the decoded length when packed.
    const Bytes chunk = chunkOf(metaOf(3, rows.size() + 24), segments);
    GuardPageBuffer area(72 + rows.size() + 24);
    for (const auto place : {&Landing::placeAtOffsets, &Landing::placePacked}) {
        const ItabChunkLandingResult r = place(chunk.data(), chunk.size(), area.data(), area.size());
        ASSERT_TRUE(r.ok()) << r.text;
        EXPECT_EQ(rows.size(), r.rowBytes);
    }
}

// A box or string segment placed over the rows, the metadata block or
// another segment would land over what is there: the chunk is refused
// before a byte of it is written. Segments that only touch land.
TEST(ItabChunkLanding, SegmentsThatOverlapAreRefusedBeforeAnythingLands) {
    // The rows take 72 bytes, the box 8 and the text 12. A box at [152, 160) meets strings at
    // [144, 156), while in the last case the box ends at 152 just where the strings begin, which
    // is no overlap because the ends are exclusive. The box and string offsets are multiples of 8,
    // so rounding moves none of them.
    const Bytes rows = rowImage(3), boxes = Bytes(8, 0xA5), text = utf16(u"abcdef");
    // The rows lie at [72, 144).
    const struct {
        const char* name;
        std::uint64_t boxOffset, boxLength, stringOffset, stringLength;
        bool lands;
    } cases[] = {
        {"box over the rows", 80, boxes.size(), 0, 0, false},
        {"box over the metadata block", 0, boxes.size(), 0, 0, false},
        {"box over the metadata block's tail", 64, boxes.size(), 0, 0, false},
        {"strings over the last row", 0, 0, 136, text.size(), false},
        {"strings over the box", 144, boxes.size(), 144, text.size(), false},
        {"box over the strings' tail", 152, boxes.size(), 144, text.size(), false},
        {"box behind the rows, strings behind the box", 144, boxes.size(), 152, text.size(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkMetadata meta = metaOf(3, rows.size());
        meta.boxDataOffset = c.boxOffset;
        meta.boxDataLength = c.boxLength;
        meta.stringDataOffset = c.stringOffset;
        meta.stringDataLength = c.stringLength;
        Bytes segments;
        appendSegment(segments, fillCompressed(rows));
        if (c.boxLength != 0) appendSegment(segments, fillCompressed(boxes));
        if (c.stringLength != 0) appendSegment(segments, ucs2Compressed(text));
        const Bytes chunk = chunkOf(meta, segments);
        // 256 bytes hold every case, the furthest segment ending at 164. The size check comes
        // before the overlap check and would otherwise answer first.
        GuardPageBuffer area(256);
        std::memset(area.data(), 0x5A, area.size());
        const ItabChunkLandingResult r = Landing::placeAtOffsets(chunk.data(), chunk.size(), area.data(), area.size());
        if (c.lands) {
            EXPECT_TRUE(r.ok()) << r.text;
            EXPECT_EQ(0, std::memcmp(area.data() + 72, rows.data(), rows.size()));
            EXPECT_EQ(0, std::memcmp(area.data() + 144, boxes.data(), boxes.size()));
            EXPECT_EQ(0, std::memcmp(area.data() + 152, text.data(), text.size()));
            continue;
        }
        EXPECT_EQ(124, r.error);
        EXPECT_STREQ("Segments overlap", r.text != nullptr ? r.text : "");
        // The whole area is compared, so the metadata block must not have been copied either.
        EXPECT_EQ(Bytes(area.size(), 0x5A), Bytes(area.data(), area.data() + area.size())) << "the area was written";
    }
}

// error and text are what placeAtOffsets reports. The packed test uses the same chunks but does
// not compare these two.
struct HostileChunk {
    const char* name;
    Bytes chunk;
    std::size_t areaSize;
    int error;         // 124 or 125
    std::string text;  // the start of the failure text
};

std::vector<HostileChunk> hostileChunks() {
    const Bytes rows = rowImage(4);
    const Bytes rowSegment = fillCompressed(rows);
    std::vector<HostileChunk> cases;

    Bytes seg;
    // The size field claims 4096 bytes more than follow it, so the size itself can be read and the
    // check against the rest of the part fails.
    appendU64(seg, rowSegment.size() + 4096);  // size reaches past the part
    seg.insert(seg.end(), rowSegment.begin(), rowSegment.end());
    cases.push_back({"row data past the part", chunkOf(metaOf(4, rows.size()), seg), 4096, 124,
                     "Incomplete compressed table segment"});

    ChunkMetadata far = metaOf(4, rows.size());
    // The box would end at 2^40 + 8. Both segments are well formed and only the offset is bad,
    // which is why the packed layout can land this chunk.
    far.boxDataOffset = std::uint64_t{1} << 40;
    far.boxDataLength = 8;
    seg.clear();
    appendSegment(seg, rowSegment);
    appendSegment(seg, fillCompressed(Bytes(8, 0)));
    cases.push_back({"box beyond the area", chunkOf(far, seg), 4096, 124, "Data size exceeds shared memory size"});

    ChunkMetadata wraps = far;
    // This is 2^64 - 8, already a multiple of 8, so rounding leaves it alone and it is adding the
    // length 8 that wraps.
    wraps.boxDataOffset = ~std::uint64_t{0} - 7;  // offset + length wraps to 0
    cases.push_back({"box offset wraps", chunkOf(wraps, seg), 4096, 124, "Data size exceeds shared memory size"});

    ChunkMetadata rounding = far;
    // 2^64 - 4 has no multiple of 8 above it that fits, so the rounding step fails before any sum
    // is formed.
    rounding.boxDataOffset = ~std::uint64_t{0} - 3;  // rounding up wraps
    cases.push_back({"box offset rounds past 2^64", chunkOf(rounding, seg), 4096, 124,
                     "Data size exceeds shared memory size"});

    Bytes longRun = rowSegment;
    // The metadata still announces 96 bytes. The area has room for more, so it is the announced
    // length, passed as the decoder's capacity, that stops the extra group.
    longRun.insert(longRun.end(), {0, 0xff, 0});  // one more group: 255 zero words
    seg.clear();
    appendSegment(seg, longRun);
    cases.push_back({"rows decode past their length", chunkOf(metaOf(4, rows.size()), seg), 4096, 125,
                     "FillCompress::safelyDecompress assert at line "});

    const Bytes text = utf16(u"hello");
    Bytes longText = ucs2Compressed(utf16(u"hello, world"));
    // With no row bytes the row segment is skipped and the strings come first in the chunk. They
    // may start at 72 because the metadata block ends there.
    ChunkMetadata strings = metaOf(0, 0);
    strings.stringDataOffset = 72;
    strings.stringDataLength = text.size();
    seg.clear();
    appendSegment(seg, longText);
    cases.push_back({"strings decode past their length", chunkOf(strings, seg), 4096, 124,
                     "String segment exceeds its announced size"});

    seg.clear();
    appendU64(seg, 0);  // the size field ends the part
    cases.push_back({"string size field ends the part", chunkOf(strings, seg), 4096, 124,
                     "Incomplete string segment size"});
    // The same 8 zero bytes fail differently as rows: only the string segment demands a byte
    // behind its size field, so here the empty data reaches the decoder, which reports the error.
    cases.push_back({"row size field ends the part", chunkOf(metaOf(1, 24), seg), 4096, 125,
                     "FillCompress::safelyDecompress assert at line "});

    seg.clear();
    appendSegment(seg, rowSegment);
    Bytes cut = chunkOf(metaOf(4, rows.size()), seg);
    // 48 bytes are left where the length field and the metadata need 80.
    cut.resize(8 + 40);
    cases.push_back({"part shorter than the metadata", cut, 4096, 124, "Incomplete metadata"});

    ChunkMetadata shortBlock = metaOf(4, rows.size());
    shortBlock.rowDataOffset = 16;
    // Built with good metadata and patched behind the length field, because chunkOf cannot make a
    // 16-byte block.
    Bytes block = chunkOf(metaOf(4, rows.size()), seg);
    std::memcpy(block.data() + 8, &shortBlock, sizeof shortBlock);
    cases.push_back({"metadata block shorter than the metadata", block, 4096, 124, "Incomplete metadata"});

    ChunkMetadata longBlock = metaOf(4, 0);
    // The block claims 200 bytes but only 72 follow the length field.
    longBlock.rowDataOffset = 200;
    Bytes blockPast = chunkOf(metaOf(4, 0), {});
    std::memcpy(blockPast.data() + 8, &longBlock, sizeof longBlock);
    cases.push_back({"metadata block past the part", blockPast, 4096, 124, "Incomplete metadata"});

    // seg still holds the good row segment. The rows would end at 72 + 96 = 168, beyond the 100
    // bytes of the area.
    cases.push_back({"area too small for the rows", chunkOf(metaOf(4, rows.size()), seg), 100, 124,
                     "Data size exceeds shared memory size"});
    return cases;
}

TEST(ItabChunkLanding, HostileChunksFailInsideTheArea) {
    for (const HostileChunk& c : hostileChunks()) {
        SCOPED_TRACE(c.name);
        GuardPageBuffer area(c.areaSize);
        const ItabChunkLandingResult r =
            Landing::placeAtOffsets(c.chunk.data(), c.chunk.size(), area.data(), area.size());
        EXPECT_EQ(c.error, r.error);
        ASSERT_NE(nullptr, r.text);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(0u, std::string(r.text).rfind(c.text, 0)) << r.text;
    }
}

TEST(ItabChunkLanding, HostileChunksFailInsideThePackedArea) {
    for (const HostileChunk& c : hostileChunks()) {
        SCOPED_TRACE(c.name);
        GuardPageBuffer area(c.areaSize);
        const ItabChunkLandingResult r = Landing::placePacked(c.chunk.data(), c.chunk.size(), area.data(), area.size());
        // The packed layout ignores the box and string offsets: a box beyond
        // the area is simply packed behind the rows.
        const std::string name = c.name;
        // The three box cases differ only in the offset: 96 row bytes end at 168 and the 8 box
        // bytes follow.
        if (name.rfind("box ", 0) == 0) {
            EXPECT_TRUE(r.ok()) << r.text;
            continue;
        }
        EXPECT_FALSE(r.ok());
        EXPECT_TRUE(r.error == 124 || r.error == 125);
    }
}

}  // namespace
