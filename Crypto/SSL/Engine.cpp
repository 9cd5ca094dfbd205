// The engine steps shared by both back ends: the dispatch of wrap and
// unwrap between handshake and record protection.
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto::SSL {

// The handshake status alone picks the path. A failed handshake returns at once with output and
// outputLength untouched, an established one goes to encrypt, and any other status hands the input
// to evaluate. So during the handshake the input is the peer's record, or nothing, and afterwards
// it is plain application data.
Engine::Result Engine::wrap(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    const Result status = getHandshakeStatus();
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "ENTER Engine::wrap: handshake status=", static_cast<int>(status));
    if (status == Failed) return Failed;
    if (established(status)) {
        traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                    "ENTER Engine::wrap: calling encrypt");
        return encrypt(input, inputLength, output, outputLength);
    }
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "ENTER Engine::wrap: calling evaluate");
    return evaluate(input, inputLength, output, outputLength);
}

// Mirrors wrap, with decrypt in place of encrypt. Until the handshake is established both
// directions end in the same evaluate, so a handshake loop can be driven through either one.
Engine::Result Engine::unwrap(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    const Result status = getHandshakeStatus();
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "ENTER Engine::unwrap: handshake status=", static_cast<int>(status));
    if (status == Failed) return Failed;
    if (established(status)) return decrypt(input, inputLength, output, outputLength);
    return evaluate(input, inputLength, output, outputLength);
}

} // namespace Crypto::SSL
