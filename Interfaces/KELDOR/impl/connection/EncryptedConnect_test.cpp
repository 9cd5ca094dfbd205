// An encrypted connect through the connection's connect sequence against
// the loopback test server's TLS listener: the "ENCRYPT" properties reach
// the socket channel, the logon runs over TLS 1.2 and 1.3 with the host
// name as the server name, a certificate refusal fails the connect, and the
// name checked against the certificate is the host named for this connect
// whatever the process connected to before or learned from a topology.
#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/TestCertificates.hpp"

namespace {

using KELDOR::ConnectProperties;
using keldor::test::Ascii;
constexpr const char* User = "TLSUSER";
constexpr const char* Password = "Tls-Secret-3";

class EncryptedConnect : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        ASSERT_TRUE(bed.ok);
        keldor::test::addServerUser(server, User, Password);
    }

    // TLS on the server's port with certificate `name` (server, untrusted)
    // and the given extra settings.
    void serve(const std::string& name, const std::string& extra = "") {
        const std::string answer =
            server.control("\"cmd\": \"set\", \"tls\": {\"cert\": \"" + pki.path(name + ".pem") + "\", \"key\": \"" +
                           pki.path(name + ".key") + "\"" + extra + "}");
        ASSERT_NE(std::string::npos, answer.find("\"ok\": true")) << answer;
        server.control("\"cmd\": \"clear_log\"");
    }

    // An encrypted connect to host, trusting the test CA.
    KELDOR_Retcode connect(const std::string& host) { return connectOn(bed, host, true); }
    KELDOR_Retcode connectOn(keldor::test::ConnectingTestBed& on, const std::string& host, bool validate) {
        ConnectProperties p(on.runtime.global_allocator());
        p.setProperty("ENCRYPT", "TRUE", Ascii);
        p.setProperty("sslCryptoProvider", "openssl", Ascii);
        p.setProperty("sslKeyStore", pki.path("client_store.pem").c_str(), Ascii);
        p.setProperty("sslTrustStore", pki.path("ca.pem").c_str(), Ascii);
        if (!validate) p.setProperty("sslValidateCertificate", "FALSE", Ascii);
        const std::string node = host + ":" + std::to_string(server.ports[0]);
        return on.connection.connect(node.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, p, nullptr);
    }
    std::string log() { return server.control("\"cmd\": \"log\""); }

    keldor::test::TestCertificates pki;
    keldor::test::LoopbackServer server{1};
    keldor::test::ConnectingTestBed bed;
    KELDOR::Connection& c = bed.connection;
};

TEST_F(EncryptedConnect, LogsOnOverTlsWithTheHostAsServerName) {
    for (const char* version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        serve("server", std::string(", \"version\": \"") + version + "\"");
        ASSERT_EQ(KELDOR_OK, connect("localhost")) << bed.errorText();
        EXPECT_TRUE(c.isConnected());
        EXPECT_EQ(server.ports[0], bed.anchorPort());
        EXPECT_STREQ(User, KELDOR::ConnectionTesting::properties(c).getProperty("CURRENTUSER"));
        const std::string entries = log();
        EXPECT_NE(std::string::npos, entries.find("\"server_name\": \"localhost\"")) << entries;
        EXPECT_NE(std::string::npos, entries.find(std::string("\"version\": \"TLSv") + version + "\"")) << entries;
        // The TLS session is established before the logon's first message.
        const size_t established = entries.find("\"event\": \"tls\"");
        const size_t logon = entries.find("\"message_type_name\": \"Connect\"");
        ASSERT_NE(std::string::npos, logon) << entries;
        EXPECT_LT(established, logon) << entries;
        EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    }
}

// Each refusal fails the connect before the logon and says why.
TEST_F(EncryptedConnect, ARefusedCertificateFailsTheConnectAndSaysWhy) {
    struct Case {
        const char* certificate;
        const char* host;
        const char* reason;
    };
    const Case cases[] = {
        {"untrusted", "localhost", "OpenSSL error: "},
        {"untrusted", "localhost", "(unable to get local issuer certificate)"},
        {"expired", "localhost", "(certificate has expired)"},
        {"server", "127.0.0.1", "host name '127.0.0.1' does not match names in certificate: 'localhost, localhost'"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.reason);
        serve(k.certificate);
        EXPECT_EQ(KELDOR_NOT_OK, connect(k.host));
        EXPECT_FALSE(c.isConnected());
        EXPECT_NE(std::string::npos, bed.errorText().find(k.reason)) << bed.errorText();
        EXPECT_EQ(std::string::npos, log().find("\"message_type_name\": \"Connect\""));
    }
}

// One process (one location manager) connects first without verification,
// then with it to the same server under a name the certificate lacks: the
// second connect is refused as in a fresh process, and the name the
// certificate carries is still accepted.
TEST_F(EncryptedConnect, TheCheckedHostIsTheOneNamedForThisConnect) {
    struct Case {
        const char* certificate;  // names only `right`
        const char* earlier;      // connected to first, unverified
        const char* wrong;        // the same server, a name not in the certificate
        const char* right;
    };
    const Case cases[] = {
        {"server", "localhost", "127.0.0.1", "localhost"},
        {"loopback", "127.0.0.1", "localhost", "127.0.0.1"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.earlier);
        serve(k.certificate);
        keldor::test::ConnectingTestBed process;
        ASSERT_EQ(KELDOR_OK, connectOn(process, k.earlier, false)) << process.errorText();
        EXPECT_EQ(KELDOR_OK, process.connection.close(false, false, false));
        EXPECT_EQ(KELDOR_NOT_OK, connectOn(process, k.wrong, true));
        EXPECT_FALSE(process.connection.isConnected());
        const std::string mismatch = std::string("host name '") + k.wrong + "' does not match";
        EXPECT_NE(std::string::npos, process.errorText().find(mismatch)) << process.errorText();
        ASSERT_EQ(KELDOR_OK, connectOn(process, k.right, true)) << process.errorText();
        EXPECT_EQ(KELDOR_OK, process.connection.close(false, false, false));
        // A fresh process refuses the wrong name the same way.
        keldor::test::ConnectingTestBed fresh;
        EXPECT_EQ(KELDOR_NOT_OK, connectOn(fresh, k.wrong, true));
        EXPECT_NE(std::string::npos, fresh.errorText().find(mismatch)) << fresh.errorText();
    }
}

// The server's topology announces its node as "localhost": a later connect
// to 127.0.0.1 still checks 127.0.0.1, never the announced name.
TEST_F(EncryptedConnect, ATopologyAnnouncedNameIsNeverTheCheckedHost) {
    server.control("\"cmd\": \"set\", \"host_name\": \"localhost\"");
    serve("server");
    ASSERT_EQ(KELDOR_OK, connectOn(bed, "127.0.0.1", false)) << bed.errorText();
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(KELDOR_NOT_OK, connectOn(bed, "127.0.0.1", true));
        EXPECT_NE(std::string::npos, bed.errorText().find("host name '127.0.0.1' does not match")) << bed.errorText();
    }
    ASSERT_EQ(KELDOR_OK, connect("localhost")) << bed.errorText();
    EXPECT_EQ(KELDOR_OK, c.close(false, false, false));
    EXPECT_EQ(KELDOR_NOT_OK, connectOn(bed, "127.0.0.1", true));
}

}  // namespace
