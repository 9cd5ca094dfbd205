// The process-wide SAML checker slot.
#include "Authentication/SAML/SAMLAuthenticator.hpp"

#include "Authentication/Common/CheckerSlot.hpp"

namespace Authentication::SAML {

namespace {

// Keeps the process's one SAML checker in a slot local to this source, so code elsewhere reaches
// it through the two functions below.
Common::CheckerSlot<AbstractSAMLAuthenticator> s_samlAuthenticator;

}  // namespace

AbstractSAMLAuthenticator* getAuthenticator() {
    return s_samlAuthenticator.get();
}

void setAuthenticator(AbstractSAMLAuthenticator* authenticator) {
    s_samlAuthenticator.set(authenticator);
}

}  // namespace Authentication::SAML
