// Byte hashes: the routing hash (lookup2 with initial value 0) and two
// simple companions. All are stateless and safe from any number of threads.
#pragma once

#include <cstddef>
#include <cstdint>

namespace VornUtils {

using QEV_UINT = std::uint32_t;

constexpr unsigned RW_HASH_SHIFT = 5;
constexpr unsigned RWBITSPERBYTE = 8;

// The routing hash of `length` bytes at `ptr`: one pass, no allocation,
// independent of byte order and alignment. The server hashes routing
// values with exactly this function.
QEV_UINT OsHash(const void* ptr, std::size_t length);

// Rotate-and-xor over native-order 32-bit words, tail bytes folded with the
// first byte most significant.
QEV_UINT RwHash(const void* buf, std::size_t len);

// h = 5*h + byte over the zero-terminated string at `buf`; `len` is unused.
QEV_UINT StlHash(const void* buf, std::size_t len);

} // namespace VornUtils
