// The SAML assertion logon ("SAML"); assertions start with "<".
#pragma once

#include "Authentication/Common/MethodExternalBase.hpp"

namespace Authentication {

class MethodSAML : public MethodExternalBase {
public:
    class Initiator;
    class Acceptor;
    MethodType getType() const override { return TypeSAML; }
    const char* getMethodName() const override { return "SAML"; }
    const char* getMethodNameForView() const override { return "SAML"; }
    const char* getTicketPrefix() const override { return "<"; }

protected:
    explicit MethodSAML(ubxc::allocator& allocator) : MethodExternalBase(allocator) {}
};

class MethodSAML::Initiator : public MethodSAML {
public:
    // The logon name arrives later through setLogonName.
    Initiator(const void*, size_t, ubxc::allocator& allocator) : MethodSAML(allocator) {}
};

} // namespace Authentication
