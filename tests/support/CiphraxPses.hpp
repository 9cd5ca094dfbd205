// PSE files for the Ciphrax stand-in made from the test certificates over
// the openssl command line (a PSE of the stand-in is an unpassworded
// PKCS#12 bag: key and own certificate, the others trusted), written into
// a secure directory:
//   client.pse   client key and certificate, trusting the test CA
//   trust.pse    the test CA only (no own certificate)
//   server.pse   server key and certificate, trusting the test CA
//   other.pse    trusting another CA only (the one of untrusted.pem)
//   pin.pse      client key and certificate under the PIN "secret"
//
//   keldor::test::makeCiphraxPses(pki, secudir);
#pragma once

#include <string>

#include "tests/support/TestCertificates.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

inline void makeCiphraxPse(const TestCertificates& pki, const std::string& target, const std::string& arguments,
                           const std::string& password = "") {
    runCommand("cd " + pki.path("") + " && openssl pkcs12 -export " + arguments + " -passout pass:" + password +
               " -out " + target + " 2>&1");
}

inline void makeCiphraxPses(const TestCertificates& pki, const std::string& secudir) {
    makeCiphraxPse(pki, secudir + "/client.pse", "-in client.pem -inkey client.key -certfile ca.pem");
    makeCiphraxPse(pki, secudir + "/trust.pse", "-nokeys -in ca.pem");
    makeCiphraxPse(pki, secudir + "/server.pse", "-in server.pem -inkey server.key -certfile ca.pem");
    makeCiphraxPse(pki, secudir + "/other.pse", "-nokeys -in otherca.pem");
    makeCiphraxPse(pki, secudir + "/pin.pse", "-in client.pem -inkey client.key -certfile ca.pem", "secret");
}

} // namespace keldor::test
