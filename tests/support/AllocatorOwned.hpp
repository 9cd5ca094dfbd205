// An object built in a block of an allocator, destroyed and given back at the
// end of the scope unless released: what a test builds step by step for an
// owner that adopts it is not left behind when a step meets a shortage or an
// assertion ends the test. Header-only.
#pragma once

#include <memory>
#include <utility>

#include "ubx/base/construct_in.hpp"
#include "ubx/impl/memory.hpp"

namespace keldor::test {

template <class T>
struct AllocatorDelete {
    ubxc::allocator* allocator = nullptr;
    void operator()(T* object) const {
        object->~T();
        allocator->deallocate(object);
    }
};

template <class T>
using AllocatorOwned = std::unique_ptr<T, AllocatorDelete<T>>;

// Takes an object built in allocator's memory (null: owns nothing).
template <class T>
AllocatorOwned<T> adoptOwned(ubxc::allocator& allocator, T* object) {
    return AllocatorOwned<T>(object, AllocatorDelete<T>{&allocator});
}

// Builds a T in allocator's memory and owns it.
template <class T, class... Arguments>
AllocatorOwned<T> constructOwned(ubxc::allocator& allocator, Arguments&&... arguments) {
    return adoptOwned(allocator, ubxc::construct_in<T>(allocator, std::forward<Arguments>(arguments)...));
}

}  // namespace keldor::test
