// Shared by the sweep of the TLS context and engine (ContextSweepRows.cpp)
// and that of the certificate stores (X509/CertificateStoreSweepRows.cpp):
// the test certificates and PSEs, made once for the process with both
// providers loaded, the subject of a certificate as text, an allocator
// given by reference, and the names the rows use.
#pragma once

#include <stdlib.h>

#include <memory>
#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/ProviderSweepTesting.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "tests/support/CiphraxPses.hpp"
#include "tests/support/EntrySweep.hpp"
#include "tests/support/SweepRows.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test::tls {

using Crypto::Provider::Provider;
using sweep::entry;
using sweep::Held;
using sweep::Rows;
using sweep::Variant;
using Text = ubxc::basic_string<char>;

inline ubxc::allocator& alloc() {
    return Crypto::getAllocator();
}

// An allocator as a call takes it, by reference; the caller keeps it alive.
inline Held<ubxc::allocator> byReference(ubxc::allocator& allocator) {
    return {std::shared_ptr<ubxc::allocator>(&allocator, [](ubxc::allocator*) {})};
}

// The certificates of tests/server/certs.py, the PSEs of CiphraxPses.hpp
// in the secure directory, and a PKCS#12 bundle of the client without a
// passphrase (open.p12). The default configuration's external context,
// whose trust store the OpenSSL stores look up and validate against, is an
// OpenSSL one over the test CA.
struct Pki {
    Pki() {
        loadedProvider(Crypto::Provider::Provider::TypeCiphrax);
        loadedProvider(Crypto::Provider::Provider::TypeOpenSSL);
        secudir = ::getenv("SECUDIR");
        makeCiphraxPses(certificates, secudir);
        runCommand("cd " + certificates.path("") +
                   " && openssl pkcs12 -export -in client.pem -inkey client.key -passout pass: "
                   "-out open.p12 2>&1");
        Crypto::ConfigurationHndl defaults = Crypto::Configuration::getConfiguration();
        defaults->setProviderType(Crypto::Provider::Provider::TypeOpenSSL);
        defaults->setExternalKeyStoreName(certificates.path("client_store.pem").c_str());
        defaults->setExternalTrustStoreName(certificates.path("ca.pem").c_str());
    }
    std::string path(const std::string& name) const { return certificates.path(name); }
    std::string pse(const std::string& name) const { return secudir + "/" + name; }
    std::string der(const std::string& pem) const {
        return runCommand("openssl x509 -in " + path(pem) + " -outform DER");
    }

    TestCertificates certificates;
    std::string secudir;
};

inline const Pki& pki() {
    static const Pki made;
    return made;
}

// The subject of a certificate as text; "" for none.
inline std::string subjectOf(const Crypto::X509::CertificateHndl& certificate) {
    if (!certificate.is_valid()) return "";
    Crypto::X509::PrincipalHndl subject = certificate->getSubject();
    if (!subject.is_valid()) return "";
    ubxc::basic_string<char> name(alloc());
    subject->getName(name);
    return name.c_str();
}

// The rows of each interface, over both providers.
sweep::Rows contextRows();
sweep::Rows storeRows();

}  // namespace keldor::test::tls
