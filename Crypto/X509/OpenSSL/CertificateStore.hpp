// The certificate store of the OpenSSL back end: one PEM file (named by the
// store name) holding a private key and a certificate chain. Lookups and
// chain validation use the trust store of the default configuration's
// external TLS context.
//
// Only validateCertificate serialises itself; the file must not be written
// from two threads at once. Files written here are created 0600 under a
// temporary name and renamed into place, so a failed write keeps the old
// store.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "Grundix/Synchronization/Mutex.hpp"

namespace Crypto::X509::OpenSSL {

class CertificateStore : public Crypto::X509::CertificateStore {
public:
    // Touches no file. A null name gives an empty name.
    CertificateStore(const char* storeName, ubxc::allocator& allocator);
    CertificateStore(const CertificateStore&) = delete;
    CertificateStore& operator=(const CertificateStore&) = delete;

    // The first certificate of the file; empty (keeping the one read
    // before) when the file cannot be read.
    CertificateHndl getOwnCertificate() override;
    // A new RSA 2048 key and a self-signed certificate for subjectName.
    bool createSelfSignedCertificate(const char* subjectName) override;
    using Crypto::X509::CertificateStore::importPKCS12;
    // Writes the key and certificates of the PKCS#12 data into the file.
    bool importPKCS12(const void* data, size_t length, const ubxc::basic_string<char>& passphrase) override;
    bool exportPKCS12(const char* psePin, const char* p12Pin, const char* pkcs12StoreName) override;
    bool validateCertificate(CertificateHndl& cert, const ubxc::vector<CertificateHndl>& chain) override;
    CertificateHndl findCertificate(const char* subjectName) override;
    // Deletes the file; always true.
    bool cleanup() override;

private:
    void checkBinding() const;
    void requireName() const;
    // The trust store of the default external TLS context.
    Provider::OpenSSLRAW::X509_STORE* trustStore() const;
    CertificateHndl wrap(Provider::OpenSSLRAW::X509* certificate);
    // Writes through a new 0600 file beside the store, renamed over it when
    // write succeeded.
    template <class Writer>
    bool replaceFile(Writer write);

    Provider::OpenSSL& m_API;
    CertificateHndl m_hOwnCertificate;
    Synchronization::Mutex m_verifyMutex;
};

} // namespace Crypto::X509::OpenSSL
