// The host-name check of the engine base: tables of certificates (made
// with the openssl command line) and targets, each compared with
// `openssl x509 -checkhost` for a host name and `-checkip` for an address.
// Where our rule differs from OpenSSL's, the row says so and why. Addresses
// and names with a NUL inside (made with python3-cryptography) are checked
// through the certificates of both back ends.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/SSL/HostNameTesting.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace std::string_literals;
using Crypto::Provider::Provider;
using Crypto::SSL::test::CheckingEngine;

// A certificate of the provider's back end, decoded from a PEM file.
Crypto::X509::CertificateHndl certificateOf(Provider::Type type, const std::string& pemFile) {
    const std::string der = keldor::test::runCommand("openssl x509 -in " + pemFile + " -outform DER");
    Provider* provider = keldor::test::loadedProvider(type);
    if (provider == nullptr) return Crypto::X509::CertificateHndl();
    Crypto::X509::CertificateHndl certificate = provider->X509FromDER(der.data(), der.size());
    // The provider's answer to a shortage is an empty handle as well.
    EXPECT_TRUE(certificate.is_valid()) << "no certificate decoded from " << pemFile;
    return certificate;
}

// A target against a certificate of the command line: our verdict, and why
// OpenSSL's is the other one where it is.
struct VerdictCase {
    const char* target;
    const char* cn;
    const char* san;
    bool matches;
    // Why OpenSSL's verdict is the other one; null when it agrees.
    const char* difference;
    // The target as given to OpenSSL, which reads neither brackets nor the
    // resolver's short forms of an address (and calls what it cannot read
    // a match); null: the target.
    const char* spelledForOpenSSL = nullptr;
};

class HostNameTest : public ::testing::Test {
protected:
    // A certificate with common name cn and subject alternative names san.
    std::string certificate(const std::string& cn, const std::string& san) {
        const std::string pem = dir.path("c" + std::to_string(++count) + ".pem");
        std::string command = "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " +
                              dir.path("k.pem") + " -out " + pem + " -days 1 -subj '/CN=" + cn + "'";
        if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
        keldor::test::runCommand(command + " 2>/dev/null");
        return pem;
    }

    static bool opensslMatches(const std::string& pem, const std::string& target, const char* check) {
        const std::string out =
            keldor::test::runCommand("openssl x509 -in " + pem + " -noout " + check + " '" + target + "'");
        return out.find("does match") != std::string::npos;
    }

    // A certificate per entry, signed by one test CA, with the names
    // taken byte for byte (certs.issue_with_names); name.pem in dir.
    // The common name is UTF-8 text, written in the string type cnType.
    struct Issued {
        std::string name;
        std::string cn;
        std::vector<std::string> dns;
        std::vector<std::string> addresses;
        std::string cnType = "UTF8String";
    };
    void issue(const std::vector<Issued>& certificates);

    // Our verdict over the certificate of the back end of type (none for an
    // empty file name); the refusal's text in message.
    bool ourVerdict(const std::string& pem, const std::string& target, std::string& message,
                    Provider::Type type = Provider::TypeOpenSSL) {
        return Crypto::SSL::test::hostNameVerdict(
            pem.empty() ? Crypto::X509::CertificateHndl() : certificateOf(type, pem), target, message);
    }

    // OpenSSL's -checkhost and our verdict on both back ends.
    void expectVerdicts(const std::string& pem, const char* target, bool matches) {
        EXPECT_EQ(matches, opensslMatches(pem, target, "-checkhost"));
        for (Provider::Type type : keldor::test::testedProviders()) {
            SCOPED_TRACE(type == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax");
            std::string message;
            EXPECT_EQ(matches, ourVerdict(pem, target, message, type)) << message;
        }
    }

    // Each case against OpenSSL's check (-checkhost or -checkip) and our
    // verdict on both back ends.
    void checkAgainstOpenSSL(const std::vector<VerdictCase>& cases, const char* check) {
        for (const VerdictCase& c : cases) {
            SCOPED_TRACE(std::string(c.target) + " / CN=" + c.cn + " / " + c.san);
            const std::string pem = certificate(c.cn, c.san);
            const char* spelled = c.spelledForOpenSSL != nullptr ? c.spelledForOpenSSL : c.target;
            EXPECT_EQ(c.difference == nullptr ? c.matches : !c.matches, opensslMatches(pem, spelled, check))
                << (c.difference != nullptr ? c.difference : "");
            for (Provider::Type type : keldor::test::testedProviders()) {
                SCOPED_TRACE(type == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax");
                std::string message;
                EXPECT_EQ(c.matches, ourVerdict(pem, c.target, message, type)) << message;
            }
        }
    }

    keldor::test::ScratchDirectory dir;
    int count = 0;
};

TEST_F(HostNameTest, AgainstOpenSSLCheckHost) {
    checkAgainstOpenSSL({
        {"db1.zone.test", "x", "DNS:*.zone.test,DNS:other.zone.test", true, nullptr},
        {"other.zone.test", "x", "DNS:*.zone.test,DNS:other.zone.test", true, nullptr},
        // The common name counts only in a certificate without DNS names.
        {"a.b.zone.test", "a.b.zone.test", "DNS:*.zone.test", false, nullptr},
        {"localhost", "localhost", "DNS:other.test", false, nullptr},
        {"localhost", "localhost", "IP:127.0.0.1", true, nullptr},
        {"host1", "cn", "DNS:host2.zone.test,DNS:host3.zone.test", false, nullptr},
        {"host1", "other", "", false, nullptr},
        {"DB1.ZONE.TEST", "x", "DNS:db1.zone.test", true, nullptr},
        {"db1.zone.test", "x", "DNS:DB1.Zone.Test", true, nullptr},
        {"localhost.", "x", "DNS:localhost", false, nullptr},
        {"zone.test", "x", "DNS:*.zone.test", false, nullptr},
        {"a.b.zone.test", "x", "DNS:*.zone.test", false, nullptr},
        {"example.com", "x", "DNS:*.com", false, nullptr},
        {"dbserver.zone.test", "x", "DNS:db*.zone.test", true, nullptr},
        {"db.zone.test", "x", "DNS:db*.zone.test", true, nullptr},
        {"xdb.zone.test", "x", "DNS:*db.zone.test", false,
         "a \"*\" not followed by the label's end is compared literally; OpenSSL takes it as a wildcard"},
        {"**.zone.test", "x", "DNS:**.zone.test", true, nullptr},
        {"x.zone.test", "*.zone.test", "", true, nullptr},
    }, "-checkhost");
}

// An address target on both back ends: IP address entries by their bytes,
// names by their text, never a wildcard.
TEST_F(HostNameTest, AddressesAgainstOpenSSLCheckIp) {
    const char* const namesByText = "a name spelling the address matches it; -checkip reads IP entries only";
    checkAgainstOpenSSL({
        {"127.0.0.1", "x", "IP:127.0.0.1", true, nullptr},
        {"127.0.0.1", "localhost", "DNS:localhost,IP:10.0.0.1,IP:127.0.0.1", true, nullptr},
        {"127.0.0.1", "x", "IP:127.0.0.2,IP:::1", false, nullptr},
        // One address in each of its spellings; a mapped IPv4 address is
        // another (16 bytes).
        {"::1", "x", "IP:0:0:0:0:0:0:0:1", true, nullptr},
        {"0:0:0:0:0:0:0:1", "x", "IP:::1", true, nullptr},
        {"[::1]", "x", "IP:::1", true, nullptr, "::1"},
        {"127.1", "x", "IP:127.0.0.1", true, nullptr, "127.0.0.1"},
        {"::1", "x", "IP:127.0.0.1", false, nullptr},
        {"::ffff:127.0.0.1", "x", "IP:127.0.0.1", false, nullptr},
        // Never a wildcard, in a DNS name or in the common name.
        {"127.0.0.1", "x", "DNS:*.0.0.1", false, nullptr},
        {"127.0.0.1", "*.0.0.1", "", false, nullptr},
        {"10.1.2.3", "x", "DNS:*.1.2.3", false, nullptr},
        {"127.0.0.1", "x", "DNS:127.0.0.1", true, namesByText},
        {"[::1]", "x", "DNS:::1", true, namesByText, "::1"},
        // The common name only in a certificate without DNS names and IP
        // addresses.
        {"127.0.0.1", "127.0.0.1", "", true, namesByText},
        {"127.0.0.1", "127.0.0.1", "DNS:localhost", false, nullptr},
        {"127.0.0.1", "127.0.0.1", "IP:10.0.0.1", false, nullptr},
    }, "-checkip");
}

TEST_F(HostNameTest, RefusalTexts) {
    std::string message;
    EXPECT_FALSE(ourVerdict(certificate("cn", "DNS:host2.zone.test,DNS:host3.zone.test"), "host1", message));
    EXPECT_EQ("SSL certificate validation failed: host name 'host1' does not match names in certificate: "
              "'host2.zone.test, host3.zone.test, cn'",
              message);
    EXPECT_FALSE(ourVerdict(certificate("Other", ""), "host1", message));
    EXPECT_EQ("SSL certificate validation failed: host name 'host1' does not match name in certificate 'other'",
              message);
    EXPECT_FALSE(ourVerdict("", "host1", message));
    EXPECT_EQ("SSL certificate validation failed: could not access peer certificate", message);
    EXPECT_FALSE(ourVerdict("", "", message));
    EXPECT_EQ("SSL certificate validation failed: no host name provided", message);
    // "*" accepts any peer, even one without a certificate.
    EXPECT_TRUE(ourVerdict("", "*", message));
    // IP addresses follow the DNS names, in certificate order.
    EXPECT_FALSE(ourVerdict(certificate("cn", "IP:127.0.0.1,DNS:host2.zone.test,IP:0:0:0:0:0:0:0:1"), "[::2]",
                            message));
    EXPECT_EQ("SSL certificate validation failed: host name '[::2]' does not match names in certificate: "
              "'host2.zone.test, 127.0.0.1, ::1, cn'",
              message);
    EXPECT_FALSE(ourVerdict(certificate("ipsan", "IP:127.0.0.1"), "localhost", message));
    EXPECT_EQ("SSL certificate validation failed: host name 'localhost' does not match names in certificate: "
              "'127.0.0.1, ipsan'",
              message);
}

// An IP address entry of a length no address has (a network: address and
// mask) matches nothing and is shown by its length.
TEST_F(HostNameTest, AnAddressEntryOfAnotherLength) {
    issue({{"network", "x", {}, {"10.0.0.0/8", "::/0"}}});
    const std::string pem = dir.path("network.pem");
    for (const char* target : {"10.0.0.0", "255.0.0.0", "::"}) {
        EXPECT_FALSE(opensslMatches(pem, target, "-checkip")) << target;
        for (Provider::Type type : keldor::test::testedProviders()) {
            std::string message;
            EXPECT_FALSE(ourVerdict(pem, target, message, type)) << target;
            EXPECT_EQ(std::string("SSL certificate validation failed: host name '") + target +
                          "' does not match names in certificate: '<IP address of 8 bytes>, "
                          "<IP address of 32 bytes>, x'",
                      message);
        }
    }
}

// A Python string literal of bytes (a NUL written as \x00).
std::string pythonLiteral(const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string literal = "'";
    for (unsigned char c : text) {
        if (c < 0x20 || c >= 0x7f || c == '\'' || c == '\\') {
            literal += "\\x";
            literal += digits[c >> 4];
            literal += digits[c & 15];
        } else {
            literal += static_cast<char>(c);
        }
    }
    return literal + "'";
}

std::string pythonList(const std::vector<std::string>& texts) {
    std::string list = "[";
    for (const std::string& text : texts) list += pythonLiteral(text) + ", ";
    return list + "]";
}

void HostNameTest::issue(const std::vector<Issued>& certificates) {
    std::string program = "import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                          "/tests/server')\nimport certs\nd = '" + dir.path() +
                          "'\nca = certs._self_signed_ca(d, 'ca', '/CN=Host Name Test CA')\n";
    for (const Issued& c : certificates) {
        program += "certs.issue_with_names(d, ca, '" + c.name + "', b" + pythonLiteral(c.cn) + ".decode(), " +
                   pythonList(c.dns) + ", " + pythonList(c.addresses) + ", '" + c.cnType + "')\n";
    }
    keldor::test::runPython(program);
}

TEST_F(HostNameTest, NamesWithANulMatchNoHost) {
    struct Case {
        std::string cn;
        std::vector<std::string> dns;
        const char* target;
        bool matches;
    };
    const Case cases[] = {
        {"localhost\0.other.test"s, {}, "localhost", false},
        {"localhost\0"s, {}, "localhost", false},
        {"x", {"localhost\0.other.test"s}, "localhost", false},
        {"x", {"localhost\0"s}, "localhost", false},
        {"x", {"*.zone.test\0.other.test"s}, "db.zone.test", false},
        // A DNS name, even one that names no host, rules the common name out.
        {"localhost", {"localhost\0.other.test"s}, "localhost", false},
        {"x", {"other.test", "localhost\0"s}, "localhost", false},
        // A sound name beside one with a NUL still matches.
        {"x", {"localhost\0"s, "localhost"}, "localhost", true},
        {"localhost", {}, "localhost", true},
    };
    std::vector<Issued> certificates;
    for (size_t i = 0; i < std::size(cases); ++i) {
        certificates.push_back({"nul" + std::to_string(i), cases[i].cn, cases[i].dns, {}});
    }
    issue(certificates);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string pem = dir.path("nul" + std::to_string(i) + ".pem");
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.target);
        expectVerdicts(pem, c.target, c.matches);
    }
    // The refusal shows where the name's text ends.
    std::string message;
    EXPECT_FALSE(ourVerdict(dir.path("nul0.pem"), "localhost", message));
    EXPECT_EQ("SSL certificate validation failed: host name 'localhost' does not match name in certificate "
              "'localhost\\0.other.test'",
              message);
    EXPECT_FALSE(ourVerdict(dir.path("nul6.pem"), "localhost", message));
    EXPECT_EQ("SSL certificate validation failed: host name 'localhost' does not match names in certificate: "
              "'other.test, localhost\\0, x'",
              message);
}

// A common name is its text in whatever string type it comes: the bytes of
// a BMPString (UTF-16) or UniversalString (UTF-32) are not the name, and a
// BMPString of six CJK characters spells "db.zone.test" in its bytes.
TEST_F(HostNameTest, CommonNameInEveryStringType) {
    struct Case {
        const char* type;
        const char* cn;
        const char* target;
        bool matches;
    };
    const Case cases[] = {
        {"PrintableString", "localhost", "localhost", true},
        {"BMPString", "localhost", "localhost", true},
        {"UniversalString", "localhost", "localhost", true},
        {"BMPString", "Db.Zone.Test", "db.zone.test", true},
        {"UniversalString", "caf\xC3\xA9.zone.test", "caf\xC3\xA9.zone.test", true},
        {"BMPString", "\xE6\x91\xA2\xE2\xB9\xBA\xE6\xBD\xAE\xE6\x94\xAE\xE7\x91\xA5\xE7\x8D\xB4", "db.zone.test", false},
    };
    std::vector<Issued> certificates;
    for (size_t i = 0; i < std::size(cases); ++i) {
        certificates.push_back({"type" + std::to_string(i), cases[i].cn, {}, {}, cases[i].type});
    }
    issue(certificates);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string pem = dir.path("type" + std::to_string(i) + ".pem");
        SCOPED_TRACE(std::string(c.type) + " " + c.cn);
        expectVerdicts(pem, c.target, c.matches);
    }
}

TEST_F(HostNameTest, WildcardPatterns) {
    for (const char* pattern : {"*.zone.test", "db*.zone.test", "*.a.b"}) {
        EXPECT_TRUE(CheckingEngine::checkForValidWildcard(pattern)) << pattern;
    }
    for (const char* pattern : {"*db.zone.test", "db.*.zone.test", "**.zone.test", "*.com", "*.", "*", "x.zone.test"}) {
        EXPECT_FALSE(CheckingEngine::checkForValidWildcard(pattern)) << pattern;
    }
}

} // namespace
