// The enumerations of the crypto providers that the certificate and TLS
// interfaces share: the back-end type, and the hash and signature kinds of
// signing and verification.
#pragma once

namespace Crypto::Provider {

struct ProviderTypes {
    enum Type { TypeMSCrypto = 0, TypeOpenSSL = 1, TypeCiphrax = 2, None = 3 };
    enum HashType { MD5 = 0, SHA1 = 1, SHA256 = 2, DSS1 = 3, SHA384 = 4, SHA512 = 5 };
    enum SignType { RSA = 0, DSA = 1 };
};

} // namespace Crypto::Provider
