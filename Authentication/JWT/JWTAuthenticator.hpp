// The JWT checker that a hosting server installs, and its process-wide slot.
// The library holds no checker: with the slot empty every JWT logon fails.
// The host installs or replaces the checker while no logon runs.
#pragma once

#include <cstddef>

#include "Authentication/JWT/JWTOutcome.hpp"
#include "ubx/impl/memory.hpp"

namespace Authentication::JWT {

class AbstractJWTAuthenticator : public ubxc::allocated_refcounted {
public:
    // Starts with one reference, the creator's.
    explicit AbstractJWTAuthenticator(ubxc::allocator& allocator)
        : ubxc::allocated_refcounted(allocator) {}

    virtual void reconfigure() = 0;
    // Checks the token and fills info; ERR_JWT_AUTH_NONE when it is valid.
    virtual ErrorCode authenticate(const void* token, size_t length, AuthenticationInfo& info) = 0;
    // The checker's text for code.
    virtual const char* getErrorMessage(ErrorCode code) = 0;
};

// The installed checker, or null.
AbstractJWTAuthenticator* getAuthenticator();
// Installs authenticator (null empties the slot): the slot takes a
// reference of its own and releases the one on the checker held before.
void setAuthenticator(AbstractJWTAuthenticator* authenticator);

}  // namespace Authentication::JWT
