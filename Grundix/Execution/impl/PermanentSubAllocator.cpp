// Creating a permanent sub-allocator once.
#include "Grundix/Execution/PermanentSubAllocator.hpp"

#include <new>
#include <type_traits>

#include "Grundix/Execution/RunOnce.hpp"

namespace Execution {

// No destructor may run at exit: the allocator must outlive every object
// that frees into it.
static_assert(std::is_trivially_destructible_v<PermanentSubAllocator>);

void PermanentSubAllocator::create(void* self) {
    auto* permanent = static_cast<PermanentSubAllocator*>(self);
    ubxc::allocator_handle sub =
        ubxc::allocator::global_allocator().createSubAllocator(permanent->m_Name, permanent->m_Component);
    auto* handle = new (permanent->m_HandleSpace) ubxc::allocator_handle(std::move(sub));
    permanent->m_pHandle.store(handle, std::memory_order_release);
}

ubxc::allocator_handle& PermanentSubAllocator::handle() {
    ubxc::allocator_handle* handle = m_pHandle.load(std::memory_order_acquire);
    if (handle == nullptr) {
        runOnceUnchecked(&create, this, m_Created);
        handle = m_pHandle.load(std::memory_order_acquire);
    }
    return *handle;
}

} // namespace Execution
