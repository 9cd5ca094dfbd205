// "X509Internal": a logon inside one process whose verifier is the address
// of a certificate chain object. The client library can create it through
// the factory, but no policy ever offers it to a server, and nothing here
// turns received bytes back into an address.
#pragma once

#include "Authentication/Manager/SimpleMethod.hpp"

namespace Authentication {

extern const char MethodNameX509Internal[];

class MethodX509Internal : public SimpleMethod {
public:
    class Initiator;
    class Acceptor;

    MethodType getType() const override { return TypeX509Internal; }
    const char* getMethodName() const override { return MethodNameX509Internal; }
    const char* getMethodNameForView() const override { return "X509INTERNAL"; }
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }

protected:
    explicit MethodX509Internal(ubxc::allocator& allocator) : SimpleMethod(allocator) {}
};

class MethodX509Internal::Initiator : public MethodX509Internal {
public:
    Initiator(const void* logonName, size_t length, ubxc::allocator& allocator);
    ~Initiator() override;
    // data is the chain object's address and length must be 0.
    bool setPlainVerifier(const void* data, size_t length) override;
    bool setPlainVerifier(const char* text) override { return setPlainVerifier(text, 0); }
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  Manager::Status& status) override;

private:
    Common::Buffer m_chain;
};

} // namespace Authentication
