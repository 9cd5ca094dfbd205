// The JSON Web Token logon ("JWT"); tickets start with "ey".
#pragma once

#include "Authentication/Common/MethodExternalBase.hpp"

namespace Authentication {

class MethodJWT : public MethodExternalBase {
public:
    class Initiator;
    class Acceptor;
    MethodType getType() const override { return TypeJWT; }
    const char* getMethodName() const override { return "JWT"; }
    const char* getMethodNameForView() const override { return "JWT"; }
    const char* getTicketPrefix() const override { return "ey"; }

protected:
    explicit MethodJWT(ubxc::allocator& allocator) : MethodExternalBase(allocator) {}
};

class MethodJWT::Initiator : public MethodJWT {
public:
    // The logon name arrives later through setLogonName.
    Initiator(const void*, size_t, ubxc::allocator& allocator) : MethodJWT(allocator) {}
};

} // namespace Authentication
