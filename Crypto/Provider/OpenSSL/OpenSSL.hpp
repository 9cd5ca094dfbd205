// Crypto::Provider::OpenSSL: the process-wide binding to OpenSSL. The
// library is not linked: the first getInstance opens libssl by name
// ("libssl.so.3" first, then the older names, then "libssl.so"), resolves
// the entry points into the table below and initialises the library.
// OpenSSL 3 no longer exports some of the older names; those are taken
// from their OpenSSL 3 equivalents (sk_* from OPENSSL_sk_*, the digest
// context pair from EVP_MD_CTX_new/free, ...), and the locking callbacks,
// which OpenSSL 3 does not need, become no-ops.
//
// Loading and retrying run under the init mutex; a loaded binding stays
// loaded for the life of the process. Every other part reaches OpenSSL
// only through this table.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSLEntryPoints.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/string.hpp"

namespace Crypto::Provider {

class OpenSSL {
public:
    // The binding, created and loaded on first use; a binding that is not
    // loaded tries the whole name list again. Never fails: read
    // isInitialized.
    static OpenSSL& getInstance();
    bool isInitialized() const { return m_IsInitialized; }
    static const char* getLoadError();
    static const char* getDlError();
    const char* getSSLLibName() const { return m_SSLLibName.c_str(); }
    const char* getEAYLibName() const { return m_EAYLibName.c_str(); }
    // OpenSSL's version text when loaded, else null.
    const char* getVersion() const;
    // Throws 300002 with the load error, or 300003 without one.
    [[noreturn]] static void throwInitError();
    // Drains OpenSSL's error queue: text describes the last entry, the
    // result is the code of the first (0 for an empty queue).
    unsigned long getErrorDescription(ubxc::basic_string<char>& text);
    bool uninitialize();
    // One OpenSSL lock request (mode bits 1 lock, 2 unlock, 4 read, 8 write).
    void crypto_locking_callback(int mode, int n, const char* file, int line);
    // Writes "Loading of OpenSSL failed! (...)" as a Warning record.
    void traceError();

#define OPENSSL_DECLARE_MEMBER(ret, name, args) ret(*name) args;
    using SSL = OpenSSLRAW::SSL;
    using SSL_CTX = OpenSSLRAW::SSL_CTX;
    using SSL_METHOD = OpenSSLRAW::SSL_METHOD;
    using SSL_CIPHER = OpenSSLRAW::SSL_CIPHER;
    using BIO = OpenSSLRAW::BIO;
    using BIO_METHOD = OpenSSLRAW::BIO_METHOD;
    using X509 = OpenSSLRAW::X509;
    using X509_NAME = OpenSSLRAW::X509_NAME;
    using X509_NAME_ENTRY = OpenSSLRAW::X509_NAME_ENTRY;
    using X509_STORE = OpenSSLRAW::X509_STORE;
    using X509_STORE_CTX = OpenSSLRAW::X509_STORE_CTX;
    using X509_EXTENSION = OpenSSLRAW::X509_EXTENSION;
    using X509_OBJECT = OpenSSLRAW::X509_OBJECT;
    using X509V3_EXT_METHOD = OpenSSLRAW::X509V3_EXT_METHOD;
    using ASN1_INTEGER = OpenSSLRAW::ASN1_INTEGER;
    using ASN1_STRING = OpenSSLRAW::ASN1_STRING;
    using ASN1_OBJECT = OpenSSLRAW::ASN1_OBJECT;
    using ASN1_TIME = OpenSSLRAW::ASN1_TIME;
    using EVP_PKEY = OpenSSLRAW::EVP_PKEY;
    using EVP_MD = OpenSSLRAW::EVP_MD;
    using EVP_MD_CTX = OpenSSLRAW::EVP_MD_CTX;
    using EVP_CIPHER = OpenSSLRAW::EVP_CIPHER;
    using EVP_CIPHER_CTX = OpenSSLRAW::EVP_CIPHER_CTX;
    using ENGINE = OpenSSLRAW::ENGINE;
    using RSA = OpenSSLRAW::RSA;
    using PKCS12 = OpenSSLRAW::PKCS12;
    using GENERAL_NAMES = OpenSSLRAW::GENERAL_NAMES;
    using OPENSSL_STACK = OpenSSLRAW::OPENSSL_STACK;
    using VerifyCallback = OpenSSLRAW::VerifyCallback;
    using PasswordCallback = OpenSSLRAW::PasswordCallback;
    using LockingCallback = OpenSSLRAW::LockingCallback;
    using IdCallback = OpenSSLRAW::IdCallback;
    using GenerateKeyCallback = OpenSSLRAW::GenerateKeyCallback;
    using StackFreeFunction = OpenSSLRAW::StackFreeFunction;
    OPENSSL_ENTRY_POINTS(OPENSSL_DECLARE_MEMBER)
    OPENSSL_OPTIONAL_ENTRY_POINTS(OPENSSL_DECLARE_MEMBER)
#undef OPENSSL_DECLARE_MEMBER

protected:
    explicit OpenSSL(ubxc::allocator& allocator);
    static void initialize();
    bool load(const char* sslLibName, const char* eayLibName);
    bool tryLoad();
    // The entry point name, or null after an earlier miss (success false).
    void* getProcAddress(void* handle, const char* name, bool& success, bool trace);

private:
    OpenSSL(const OpenSSL&) = delete;
    OpenSSL& operator=(const OpenSSL&) = delete;
    void clearTable();
    bool resolveTable(bool& success);
    bool createLocks();
    // The error text of throwInitError and traceError.
    void buildErrorText(ubxc::basic_string<char>& text) const;

    void* m_hSSL;
    void* m_hEAY;
    bool m_IsInitialized;
    ubxc::allocator& m_Allocator;
    ubxc::basic_string<char> m_SSLLibName;
    ubxc::basic_string<char> m_EAYLibName;
    const char* m_LoadError;
    const char* m_DlError;
    ubxc::vector<Synchronization::ReadWriteLock*> m_CryptoLocks;

    static OpenSSL* s_pCryptoLib;
};

// Installed into OpenSSL: forward to the binding / name the calling thread.
extern "C" void openssl_crypto_locking_callback(int mode, int n, const char* file, int line);
extern "C" unsigned long openssl_crypto_id_callback();

} // namespace Crypto::Provider
