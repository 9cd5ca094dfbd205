// The registered error codes of the crypto and TLS layers.
#include "Crypto/Common/CryptoErrors.hpp"

// The entry is a guarded function-local static: built and registered once,
// whichever thread calls first.
#define CRYPTO_DEFINE_ERROR(name, number, text)                                   \
    const ::ubxc::impl::ErrorCodeImpl& Crypto__##name() {                         \
        static ::ubxc::impl::ErrorCodeImpl entry(number, text, #name);            \
        return entry;                                                             \
    }

// Defines one accessor function per error code, each wrapping a static entry that is constructed
// on the first call, so a code enters the registry only once something has asked for it. Every
// later call returns the same object, which lets callers compare codes by address as well as by
// number. The stringised macro argument becomes the entry's name without the Crypto__ prefix:
// Crypto__ErrorSSLHandshake() yields number 300013 and name "ErrorSSLHandshake". A text with
// $ErrorText$ has a slot for an argument the thrower supplies, while a text without the slot
// stands complete as written.
CRYPTO_DEFINE_ERROR(ErrorSSLConfiguration, 300001, "Invalid SSL configuration: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorOpenSSLNotAvailable, 300002, "OpenSSL is not available: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorOpenSSLNotAvailableGeneric, 300003, "OpenSSL is not available")
CRYPTO_DEFINE_ERROR(ErrorMSCryptoAPINotAvailable, 300004, "MS Crypto API is not available")
CRYPTO_DEFINE_ERROR(ErrorQEVCryptoLibNotAvailable, 300005, "QEV crypto lib is not available: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorX509StoreNameUnknown, 300006, "Cannot create certificate store")
CRYPTO_DEFINE_ERROR(ErrorX509CreateStore, 300007, "Cannot create certificate store")
CRYPTO_DEFINE_ERROR(ErrorX509ImportStore, 300008, "Certificate store import error")
CRYPTO_DEFINE_ERROR(ErrorSSLCreateFilter, 300009, "Cannot create SSL filter")
CRYPTO_DEFINE_ERROR(ErrorSSLCreateContext, 300010, "Cannot create SSL context: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorSSLCreateContextGeneric, 300011, "Cannot create SSL context")
CRYPTO_DEFINE_ERROR(ErrorSSLCreateEngine, 300012, "Cannot create SSL engine: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorSSLHandshake, 300013, "SSL handshake failed: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorSSLHandshakeGeneric, 300014, "SSL handshake failed")
CRYPTO_DEFINE_ERROR(ErrorSSLCertificateValidation, 300015, "SSL certificate validation failed: $ErrorText$")
CRYPTO_DEFINE_ERROR(ErrorEncryptionFailed, 301140, "SSL encryption routine error")
CRYPTO_DEFINE_ERROR(ErrorDecryptionFailed, 301141, "SSL decryption routine error")
