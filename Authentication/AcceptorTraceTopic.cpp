// The "Authentication" trace topic, until the logon layer's own definition
// is merged in.
#include "Authentication/AcceptorTrace.hpp"

namespace Authentication {

Diagnose::TraceTopic TRACE_AUTHENTICATION = {{0, "Authentication",
                                              "Detailed information about authentication processes",
                                              Diagnose::DiagTopic::Kind_Trace, nullptr, nullptr, nullptr, {}}};

namespace {
struct TopicRegistration {
    TopicRegistration() { TRACE_AUTHENTICATION.m_Topic.init(); }
} s_TopicRegistration;
} // namespace

} // namespace Authentication
