// The Kerberos logon end to end: a physical connection logs on with the
// default credential cache (kinit in a private MIT realm) to the loopback
// test server, which accepts with python3-gssapi over the realm's keytab.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Kerberos/KerberosLogonSettings.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "api/Communication/Protocol/Packet.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KerberosRealm.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/SessionTestBed.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using KELDOR::PhysicalConnection;
namespace P = Communication::Protocol;

using keldor::test::alloc;
KELDOR::EncodedString ascii(const char* s) { return KELDOR::EncodedString(s, KELDOR_StringEncodingType::Ascii, alloc()); }

class KerberosLogonTest : public ::testing::Test, protected keldor::test::SessionTestBed {
protected:

    void SetUp() override {
        ASSERT_TRUE(m_realm->running());
        m_realm->kinit(true);
    }

    // A server offering Kerberos and session cookies that maps alice to its user.
    void configure(keldor::test::LoopbackServer& server) {
        server.control("\"cmd\": \"set\", \"methods\": [\"GSS\", \"SessionCookie\", \"SCRAMSHA256\"]");
        server.control("\"cmd\": \"gss_external_name\", \"principal\": \"" + m_realm->user() + "\", \"user\": \"" +
                       server.user + "\"");
    }

    ubxc::smart_ptr<PhysicalConnection> open(const std::string& host, int port) {
        unsigned system = manager.getSystemIndex(ascii((host + ":" + std::to_string(port)).c_str()), ascii(""));
        KELDOR::LocationPtr location;
        manager.getAddressByIndex(system, 0, location);
        ubxc::smart_ptr<PhysicalConnection> p;
        new (p, alloc()) PhysicalConnection(1, &connection, connection.getHostname(), manager, static_cast<int>(system),
                                            location, error, services);
        KELDOR::ServerVersionInfo info;
        support::StopWatch sw(10000);
        EXPECT_EQ(KELDOR_OK, p->open(ascii("KELDOR"), properties, info, error, sw)) << errorText();
        return p;
    }

    // The error the last open or logon reported, for the assertions.
    std::string errorText() const { return error.getErrorText() != nullptr ? error.getErrorText() : ""; }

    // Whether the server accepted the logon; cookie receives the session cookie.
    bool logOn(PhysicalConnection& p, const char* user, std::string& cookie) {
        error.clear();
        char buffer[33] = {};
        std::memcpy(buffer, cookie.data(), std::min<size_t>(cookie.size(), 32));
        void* reply = nullptr;
        support::StopWatch sw(10000);
        KELDOR::EncodedString name = ascii(user);
        KELDOR_Retcode rc = p.authenticate(name, ascii(""), buffer, cookie.size(), 32, &reply, sw, error, nullptr);
        if (rc != KELDOR_OK || reply == nullptr) return false;
        P::ReplyPacket packet(static_cast<P::RawPacket*>(reply));
        bool accepted = packet.GetFirstSegment().FindPart(P::PartKind_Error).isEmpty();
        p.allocator().deallocate(reply);
        cookie.assign(buffer, strnlen(buffer, 32));
        return accepted;
    }

    // A Kerberos logon (no user name, no password) over a new connection to host.
    bool logOnTo(const std::string& host, int port) {
        std::string cookie;
        auto p = open(host, port);
        return logOn(*p, "", cookie);
    }

    std::string logons(keldor::test::LoopbackServer& server) {
        return server.control("\"cmd\": \"gss_logons\"");
    }

    // The service principals the server's accepted logons were for, in order
    // (the ticket's server, as the acceptor's context names it).
    std::vector<std::string> targets(keldor::test::LoopbackServer& server) {
        const std::string log = logons(server);
        const std::string key = "\"target\": \"";
        std::vector<std::string> found;
        for (size_t at = log.find(key); at != std::string::npos; at = log.find(key, at + 1)) {
            const size_t begin = at + key.size();
            found.push_back(log.substr(begin, log.find('"', begin) - begin));
        }
        return found;
    }

    // A whole connect to host through manager: with user and password, or a
    // Kerberos logon when user is empty.
    KELDOR_Retcode connectTo(KELDOR::LocationManager& locations, const std::string& host, int port, const char* user,
                             const char* password, std::string& failure) {
        bool ok = true;
        KELDOR::Connection c{controller, runtime, alloc(), ok, &locations, &services};
        if (!ok) {
            // A construction that found no memory says so in its error.
            const char* text = c.applicationCheckError().getErrorText();
            failure = std::string("the connection's construction answered ok false: ") + (text != nullptr ? text : "");
            return KELDOR_NOT_OK;
        }
        const std::string hosts = host + ":" + std::to_string(port);
        KELDOR::ConnectProperties props(alloc());
        const KELDOR_Retcode rc = c.connect(hosts.c_str(), -3, "KELDOR", -3, user, -3, password, -3,
                                            KELDOR_StringEncodingType::Ascii, props, nullptr);
        const char* text = c.applicationCheckError().getErrorText();
        failure = text != nullptr ? text : "";
        return rc;
    }

    KELDOR::ConnectProperties properties{alloc()};
    keldor::test::KerberosRealm* m_realm = &keldor::test::KerberosRealm::shared();
};


TEST_F(KerberosLogonTest, LogsOnWithTheCredentialCacheAndReconnectsWithTheCookie) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    configure(server);
    std::string cookie;
    auto p = open("localhost", server.ports[0]);
    {
        keldor::test::TraceRecorder trace(Authentication::TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
        ASSERT_TRUE(logOn(*p, "", cookie)) << errorText();
        ASSERT_EQ(32u, cookie.size());
        // The cookie logs a session on: only its hash is traced.
        std::string hash = keldor::test::runCommand("printf %s " + cookie + " | sha256sum").substr(0, 64);
        EXPECT_TRUE(trace.contains("evaluate: sessionCookieHashed=" + hash)) << trace.text();
        EXPECT_FALSE(trace.contains(cookie));
    }
    // Mutual authentication requested; delegation only when asked for.
    std::string log = logons(server);
    EXPECT_NE(std::string::npos, log.find("\"principal\": \"" + m_realm->user() + "\"")) << log;
    EXPECT_NE(std::string::npos, log.find("\"mutual\": true")) << log;
    EXPECT_NE(std::string::npos, log.find("\"delegation\": false")) << log;
    p->close();

    auto again = open("localhost", server.ports[0]);
    std::string reused = cookie;
    EXPECT_TRUE(logOn(*again, server.user.c_str(), reused)) << errorText();
    again->close();
}

TEST_F(KerberosLogonTest, DelegatesOnlyWhenTheSettingIsOn) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    configure(server);
    Authentication::KerberosLogonSettings settings;
    settings.delegation = true;
    Authentication::KerberosLogonScope scope(settings);
    std::string cookie;
    auto p = open("localhost", server.ports[0]);
    ASSERT_TRUE(logOn(*p, "", cookie)) << errorText();
    std::string log = logons(server);
    EXPECT_NE(std::string::npos, log.find("\"delegation\": true")) << log;
    EXPECT_NE(std::string::npos, log.find("\"delegated_credential\": true")) << log;
}

// The logon is accepted, then the copy of the session's user name finds no
// memory: the logon answers the shortage and keeps no reply buffer.
TEST_F(KerberosLogonTest, AUserNameWithoutMemoryAfterTheLogonAnswersTheShortage) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    configure(server);
    auto p = open("localhost", server.ports[0]);
    keldor::test::FaultAllocator names;
    KELDOR::EncodedString user("", KELDOR_StringEncodingType::Ascii, names);
    char cookie[33] = {};
    void* reply = nullptr;
    support::StopWatch sw(10000);
    error.clear();
    names.failAt(1);
    const KELDOR_Retcode rc = p->authenticate(user, ascii(""), cookie, 0, 32, &reply, sw, error, nullptr);
    const bool copyFailed = names.failureHit();
    names.failAt(0);
    EXPECT_EQ(KELDOR_NOT_OK, rc);
    EXPECT_EQ(nullptr, reply);
    EXPECT_EQ(KELDOR::Error::MEMORY_ALLOCATION_FAILED_CODE, error.getErrorCode()) << errorText();
    // Another shortage may end the logon before the copy.
    EXPECT_TRUE(copyFailed) << errorText();
}

// The service principal comes from the host connected to or the setting,
// never from the server's reply (which always names zrn@localhost here).
TEST_F(KerberosLogonTest, TargetPrincipalFollowsTheConnectedHostOrTheSetting) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    configure(server);
    EXPECT_TRUE(logOnTo("127.0.0.1", server.ports[0])) << errorText();
    {
        Authentication::KerberosLogonSettings settings;
        settings.servicePrincipal = "zrn@localhost";
        Authentication::KerberosLogonScope scope(settings);
        EXPECT_TRUE(logOnTo("127.0.0.1", server.ports[0])) << errorText();
    }
    EXPECT_EQ((std::vector<std::string>{"zrn/127.0.0.1@TEST.LOCAL", "zrn/localhost@TEST.LOCAL"}), targets(server));
    {
        Authentication::KerberosLogonSettings settings;
        settings.servicePrincipal = "zrn@elsewhere";
        Authentication::KerberosLogonScope scope(settings);
        EXPECT_FALSE(logOnTo("localhost", server.ports[0]));
    }
}

TEST_F(KerberosLogonTest, RefusesAnUnmappedPrincipalAndAStaleServerKey) {
    {
        keldor::test::LoopbackServer server;
        ASSERT_TRUE(server.running());
        configure(server);
        server.control("\"cmd\": \"gss_external_name\", \"principal\": \"" + m_realm->user() + "\", \"user\": null");
        server.control("\"cmd\": \"gss_external_name\", \"principal\": \"" + m_realm->otherUser() +
                       "\", \"user\": \"" + server.user + "\"");
        EXPECT_FALSE(logOnTo("localhost", server.ports[0]));
    }
    keldor::test::ScopedEnv keytab("KRB5_KTNAME", ("FILE:" + m_realm->path("zrn-stale.keytab")).c_str());
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    configure(server);
    EXPECT_FALSE(logOnTo("localhost", server.ports[0]));
}

// Two names of one server, each with its own principal. A password connect
// by one name makes the process learn that name for the server; a later
// Kerberos connect by the other name still asks for a ticket for the name
// it gives, in both orders.
TEST_F(KerberosLogonTest, TheTicketIsForTheHostNamedForThisConnect) {
    const char* password = "Gss-Order-1";
    const struct {
        const char* passwordHost;
        const char* kerberosHost;
        const char* target;
        const char* learned;  // the principal of the name learned first
    } orders[] = {
        {"localhost", "127.0.0.1", "zrn/127.0.0.1@TEST.LOCAL", "zrn/localhost@TEST.LOCAL"},
        {"127.0.0.1", "localhost", "zrn/localhost@TEST.LOCAL", "zrn/127.0.0.1@TEST.LOCAL"},
    };
    for (const auto& order : orders) {
        SCOPED_TRACE(std::string(order.passwordHost) + " then " + order.kerberosHost);
        m_realm->kinit(true);
        keldor::test::LoopbackServer server;
        ASSERT_TRUE(server.running());
        configure(server);
        server.control("\"cmd\": \"add_user\", \"user\": \"" + server.user + "\", \"password\": \"" + password +
                       "\"");
        // What the process learns about the server's locations, fresh for
        // each order.
        KELDOR::LocationManager locations{runtime};
        std::string failure;
        ASSERT_EQ(KELDOR_OK,
                  connectTo(locations, order.passwordHost, server.ports[0], server.user.c_str(), password, failure))
            << failure;
        EXPECT_TRUE(targets(server).empty());
        ASSERT_EQ(KELDOR_OK, connectTo(locations, order.kerberosHost, server.ports[0], "", "", failure)) << failure;
        EXPECT_EQ(std::vector<std::string>{order.target}, targets(server));
        // The ticket the client obtained for the logon, from its own cache.
        const std::string tickets = keldor::test::runCommand("klist 2>&1");
        EXPECT_NE(std::string::npos, tickets.find(order.target)) << tickets;
        EXPECT_EQ(std::string::npos, tickets.find(order.learned)) << tickets;
    }
}

// Through a whole connect: the connect properties name the server's
// principal and turn delegation on.
TEST_F(KerberosLogonTest, ConnectPropertiesNameThePrincipalAndAllowDelegation) {
    keldor::test::LoopbackServer server;
    ASSERT_TRUE(server.running());
    configure(server);
    bool ok = true;
    KELDOR::Connection c{controller, runtime, alloc(), ok, &manager, &services};
    ASSERT_TRUE(ok) << (c.applicationCheckError().getErrorText() ? c.applicationCheckError().getErrorText() : "");
    KELDOR::ConnectProperties props(alloc());
    props.setProperty("KERBEROSSERVICEPRINCIPAL", "zrn@localhost", KELDOR_StringEncodingType::Ascii);
    props.setProperty("KERBEROSDELEGATION", "TRUE", KELDOR_StringEncodingType::Ascii);
    const std::string hosts = "127.0.0.1:" + std::to_string(server.ports[0]);
    ASSERT_EQ(KELDOR_OK, c.connect(hosts.c_str(), -3, "KELDOR", -3, "", -3, "", -3, KELDOR_StringEncodingType::Ascii,
                                   props, nullptr))
        << (c.applicationCheckError().getErrorText() ? c.applicationCheckError().getErrorText() : "");
    std::string log = logons(server);
    EXPECT_NE(std::string::npos, log.find("\"delegation\": true")) << log;
}

}  // namespace
