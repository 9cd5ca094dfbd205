// The process-wide JWT checker slot.
#include "Authentication/JWT/JWTAuthenticator.hpp"

#include "Authentication/Common/CheckerSlot.hpp"

namespace Authentication::JWT {

namespace {

// Keeps the process's one checker in a file-local slot that is reached only through the two
// functions below, which leave the reference counting to the slot.
Common::CheckerSlot<AbstractJWTAuthenticator> s_jwtAuthenticator;

}  // namespace

AbstractJWTAuthenticator* getAuthenticator() {
    return s_jwtAuthenticator.get();
}

void setAuthenticator(AbstractJWTAuthenticator* authenticator) {
    s_jwtAuthenticator.set(authenticator);
}

}  // namespace Authentication::JWT
