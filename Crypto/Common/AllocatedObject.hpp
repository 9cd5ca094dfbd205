// Building and destroying crypto objects in blocks of a given allocator,
// which the factories and destroy functions of the primitives and the
// provider registry share.
#pragma once

#include <new>

#include "ubx/impl/memory.hpp"

namespace Crypto::impl {

// Constructs a Concrete(allocator) in a block of allocator; the block goes
// back when the constructor throws.
template <class Concrete>
Concrete* constructIn(ubxc::allocator& allocator) {
    void* block = allocator.allocate(sizeof(Concrete));
    try {
        return new (block) Concrete(allocator);
    } catch (...) {
        allocator.deallocate(block);
        throw;
    }
}

// Runs the virtual destructor of object and returns the most derived
// object's block to allocator.
template <class Base>
void destroyIn(Base* object, ubxc::allocator& allocator) noexcept {
    void* block = dynamic_cast<void*>(object);
    object->~Base();
    allocator.deallocate(block);
}

} // namespace Crypto::impl
