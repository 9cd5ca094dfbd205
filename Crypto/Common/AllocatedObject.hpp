// Building and destroying crypto objects in blocks of a given allocator,
// which the factories and destroy functions of the primitives and the
// provider registry share.
#pragma once

#include <new>
#include <utility>

#include "ubx/base/construct_in.hpp"
#include "ubx/impl/memory.hpp"

namespace Crypto::impl {

// Constructs a Concrete(arguments...) in a block of allocator; the block
// goes back when the constructor throws.
template <class Concrete, class... Arguments>
Concrete* constructIn(ubxc::allocator& allocator, Arguments&&... arguments) {
    return ubxc::construct_in<Concrete>(allocator, std::forward<Arguments>(arguments)...);
}

// A counted handle on a new Concrete(arguments...) in a block of
// allocator; the handle takes over the object's initial reference.
template <class Handle, class Concrete, class... Arguments>
Handle createCounted(ubxc::allocator& allocator, Arguments&&... arguments) {
    Concrete* object = constructIn<Concrete>(allocator, std::forward<Arguments>(arguments)...);
    Handle handle(object);
    object->release();
    return handle;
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
