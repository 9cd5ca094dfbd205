// Rows per second of placing a compressed result chunk into the memory
// area (one pass from the reply buffer, decompressing in place), against a
// plain copy of the same decoded bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkLanding.hpp"

namespace {

using Communication::Protocol::ChunkMetadata;

constexpr std::size_t landingRows = 10000;
constexpr std::size_t landingLine = 200;

// Rows of an integer, blank-padded UTF-16 text and zero padding.
std::vector<unsigned char> landingRowImage() {
    std::vector<unsigned char> rows(landingRows * landingLine, 0);
    for (std::size_t r = 0; r < landingRows; ++r) {
        unsigned char* row = rows.data() + r * landingLine;
        // Copies the low four bytes of the row number on a little-endian machine; bytes 4 to 7
        // stay zero.
        std::memcpy(row, &r, 4);
        // Only even offsets are written, so the zero high bytes complete little-endian UTF-16
        // units: 8 letters at 8 to 23, then 72 blanks up to 167. Row 27 gets the letter 'b', as 27
        // % 26 is 1. Bytes 168 to 199 stay zero.
        for (std::size_t k = 8; k < 168; k += 2) row[k] = (k < 24) ? static_cast<unsigned char>('a' + r % 26) : ' ';
    }
    return rows;
}

// Builds the chunk as it stands in the reply: an 8-byte length, the metadata, the 8-byte size of
// the compressed data, then that data.
std::vector<unsigned char> landingChunk(const std::vector<unsigned char>& rows) {
    ChunkMetadata meta{};
    meta.rowCount = landingRows;
    meta.rowDataOffset = sizeof meta;
    // The decoded length, 10000 * 200 = 2000000 bytes, not the compressed one.
    meta.rowDataLength = rows.size();
    meta.lastRow = 1;
    // Leaves room for data that grows when compressed: 2000000 + 1968 + 2 = 2001970 bytes. The
    // resize then cuts the vector to the length that compress() returned.
    std::vector<unsigned char> compressed(rows.size() + rows.size() / 1016 + 2);
    compressed.resize(FillCompress::compress(rows.data(), rows.size(), compressed.data()));
    std::vector<unsigned char> chunk(8 + sizeof meta + 8 + compressed.size());
    // The leading length does not count its own 8 bytes.
    const std::uint64_t length = chunk.size() - 8, n = compressed.size();
    std::memcpy(chunk.data(), &length, 8);
    std::memcpy(chunk.data() + 8, &meta, sizeof meta);
    std::memcpy(chunk.data() + 8 + sizeof meta, &n, 8);
    std::memcpy(chunk.data() + 16 + sizeof meta, compressed.data(), n);
    return chunk;
}

// The placement function is a template argument, so each way of placing gets its own benchmark and
// the loop calls it directly, not through a run-time pointer.
template <KELDOR::ItabChunkLandingResult (*Place)(const unsigned char*, std::uint64_t, unsigned char*, std::uint64_t)>
void BM_LandChunk(benchmark::State& state) {
    const std::vector<unsigned char> chunk = landingChunk(landingRowImage());
    // Room for the metadata followed by all decoded rows, matching the rowDataOffset set in
    // landingChunk().
    std::vector<unsigned char> area(sizeof(ChunkMetadata) + landingRows * landingLine);
    for (auto _ : state) {
        const KELDOR::ItabChunkLandingResult r = Place(chunk.data(), chunk.size(), area.data(), area.size());
        if (!r.ok()) state.SkipWithError(r.text);
        benchmark::DoNotOptimize(area.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * landingRows));
    // Bytes are counted as placed, after decompression and with the metadata, so the rate can be
    // set against the plain copy, which counts the rows alone.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * area.size()));
}
BENCHMARK_TEMPLATE(BM_LandChunk, KELDOR::ItabChunkLanding::placeAtOffsets);
BENCHMARK_TEMPLATE(BM_LandChunk, KELDOR::ItabChunkLanding::placePacked);

void BM_CopyDecodedRows(benchmark::State& state) {
    const std::vector<unsigned char> rows = landingRowImage();
    std::vector<unsigned char> area(rows.size());
    for (auto _ : state) {
        std::memcpy(area.data(), rows.data(), rows.size());
        benchmark::DoNotOptimize(area.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * landingRows));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows.size()));
}
BENCHMARK(BM_CopyDecodedRows);

}  // namespace

BENCHMARK_MAIN();
