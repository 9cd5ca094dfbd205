// Crypto::Provider::Provider: the interface through which the crypto, TLS,
// X.509 and logon code reach one of the two back ends loaded at run time
// (OpenSSL or the Ciphrax library), and the process-wide registry of one
// provider per type.
//
// Cipher contract: initCipher, encryptInit/decryptInit ("aes-256-cbc", a
// 32-byte key, a 16-byte IV, a padding flag), any number of updates, one
// final, cleanupCipher. Every cipher failure is thrown. A context belongs
// to its caller and must not be used by two threads at once; a provider is
// shared by all threads once created and lives until shutdown.
#pragma once

#include <cstddef>

#include "Crypto/Provider/ProviderTypes.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/impl/memory.hpp"

namespace Crypto::Provider {

class Provider : public ProviderTypes {
public:
    using HashCtx = void*;

    static constexpr size_t MAX_KEY_LENGTH = 32;
    static constexpr size_t MAX_IV_LENGTH = 16;
    static const char* CIPHER_NAME_AES256() { return "aes-256-cbc"; }

    // The provider of type, created on first use (whether or not its library
    // loads; callers ask initialize); null for other types.
    static Provider* getInstance(Type type);
    // The provider of the type the process-wide configuration names.
    static Provider* getInstance();
    // Destroys both providers.
    static void shutdown();

    virtual bool initialize() = 0;
    virtual Type getType() = 0;
    virtual const char* getLibraryName() = 0;
    virtual const char* getSecudirName() = 0;
    virtual const char* getLibraryVersion() { return nullptr; }
    virtual const char* getFipsVersion() { return nullptr; }
    // An empty handle when the bytes are not a certificate.
    virtual X509::CertificateHndl X509FromDER(const void* der, size_t length) = 0;
    virtual X509::CertificateStoreHndl getFileBasedTrustStore() = 0;
    virtual void resetFileBasedTrustStore() {}
    virtual X509::TrustStorage* getTrustStorage() = 0;
    // The cipher ("aes-256-cbc" only; another name raises an assertion). A
    // context comes from initCipher and goes back through cleanupCipher,
    // which wipes it; a null context raises the assertion "ctx is NULL".
    // In every step outLen is, on entry, the room at out and, on return,
    // the bytes written: an update needs room for inLen plus one block, a
    // final step for one block (the padding, or the held bytes).
    virtual void initCipher(void*& ctx) = 0;
    virtual void cleanupCipher(void*& ctx) = 0;
    virtual int getIvLength(const char* cipher) = 0;
    virtual void encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                             bool padding) = 0;
    virtual void encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) = 0;
    virtual void encryptFinal(void*& ctx, void* out, int& outLen) = 0;
    virtual void decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                             bool padding) = 0;
    virtual void decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) = 0;
    virtual void decryptFinal(void*& ctx, void* out, int& outLen) = 0;
    // One update with all of the input, then the final step behind it.
    void encryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen);
    void decryptAll(void* ctx, const void* in, int inLen, void* out, int& outLen);
    virtual void getRandomBytes(unsigned char* buffer, size_t length) = 0;
    virtual const char* getLoadErrorFromCryptoLib() { return nullptr; }
    virtual ~Provider() = default;

    // Hashing over the built-in digests; nothing is thrown for bad
    // arguments (they are traced).
    void initHash(HashCtx& ctx, HashType type);
    void updateHash(HashCtx ctx, const void* data, size_t length);
    void finalHash(HashCtx ctx, void* out, size_t length);
    void freeHash(HashCtx& ctx);
    size_t getHashLength(HashCtx ctx);

    // The certificate of the chain that issued no other one in it.
    X509::CertificateHndl getCertificateLeafFromChain(const ubxc::vector<X509::CertificateHndl>& chain);
    // A value in [min, max] from 52 random bits.
    void getRandomNumber(double& out, double min, double max);

    ubxc::allocator& getAllocator() const { return m_Allocator; }

protected:
    explicit Provider(ubxc::allocator& allocator) : m_Allocator(allocator) {}
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;
    // Raises the assertion "ctx is NULL".
    [[noreturn]] static void throwOnInvalidContext(const char* file, int line);
    // Raises the assertion "Cipher not supported ..." unless cipher is
    // exactly "aes-256-cbc".
    static void checkCipherName(const char* cipher, const char* file, int line);
    // Throws ubxc::runtime_error for a length the libraries' int count
    // cannot carry, before the buffer is touched.
    static void checkRandomLength(size_t length, const char* file, int line);
    // Throws ubxc::runtime_error "Invalid length for a cipher update!" for a
    // negative length, which the libraries would read as a size beyond any
    // buffer.
    static void checkUpdateLength(int length, const char* file, int line);
    // Throws ubxc::runtime_error with `message` for a null buffer that is to
    // hold `length` bytes (no bytes need no buffer), before a library reads
    // or writes through it.
    static void checkBuffer(const void* buffer, size_t length, const char* message, const char* file, int line);
    static constexpr const char* INVALID_CIPHER_BUFFER = "Invalid buffer for a cipher step!";
    static constexpr const char* INVALID_KEY_OR_IV = "Invalid key or IV for a cipher!";
    static constexpr const char* INVALID_RANDOM_BUFFER = "Invalid buffer for random bytes!";

    ubxc::allocator& m_Allocator;

private:
    // One update with all of the input, then the final step into the output
    // behind it; outLen is the sum. Both steps go through the virtual
    // operations.
    void runAll(void (Provider::*update)(void*, const void*, int, void*, int&),
                void (Provider::*final)(void*&, void*, int&), void* ctx, const void* in, int inLen, void* out,
                int& outLen);
};

} // namespace Crypto::Provider
