// Unaligned piece access and the attributes shared by the memory routines.
// Everything here has internal linkage: some units that include this header
// are compiled for newer instruction sets, and their copies must never be
// merged with the baseline ones.
#pragma once

#include <cstddef>
#include <cstdint>

#include <emmintrin.h>

// Straight-line helpers that must disappear into their caller.
#define UBX_MEMLIB_INLINE inline __attribute__((always_inline))

// The vector loops read whole aligned 16- or 32-byte blocks, which may hold
// bytes before or after the range they work on (never a page that holds no
// byte of it). Such reads are deliberate, so the sanitizers leave these
// functions alone.
#define UBX_MEMLIB_OVERREAD __attribute__((no_sanitize("address", "thread")))

namespace ubxc::impl::memlib {
namespace {

using byte = unsigned char;

typedef std::uint64_t u64_unaligned __attribute__((may_alias, aligned(1)));
typedef std::uint32_t u32_unaligned __attribute__((may_alias, aligned(1)));
typedef std::uint16_t u16_unaligned __attribute__((may_alias, aligned(1)));

UBX_MEMLIB_INLINE std::uint64_t load8(const byte* p) { return *reinterpret_cast<const u64_unaligned*>(p); }
UBX_MEMLIB_INLINE std::uint32_t load4(const byte* p) { return *reinterpret_cast<const u32_unaligned*>(p); }
UBX_MEMLIB_INLINE std::uint16_t load2(const byte* p) { return *reinterpret_cast<const u16_unaligned*>(p); }
UBX_MEMLIB_INLINE void store8(byte* p, std::uint64_t v) { *reinterpret_cast<u64_unaligned*>(p) = v; }
UBX_MEMLIB_INLINE void store4(byte* p, std::uint32_t v) { *reinterpret_cast<u32_unaligned*>(p) = v; }
UBX_MEMLIB_INLINE void store2(byte* p, std::uint16_t v) { *reinterpret_cast<u16_unaligned*>(p) = v; }

UBX_MEMLIB_INLINE __m128i load16(const byte* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }
UBX_MEMLIB_INLINE __m128i loadu16(const byte* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }
UBX_MEMLIB_INLINE void store16(byte* p, __m128i v) { _mm_store_si128(reinterpret_cast<__m128i*>(p), v); }
UBX_MEMLIB_INLINE void storeu16(byte* p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Copies the pieces of a count r < 16 upward: 8, 4, 2, 1 bytes, each present
// by its bit of R, each read before it is written.
template <unsigned R>
UBX_MEMLIB_INLINE void piecesUp(byte* d, const byte* s) {
    std::size_t o = 0;
    if constexpr ((R & 8) != 0) { store8(d + o, load8(s + o)); o += 8; }
    if constexpr ((R & 4) != 0) { store4(d + o, load4(s + o)); o += 4; }
    if constexpr ((R & 2) != 0) { store2(d + o, load2(s + o)); o += 2; }
    if constexpr ((R & 1) != 0) { d[o] = s[o]; }
}

// The same pieces laid out upward as 1, 2, 4, 8 bytes and copied from the
// highest piece down, for copies that run downward.
template <unsigned R>
UBX_MEMLIB_INLINE void piecesDown(byte* d, const byte* s) {
    constexpr std::size_t o2 = R & 1;
    constexpr std::size_t o4 = o2 + (R & 2);
    constexpr std::size_t o8 = o4 + (R & 4);
    if constexpr ((R & 8) != 0) store8(d + o8, load8(s + o8));
    if constexpr ((R & 4) != 0) store4(d + o4, load4(s + o4));
    if constexpr ((R & 2) != 0) store2(d + o2, load2(s + o2));
    if constexpr ((R & 1) != 0) d[0] = s[0];
}

#define UBX_MEMLIB_CASES_16(F) \
    F(0) F(1) F(2) F(3) F(4) F(5) F(6) F(7) F(8) F(9) F(10) F(11) F(12) F(13) F(14) F(15)

// Straight-line code per count, reached through the switch's jump table.
UBX_MEMLIB_INLINE void copyPiecesUp(byte* d, const byte* s, std::size_t r) {
    switch (r) {
#define UBX_MEMLIB_CASE(N) case N: piecesUp<N>(d, s); return;
        UBX_MEMLIB_CASES_16(UBX_MEMLIB_CASE)
#undef UBX_MEMLIB_CASE
        default: __builtin_unreachable();
    }
}

UBX_MEMLIB_INLINE void copyPiecesDown(byte* d, const byte* s, std::size_t r) {
    switch (r) {
#define UBX_MEMLIB_CASE(N) case N: piecesDown<N>(d, s); return;
        UBX_MEMLIB_CASES_16(UBX_MEMLIB_CASE)
#undef UBX_MEMLIB_CASE
        default: __builtin_unreachable();
    }
}

}  // namespace
}  // namespace ubxc::impl::memlib
