// An object built in a block of an allocator, destroyed and given back at the
// end of the scope unless handed over: what a test builds step by step for an
// owner that adopts it is not left behind when a step meets a shortage or an
// assertion ends the test. Header-only.
#pragma once

#include <utility>

#include "ubx/impl/memory.hpp"

namespace keldor::test {

template <class T>
class AllocatorOwned {
public:
    AllocatorOwned(ubxc::allocator& allocator, T* object) : m_allocator(allocator), m_object(object) {}
    AllocatorOwned(const AllocatorOwned&) = delete;
    AllocatorOwned& operator=(const AllocatorOwned&) = delete;
    ~AllocatorOwned() {
        if (m_object == nullptr) return;
        m_object->~T();
        m_allocator.deallocate(m_object);
    }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    // Takes an object built in the same allocator.
    void reset(T* object) {
        AllocatorOwned previous(m_allocator, m_object);
        m_object = object;
    }
    T* handOver() { return std::exchange(m_object, nullptr); }

private:
    ubxc::allocator& m_allocator;
    T* m_object;
};

}  // namespace keldor::test
