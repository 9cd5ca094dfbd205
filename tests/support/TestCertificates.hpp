// The test certificates of the loopback server's helper (tests/server/
// certs.py, over the openssl command line) in a scratch directory of their
// own: CA, server, client, expired, untrusted, key stores and PKCS#12.
//
//   keldor::test::TestCertificates pki;
//   pki.path("ca.pem"), pki.path("client_store.pem"), ...
#pragma once

#include <string>

#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

class TestCertificates {
public:
    TestCertificates() {
        runCommand(std::string(pythonPath()) + " " + sourceDir() + "/tests/server/certs.py " + m_dir.path() +
                   " > /dev/null");
    }
    std::string path(const std::string& name) const { return m_dir.path(name); }
    // Adds the certificates behind a chain larger than one TLS record:
    // longserver.pem/.key, longclient.pem/.key, longclient_store.pem and
    // longchain.pem (the intermediates and the CA).
    void addLongChains() const {
        runCommand(std::string(pythonPath()) + " " + sourceDir() + "/tests/server/certs.py " + m_dir.path() +
                   " --long-chains > /dev/null");
    }

private:
    ScratchDirectory m_dir;
};

}  // namespace keldor::test
