// The crypto allocator and the registration of the crypto trace topics.
#include "Crypto/Common/CryptoAllocator.hpp"

#include <atomic>
#include <new>

#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Execution/RunOnce.hpp"

namespace Crypto {

Diagnose::TraceTopic TRACE_CRYPTO = {
    {0, "Crypto", "Detailed information about cryptographic processes", Diagnose::DiagTopic::Kind_Trace, nullptr,
     nullptr, nullptr, {}}};
Diagnose::TraceTopic TRACE_CRYPTO_SSL_PACKET = {{0, "CryptoSSLPacket", "Detailed information about SSL packets",
                                                  Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};
Diagnose::TraceTopic TRACE_RYT = {
    {0, "Ciphrax", "Ciphrax crypto library", Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};
Diagnose::TraceTopic TRACE_CRYPTO_KVLT = {{0, "CryptoKVLT", "Secure storage in the file system",
                                            Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};

namespace {

struct CryptoTopicRegistration {
    CryptoTopicRegistration() {
        TRACE_CRYPTO.m_Topic.init();
        TRACE_CRYPTO_SSL_PACKET.m_Topic.init();
        TRACE_RYT.m_Topic.init();
        TRACE_CRYPTO_KVLT.m_Topic.init();
    }
} s_CryptoTopicRegistration;

// The handle lives in static storage without a destructor: the allocator
// outlives every crypto object, including those freed at process exit.
alignas(ubxc::allocator_handle) unsigned char s_HandleSpace[sizeof(ubxc::allocator_handle)];
bool s_AllocatorCreated = false;
std::atomic<ubxc::allocator_handle*> s_pHandle{nullptr};

void createAllocator(void*) {
    ubxc::allocator_handle sub =
        ubxc::allocator::global_allocator().createSubAllocator("Crypto", ubxc::vola_component_system);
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

} // namespace Crypto
