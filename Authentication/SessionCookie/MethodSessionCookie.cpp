// The client side of the session-cookie logon.
#include "Authentication/SessionCookie/MethodSessionCookie.hpp"

#include <cstring>

namespace Authentication {

// Holds the client's own copy of the cookie text and sends it in a two-step exchange that
// evaluateTwoSteps runs. A verifier has to be stored through setPlainVerifier before evaluate has
// anything to send.
MethodSessionCookie::Initiator::Initiator(const void*, size_t, ubxc::allocator& allocator)
    : MethodSessionCookie(allocator) {}

MethodSessionCookie::Initiator::~Initiator() { Common::releaseOwned(m_cookie, m_Allocator); }

bool MethodSessionCookie::Initiator::setPlainVerifier(const void* data, size_t length) {
    if (data == nullptr || length == 0) return false;
    return Common::assignOwnedCopy(m_cookie, data, length, m_Allocator);
}

bool MethodSessionCookie::Initiator::setPlainVerifier(const char* text) {
    // A null text becomes length 0, so strlen never sees it and the other overload refuses it.
    return setPlainVerifier(text, text ? std::strlen(text) : 0);
}

bool MethodSessionCookie::Initiator::evaluate(const void*, size_t, void*& output, size_t& outputLength,
                                              Manager::Status& status) {
    return evaluateTwoSteps(m_cookie, true, output, outputLength, status);
}

} // namespace Authentication
