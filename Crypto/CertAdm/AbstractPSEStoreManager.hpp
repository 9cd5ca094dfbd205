// The process-wide slots through which an embedding server can hand the
// crypto layer its own certificate administration: the PSE store manager
// (in-memory key stores per purpose) and the trust-store accessor. The
// client defines the interfaces and the empty slots only; nothing in this
// library fills them, so readers take their fallbacks.
#pragma once

#include <cstddef>

#include "Crypto/X509/Certificate.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace Crypto::CertAdm {

enum Purpose { NIL = 0, SSL = 1, SAML = 2, QEVLOGON = 3, X509 = 4, DATABASE_REPLICATION = 5, JWT = 6, SOLACE = 7 };

class AbstractPSEStoreManager {
public:
    virtual ~AbstractPSEStoreManager() = default;
    virtual X509::CertificateStoreHndl getInMemCertStoreForPurpose(const ubxc::basic_string<char>& purpose) = 0;
    virtual X509::CertificateStoreHndl getInMemCertStoreForPurpose(Purpose purpose) = 0;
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
