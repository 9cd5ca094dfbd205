// The JWT, SAML and logon-ticket acceptors with table-driven test checkers
// in their slots: which tickets log on as which user, what the outcome
// records say afterwards, and the connect step's session cookie over the
// in-memory catalog (its hash checked with Python's hashlib).
#include <gtest/gtest.h>

#include <map>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/JWT/JWTAcceptor.hpp"
#include "Authentication/JWT/JWTAuthenticator.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "Authentication/QEVLogon/QEVLogonAcceptor.hpp"
#include "Authentication/QEVLogon/QEVLogonManager.hpp"
#include "Authentication/SAML/SAMLAcceptor.hpp"
#include "Authentication/SAML/SAMLAuthenticator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/InMemoryCatalog.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"
#include "ubx/base/exception.hpp"

namespace {

using namespace Authentication;
using namespace Authentication::test;
using String = ubxc::basic_string<char>;

using keldor::test::alloc;

// What a test checker answers for one ticket.
struct Verdict {
    int code = 0;              // the checker's error code (0: valid)
    std::string user;          // the database user it maps the ticket to
    bool dbUserExists = true;  // JWT only
    bool throws = false;       // raises a foundation exception instead
    int ticketType = 0;        // logon-ticket kind
};
using Table = std::map<std::string, Verdict>;

// SetUp sets this back to 0, so a test can tell from it whether a request got as far as a checker.
int g_Calls = 0;        // checker calls, all kinds
// Holds the flag of the latest TableQEV::authenticate call and is not reset by SetUp, so read it
// right after the step in question.
bool g_Forced = false;  // the forced-activation flag the logon-ticket manager saw

// Shared by the three checkers. The acceptors are expected to turn the exception into a plain
// refusal, which the "raises" row of the first test checks.
[[noreturn]] void raise() {
    throw ubxc::exception(__FILE__, __LINE__, 1, "checker failure", nullptr);
}

// Looks the ticket up by its exact bytes. The lookup with at() throws std::out_of_range for a
// ticket that is not in the table, so a new test ticket needs a row in kVerdicts first.
class TableJWT : public JWT::AbstractJWTAuthenticator {
public:
    explicit TableJWT(Table table) : AbstractJWTAuthenticator(alloc()), m_table(std::move(table)) {}
    void reconfigure() override {}
    JWT::ErrorCode authenticate(const void* token, size_t length,
                                JWT::AuthenticationInfo& info) override {
        ++g_Calls;
        const Verdict& v = m_table.at(std::string(static_cast<const char*>(token), length));
        if (v.throws) raise();
        // An empty user leaves the field as the acceptor passed it in, which is how the "nobody"
        // ticket names no one.
        if (!v.user.empty()) info.internalUserName = v.user.c_str();
        info.dbUserExists = v.dbUserExists;
        // The table holds plain numbers so that the three checkers can share it; the 13 of
        // "refused" comes out here as ERR_JWT_AUTH_EXPIRED.
        return static_cast<JWT::ErrorCode>(v.code);
    }
    const char* getErrorMessage(JWT::ErrorCode code) override {
        return code == 0 ? "fine" : "jwt says no";
    }

private:
    Table m_table;
};

// Works like TableJWT but does not pass on dbUserExists, so "noDbUser" is an ordinary valid ticket
// here.
class TableSAML : public SAML::AbstractSAMLAuthenticator {
public:
    explicit TableSAML(Table table)
        : AbstractSAMLAuthenticator(alloc()), m_table(std::move(table)) {}
    void reconfigure() override {}
    SAML::ErrorCode authenticate(const void* assertion, size_t length,
                                 SAML::AuthenticationInfo& info) override {
        ++g_Calls;
        const Verdict& v = m_table.at(std::string(static_cast<const char*>(assertion), length));
        if (v.throws) raise();
        if (!v.user.empty()) info.internalUserName = v.user.c_str();
        return static_cast<SAML::ErrorCode>(v.code);
    }
    // The acceptors under test check assertions and do not issue them, so creating and signing
    // just answer with an error code.
    SAML::ErrorCode createSAMLAssertion(SAML::AuthenticationInfo&, bool, String&, bool,
                                        HashType) override {
        return SAML::ERR_SAML_AUTH_UNSUPPORTED_FEATURE;
    }
    SAML::ErrorCode signSAMLMessage(const SAML::AuthenticationInfo&, String&, String&, bool,
                                    HashType) override {
        return SAML::ERR_SAML_AUTH_UNSUPPORTED_FEATURE;
    }
    const char* getErrorMessage(SAML::ErrorCode code) override {
        return code == 0 ? "fine" : "saml says no";
    }

private:
    Table m_table;
};

// Unlike the other two checkers it hands back the user, the ticket type and the error message
// through separate arguments, and it folds any code other than 0 into FAILURE.
class TableQEV : public QEVLogon::AbstractQEVLogonManager {
public:
    explicit TableQEV(Table table) : m_table(std::move(table)) {}
    QEVLogon::ErrorCode authenticate(bool forced, const void* ticket, size_t length, String& user,
                                     QEVLogon::LogonType& type, QEVLogon::AuthenticationInfo& info,
                                     String& errorMessage) override {
        ++g_Calls;
        // Stored ahead of the lookup and the possible exception, so the flag is recorded for
        // refused tickets as well.
        g_Forced = forced;
        const Verdict& v = m_table.at(std::string(static_cast<const char*>(ticket), length));
        if (v.throws) raise();
        // The user is filled in even when the ticket is refused, so an acceptor has to go by the
        // returned code and not by the presence of a name.
        user = v.user.c_str();
        info.username = v.user.c_str();
        type = static_cast<QEVLogon::LogonType>(v.ticketType);
        if (v.code != 0) errorMessage = "ticket says no";
        return v.code == 0 ? QEVLogon::OK : QEVLogon::FAILURE;
    }
    QEVLogon::ErrorCode createAssertionTicket(const String&, const String&, const String&,
                                              const String&, String&) override {
        return QEVLogon::FAILURE;
    }
    bool isInitialized() override { return true; }

private:
    Table m_table;
};

// The same verdicts for each method: keyed by ticket text.
const Table kVerdicts = {
    {"alice", {0, "ALICE"}},
    {"nobody", {0, ""}},
    {"refused", {13, "ALICE"}},
    {"noDbUser", {0, "ALICE", false}},
    {"raises", {0, "ALICE", true, true}},
    {"assertion", {0, "ALICE", true, false, 1}},
};

// Gives each test a fresh catalog and three filled checker slots. The slots, the catalog handle
// and the configuration are shared by the whole process, so whatever a test installs or changes
// there has to be undone in TearDown.
class TicketAcceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Calls = 0;
        // The block comes from the same allocator that is handed over with the catalog below. The
        // raw pointer is kept so that tests can look at the records until TearDown resets the
        // handle.
        void* block = alloc().allocate(sizeof(keldor_test::InMemoryCatalog));
        catalog = new (block) keldor_test::InMemoryCatalog(SessionCookie::CookieClock::system());
        Catalog::AbstractCatalogInfo::setCatalogInfoHandle(catalog, alloc());
        installCheckers();
    }
    void TearDown() override {
        JWT::setAuthenticator(nullptr);
        SAML::setAuthenticator(nullptr);
        QEVLogon::AbstractQEVLogonManager::resetQEVLogonManager();
        Catalog::AbstractCatalogInfo::resetCatalogInfoHandle();
        // One test narrows the set of active methods. Setting an empty handle keeps that change
        // from reaching the next test.
        DefaultConfigurationHndl empty;
        DefaultConfiguration::setConfiguration(empty);
    }
    static void installCheckers() {
        // Both checkers go through their common base so that one release() serves them; the
        // dynamic_casts then find the slot that each belongs to. The release must follow the
        // setter, because before it the reference from construction is the one that keeps the
        // checker alive.
        for (auto* checker : {static_cast<ubxc::allocated_refcounted*>(
                                  new (alloc().allocate(sizeof(TableJWT))) TableJWT(kVerdicts)),
                              static_cast<ubxc::allocated_refcounted*>(new (
                                  alloc().allocate(sizeof(TableSAML))) TableSAML(kVerdicts))}) {
            if (auto* jwt = dynamic_cast<TableJWT*>(checker)) JWT::setAuthenticator(jwt);
            if (auto* saml = dynamic_cast<TableSAML*>(checker)) SAML::setAuthenticator(saml);
            checker->release();  // the slot holds the only reference now
        }
        QEVLogon::AbstractQEVLogonManager::setQEVLogonManager(
            new (alloc().allocate(sizeof(TableQEV))) TableQEV(kVerdicts), alloc());
    }
    // Builds the acceptor straight from the factory, without a manager. An empty claim is set as
    // an empty logon name, while a null one skips the call.
    static MethodPtr acceptor(MethodType type, const char* claimed, bool forced = false) {
        MethodPtr method(createMethodAcceptor(type, alloc(), forced));
        if (claimed != nullptr) method->setLogonName(claimed);
        return method;
    }
    // The spelling used in the payloads, where case matters: "jwt" is refused in a test below. It
    // differs from getMethodNameForView, which answers in capitals for the logon ticket.
    static const char* nameOf(MethodType type) {
        return type == TypeJWT ? "JWT" : type == TypeSAML ? "SAML" : "QEVLogon";
    }
    static MethodInfo::Result resultOf(Method& method) {
        return method.getMethodInfo()->getResult();
    }

    keldor_test::InMemoryCatalog* catalog = nullptr;
};

// Runs nine rows for three methods, 27 conversations in all. Names are compared exactly, so the
// claim "alice" does not match the user ALICE, although it equals the ticket text.
TEST_F(TicketAcceptorTest, TheTicketsUserMustBeTheClaimedOneOrFillAnEmptyClaim) {
    struct Case {
        const char* ticket;
        const char* claimed;
        bool jwt, saml, qev;  // accepted by each method
    } const cases[] = {
        {"alice", "", true, true, true},
        {"alice", "ALICE", true, true, true},
        // Another user than the ticket's: refused, whatever the ticket.
        {"alice", "BOB", false, false, false},
        {"alice", "alice", false, false, false},
        // The checker names no user: nobody to log on as.
        {"nobody", "", false, false, false},
        {"nobody", "ALICE", false, false, false},
        // The checker's error code.
        {"refused", "", false, false, false},
        // Only JWT asks whether the database user exists.
        {"noDbUser", "", false, true, true},
        {"raises", "", false, false, false},
    };
    for (MethodType type : {TypeJWT, TypeSAML, TypeQEVLogon}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(nameOf(type)) + " ticket " + c.ticket + " claimed '" +
                         c.claimed + "'");
            const bool accepted = type == TypeJWT ? c.jwt : type == TypeSAML ? c.saml : c.qev;
            // A new acceptor for each row, since a finished one refuses further input, as the end
            // of this loop checks.
            MethodPtr method = acceptor(type, c.claimed);
            const Step s = step(*method, payloadBytes({nameOf(type), c.ticket}));
            EXPECT_EQ(s.ok, accepted);
            if (accepted) {
                EXPECT_EQ(s.status, Manager::StatusComplete);
                // The reply names the ticket's user even when the claim was empty; this is how the
                // client learns whom it is logged on as.
                EXPECT_EQ(params(s.output),
                          (std::vector<Bytes>{text(nameOf(type)), text("ALICE")}));
                String logonName(alloc());
                method->getLogonName(logonName);
                EXPECT_STREQ(logonName.c_str(), "ALICE");
                EXPECT_EQ(resultOf(*method), MethodInfo::Success);
                EXPECT_TRUE(method->isAuthenticated());
            } else {
                EXPECT_EQ(s.status, Manager::StatusError);
                EXPECT_TRUE(s.output.empty());
                EXPECT_EQ(resultOf(*method), MethodInfo::Failure);
                // Completed says that the conversation is over, not that it succeeded;
                // isAuthenticated is the call that tells success.
                EXPECT_TRUE(method->isCompleted());
                // A finished conversation takes nothing more, and says nothing.
                const Step again = step(*method, payloadBytes({nameOf(type), "alice"}));
                // The second request carries a ticket that would be valid on a new acceptor, so
                // the refusal comes from the finished state.
                EXPECT_FALSE(again.ok);
                EXPECT_EQ(again.status, Manager::StatusError);
                EXPECT_TRUE(again.output.empty());
            }
        }
    }
}

// The requests have a field too many, an empty ticket, a name in the wrong case, no ticket field,
// bytes that are no payload, and nothing at all.
TEST_F(TicketAcceptorTest, MalformedRequestsFailBeforeAnyChecker) {
    const std::vector<Bytes> requests = {
        payloadBytes({"JWT", "alice", "extra"}),
        payloadBytes({"JWT", ""}),
        payloadBytes({"jwt", "alice"}),
        payloadBytes({"JWT"}),
        text("not a payload"),
        {},
    };
    for (const Bytes& request : requests) {
        MethodPtr method = acceptor(TypeJWT, "");
        const Step s = step(*method, request);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusError);
        EXPECT_TRUE(s.output.empty());
    }
    // Zero calls after six requests show that the form of a request is checked before its ticket
    // is handed on.
    EXPECT_EQ(g_Calls, 0);
}

TEST_F(TicketAcceptorTest, WithAnEmptySlotEveryTicketFails) {
    // SetUp has filled all three slots, so they are emptied again here before the acceptors are
    // made.
    JWT::setAuthenticator(nullptr);
    SAML::setAuthenticator(nullptr);
    QEVLogon::AbstractQEVLogonManager::resetQEVLogonManager();
    // Has to exist before the steps run, since the message looked for at the end is written during
    // the logon-ticket step.
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Info);
    for (MethodType type : {TypeJWT, TypeSAML, TypeQEVLogon}) {
        MethodPtr method = acceptor(type, "");
        EXPECT_FALSE(step(*method, payloadBytes({nameOf(type), "alice"})).ok) << nameOf(type);
        EXPECT_EQ(resultOf(*method), MethodInfo::Failure);
    }
    EXPECT_TRUE(
        trace.contains("could not validate QEVLogon/QEVAssertion ticket! No QEVLogonManager!"))
        << trace.text();
}

TEST_F(TicketAcceptorTest, OutcomeRecordsHoldWhatTheCheckerSaid) {
    MethodPtr jwt = acceptor(TypeJWT, "");
    EXPECT_FALSE(step(*jwt, payloadBytes({"JWT", "refused"})).ok);
    // The cast is valid because acceptor() was asked for TypeJWT; the type given there and the
    // class named here must be changed together.
    auto& jwtInfo = static_cast<MethodJWT::Acceptor&>(*jwt).info();
    EXPECT_EQ(jwtInfo.getErrorCode(), JWT::ERR_JWT_AUTH_EXPIRED);
    EXPECT_STREQ(jwtInfo.getErrorMessage(), "jwt says no");
    // The record keeps the user that the checker named even though the logon failed, so a filled
    // name here is no sign of success.
    EXPECT_STREQ(jwtInfo.getAuthenticationInfo().internalUserName.c_str(), "ALICE");

    MethodPtr saml = acceptor(TypeSAML, "");
    EXPECT_TRUE(step(*saml, payloadBytes({"SAML", "alice"})).ok);
    auto& samlInfo = static_cast<MethodSAML::Acceptor&>(*saml).info();
    EXPECT_EQ(samlInfo.getErrorCode(), SAML::ERR_SAML_AUTH_NONE);
    EXPECT_STREQ(samlInfo.getErrorMessage(), "fine");
    EXPECT_TRUE(samlInfo.wasSuccessful());

    // The last argument switches forced activation on; it passes through the factory and the
    // acceptor to TableQEV, which stores it in g_Forced.
    MethodPtr qev = acceptor(TypeQEVLogon, "", true);
    EXPECT_TRUE(step(*qev, payloadBytes({"QEVLogon", "assertion"})).ok);
    EXPECT_TRUE(g_Forced) << "the factory's forced-activation flag reaches the manager";
    auto& qevAcceptor = static_cast<MethodQEVLogon::Acceptor&>(*qev);
    EXPECT_EQ(qevAcceptor.info().getTicketType(), QEVLogon::QEVASSERTION);
    EXPECT_EQ(qevAcceptor.info().getErrorCode(), QEVLogon::OK);
    // The displayed name follows the kind of ticket: the type 1 of the "assertion" row becomes
    // QEVASSERTION, while the payload name stays QEVLogon.
    EXPECT_STREQ(qev->getMethodNameForView(), "QEVASSERTION");

    MethodPtr qevRefused = acceptor(TypeQEVLogon, "");
    EXPECT_FALSE(step(*qevRefused, payloadBytes({"QEVLogon", "refused"})).ok);
    // The flag was true after the previous step, so false here shows that this acceptor passed on
    // its own default.
    EXPECT_FALSE(g_Forced);
    auto& refusedInfo = static_cast<MethodQEVLogon::Acceptor&>(*qevRefused).info();
    EXPECT_EQ(refusedInfo.getErrorCode(), QEVLogon::FAILURE);
    EXPECT_STREQ(refusedInfo.getErrorMessage(), "ticket says no");
}

// The two steps' handlers called on their own, outside a step, have no
// reply under way to write into: they answer false instead of writing.
TEST_F(TicketAcceptorTest, HandlersOutsideAStepWriteNoReply) {
    for (MethodType type : {TypeJWT, TypeSAML, TypeQEVLogon}) {
        SCOPED_TRACE(nameOf(type));
        MethodPtr method = acceptor(type, "");
        // Host and process are set so that their absence cannot be the reason for the false
        // answers below.
        method->setClientHostName("client.example");
        method->setClientPid("4711");
        // The reference form of dynamic_cast throws when the type does not fit, so a method
        // without these handlers fails the test at once.
        auto& handlers = dynamic_cast<AcceptorExternalBase&>(*method);
        const Bytes request = payloadBytes({nameOf(type), "alice"});
        EXPECT_FALSE(handlers.handleAuthRequest(request.data(), request.size()));
        EXPECT_FALSE(handlers.handleConnectRequest());
    }
}

// The connect step of each method: the cookie it sends, and what the
// catalog keeps of it.
class TicketConnectTest : public TicketAcceptorTest {
protected:
    // Authenticates with the "alice" ticket, then runs the connect step
    // from host and pid.
    Step connect(MethodType type, const char* host, const char* pid, MethodPtr& method) {
        method = acceptor(type, "");
        // EXPECT and not ASSERT, because the ASSERT macros return without a value and this
        // function has to return a Step.
        EXPECT_TRUE(step(*method, payloadBytes({nameOf(type), "alice"})).ok);
        method->setClientHostName(host);
        method->setClientPid(pid);
        // The connect request repeats the method name with an empty second field. The acceptor
        // lives on in the caller's method variable for later checks.
        return step(*method, payloadBytes({nameOf(type), ""}));
    }
};

TEST_F(TicketConnectTest, AnActiveCookieMethodBringsARegisteredCookie) {
    for (MethodType type : {TypeJWT, TypeSAML, TypeQEVLogon}) {
        SCOPED_TRACE(nameOf(type));
        // The three methods share one catalog within this test, so the records of the previous
        // round are dropped first.
        catalog->records.clear();
        MethodPtr method;
        // The process text ends in a letter on purpose: the record is expected to hold 4711, the
        // number in front of it.
        const Step s = connect(type, "client.example", "4711x", method);
        ASSERT_TRUE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusComplete);
        const std::vector<Bytes> fields = params(s.output);
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0], text(nameOf(type)));
        const std::string cookie(fields[1].begin(), fields[1].end());
        ASSERT_EQ(cookie.size(), 32u);
        // The catalog is keyed by the hexadecimal SHA-256 of the cookie, while the reply carries
        // the cookie itself. Hashing it in Python gives a key that does not depend on the code
        // under test. The cookie is pasted into a quoted literal, so it must contain no quote or
        // backslash.
        const std::string hashed = keldor::test::runPython(
            "import hashlib\nprint(hashlib.sha256(b'" + cookie + "').hexdigest(), end='')\n");
        // Stops the test when the key is absent, since at() on the next line would throw.
        ASSERT_EQ(catalog->records.count(hashed), 1u) << hashed;
        const auto& record = catalog->records.at(hashed);
        EXPECT_EQ(record.user, "ALICE");
        EXPECT_EQ(record.host, "client.example");
        EXPECT_EQ(record.pid, 4711);
    }
}

TEST_F(TicketConnectTest, NoCookieWhenCookiesAreOffOrTheCatalogRefusesIt) {
    // The catalog refuses the registration: the logon stands, no cookie.
    catalog->failAddCookie = true;
    MethodPtr method;
    Step s = connect(TypeJWT, "client.example", "4711", method);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusComplete);
    // The reply shrinks to the method name alone; it does not carry an empty cookie field.
    EXPECT_EQ(params(s.output), std::vector<Bytes>{text("JWT")});
    EXPECT_TRUE(catalog->records.empty());

    // Session cookies not active.
    catalog->failAddCookie = false;
    // The new set holds just TypeJWT, so session cookies are off. The SAML logon below still
    // succeeds, because its acceptor comes from the factory directly.
    DefaultConfiguration::MethodSet methods(alloc());
    methods.insert(TypeJWT);
    DefaultConfiguration::getConfiguration()->setAuthenticationMethodsActive(methods);
    s = connect(TypeSAML, "client.example", "4711", method);
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(params(s.output), std::vector<Bytes>{text("SAML")});
    EXPECT_TRUE(catalog->records.empty());
}

TEST_F(TicketConnectTest, TheConnectStepNeedsHostAndProcess) {
    // Each pair leaves one of the two values empty, which shows that neither is enough without the
    // other.
    for (auto [host, pid] :
         {std::pair<const char*, const char*>{"", "4711"}, {"client.example", ""}}) {
        MethodPtr method;
        // The ticket step inside connect() succeeds, so the error belongs to the connect step.
        const Step s = connect(TypeQEVLogon, host, pid, method);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusError);
        EXPECT_TRUE(s.output.empty());
    }
}

// Through the acceptor manager: an empty logon name, the ticket's user
// taken over, and the cookie in the CONNECT reply.
TEST_F(TicketConnectTest, AManagerConversationLogsOnAsTheTicketsUser) {
    ManagerPtr<Manager::Acceptor> server(Manager::createAcceptor(alloc(), false));
    ASSERT_TRUE(server->initialize(false));
    // A request to the manager begins with the logon name, ahead of the method's own two fields;
    // its reply has no such field in front.
    const Bytes authenticate = payloadBytes({"", "JWT", "alice"});
    ASSERT_TRUE(server->setInputToken(authenticate.data(), authenticate.size()));
    Manager::Status status = Manager::StatusInitial;
    ASSERT_TRUE(server->evaluate(status));
    void* out = nullptr;
    size_t outLength = 0;
    server->getOutputToken(out, outLength);
    EXPECT_EQ(params(bytesOf(out, outLength)), (std::vector<Bytes>{text("JWT"), text("ALICE")}));
    String logonName(alloc());
    ASSERT_TRUE(server->getLogonName(logonName));
    EXPECT_STREQ(logonName.c_str(), "ALICE");

    // The user is known by now, so the connect request carries the name that the first reply gave.
    const Bytes connectRequest = payloadBytes({"ALICE", "JWT", ""});
    ASSERT_TRUE(server->setInputToken(connectRequest.data(), connectRequest.size()));
    // Host and process arrive as arguments here instead of through the setters; the 99 is looked
    // for in the catalog record below.
    ASSERT_TRUE(server->evaluateConnectRequest(status, "osuser", "client.example", "99"));
    EXPECT_EQ(status, Manager::StatusComplete);
    EXPECT_TRUE(server->isAuthenticated());
    server->getOutputToken(out, outLength);
    const std::vector<Bytes> fields = params(bytesOf(out, outLength));
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[1].size(), 32u);
    ASSERT_EQ(catalog->records.size(), 1u);
    EXPECT_EQ(catalog->records.begin()->second.pid, 99);

    // A claimed user the ticket does not name is refused by the manager too.
    ManagerPtr<Manager::Acceptor> other(Manager::createAcceptor(alloc(), false));
    ASSERT_TRUE(other->initialize(false));
    const Bytes claimingBob = payloadBytes({"BOB", "JWT", "alice"});
    ASSERT_TRUE(other->setInputToken(claimingBob.data(), claimingBob.size()));
    EXPECT_FALSE(other->evaluate(status));
    // The variable still held StatusComplete from the first conversation, so this also shows that
    // a refusal overwrites it.
    EXPECT_EQ(status, Manager::StatusError);
    EXPECT_FALSE(other->isAuthenticated());
}

}  // namespace
