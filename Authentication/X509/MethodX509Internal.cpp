// The in-process certificate logon's initiator.
#include "Authentication/X509/MethodX509Internal.hpp"

namespace Authentication {

// Holds the sending side of a logon within one process: the address of a certificate chain object
// is stored as raw bytes and goes out as the verifier field of a two-step exchange.
const char MethodNameX509Internal[] = "X509Internal";

MethodX509Internal::Initiator::Initiator(const void*, size_t, ubxc::allocator& allocator)
    : MethodX509Internal(allocator) {}

MethodX509Internal::Initiator::~Initiator() { Common::releaseOwned(m_chain, m_Allocator); }

bool MethodX509Internal::Initiator::setPlainVerifier(const void* data, size_t length) {
    if (data == nullptr || length != 0) return false;
    // Copies the pointer value itself, not what it points at, so the stored field is 8 bytes long
    // on a 64-bit build.
    return Common::assignOwnedCopy(m_chain, &data, sizeof data, m_Allocator);
}

bool MethodX509Internal::Initiator::evaluate(const void*, size_t, void*& output, size_t& outputLength,
                                             Manager::Status& status) {
    return evaluateTwoSteps(m_chain, false, output, outputLength, status);
}

} // namespace Authentication
