// The aligned loops of the block copy and move, one per source misalignment,
// written once over a Join policy that forms an output block from two aligned
// source blocks. Included by one unit per processor family.
#pragma once

#include "ubx/impl/memlib/access.hpp"

namespace ubxc::impl::memlib {

// A loop variant: d is aligned to 16 (memcpy: at the start, memmove: at the
// end), n is at least 49, and the source's misalignment is the table index.
using CopyLoop = void (*)(byte* d, const byte* s, std::size_t n);

extern const CopyLoop memcpyAlignedSSE2JTab[16];
extern const CopyLoop memcpyAlignedSupSSE3JTab[16];
extern const CopyLoop memmoveAlignedSSE2JTab[16];
extern const CopyLoop memmoveAlignedSupSSE3JTab[16];

namespace {

// Upward copy of n bytes into the aligned d; source misalignment K. Reads only
// aligned source blocks that hold a byte of the range, always ahead of the
// writes, so a dest below an overlapping src is copied correctly.
template <int K, class Join>
UBX_MEMLIB_OVERREAD void copyForward(byte* d, const byte* s, std::size_t n) {
    const std::size_t t = n & 31;
    byte* const end = d + (n - t);
    if constexpr (K == 0) {
        for (; d != end; d += 32, s += 32) {
            const __m128i b0 = load16(s);
            const __m128i b1 = load16(s + 16);
            store16(d, b0);
            store16(d + 16, b1);
        }
        if ((t & 16) != 0) {
            store16(d, load16(s));
            d += 16;
            s += 16;
        }
    } else {
        const byte* a = s - K;
        __m128i cur = load16(a);
        for (; d != end; d += 32, a += 32) {
            const __m128i b1 = load16(a + 16);
            const __m128i b2 = load16(a + 32);
            store16(d, Join::template join<K>(cur, b1));
            store16(d + 16, Join::template join<K>(b1, b2));
            cur = b2;
        }
        if ((t & 16) != 0) {
            const __m128i b1 = load16(a + 16);
            store16(d, Join::template join<K>(cur, b1));
            d += 16;
            a += 16;
        }
        s = a + K;
    }
    copyPiecesUp(d, s, t & 15);
}

// Downward copy of n bytes whose destination end d + n is aligned; K is the
// misalignment of the source end. Reads run below the writes, so a dest above
// an overlapping src is copied correctly.
template <int K, class Join>
UBX_MEMLIB_OVERREAD void copyBackward(byte* d, const byte* s, std::size_t n) {
    const std::size_t t = n & 31;
    byte* de = d + n;
    byte* const stop = d + t;
    if constexpr (K == 0) {
        const byte* se = s + n;
        for (; de != stop; de -= 32, se -= 32) {
            const __m128i b1 = load16(se - 16);
            const __m128i b0 = load16(se - 32);
            store16(de - 16, b1);
            store16(de - 32, b0);
        }
        if ((t & 16) != 0) store16(de - 16, load16(se - 16));
    } else {
        const byte* a = s + n - K;
        __m128i cur = load16(a);
        for (; de != stop; de -= 32, a -= 32) {
            const __m128i b1 = load16(a - 16);
            const __m128i b2 = load16(a - 32);
            store16(de - 16, Join::template join<K>(b1, cur));
            store16(de - 32, Join::template join<K>(b2, b1));
            cur = b2;
        }
        if ((t & 16) != 0) store16(de - 16, Join::template join<K>(load16(a - 16), cur));
    }
    copyPiecesDown(d, s, t & 15);
}

#define UBX_MEMLIB_LOOP_TABLE(LOOP, JOIN)                                                      \
    {                                                                                          \
        &LOOP<0, JOIN>, &LOOP<1, JOIN>, &LOOP<2, JOIN>, &LOOP<3, JOIN>, &LOOP<4, JOIN>,        \
            &LOOP<5, JOIN>, &LOOP<6, JOIN>, &LOOP<7, JOIN>, &LOOP<8, JOIN>, &LOOP<9, JOIN>,    \
            &LOOP<10, JOIN>, &LOOP<11, JOIN>, &LOOP<12, JOIN>, &LOOP<13, JOIN>,                \
            &LOOP<14, JOIN>, &LOOP<15, JOIN>                                                   \
    }

}  // namespace
}  // namespace ubxc::impl::memlib
