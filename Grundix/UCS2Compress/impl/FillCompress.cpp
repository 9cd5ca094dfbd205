// Encoder and decoders of the fill-word run-length codec.
#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/impl/LiteralGroups.hpp"

#include <climits>
#include <cstring>

namespace {

// Replaces runs of the four fill words with a length and a kind, and carries all other bytes
// through unchanged. The encoder makes one pass over the whole words, filling in each literal
// count once it is known, and appends the leftover bytes last. Both decoders are wrappers around
// decodeFill and differ in the capacity and strictness they pass. fillKindOf and fillWordOfKind
// must stay inverses of each other, or streams no longer decode to their input.
constexpr std::uint32_t kFillWordMask = 0xFFDFFFDFu;
constexpr ChunkCodecs::LiteralGroupFailures kFillLiteralFailures = {
    FillCompress::LongGroupPastInput, FillCompress::LongGroupPastCapacity, FillCompress::LiteralsPastInput,
    FillCompress::LiteralsPastCapacity};

// memcpy allows any alignment of the source. On a little-endian host byte 0 becomes the low byte.
inline std::uint32_t loadFillWord(const unsigned char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
}

// Moves bit 5 to bit 0 and bit 21 to bit 1, so 0x00200020 gives 3. Other bits are dropped, so the
// word must have passed the mask test first.
inline unsigned char fillKindOf(std::uint32_t word) {
    return static_cast<unsigned char>(((word >> 5) & 1u) | (((word >> 21) & 1u) << 1));
}

inline std::uint32_t fillWordOfKind(unsigned kind) {
    return (kind & 1u ? 0x20u : 0u) | (kind & 2u ? 0x200000u : 0u);
}

// One decoder for both entry points: `strict` adds the checks of the stream's
// own rules (run length, fill kind) that the plain decoder leaves out. Reads
// stay within the m source bytes and writes within capacity either way.
unsigned long decodeFill(const unsigned char* src, unsigned long m, unsigned char* dst, unsigned long capacity,
                         bool strict, int& code) {
    code = 0;
    if (!src) return code = FillCompress::NullSource, 0;
    // Must come before the read of src[0].
    if (m == 0) return code = FillCompress::EmptySource, 0;
    if (!dst) return code = FillCompress::NullDestination, 0;
    const unsigned trailer = src[0];
    if (trailer > 3) return code = FillCompress::BadTrailerCount, 0;
    // Group data lies in [1, end); a trailer longer than the stream leaves none.
    const unsigned long end = m - 1 >= trailer ? m - trailer : 1;
    unsigned long pos = 1, out = 0;
    while (pos < end) {
        if (!ChunkCodecs::copyLiteralGroup(src, pos, end, dst, out, capacity, 4, kFillLiteralFailures, code))
            return out;
        if (pos == end) break;
        if (end - pos < 2) return code = FillCompress::RunPastInput, out;
        const unsigned long run = src[pos];
        const unsigned kind = src[pos + 1];
        pos += 2;
        if (strict && run == 0) return code = FillCompress::EmptyRun, out;
        if (strict && kind > 3) return code = FillCompress::BadFillKind, out;
        // Subtracting avoids the overflow that out + run * 4 could have near ULONG_MAX, and relies
        // on out <= capacity. With capacity 8, out 4 and run 2, 4 < 8 stops before any word of the
        // run is written.
        if (capacity - out < run * 4) return code = FillCompress::RunPastCapacity, out;
        // Only the plain decoder gets here with a kind above 3, and writes zero words for it.
        const std::uint32_t word = fillWordOfKind(kind > 3 ? 0 : kind);
        for (unsigned long i = 0; i < run; ++i, out += 4) std::memcpy(dst + out, &word, 4);
    }
    // A lone byte 03 ends here: it promises three trailer bytes and none follow.
    if (m - 1 < trailer) return code = FillCompress::TrailerPastInput, out;
    if (capacity - out < trailer) return code = FillCompress::TrailerPastCapacity, out;
    std::memcpy(dst + out, src + m - trailer, trailer);
    return out + trailer;
}

}  // namespace

unsigned long FillCompress::compress(const void* source, unsigned long n, void* destination) {
    return compressLittleEndian(source, n, destination);
}

unsigned long FillCompress::compressLittleEndian(const void* source, unsigned long n, void* destination) {
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    const unsigned long words = n / 4, trailer = n % 4;
    dst[0] = static_cast<unsigned char>(trailer);
    // countAt is the reserved byte for the open group's literal count, and p is the next free byte
    // after it.
    unsigned long countAt = 1, p = 2, literals = 0, i = 0;
    while (i < words) {
        const std::uint32_t word = loadFillWord(src + i * 4);
        // The mask clears only bits 5 and 21, so a nonzero result means some other bit is set and
        // the word is a literal.
        if (word & kFillWordMask) {
            // The 255th literal in a row closes the full count with 255 and opens a new one,
            // starting at 1 for the current word.
            if (literals == 254) {
                dst[countAt] = 255;
                countAt = p++;
                literals = 1;
            } else {
                ++literals;
            }
            std::memcpy(dst + p, &word, 4);
            p += 4;
            ++i;
            continue;
        }
        // Written even when it is 0, because the decoder expects a count before each run.
        dst[countAt] = static_cast<unsigned char>(literals);
        // Stops at 255, the most one byte holds. Of 256 zero words the last gets its own group, 00
        // 01 00.
        unsigned long run = 1;
        while (run < 255 && i + run < words && loadFillWord(src + (i + run) * 4) == word) ++run;
        dst[p] = static_cast<unsigned char>(run);
        dst[p + 1] = fillKindOf(word);
        countAt = p + 2;
        p = countAt + 1;
        literals = 0;
        i += run;
    }
    if (literals > 0)
        dst[countAt] = static_cast<unsigned char>(literals);
    else
        --p;  // the reserved count byte of a group that never started
    if (trailer) std::memcpy(dst + p, src + words * 4, trailer);  // src may be null when n is 0
    return p + trailer;
}

unsigned long FillCompress::decompress(const void* source, unsigned long m, void* destination) {
    // The code is dropped, so callers cannot tell malformed input from a shorter result.
    int code = 0;
    return decodeFill(static_cast<const unsigned char*>(source), m, static_cast<unsigned char*>(destination),
                      ULONG_MAX, false, code);
}

unsigned long FillCompress::safelyDecompress(const void* source, unsigned long m, void* destination,
                                             unsigned long capacity, int& code) {
    return decodeFill(static_cast<const unsigned char*>(source), m, static_cast<unsigned char*>(destination),
                      capacity, true, code);
}
