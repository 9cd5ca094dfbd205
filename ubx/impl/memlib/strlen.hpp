// Length, copy and append of terminated narrow and wide strings: the inline
// primitives used throughout the library, and the out-of-line _impl routines
// behind the library's exported strlen, strnlen, wcslen, wcsnlen, strcpy,
// wcscpy, strcat and wcscat.
//
// The scans read whole aligned 16-byte blocks, from the one that holds the
// first character to the one that holds the terminator: they never touch a
// page that holds no byte of the string, but they read (and ignore) bytes
// before the string and after its terminator within those blocks. Wide
// strings must be aligned to 4 bytes. No function here allocates or throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include <emmintrin.h>

// Deliberate aligned over-reads: kept out of the sanitizers' reports.
#define UBX_STRSCAN_ATTR __attribute__((no_sanitize("address", "thread")))

namespace ubxc {

namespace impl::strscan {

inline std::uintptr_t addr(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Bit i set when byte i of the aligned block at a is zero (narrow) or belongs
// to a zero wide character (wide: all four bits of the lane).
template <bool Wide>
UBX_STRSCAN_ATTR inline unsigned zeroMask(std::uintptr_t a) {
    const __m128i block = _mm_load_si128(reinterpret_cast<const __m128i*>(a));
    const __m128i zero = _mm_setzero_si128();
    const __m128i eq = Wide ? _mm_cmpeq_epi32(block, zero) : _mm_cmpeq_epi8(block, zero);
    return static_cast<unsigned>(_mm_movemask_epi8(eq));
}

// Byte offset of the terminator from s.
template <bool Wide>
UBX_STRSCAN_ATTR inline std::size_t terminatorOffset(const void* s) {
    std::uintptr_t a = addr(s) & ~std::uintptr_t{15};
    // The bytes of the first block that lie before s are masked off.
    unsigned mask = zeroMask<Wide>(a) & (~0u << (addr(s) - a));
    while (mask == 0) {
        a += 16;
        mask = zeroMask<Wide>(a);
    }
    return a + static_cast<unsigned>(__builtin_ctz(mask)) - addr(s);
}

// The smaller of the terminator's byte offset from s and `bound` bytes; reads
// no block that starts at or beyond s + bound. bound is not 0.
template <bool Wide>
UBX_STRSCAN_ATTR inline std::size_t boundedOffset(const void* s, std::size_t bound) {
    std::uintptr_t a = addr(s) & ~std::uintptr_t{15};
    unsigned mask = zeroMask<Wide>(a) & (~0u << (addr(s) - a));
    // A bound beyond the end of the address space limits nothing.
    const std::uintptr_t limit = bound > UINTPTR_MAX - addr(s) ? UINTPTR_MAX : addr(s) + bound;
    while (mask == 0) {
        a += 16;
        if (a >= limit) return bound;
        mask = zeroMask<Wide>(a);
    }
    const std::size_t offset = a + static_cast<unsigned>(__builtin_ctz(mask)) - addr(s);
    return offset < bound ? offset : bound;
}

}  // namespace impl::strscan

// Number of bytes before the terminator.
inline std::size_t strlen(const char* s) { return impl::strscan::terminatorOffset<false>(s); }

// The smaller of strlen(s) and max_len; reads nothing when max_len is 0.
inline std::size_t strnlen(const char* s, std::size_t max_len) {
    if (max_len == 0) return 0;
    return impl::strscan::boundedOffset<false>(s, max_len);
}

// Number of wide characters before the terminator.
inline std::size_t wcslen(const wchar_t* s) { return impl::strscan::terminatorOffset<true>(s) / 4; }

// The smaller of wcslen(s) and max_len; reads nothing when max_len is 0.
inline std::size_t wcsnlen(const wchar_t* s, std::size_t max_len) {
    if (max_len == 0) return 0;
    const std::size_t bound = max_len > SIZE_MAX / 4 ? SIZE_MAX : max_len * 4;
    const std::size_t bytes = impl::strscan::boundedOffset<true>(s, bound);
    return bytes == bound ? max_len : bytes / 4;
}

// Copies src with its terminator to dst; returns dst.
inline char* strcpy(char* dst, const char* src) {
    ::memcpy(dst, src, ubxc::strlen(src) + 1);
    return dst;
}

inline wchar_t* wcscpy(wchar_t* dst, const wchar_t* src) {
    ::memcpy(dst, src, 4 * ubxc::wcslen(src) + 4);
    return dst;
}

// Copies src with its terminator over the terminator of dst; returns dst.
inline char* strcat(char* dst, const char* src) {
    const std::size_t ls = ubxc::strlen(src);
    const std::size_t ld = ubxc::strlen(dst);
    ::memcpy(dst + ld, src, ls + 1);
    return dst;
}

inline wchar_t* wcscat(wchar_t* dst, const wchar_t* src) {
    const std::size_t ls = ubxc::wcslen(src);
    const std::size_t ld = ubxc::wcslen(dst);
    ::memcpy(dst + ld, src, 4 * ls + 4);
    return dst;
}

namespace impl {

// Out-of-line twins of the functions above; the copies and appends go
// through memcpy_impl.
std::size_t strlen_impl(const char* s) noexcept;
std::size_t strnlen_impl(const char* s, std::size_t max_len) noexcept;
std::size_t wcslen_impl(const wchar_t* s) noexcept;
std::size_t wcsnlen_impl(const wchar_t* s, std::size_t max_len) noexcept;
char* strcpy_impl(char* dest, const char* src) noexcept;
wchar_t* wcscpy_impl(wchar_t* dest, const wchar_t* src) noexcept;
char* strcat_impl(char* dest, const char* src) noexcept;
wchar_t* wcscat_impl(wchar_t* dest, const wchar_t* src) noexcept;

// Calls memset_impl, memcpy_impl and memmove_impl once on a 256-byte buffer,
// so that the copy and move routines bind their loops. A static instance runs
// it as the library's first load-time constructor.
void warmUpMemoryRoutines() noexcept;

}  // namespace impl

}  // namespace ubxc
