// Block fill: memset_impl, the routine behind the library's exported memset.
#pragma once

#include <cstddef>

namespace ubxc::impl {

// Writes the byte value c mod 256 into the n bytes at dest; returns dest.
void* memset_impl(void* dest, int c, std::size_t n) noexcept;

}  // namespace ubxc::impl
