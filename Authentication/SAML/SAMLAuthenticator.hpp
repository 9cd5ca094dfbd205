// The SAML checker that a hosting server installs, and its process-wide
// slot. The library holds no checker: with the slot empty every SAML logon
// fails. The host installs or replaces the checker while no logon runs.
#pragma once

#include <cstddef>

#include "Authentication/SAML/SAMLOutcome.hpp"
#include "Crypto/Provider/ProviderTypes.hpp"
#include "ubx/impl/memory.hpp"

namespace Authentication::SAML {

class AbstractSAMLAuthenticator : public ubxc::allocated_refcounted {
public:
    using String = ubxc::basic_string<char>;
    using HashType = Crypto::Provider::ProviderTypes::HashType;

    // Starts with one reference, the creator's.
    explicit AbstractSAMLAuthenticator(ubxc::allocator& allocator)
        : ubxc::allocated_refcounted(allocator) {}

    virtual void reconfigure() = 0;
    // Checks the assertion and fills info; ERR_SAML_AUTH_NONE when valid.
    virtual ErrorCode authenticate(const void* assertion, size_t length,
                                   AuthenticationInfo& info) = 0;
    virtual ErrorCode createSAMLAssertion(AuthenticationInfo& info, bool sign, String& assertion,
                                          bool encode, HashType hash) = 0;
    virtual ErrorCode signSAMLMessage(const AuthenticationInfo& info, String& message,
                                      String& signedMessage, bool encode, HashType hash) = 0;
    // The checker's text for code.
    virtual const char* getErrorMessage(ErrorCode code) = 0;
};

// The installed checker, or null.
AbstractSAMLAuthenticator* getAuthenticator();
// Installs authenticator (null empties the slot): the slot takes a
// reference of its own and releases the one on the checker held before.
void setAuthenticator(AbstractSAMLAuthenticator* authenticator);

}  // namespace Authentication::SAML
