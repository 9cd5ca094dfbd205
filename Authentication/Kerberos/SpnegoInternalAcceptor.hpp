// Authentication::MethodGSS::SpnegoInternalAcceptor: accepts one raw SPNEGO
// token that a server received outside the logon conversation and tells who
// the initiator is. The input is the GSS token itself and the output the
// GSS output token itself (the caller's, a block of getAllocator()). A token
// that does not complete the exchange at once is refused: the security
// context counts a further round as failure.
//
// Made by the method acceptor factory for the token acceptor; one token per
// object, on one thread; no lock.
#pragma once

#include "Authentication/Kerberos/GSSAcceptorBase.hpp"
#include "Authentication/Kerberos/SpnegoAcceptorInterface.hpp"

namespace Authentication {

class MethodGSS::SpnegoInternalAcceptor : public MethodGSS::AbstractGSSAcceptor,
                                          public SpnegoAcceptorInterface {
public:
    explicit SpnegoInternalAcceptor(ubxc::allocator& allocator);
    ~SpnegoInternalAcceptor() override;

    MethodType getType() const override { return TypeSpnegoInternal; }
    const char* getMethodNameForView() const override { return "SPNEGO"; }

    // Chooses SPNEGO when the GSS-API library provides it.
    bool initialize() override;
    bool evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength, ubxc::basic_string<char>& externalName,
                  Manager::Status& status) override;
    // Not a logon method of the conversation: always false.
    bool evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength, Manager::Status& status) override;
};

}  // namespace Authentication
