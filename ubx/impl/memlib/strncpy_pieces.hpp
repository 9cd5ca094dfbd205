// Pieces of the vector path of the bounded string copy, shared by the
// baseline unit and the AVX and AVX2 loop units. Each piece of source bytes
// is read whole, examined for a zero byte, and written whole only when it
// holds none; otherwise the bytes up to and including the first zero byte are
// written and the copy ends. Functions return the terminator's offset from
// their d, or their length when no zero byte was found.
#pragma once

#include "ubx/impl/memlib/access.hpp"

namespace ubxc::impl::memlib {

// Page: the unit of readability the vector path respects.
constexpr std::uintptr_t kPageSize = 4096;

// A loop family member for source misalignment k = src mod 32: d is aligned
// to 32 and n is at least 64.
using StrncpyLoop = std::size_t (*)(byte* d, const byte* s, std::size_t n);

extern const StrncpyLoop strncpyAlignedAVXJTab[32];
extern const StrncpyLoop strncpyAlignedAVX2JTab[32];

namespace {

// Bytes from p to the end of its page.
UBX_MEMLIB_INLINE std::size_t toPageEnd(const byte* p) {
    return kPageSize - (addr(p) & (kPageSize - 1));
}

// Index of the first zero byte of w, or 8 when it has none. The lowest flag
// of the classic test is always a true zero byte.
UBX_MEMLIB_INLINE unsigned zeroIndex(std::uint64_t w) {
    const std::uint64_t flags = (w - 0x0101010101010101ull) & ~w & 0x8080808080808080ull;
    return flags == 0 ? 8u : static_cast<unsigned>(__builtin_ctzll(flags)) >> 3;
}

// Writes the low `count` bytes (at most 8) of w.
UBX_MEMLIB_INLINE void storeLow(byte* d, std::uint64_t w, unsigned count) {
    if (count == 8) {
        store8(d, w);
        return;
    }
    if ((count & 4) != 0) { store4(d, static_cast<std::uint32_t>(w)); d += 4; w >>= 32; }
    if ((count & 2) != 0) { store2(d, static_cast<std::uint16_t>(w)); d += 2; w >>= 16; }
    if ((count & 1) != 0) *d = static_cast<byte>(w);
}

// Exit step: writes bytes 0..z of a 16-byte register, z its first zero byte.
UBX_MEMLIB_INLINE void exitStore(byte* d, __m128i v, unsigned z) {
    if (z == 15) {
        storeu16(d, v);
        return;
    }
    const std::uint64_t lo = static_cast<std::uint64_t>(_mm_cvtsi128_si64(v));
    if (z < 8) {
        storeLow(d, lo, z + 1);
        return;
    }
    store8(d, lo);
    storeLow(d + 8, static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_srli_si128(v, 8))), z - 7);
}

UBX_MEMLIB_INLINE unsigned zeroMask16(__m128i v) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
}

// A piece of P = 8, 4, 2 or 1 bytes at offset o; false when it ended the copy
// (offset of the terminator in *found).
template <unsigned P>
UBX_MEMLIB_INLINE bool copyPiece(byte* d, const byte* s, std::size_t o, std::size_t* found) {
    std::uint64_t w;
    if constexpr (P == 8) w = load8(s + o);
    else if constexpr (P == 4) w = load4(s + o);
    else if constexpr (P == 2) w = load2(s + o);
    else w = s[o];
    // Bytes above the piece count as non-zero.
    const std::uint64_t padded = P == 8 ? w : w | (~0ull << (8 * P));
    const unsigned z = zeroIndex(padded);
    if (z < P) {
        storeLow(d + o, w, z + 1);
        *found = o + z;
        return false;
    }
    if constexpr (P == 8) store8(d + o, w);
    else if constexpr (P == 4) store4(d + o, static_cast<std::uint32_t>(w));
    else if constexpr (P == 2) store2(d + o, static_cast<std::uint16_t>(w));
    else d[o] = static_cast<byte>(w);
    return true;
}

// A chunk of 0 to 31 bytes as pieces of 16, 8, 4, 2 and 1 bytes (one per set
// bit of len), ascending.
UBX_MEMLIB_INLINE std::size_t copyChunk(byte* d, const byte* s, std::size_t len) {
    std::size_t o = 0;
    std::size_t found = 0;
    if ((len & 16) != 0) {
        const __m128i v = loadu16(s);
        if (const unsigned mask = zeroMask16(v); mask != 0) {
            const unsigned z = static_cast<unsigned>(__builtin_ctz(mask));
            exitStore(d, v, z);
            return z;
        }
        storeu16(d, v);
        o = 16;
    }
    if ((len & 8) != 0) { if (!copyPiece<8>(d, s, o, &found)) return found; o += 8; }
    if ((len & 4) != 0) { if (!copyPiece<4>(d, s, o, &found)) return found; o += 4; }
    if ((len & 2) != 0) { if (!copyPiece<2>(d, s, o, &found)) return found; o += 2; }
    if ((len & 1) != 0) { if (!copyPiece<1>(d, s, o, &found)) return found; o += 1; }
    return o;
}

// A chunk split at the page boundary when its source bytes cross one, so
// that no read spans two pages.
UBX_MEMLIB_INLINE std::size_t copyChunkSplit(byte* d, const byte* s, std::size_t len) {
    const std::size_t first = toPageEnd(s);
    if (first >= len) return copyChunk(d, s, len);
    const std::size_t r = copyChunk(d, s, first);
    if (r < first) return r;
    return first + copyChunk(d + first, s + first, len - first);
}

}  // namespace
}  // namespace ubxc::impl::memlib
