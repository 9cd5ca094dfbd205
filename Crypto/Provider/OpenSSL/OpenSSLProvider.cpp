// The OpenSSL provider: AES-256-CBC, random bytes and DER certificates
// through the OpenSSL binding, and the configuration's external trust store.
#include "Crypto/Provider/OpenSSL/OpenSSLProvider.hpp"

#include <new>

#include "ubx/base/new.hpp"

#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Primitive/RNG.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/string.hpp"

namespace Crypto::Provider {

// Carries out the provider's cipher, random and certificate calls on the one OpenSSL binding
// shared by the process. Construction succeeds even when the library could not be loaded, so
// initialize must return true before other calls go through the function table. A cipher runs
// through initCipher, encryptInit or decryptInit, any number of updates, the matching final call
// and cleanupCipher, with its state kept in the caller's context pointer. Cipher and random
// failures leave as exceptions through handleLibError, whereas X509FromDER traces parse and memory
// errors and returns an empty handle.
OpenSSLProvider::OpenSSLProvider(ubxc::allocator& allocator)
    : Provider(allocator), m_CryptoLib(OpenSSL::getInstance()) {}

OpenSSLProvider::~OpenSSLProvider() {
    OpenSSL& lib = OpenSSL::getInstance();
    // An unloaded binding has no RAND_cleanup to call, so the check must come first.
    if (lib.isInitialized()) lib.RAND_cleanup();
}

// Returns true only once OpenSSL's random generator reports itself seeded. If it does not do so by
// itself, entropy is fed in from the process's own pool.
bool OpenSSLProvider::initialize() {
    // getInstance tries the load again while the library is not loaded.
    OpenSSL& lib = OpenSSL::getInstance();
    if (!lib.isInitialized()) return false;
    if (lib.RAND_status() == 1) return true;
    Primitive::EntropyPool* pool = Primitive::EntropyPool::getInstance();
    if (!pool->initialize()) return false;
    unsigned char seed[64];
    bool seeded = false;
    // OpenSSL's generators ask for 256 bits at most. One still unseeded
    // after 64 rounds of 512 bits never will be (its entropy source or its
    // self-test failed): seeding it on would hold the caller forever.
    constexpr int MaxSeedRounds = 64;
    // Status is read again after each round, so the loop stops at the first seed that suffices.
    for (int round = 0; round < MaxSeedRounds && !seeded; ++round) {
        // Leaves the loop instead of returning, so that the seed buffer is still wiped below;
        // seeded stays false and the caller sees a failure.
        if (!pool->read(seed, sizeof seed)) break;
        lib.RAND_seed(seed, sizeof seed);
        seeded = lib.RAND_status() == 1;
    }
    ::explicit_bzero(seed, sizeof seed);
    return seeded;
}

// Turns an OpenSSL result into an exception. Only 1 counts as success, so 0 and negative codes
// both throw; calls that return a length or a pointer must not be passed through here. Reading the
// description also empties OpenSSL's error queue, which keeps this failure's entries out of the
// next report.
void OpenSSLProvider::handleLibError(int result, const char* operation, const char* file, int line) {
    if (result == 1) return;
    ubxc::basic_string<char> queue(m_Allocator);
    m_CryptoLib.getErrorDescription(queue);
    ubxc::basic_string<char> message(operation, m_Allocator);
    message.append(": ");
    message.append(queue.c_str());
    traceRecord(TRACE_CRYPTO, Diagnose::Trace_Error, file, line, message.c_str());
    ubxc::tThrow(ubxc::runtime_error(file, line, message.c_str()));
}

// --- Ciphers

void OpenSSLProvider::initCipher(void*& ctx) {
    // Overwrites ctx, so a context it already holds must go through cleanupCipher first.
    OpenSSLRAW::EVP_CIPHER_CTX* cipher = m_CryptoLib.EVP_CIPHER_CTX_new();
    if (cipher == nullptr) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "EVP_CIPHER_CTX_new", false));
    ctx = cipher;
}

void OpenSSLProvider::cleanupCipher(void*& ctx) {
    if (ctx == nullptr) return;
    // Freeing also wipes the key schedule.
    m_CryptoLib.EVP_CIPHER_CTX_free(cipherContext(ctx));
    // Clearing the caller's pointer makes a second cleanup do nothing and lets later cipher calls
    // detect the missing context.
    ctx = nullptr;
}

// The AES block size in bytes, which is the IV length in CBC mode for any key size.
int OpenSSLProvider::getIvLength(const char*) { return 16; }

void OpenSSLProvider::encryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                  bool padding) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkCipherName(cipher, __FILE__, __LINE__);
    checkBuffer(key, MAX_KEY_LENGTH, INVALID_KEY_OR_IV, __FILE__, __LINE__);
    checkBuffer(iv, MAX_IV_LENGTH, INVALID_KEY_OR_IV, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.EVP_EncryptInit_ex(cipherContext(ctx), m_CryptoLib.EVP_aes_256_cbc(), nullptr, key, iv),
                   "EVP_EncryptInit_ex", __FILE__, __LINE__);
    // Has to follow the init call, because setting up a cipher resets the context's padding flag.
    // Without padding the total input must be a multiple of 16 bytes, or the final call fails.
    m_CryptoLib.EVP_CIPHER_CTX_set_padding(cipherContext(ctx), padding ? 1 : 0);
}

void OpenSSLProvider::decryptInit(void*& ctx, const char* cipher, const unsigned char* key, const unsigned char* iv,
                                  bool padding) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkCipherName(cipher, __FILE__, __LINE__);
    checkBuffer(key, MAX_KEY_LENGTH, INVALID_KEY_OR_IV, __FILE__, __LINE__);
    checkBuffer(iv, MAX_IV_LENGTH, INVALID_KEY_OR_IV, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.EVP_DecryptInit_ex(cipherContext(ctx), m_CryptoLib.EVP_aes_256_cbc(), nullptr, key, iv),
                   "EVP_DecryptInit_ex", __FILE__, __LINE__);
    m_CryptoLib.EVP_CIPHER_CTX_set_padding(cipherContext(ctx), padding ? 1 : 0);
}

// May write less or more than inLen, as partial blocks are held back between calls: 20 bytes give
// 16, and 12 more then give another 16. The output buffer needs room for inLen plus 15 bytes, and
// outLen counts this call only.
void OpenSSLProvider::encryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkUpdateLength(inLen, __FILE__, __LINE__);
    // The length was checked just before, so the cast to size_t does not see a negative value.
    checkBuffer(in, static_cast<size_t>(inLen), INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.EVP_EncryptUpdate(cipherContext(ctx), static_cast<unsigned char*>(out), &outLen,
                                                 static_cast<const unsigned char*>(in), inLen),
                   "EVP_EncryptUpdate", __FILE__, __LINE__);
}

// With padding on, the last full block is held back until decryptFinal, since it may contain the
// padding: 32 bytes in give 16 out. Allow inLen plus 16 bytes of output.
void OpenSSLProvider::decryptUpdate(void* ctx, const void* in, int inLen, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkUpdateLength(inLen, __FILE__, __LINE__);
    checkBuffer(in, static_cast<size_t>(inLen), INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.EVP_DecryptUpdate(cipherContext(ctx), static_cast<unsigned char*>(out), &outLen,
                                                 static_cast<const unsigned char*>(in), inLen),
                   "EVP_DecryptUpdate", __FILE__, __LINE__);
}

// Writes the held-back bytes plus padding, one full block of 16 even when the input was already a
// multiple of 16. The context stays allocated until cleanupCipher.
void OpenSSLProvider::encryptFinal(void*& ctx, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.EVP_EncryptFinal_ex(cipherContext(ctx), static_cast<unsigned char*>(out), &outLen),
                   "EVP_EncryptFinal_ex", __FILE__, __LINE__);
}

// Throws when the padding is malformed or the input did not end on a block boundary, which is how
// a wrong key usually shows. Output from earlier updates has been delivered by then, so callers
// must discard it on failure.
void OpenSSLProvider::decryptFinal(void*& ctx, void* out, int& outLen) {
    if (ctx == nullptr) throwOnInvalidContext(__FILE__, __LINE__);
    checkBuffer(out, 1, INVALID_CIPHER_BUFFER, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.EVP_DecryptFinal_ex(cipherContext(ctx), static_cast<unsigned char*>(out), &outLen),
                   "EVP_DecryptFinal_ex", __FILE__, __LINE__);
}

// --- Random bytes, certificates, stores

void OpenSSLProvider::getRandomBytes(unsigned char* buffer, size_t length) {
    // Comes before the cast to int in the RAND_bytes call below.
    checkRandomLength(length, __FILE__, __LINE__);
    checkBuffer(buffer, length, INVALID_RANDOM_BUFFER, __FILE__, __LINE__);
    handleLibError(m_CryptoLib.RAND_bytes(buffer, static_cast<int>(length)), "RAND_bytes", __FILE__, __LINE__);
}

// Copies the DER bytes into a memory BIO, parses one certificate from it and wraps that in a
// handle. An empty handle means failure.
X509::CertificateHndl OpenSSLProvider::X509FromDER(const void* der, size_t length) {
    X509::CertificateHndl result;
    OpenSSLRAW::BIO* bio = m_CryptoLib.BIO_new(m_CryptoLib.BIO_s_mem());
    if (bio == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Out of memory during certificate parsing!");
        return result;
    }
    if (m_CryptoLib.BIO_write(bio, der, static_cast<int>(length)) == static_cast<int>(length)) {
        OpenSSLRAW::X509* certificate = m_CryptoLib.d2i_X509_bio(bio, nullptr);
        if (certificate == nullptr) {
            CRYPTO_TRACE(Diagnose::Trace_Warning, "Error during certificate parsing!");
        } else {
            // The non-throwing allocation lets the failure branch free the parsed certificate and
            // still reach BIO_free.
            void* block = m_Allocator.allocateNoThrow(sizeof(X509::OpenSSL::Certificate));
            if (block == nullptr) {
                m_CryptoLib.X509_free(certificate);
                CRYPTO_TRACE(Diagnose::Trace_Warning, "Out of memory during certificate parsing!");
            } else {
                result = X509::adoptReference<X509::Certificate>(
                    new (block) X509::OpenSSL::Certificate(m_Allocator, certificate, m_CryptoLib));
            }
        }
    }
    // Reached with or without a certificate; the parsed certificate does not depend on the BIO's
    // memory.
    m_CryptoLib.BIO_free(bio);
    return result;
}

X509::CertificateStoreHndl OpenSSLProvider::getFileBasedTrustStore() {
    // The store reads its PEM file only when asked, so a new one per call
    // always follows the configuration.
    ConfigurationHndl configuration = Configuration::getConfiguration();
    // The store type is fixed here; only the name comes from the configuration.
    return X509::CertificateStore::createInstance(TypeOpenSSL, configuration->getExternalTrustStoreName(),
                                                  m_Allocator);
}

X509::TrustStorage* OpenSSLProvider::getTrustStorage() {
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}

} // namespace Crypto::Provider
