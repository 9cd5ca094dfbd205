// What the parts of the Ciphrax stand-in share: its certificate and name
// objects and its per-thread error record.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxRAW.hpp"

#define QEV_EXPORT extern "C" __attribute__((visibility("default")))

// A certificate is a counted OpenSSL certificate; a name an OpenSSL name.
struct Crypto::Provider::CiphraxRAW::DName {
    void* name;
};
// The subject and issuer are name objects inside the certificate, as the
// library hands them out: they live as long as the certificate and are not
// freed by the caller.
struct Crypto::Provider::CiphraxRAW::Certificate {
    void* x509;
    int refs;
    DName subject;
    DName issuer;
};

namespace qevstandin {

// Records the calling thread's last error; returns -1.
int setError(int code, const char* text);
// A block of size bytes that the caller gives back with aux_free_String
// (a text) or SsfDELSsfOctetstring (an octet string); null when out of
// memory. The live ones are counted, so tests see one that is not given back.
char* newText(size_t size);
unsigned char* newOctets(size_t size);
void freeOctets(unsigned char* bytes);
// A new certificate object holding x509 with one reference; null when out of memory.
Crypto::Provider::CiphraxRAW::Certificate* wrapCertificate(void* x509);

} // namespace qevstandin

// Clears the calling thread's TLS error record.
void qevstandinClearTlsError();
