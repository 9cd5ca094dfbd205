// The OpenSSL calls of the stand-in's TLS, certificate and PSE parts,
// reached through a table of their own (libssl opened with local symbols),
// so that the stand-in's exported SSL_* and BIO_* names never meet
// OpenSSL's.
#pragma once

#include <cstddef>

namespace qevstandin {

struct SslTable {
#define QEV_OSSL(ret, name, args) ret(*name) args;
#include "tests/standins/qevcrypto/ossl_functions.inc"
#undef QEV_OSSL
};

// The table, loaded on first use; null when libssl.so.3 is missing.
SslTable* ossl();

// OpenSSL constants the stand-in uses.
constexpr int kSslErrorNone = 0, kSslErrorSsl = 1, kSslErrorWantRead = 2, kSslErrorWantWrite = 3,
              kSslErrorSyscall = 5, kSslErrorZeroReturn = 6;
constexpr int kNidSubjectAltName = 85;
constexpr int kGenDns = 2;
constexpr int kGenIPAddress = 7;
constexpr unsigned long kNameFlags = 1ul | 2ul | 0x10ul | 0x100ul | 0x200ul | (2ul << 16) | (1ul << 20);

} // namespace qevstandin
