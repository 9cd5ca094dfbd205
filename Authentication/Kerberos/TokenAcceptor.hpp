// Authentication::Manager::TokenAcceptor: accepts one raw SPNEGO token that
// a server received outside the logon conversation and tells the caller the
// authenticated initiator's name. It drives a SPNEGO acceptor of its own,
// made by the method acceptor factory, and owns it until it is destroyed.
// One token on one thread; no lock.
//
// Create, evaluate once, isAuthenticated, destroy.
#pragma once

#include "Authentication/Manager/Manager.hpp"

namespace Authentication {

class Manager::TokenAcceptor : public Manager {
public:
    explicit TokenAcceptor(ubxc::allocator& allocator);
    // Destroys the SPNEGO acceptor before the manager base goes.
    ~TokenAcceptor() override;

    Type getType() const override { return TypeTokenAcceptor; }
    // Whether the token completed the SPNEGO exchange.
    bool isAuthenticated() override { return m_EvalStatus == StatusComplete; }

    // Accepts one token with a new SPNEGO acceptor. True when the acceptor
    // took the token, complete or not (isAuthenticated tells which); the
    // output token is the caller's, a block of Authentication::getAllocator().
    // A further call discards the previous acceptor and its outcome.
    bool evaluate(const void* inputData, size_t inputLength, void*& outputData, size_t& outputLength,
                  ubxc::basic_string<char>& externalName);

private:
    void discardActualMethod();
};

} // namespace Authentication
