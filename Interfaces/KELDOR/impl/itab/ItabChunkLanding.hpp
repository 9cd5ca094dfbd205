// Laying a received result chunk of a bulk table read into the
// application's memory area: every read bounded by the chunk part, every
// write by the area, every offset sum checked for wrapping.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/FdaParts.hpp"

namespace KELDOR {

// What a landing reports. error is 0 on success, else the client error
// number of the failure (124 text, or 125 text and line); dataLength is the
// extent of the chunk in the area as far as it is known; rowBytes is the
// length the row segment decoded to.
struct ItabChunkLandingResult {
    int error = 0;
    const char* text = nullptr;
    int line = 0;
    std::uint64_t dataLength = 0;
    std::uint64_t rowBytes = 0;

    bool ok() const { return error == 0; }
};

namespace ItabChunkLanding {

inline constexpr int AssertionText = 124;         // "Assertion in Itab processing : %s"
inline constexpr int AssertionTextAndLine = 125;  // "... : %s %d"

// Whether an area of areaSize bytes holds the chunk metadata at its start:
// a smaller one can take no chunk, and nothing is read from it.
inline bool holdsChunkMetadata(std::uint64_t areaSize) {
    return areaSize >= sizeof(Communication::Protocol::ChunkMetadata);
}

// The client-memory layout: the metadata block at the start of the area,
// each segment at its own offset (box and string offsets rounded up to a
// multiple of 8 and written back into the area's metadata), each decoded
// into at most its announced length. Segments that overlap each other or
// the metadata block are refused before anything is written. chunk is the part's data (the 8-byte
// chunk length first), chunkLength its size.
ItabChunkLandingResult placeAtOffsets(const unsigned char* chunk, std::uint64_t chunkLength,
                                      unsigned char* area, std::uint64_t areaSize);

// The shared-memory layout: the metadata block, then rows, boxes and
// strings packed one after the other, each bounded by its announced length
// and by the end of the area.
ItabChunkLandingResult placePacked(const unsigned char* chunk, std::uint64_t chunkLength,
                                   unsigned char* area, std::uint64_t areaSize);

}  // namespace ItabChunkLanding
}  // namespace KELDOR
