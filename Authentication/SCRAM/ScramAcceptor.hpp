// The server half of the password logon, one design for both SCRAM
// variants: the first request gets the user's salt and a fresh server nonce,
// the second request's client proof is checked against the user's stored
// client verifier. The stored records carry no server verifier, so the
// closing reply carries no server proof.
//
// One acceptor serves one conversation on one thread; Authenticated and
// Error are final.
#pragma once

#include "Authentication/SCRAM/MethodSCRAM.hpp"

namespace Authentication {

template <class MethodClass>
class ScramAcceptorOf : public MethodClass {
public:
    explicit ScramAcceptorOf(ubxc::allocator& allocator) : MethodClass(nullptr, 0, allocator) {}

    bool evaluate(const void* inputData, size_t inputLength, void*& outputData, size_t& outputLength,
                  Manager::Status& evalStatus) override;
    // Kept only before the first step and when none is held yet; the checker
    // and the generator hand the password in this way.
    bool setPlainVerifier(const void* pData, size_t length) override;
    bool setPlainVerifier(const char* pText) override;

private:
    bool answerFirstRequest(const void* inputData, size_t inputLength);
    bool checkProof(const void* inputData, size_t inputLength);
    bool handOut(void*& outputData, size_t& outputLength);
    bool fail(void*& outputData, size_t& outputLength, Manager::Status& evalStatus);
};

class MethodSCRAMSHA256::Acceptor : public ScramAcceptorOf<MethodSCRAMSHA256> {
public:
    using ScramAcceptorOf::ScramAcceptorOf;
};

class MethodSCRAMMD5::Acceptor : public ScramAcceptorOf<MethodSCRAMMD5> {
public:
    using ScramAcceptorOf::ScramAcceptorOf;
};

} // namespace Authentication
