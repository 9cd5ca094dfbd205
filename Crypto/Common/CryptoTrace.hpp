// The trace topics of the crypto core and a helper that writes one record.
#pragma once

#include "Grundix/Diagnose/TraceStream.hpp"

namespace Crypto {

// "Crypto": the whole crypto core and the TLS layer.
extern Diagnose::TraceTopic TRACE_CRYPTO;
// "CryptoSSLPacket": the TLS filter's packets.
extern Diagnose::TraceTopic TRACE_CRYPTO_SSL_PACKET;
// "Ciphrax": the Ciphrax library's own trace callback.
extern Diagnose::TraceTopic TRACE_RYT;
// "CryptoKVLT": registered only.
extern Diagnose::TraceTopic TRACE_CRYPTO_KVLT;

// Writes one record of the parts on topic at level, when that level is on.
template <class... Parts>
void traceRecord(Diagnose::TraceTopic& topic, Diagnose::TraceLevel level, const char* file, int line,
                 const Parts&... parts) {
    if (!topic.isTraceOn(level)) return;
    Diagnose::TraceStream stream(topic, level, file, line);
    (stream << ... << parts);
}

} // namespace Crypto

// One record on the "Crypto" topic at this source position.
#define CRYPTO_TRACE(level, ...) ::Crypto::traceRecord(::Crypto::TRACE_CRYPTO, level, __FILE__, __LINE__, __VA_ARGS__)
