// The registered error codes of the crypto and TLS layers (300001..300015,
// 301140, 301141). Each accessor builds and registers its code on the first
// call; a thrower builds a ubxc::exception from the code and, where the
// template has "$ErrorText$", attaches the text argument "ErrorText".
#pragma once

#include "ubx/base/error_code.hpp"

#define CRYPTO_DECLARE_ERROR(name) const ::ubxc::impl::ErrorCodeImpl& Crypto__##name()

CRYPTO_DECLARE_ERROR(ErrorSSLConfiguration);
CRYPTO_DECLARE_ERROR(ErrorOpenSSLNotAvailable);
CRYPTO_DECLARE_ERROR(ErrorOpenSSLNotAvailableGeneric);
CRYPTO_DECLARE_ERROR(ErrorMSCryptoAPINotAvailable);
CRYPTO_DECLARE_ERROR(ErrorQEVCryptoLibNotAvailable);
CRYPTO_DECLARE_ERROR(ErrorX509StoreNameUnknown);
CRYPTO_DECLARE_ERROR(ErrorX509CreateStore);
CRYPTO_DECLARE_ERROR(ErrorX509ImportStore);
CRYPTO_DECLARE_ERROR(ErrorSSLCreateFilter);
CRYPTO_DECLARE_ERROR(ErrorSSLCreateContext);
CRYPTO_DECLARE_ERROR(ErrorSSLCreateContextGeneric);
CRYPTO_DECLARE_ERROR(ErrorSSLCreateEngine);
CRYPTO_DECLARE_ERROR(ErrorSSLHandshake);
CRYPTO_DECLARE_ERROR(ErrorSSLHandshakeGeneric);
CRYPTO_DECLARE_ERROR(ErrorSSLCertificateValidation);
CRYPTO_DECLARE_ERROR(ErrorEncryptionFailed);
CRYPTO_DECLARE_ERROR(ErrorDecryptionFailed);
