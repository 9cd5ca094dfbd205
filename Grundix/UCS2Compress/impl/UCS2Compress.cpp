// Encoder and decoders of the ASCII-run codec of UTF-16 text.
#include "Grundix/UCS2Compress/UCS2Compress.hpp"
#include "Grundix/UCS2Compress/impl/LiteralGroups.hpp"

#include <climits>
#include <cstdint>
#include <cstring>

namespace {

// The initializers are positional and must follow the field order of LiteralGroupFailures;
// otherwise copyLiteralGroup would report the wrong code.
constexpr ChunkCodecs::LiteralGroupFailures kUcs2LiteralFailures = {
    UCS2Compress::LongGroupPastInput, UCS2Compress::LongGroupPastCapacity, UCS2Compress::LiteralsPastInput,
    UCS2Compress::LiteralsPastCapacity};
// A limit of the encoder alone: the decoder takes run bytes up to 255.
constexpr unsigned long kUcs2LongestRun = 253;

// Copies through memcpy because the caller's buffer need not be aligned for 16-bit access.
inline std::uint16_t loadUcs2Unit(const unsigned char* units, unsigned long index) {
    std::uint16_t unit;
    std::memcpy(&unit, units + index * 2, 2);
    return unit;
}

// One decoder for both entry points: `strict` refuses run lengths below 2
// and an odd last byte, which the plain decoder skips over. Reads stay
// within the m source bytes and writes within capacity either way.
unsigned long decodeUcs2(const unsigned char* src, unsigned long m, unsigned char* dst, unsigned long capacity,
                         bool strict, int& code) {
    code = 0;
    // Comes before the pointer checks, so an empty stream is valid even with null pointers.
    if (m == 0) return 0;
    if (!src) return code = UCS2Compress::NullSource, 0;
    if (!dst) return code = UCS2Compress::NullDestination, 0;
    unsigned long pos = 0, out = 0;
    // A group leaves more than two bytes to read; exactly two are a last unit stored raw, without
    // a count. For example, 00 02 41 42 43 00 is no literals, a run of "AB" and the raw unit "C".
    while (m - pos > 2) {
        if (!ChunkCodecs::copyLiteralGroup(src, pos, m, dst, out, capacity, 2, kUcs2LiteralFailures, code))
            return out;
        if (m - pos <= 2) break;  // what is left is the tail unit (or nothing)
        const unsigned long run = src[pos++];
        // The encoder starts a run only at two adjacent ASCII units, so it writes no run below 2.
        if (strict && run < 2) return code = UCS2Compress::ShortRun, out;
        if (m - pos < run) return code = UCS2Compress::RunPastInput, out;
        if (capacity - out < run * 2) return code = UCS2Compress::RunPastCapacity, out;
        // Each run byte is the low half of a unit whose high half is zero, hence the doubled
        // capacity check above.
        for (unsigned long i = 0; i < run; ++i, out += 2) {
            dst[out] = src[pos + i];
            dst[out + 1] = 0;
        }
        pos += run;
    }
    const unsigned long rest = m - pos;
    if (rest == 1 && strict) return code = UCS2Compress::OddTail, out;
    if (rest == 2) {
        if (capacity - out < 2) return code = UCS2Compress::TailPastCapacity, out;
        std::memcpy(dst + out, src + pos, 2);
        out += 2;
    }
    return out;
}

}  // namespace

unsigned long UCS2Compress::compress(const void* source, unsigned long n, void* destination) {
    return compressLittleEndian(source, n, destination);
}

unsigned long UCS2Compress::compressLittleEndian(const void* source, unsigned long n, void* destination) {
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    const unsigned long units = n / 2;
    if (units == 0) return 0;
    if (units == 1) {
        std::memcpy(dst, src, 2);
        return 2;
    }
    const unsigned long last = units - 1;
    // countAt is the place reserved for the current group's count, filled in once the group ends;
    // p is the next byte to write.
    unsigned long countAt = 0, p = 1, literals = 0, i = 0;
    while (i < last) {
        // A lone ASCII unit stays a literal: as a run it would take 3 bytes (length, character,
        // next count) instead of 2. At two units both forms take 4.
        if (loadUcs2Unit(src, i) > 0x7F || loadUcs2Unit(src, i + 1) > 0x7F) {
            // The 255th literal closes the full group with the mark 255 and becomes the first of
            // the next. Exactly 254 literals keep the plain count 254.
            if (literals == 254) {
                dst[countAt] = 255;
                countAt = p++;
                literals = 1;
            } else {
                ++literals;
            }
            std::memcpy(dst + p, src + i * 2, 2);
            p += 2;
            ++i;
            continue;
        }
        dst[countAt] = static_cast<unsigned char>(literals);
        // The limit leaves the last unit for the raw tail, unless the run starts right before it:
        // then j = i + 2 is already past the limit and the run of 2 includes it.
        const unsigned long limit = last < i + kUcs2LongestRun ? last : i + kUcs2LongestRun;
        unsigned long j = i + 2;
        while (j < limit && loadUcs2Unit(src, j) <= 0x7F) ++j;
        const unsigned long run = j - i;
        dst[p] = static_cast<unsigned char>(run);
        for (unsigned long k = 0; k < run; ++k) dst[p + 1 + k] = src[(i + k) * 2];
        countAt = p + run + 1;
        p = countAt + 1;
        literals = 0;
        i += run;
    }
    if (literals > 0)
        dst[countAt] = static_cast<unsigned char>(literals);
    else
        p = countAt;  // the reserved count byte of a group that never started
    // False only when a final run of two took the last unit. After any other run, the tail
    // overwrites the unused count byte.
    if (i == last) {
        std::memcpy(dst + p, src + last * 2, 2);
        p += 2;
    }
    return p;
}

unsigned long UCS2Compress::decompress(const void* source, unsigned long m, void* destination) {
    int code = 0;
    // ULONG_MAX takes the place of a capacity and the code is dropped, so the caller must provide
    // room for the whole text.
    return decodeUcs2(static_cast<const unsigned char*>(source), m, static_cast<unsigned char*>(destination),
                      ULONG_MAX, false, code);
}

unsigned long UCS2Compress::safelyDecompress(const void* source, unsigned long m, void* destination,
                                             unsigned long capacity, int& code) {
    return decodeUcs2(static_cast<const unsigned char*>(source), m, static_cast<unsigned char*>(destination),
                      capacity, true, code);
}
