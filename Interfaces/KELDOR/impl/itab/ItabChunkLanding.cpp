// Placing a result chunk into the application's memory area, both layouts.
// The chunk comes from the server: no offset, length or size in it is
// trusted before it has been checked against the part, the area and the
// other segments.
#include "Interfaces/KELDOR/impl/itab/ItabChunkLanding.hpp"

#include <cstring>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"

namespace KELDOR {
namespace ItabChunkLanding {

using Communication::Protocol::ChunkMetadata;

namespace {

constexpr std::uint64_t landingLengthField = 8;

ItabChunkLandingResult landingFailure(const char* text, std::uint64_t dataLength = 0) {
    ItabChunkLandingResult r;
    r.error = AssertionText;
    r.text = text;
    r.dataLength = dataLength;
    return r;
}

ItabChunkLandingResult landingDecodeFailure(const char* text, int code, std::uint64_t dataLength) {
    ItabChunkLandingResult r;
    r.error = AssertionTextAndLine;
    r.text = text;
    r.line = code;
    r.dataLength = dataLength;
    return r;
}

// a + b into sum; false when it wraps.
bool landingAdd(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) {
    return !__builtin_add_overflow(a, b, &sum);
}

// Rounds value up to a multiple of 8; false when that wraps.
bool landingAlign8(std::uint64_t& value) {
    if (value > UINT64_MAX - 7) return false;
    value = (value + 7) & ~std::uint64_t{7};
    return true;
}

// The reading position in the chunk part.
struct LandingSource {
    const unsigned char* chunk;
    std::uint64_t length;
    std::uint64_t pos;

    std::uint64_t left() const { return length - pos; }
};

enum class LandingCodec { Fill, Ucs2 };

struct LandingSegment {
    std::uint64_t announced;  // decoded length the metadata announces
    LandingCodec codec;
    const char* sizeText;
    const char* dataText;
    bool sizeNeedsData;       // the size field must be followed by a byte
};

// Reads one segment's size and data at src and decodes it into at most
// capacity bytes at target; written receives the decoded length.
ItabChunkLandingResult landSegment(LandingSource& src, const LandingSegment& seg, unsigned char* target,
                                   std::uint64_t capacity, std::uint64_t dataLength, std::uint64_t& written) {
    written = 0;
    if (src.left() < landingLengthField || (seg.sizeNeedsData && src.left() == landingLengthField))
        return landingFailure(seg.sizeText, dataLength);
    std::uint64_t n = 0;
    std::memcpy(&n, src.chunk + src.pos, sizeof n);
    src.pos += landingLengthField;
    if (n > src.left()) return landingFailure(seg.dataText, dataLength);
    const unsigned char* data = src.chunk + src.pos;
    src.pos += n;
    int code = 0;
    if (seg.codec == LandingCodec::Fill) {
        written = FillCompress::safelyDecompress(data, n, target, capacity, code);
        if (code != 0)
            return landingDecodeFailure("FillCompress::safelyDecompress assert at line ", code, dataLength);
    } else {
        written = UCS2Compress::safelyDecompress(data, n, target, capacity, code);
        if (code != 0) return landingFailure("String segment exceeds its announced size", dataLength);
    }
    return {};
}

// One segment's place in the area, [offset, end); empty when its length is 0.
struct LandingExtent {
    std::uint64_t offset, end;
    bool empty() const { return offset == end; }
};

// Whether a segment reaches into the metadata block (which ends where the
// rows begin) or into another segment: it would overwrite what landed
// there, or be overwritten by it.
bool landingSegmentsOverlap(std::uint64_t blockEnd, const LandingExtent (&segments)[3]) {
    for (size_t i = 0; i < 3; ++i) {
        const LandingExtent& a = segments[i];
        if (a.empty()) continue;
        if (a.offset < blockEnd) return true;
        for (size_t k = i + 1; k < 3; ++k) {
            const LandingExtent& b = segments[k];
            if (!b.empty() && a.offset < b.end && b.offset < a.end) return true;
        }
    }
    return false;
}

// The metadata of the chunk, once the part is known to hold it.
bool landingReadMetadata(const unsigned char* chunk, std::uint64_t chunkLength, ChunkMetadata& meta) {
    if (chunk == nullptr || chunkLength < landingLengthField + sizeof meta) return false;
    std::memcpy(&meta, chunk + landingLengthField, sizeof meta);
    return true;
}

}  // namespace

ItabChunkLandingResult placeAtOffsets(const unsigned char* chunk, std::uint64_t chunkLength, unsigned char* area,
                                      std::uint64_t areaSize) {
    ChunkMetadata meta;
    if (!landingReadMetadata(chunk, chunkLength, meta)) return landingFailure("Incomplete metadata");

    // Segment extents, rounded and summed without wrapping.
    std::uint64_t rowEnd = 0, boxEnd = 0, stringEnd = 0;
    if (!landingAlign8(meta.boxDataOffset) || !landingAlign8(meta.stringDataOffset) ||
        !landingAdd(meta.rowDataOffset, meta.rowDataLength, rowEnd) ||
        !landingAdd(meta.boxDataOffset, meta.boxDataLength, boxEnd) ||
        !landingAdd(meta.stringDataOffset, meta.stringDataLength, stringEnd))
        return landingFailure("Data size exceeds shared memory size");
    std::uint64_t dataLength = rowEnd;
    if (boxEnd > dataLength) dataLength = boxEnd;
    if (stringEnd > dataLength) dataLength = stringEnd;
    if (areaSize < dataLength) return landingFailure("Data size exceeds shared memory size", dataLength);
    const LandingExtent extents[3] = {{meta.rowDataOffset, rowEnd},
                                      {meta.boxDataOffset, boxEnd},
                                      {meta.stringDataOffset, stringEnd}};
    if (landingSegmentsOverlap(meta.rowDataOffset, extents)) return landingFailure("Segments overlap", dataLength);

    // The metadata block; the area keeps the rounded offsets.
    LandingSource src{chunk, chunkLength, landingLengthField};
    const std::uint64_t blockSize = meta.rowDataOffset;
    if (blockSize < sizeof meta || blockSize > src.left()) return landingFailure("Incomplete metadata", dataLength);
    if (blockSize > areaSize) return landingFailure("Excess metadata", dataLength);
    std::memcpy(area, chunk + src.pos, blockSize);
    std::memcpy(area, &meta, sizeof meta);
    src.pos += blockSize;

    const struct {
        LandingSegment seg;
        std::uint64_t offset;
    } segments[] = {
        {{meta.rowDataLength, LandingCodec::Fill, "Incomplete table segment size", "Incomplete compressed table segment",
          false},
         meta.rowDataOffset},
        {{meta.boxDataLength, LandingCodec::Fill, "Incomplete box segment size", "Incomplete compressed box segment",
          false},
         meta.boxDataOffset},
        {{meta.stringDataLength, LandingCodec::Ucs2, "Incomplete string segment size",
          "Incomplete compressed string segment", true},
         meta.stringDataOffset},
    };
    ItabChunkLandingResult done;
    for (const auto& s : segments) {
        if (s.seg.announced == 0) continue;
        std::uint64_t written = 0;
        // offset + announced <= dataLength <= areaSize was checked above.
        ItabChunkLandingResult r = landSegment(src, s.seg, area + s.offset, s.seg.announced, dataLength, written);
        if (!r.ok()) return r;
        if (&s == &segments[0]) done.rowBytes = written;
    }
    done.dataLength = dataLength;
    return done;
}

ItabChunkLandingResult placePacked(const unsigned char* chunk, std::uint64_t chunkLength, unsigned char* area,
                                   std::uint64_t areaSize) {
    ChunkMetadata meta;
    if (!landingReadMetadata(chunk, chunkLength, meta)) return landingFailure("Incomplete metadata");
    LandingSource src{chunk, chunkLength, landingLengthField};
    const std::uint64_t blockSize = meta.rowDataOffset;
    if (blockSize < sizeof meta || blockSize > src.left()) return landingFailure("Incomplete metadata");
    if (blockSize > areaSize) return landingFailure("Excess metadata");
    std::memcpy(area, chunk + src.pos, blockSize);
    src.pos += blockSize;

    const LandingSegment segments[] = {
        {meta.rowDataLength, LandingCodec::Fill, "Incomplete table segment size", "Incomplete compressed table segment",
         false},
        {meta.boxDataLength, LandingCodec::Fill, "Incomplete box segment size", "Incomplete compressed box segment",
         false},
        {meta.stringDataLength, LandingCodec::Ucs2, "Incomplete string segment size",
         "Incomplete compressed string segment", true},
    };
    ItabChunkLandingResult done;
    std::uint64_t at = blockSize;
    for (const LandingSegment& seg : segments) {
        if (seg.announced == 0) continue;
        const std::uint64_t room = areaSize - at;
        if (seg.announced > room) return landingFailure("Data size exceeds shared memory size", at);
        std::uint64_t written = 0;
        ItabChunkLandingResult r = landSegment(src, seg, area + at, seg.announced, at, written);
        if (!r.ok()) return r;
        if (&seg == &segments[0]) done.rowBytes = written;
        at += written;
    }
    done.dataLength = at;
    return done;
}

}  // namespace ItabChunkLanding
}  // namespace KELDOR
