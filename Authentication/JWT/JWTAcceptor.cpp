// Checking a JWT with the installed checker.
#include "Authentication/JWT/JWTAcceptor.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/JWT/JWTAuthenticator.hpp"

namespace Authentication {

// Hands a ticket to the installed checker and accepts the login under the mapped internal user,
// leaving the code, message or exception in the shared info object for whoever asks why it failed.
MethodJWT::Acceptor::Acceptor(ubxc::allocator& allocator)
    : ExternalAcceptor<MethodJWT>(allocator), m_pJWTInfo(attachInfo<MethodJWTInfo>()) {}

MethodJWT::Acceptor::~Acceptor() = default;

bool MethodJWT::Acceptor::authenticate(ubxc::basic_string<char>& logonName,
                                       Common::Buffer& ticket) {
    JWT::AbstractJWTAuthenticator* checker = JWT::getAuthenticator();
    if (checker == nullptr) return false;
    try {
        JWT::AuthenticationInfo& record = m_pJWTInfo->getAuthenticationInfo();
        const JWT::ErrorCode code = checker->authenticate(ticket.m_pData, ticket.m_Length, record);
        m_pJWTInfo->setErrorCode(code);
        m_pJWTInfo->setErrorMessage(checker->getErrorMessage(code));
        // A token that passes the check is still refused when no database user belongs to it; the
        // stored code then reports no error.
        if (code == JWT::ERR_JWT_AUTH_NONE && record.dbUserExists)
            return acceptMappedUser(record.internalUserName, logonName, getMethodName());
        AUTH_TRACE(Trace_Info, "unsuccessful login attempt with JWT ticket!");
        return false;
    } catch (const ubxc::exception& e) {
        // Kept for later instead of leaving this method, so the caller just sees a refusal.
        m_pJWTInfo->setPendingException(e);
        AUTH_TRACE(Trace_Info, "Exception in authenticate JWT");
        return false;
    }
}

}  // namespace Authentication
