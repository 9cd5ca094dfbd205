// The AVX loop family of the bounded string copy: 32-byte blocks examined
// and joined as two 16-byte halves. Built with AVX enabled; reached only
// through the dispatch table on processors with usable AVX.
#include <immintrin.h>

#include "ubx/impl/memlib/strncpy_loops.hpp"

namespace ubxc::impl::memlib {

namespace {

struct AVXBlocks {
    struct Block {
        __m128i lo;
        __m128i hi;
    };
    static UBX_MEMLIB_INLINE Block load(const byte* a) {
        const __m256i v = _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
        return {_mm256_castsi256_si128(v), _mm256_extractf128_si256(v, 1)};
    }
    static UBX_MEMLIB_INLINE void store(byte* d, Block b) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(d),
                           _mm256_insertf128_si256(_mm256_castsi128_si256(b.lo), b.hi, 1));
    }
    static UBX_MEMLIB_INLINE unsigned zeroMask(Block b) {
        return zeroMask16(b.lo) | (zeroMask16(b.hi) << 16);
    }
    // Bytes K..31 of c followed by bytes 0..K-1 of n.
    template <int K>
    static UBX_MEMLIB_INLINE Block join(Block c, Block n) {
        if constexpr (K < 16) return {_mm_alignr_epi8(c.hi, c.lo, K), _mm_alignr_epi8(n.lo, c.hi, K)};
        else if constexpr (K == 16) return {c.hi, n.lo};
        else return {_mm_alignr_epi8(n.lo, c.hi, K - 16), _mm_alignr_epi8(n.hi, n.lo, K - 16)};
    }
    static UBX_MEMLIB_INLINE __m128i low(Block b) { return b.lo; }
    static UBX_MEMLIB_INLINE __m128i high(Block b) { return b.hi; }
    static UBX_MEMLIB_INLINE Block zero() { return {_mm_setzero_si128(), _mm_setzero_si128()}; }
    static UBX_MEMLIB_INLINE Block fromLow(__m128i v) { return {v, _mm_setzero_si128()}; }
};

}  // namespace

const StrncpyLoop strncpyAlignedAVXJTab[32] = UBX_MEMLIB_STRNCPY_TABLE(AVXBlocks);

}  // namespace ubxc::impl::memlib
