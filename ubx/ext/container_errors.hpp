// Failures raised by the containers, kept out of line so the templates stay small.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ubx/impl/memory.hpp"

namespace ubxc::impl {

// out_of_range for an index at or beyond the size of an array.
[[noreturn]] void throwArrayIndexOutOfRange(std::size_t index, std::size_t size);
// bad_alloc when the small-block allocator yields no tree node.
[[noreturn]] void throwTreeNodeBadAlloc();
// bad_alloc when the small-block allocator yields no hash table node.
[[noreturn]] void throwHashNodeBadAlloc();
// wrong_enum_type for a balance value the AVL insertion cannot have met.
[[noreturn]] void throwWrongBalance(int line, std::int32_t value, const char* check);

}  // namespace ubxc::impl
