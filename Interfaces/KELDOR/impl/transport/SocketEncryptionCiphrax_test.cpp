// Encrypted socket channels over the Ciphrax stand-in against the loopback
// test server with TLS: the same verdicts as over OpenSSL (wrong host name
// or address, untrusted CA and expired certificate refused with 300015),
// the server name seen by the server, the handshake traces, and the key
// store as a PSE made from the same certificates. The certificates and PSEs
// come from the openssl command line.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"
#include "tests/support/CiphraxPses.hpp"
#include "tests/support/EncryptedExchange.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using KELDOR::SocketCommunication;
using keldor::test::openAndExchange;
using keldor::test::Refusal;
using keldor::test::refusalOf;

using keldor::test::alloc;

// Runs encrypted channels with the ciphrax provider against one loopback server and one set of
// certificates shared by the whole suite. A test first calls serve() to choose the server's
// certificate and behaviour, then opens a channel to an address from url(), and may read log() for
// what the server saw. The server's settings outlive a test, so each test has to call serve()
// before it connects.
class SocketEncryptionCiphraxTest : public ::testing::Test {
protected:
    // The order counts: the PSEs are made from the files of s_pki, so the certificates must exist
    // first, and SECUDIR must be set by the time it is read here.
    static void SetUpTestSuite() {
        keldor::test::useCiphraxStandIn();
        s_pki = new keldor::test::TestCertificates();
        keldor::test::makeCiphraxPses(*s_pki, ::getenv("SECUDIR"));
        s_server = new keldor::test::LoopbackServer(1);
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_pki;
    }

    // The name must end in a four-character extension, which is cut off to find the key:
    // "server.pem" gives "server" and so "server.key". The extra text is spliced as raw JSON into
    // the tls object behind the key, so it has to begin with a comma. A failed ASSERT returns from
    // this helper only, not from the calling test.
    void serve(const std::string& name, const std::string& extra = "") {
        const std::string base = name.substr(0, name.size() - 4);
        std::string answer = s_server->control("\"cmd\": \"set\", \"tls\": {\"cert\": \"" + s_pki->path(name) +
                                               "\", \"key\": \"" + s_pki->path(base + ".key") + "\"" + extra + "}");
        ASSERT_NE(std::string::npos, answer.find("\"ok\": true")) << answer;
        // Cleared after the new setting is accepted, so that a later log() cannot be satisfied by
        // entries of an earlier connection.
        s_server->control("\"cmd\": \"clear_log\"");
    }

    // The key store is a PSE name relative to SECUDIR; the PSE is the trust
    // store as well.
    std::string url(const std::string& args, const std::string& pse = "client.pse",
                    const std::string& host = "127.0.0.1") {
        // The args go last and each must bring its own "&". An IPv6 host is inserted without
        // brackets, so "::1" is followed directly by a colon and the port.
        return "omra:remote://" + host + ":" + std::to_string(s_server->ports.at(0)) +
               "/KELDOR?ENCRYPT=1&sslCryptoProvider=ciphrax&sslKeyStore=" + pse + "&sslTrustStore=" + pse + args;
    }

    std::string log() { return s_server->control("\"cmd\": \"log\""); }

    // Static because SetUpTestSuite runs once, before any fixture object exists; the runtime below
    // is new for each test.
    static keldor::test::TestCertificates* s_pki;
    static keldor::test::LoopbackServer* s_server;
    keldor::test::TestRuntime runtime;
};

keldor::test::TestCertificates* SocketEncryptionCiphraxTest::s_pki = nullptr;
keldor::test::LoopbackServer* SocketEncryptionCiphraxTest::s_server = nullptr;

TEST_F(SocketEncryptionCiphraxTest, RequestsOverTls12And13WithServerNameAndTraces) {
    ASSERT_TRUE(s_server->running());
    for (const char* version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        // For "1.2" the extra text becomes , "version": "1.2" and pins the server to that version.
        serve("server.pem", std::string(", \"version\": \"") + version + "\"");
        // Created anew in each round, so the traces of the 1.2 handshake cannot satisfy the checks
        // for 1.3.
        keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Info);
        openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime);
        const std::string entries = log();
        EXPECT_NE(std::string::npos, entries.find("\"server_name\": \"localhost\"")) << entries;
        EXPECT_NE(std::string::npos, entries.find(std::string("\"version\": \"TLSv") + version + "\"")) << entries;
        EXPECT_TRUE(trace.contains("SSL SNI set to: localhost")) << trace.text();
        // At the start the DN is that of the client's own certificate, taken from the key store.
        EXPECT_TRUE(trace.contains("EXTERNAL: Starting handshake (DN=CN=client, issuer=O=Keldor Tests, "
                                   "CN=Keldor Test CA, keystore=" +
                                   std::string(::getenv("SECUDIR")) + "/client.pse)"))
            << trace.text();
        // At the end the DN is the server's. The text is matched verbatim, the doubled word
        // included, and stops before the key store's path.
        EXPECT_TRUE(trace.contains("EXTERNAL: successfully finished finished handshake (DN=CN=localhost, "
                                   "issuer=O=Keldor Tests, CN=Keldor Test CA, keystore="))
            << trace.text();
    }
}

TEST_F(SocketEncryptionCiphraxTest, RecordsSplitAndManyRecords) {
    serve("server.pem", ", \"fault\": \"split_records\", \"version\": \"1.2\"");
    openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime);
    serve("server.pem");
    // A TLS record carries at most 16384 bytes of plaintext, so a reply of more than 3000000 bytes
    // spans at least 184 records.
    s_server->fault("oversize", "\"size\": 3000000");
    EXPECT_GT(openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime), 3000000u);
}

TEST_F(SocketEncryptionCiphraxTest, CertificateRefusals) {
    struct Case {
        const char* certificate;
        const char* args;
        const char* pse;
        const char* text;
    };
    // Name mismatches list the certificate's names, the common name last: othersan.pem is refused
    // although its common name is localhost, because it has a DNS name. Chain failures are
    // recognised by error 9 alone.
    const Case cases[] = {
        {"server.pem", "&sslHostNameInCertificate=wrong.test", "client.pse",
         "host name 'wrong.test' does not match names in certificate: 'localhost, localhost'"},
        {"cnonly.pem", "&sslHostNameInCertificate=other.test", "client.pse",
         "host name 'other.test' does not match name in certificate 'localhost'"},
        {"nulcn.pem", "&sslHostNameInCertificate=localhost", "client.pse",
         "host name 'localhost' does not match name in certificate 'localhost\\0.other.test'"},
        {"nuldns.pem", "&sslHostNameInCertificate=localhost", "client.pse",
         "host name 'localhost' does not match names in certificate: "
         "'localhost\\0.other.test, localhost\\0.other.test'"},
        {"othersan.pem", "&sslHostNameInCertificate=localhost", "client.pse",
         "host name 'localhost' does not match names in certificate: 'other.test, localhost'"},
        {"untrusted.pem", "&sslHostNameInCertificate=localhost", "client.pse", "SSL error [9]: "},
        {"expired.pem", "&sslHostNameInCertificate=localhost", "trust.pse", "SSL error [9]: "},
        // A PSE that trusts only another CA refuses the good server too.
        {"server.pem", "&sslHostNameInCertificate=localhost", "other.pse", "SSL error [9]: "},
    };
    for (const Case& c : cases) {
        // Both names are needed to tell the cases apart, as server.pem appears with client.pse and
        // with other.pse.
        SCOPED_TRACE(c.certificate + std::string(" ") + c.pse);
        serve(c.certificate);
        // The channel is held here, outside the lambda, so that its state can still be asked after
        // open has thrown.
        SocketCommunication channel(url(c.args, c.pse).c_str(), runtime, alloc());
        const Refusal refusal = refusalOf([&] { channel.open(10000); });
        EXPECT_EQ(300015, refusal.number) << refusal.text;
        EXPECT_NE(std::string::npos, refusal.text.find(c.text)) << refusal.text;
        EXPECT_FALSE(channel.isConnected());
    }
    // Verification off accepts the untrusted server.
    serve("untrusted.pem");
    // With validation off, encryptionSettings sets no target name either, so neither the issuer
    // nor the name is checked.
    openAndExchange(url("&sslValidateCertificate=0"), runtime);
}

// The library's certificate carries the IP address entries: a channel to
// an address is checked against them, over both loopback addresses.
TEST_F(SocketEncryptionCiphraxTest, ChannelsToAddresses) {
    serve("ipsan.pem");
    // Without sslHostNameInCertificate the target is the URL's host, here the address 127.0.0.1.
    openAndExchange(url(""), runtime);
    serve("wildip.pem");
    const Refusal wildcard = refusalOf([&] { openAndExchange(url(""), runtime); });
    EXPECT_EQ(300015, wildcard.number) << wildcard.text;
    EXPECT_NE(std::string::npos,
              wildcard.text.find("host name '127.0.0.1' does not match names in certificate: '*.0.0.1, wildip'"))
        << wildcard.text;
    // Skipping returns from the test here, after the IPv4 checks have already run.
    if (!s_server->listensOnIpv6Loopback()) GTEST_SKIP() << "the host has no IPv6 loopback";
    serve("ipsan.pem");
    openAndExchange(url("", "client.pse", "::1"), runtime);
}

TEST_F(SocketEncryptionCiphraxTest, KeyStoreFaults) {
    // The server gets a good certificate, so the refusal below can only come from the client's key
    // store.
    serve("server.pem");
    // A PSE under a PIN cannot be loaded: the context is refused.
    SocketCommunication pin(url("&sslHostNameInCertificate=localhost", "pin.pse").c_str(), runtime, alloc());
    const Refusal locked = refusalOf([&] { pin.open(10000); });
    // A key store that cannot be loaded has its own number, 300010, apart from the 300015 of a
    // refused certificate.
    EXPECT_EQ(300010, locked.number) << locked.text;
    EXPECT_NE(std::string::npos, locked.text.find("Error in api.SSL_CTX_set_default_pse_by_name - SSL error [101]"))
        << locked.text;
}

TEST_F(SocketEncryptionCiphraxTest, MutualTls) {
    serve("server.pem", ", \"client_ca\": \"" + s_pki->path("ca.pem") + "\"");
    openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime);
    // The exchange also succeeds when no client certificate is requested, so only the server's log
    // proves that one was presented.
    EXPECT_NE(std::string::npos, log().find("\"client_certificate\": true"));
}

// A certificate chain larger than one TLS record, from the server or (in
// mutual TLS) from the client: the whole flight goes out and the handshake
// ends, well within the bound of each step.
TEST_F(SocketEncryptionCiphraxTest, CertificateChainsLargerThanOneRecord) {
    // Must come before the PSE is made, which reads the longclient and longchain files.
    s_pki->addLongChains();
    keldor::test::makeCiphraxPse(*s_pki, std::string(::getenv("SECUDIR")) + "/longclient.pse",
                                 "-in longclient.pem -inkey longclient.key -certfile longchain.pem");
    struct Case {
        const char* name;
        const char* certificate;
        // Whether the server is given a client CA and so asks for the client's chain.
        bool clientCertificate;
        const char* pse;
    } cases[] = {
        {"server chain", "longserver.pem", false, "client.pse"},
        {"client chain", "server.pem", true, "longclient.pse"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string extra;
        if (c.clientCertificate) extra = ", \"client_ca\": \"" + s_pki->path("ca.pem") + "\"";
        serve(c.certificate, extra);
        // Catching the error as a number lets the second case run even if the first one times out.
        EXPECT_EQ(0, keldor::test::errorNumberOf([&] {
            openAndExchange(url("&sslHostNameInCertificate=localhost", c.pse), runtime, 5000);
        }));
        if (c.clientCertificate) {
            EXPECT_NE(std::string::npos, log().find("\"client_certificate\": true"));
        }
    }
}

} // namespace
