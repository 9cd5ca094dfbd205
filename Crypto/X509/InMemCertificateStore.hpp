// The in-memory certificate store that an embedding server's PSE store
// manager hands out; the client has no implementation and uses such a store
// only through the CertificateStore interface.
#pragma once

#include <cstddef>

#include "Crypto/X509/Certificate.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace Crypto::X509 {

class InMemCertificateStore : public CertificateStore {
public:
    using CertificateStore::CertificateStore;

    bool createSelfSignedCertificate(const char* subjectName) override = 0;
    bool importPKCS12(const void* data, size_t length) override = 0;
    bool importPKCS12(const void* data, size_t length, const ubxc::basic_string<char>& passphrase) override = 0;
    bool exportPKCS12(const char* psePin, const char* p12Pin, const char* pkcs12StoreName) override = 0;
    // The store's own certificate and its issuers, own certificate first.
    virtual bool getCertificateChain(ubxc::vector<CertificateHndl>& chain) = 0;
    // Every certificate the store holds.
    virtual bool getCertificateList(ubxc::vector<CertificateHndl>& certificates) = 0;
};
using InMemCertificateStoreHndl = ubxc::smartptr_handle<InMemCertificateStore>;

} // namespace Crypto::X509
