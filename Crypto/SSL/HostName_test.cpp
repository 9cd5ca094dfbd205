// The host-name check of the engine base, one table of certificates (made
// with the openssl command line) and targets, each compared with
// `openssl x509 -checkhost`. Where our rule differs from OpenSSL's, the
// row says so and why. Names with a NUL inside (made with
// python3-cryptography) are checked through the certificates of both back
// ends.
#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/SSL/Context.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace std::string_literals;
using Crypto::Provider::Provider;

ubxc::allocator& alloc() { return Crypto::getAllocator(); }

// A certificate of the provider's back end, decoded from a PEM file.
Crypto::X509::CertificateHndl certificateOf(Provider::Type type, const std::string& pemFile) {
    const std::string der = keldor::test::runCommand("openssl x509 -in " + pemFile + " -outform DER");
    Provider* provider = keldor::test::loadedProvider(type);
    if (provider == nullptr) return Crypto::X509::CertificateHndl();
    return provider->X509FromDER(der.data(), der.size());
}

// An engine with the given peer certificate, exposing the base's checks.
class CheckingEngine : public Crypto::SSL::Engine {
public:
    CheckingEngine(Crypto::Configuration* configuration, Crypto::X509::CertificateHndl certificate)
        : Engine(alloc()), m_Configuration(configuration), m_Certificate(std::move(certificate)) {}
    Result getHandshakeStatus() const override { return Finished; }
    size_t getPacketBufferSize() const override { return 16384; }
    Crypto::SSL::ContextHndl getContext() const override { return Crypto::SSL::ContextHndl(); }
    Crypto::Configuration* getConfiguration() const override { return m_Configuration; }
    Crypto::X509::CertificateHndl getPeerCertificate() const override { return m_Certificate; }
    bool getCipherSuite(ubxc::basic_string<char>&) override { return false; }
    Type getType() const override { return TypeInitiator; }
    void getErrorDescription(ubxc::basic_string<char>&) override {}
    void cleanErrorStack() override {}
    void shutdown(void*&, size_t&) override {}

    using Engine::checkForValidWildcard;
    using Engine::validateHostName;

protected:
    Result evaluate(const void*, size_t, void*&, size_t&) override { return Finished; }
    Result encrypt(const void*, size_t, void*&, size_t&) override { return Ok; }
    Result decrypt(const void*, size_t, void*&, size_t&) override { return Ok; }

private:
    Crypto::Configuration* m_Configuration;
    Crypto::X509::CertificateHndl m_Certificate;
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

    static bool opensslMatches(const std::string& pem, const std::string& target) {
        const std::string out =
            keldor::test::runCommand("openssl x509 -in " + pem + " -noout -checkhost '" + target + "'");
        return out.find("does match") != std::string::npos;
    }

    // Our verdict over the certificate of the back end of type (none for an
    // empty file name); the refusal's text in message.
    bool ourVerdict(const std::string& pem, const std::string& target, std::string& message,
                    Provider::Type type = Provider::TypeOpenSSL) {
        Crypto::ConfigurationHndl configuration = Crypto::Configuration::create(alloc());
        configuration->setTargetPrincipalName(target.c_str());
        CheckingEngine* engine = new (alloc().allocate(sizeof(CheckingEngine)))
            CheckingEngine(configuration.get(), pem.empty() ? Crypto::X509::CertificateHndl() : certificateOf(type, pem));
        auto handle = Crypto::X509::adoptReference<CheckingEngine>(engine);
        try {
            engine->validateHostName();
            return true;
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(300015, e.error_no());
            message = keldor::test::firstMessage(e);
            return false;
        }
    }

    keldor::test::ScratchDirectory dir;
    int count = 0;
};

TEST_F(HostNameTest, AgainstOpenSSLCheckHost) {
    struct Case {
        const char* target;
        const char* cn;
        const char* san;
        bool matches;
        // Why OpenSSL's verdict is the other one; null when it agrees.
        const char* difference;
    };
    const Case cases[] = {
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
        {"127.0.0.1", "localhost", "IP:127.0.0.1", false, nullptr},
        {"127.0.0.1", "127.0.0.1", "", true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " / CN=" + c.cn + " / " + c.san);
        const std::string pem = certificate(c.cn, c.san);
        std::string message;
        EXPECT_EQ(c.matches, ourVerdict(pem, c.target, message)) << message;
        EXPECT_EQ(c.difference == nullptr ? c.matches : !c.matches, opensslMatches(pem, c.target))
            << (c.difference != nullptr ? c.difference : "");
    }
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
    std::string program = "import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                          "/tests/server')\nimport certs\nd = '" + dir.path() +
                          "'\nca = certs._self_signed_ca(d, 'ca', '/CN=Host Name Test CA')\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        program += "certs.issue_with_names(d, ca, 'nul" + std::to_string(i) + "', " + pythonLiteral(cases[i].cn) + ", [";
        for (const std::string& name : cases[i].dns) program += pythonLiteral(name) + ", ";
        program += "])\n";
    }
    keldor::test::runPython(program);
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string pem = dir.path("nul" + std::to_string(i) + ".pem");
        SCOPED_TRACE("case " + std::to_string(i) + ": " + c.target);
        EXPECT_EQ(c.matches, opensslMatches(pem, c.target));
        for (Provider::Type type : keldor::test::testedProviders()) {
            SCOPED_TRACE(type == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax");
            std::string message;
            EXPECT_EQ(c.matches, ourVerdict(pem, c.target, message, type)) << message;
        }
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

TEST_F(HostNameTest, WildcardPatterns) {
    for (const char* pattern : {"*.zone.test", "db*.zone.test", "*.a.b"}) {
        EXPECT_TRUE(CheckingEngine::checkForValidWildcard(pattern)) << pattern;
    }
    for (const char* pattern : {"*db.zone.test", "db.*.zone.test", "**.zone.test", "*.com", "*.", "*", "x.zone.test"}) {
        EXPECT_FALSE(CheckingEngine::checkForValidWildcard(pattern)) << pattern;
    }
}

} // namespace
