// Encrypted socket channels against the loopback test server with TLS: the
// handshake over TLS 1.2 and 1.3, requests through the filter, host-name,
// address and certificate refusals over both loopback addresses, TLS faults
// of the server and mutual TLS. The certificates come from the server's
// helper over the openssl command line.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/EncryptedExchange.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/ServerLog.hpp"
#include "tests/support/SilentListener.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using KELDOR::SocketCommunication;
using keldor::test::openAndExchange;
using keldor::test::Refusal;
using keldor::test::refusalOf;

using keldor::test::alloc;

// The descriptors of this process that are sockets.
std::set<int> openSockets() {
    std::set<int> sockets;
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr) return sockets;
    while (const dirent* entry = ::readdir(dir)) {
        char target[PATH_MAX] = {};
        const std::string link = std::string("/proc/self/fd/") + entry->d_name;
        if (::readlink(link.c_str(), target, sizeof target - 1) > 0 && std::string(target).rfind("socket:", 0) == 0)
            sockets.insert(std::atoi(entry->d_name));
    }
    ::closedir(dir);
    return sockets;
}

class SocketEncryptionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_pki = new keldor::test::TestCertificates();
        s_server = new keldor::test::LoopbackServer(1);
    }
    static void TearDownTestSuite() {
        delete s_server;
        delete s_pki;
    }

    static std::string pki(const std::string& name) { return s_pki->path(name); }

    // TLS on the server with certificate `name` (server.pem, expired.pem, ...).
    void serve(const std::string& name, const std::string& extra = "") {
        const std::string base = name.substr(0, name.size() - 4);
        std::string answer = s_server->control("\"cmd\": \"set\", \"tls\": {\"cert\": \"" + pki(name) +
                                               "\", \"key\": \"" + pki(base + ".key") + "\"" + extra + "}");
        ASSERT_NE(std::string::npos, answer.find("\"ok\": true")) << answer;
        s_server->control("\"cmd\": \"clear_log\"");
    }

    std::string url(const std::string& args, const std::string& keyStore = "client_store.pem",
                    const std::string& host = "127.0.0.1") {
        return "omra:remote://" + host + ":" + std::to_string(s_server->ports.at(0)) +
               "/KELDOR?ENCRYPT=1&sslCryptoProvider=openssl&sslKeyStore=" + pki(keyStore) +
               "&sslTrustStore=" + pki("ca.pem") + args;
    }

    std::string log() { return s_server->control("\"cmd\": \"log\""); }

    static keldor::test::TestCertificates* s_pki;
    static keldor::test::LoopbackServer* s_server;
    keldor::test::TestRuntime runtime;
};

keldor::test::TestCertificates* SocketEncryptionTest::s_pki = nullptr;
keldor::test::LoopbackServer* SocketEncryptionTest::s_server = nullptr;

TEST_F(SocketEncryptionTest, RequestsOverTls12And13WithServerName) {
    ASSERT_TRUE(s_server->running());
    for (const char* version : {"1.2", "1.3"}) {
        SCOPED_TRACE(version);
        serve("server.pem", std::string(", \"version\": \"") + version + "\"");
        // TLS 1.3 sends session tickets after the handshake: the first reply
        // comes behind them.
        openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime);
        const std::string entries = log();
        EXPECT_NE(std::string::npos, entries.find("\"server_name\": \"localhost\"")) << entries;
        EXPECT_NE(std::string::npos, entries.find(std::string("\"version\": \"TLSv") + version + "\"")) << entries;
        EXPECT_NE(std::string::npos, entries.find("\"type\": \"request\"")) << entries;
    }
}

TEST_F(SocketEncryptionTest, RecordsSplitOverSeveralSends) {
    serve("server.pem", ", \"fault\": \"split_records\", \"version\": \"1.2\"");
    openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime);
}

TEST_F(SocketEncryptionTest, ReplyOfManyRecords) {
    serve("server.pem");
    s_server->fault("oversize", "\"size\": 3000000");
    EXPECT_GT(openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime), 3000000u);
}

TEST_F(SocketEncryptionTest, CertificateRefusals) {
    struct Case {
        const char* certificate;
        const char* args;
        int number;
        const char* text;
    };
    const Case cases[] = {
        {"server.pem", "&sslHostNameInCertificate=wrong.test", 300015,
         "host name 'wrong.test' does not match names in certificate: 'localhost, localhost'"},
        {"cnonly.pem", "&sslHostNameInCertificate=other.test", 300015,
         "host name 'other.test' does not match name in certificate 'localhost'"},
        // A name with a NUL inside does not pass for the shorter host name,
        // and the common name counts only without DNS names.
        {"nulcn.pem", "&sslHostNameInCertificate=localhost", 300015,
         "host name 'localhost' does not match name in certificate 'localhost\\0.other.test'"},
        {"nuldns.pem", "&sslHostNameInCertificate=localhost", 300015,
         "host name 'localhost' does not match names in certificate: "
         "'localhost\\0.other.test, localhost\\0.other.test'"},
        {"othersan.pem", "&sslHostNameInCertificate=localhost", 300015,
         "host name 'localhost' does not match names in certificate: 'other.test, localhost'"},
        // The verification result's reason follows the error queue's text.
        {"untrusted.pem", "&sslHostNameInCertificate=localhost", 300015,
         "certificate verify failed (unable to get local issuer certificate)"},
        {"expired.pem", "&sslHostNameInCertificate=localhost", 300015,
         "certificate verify failed (certificate has expired)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        serve(c.certificate);
        SocketCommunication channel(url(c.args).c_str(), runtime, alloc());
        const Refusal refusal = refusalOf([&] { channel.open(10000); });
        EXPECT_EQ(c.number, refusal.number) << refusal.text;
        EXPECT_NE(std::string::npos, refusal.text.find(c.text)) << refusal.text;
        EXPECT_FALSE(channel.isConnected());
    }
    // The host name alone (no sslHostNameInCertificate) is the target.
    serve("cnonly.pem");
    EXPECT_EQ(300015, refusalOf([&] { openAndExchange(url(""), runtime); }).number);
    // Verification off accepts the untrusted server.
    serve("untrusted.pem");
    openAndExchange(url("&sslValidateCertificate=0"), runtime);
}

// A channel to an address checks the address itself: an IP address entry
// with its bytes, or a DNS name spelling it; never a wildcard.
TEST_F(SocketEncryptionTest, ChannelsToAddresses) {
    struct Case {
        const char* certificate;
        const char* host;
        const char* args;
        const char* refusal;  // null: accepted
    };
    const Case cases[] = {
        {"ipsan.pem", "127.0.0.1", "", nullptr},
        {"ipsan.pem", "localhost", "&sslHostNameInCertificate=0:0:0:0:0:0:0:1", nullptr},
        {"ipsan.pem", "localhost", "&sslHostNameInCertificate=[::1]", nullptr},
        {"loopback.pem", "127.0.0.1", "", nullptr},
        {"ipsan.pem", "localhost", "",
         "host name 'localhost' does not match names in certificate: '127.0.0.1, ::1, ipsan'"},
        {"wildip.pem", "127.0.0.1", "",
         "host name '127.0.0.1' does not match names in certificate: '*.0.0.1, wildip'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " " + c.host + c.args);
        serve(c.certificate);
        const std::string channelUrl = url(c.args, "client_store.pem", c.host);
        if (c.refusal == nullptr) {
            openAndExchange(channelUrl, runtime);
            continue;
        }
        const Refusal refusal = refusalOf([&] { openAndExchange(channelUrl, runtime); });
        EXPECT_EQ(300015, refusal.number) << refusal.text;
        EXPECT_NE(std::string::npos, refusal.text.find(c.refusal)) << refusal.text;
    }
}

// Over the IPv6 loopback the target is "::1" as the URL spells it.
TEST_F(SocketEncryptionTest, ChannelsOverTheIpv6Loopback) {
    if (!s_server->listensOnIpv6Loopback()) GTEST_SKIP() << "the host has no IPv6 loopback";
    serve("ipsan.pem");
    openAndExchange(url("", "client_store.pem", "::1"), runtime);
    EXPECT_NE(std::string::npos, log().find("\"type\": \"request\"")) << log();
    serve("server.pem");
    const Refusal refusal = refusalOf([&] { openAndExchange(url("", "client_store.pem", "::1"), runtime); });
    EXPECT_EQ(300015, refusal.number) << refusal.text;
    EXPECT_NE(std::string::npos,
              refusal.text.find("host name '::1' does not match names in certificate: 'localhost, localhost'"))
        << refusal.text;
}

TEST_F(SocketEncryptionTest, ServerFaultsDuringTheHandshake) {
    serve("server.pem", ", \"fault\": \"zero_length_record\"");
    SocketCommunication zero(url("&sslHostNameInCertificate=localhost").c_str(), runtime, alloc());
    const Refusal header = refusalOf([&] { zero.open(10000); });
    EXPECT_EQ(300012, header.number);
    EXPECT_NE(std::string::npos, header.text.find("Received invalid SSL Record Header")) << header.text;

    // A close mid-handshake is the socket's own error (end of stream or reset).
    serve("server.pem", ", \"fault\": \"close_in_handshake\"");
    SocketCommunication closed(url("&sslHostNameInCertificate=localhost").c_str(), runtime, alloc());
    const Refusal close = refusalOf([&] { closed.open(10000); });
    EXPECT_TRUE(close.number == 89008 || close.number == 89006) << close.number << " " << close.text;
    EXPECT_FALSE(closed.isConnected());
}

// A server that accepts but never answers the TLS handshake: the connect
// phase's time-out, not the socket's, and no socket left behind.
TEST_F(SocketEncryptionTest, HandshakeThatNeverEndsIsTheConnectTimeout) {
    keldor::test::SilentListener silent;
    ASSERT_NE(0, silent.port());
    const std::string silentUrl = "omra:remote://127.0.0.1:" + std::to_string(silent.port()) +
                                  "/KELDOR?ENCRYPT=1&sslCryptoProvider=openssl&sslKeyStore=" + pki("client_store.pem") +
                                  "&sslTrustStore=" + pki("ca.pem") + "&sslHostNameInCertificate=localhost";
    SocketCommunication waiting(silentUrl.c_str(), runtime, alloc());
    EXPECT_EQ(200109, keldor::test::errorNumberOf([&] { waiting.open(300); }));
    EXPECT_FALSE(waiting.isConnected());
}

// A close whose TLS close notice cannot go out (the socket was shut for
// writing under it) reports that, and still closes the descriptor.
TEST_F(SocketEncryptionTest, ACloseWhoseCloseNoticeFailsStillClosesTheSocket) {
    serve("server.pem");
    const std::set<int> before = openSockets();
    SocketCommunication channel(url("&sslHostNameInCertificate=localhost").c_str(), runtime, alloc());
    channel.open(10000);
    std::vector<int> opened;
    for (const int fd : openSockets()) {
        if (before.count(fd) == 0) opened.push_back(fd);
    }
    ASSERT_EQ(1u, opened.size());
    ASSERT_EQ(0, ::shutdown(opened[0], SHUT_WR));
    EXPECT_NE(0, keldor::test::errorNumberOf([&] { channel.close(); }));
    EXPECT_EQ(-1, ::fcntl(opened[0], F_GETFD)) << "the descriptor is still open";
}

// A request with no time-out of its own sends without one, whatever the
// last reply's read had: here the server reads the large request only
// after a pause (it replies to the request before it 3 s late), far longer
// than what was left of the last read's time-out of 1.5 s.
TEST_F(SocketEncryptionTest, ASendRunsUnderItsOwnRequestsTimeoutNotTheLastReadsOne) {
    serve("server.pem");
    s_server->control("\"cmd\": \"set\", \"max_request\": 4096");
    SocketCommunication channel(url("&sslHostNameInCertificate=localhost").c_str(), runtime, alloc());
    channel.open(10000);
    std::vector<unsigned char> lookup = keldor::test::tenantLookupRequest("KELDOR");
    // 16 MB announced and sent: more than the socket buffers hold, read
    // and dropped by the server as too large.
    std::vector<unsigned char> large(lookup);
    large.resize(16u << 20);
    const uint32_t varpart = static_cast<uint32_t>(large.size() - 32);
    for (int i = 0; i < 4; ++i) large[12 + i] = static_cast<unsigned char>(varpart >> (8 * i));
    std::vector<unsigned char> buffer(4096);
    const auto send = [&](std::vector<unsigned char>& message, unsigned timeout) {
        void* pieces[1] = {message.data()};
        size_t sizes[1] = {message.size()};
        int64_t time = 0;
        channel.request(pieces, sizes, 1, timeout, time);
    };
    const auto receive = [&](unsigned timeout) {
        void* reply = buffer.data();
        size_t received = 0;
        int64_t time = 0;
        channel.receive(&reply, buffer.size(), received, timeout, time, alloc());
        if (reply != buffer.data()) alloc().deallocate(reply);
        return received;
    };
    send(lookup, 10000);
    EXPECT_GT(receive(1500), 32u);
    s_server->fault("delay", "\"seconds\": 3, \"session\": " + std::to_string(keldor::test::lastSessionNumber(log())));
    send(lookup, support::StopWatch::NoTimeout);
    EXPECT_EQ(0, keldor::test::errorNumberOf([&] { send(large, support::StopWatch::NoTimeout); }));
    EXPECT_GT(receive(support::StopWatch::NoTimeout), 32u);
    EXPECT_GT(receive(support::StopWatch::NoTimeout), 32u) << "the refusal of the large request";
    channel.close();
    s_server->control("\"cmd\": \"set\", \"max_request\": 2147483679");
}

// A handshake whose every piece arrives within a read time-out still ends
// at the connect time-out: the limit is the time left, not per read.
TEST_F(SocketEncryptionTest, ADripFedHandshakeEndsAtTheConnectTimeout) {
    serve("server.pem", ", \"fault\": \"drip_handshake\", \"version\": \"1.2\"");
    SocketCommunication channel(url("&sslHostNameInCertificate=localhost").c_str(), runtime, alloc());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(200109, keldor::test::errorNumberOf([&] { channel.open(1000); }));
    const auto took = std::chrono::steady_clock::now() - started;
    // The drip takes about 4 s; the limit ends it after about 1 s.
    EXPECT_LT(took, std::chrono::milliseconds(2500));
    EXPECT_FALSE(channel.isConnected());
}

TEST_F(SocketEncryptionTest, MutualTls) {
    serve("server.pem", ", \"client_ca\": \"" + pki("ca.pem") + "\"");
    openAndExchange(url("&sslHostNameInCertificate=localhost"), runtime);
    EXPECT_NE(std::string::npos, log().find("\"client_certificate\": true"));
    // A client certificate of another CA: the server refuses it (with TLS
    // 1.3 the refusal arrives after the client's handshake has finished).
    serve("server.pem", ", \"client_ca\": \"" + pki("ca.pem") + "\"");
    EXPECT_NE(0, keldor::test::errorNumberOf([&] {
        openAndExchange(url("&sslHostNameInCertificate=localhost", "untrusted_store.pem"), runtime);
    }));
}

// A certificate chain larger than one TLS record, from the server or (in
// mutual TLS) from the client: the whole flight goes out and the handshake
// ends, well within the bound of each step.
TEST_F(SocketEncryptionTest, CertificateChainsLargerThanOneRecord) {
    s_pki->addLongChains();
    struct Case {
        const char* name;
        const char* certificate;
        bool clientCertificate;
        const char* keyStore;
    } cases[] = {
        {"server chain", "longserver.pem", false, "client_store.pem"},
        {"client chain", "server.pem", true, "longclient_store.pem"},
    };
    for (const char* version : {"1.2", "1.3"}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + " TLS " + version);
            std::string extra = std::string(", \"version\": \"") + version + "\"";
            if (c.clientCertificate) extra += ", \"client_ca\": \"" + pki("ca.pem") + "\"";
            serve(c.certificate, extra);
            EXPECT_EQ(0, keldor::test::errorNumberOf([&] {
                openAndExchange(url("&sslHostNameInCertificate=localhost", c.keyStore), runtime, 5000);
            }));
            if (c.clientCertificate) {
                EXPECT_NE(std::string::npos, log().find("\"client_certificate\": true"));
            }
        }
    }
}

} // namespace
