// The defaults of the abstract certificate objects and the trust storage slot.
#include "Crypto/X509/Certificate.hpp"

#include "Crypto/Common/Buffer.hpp"
#include "Grundix/Diagnose/Assert.hpp"

namespace Crypto::X509 {

ubxc::smart_ptr<ubxc::basic_string<char>> Principal::getCommonName(ubxc::allocator&) const {
    return ubxc::smart_ptr<ubxc::basic_string<char>>();
}

// Unlike the getSerialNo default, which leaves its argument as it was, this empties der, so
// earlier bytes cannot pass for this certificate's encoding.
void Certificate::getASN1Encoded(Crypto::Buffer& der) const { der.clear(false); }

// The allocator is kept by reference and must outlive the store.
CertificateStore::CertificateStore(const char* storeName, ubxc::allocator& allocator)
    : ubxc::allocated_refcounted(allocator), m_StoreName(allocator), m_Allocator(allocator) {
    if (storeName != nullptr) m_StoreName.assign(storeName);
}

bool CertificateStore::importPKCS12(const void* data, size_t length) {
    ubxc::basic_string<char> passphrase(m_Allocator);
    // Virtual dispatch picks the back end's three-argument override, so overriding that form alone
    // serves both; without one the result is false.
    return importPKCS12(data, length, passphrase);
}

bool CertificateStore::signCertificate(CertificateStore&) {
    // This must not come back, since the bool function has no return statement after it.
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}

void CertificateStore::open() { Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__); }

void CertificateStore::close() { Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__); }

} // namespace Crypto::X509
