// A named sub-allocator of the global allocator that is created on first use
// and then kept for the rest of the process.
//
// Its handle lives inside the object, in static storage, and is never
// destroyed: objects freed during process exit (by other static destructors)
// can still return their blocks. Declare one object per sub-allocator at
// namespace scope with constinit; it needs no dynamic initialisation, so
// other static initialisers may use it. Any thread may call it; racing first
// calls create the allocator once and all see the same one.
#pragma once

#include <atomic>

#include "ubx/impl/memory.hpp"

namespace Execution {

class PermanentSubAllocator {
public:
    // name must stay valid for the life of the process.
    constexpr PermanentSubAllocator(const char* name, ubxc::vola_component component)
        : m_Name(name), m_Component(component), m_HandleSpace{}, m_Created(false), m_pHandle(nullptr) {}
    PermanentSubAllocator(const PermanentSubAllocator&) = delete;
    PermanentSubAllocator& operator=(const PermanentSubAllocator&) = delete;

    // The counted handle, created by the first call. A creation that throws
    // lets the exception through and is tried again by the next call.
    ubxc::allocator_handle& handle();
    ubxc::allocator& get() { return *handle(); }

private:
    static void create(void* self);

    const char* m_Name;
    ubxc::vola_component m_Component;
    alignas(ubxc::allocator_handle) unsigned char m_HandleSpace[sizeof(ubxc::allocator_handle)];
    // The run-once flag of the creation.
    bool m_Created;
    // Set once the handle in m_HandleSpace is built; read without a lock.
    std::atomic<ubxc::allocator_handle*> m_pHandle;
};

} // namespace Execution
