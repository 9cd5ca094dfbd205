// The Kerberos method acceptor against a private realm (alice's ticket,
// the zrn/localhost keytab): a whole logon through the acceptor manager
// driven by the client's Kerberos method, and step by step with requests
// that python3-gssapi (as initiator) and the test server's Python payload
// codec write: the state table, the principal checks, the connect reply's
// cookie, and the removal of backslashes before at signs.
#include "Authentication/Kerberos/KerberosAcceptor.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "Authentication/Kerberos/KerberosLogonSettings.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/InMemoryCatalog.hpp"
#include "tests/support/KerberosRealm.hpp"
#include "tests/support/SecretWatchingAllocator.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using namespace Authentication;
using namespace Authentication::test;
using String = ubxc::basic_string<char>;

using keldor::test::alloc;

// Spliced into the Python script as the mechanism field and compared with the first field of the
// replies, so both directions of the exchange are checked against one text.
const std::string kKerberos = "1.2.840.113554.1.2.2";

// Requests of the "GSS" method written in Python: the named ones, and
// `contexts` requests of type 3 each with the first token of a new
// python3-gssapi initiator context toward zrn@localhost (mutual
// authentication asked for).
struct PythonRequests {
    // Keyed by the label that starts each printed line. Tests look requests up with at(), which
    // throws on an unknown label, so a misspelled one cannot turn into an empty request.
    std::map<std::string, Bytes> named;
    // Kept in the order printed. A test that lets several acceptors process a context takes a
    // different entry for each, because a Kerberos acceptor can refuse an authenticator it has
    // already seen.
    std::vector<Bytes> contextTokens;
};
// Runs one script for the whole batch and parses its output. The fixture's kinit has to come first
// when contexts is above zero, since ctx.step() needs alice's ticket; with zero the loop prints no
// context line and contextTokens stays empty.
PythonRequests pythonRequests(int contexts) {
    std::istringstream lines(keldor::test::runPython(
        "import sys, gssapi\n"
        "sys.path.insert(0, '" +
        std::string(keldor::test::sourceDir()) +
        "/tests/server')\n"
        "import logon\n"
        "K = b'" +
        kKerberos +
        "'\n"
        "NT_PRINCIPAL = b'1.2.840.113554.1.2.2.1'\n"
        "def request(*token):\n"
        "    return logon.encode_payload([b'GSS', logon.encode_payload(list(token))]).hex()\n"
        "for upn in ('alice@TEST.LOCAL', 'ALICE@test.local', 'bob@TEST.LOCAL', "
        "'al\\u00efce@TEST.LOCAL'):\n"
        "    print('spn:' + upn, request(K, b'\\x01', NT_PRINCIPAL, upn.encode()))\n"
        "print('established', request(K, b'\\x05'))\n"
        "print('reject', request(K, b'\\x00'))\n"
        "print('spnego-mechanism', request(b'1.3.6.1.5.5.2', b'\\x01', NT_PRINCIPAL, "
        "b'alice@TEST.LOCAL'))\n"
        "print('no-type', request(K))\n"
        "print('no-name-type', request(K, b'\\x01', b'', b'alice@TEST.LOCAL'))\n"
        "print('no-mechanism', request(b'', b'\\x01', NT_PRINCIPAL, b'alice@TEST.LOCAL'))\n"
        "print('bad-context', request(K, b'\\x03', b'no GSS token'))\n"
        "print('foreign-method', logon.encode_payload([b'JWT', logon.encode_payload([K, "
        "b'\\x01'])]).hex())\n"
        "name = gssapi.Name('zrn@localhost', gssapi.NameType.hostbased_service)\n"
        "F = gssapi.RequirementFlag\n"
        "for i in range(" +
        std::to_string(contexts) +
        "):\n"
        "    ctx = gssapi.SecurityContext(name=name, usage='initiate', "
        "mech=gssapi.MechType.kerberos,\n"
        "                                 flags=F.mutual_authentication | F.integrity)\n"
        "    print('context', request(K, b'\\x03', ctx.step()))\n"));
    PythonRequests requests;
    std::string name, hex;
    // Splitting on white space works because neither the labels nor the hex contain any. An empty
    // hex text would shift the pairs, as the next label would be read as the value; no request
    // here encodes to nothing. The label with the non-ASCII letter is looked up later by its UTF-8
    // bytes.
    while (lines >> name >> hex) {
        // The context lines share one label, so a map would keep just the last of them; they go to
        // the vector instead.
        if (name == "context")
            requests.contextTokens.push_back(keldor::test::fromHex(hex));
        else
            requests.named[name] = keldor::test::fromHex(hex);
    }
    return requests;
}

// The fields of a reply's token ("GSS" and the token), empty if it is none.
std::vector<Bytes> replyToken(const Bytes& reply) {
    // The encoding is nested: the outer payload holds the method name and one field, and that
    // field is itself a payload with mechanism, type and data. Both levels are split by the same
    // helper.
    const std::vector<Bytes> outer = params(reply);
    // An empty result lets the callers' size checks fail before they index a field.
    if (outer.size() != 2 || outer[0] != text("GSS")) return {};
    return params(outer[1]);
}

// Prepares process-wide state (the GSS manager's host names, the catalog handle, the default
// configuration) around each test and offers helpers that build an acceptor, read its phase and
// run the client to establishment. Because that state is shared by the process, these tests cannot
// run side by side on threads.
class KerberosAcceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here makes GoogleTest skip the test body, though TearDown still runs.
        ASSERT_TRUE(m_realm->running());
        m_realm->kinit(true);
        GSS::Manager::getInstance()->setHostnames(GSS::testing::hostNames({"localhost"}));
        // Built by placement new in memory from alloc(), because that same allocator is handed
        // over along with the object below. The fixture does not delete it.
        catalog = new (alloc().allocate(sizeof(keldor_test::InMemoryCatalog)))
            keldor_test::InMemoryCatalog(SessionCookie::CookieClock::system());
        Catalog::AbstractCatalogInfo::setCatalogInfoHandle(catalog, alloc());
    }
    // Takes back what SetUp and the tests installed globally. Setting an empty handle drops the
    // configuration a test has changed, so that cookie settings do not carry over into the next
    // test.
    void TearDown() override {
        Catalog::AbstractCatalogInfo::resetCatalogInfoHandle();
        DefaultConfigurationHndl empty;
        DefaultConfiguration::setConfiguration(empty);
    }

    // A new acceptor expecting externalName, with the database logon name.
    static MethodPtr acceptor(const std::string& externalName, const char* logonName = "ALICE") {
        // The external name is what the client's stated principal has to match. The logon name
        // returns as the last field of the first reply and is the user the cookie is registered
        // for.
        MethodPtr method(createMethodAcceptor(TypeGSSAPI, alloc(), false));
        method->setExternalName(externalName.data(), externalName.size());
        method->setLogonName(logonName);
        return method;
    }
    // The phase is finer than the manager status: StatusContinue is reported both in CONTINUE,
    // after the name request, and in ESTABLISHED, after the context token. The cast holds because
    // the methods passed in are created for TypeGSSAPI.
    static MethodGSS::InternalStatus phase(Method& method) {
        return static_cast<MethodGSS&>(method).getInternalStatus();
    }
    // The step from a status the acceptor must leave alone on a reject.
    static Step stepFrom(Method& method, const Bytes& input, Manager::Status before) {
        void* output = nullptr;
        size_t outputLength = 0;
        // The status is seeded with the caller's value and then passed by reference, so a step
        // that leaves it alone hands back exactly that value.
        Step result{false, {}, before};
        result.ok =
            method.evaluate(input.data(), input.size(), output, outputLength, result.status);
        // The bytes are taken out at once because the reply's memory belongs to the acceptor and
        // lasts until its next payload.
        result.output = bytesOf(output, outputLength);
        return result;
    }

    // Runs the client's Kerberos method against a new acceptor until the
    // client is established (its next reply is the connect reply).
    void establish(Method& client) {
        // The server half lives just for this call and takes its memory from alloc(), not from the
        // client's allocator. The function returns void because the fatal ASSERT macros require
        // that.
        MethodPtr server = acceptor(m_realm->user());
        Bytes request;
        {
            void* out = nullptr;
            size_t length = 0;
            Manager::Status status = Manager::StatusInitial;
            // Evaluating without input makes the client write its opening request, the one that
            // asks for the service principal name.
            ASSERT_TRUE(client.evaluate(nullptr, 0, out, length, status));
            request = bytesOf(out, length);
        }
        // The name request, the context tokens: until the client is established.
        Manager::Status clientStatus = Manager::StatusInitial;
        // A context that needs a single token from the client takes two rounds: name request and
        // service principal, then context token and the server's token. The bound of four keeps an
        // exchange that makes no progress from looping forever.
        for (int round = 0; round < 4 && clientStatus != Manager::StatusFinal; ++round) {
            Step answer = step(*server, request);
            ASSERT_TRUE(answer.ok) << round;
            void* out = nullptr;
            size_t length = 0;
            ASSERT_TRUE(client.evaluate(answer.output.data(), answer.output.size(), out, length, clientStatus))
                << round;
            // The request written in the last round is not sent, so the client is left waiting for
            // a connect reply and the caller can feed it replies of its own making.
            request = bytesOf(out, length);
        }
        // Tells a finished exchange from a loop that merely ran out of rounds.
        ASSERT_EQ(clientStatus, Manager::StatusFinal);
    }

    keldor::test::KerberosRealm* m_realm = &keldor::test::KerberosRealm::shared();
    // Not owned: the pointer is for reading records and setting failures, and is not to be used
    // once TearDown has reset the catalog handle.
    keldor_test::InMemoryCatalog* catalog = nullptr;
};

// Drives both manager objects the way a host would: read the claimed principal from the offer, map
// it to a database user, then exchange tokens until the server is completed, and finally check
// that both sides agree on the logon name and the cookie.
TEST_F(KerberosAcceptorTest, AManagerConversationWithTheClientsKerberosMethod) {
    KerberosLogonSettings settings;
    settings.targetHost = "localhost";
    // Declared before the client, so it is destroyed after it and the settings stay in force for
    // the client's whole life.
    KerberosLogonScope scope(settings);
    ManagerPtr<Manager::Initiator> client(Manager::createInitiator(alloc()));
    client->setPolicy(Manager::PolicyExternal);
    ASSERT_TRUE(client->initialize(false));
    ManagerPtr<Manager::Acceptor> server(Manager::createAcceptor(alloc(), false));
    ASSERT_TRUE(server->initialize(false));

    Manager::Status clientStatus = Manager::StatusInitial;
    Manager::Status serverStatus = Manager::StatusInitial;
    void* out = nullptr;
    size_t outLength = 0;
    ASSERT_TRUE(client->evaluate(nullptr, 0, out, outLength, clientStatus));
    // The offer is loaded before any evaluation, because the external name is read from it and has
    // to be set before the server checks the principal.
    ASSERT_TRUE(server->setInputToken(out, outLength));
    // The host maps the principal the client states to its database user.
    ubxc::vector<String> names(alloc());
    ASSERT_EQ(server->getExternalNames(names), 1u);
    EXPECT_STREQ(names[0].c_str(), m_realm->user().c_str());
    ASSERT_TRUE(server->setExternalName(names[0].data(), names[0].size()));
    server->setLogonName("ALICE");

    bool first = true;
    for (int round = 0; round < 6 && server->getInternalStatus() != Manager::Completed; ++round) {
        // The first token was already loaded above to read the names, so loading starts with the
        // second round.
        if (!first) {
            ASSERT_TRUE(server->setInputToken(out, outLength)) << round;
        }
        first = false;
        // Once the client has nothing more to prove, its request is CONNECT.
        const bool connect = clientStatus == Manager::StatusFinal;
        // The client host and process id given with the connect request come back in the cookie's
        // catalog record, where the text "4711" is stored as the number 4711.
        ASSERT_TRUE(connect ? server->evaluateConnectRequest(serverStatus, "osuser",
                                                             "client.example", "4711")
                            : server->evaluate(serverStatus))
            << round;
        server->getOutputToken(out, outLength);
        ASSERT_TRUE(client->evaluate(out, outLength, out, outLength, clientStatus)) << round;
    }
    EXPECT_EQ(server->getInternalStatus(), Manager::Completed);
    EXPECT_EQ(serverStatus, Manager::StatusComplete);
    EXPECT_TRUE(server->isAuthenticated());
    String logonName(alloc());
    ASSERT_TRUE(server->getLogonName(logonName));
    EXPECT_STREQ(logonName.c_str(), "ALICE");
    // The client can learn this name from the server's first reply, whose last field is the logon
    // name.
    ASSERT_TRUE(client->getLogonName(logonName));
    EXPECT_STREQ(logonName.c_str(), "ALICE");

    // The cookie the client received is registered under its SHA-256.
    const unsigned char* cookie = client->getSessionCookieStr();
    ASSERT_NE(cookie, nullptr);
    // Built from a terminated string, so the length check that follows also shows that a
    // terminator comes right after the 32 characters.
    const std::string text(reinterpret_cast<const char*>(cookie));
    ASSERT_EQ(text.size(), 32u);
    // Python computes the hash so that the expected key does not come from the code under test.
    // The cookie is pasted into a quoted bytes literal, which works while it holds no quote or
    // backslash. Without end='' the trailing newline would become part of the key and the lookup
    // would miss.
    const std::string hashed = keldor::test::runPython("import hashlib\nprint(hashlib.sha256(b'" +
                                                       text + "').hexdigest(), end='')\n");
    // Fatal, because the at() calls below would throw if the record were missing.
    ASSERT_EQ(catalog->records.count(hashed), 1u) << hashed;
    EXPECT_EQ(catalog->records.at(hashed).user, "ALICE");
    EXPECT_EQ(catalog->records.at(hashed).host, "client.example");
    EXPECT_EQ(catalog->records.at(hashed).pid, 4711);
}

// The runtime keeps the first 32 characters of the session cookie that the
// client's method offers. A connect reply whose cookie is shorter offers
// none: there would be fewer characters to take than the runtime copies.
TEST_F(KerberosAcceptorTest, TheClientOffersOnlyAWholeSessionCookie) {
    KerberosLogonSettings settings;
    settings.targetHost = "localhost";
    KerberosLogonScope scope(settings);
    MethodPtr client(Method::create(TypeGSSAPI, nullptr, 0, alloc()));
    ASSERT_TRUE(client);
    // The client takes a connect reply once it is established; from here on the replies are made
    // up by the test.
    establish(*client);
    auto& gss = static_cast<MethodGSS::Initiator&>(*client);
    const std::string whole = "0123456789abcdef0123456789abcdef";
    struct Case {
        std::string cookie;
        const char* offered;  // null: none
    } cases[] = {
        {whole, "0123456789abcdef0123456789abcdef"},
        {"abc", nullptr},
        {whole.substr(0, 31), nullptr},
        {whole + "0123", "0123456789abcdef0123456789abcdef"},
        {"", nullptr},
    };
    // One client takes all the replies in turn, so the order matters: the three-character cookie
    // follows a whole one, and the null expected for it shows that the earlier cookie is not
    // offered again.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cookie.size());
        const Bytes token = payloadBytes({kKerberos, std::string(1, '\x07'), c.cookie});
        const Bytes reply = payloadBytes(std::vector<Bytes>{text("GSS"), token});
        void* out = nullptr;
        size_t length = 0;
        // Started afresh for each reply, so StatusFinal must have been set by this very call.
        Manager::Status status = Manager::StatusInitial;
        ASSERT_TRUE(client->evaluate(reply.data(), reply.size(), out, length, status));
        EXPECT_EQ(status, Manager::StatusFinal);
        const unsigned char* offered = gss.getSessionCookieStr();
        if (c.offered == nullptr) {
            EXPECT_EQ(offered, nullptr);
        } else {
            ASSERT_NE(offered, nullptr);
            // Compares a fixed 32 characters instead of reading up to a terminator. For the
            // 36-character cookie this is its first 32, without the trailing "0123".
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(offered), 32), c.offered);
        }
    }
}

// The session cookie logs sessions on: the client's copies of it are wiped
// before their memory goes back.
TEST_F(KerberosAcceptorTest, TheClientWipesTheSessionCookie) {
    KerberosLogonSettings settings;
    settings.targetHost = "localhost";
    KerberosLogonScope scope(settings);
    const std::string cookie = "0123456789abcdef0123456789abcdef";
    // Built with the cookie's text, the bytes to look for in memory given back. It must outlive
    // the client, whose memory comes from it.
    keldor::test::SecretWatchingAllocator watcher(cookie);
    {
        // The block destroys the client before the counters are read, so the copies released by
        // its destructor are covered too.
        MethodPtr client(Method::create(TypeGSSAPI, nullptr, 0, watcher));
        ASSERT_TRUE(client);
        establish(*client);
        const Bytes token = payloadBytes({kKerberos, std::string(1, '\x07'), cookie});
        const Bytes reply = payloadBytes(std::vector<Bytes>{text("GSS"), token});
        for (int connect = 0; connect < 2; ++connect) {  // the second replaces the first
            void* out = nullptr;
            size_t length = 0;
            Manager::Status status = Manager::StatusInitial;
            ASSERT_TRUE(client->evaluate(reply.data(), reply.size(), out, length, status));
        }
        // Shows that the client really held the cookie; otherwise finding nothing left behind
        // would prove nothing.
        ASSERT_NE(client->getSessionCookieStr(), nullptr);
    }
    EXPECT_EQ(watcher.leftBehind(), 0);
    EXPECT_EQ(watcher.liveBlocks(), 0u);
}

// Follows one successful logon and checks status, phase and reply fields after every request:
// types 1, 3 and 5 from the client are answered with types 2, 6 and 7.
TEST_F(KerberosAcceptorTest, StepByStepToTheConnectReply) {
    PythonRequests requests = pythonRequests(1);
    ASSERT_EQ(requests.contextTokens.size(), 1u);
    MethodPtr method = acceptor(m_realm->user());

    Step s = step(*method, requests.named.at("spn:alice@TEST.LOCAL"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusContinue);
    EXPECT_EQ(phase(*method), MethodGSS::CONTINUE);
    // The fields are mechanism, type, name type, service principal and database logon name. The
    // logon name is the one given to the acceptor, not the Kerberos principal.
    EXPECT_EQ(replyToken(s.output),
              (std::vector<Bytes>{text(kKerberos), Bytes{2}, text("1.2.840.113554.1.2.2.1"),
                                  text("zrn/localhost@TEST.LOCAL"), text("ALICE")}));

    // Needed by the time the established request arrives, since the cookie is registered with
    // them. With an empty host the connect reply would carry an empty cookie field.
    method->setClientHostName("client.example");
    method->setClientPid("4711");
    s = step(*method, requests.contextTokens[0]);
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusContinue);
    EXPECT_EQ(phase(*method), MethodGSS::ESTABLISHED);
    std::vector<Bytes> token = replyToken(s.output);
    ASSERT_EQ(token.size(), 3u) << "mutual authentication brings the server's token";
    EXPECT_EQ(token[1], Bytes{6});
    EXPECT_FALSE(token[2].empty());

    s = step(*method, requests.named.at("established"));
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusComplete);
    EXPECT_EQ(phase(*method), MethodGSS::AUTHENTICATED);
    EXPECT_TRUE(method->isAuthenticated());
    // The acceptor has proved the user but does not report itself completed, even though its last
    // step returned StatusComplete.
    EXPECT_FALSE(method->isCompleted());
    token = replyToken(s.output);
    ASSERT_EQ(token.size(), 3u);
    EXPECT_EQ(token[1], Bytes{7});
    EXPECT_EQ(token[2].size(), 32u);
    // One record for one logon: the steps before the connect reply register no cookie.
    EXPECT_EQ(catalog->records.size(), 1u);

    // Nothing more after the connect reply.
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Warning);
    // Repeats a request that succeeded a moment ago, so the refusal comes from the phase and not
    // from the request's content.
    s = step(*method, requests.named.at("established"));
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusError);
    EXPECT_EQ(phase(*method), MethodGSS::GSSERROR);
    EXPECT_TRUE(trace.contains("evaluate: invalid state")) << trace.text();
}

// Covers the type expected in each phase: 1 at the start, 3 or 5 after the name request, 5 alone
// once the context is established. It also covers names that do not match and requests that cannot
// be read.
TEST_F(KerberosAcceptorTest, RequestsThatEndTheExchange) {
    PythonRequests requests = pythonRequests(3);
    ASSERT_EQ(requests.contextTokens.size(), 3u);
    const Bytes& spnAlice = requests.named.at("spn:alice@TEST.LOCAL");
    struct Case {
        const char* what;
        std::string externalName;
        std::vector<Bytes> before;  // accepted first
        Bytes request;
        MethodGSS::InternalStatus phase;
        const char* trace;  // the warning that names the reason
    };
    // The context token at index 0 serves two cases because both refuse it for its type, while
    // those at 1 and 2 are each processed once. In the case of bob's claim the name check passes,
    // as bob equals bob, and the refusal comes with the context token, whose authenticated name is
    // alice.
    const Case cases[] = {
        {"a context token first",
         m_realm->user(),
         {},
         requests.contextTokens[0],
         MethodGSS::GSSERROR,
         "evaluate: unexpected request type (expected: 1, was: 3)"},
        {"the established request first",
         m_realm->user(),
         {},
         requests.named.at("established"),
         MethodGSS::GSSERROR,
         "evaluate: unexpected request type (expected: 1, was: 5)"},
        {"a principal other than the external name",
         "bob@TEST.LOCAL",
         {},
         spnAlice,
         MethodGSS::GSSERROR,
         "checkUserPrincipalName: User Principal Name != External Name! UPN=alice@TEST.LOCAL, "
         "EN=bob@TEST.LOCAL"},
        {"no external name set",
         "",
         {},
         spnAlice,
         MethodGSS::GSSERROR,
         "evaluate: check UPN failed"},
        {"a non-ASCII letter in another case",
         "AL\xc3\x8f"
         "CE@TEST.LOCAL",
         {},
         requests.named.at("spn:al\xc3\xaf"
                           "ce@TEST.LOCAL"),
         MethodGSS::GSSERROR,
         "evaluate: check UPN failed"},
        // bob claims to be bob, the external name agrees, alice's ticket proves alice.
        {"a context of another principal than claimed",
         "bob@TEST.LOCAL",
         {requests.named.at("spn:bob@TEST.LOCAL")},
         requests.contextTokens[1],
         MethodGSS::GSSERROR,
         "User Principal Name is not equal to GSS context name!"},
        {"a second SPN request",
         m_realm->user(),
         {spnAlice},
         spnAlice,
         MethodGSS::GSSERROR,
         "evaluate: unexpected request type (expected: 3 or 5, was: 1)"},
        {"a context token once established",
         m_realm->user(),
         {spnAlice, requests.contextTokens[2]},
         requests.contextTokens[0],
         MethodGSS::GSSERROR,
         "evaluate: unexpected request type (expected: 5, was: 3)"},
        {"no type",
         m_realm->user(),
         {},
         requests.named.at("no-type"),
         MethodGSS::GSSERROR,
         "evaluate: could not read request type"},
        {"another method",
         m_realm->user(),
         {},
         requests.named.at("foreign-method"),
         MethodGSS::GSSERROR,
         "Wrong method in input token! found=JWT, expected=GSS"},
        {"no request",
         m_realm->user(),
         {},
         {},
         MethodGSS::GSSERROR,
         "parseInputData: got empty input data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MethodPtr method = acceptor(c.externalName);
        // These requests run before the recorder exists, so a warning found below belongs to the
        // refused request.
        for (const Bytes& request : c.before) ASSERT_TRUE(step(*method, request).ok);
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Warning);
        const Step s = step(*method, c.request);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusError);
        EXPECT_TRUE(s.output.empty());
        EXPECT_EQ(phase(*method), c.phase);
        // The outcome is the same for all the cases, so the warning is what shows that the request
        // was refused for the intended reason.
        EXPECT_TRUE(trace.contains(c.trace)) << trace.text();
    }
}

// At full debug the name request's records name its mechanism and the
// claimed principal's name type, or "NULL" for a field that holds none.
TEST_F(KerberosAcceptorTest, TheFullDebugRecordsOfANameRequest) {
    // No context tokens are needed, as each case stops after the name request.
    PythonRequests requests = pythonRequests(0);
    const struct Case {
        const char* request;
        const char* record;
    } cases[] = {
        {"spn:alice@TEST.LOCAL", "checkUserPrincipalName: name type=1.2.840.113554.1.2.2.1"},
        {"no-name-type", "checkUserPrincipalName: name type=NULL"},
        {"no-mechanism", "parseInput: mechanism=NULL"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        MethodPtr method = acceptor(m_realm->user());
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
        // The result is ignored on purpose: the test is about the records written, whether or not
        // the request is accepted.
        step(*method, requests.named.at(c.request));
        EXPECT_TRUE(trace.contains(c.record)) << trace.text();
        EXPECT_TRUE(trace.contains("parseInput: mechanism=")) << trace.text();
    }
}

// Sends the reject once as the first request and once after establishment. In both cases the step
// fails with phase REJECTED rather than GSSERROR.
TEST_F(KerberosAcceptorTest, AClientRejectEndsInAnyPhaseAndLeavesTheStatus) {
    PythonRequests requests = pythonRequests(1);
    const Bytes& reject = requests.named.at("reject");
    MethodPtr initial = acceptor(m_realm->user());
    // Other failing steps set StatusError, so finding this unusual starting value afterwards shows
    // that the status was not written.
    Step s = stepFrom(*initial, reject, Manager::StatusVerifierRequest);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusVerifierRequest);
    EXPECT_EQ(phase(*initial), MethodGSS::REJECTED);

    MethodPtr established = acceptor(m_realm->user());
    ASSERT_TRUE(step(*established, requests.named.at("spn:alice@TEST.LOCAL")).ok);
    ASSERT_TRUE(step(*established, requests.contextTokens[0]).ok);
    // StatusContinue is what the preceding context step reported, so this start matches the real
    // course of a conversation.
    s = stepFrom(*established, reject, Manager::StatusContinue);
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusContinue);
    EXPECT_EQ(phase(*established), MethodGSS::REJECTED);
    EXPECT_FALSE(established->isAuthenticated());
}

TEST_F(KerberosAcceptorTest, ALibraryRefusalIsKeptAndTracedOnceMoreAtTheEnd) {
    PythonRequests requests = pythonRequests(0);
    // Declared outside the block so that it is still recording when the acceptor is destroyed at
    // the block's end.
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Warning);
    {
        MethodPtr method = acceptor(m_realm->user());
        ASSERT_TRUE(step(*method, requests.named.at("spn:alice@TEST.LOCAL")).ok);
        const Step s = step(*method, requests.named.at("bad-context"));
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(phase(*method), MethodGSS::GSSERROR);
        EXPECT_TRUE(trace.contains("processGssToken: accept security context failed"))
            << trace.text();
        String error(alloc());
        method->getError(error);
        // rfind with position 0 can match at the start alone, so this checks the prefix and leaves
        // the rest of the library's message open.
        EXPECT_EQ(std::string(error.c_str()).rfind("Kerberos error. ", 0), 0u) << error.c_str();
        // The closing record must not be there yet; together with the check after the block this
        // pins it to the destructor.
        EXPECT_FALSE(trace.contains("Error during Kerberos: "));
    }
    EXPECT_TRUE(trace.contains("Error during Kerberos: ")) << trace.text();
}

// The last trace of the refusal, at the acceptor's destruction, finds no
// memory for its text: it is left out, and no exception leaves the
// destructor.
TEST_F(KerberosAcceptorTest, ALastTraceWithoutMemoryIsLeftOut) {
    PythonRequests requests = pythonRequests(0);
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Warning);
    keldor::test::FaultAllocator fa;
    {
        MethodPtr method(createMethodAcceptor(TypeGSSAPI, fa, false));
        const std::string user = m_realm->user();
        method->setExternalName(user.data(), user.size());
        method->setLogonName("ALICE");
        ASSERT_TRUE(step(*method, requests.named.at("spn:alice@TEST.LOCAL")).ok);
        EXPECT_FALSE(step(*method, requests.named.at("bad-context")).ok);
        // Armed as the last statement of the block, after the refusal has been stored, so the
        // first allocation to fail is one made while the acceptor is destroyed.
        fa.failFrom(1);
    }
    // Shows that the destructor did ask for memory, so the missing record is due to the failure
    // and not to a trace that was skipped anyway.
    EXPECT_TRUE(fa.failureHit());
    EXPECT_FALSE(trace.contains("Error during Kerberos: "));
    EXPECT_EQ(0u, fa.liveBlocks());
}

TEST_F(KerberosAcceptorTest, PrincipalsCompareWithoutAsciiCase) {
    PythonRequests requests = pythonRequests(1);
    MethodPtr method = acceptor(m_realm->user());
    // Differs in case from the external name in both user and realm. The step after it compares
    // again, this time with the principal the context authenticated.
    ASSERT_TRUE(step(*method, requests.named.at("spn:ALICE@test.local")).ok);
    const Step s = step(*method, requests.contextTokens[0]);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(phase(*method), MethodGSS::ESTABLISHED);
}

// The connect reply's third field by the settings and the catalog.
TEST_F(KerberosAcceptorTest, TheConnectReplysCookie) {
    // EmptyField means the token still has three fields and the last has length zero; NoField
    // means it ends after the type with two. The difference depends on whether the cookie method
    // is active at all.
    enum Expect { Cookie, EmptyField, NoField };
    struct Case {
        const char* what;
        bool useCookie;
        bool cookieMethodActive;
        bool catalogRefuses;
        const char* host;
        Expect expect;
    } const cases[] = {
        {"a cookie", true, true, false, "client.example", Cookie},
        {"the catalog refuses it", true, true, true, "client.example", EmptyField},
        {"cookies off for Kerberos", false, true, false, "client.example", EmptyField},
        {"no client host", true, true, false, "", EmptyField},
        {"the cookie method inactive", true, false, false, "client.example", NoField},
    };
    PythonRequests requests = pythonRequests(5);
    ASSERT_EQ(requests.contextTokens.size(), 5u);
    // The index picks the case and its context token together, so there must be at least as many
    // contexts as cases.
    for (size_t i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        DefaultConfigurationHndl empty;
        // Clears the changes of the previous case; getConfiguration then yields a configuration
        // that is modified in place through its handle.
        DefaultConfiguration::setConfiguration(empty);
        DefaultConfigurationHndl configuration = DefaultConfiguration::getConfiguration();
        configuration->setUseSessionCookieForKerberos(c.useCookie);
        if (!c.cookieMethodActive) {
            // A set holding just the GSS method leaves the session cookie method inactive, which
            // is what shortens the reply to two fields.
            DefaultConfiguration::MethodSet methods(alloc());
            methods.insert(TypeGSSAPI);
            configuration->setAuthenticationMethodsActive(methods);
        }
        catalog->failAddCookie = c.catalogRefuses;
        // The record counts below are per case, so a cookie registered by an earlier case must not
        // remain.
        catalog->records.clear();

        MethodPtr method = acceptor(m_realm->user());
        ASSERT_TRUE(step(*method, requests.named.at("spn:alice@TEST.LOCAL")).ok);
        ASSERT_TRUE(step(*method, requests.contextTokens[i]).ok);
        method->setClientHostName(c.host);
        method->setClientPid("4711");
        const Step s = step(*method, requests.named.at("established"));
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusComplete);
        const std::vector<Bytes> token = replyToken(s.output);
        switch (c.expect) {
            case Cookie:
                ASSERT_EQ(token.size(), 3u);
                EXPECT_EQ(token[2].size(), 32u);
                EXPECT_EQ(catalog->records.size(), 1u);
                break;
            case EmptyField:
                ASSERT_EQ(token.size(), 3u);
                EXPECT_TRUE(token[2].empty());
                EXPECT_TRUE(catalog->records.empty());
                break;
            case NoField:
                EXPECT_EQ(token.size(), 2u);
                EXPECT_TRUE(catalog->records.empty());
                break;
        }
    }
}

// Exposes the unescaping of context names.
class Unescaper : public MethodGSS::Acceptor {
public:
    // The function under test is a protected static member, so a derived class can call it without
    // constructing an acceptor.
    static std::string unescaped(const std::string& name) {
        String text(name.data(), name.size(), alloc());
        unEscapeUsername(text);
        return text.c_str();
    }
};

TEST(KerberosAcceptorNames, BackslashesBeforeAtSignsGo) {
    // In the second case two backslashes stand before the at sign and both go: removing the nearer
    // one puts the other right before it. A backslash before a letter, after the at sign or at the
    // end of the name stays.
    const std::pair<std::string, std::string> cases[] = {
        {"alice\\@corp@TEST.LOCAL", "alice@corp@TEST.LOCAL"},
        {"a\\\\@b@R", "a@b@R"},
        {"x\\@y\\@z@R", "x@y@z@R"},
        {"a\\b@R", "a\\b@R"},
        {"a@R\\", "a@R\\"},
        {"\\@", "@"},
        {"\\", "\\"},
        {"", ""},
        {"@\\", "@\\"},
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(Unescaper::unescaped(name), expected) << name;
}

// Every allocation of the acceptor's first step fails in turn: the step
// either answers with the service principal or fails as a step
// (StatusError, no reply), never with an exception, and nothing leaks.
TEST_F(KerberosAcceptorTest, AllocationFailuresEndAsFailedSteps) {
    PythonRequests requests = pythonRequests(0);
    const Bytes& request = requests.named.at("spn:alice@TEST.LOCAL");
    const std::string user = m_realm->user();
    keldor::test::FaultAllocator fa;
    size_t answered = 0;
    // Runs the body again and again with a different allocation failing and returns how many such
    // points it met. The body must therefore build all it needs from fa anew each time.
    const size_t points = keldor::test::sweepAllocationFailures(fa, [&] {
        // The acceptor's block and the names the host hands it are not
        // under test: their failures end the run.
        MethodPtr method(createMethodAcceptor(TypeGSSAPI, fa, false));
        method->setExternalName(user.data(), user.size());
        method->setLogonName("ALICE");
        // Starts as a failed step with StatusInitial, so an exception that skipped the assignment
        // would also be noticed by the StatusError check.
        Step s{false, {}, Manager::StatusInitial};
        EXPECT_NO_THROW(s = step(*method, request));
        if (s.ok) {
            ++answered;
            EXPECT_EQ(s.status, Manager::StatusContinue);
        } else {
            EXPECT_EQ(s.status, Manager::StatusError);
            EXPECT_TRUE(s.output.empty());
        }
    });
    // Guards against a sweep that ended early and so tested next to nothing; the next check
    // requires at least one run to get its answer.
    EXPECT_GT(points, 5u);
    EXPECT_GE(answered, 1u);
}

// Every allocation of the connect step fails in turn: a step that fails
// leaves no authenticated acceptor behind, whichever allocation it was.
TEST_F(KerberosAcceptorTest, AConnectStepThatFailsLeavesNoAuthenticatedAcceptor) {
    // Upper bound for the allocations of the connect step plus the final run that meets no
    // failure. Each run consumes its own context token, so that many contexts are made up front.
    constexpr int kRuns = 40;
    PythonRequests requests = pythonRequests(kRuns);
    const std::string user = m_realm->user();
    keldor::test::FaultAllocator fa;
    int failedSteps = 0;
    bool swept = false;
    // Run n lets the n-th allocation fail and stops at the first run where none did. If the step
    // made 12 allocations, run 13 would hit no failure and end the loop.
    for (int n = 1; n <= kRuns && !swept; ++n) {
        SCOPED_TRACE(n);
        MethodPtr method(createMethodAcceptor(TypeGSSAPI, fa, false));
        method->setExternalName(user.data(), user.size());
        method->setLogonName("ALICE");
        method->setClientHostName("client.example");
        method->setClientPid("4711");
        ASSERT_TRUE(step(*method, requests.named.at("spn:alice@TEST.LOCAL")).ok);
        ASSERT_TRUE(step(*method, requests.contextTokens.at(n - 1)).ok);
        ASSERT_EQ(phase(*method), MethodGSS::ESTABLISHED);

        // Armed only after the context is established, so the count starts with the connect step's
        // own allocations.
        fa.failAt(static_cast<uint64_t>(n));
        const Step s = step(*method, requests.named.at("established"));
        // Read before the allocator is set back in the next line, which keeps the acceptor's
        // destruction out of the experiment.
        swept = !fa.failureHit();
        fa.failAt(0);
        // A step may succeed although an allocation failed, so success is not tied to swept; what
        // must hold is that the result is wholly authenticated or wholly failed.
        if (s.ok) {
            EXPECT_EQ(s.status, Manager::StatusComplete);
            EXPECT_TRUE(method->isAuthenticated());
        } else {
            ++failedSteps;
            EXPECT_EQ(s.status, Manager::StatusError);
            EXPECT_TRUE(s.output.empty());
            EXPECT_EQ(phase(*method), MethodGSS::GSSERROR);
            EXPECT_FALSE(method->isAuthenticated());
        }
    }
    // Fails if the last run still hit a failure, meaning that later allocations were left untested
    // and kRuns has to grow.
    EXPECT_TRUE(swept) << "more allocations than runs";
    EXPECT_GT(failedSteps, 0);
}

// Checks the two queries that work on an offer without evaluating it. No external name is set and
// no step is taken, as a host reads the name before it can map it.
TEST_F(KerberosAcceptorTest, TheExternalNameOfAnOffer) {
    PythonRequests requests = pythonRequests(0);
    MethodPtr method(createMethodAcceptor(TypeGSSAPI, alloc(), false));
    String name(alloc());
    const Bytes& spn = requests.named.at("spn:alice@TEST.LOCAL");
    EXPECT_TRUE(method->parseExternalName(Common::Buffer(spn.data(), spn.size()), name));
    EXPECT_STREQ(name.c_str(), "alice@TEST.LOCAL");
    // These fail for different reasons: the first carries no name, the second names another
    // mechanism and the third belongs to another method.
    for (const char* other : {"established", "spnego-mechanism", "foreign-method"}) {
        const Bytes& request = requests.named.at(other);
        EXPECT_FALSE(
            method->parseExternalName(Common::Buffer(request.data(), request.size()), name))
            << other;
    }
    EXPECT_FALSE(method->parseExternalName(Common::Buffer(), name));
    // The manager's acceptance check, which also compares the mechanism
    // (the acceptor's own steps do not).
    EXPECT_TRUE(method->isApplicableToken(spn.data(), spn.size()));
    for (const char* other : {"spnego-mechanism", "foreign-method"}) {
        const Bytes& request = requests.named.at(other);
        EXPECT_FALSE(method->isApplicableToken(request.data(), request.size())) << other;
    }
}

// An acceptor without its mechanism (its construction fails when the
// mechanism finds no memory).
class AcceptorWithoutMechanism : public MethodGSS::Acceptor {
public:
    // The base constructor has to succeed first; the mechanism is then dropped, which leaves an
    // otherwise complete object in a state the normal construction does not produce.
    AcceptorWithoutMechanism() : Acceptor(alloc()) { m_pMechanism.reset(); }
};

// Without its mechanism every step of the acceptor fails as a step.
TEST_F(KerberosAcceptorTest, WithoutAMechanismEveryStepFails) {
    PythonRequests requests = pythonRequests(1);
    const std::string user = m_realm->user();
    // Each request goes to a fresh acceptor, so the second result does not depend on the first
    // failure.
    for (const Bytes* request : {&requests.named.at("spn:alice@TEST.LOCAL"), &requests.contextTokens.at(0)}) {
        AcceptorWithoutMechanism method;
        method.setExternalName(user.data(), user.size());
        method.setLogonName("ALICE");
        const Step s = step(method, *request);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusError);
        EXPECT_TRUE(s.output.empty());
        EXPECT_FALSE(method.isAuthenticated());
    }
}

}  // namespace
