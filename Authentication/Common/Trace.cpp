// The logon framework's allocator and the registration of its trace topics.
#include "Authentication/Common/Trace.hpp"

#include <atomic>
#include <new>

#include "Grundix/Execution/RunOnce.hpp"

namespace Authentication {

Diagnose::TraceTopic TRACE_AUTHENTICATION = {{0, "Authentication",
                                              "Detailed information about authentication processes",
                                              Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};
Diagnose::TraceTopic TRACE_AUTHENTICATION_CODEC = {{0, "AuthenticationCodec",
                                                    "Detailed information about authentication SQL codec",
                                                    Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};

namespace {

struct TopicRegistration {
    TopicRegistration() {
        TRACE_AUTHENTICATION.m_Topic.init();
        TRACE_AUTHENTICATION_CODEC.m_Topic.init();
    }
} s_TopicRegistration;

// In static storage without a destructor: the allocator outlives every
// object of the framework, including those freed at process exit.
alignas(ubxc::allocator_handle) unsigned char s_HandleSpace[sizeof(ubxc::allocator_handle)];
bool s_AllocatorCreated = false;
std::atomic<ubxc::allocator_handle*> s_pHandle{nullptr};

void createAllocator(void*) {
    ubxc::allocator_handle sub =
        ubxc::allocator::global_allocator().createSubAllocator("Authentication", ubxc::vola_component_system);
    auto* handle = new (s_HandleSpace) ubxc::allocator_handle(std::move(sub));
    s_pHandle.store(handle, std::memory_order_release);
}

} // namespace

ubxc::allocator_handle& get_Allocator() {
    ubxc::allocator_handle* handle = s_pHandle.load(std::memory_order_acquire);
    if (handle == nullptr) {
        Execution::runOnceUnchecked(&createAllocator, nullptr, s_AllocatorCreated);
        handle = s_pHandle.load(std::memory_order_acquire);
    }
    return *handle;
}

ubxc::allocator& getAllocator() { return *get_Allocator(); }

} // namespace Authentication
