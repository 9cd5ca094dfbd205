// The crypto allocator and the registration of the crypto trace topics.
#include "Crypto/Common/CryptoAllocator.hpp"

#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Execution/PermanentSubAllocator.hpp"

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

// Kept until the process ends: the allocator outlives every crypto object,
// including those freed at process exit.
constinit Execution::PermanentSubAllocator s_Allocator("Crypto", ubxc::vola_component_system);

} // namespace

ubxc::allocator_handle& get_Allocator() { return s_Allocator.handle(); }

ubxc::allocator& getAllocator() { return s_Allocator.get(); }

} // namespace Crypto
