// The process-wide slots through which an embedding server can hand the
// crypto layer its own certificate administration: the PSE store manager
// (in-memory key stores per purpose, and the stores' administration), the
// trust storage (Certificate.hpp) and the trust-store accessor. The client
// defines the interfaces and the empty slots only; nothing in this library
// fills them, so readers take their fallbacks. A server fills a slot by
// creating its implementation in it (`new (getInstance(), allocator) Impl`).
#pragma once

#include <cstddef>
#include <cstdint>

#include "Crypto/X509/Certificate.hpp"
#include "Crypto/X509/InMemCertificateStore.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace Crypto::CertAdm {

enum Purpose { NIL = 0, SSL = 1, SAML = 2, QEVLOGON = 3, X509 = 4, DATABASE_REPLICATION = 5, JWT = 6, SOLACE = 7 };

// Types of the embedding server, declared only: the administration
// operations name them, and the server that implements the operations
// defines them.
class Transaction;              // the server's transaction
class PSEStoreEntryId;          // the server's identifier of a PSE store
class CertificateStoreEntryId;  // the server's identifier of a stored certificate

class AbstractPSEStoreManager {
public:
    using String = ubxc::basic_string<char>;

    virtual ~AbstractPSEStoreManager() = default;
    // The in-memory store assigned to a purpose, by its name or its value;
    // empty when none is. The client asks for SSL and DATABASE_REPLICATION.
    virtual X509::InMemCertificateStoreHndl getInMemCertStoreForPurpose(const String& purpose) = 0;
    virtual X509::InMemCertificateStoreHndl getInMemCertStoreForPurpose(Purpose purpose) = 0;
    // The stores' administration, each step inside the server's transaction.
    virtual PSEStoreEntryId createPSEStore(Transaction& transaction, const String& name, uint64_t number) = 0;
    virtual void dropPSEStore(Transaction& transaction, const String& name) = 0;
    virtual void dropAllPSEStoresForUser(Transaction& transaction, uint64_t userNumber) = 0;
    virtual void assignPurposeToPSEStore(Transaction& transaction, const String& name, Purpose purpose) = 0;
    virtual void unassignPurposeFromPSEStore(Transaction& transaction, const String& name) = 0;
    virtual void addCertificateToPSEStore(Transaction& transaction, const CertificateStoreEntryId& certificate,
                                          const String& name) = 0;
    virtual void removeCertificateFromPSEStore(Transaction& transaction, const CertificateStoreEntryId& certificate,
                                               const String& name) = 0;
    virtual PSEStoreEntryId getPSEStoreId(Transaction& transaction, const String& name) = 0;
    virtual CertificateStoreEntryId setOwnCertificateForPSEStore(Transaction& transaction, const String& storeName,
                                                                 const String& certificateName) = 0;
    virtual void unsetOwnCertificateForPSEStore(Transaction& transaction, const String& name) = 0;
    // The slot; null in a client.
    static ubxc::smart_ptr<AbstractPSEStoreManager>& getInstance();
};

} // namespace Crypto::CertAdm

namespace Crypto::X509 {

class TrustStoreAccessor {
public:
    virtual ~TrustStoreAccessor() = default;
    virtual bool store(const char* key, const char* data, size_t length) = 0;
    virtual bool read(const char* key, ubxc::basic_string<char>& data) = 0;
    virtual bool list(ubxc::vector<ubxc::basic_string<char>>& keys) = 0;
    virtual bool remove(const char* key) = 0;
    // The slot; null in a client.
    static ubxc::smart_ptr<TrustStoreAccessor>& getInstance();
};

} // namespace Crypto::X509
