// The OpenSSL back end's TLS context: one SSL_CTX prepared from the crypto
// configuration for one context type, with the key store and trust store
// (PEM files) it was loaded from. Shared read-only by every engine made
// from it once initialize() succeeded.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto::SSL::OpenSSL {

class Context : public Crypto::SSL::Context {
public:
    // Loads OpenSSL (throwing its load error) and makes both stores; for
    // SMART_DATA_ACCESS throws "Feature not supported: ...".
    Context(Configuration* configuration, ContextType type, ubxc::allocator& allocator);
    ~Context() override;
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void initialize() override;
    EngineHndl createEngine(Engine::Type type, ubxc::allocator& allocator) override;
    Provider::ProviderTypes::Type getProviderType() const override { return Provider::ProviderTypes::TypeOpenSSL; }
    X509::CertificateStoreHndl getKeyStore() const override { return m_hKeyStore; }
    void getErrorDescription(ubxc::basic_string<char>& text) override;

    Provider::OpenSSLRAW::SSL_CTX* getHandle() const { return m_Handle; }
    Provider::OpenSSL& getAPI() const { return m_API; }
    X509::CertificateStoreHndl getTrustStore() const { return m_hTrustStore; }

private:
    void createSelfSignedCertificateIfWanted();
    // The steps of initialize on the new SSL_CTX; each throws on failure.
    bool loadKeyStore(Provider::OpenSSLRAW::SSL_CTX* context);
    bool loadTrustStore(Provider::OpenSSLRAW::SSL_CTX* context, bool loaded);
    bool setProtocolAndCiphers(Provider::OpenSSLRAW::SSL_CTX* context);
    void traceCipherList(Provider::OpenSSLRAW::SSL_CTX* context);
    [[noreturn]] void failWithOpenSSLError(Provider::OpenSSLRAW::SSL_CTX* context);

    Provider::OpenSSLRAW::SSL_CTX* m_Handle;
    Provider::OpenSSL& m_API;
    X509::CertificateStoreHndl m_hKeyStore;
    X509::CertificateStoreHndl m_hTrustStore;
};

// OpenSSL's own verdict, unchanged.
extern "C" int verify_callback(int ok, Provider::OpenSSLRAW::X509_STORE_CTX* context);

} // namespace Crypto::SSL::OpenSSL
