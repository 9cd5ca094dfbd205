// The chunk reservation against what the codecs really produce, the type
// names, and the shared layouts of the bulk transfer structures.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"
#include "Interfaces/KELDOR/impl/itab/FDAUtilities.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabReader.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabWriter.hpp"

using Bytes = std::vector<std::uint8_t>;
using Communication::Protocol::ChunkMetadata;

namespace {

// A chunk as a request carries it: 8-byte length, the header copy up to the
// row segment, then each non-empty segment as an 8-byte compressed length
// and its compressed bytes (rows and boxes with the fill codec, strings with
// the UTF-16 codec). Returns the serialized size.
std::uint64_t serializedSize(const Bytes& rows, const Bytes& boxes, const Bytes& strings, std::uint64_t headerBytes) {
    // Starts with the parts present even in an empty chunk: with a 64-byte header and no segments
    // the result is 72.
    std::uint64_t size = 8 + headerBytes;
    // One buffer serves all three codecs, each overwriting the last, because only the returned
    // lengths count. The extra 1024 bytes leave room for output longer than its input.
    Bytes scratch(rows.size() + boxes.size() + strings.size() + 1024);
    if (!rows.empty()) size += 8 + FillCompress::compress(rows.data(), rows.size(), scratch.data());
    if (!boxes.empty()) size += 8 + FillCompress::compress(boxes.data(), boxes.size(), scratch.data());
    if (!strings.empty()) size += 8 + UCS2Compress::compress(strings.data(), strings.size(), scratch.data());
    return size;
}

// Lays the segments out back to back behind a 64-byte header: with 8 bytes of rows and 4 of boxes,
// the boxes start at 72 and the strings at 76. Fields not set here stay zero; the reservation does
// not read them.
FdaChunkHeader_v0_0 headerFor(const Bytes& rows, const Bytes& boxes, const Bytes& strings) {
    FdaChunkHeader_v0_0 h{};
    h.table_seg_offset = 64;
    h.table_seg_size = rows.size();
    h.box_seg_offset = 64 + rows.size();
    h.box_seg_size = boxes.size();
    h.string_seg_offset = h.box_seg_offset + boxes.size();
    h.string_seg_size = strings.size();
    return h;
}

// The codecs' worst inputs: every word a literal (one more count byte per
// 254 words), and every UTF-16 unit non-ASCII.
Bytes literalWords(std::size_t n) { return Bytes(n, 0x41); }
// An odd n ends in half a UTF-16 unit, so the string codec is also tried on input that is not a
// whole number of units.
Bytes wideUnits(std::size_t n) { return Bytes(n, 0xE9); }

TEST(SerializedChunkSize, CoversTheWorstCaseOfEverySegmentLength) {
    // The lengths sit on both sides of the formula's steps: 2 and 3 for the short-string case, 507
    // to 509 for the division by 508, 1015 to 1017 for the division by 1016. With four box lengths
    // this makes 20 * 4 * 20 = 1600 chunks.
    const std::size_t lengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 507, 508, 509, 1015, 1016, 1017, 1020, 1021, 2032, 2040,
                                   65536, 65537};
    for (std::size_t rows : lengths)
        for (std::size_t boxes : {std::size_t(0), std::size_t(1), std::size_t(1020), std::size_t(4097)})
            for (std::size_t strings : lengths) {
                // Names the three lengths in a failure message, which would otherwise not tell
                // which combination broke the bound.
                SCOPED_TRACE(testing::Message() << rows << " " << boxes << " " << strings);
                const Bytes r = literalWords(rows), b = literalWords(boxes), s = wideUnits(strings);
                // The 64 must equal the table_seg_offset that headerFor sets, since the
                // reservation takes the size of the header copy from that field.
                ASSERT_LE(serializedSize(r, b, s, 64), KELDOR::serialized_chunk_size(headerFor(r, b, s)));
            }
}

TEST(SerializedChunkSize, CoversRandomChunks) {
    // A fixed seed gives the same chunks on each run, so a failure can be reproduced.
    std::mt19937 random(3);
    for (int round = 0; round < 300; ++round) {
        Bytes segments[3];
        for (Bytes& segment : segments) {
            // Lengths run from 0 to 4999, so empty and odd-sized segments can occur as well.
            segment.resize(random() % 5000);
            // The style is drawn per segment, so one chunk can mix them: arbitrary bytes, the byte
            // pair 0x20 0x00 repeated (UTF-16 little-endian spaces, highly regular), or a random
            // mix of 0x41 and 0xC4.
            const unsigned style = random() % 3;
            for (std::size_t i = 0; i < segment.size(); ++i)
                segment[i] = style == 0 ? static_cast<std::uint8_t>(random())
                             : style == 1 ? (i % 2 ? 0 : 0x20)
                                          : static_cast<std::uint8_t>(random() % 2 ? 0x41 : 0xC4);
        }
        ASSERT_LE(serializedSize(segments[0], segments[1], segments[2], 64),
                  KELDOR::serialized_chunk_size(headerFor(segments[0], segments[1], segments[2])));
    }
}

TEST(SerializedChunkSize, FollowsTheReservationFormula) {
    FdaChunkHeader_v0_0 h{};
    // An all-zero header still reserves 28 fixed bytes plus the 8 of the short-string case.
    EXPECT_EQ(KELDOR::serialized_chunk_size(h), 36u);
    h.table_seg_offset = 64;
    h.table_seg_size = 2032;
    h.box_seg_size = 1016;
    h.string_seg_size = 1016;
    // The divisions give 2032 / 1016 = 2 for the rows, 1016 / 1016 = 1 for the boxes and 1016 /
    // 508 = 2 for the strings, 4170 bytes in total.
    EXPECT_EQ(KELDOR::serialized_chunk_size(h), 2032u + 64 + 1016 + 2 + 1 + (1016 + 2 + 9) + 28);
    h.string_seg_size = 2;
    // Below 3 string bytes the reserve is the size plus 8, with no division term, which brings the
    // total to 3153.
    EXPECT_EQ(KELDOR::serialized_chunk_size(h), 2032u + 64 + 1016 + 2 + 1 + (2 + 8) + 28);
}

// Codes from the start, middle and end of the table reveal a missing or extra entry before them;
// 38 is the last valid index, 39 the first beyond it and 255 the largest code possible.
TEST(QuibTypeName, NamesEveryCodeAndUnknownOnes) {
    const struct {
        unsigned code;
        const char* name;
    } cases[] = {{0, "TYPC"},        {1, "TYPDATE"},    {12, "TYP1"},     {13, "TYP2"},
                 {19, "TYPCSTRING"}, {20, "TYPXSTRING"}, {26, "TYPBREFGEN"}, {27, "TYPINT8"},
                 {36, "TYPCDAY"},    {37, "TYPnull"},    {38, "TYPE_COUNT"}, {39, "UNKNOWN QUIB TYPE"},
                 {255, "UNKNOWN QUIB TYPE"}};
    for (const auto& c : cases) EXPECT_STREQ(KELDOR::quibTypeName(static_cast<unsigned char>(c.code)), c.name) << c.code;
    // A negative signed code of the public header is read as 128..255.
    KELDOR_FieldDescriptor field{};
    field.quib_type = -1;
    EXPECT_STREQ(KELDOR::quibTypeName(static_cast<unsigned char>(field.quib_type)), "UNKNOWN QUIB TYPE");
}

// All checks run at compile time, so a layout change stops the build before any test starts.
// Comparing the two structures' offsets with each other lets one header be read through either
// type.
TEST(FdaLayouts, ChunkHeaderCoincidesWithTheFirst64BytesOfTheChunkMetadata) {
    static_assert(offsetof(FdaChunkHeader_v0_0, row_cnt) == offsetof(ChunkMetadata, rowCount));
    static_assert(offsetof(FdaChunkHeader_v0_0, box_complete) == offsetof(ChunkMetadata, boxesComplete));
    static_assert(offsetof(FdaChunkHeader_v0_0, string_complete) == offsetof(ChunkMetadata, stringsComplete));
    static_assert(offsetof(FdaChunkHeader_v0_0, table_seg_offset) == offsetof(ChunkMetadata, rowDataOffset));
    static_assert(offsetof(FdaChunkHeader_v0_0, table_seg_size) == offsetof(ChunkMetadata, rowDataLength));
    static_assert(offsetof(FdaChunkHeader_v0_0, string_seg_offset) == offsetof(ChunkMetadata, stringDataOffset));
    static_assert(offsetof(FdaChunkHeader_v0_0, string_seg_size) == offsetof(ChunkMetadata, stringDataLength));
    static_assert(offsetof(FdaChunkHeader_v0_0, string_total_size) ==
                  offsetof(ChunkMetadata, completeStringDataLength));
    static_assert(offsetof(FdaChunkHeader_v0_0, box_seg_offset) == offsetof(ChunkMetadata, boxDataOffset));
    static_assert(offsetof(FdaChunkHeader_v0_0, box_seg_size) == offsetof(ChunkMetadata, boxDataLength));
    // The first metadata field beyond the shared header starts at 64, the same header size the
    // reservation tests use.
    static_assert(offsetof(ChunkMetadata, lastRow) == 64);
    static_assert(offsetof(KELDOR_ShmDescriptor, shmPtr) == 8 && offsetof(KELDOR_ShmDescriptor, shmInstanceId) == 32);
    static_assert(offsetof(KELDOR_ItabDescriptor, flist) == 32 && offsetof(KELDOR_ItabDescriptor, fcnt) == 40);
    static_assert(offsetof(KELDOR_FieldDescriptor, quib_type) == 1 && offsetof(KELDOR_FieldDescriptor, dec) == 2);
    static_assert(offsetof(KELDOR_FieldDescriptor, fsize) == 4 && offsetof(KELDOR_FieldDescriptor, offset) == 8);
    static_assert(offsetof(ExecuteReadParamData_v0_0, shm_descr) == 16);
    static_assert(offsetof(KELDOR_QUIB_ITAB, tableComplete) == 32 && offsetof(KELDOR_QUIB_ITAB, callback) == 40);
    static_assert(Communication::Protocol::TRANSPORT_SHM == 0 && Communication::Protocol::TRANSPORT_SOCK == 1);
    static_assert(std::is_abstract_v<KELDOR::ItabReader> && std::is_abstract_v<KELDOR::ItabWriter>);
    SUCCEED();
}

}  // namespace
