// An encrypted connect through the connection's connect sequence against
// the loopback test server's TLS listener: the "ENCRYPT" properties reach
// the socket channel, the logon runs over TLS 1.2 and 1.3 with the host
// name as the server name, and a certificate refusal fails the connect.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/TestCertificates.hpp"

namespace {

using KELDOR::ConnectProperties;
constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;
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
    KELDOR_Retcode connect(const std::string& host) {
        ConnectProperties p(bed.runtime.global_allocator());
        p.setProperty("ENCRYPT", "TRUE", Ascii);
        p.setProperty("sslCryptoProvider", "openssl", Ascii);
        p.setProperty("sslKeyStore", pki.path("client_store.pem").c_str(), Ascii);
        p.setProperty("sslTrustStore", pki.path("ca.pem").c_str(), Ascii);
        const std::string node = host + ":" + std::to_string(server.ports[0]);
        return c.connect(node.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, p, nullptr);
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
        EXPECT_STREQ(User, c.m_properties.getProperty("CURRENTUSER"));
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

TEST_F(EncryptedConnect, AnUntrustedServerFailsTheConnect) {
    serve("untrusted");
    EXPECT_EQ(KELDOR_NOT_OK, connect("localhost"));
    EXPECT_FALSE(c.isConnected());
    EXPECT_NE(std::string::npos, bed.errorText().find("OpenSSL error: ")) << bed.errorText();
    EXPECT_EQ(std::string::npos, log().find("\"message_type_name\": \"Connect\""));
}

}  // namespace
