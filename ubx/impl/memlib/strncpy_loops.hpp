// The aligned 32-byte loops of the bounded string copy, one per source
// misalignment K, written once over a policy V that holds the processor
// family's 32-byte block operations. Included by the AVX and AVX2 units only.
#pragma once

#include "ubx/impl/memlib/strncpy_pieces.hpp"

namespace ubxc::impl::memlib {
namespace {

// Exit step for a 32-byte block whose first zero byte is z.
template <class V>
UBX_MEMLIB_INLINE void exitBlock(byte* d, typename V::Block b, unsigned z) {
    if (z < 16) {
        exitStore(d, V::low(b), z);
        return;
    }
    store16(d, V::low(b));
    exitStore(d + 16, V::high(b), z - 16);
}

// Examines and writes one output block at d + o; false when it ended the copy.
template <class V>
UBX_MEMLIB_INLINE bool putBlock(byte* d, std::size_t o, typename V::Block out, std::size_t* found) {
    if (const unsigned mask = V::zeroMask(out); mask != 0) {
        const unsigned z = static_cast<unsigned>(__builtin_ctz(mask));
        exitBlock<V>(d + o, out, z);
        *found = o + z;
        return false;
    }
    V::store(d + o, out);
    return true;
}

// Page rule: the aligned block after `a` is read only once every source byte
// before it has been examined. When it begins a new page, the not yet
// examined bytes K..31 of the current block are examined first; false when
// they hold the terminator (which then ended the copy).
template <int K, class V>
UBX_MEMLIB_INLINE bool examineBeforeNextPage(byte* d, std::size_t o, const byte* a,
                                             typename V::Block cur, std::size_t* found) {
    if (((addr(a) + 32) & (kPageSize - 1)) != 0) return true;
    const unsigned mask = V::zeroMask(cur) >> K;
    if (mask == 0) return true;
    const unsigned z = static_cast<unsigned>(__builtin_ctz(mask));
    exitBlock<V>(d + o, V::template join<K>(cur, V::zero()), z);
    *found = o + z;
    return false;
}

template <int K, class V>
UBX_MEMLIB_OVERREAD std::size_t strncpyLoop(byte* d, const byte* s, std::size_t n) {
    using Block = typename V::Block;
    const std::size_t steps = (n & ~std::size_t{63}) + ((n & 32) != 0 ? 32 : 0);
    std::size_t o = 0;
    std::size_t found = 0;
    if constexpr (K == 0) {
        for (; o < steps; o += 32) {
            if (!putBlock<V>(d, o, V::load(s + o), &found)) return found;
        }
        if (n - o >= 16) {
            const __m128i v = load16(s + o);
            if (const unsigned mask = zeroMask16(v); mask != 0) {
                const unsigned z = static_cast<unsigned>(__builtin_ctz(mask));
                exitStore(d + o, v, z);
                return o + z;
            }
            store16(d + o, v);
            o += 16;
        }
    } else {
        const byte* a = s - K;
        Block cur = V::load(a);
        for (; o < steps; o += 32, a += 32) {
            if (!examineBeforeNextPage<K, V>(d, o, a, cur, &found)) return found;
            const Block next = V::load(a + 32);
            if (!putBlock<V>(d, o, V::template join<K>(cur, next), &found)) return found;
            cur = next;
        }
        if (n - o >= 16) {
            __m128i v;
            if constexpr (K <= 16) {
                v = V::low(V::template join<K>(cur, V::zero()));
            } else {
                if (!examineBeforeNextPage<K, V>(d, o, a, cur, &found)) return found;
                v = V::low(V::template join<K>(cur, V::fromLow(load16(a + 32))));
            }
            if (const unsigned mask = zeroMask16(v); mask != 0) {
                const unsigned z = static_cast<unsigned>(__builtin_ctz(mask));
                exitStore(d + o, v, z);
                return o + z;
            }
            store16(d + o, v);
            o += 16;
        }
    }
    // The last 0 to 15 bytes from the true source position.
    return o + copyChunkSplit(d + o, s + o, n - o);
}

#define UBX_MEMLIB_STRNCPY_TABLE(V)                                                               \
    {                                                                                             \
        &strncpyLoop<0, V>, &strncpyLoop<1, V>, &strncpyLoop<2, V>, &strncpyLoop<3, V>,           \
            &strncpyLoop<4, V>, &strncpyLoop<5, V>, &strncpyLoop<6, V>, &strncpyLoop<7, V>,       \
            &strncpyLoop<8, V>, &strncpyLoop<9, V>, &strncpyLoop<10, V>, &strncpyLoop<11, V>,     \
            &strncpyLoop<12, V>, &strncpyLoop<13, V>, &strncpyLoop<14, V>, &strncpyLoop<15, V>,   \
            &strncpyLoop<16, V>, &strncpyLoop<17, V>, &strncpyLoop<18, V>, &strncpyLoop<19, V>,   \
            &strncpyLoop<20, V>, &strncpyLoop<21, V>, &strncpyLoop<22, V>, &strncpyLoop<23, V>,   \
            &strncpyLoop<24, V>, &strncpyLoop<25, V>, &strncpyLoop<26, V>, &strncpyLoop<27, V>,   \
            &strncpyLoop<28, V>, &strncpyLoop<29, V>, &strncpyLoop<30, V>, &strncpyLoop<31, V>    \
    }

}  // namespace
}  // namespace ubxc::impl::memlib
