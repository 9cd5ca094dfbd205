// A certificate held as an OpenSSL certificate object, read through the
// OpenSSL binding.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto::X509::OpenSSL {

class Principal : public Crypto::X509::Principal {
public:
    // Takes ownership of name.
    Principal(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509_NAME* name, Provider::OpenSSL& lib);
    ~Principal() override;
    bool operator==(const Crypto::X509::Principal& other) const override;

private:
    Provider::OpenSSLRAW::X509_NAME* m_Name;
    Provider::OpenSSL& m_Lib;
};

class Certificate : public Crypto::X509::Certificate {
public:
    // Takes ownership of certificate.
    Certificate(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509* certificate, Provider::OpenSSL& lib);
    ~Certificate() override;
    PrincipalHndl getSubject() const override;
    PrincipalHndl getIssuer() const override;
    Provider::OpenSSLRAW::X509* get() const { return m_Certificate; }

private:
    PrincipalHndl makePrincipal(const Provider::OpenSSLRAW::X509_NAME* name) const;

    Provider::OpenSSLRAW::X509* m_Certificate;
    Provider::OpenSSL& m_Lib;
};

} // namespace Crypto::X509::OpenSSL
