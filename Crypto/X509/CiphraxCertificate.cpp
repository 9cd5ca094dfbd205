// Certificates and principals over Ciphrax library objects.
#include "Crypto/X509/CiphraxCertificate.hpp"

#include <new>

#include "ubx/base/new.hpp"

namespace Crypto::X509::Ciphrax {

Principal::Principal(ubxc::allocator& allocator, Provider::CiphraxRAW::DName* name, Provider::CiphraxLib& api)
    : Crypto::X509::Principal(allocator), m_Name(name), m_API(api) {}

Principal::~Principal() {
    if (m_Name != nullptr) m_API.aux_free_DName(&m_Name);
}

bool Principal::operator==(const Crypto::X509::Principal& other) const {
    const auto* peer = dynamic_cast<const Principal*>(&other);
    if (peer == nullptr || m_Name == nullptr || peer->m_Name == nullptr) return false;
    return m_API.aux_cmp_DName(m_Name, peer->m_Name) == 0;
}

Certificate::Certificate(ubxc::allocator& allocator, Provider::CiphraxRAW::Certificate* handle,
                         Provider::CiphraxLib& api)
    : Crypto::X509::Certificate(allocator), m_Handle(handle), m_API(api) {}

Certificate::~Certificate() {
    if (m_Handle != nullptr) m_API.aux_free_Certificate(&m_Handle);
}

PrincipalHndl Certificate::makePrincipal(Provider::CiphraxRAW::DName* name) const {
    if (name == nullptr) return PrincipalHndl();
    ubxc::allocator& allocator = getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(Principal));
    if (block == nullptr) {
        m_API.aux_free_DName(&name);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "principal", false));
    }
    return adoptReference<Crypto::X509::Principal>(new (block) Principal(allocator, name, m_API));
}

PrincipalHndl Certificate::getSubject() const { return makePrincipal(m_API.aux_get_subject_of_Certificate(m_Handle)); }

PrincipalHndl Certificate::getIssuer() const { return makePrincipal(m_API.aux_get_issuer_of_Certificate(m_Handle)); }

} // namespace Crypto::X509::Ciphrax
