// Authentication::MethodQEVLogon::Acceptor: the server half of the logon
// with a logon or assertion ticket. The ticket goes to the host's
// logon-ticket manager, which names the database user and the ticket kind.
#pragma once

#include "Authentication/Common/AcceptorExternalBase.hpp"
#include "Authentication/QEVLogon/QEVLogonOutcome.hpp"
#include "Authentication/QEVLogon/MethodQEVLogon.hpp"

namespace Authentication {

class MethodQEVLogon::Acceptor : public ExternalAcceptor<MethodQEVLogon> {
public:
    // qevLogonForcedActivation is handed to the manager with every ticket.
    Acceptor(ubxc::allocator& allocator, bool qevLogonForcedActivation);
    ~Acceptor() override;

    bool authenticate(ubxc::basic_string<char>& pLogonName, Common::Buffer& ticket) override;
    MethodQEVLogonInfo& info() { return *m_pQEVInfo; }
    QEVLogon::LogonType getAssertionType() const { return m_assertionType; }

private:
    bool m_QevLogonForcedActivation;
    MethodQEVLogonInfo* m_pQEVInfo;
};

}  // namespace Authentication
