// Checking a logon or assertion ticket with the installed manager.
#include "Authentication/QEVLogon/QEVLogonAcceptor.hpp"

#include "Authentication/Common/Trace.hpp"
#include "Authentication/QEVLogon/QEVLogonManager.hpp"

namespace Authentication {

// Passes a ticket to the installed logon-ticket manager and turns the answer into an accepted or
// refused logon. The manager's findings go into the info object attached at construction, so the
// reason for a refusal can be read there after authenticate returns false. A manager has to be
// installed before the first ticket arrives.
MethodQEVLogon::Acceptor::Acceptor(ubxc::allocator& allocator, bool qevLogonForcedActivation)
    : ExternalAcceptor<MethodQEVLogon>(allocator),
      m_QevLogonForcedActivation(qevLogonForcedActivation),
      m_pQEVInfo(attachInfo<MethodQEVLogonInfo>(allocator)) {}

MethodQEVLogon::Acceptor::~Acceptor() = default;

bool MethodQEVLogon::Acceptor::authenticate(ubxc::basic_string<char>& pLogonName,
                                            Common::Buffer& ticket) {
    QEVLogon::AbstractQEVLogonManager* manager =
        QEVLogon::AbstractQEVLogonManager::getQEVLogonManager();
    if (manager == nullptr) {
        AUTH_TRACE(Trace_Info,
                   "could not validate QEVLogon/QEVAssertion ticket! No QEVLogonManager!");
        return false;
    }
    try {
        ubxc::basic_string<char> user(m_Allocator);
        // Holds the kind reported if the manager returns without setting one.
        QEVLogon::LogonType type = QEVLogon::QEVLOGON;
        const QEVLogon::ErrorCode code = manager->authenticate(
            m_QevLogonForcedActivation, ticket.m_pData, ticket.m_Length, user, type,
            m_pQEVInfo->getAuthenticationInfo(), m_pQEVInfo->getErrorMessageRef());
        // Kind and code are recorded before the code is tested, so refused tickets carry them too.
        m_assertionType = type;
        m_pQEVInfo->setTicketType(type);
        m_pQEVInfo->setErrorCode(code);
        if (code == QEVLogon::OK) return acceptMappedUser(user, pLogonName, getMethodName());
    } catch (const ubxc::exception& e) {
        // An exception from the manager becomes a refusal: it is kept in the info object and
        // control falls through to the trace and false below.
        m_pQEVInfo->setPendingException(e);
    }
    AUTH_TRACE(Trace_Info, "unsuccessful login attempt with QEVLogon/QEVAssertion ticket!");
    return false;
}

}  // namespace Authentication
