// The AVX2 loop family of the bounded string copy: 32-byte blocks examined
// and shifted whole. Built with AVX2 enabled; reached only through the
// dispatch table on processors that have it.
#include <immintrin.h>

#include "ubx/impl/memlib/strncpy_loops.hpp"

namespace ubxc::impl::memlib {

namespace {

struct AVX2Blocks {
    using Block = __m256i;
    static UBX_MEMLIB_INLINE Block load(const byte* a) {
        return _mm256_load_si256(reinterpret_cast<const __m256i*>(a));
    }
    static UBX_MEMLIB_INLINE void store(byte* d, Block b) {
        _mm256_store_si256(reinterpret_cast<__m256i*>(d), b);
    }
    static UBX_MEMLIB_INLINE unsigned zeroMask(Block b) {
        return static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, _mm256_setzero_si256())));
    }
    // Bytes K..31 of c followed by bytes 0..K-1 of n.
    template <int K>
    static UBX_MEMLIB_INLINE Block join(Block c, Block n) {
        const __m256i mid = _mm256_permute2x128_si256(c, n, 0x21);  // c's high half, n's low half
        if constexpr (K < 16) return _mm256_alignr_epi8(mid, c, K);
        else if constexpr (K == 16) return mid;
        else return _mm256_alignr_epi8(n, mid, K - 16);
    }
    static UBX_MEMLIB_INLINE __m128i low(Block b) { return _mm256_castsi256_si128(b); }
    static UBX_MEMLIB_INLINE __m128i high(Block b) { return _mm256_extracti128_si256(b, 1); }
    static UBX_MEMLIB_INLINE Block zero() { return _mm256_setzero_si256(); }
    static UBX_MEMLIB_INLINE Block fromLow(__m128i v) {
        return _mm256_inserti128_si256(_mm256_setzero_si256(), v, 0);
    }
};

}  // namespace

const StrncpyLoop strncpyAlignedAVX2JTab[32] = UBX_MEMLIB_STRNCPY_TABLE(AVX2Blocks);

}  // namespace ubxc::impl::memlib
