// Building an object in a block of a given allocator: the one place where
// the block goes back when the constructor throws.
#pragma once

#include <new>
#include <utility>

#include "ubx/impl/memory.hpp"

namespace ubxc {

// Constructs a T(arguments...) in a block of `a`. The allocator's exception
// passes out with nothing allocated; an exception of the constructor passes
// out after the block went back to `a`. The caller owns the object and
// returns its block to the same allocator.
template <class T, class... Arguments>
T* construct_in(allocator& a, Arguments&&... arguments) {
    void* block = a.allocate(sizeof(T));
    try {
        return new (block) T(std::forward<Arguments>(arguments)...);
    } catch (...) {
        a.deallocate(block);
        throw;
    }
}

} // namespace ubxc
