// A certificate held as a Ciphrax library certificate, read through the
// Ciphrax binding.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/X509/Certificate.hpp"

namespace Crypto::X509::Ciphrax {

class Principal : public Crypto::X509::Principal {
public:
    // Takes ownership of name.
    Principal(ubxc::allocator& allocator, Provider::CiphraxRAW::DName* name, Provider::CiphraxLib& api);
    ~Principal() override;
    bool operator==(const Crypto::X509::Principal& other) const override;

private:
    Provider::CiphraxRAW::DName* m_Name;
    Provider::CiphraxLib& m_API;
};

class Certificate : public Crypto::X509::Certificate {
public:
    // Takes ownership of handle.
    Certificate(ubxc::allocator& allocator, Provider::CiphraxRAW::Certificate* handle, Provider::CiphraxLib& api);
    ~Certificate() override;
    PrincipalHndl getSubject() const override;
    PrincipalHndl getIssuer() const override;

    Provider::CiphraxRAW::Certificate* m_Handle;
    Provider::CiphraxLib& m_API;

private:
    PrincipalHndl makePrincipal(Provider::CiphraxRAW::DName* name) const;
};

} // namespace Crypto::X509::Ciphrax
