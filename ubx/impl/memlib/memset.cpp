// Block fill with 16-byte SSE2 stores: one code path for every processor.
#include "ubx/impl/memlib/memset.hpp"

#include "ubx/impl/memlib/access.hpp"

namespace ubxc::impl {

using namespace memlib;

namespace {

// Exactly N <= 16 bytes without overlap: with r = N mod 4, one byte at 0 when
// r is odd, one 2-byte store at r - 2 when r is 2 or 3, then 4-byte stores at
// r, r + 4, ..., N - 4 from the highest down.
template <unsigned N>
UBX_MEMLIB_INLINE void fillShort(byte* d, std::uint32_t word) {
    constexpr unsigned r = N % 4;
    if constexpr ((r & 1) != 0) d[0] = static_cast<byte>(word);
    if constexpr (r >= 2) store2(d + (r - 2), static_cast<std::uint16_t>(word));
    if constexpr (N >= 16) store4(d + 12 + r, word);
    if constexpr (N >= 12) store4(d + 8 + r, word);
    if constexpr (N >= 8) store4(d + 4 + r, word);
    if constexpr (N >= 4) store4(d + r, word);
}

}  // namespace

void* memset_impl(void* dest, int c, std::size_t n) noexcept {
    byte* d = static_cast<byte*>(dest);
    const std::uint32_t word = static_cast<byte>(c) * 0x01010101u;
    if (n <= 16) {
        switch (n) {
#define UBX_MEMLIB_CASE(N) case N: fillShort<N>(d, word); break;
            UBX_MEMLIB_CASES_16(UBX_MEMLIB_CASE)
            UBX_MEMLIB_CASE(16)
#undef UBX_MEMLIB_CASE
            default: __builtin_unreachable();
        }
        return dest;
    }
    // Head and tail as unaligned 8-byte pairs; between them aligned blocks
    // from the first multiple of 16 above dest up to the block that holds the
    // last byte. The pieces overlap where they meet; nothing outside is written.
    const std::uint64_t quad = word * 0x0000000100000001ull;
    store8(d, quad);
    store8(d + 8, quad);
    const __m128i block = _mm_set1_epi32(static_cast<int>(word));
    byte* a = reinterpret_cast<byte*>((addr(d) + 16) & ~std::uintptr_t{15});
    byte* const b = reinterpret_cast<byte*>((addr(d) + n - 1) & ~std::uintptr_t{15});
    for (; a < b; a += 16) store16(a, block);
    store8(d + n - 16, quad);
    store8(d + n - 8, quad);
    return dest;
}

}  // namespace ubxc::impl
