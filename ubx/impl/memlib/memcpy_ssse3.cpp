// The SSSE3 loop family of the block copy and move: one byte-align
// instruction per output block. Built with SSSE3 enabled; reached only
// through the dispatch tables on processors that have it.
#include <tmmintrin.h>

#include "ubx/impl/memlib/copy_loops.hpp"

namespace ubxc::impl::memlib {

namespace {

struct JoinSSSE3 {
    template <int K>
    static UBX_MEMLIB_INLINE __m128i join(__m128i lo, __m128i hi) {
        return _mm_alignr_epi8(hi, lo, K);
    }
};

}  // namespace

const CopyLoop memcpyAlignedSupSSE3JTab[16] = UBX_MEMLIB_LOOP_TABLE(copyForward, JoinSSSE3);
const CopyLoop memmoveAlignedSupSSE3JTab[16] = UBX_MEMLIB_LOOP_TABLE(copyBackward, JoinSSSE3);

}  // namespace ubxc::impl::memlib
