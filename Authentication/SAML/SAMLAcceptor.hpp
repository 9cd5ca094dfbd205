// Authentication::MethodSAML::Acceptor: the server half of the SAML logon.
// The assertion goes to the host's SAML checker; it passes when the checker
// finds no error.
#pragma once

#include "Authentication/Common/AcceptorExternalBase.hpp"
#include "Authentication/SAML/MethodSAML.hpp"
#include "Authentication/SAML/SAMLOutcome.hpp"

namespace Authentication {

class MethodSAML::Acceptor : public ExternalAcceptor<MethodSAML> {
public:
    explicit Acceptor(ubxc::allocator& allocator);
    ~Acceptor() override;

    bool authenticate(ubxc::basic_string<char>& logonName, Common::Buffer& ticket) override;
    MethodSAMLInfo& info() { return *m_pSAMLInfo; }

private:
    MethodSAMLInfo* m_pSAMLInfo;
};

}  // namespace Authentication
