// The Ciphrax back end's certificate store: one personal security
// environment (PSE) file, loaded into a library profile when opened. The
// library work sits in CertificateStoreImpl, which takes the profile or
// the PSE name with each call; CertificateValidator checks one chain.
//
// Only getOwnCertificate synchronises (a read-write lock around the cached
// own certificate); chain checks of one store are serialised by its verify
// mutex. The PSE carries no PIN: its file is kept 0600 by the library.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "Grundix/Synchronization/Mutex.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"

namespace Crypto::X509::Ciphrax {

// The return code of a Ciphrax call whose allocation failed.
inline constexpr int kNoMemory = 4;

class CertificateStoreImpl {
public:
    explicit CertificateStoreImpl(ubxc::allocator& allocator);
    CertificateHndl getOwnCertificate(void* pse);
    bool getCertificateList(void* pse, ubxc::vector<CertificateHndl>& certList);
    // Empty when there is no such certificate; ubxc::bad_alloc when memory runs out.
    CertificateHndl findCertificate(void* pse, const char* subjectName);
    bool validateCertificate(void* pse, CertificateHndl& cert, const ubxc::vector<CertificateHndl>& chain);
    // The library's code; -1 when the bytes are not a certificate.
    int importCert(void* pse, const void* input, size_t length);
    bool importPKCS12(CertificateStore& store, const void* data, size_t length,
                      const ubxc::basic_string<char>& passphrase);
    bool createSelfSignedCertificate(CertificateStore& store, const char* subjectName);
    // Re-issues toSignStore's certificate under signer's; signer needs an
    // own certificate.
    bool signCertificate(CertificateStore& signer, CertificateStore& toSignStore);
    // Signs data with the PSE's private key; signedData gets the signature bytes.
    bool signData(const ubxc::basic_string<char>& pseName, const void* data, size_t datalen,
                  ubxc::basic_string<char>& signedData, HashType hashType, SignType signType);
    // Checks signature over cleartext with the certificate of signerName in the PSE.
    bool verifySignature(const ubxc::basic_string<char>& pseName, const ubxc::basic_string<char>& signature,
                         const ubxc::basic_string<char>& cleartext, const ubxc::basic_string<char>& signerName,
                         HashType hashType, SignType signType);

private:
    CertificateHndl wrap(Provider::CiphraxRAW::Certificate* certificate);

    Provider::CiphraxLib& m_API;
    Synchronization::Mutex m_verifyMutex;
    ubxc::allocator& m_Allocator;
};

// Checks one certificate against a PSE's trusted certificates.
class CertificateValidator {
public:
    CertificateValidator(void* pse, Provider::CiphraxLib& api, Synchronization::Mutex& mutex,
                         ubxc::allocator& allocator)
        : m_Allocator(allocator), m_PSE(pse), m_Mutex(mutex), m_API(api) {}
    bool validate(CertificateHndl& cert, const ubxc::vector<CertificateHndl>& chain);

private:
    ubxc::allocator& m_Allocator;
    void* m_PSE;
    Synchronization::Mutex& m_Mutex;
    Provider::CiphraxLib& m_API;
};

class FileBasedCertificateStore : public CertificateStore {
public:
    // Relative names (first character neither '/' nor '#') are taken under
    // the library's secure directory. Loads nothing.
    FileBasedCertificateStore(const char* storeName, ubxc::allocator& allocator);
    ~FileBasedCertificateStore() override;

    CertificateHndl getOwnCertificate() override;
    bool createSelfSignedCertificate(const char* subjectName) override;
    using CertificateStore::importPKCS12;
    bool importPKCS12(const void* data, size_t length, const ubxc::basic_string<char>& passphrase) override;
    bool exportPKCS12(const char* psePin, const char* p12Pin, const char* pkcs12StoreName) override;
    bool importCert(const void* input, size_t length) override;
    bool validateCertificate(CertificateHndl& cert, const ubxc::vector<CertificateHndl>& chain) override;
    CertificateHndl findCertificate(const char* subjectName) override;
    bool signData(const void* data, size_t datalen, ubxc::basic_string<char>& signedData, HashType hashType,
                  SignType signType) override;
    bool verifySignature(const ubxc::basic_string<char>& signature, const ubxc::basic_string<char>& cleartext,
                         const ubxc::basic_string<char>& signerName, HashType hashType, SignType signType) override;
    // This store's key signs toSignStore's certificate.
    bool signCertificate(CertificateStore& toSignStore) override;
    // Deletes the PSE file; the store stays open.
    bool cleanup() override;
    // Throws 300006 without a name, a runtime_error when the PSE cannot be loaded.
    void open() override;
    void close() override;

private:
    Provider::CiphraxLib& m_API;
    void* m_PSE;
    CertificateHndl m_hOwnCertificate;
    Synchronization::ReadWriteLock m_rwlock;
    CertificateStoreImpl m_CertificateStoreImpl;
};

// Checks that the binding is loaded; throws its load error otherwise.
void checkBinding();

} // namespace Crypto::X509::Ciphrax
