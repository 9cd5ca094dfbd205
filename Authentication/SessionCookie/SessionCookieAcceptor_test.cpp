// The session-cookie acceptor against the client's session-cookie method in
// the same process, over the in-memory catalog: cookies issued and
// registered by the cookie manager, the connection they are bound to, expiry,
// and the parsing of the cookie field.
#include "Authentication/SessionCookie/SessionCookieAcceptor.hpp"

#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorManager.hpp"
#include "Authentication/Manager/Initiator.hpp"
#include "Crypto/Primitive/MAC.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/InMemoryCatalog.hpp"
#include "tests/support/SecretWatchingAllocator.hpp"

namespace {

using namespace Authentication;
using namespace Authentication::test;
using String = ubxc::basic_string<char>;

using keldor::test::alloc;

// Plays the client method against the acceptor in one process, with an in-memory catalog standing
// behind the cookie manager. SetUp registers one fresh cookie for ALICE on client.example with
// process id 4711, and the tests then vary the user, the client id, the record's times or the
// catalog itself. Most of them go through logOn, which runs the authentication step and, once that
// is accepted, the connect step. Later tests parse the cookie field directly, run the full
// managers, and watch memory for cookie remains and failed allocations.
class SessionCookieAcceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Built in memory from alloc() because the catalog handle is given that same allocator
        // along with the object.
        void* block = alloc().allocate(sizeof(keldor_test::InMemoryCatalog));
        catalog = new (block) keldor_test::InMemoryCatalog(SessionCookie::CookieClock::system());
        catalog->users = {"ALICE"};
        Catalog::AbstractCatalogInfo::setCatalogInfoHandle(catalog, alloc());
        SessionCookie::SessionCookieManager manager(alloc());
        ASSERT_TRUE(manager.createCookie(cookie));
        // Registration passes on only the hashed form, so the hash has to be computed first.
        manager.hashCookie(cookie);
        ASSERT_TRUE(manager.registerCookie(String("ALICE", alloc()), String("client.example", alloc()), 4711, cookie));
    }
    void TearDown() override {
        Catalog::AbstractCatalogInfo::resetCatalogInfoHandle();
        // Installs an empty handle so that no configuration carries over into the next test.
        DefaultConfigurationHndl empty;
        DefaultConfiguration::setConfiguration(empty);
    }
    // Records are keyed by the hashed cookie, so this works only while the cookie is registered;
    // at throws otherwise.
    keldor_test::InMemoryCatalog::Record& record() { return catalog->records.at(cookie.getHashedCookie()); }

    // Logs on as logonName with the cookie and client id; true when the
    // acceptor accepts the authentication request. The connect step
    // follows when it does.
    bool logOn(const char* logonName, const std::string& clientId, Step* connect = nullptr) {
        MethodPtr client(Method::create(TypeSessionCookie, logonName, alloc()));
        MethodPtr server(createMethodAcceptor(TypeSessionCookie, alloc(), false));
        // The client id follows the 32 cookie characters with no separator, since the acceptor
        // splits the field by position.
        const std::string verifier = std::string(cookie.getCookie()) + clientId;
        client->setLogonName(logonName);
        EXPECT_TRUE(client->setPlainVerifier(verifier.c_str()));
        server->setLogonName(logonName);
        Step request = step(*client, {});
        EXPECT_TRUE(request.ok);
        Step reply = step(*server, request.output);
        if (!reply.ok) {
            EXPECT_EQ(reply.status, Manager::StatusError);
            EXPECT_TRUE(reply.output.empty());
            // Sends the very same request again: the acceptor is Completed by now and returns an
            // error before parsing anything.
            EXPECT_FALSE(step(*server, request.output).ok) << "a failed acceptor takes nothing more";
            return false;
        }
        EXPECT_EQ(reply.status, Manager::StatusComplete);
        EXPECT_EQ(reply.output, payloadBytes({"SessionCookie", ""}));
        Step connectRequest = step(*client, reply.output);
        EXPECT_TRUE(connectRequest.ok);
        Step connectReply = step(*server, connectRequest.output);
        // The connect result is handed back unchecked; the return value speaks only for the
        // authentication step.
        if (connect != nullptr) *connect = connectReply;
        return true;
    }

    keldor_test::InMemoryCatalog* catalog = nullptr;
    SessionCookie::Cookie cookie;
};

TEST_F(SessionCookieAcceptorTest, CookieIsHexAndOnlyItsHashIsRegistered) {
    const std::string text = cookie.getCookie();
    ASSERT_EQ(text.size(), 32u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);
    ASSERT_EQ(catalog->records.size(), 1u);
    // The registered key is the SHA-256 of the cookie characters.
    Crypto::Primitive::MAC* sha = Crypto::Primitive::MAC::create(Crypto::Primitive::MAC::TypeSHA256, alloc());
    unsigned char digest[32];
    sha->initialize();
    // Hashes the 32 characters without the terminating zero, as an extra byte would change the
    // digest.
    sha->update(text.data(), text.size());
    sha->final(digest, sizeof digest);
    Crypto::Primitive::MAC::destroy(sha);
    EXPECT_EQ(catalog->records.begin()->first, keldor::test::toHex(digest, sizeof digest));
}

TEST_F(SessionCookieAcceptorTest, AcceptedOnlyForTheRegisteredConnection) {
    struct Case {
        const char* logonName;
        std::string clientId;
        bool accepted;
    } const cases[] = {
        {"ALICE", "4711@client.example", true},
        {"alice", "4711@client.example", false}, // the catalog knows no user "alice"
        {"ALICE", "4712@client.example", false},
        {"ALICE", "4711@CLIENT.example", false},
        {"ALICE", "  +4711xyz@client.example", true}, // the id's number as the catalog reads it
        {"BOB", "4711@client.example", false},
    };
    // All cases share one registered cookie. The padded process id is accepted after three
    // refusals, which shows that a refused logon leaves the registration in place.
    for (const Case& c : cases) EXPECT_EQ(logOn(c.logonName, c.clientId), c.accepted) << c.logonName << c.clientId;
}

TEST_F(SessionCookieAcceptorTest, UserIsMatchedInAnyLetterCase) {
    // Adds only the user; the record still belongs to "ALICE". The logon can therefore succeed
    // only if the registry compares the names without regard to case, whereas the test above stops
    // at the unknown user.
    catalog->users.insert("alice");
    EXPECT_TRUE(logOn("alice", "4711@client.example"));
}

TEST_F(SessionCookieAcceptorTest, ConnectStepStampsTheLastConnect) {
    Step connect;
    ASSERT_TRUE(logOn("ALICE", "4711@client.example", &connect));
    EXPECT_TRUE(connect.ok);
    EXPECT_EQ(connect.status, Manager::StatusComplete);
    EXPECT_EQ(connect.output, payloadBytes({"SessionCookie", ""}));
    // Shows that the stamp reached the record and not just the reply, which looks the same in both
    // steps.
    EXPECT_NE(record().lastConnect, 0u);
}

TEST_F(SessionCookieAcceptorTest, ExpiredCookiesAreRefused) {
    const uint64_t now = SessionCookie::CookieClock::system().nowSeconds();
    // 181 * 60 is 10860 seconds since the session ended, which is past the validity time; the 100
    // seconds tried next are still within it.
    record().sessionEnd = now - 181 * 60;
    EXPECT_FALSE(logOn("ALICE", "4711@client.example"));
    record().sessionEnd = now - 100;
    EXPECT_TRUE(logOn("ALICE", "4711@client.example"));
    // The lifetime is counted in minutes, hence the factor 60; five more seconds put the cookie
    // just beyond it.
    record().createTime = now - DefaultConfiguration::cDefaultCookieMaximumLifetime * 60 - 5;
    record().sessionEnd = 0;
    EXPECT_FALSE(logOn("ALICE", "4711@client.example")) << "past the maximum lifetime";
}

TEST_F(SessionCookieAcceptorTest, WithoutCatalogOrRegistrationNothingIsAccepted) {
    SessionCookie::SessionCookieManager manager(alloc());
    // User, host and process id all stay correct, so only the missing record can cause the
    // refusal.
    ASSERT_TRUE(manager.deregisterCookie(cookie));
    EXPECT_FALSE(logOn("ALICE", "4711@client.example"));

    catalog->failAddCookie = true;
    EXPECT_FALSE(manager.registerCookie(String("ALICE", alloc()), String("client.example", alloc()), 4711, cookie))
        << "a failed registration is reported";

    // From here on getInstance returns no catalog: the registration reports failure, and the
    // acceptor refuses before it hashes the cookie.
    Catalog::AbstractCatalogInfo::resetCatalogInfoHandle();
    EXPECT_FALSE(manager.registerCookie(String("ALICE", alloc()), String("client.example", alloc()), 4711, cookie));
    EXPECT_FALSE(logOn("ALICE", "4711@client.example"));
}

TEST_F(SessionCookieAcceptorTest, ParsesTheCookieField) {
    const std::string c(32, 'c');
    // Two refused fields are long enough and contain an "@", but too early. 31 characters plus
    // "@host" make 36 with the "@" at index 31, and the next field has 33 with the "@" at index
    // 10. The search starts at 32 and finds neither.
    struct Case {
        std::string field;
        bool accepted;
        const char* pid;
        const char* host;
    } const cases[] = {
        {c + "4711@host", true, "4711", "host"},
        {c + "@host", true, "", "host"},   // no process id
        {c + "12@", true, "12", ""},       // no host
        {c + "1@a@b", true, "1", "a@b"},   // the first "@" at or after 32
        {c.substr(0, 31) + "@host", false, "", ""},
        {c.substr(0, 10) + "@" + c.substr(0, 21) + "1", false, "", ""},
        {c + "4711", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& k : cases) {
        MethodSessionCookie::Acceptor acceptor(alloc());
        String cookieText(alloc()), pid(alloc()), host(alloc());
        const Bytes request = payloadBytes({"SessionCookie", k.field});
        ASSERT_EQ(acceptor.parseAuthRequest(request.data(), request.size(), cookieText, pid, host), k.accepted)
            << k.field;
        // A refused parse may already have filled the cookie text, so the outputs are compared
        // only after success.
        if (!k.accepted) continue;
        EXPECT_EQ(pid, k.pid) << k.field;
        EXPECT_EQ(host, k.host) << k.field;
    }
    MethodSessionCookie::Acceptor acceptor(alloc());
    String cookieText(alloc()), pid(alloc()), host(alloc());
    // Both requests carry a well-formed cookie field. The first fails because the method name is
    // compared in its exact case, the second because it has three parameters instead of two.
    for (const Bytes& request : {payloadBytes({"SESSIONCOOKIE", c + "1@h"}), payloadBytes({"SessionCookie", c + "1@h", "x"})})
        EXPECT_FALSE(acceptor.parseAuthRequest(request.data(), request.size(), cookieText, pid, host));
}

// The client's manager under the session-cookie policy against the
// server's manager.
TEST_F(SessionCookieAcceptorTest, ClientAndServerManagersAgree) {
    ManagerPtr<Manager::Initiator> client(Manager::createInitiator(alloc()));
    ManagerPtr<Manager::Acceptor> server(Manager::createAcceptor(alloc(), false));
    client->setLogonName("ALICE");
    client->setPolicy(Manager::PolicySessionCookie);
    ASSERT_TRUE(client->initialize(true));
    const std::string verifier = std::string(cookie.getCookie()) + "4711@client.example";
    // The (data, length) form hands the methods the logon name too.
    ASSERT_TRUE(client->setPlainVerifier(verifier.data(), verifier.size()));
    ASSERT_TRUE(server->initialize(false));

    // The host and process id given here match the registered connection as well as the client id
    // in the verifier.
    const Conversation c = converse(*client, *server, {}, "client.example", "4711");
    EXPECT_TRUE(c.connected);
    EXPECT_TRUE(c.clientDone);
    EXPECT_EQ(server->getInternalStatus(), Manager::Completed);
    // A non-zero stamp proves that the managers also ran the connect step, not only the cookie
    // check.
    EXPECT_NE(record().lastConnect, 0u);
}

// The cookie a client presents logs sessions on: every copy the acceptor
// makes of it is wiped before its memory goes back.
TEST_F(SessionCookieAcceptorTest, ThePresentedCookieIsWipedBeforeItsMemoryGoesBack) {
    // Looks for the cookie's text in the blocks handed back to it, so the acceptor under test has
    // to allocate from this object.
    keldor::test::SecretWatchingAllocator watcher(cookie.getCookie());
    {
        MethodPtr server(createMethodAcceptor(TypeSessionCookie, watcher, false));
        server->setLogonName("ALICE");
        server->setClientHostName("client.example");
        server->setClientPid("4711");
        const Bytes request =
            payloadBytes({"SessionCookie", std::string(cookie.getCookie()) + "4711@client.example"});
        EXPECT_TRUE(step(*server, request).ok);
        // The connect step is run too, because it replaces the output codec and so returns further
        // memory to the watcher.
        EXPECT_TRUE(step(*server, payloadBytes({"SessionCookie", ""})).ok);
    }
    // Checked after the inner scope has destroyed the server, when its last blocks have gone back
    // as well.
    EXPECT_EQ(watcher.leftBehind(), 0);
    EXPECT_EQ(watcher.liveBlocks(), 0u);
}

// Every allocation of both managers failing in turn during a whole cookie
// logon: clean failure, nothing kept, no logon the server did not complete.
TEST_F(SessionCookieAcceptorTest, LogonSurvivesEveryAllocationFailure) {
    const std::string verifier = std::string(cookie.getCookie()) + "4711@client.example";
    keldor::test::FaultAllocator fa;
    size_t completed = 0;
    // Each run repeats the whole logon with both managers created anew; the first callback
    // prepares the client, the second judges the outcome.
    const size_t runs = sweepLogon(
        fa, {}, "client.example", "4711",
        [&](Manager::Initiator& client) {
            client.setLogonName("ALICE");
            client.setPolicy(Manager::PolicySessionCookie);
            return client.initialize(true) && client.setPlainVerifier(verifier.data(), verifier.size());
        },
        [&](const Conversation& c, Manager::Acceptor& server) {
            // The cookie check is the first step; the connect step only
            // stamps the cookie and fails the logon when it cannot.
            EXPECT_TRUE(c.authenticated || !server.isAuthenticated());
            // Reads as an implication: a connected conversation requires an authenticated server,
            // while a run that broke off may end either way.
            EXPECT_TRUE(!c.connected || server.isAuthenticated());
            completed += c.connected;
        });
    // Several runs show that failures really were injected at different points.
    EXPECT_GT(runs, 5u);
    // At least one logon must get through, otherwise the checks above could pass without ever
    // seeing a success.
    EXPECT_GE(completed, 1u);
}

} // namespace
