// Bounded string copy: strncpy_impl, the library's internal copy of a
// terminated string into a buffer of limited size. Not the standard strncpy:
// it returns a count and never pads the destination.
#pragma once

#include <cstddef>

namespace ubxc::impl {

// Copies the bytes of src to dest until it has copied the terminating zero
// byte or n bytes, whichever comes first, and returns the number of copied
// bytes that are not the terminator (the smaller of strlen(src) and n). Bytes
// of dest after the last copied byte are left unchanged; nothing at or after
// dest + n is written. The source need not be terminated within n bytes: it
// is read only up to the page (with usable AVX) or the aligned 16-byte block
// (below that) that holds its terminator or its n-th byte.
std::size_t strncpy_impl(char* dest, const char* src, std::size_t n) noexcept;

// The state of the two dispatch tables of strncpy_impl. For tests.
enum class StrncpyPath { Unselected, Basic, Vector };
enum class StrncpyLoops { Unselected, AVX, AVX2, Mixed };
StrncpyPath strncpySelectedPath();
StrncpyLoops strncpySelectedLoops();
// Puts both tables back into their unselected state. For tests.
void resetStrncpyDispatch();

}  // namespace ubxc::impl
