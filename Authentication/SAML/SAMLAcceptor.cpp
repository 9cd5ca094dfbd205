// Checking a SAML assertion with the installed checker.
#include "Authentication/SAML/SAMLAcceptor.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/SAML/SAMLAuthenticator.hpp"

namespace Authentication {

// Runs a SAML logon by handing the ticket bytes to the installed checker and storing its code and
// text in the outcome record. Both are stored before the verdict is taken, so the host can read
// why an assertion was refused.
MethodSAML::Acceptor::Acceptor(ubxc::allocator& allocator)
    : ExternalAcceptor<MethodSAML>(allocator), m_pSAMLInfo(attachInfo<MethodSAMLInfo>()) {}

MethodSAML::Acceptor::~Acceptor() = default;

bool MethodSAML::Acceptor::authenticate(ubxc::basic_string<char>& logonName,
                                        Common::Buffer& ticket) {
    SAML::AbstractSAMLAuthenticator* checker = SAML::getAuthenticator();
    if (checker == nullptr) return false;
    try {
        SAML::AuthenticationInfo& record = m_pSAMLInfo->getAuthenticationInfo();
        const SAML::ErrorCode code = checker->authenticate(ticket.m_pData, ticket.m_Length, record);
        m_pSAMLInfo->setErrorCode(code);
        // The record keeps this pointer, so the text must stay valid for as long as the host may
        // read it.
        m_pSAMLInfo->setErrorMessage(checker->getErrorMessage(code));
        if (code == SAML::ERR_SAML_AUTH_NONE)
            return acceptMappedUser(record.internalUserName, logonName, getMethodName());
    } catch (const ubxc::exception& e) {
        // A throwing checker counts as a refusal: the exception is kept in the record and control
        // falls through to return false.
        m_pSAMLInfo->setPendingException(e);
    }
    AUTH_TRACE(Trace_Info, "unsuccessful login attempt with SAML ticket!");
    return false;
}

}  // namespace Authentication
