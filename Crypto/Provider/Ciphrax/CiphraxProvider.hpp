// Crypto::Provider::CiphraxProvider: the provider over the Ciphrax
// library binding: AES-256-CBC with our own block buffering and PKCS#7
// padding over the library's raw block cipher, random bytes from the
// library's generator, DER certificates as Ciphrax certificate objects.
#pragma once

#include <cstdint>

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"

namespace Crypto::Provider {

// The cipher context: the library builds its cipher object inside
// allocated_area; buffer carries input to the next call and iv the
// chaining value the next library call starts from.
struct RYTContext {
    static constexpr size_t sizeOfArea = 528;
    alignas(16) unsigned char allocated_area[sizeOfArea];
    void* secCipher;
    bool padding;
    uint16_t bufferused;
    unsigned char buffer[16];
    unsigned char iv[16];
};

class CiphraxProvider : public Provider {
public:
    static constexpr int AES_256_KEY_LENGTH = 32;
    static constexpr int AES_256_IV_LENGTH = 16;
    static constexpr int CHAR_BITS = 8;

    // Passes on CryptoLibInvalidException from the binding's version check.
    explicit CiphraxProvider(ubxc::allocator& allocator);
    ~CiphraxProvider() override;

    bool initialize() override;
    Type getType() override { return TypeCiphrax; }
    const char* getLibraryName() override { return m_CryptoLib.getLibraryName(); }
    const char* getSecudirName() override { return m_CryptoLib.getSecudirName(); }
    const char* getLibraryVersion() override { return m_CryptoLib.getVersion(); }
    const char* getFipsVersion() override { return m_CryptoLib.getFipsVersion(); }
    const char* getLoadErrorFromCryptoLib() override { return m_CryptoLib.getErrorText(); }
    X509::CertificateHndl X509FromDER(const void* der, size_t length) override;
    X509::CertificateStoreHndl getFileBasedTrustStore() override;
    void resetFileBasedTrustStore() override;
    X509::TrustStorage* getTrustStorage() override { return X509::TrustStorage::getInstance().get(); }
    void initCipher(void*& ctx) override;
    void cleanupCipher(void*& ctx) override;
    int getIvLength(const char*) override { return AES_256_IV_LENGTH; }
    void encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                     bool padding) override;
    void encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
    void encryptFinal(void*& ctx, void* out, int& outLen) override;
    void decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                     bool padding) override;
    void decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) override;
    void decryptFinal(void*& ctx, void* out, int& outLen) override;
    void getRandomBytes(unsigned char* buffer, size_t length) override;

    static CiphraxProvider* s_pProvider;

private:
    class StagedInput;
    void cipherInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv, bool padding,
                    int direction);
    // One library call over whole blocks from the context's chaining value;
    // returns the bytes written.
    size_t runBlocks(RYTContext& context, bool encrypt, const unsigned char* in, size_t length, unsigned char* out,
                     size_t capacity);
    // A library result of -1 is traced and thrown with its error text.
    void handleLibError(int result, const char* operation, const char* file, int line);
    void printLibError(const char* operation, const char* file, int line);
    void libErrorMessage(const char* operation, ubxc::basic_string<char>& message);

    CiphraxLib& m_CryptoLib;
    Synchronization::ReadWriteLock m_rwlock;
    X509::CertificateStoreHndl m_filebasedTrustStore;
};

} // namespace Crypto::Provider
