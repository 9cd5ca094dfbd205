// The logon framework's allocator and the registration of its trace topics.
#include "Authentication/Common/Trace.hpp"

#include "Grundix/Execution/PermanentSubAllocator.hpp"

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

// Kept until the process ends: the allocator outlives every object of the
// framework, including those freed at process exit.
constinit Execution::PermanentSubAllocator s_Allocator("Authentication", ubxc::vola_component_system);

} // namespace

ubxc::allocator_handle& get_Allocator() { return s_Allocator.handle(); }

ubxc::allocator& getAllocator() { return s_Allocator.get(); }

} // namespace Authentication
