// Block copy and move: memcpy_impl and memmove_impl, the routines behind the
// library's exported memcpy and memmove.
#pragma once

#include <cstddef>

namespace ubxc::impl {

// Copies n bytes from src to dest and returns dest. The copy runs strictly
// upward, so it is also correct for overlapping ranges with dest below src.
void* memcpy_impl(void* dest, const void* src, std::size_t n) noexcept;

// Copies n bytes so that dest holds the former contents of src, for any
// overlap; returns dest.
void* memmove_impl(void* dest, const void* src, std::size_t n) noexcept;

// Which loop family a copy or move dispatch table holds. For tests.
enum class CopyLoops { Unselected, SSE2, SSSE3, Mixed };
CopyLoops memcpySelectedLoops();
CopyLoops memmoveSelectedLoops();
// Puts both tables back into their unselected state, so that the next long
// copy or move selects again through the installed CPUID reader. For tests.
void resetCopyDispatch();

}  // namespace ubxc::impl
