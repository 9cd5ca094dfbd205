// The logon framework's trace topics, its allocator and the record helper.
#pragma once

#include "Crypto/Common/CryptoTrace.hpp"
#include "ubx/impl/memory.hpp"

namespace Authentication {

// "Authentication": the framework and its methods.
extern Diagnose::TraceTopic TRACE_AUTHENTICATION;
// "AuthenticationCodec": the payload codec's dumps.
extern Diagnose::TraceTopic TRACE_AUTHENTICATION_CODEC;

// The process-wide sub-allocator "Authentication" (system component),
// created on first call and never destroyed.
ubxc::allocator& getAllocator();
ubxc::allocator_handle& get_Allocator();

} // namespace Authentication

// One record on the "Authentication" topic at this source position.
#define AUTH_TRACE(level, ...)                                                                                 \
    ::Crypto::traceRecord(::Authentication::TRACE_AUTHENTICATION, ::Diagnose::level, __FILE__, __LINE__,       \
                          __VA_ARGS__)
// One record on the "AuthenticationCodec" topic.
#define AUTH_CODEC_TRACE(level, ...)                                                                           \
    ::Crypto::traceRecord(::Authentication::TRACE_AUTHENTICATION_CODEC, ::Diagnose::level, __FILE__, __LINE__, \
                          __VA_ARGS__)
