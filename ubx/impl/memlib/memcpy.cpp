// Block copy and move with SSE2 loops, and the self-selecting dispatch
// tables that bind the SSE2 or SSSE3 loop family on first use.
#include "ubx/impl/memlib/memcpy.hpp"

#include <atomic>

#include "ubx/impl/memlib/copy_loops.hpp"
#include "ubx/impl/memlib/instrset.hpp"

namespace ubxc::impl {

using namespace memlib;

namespace {

// Forms bytes K..15 of lo followed by bytes 0..K-1 of hi with SSE2 shifts;
// the 4-byte and 8-byte misalignments use lane moves and shuffles instead.
struct JoinSSE2 {
    template <int K>
    static UBX_MEMLIB_INLINE __m128i join(__m128i lo, __m128i hi) {
        if constexpr (K == 8) {
            return _mm_castpd_si128(_mm_shuffle_pd(_mm_castsi128_pd(lo), _mm_castsi128_pd(hi), 1));
        } else if constexpr (K == 4) {
            const __m128 t = _mm_move_ss(_mm_castsi128_ps(lo), _mm_castsi128_ps(hi));
            return _mm_shuffle_epi32(_mm_castps_si128(t), _MM_SHUFFLE(0, 3, 2, 1));
        } else if constexpr (K == 12) {
            const __m128 h = _mm_castsi128_ps(hi);
            const __m128 u = _mm_shuffle_ps(_mm_castsi128_ps(lo), h, _MM_SHUFFLE(0, 0, 3, 3));
            return _mm_castps_si128(_mm_shuffle_ps(u, h, _MM_SHUFFLE(2, 1, 2, 0)));
        } else {
            return _mm_or_si128(_mm_srli_si128(lo, K), _mm_slli_si128(hi, 16 - K));
        }
    }
};

void selectMemcpyLoops(byte* d, const byte* s, std::size_t n);
void selectMemmoveLoops(byte* d, const byte* s, std::size_t n);

#define UBX_MEMLIB_16_TIMES(X) {X, X, X, X, X, X, X, X, X, X, X, X, X, X, X, X}

// The writable tables, built unselected by constant initialisation so that a
// call made before any load-time constructor still finds its selector.
std::atomic<CopyLoop> memcpyAlignedJTab[16] = UBX_MEMLIB_16_TIMES(&selectMemcpyLoops);
std::atomic<CopyLoop> memmoveAlignedJTab[16] = UBX_MEMLIB_16_TIMES(&selectMemmoveLoops);

// Copies the chosen family over the table, one aligned 8-byte entry at a time
// in ascending order. Threads racing here store the same values.
void fillTable(std::atomic<CopyLoop>* table, const CopyLoop* family) {
    for (int i = 0; i < 16; ++i) table[i].store(family[i], std::memory_order_relaxed);
}

void selectMemcpyLoops(byte* d, const byte* s, std::size_t n) {
    fillTable(memcpyAlignedJTab,
              cpuHasSupplementalSSE3() ? memcpyAlignedSupSSE3JTab : memcpyAlignedSSE2JTab);
    memcpyAlignedJTab[addr(s) & 15].load(std::memory_order_relaxed)(d, s, n);
}

void selectMemmoveLoops(byte* d, const byte* s, std::size_t n) {
    fillTable(memmoveAlignedJTab,
              cpuHasSupplementalSSE3() ? memmoveAlignedSupSSE3JTab : memmoveAlignedSSE2JTab);
    memmoveAlignedJTab[addr(s + n) & 15].load(std::memory_order_relaxed)(d, s, n);
}

CopyLoops selectedLoops(const std::atomic<CopyLoop>* table, CopyLoop selector,
                        const CopyLoop* sse2, const CopyLoop* ssse3) {
    int unselected = 0, sse2Count = 0, ssse3Count = 0;
    for (int i = 0; i < 16; ++i) {
        const CopyLoop entry = table[i].load(std::memory_order_relaxed);
        unselected += entry == selector;
        sse2Count += entry == sse2[i];
        ssse3Count += entry == ssse3[i];
    }
    if (unselected == 16) return CopyLoops::Unselected;
    if (sse2Count == 16) return CopyLoops::SSE2;
    if (ssse3Count == 16) return CopyLoops::SSSE3;
    return CopyLoops::Mixed;
}

}  // namespace

namespace memlib {
const CopyLoop memcpyAlignedSSE2JTab[16] = UBX_MEMLIB_LOOP_TABLE(copyForward, JoinSSE2);
const CopyLoop memmoveAlignedSSE2JTab[16] = UBX_MEMLIB_LOOP_TABLE(copyBackward, JoinSSE2);
}  // namespace memlib

void* memcpy_impl(void* dest, const void* src, std::size_t n) noexcept {
    byte* d = static_cast<byte*>(dest);
    const byte* s = static_cast<const byte*>(src);
    if (n < 64) {
        for (; n >= 16; n -= 16, d += 16, s += 16) storeu16(d, loadu16(s));
        copyPiecesUp(d, s, n);
        return dest;
    }
    // Align the destination with a head of up to 15 bytes.
    const std::size_t h = (0 - addr(d)) & 15;
    copyPiecesUp(d, s, h);
    d += h;
    s += h;
    n -= h;
    memcpyAlignedJTab[addr(s) & 15].load(std::memory_order_relaxed)(d, s, n);
    return dest;
}

void* memmove_impl(void* dest, const void* src, std::size_t n) noexcept {
    byte* d = static_cast<byte*>(dest);
    const byte* s = static_cast<const byte*>(src);
    // Unless dest lies at or above src inside the source range, the upward
    // copy is correct (dest below src wraps to a large difference).
    if (addr(d) - addr(s) >= n) return memcpy_impl(dest, src, n);
    if (n < 64) {
        while (n >= 16) {
            n -= 16;
            storeu16(d + n, loadu16(s + n));
        }
        copyPiecesDown(d, s, n);
        return dest;
    }
    // Align the destination end with a tail of up to 15 bytes.
    const std::size_t e = addr(d + n) & 15;
    n -= e;
    copyPiecesDown(d + n, s + n, e);
    memmoveAlignedJTab[addr(s + n) & 15].load(std::memory_order_relaxed)(d, s, n);
    return dest;
}

CopyLoops memcpySelectedLoops() {
    return selectedLoops(memcpyAlignedJTab, &selectMemcpyLoops, memcpyAlignedSSE2JTab,
                         memcpyAlignedSupSSE3JTab);
}

CopyLoops memmoveSelectedLoops() {
    return selectedLoops(memmoveAlignedJTab, &selectMemmoveLoops, memmoveAlignedSSE2JTab,
                         memmoveAlignedSupSSE3JTab);
}

void resetCopyDispatch() {
    for (int i = 0; i < 16; ++i) {
        memcpyAlignedJTab[i].store(&selectMemcpyLoops, std::memory_order_relaxed);
        memmoveAlignedJTab[i].store(&selectMemmoveLoops, std::memory_order_relaxed);
    }
}

}  // namespace ubxc::impl
