// Crypto::Provider::OpenSSLProvider: the provider over the OpenSSL
// binding: AES-256-CBC through OpenSSL's cipher contexts (allocated by
// OpenSSL itself), random bytes from OpenSSL's generator, DER certificates
// as OpenSSL certificate objects, and as file-based trust store the PEM
// file the configuration names as external trust store.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/Provider/Provider.hpp"

namespace Crypto::Provider {

class OpenSSLProvider : public Provider {
public:
    explicit OpenSSLProvider(ubxc::allocator& allocator);
    ~OpenSSLProvider() override;

    // Whether OpenSSL is loaded (the load is tried again) and its
    // generator has entropy (seeded from the entropy pool when it lacks it).
    bool initialize() override;
    Type getType() override { return TypeOpenSSL; }
    const char* getLibraryName() override { return "OpenSSL"; }
    const char* getSecudirName() override { return nullptr; }
    const char* getLibraryVersion() override { return m_CryptoLib.getVersion(); }
    X509::CertificateHndl X509FromDER(const void* der, size_t length) override;
    // An OpenSSL store over the process-wide configuration's external trust
    // store file (the configuration's error is thrown when that half of it
    // is invalid). It validates as the OpenSSL store does: against the
    // external TLS context's trust store, which holds that file.
    X509::CertificateStoreHndl getFileBasedTrustStore() override;
    X509::TrustStorage* getTrustStorage() override;
    void initCipher(void*& ctx) override;
    void cleanupCipher(void*& ctx) override;
    int getIvLength(const char* cipher) override;
    void encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                     bool padding) override;
    void encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
    void encryptFinal(void*& ctx, void* out, int& outLen) override;
    void decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                     bool padding) override;
    void decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
    void decryptFinal(void*& ctx, void* out, int& outLen) override;
    void getRandomBytes(unsigned char* buffer, size_t length) override;

    static OpenSSLProvider* s_pProvider;

private:
    // A result other than 1 is traced and thrown as "<operation>: <queue text>".
    void handleLibError(int result, const char* operation, const char* file, int line);
    static OpenSSLRAW::EVP_CIPHER_CTX* cipherContext(void* ctx) {
        return static_cast<OpenSSLRAW::EVP_CIPHER_CTX*>(ctx);
    }

    OpenSSL& m_CryptoLib;
};

} // namespace Crypto::Provider
