// Authentication::MethodJWT::Acceptor: the server half of the JWT logon.
// The token goes to the host's JWT checker; it passes when the checker
// finds no error and the database user exists.
#pragma once

#include "Authentication/Common/AcceptorExternalBase.hpp"
#include "Authentication/JWT/JWTOutcome.hpp"
#include "Authentication/JWT/MethodJWT.hpp"

namespace Authentication {

class MethodJWT::Acceptor : public ExternalAcceptor<MethodJWT> {
public:
    explicit Acceptor(ubxc::allocator& allocator);
    ~Acceptor() override;

    bool authenticate(ubxc::basic_string<char>& logonName, Common::Buffer& ticket) override;
    MethodJWTInfo& info() { return *m_pJWTInfo; }

private:
    MethodJWTInfo* m_pJWTInfo;
};

}  // namespace Authentication
