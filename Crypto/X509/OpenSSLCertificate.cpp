// Certificates and principals over OpenSSL objects.
#include "Crypto/X509/OpenSSLCertificate.hpp"

#include <new>

#include "ubx/base/new.hpp"

namespace Crypto::X509::OpenSSL {

// Wraps OpenSSL certificates and names as owning objects behind the general X.509 interfaces. A
// certificate answers a subject or issuer query by duplicating the name inside its X509 object and
// handing out a principal that owns the duplicate. Both types free their OpenSSL object through
// the library binding, which they hold by reference, so the binding must outlive them.
Principal::Principal(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509_NAME* name, Provider::OpenSSL& lib)
    : Crypto::X509::Principal(allocator), m_Name(name), m_Lib(lib) {}

Principal::~Principal() {
    if (m_Name != nullptr) m_Lib.X509_NAME_free(m_Name);
}

bool Principal::operator==(const Crypto::X509::Principal& other) const {
    const auto* peer = dynamic_cast<const Principal*>(&other);
    // A principal without a name equals nothing, not even itself.
    if (peer == nullptr || m_Name == nullptr || peer->m_Name == nullptr) return false;
    return m_Lib.X509_NAME_cmp(m_Name, peer->m_Name) == 0;
}

Certificate::Certificate(ubxc::allocator& allocator, Provider::OpenSSLRAW::X509* certificate, Provider::OpenSSL& lib)
    : Crypto::X509::Certificate(allocator), m_Certificate(certificate), m_Lib(lib) {}

Certificate::~Certificate() {
    if (m_Certificate != nullptr) m_Lib.X509_free(m_Certificate);
}

PrincipalHndl Certificate::makePrincipal(const Provider::OpenSSLRAW::X509_NAME* name) const {
    if (name == nullptr) return PrincipalHndl();
    // OpenSSL's name getters return a pointer into the certificate; the principal frees its name,
    // so it needs a copy.
    Provider::OpenSSLRAW::X509_NAME* copy = m_Lib.X509_NAME_dup(name);
    if (copy == nullptr) return PrincipalHndl();
    ubxc::allocator& allocator = getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(Principal));
    if (block == nullptr) {
        // No Principal owns the copy yet, so it is freed before the throw.
        m_Lib.X509_NAME_free(copy);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "principal", false));
    }
    return adoptReference<Crypto::X509::Principal>(new (block) Principal(allocator, copy, m_Lib));
}

PrincipalHndl Certificate::getSubject() const { return makePrincipal(m_Lib.X509_get_subject_name(m_Certificate)); }

PrincipalHndl Certificate::getIssuer() const { return makePrincipal(m_Lib.X509_get_issuer_name(m_Certificate)); }

} // namespace Crypto::X509::OpenSSL
