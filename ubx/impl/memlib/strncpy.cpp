// Bounded string copy: the entry through its one-entry path table, the basic
// path, and the vector path's short copy and destination head; the long
// copy's loops come from the AVX or AVX2 family, bound on first use.
#include "ubx/impl/memlib/strncpy.hpp"

#include <atomic>

#include "ubx/impl/memlib/instrset.hpp"
#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/strlen.hpp"
#include "ubx/impl/memlib/strncpy_pieces.hpp"

namespace ubxc::impl {

using namespace memlib;

namespace {

using StrncpyPathFn = std::size_t (*)(char* dest, const char* src, std::size_t n);

// Copies of at most this many bytes take the short copy.
constexpr std::size_t kShortLimit = 96;

std::size_t selectStrncpyPath(char* dest, const char* src, std::size_t n);
std::size_t selectStrncpyLoops(byte* d, const byte* s, std::size_t n);

// Both tables are built unselected by constant initialisation.
std::atomic<StrncpyPathFn> strncpyOldArhitectJTab[1] = {&selectStrncpyPath};
std::atomic<StrncpyLoop> strncpyAlignedJTab[32] = {
#define UBX_MEMLIB_SELECTOR_4 &selectStrncpyLoops, &selectStrncpyLoops, &selectStrncpyLoops, &selectStrncpyLoops,
    UBX_MEMLIB_SELECTOR_4 UBX_MEMLIB_SELECTOR_4 UBX_MEMLIB_SELECTOR_4 UBX_MEMLIB_SELECTOR_4
    UBX_MEMLIB_SELECTOR_4 UBX_MEMLIB_SELECTOR_4 UBX_MEMLIB_SELECTOR_4 UBX_MEMLIB_SELECTOR_4
#undef UBX_MEMLIB_SELECTOR_4
};

// Basic path: scan for the terminator within the first n bytes, then one
// copy. The scan stops at the bound like the vector path, so a source that is
// not terminated within n bytes is not read beyond the block holding its n-th
// byte.
std::size_t basicPath(char* dest, const char* src, std::size_t n) {
    const std::size_t length = ubxc::strnlen(src, n);
    memcpy_impl(dest, src, length < n ? length + 1 : n);
    return length;
}

// Up to one page's worth of the short copy: 16-byte pieces, then a chunk.
// Pieces may reach past the terminator, never past the page.
UBX_MEMLIB_OVERREAD std::size_t copyPart(byte* d, const byte* s, std::size_t len) {
    std::size_t o = 0;
    for (; len - o >= 16; o += 16) {
        const __m128i v = loadu16(s + o);
        if (const unsigned mask = zeroMask16(v); mask != 0) {
            const unsigned z = static_cast<unsigned>(__builtin_ctz(mask));
            exitStore(d + o, v, z);
            return o + z;
        }
        storeu16(d + o, v);
    }
    return o + copyChunk(d + o, s + o, len - o);
}

// Short copy: the n source bytes split at the page boundary they cross, if any.
UBX_MEMLIB_OVERREAD std::size_t shortCopy(byte* d, const byte* s, std::size_t n) {
    const std::size_t toEnd = toPageEnd(s);
    const std::size_t first = n < toEnd ? n : toEnd;
    const std::size_t r = copyPart(d, s, first);
    if (r < first || first == n) return r;
    return first + copyPart(d + first, s + first, n - first);
}

UBX_MEMLIB_OVERREAD std::size_t vectorPath(char* dest, const char* src, std::size_t n) {
    byte* d = reinterpret_cast<byte*>(dest);
    const byte* s = reinterpret_cast<const byte*>(src);
    if (n <= kShortLimit) return shortCopy(d, s, n);
    // Align the destination to 32 with a head chunk.
    const std::size_t h = (0 - addr(d)) & 31;
    if (h != 0) {
        const std::size_t r = copyChunkSplit(d, s, h);
        if (r < h) return r;
    }
    return h + strncpyAlignedJTab[addr(s + h) & 31].load(std::memory_order_relaxed)(d + h, s + h, n - h);
}

std::size_t selectStrncpyPath(char* dest, const char* src, std::size_t n) {
    const StrncpyPathFn path = cpuInstructionSet() > InstrSet_SSE42 ? &vectorPath : &basicPath;
    strncpyOldArhitectJTab[0].store(path, std::memory_order_relaxed);
    return strncpyOldArhitectJTab[0].load(std::memory_order_relaxed)(dest, src, n);
}

std::size_t selectStrncpyLoops(byte* d, const byte* s, std::size_t n) {
    const StrncpyLoop* family =
        cpuInstructionSet() >= InstrSet_AVX2 ? strncpyAlignedAVX2JTab : strncpyAlignedAVXJTab;
    for (int i = 0; i < 32; ++i) strncpyAlignedJTab[i].store(family[i], std::memory_order_relaxed);
    return strncpyAlignedJTab[addr(s) & 31].load(std::memory_order_relaxed)(d, s, n);
}

}  // namespace

std::size_t strncpy_impl(char* dest, const char* src, std::size_t n) noexcept {
    return strncpyOldArhitectJTab[0].load(std::memory_order_relaxed)(dest, src, n);
}

StrncpyPath strncpySelectedPath() {
    const StrncpyPathFn path = strncpyOldArhitectJTab[0].load(std::memory_order_relaxed);
    if (path == &basicPath) return StrncpyPath::Basic;
    if (path == &vectorPath) return StrncpyPath::Vector;
    return StrncpyPath::Unselected;
}

StrncpyLoops strncpySelectedLoops() {
    int unselected = 0, avx = 0, avx2 = 0;
    for (int i = 0; i < 32; ++i) {
        const StrncpyLoop entry = strncpyAlignedJTab[i].load(std::memory_order_relaxed);
        unselected += entry == &selectStrncpyLoops;
        avx += entry == strncpyAlignedAVXJTab[i];
        avx2 += entry == strncpyAlignedAVX2JTab[i];
    }
    if (unselected == 32) return StrncpyLoops::Unselected;
    if (avx == 32) return StrncpyLoops::AVX;
    if (avx2 == 32) return StrncpyLoops::AVX2;
    return StrncpyLoops::Mixed;
}

void resetStrncpyDispatch() {
    strncpyOldArhitectJTab[0].store(&selectStrncpyPath, std::memory_order_relaxed);
    for (int i = 0; i < 32; ++i) strncpyAlignedJTab[i].store(&selectStrncpyLoops, std::memory_order_relaxed);
}

}  // namespace ubxc::impl
