// Whole logon conversations of the client's manager against the test
// server's own logon logic (tests/server/logon.py), message by message:
// the manager writes each request, the server's acceptor answers it.
#include "Authentication/Manager/Initiator.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Common/Codec.hpp"
#include "Authentication/Common/Trace.hpp"
#include "Authentication/Manager/Method.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/LogonPeer.hpp"

using Authentication::Manager;
using keldor::test::Bytes;
using keldor::test::LogonPeer;

namespace {

Bytes bytesAt(void* data, size_t length) {
    auto* p = static_cast<unsigned char*>(data);
    return Bytes(p, p + length);
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct Outcome {
    bool requestBuilt = false;
    bool serverAccepted = false;
    bool clientAccepted = false;
    std::string method;     // the method that handled the last reply
    std::string logonName;  // the manager's logon name afterwards
    std::string cookie;     // the first 32 characters of the session cookie, if any
    std::string error;      // the initiator's error texts where it refused a step
};

std::string errorOf(Manager::Initiator& initiator) {
    ubxc::string error(Authentication::getAllocator());
    initiator.getError(error);
    return error.c_str();
}

// Drives one logon the way the client runtime does: AUTHENTICATE rounds
// while the status says continue, then CONNECT with the final output.
Outcome logOn(LogonPeer& peer, const std::string& user, const std::string& secret,
              Manager::AuthenticationPolicy policy = Manager::PolicyDefault,
              ubxc::allocator& allocator = Authentication::getAllocator()) {
    Outcome outcome;
    auto initiator = Manager::createInitiatorSmartPtr(allocator);
    initiator->setLogonName(user.c_str());
    initiator->setPolicy(policy);
    initiator->initialize(policy == Manager::PolicySessionCookie ? false : !secret.empty());
    initiator->setPlainVerifier(secret.data(), secret.size());

    Manager::Status status = Manager::StatusInitial;
    void* output = nullptr;
    size_t length = 0;
    outcome.requestBuilt = initiator->evaluate(nullptr, 0, output, length, status);
    if (!outcome.requestBuilt) {
        outcome.error = errorOf(*initiator);
        return outcome;
    }
    Bytes reply;
    while (status == Manager::StatusContinue) {
        if (!peer.authenticate(bytesAt(output, length), reply)) return outcome;
        // The client refusing a challenge ends the logon before the
        // server has accepted anything.
        if (!initiator->evaluate(reply.data(), reply.size(), output, length, status)) {
            outcome.error = errorOf(*initiator);
            return outcome;
        }
    }
    if (status != Manager::StatusFinal || !peer.connect(bytesAt(output, length), reply)) return outcome;
    outcome.serverAccepted = true;
    outcome.clientAccepted = initiator->evaluate(reply.data(), reply.size(), output, length, status) &&
                             status != Manager::StatusError;
    outcome.error = errorOf(*initiator);
    if (initiator->getActualMethod() != nullptr) outcome.method = initiator->getActualMethod()->getMethodName();
    ubxc::string name(Authentication::getAllocator());
    initiator->getLogonName(name);
    outcome.logonName = name.c_str();
    if (const unsigned char* cookie = initiator->getSessionCookieStr())
        outcome.cookie.assign(reinterpret_cast<const char*>(cookie), 32);
    return outcome;
}

class InitiatorPeerTest : public ::testing::Test {
protected:
    void SetUp() override {
        peer.addUser("ALICE", "correct horse");
        peer.addTicket("eyJhbGciOi.good", "JWTUSER");
        peer.addTicket("<saml:Assertion/>", "SAMLUSER");
        peer.addTicket("AjTicketBytes", "TICKETUSER");
    }
    LogonPeer peer;
};

TEST_F(InitiatorPeerTest, PasswordLogons) {
    struct Case {
        const char* serverMethods;
        const char* proof;
        const char* password;
        bool serverAccepts;
        bool clientAccepts;
        const char* method;
    } cases[] = {
        {"SCRAMSHA256,SCRAMMD5", "real", "correct horse", true, true, "SCRAMSHA256"},
        {"SCRAMMD5", "real", "correct horse", true, true, "SCRAMMD5"},  // fallback to the second offer
        {"SCRAMSHA256", "empty", "correct horse", true, true, "SCRAMSHA256"},
        {"SCRAMMD5", "empty", "correct horse", true, true, "SCRAMMD5"},
        {"SCRAMSHA256", "real", "wrong horse", false, false, ""},
        {"SCRAMMD5", "real", "wrong horse", false, false, ""},
        {"SCRAMSHA256", "wrong", "correct horse", true, false, "SCRAMSHA256"},
        {"SCRAMMD5", "wrong", "correct horse", true, false, "SCRAMMD5"},
        {"SessionCookie", "real", "correct horse", false, false, ""},  // no method in common
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serverMethods) + " " + c.proof + " " + c.password);
        peer.startConversation(c.serverMethods, c.proof);
        Outcome outcome = logOn(peer, "ALICE", c.password);
        EXPECT_TRUE(outcome.requestBuilt) << outcome.error;
        EXPECT_EQ(outcome.serverAccepted, c.serverAccepts) << outcome.error;
        EXPECT_EQ(outcome.clientAccepted, c.clientAccepts) << outcome.error;
        if (c.serverAccepts) {
            EXPECT_EQ(outcome.method, c.method) << outcome.error;
        }
        if (c.serverAccepts && !c.clientAccepts) {
            EXPECT_EQ(outcome.error, "server proof does not match");
        }
        EXPECT_TRUE(outcome.cookie.empty());  // password logons give no cookie
    }
}

TEST_F(InitiatorPeerTest, TicketLogons) {
    struct Case {
        const char* ticket;
        bool accepted;
        const char* method;
        const char* logonName;  // the server's user for SAML and the logon ticket only
        bool cookie;
    } cases[] = {
        {"eyJhbGciOi.good", true, "JWT", "", true},
        {"<saml:Assertion/>", true, "SAML", "SAMLUSER", true},
        {"AjTicketBytes", true, "QEVLogon", "TICKETUSER", true},
        {"eyJhbGciOi.unknown", false, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ticket);
        peer.startConversation("JWT,SAML,QEVLogon");
        Outcome outcome = logOn(peer, "", c.ticket);
        EXPECT_TRUE(outcome.requestBuilt) << outcome.error;
        EXPECT_EQ(outcome.clientAccepted, c.accepted) << outcome.error;
        if (!c.accepted) continue;
        EXPECT_EQ(outcome.method, c.method);
        EXPECT_EQ(outcome.logonName, c.logonName);
        EXPECT_EQ(outcome.cookie.size(), c.cookie ? 32u : 0u);
    }
    // A ticket that no method's prefix fits is offered to nobody.
    peer.startConversation("JWT,SAML,QEVLogon");
    Outcome outcome = logOn(peer, "", "plain password");
    EXPECT_FALSE(outcome.requestBuilt);
    EXPECT_EQ(outcome.error.find("Memory allocation failed"), std::string::npos) << outcome.error;
}

TEST_F(InitiatorPeerTest, SessionCookieReconnect) {
    const std::string cookie = "0123456789abcdef0123456789abcdef";
    peer.addCookie("ALICE", cookie, "clienthost", 4711);
    struct Case {
        const char* user;
        std::string verifier;
        bool accepted;
    } cases[] = {
        {"ALICE", cookie + "4711@clienthost", true},
        {"alice", cookie + "4711@clienthost", true},  // the server compares names without case
        {"ALICE", cookie + "4712@clienthost", false},
        {"ALICE", "ffffffffffffffffffffffffffffffff4711@clienthost", false},
        {"BOB", cookie + "4711@clienthost", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verifier);
        peer.startConversation("SessionCookie");
        Outcome outcome = logOn(peer, c.user, c.verifier, Manager::PolicySessionCookie);
        EXPECT_TRUE(outcome.requestBuilt) << outcome.error;
        EXPECT_EQ(outcome.clientAccepted, c.accepted) << outcome.error;
        if (c.accepted) {
            EXPECT_EQ(outcome.method, "SessionCookie");
            EXPECT_TRUE(outcome.cookie.empty());  // a reconnect keeps the connection's cookie
        }
    }
}

// The offers of the initial request by policy, logon name and secret, as
// the server's codec reads them.
TEST_F(InitiatorPeerTest, MethodOrderByPolicy) {
    struct Case {
        Manager::AuthenticationPolicy policy;
        const char* user;
        const char* secret;
        bool initialized;
        std::vector<std::string> offers;  // method names in order; empty: no request
    } cases[] = {
        {Manager::PolicyDefault, "ALICE", "pw", true, {"SCRAMSHA256", "SCRAMMD5"}},
        {Manager::PolicyPassword, "ALICE", "pw", true, {"SCRAMSHA256", "SCRAMMD5"}},
        {Manager::PolicyDefault, "", "eyJ.t", true, {"JWT"}},       // no name: external
        {Manager::PolicyDefault, "ALICE", "", true, {}},            // no password: external, nothing fits
        {Manager::PolicyExternal, "", "<a/>", true, {"SAML"}},
        {Manager::PolicyExternal, "", "Ajxyz", true, {"QEVLogon"}},
        {Manager::PolicyExternal, "ALICE", "eyJ.t", true, {}},      // tickets need an empty name
        {Manager::PolicyPassword, "", "pw", false, {}},             // SCRAM needs a name
        {Manager::PolicySessionCookie, "", "cookie", false, {}},
        {Manager::PolicySessionCookie, "ALICE", "cookie", true, {"SessionCookie"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.user) + "/" + c.secret + " policy " + std::to_string(c.policy));
        auto initiator = Manager::createInitiatorSmartPtr(Authentication::getAllocator());
        initiator->setLogonName(c.user);
        initiator->setPolicy(c.policy);
        EXPECT_EQ(initiator->initialize(*c.secret != '\0' && c.policy != Manager::PolicySessionCookie),
                  c.initialized);
        initiator->setPlainVerifier(c.secret, std::strlen(c.secret));  // the runtime's form
        Manager::Status status = Manager::StatusInitial;
        void* output = nullptr;
        size_t length = 0;
        bool built = initiator->evaluate(nullptr, 0, output, length, status);
        EXPECT_EQ(built, !c.offers.empty()) << errorOf(*initiator);
        if (!built) {
            if (!c.initialized) {
                EXPECT_EQ(status, Manager::StatusInitial);
            }
            continue;
        }
        std::vector<Bytes> params;
        ASSERT_TRUE(peer.decode(bytesAt(output, length), params));
        ASSERT_EQ(params.size(), 1 + 2 * c.offers.size());
        EXPECT_EQ(text(params[0]), c.user);
        for (size_t i = 0; i < c.offers.size(); ++i) EXPECT_EQ(text(params[1 + 2 * i]), c.offers[i]);
        EXPECT_EQ(status, Manager::StatusContinue);
    }
}

// Every allocation of a whole password logon failing in turn: the logon
// fails cleanly (a false result or the allocator's exception), frees what
// it took, and is never reported as a success the server did not give.
TEST_F(InitiatorPeerTest, PasswordLogonSurvivesEveryAllocationFailure) {
    keldor::test::FaultAllocator fa;
    size_t accepted = 0, runs = 0;
    keldor::test::sweepAllocationFailures(fa, [&] {
        ++runs;
        peer.startConversation("SCRAMSHA256,SCRAMMD5");
        try {
            Outcome outcome = logOn(peer, "ALICE", "correct horse", Manager::PolicyDefault, fa);
            if (outcome.clientAccepted) {
                EXPECT_TRUE(outcome.serverAccepted);
                ++accepted;
            }
        } catch (const std::bad_alloc&) {
        }
    });
    EXPECT_GT(runs, 10u);
    EXPECT_GE(accepted, 1u);  // at least the run without a failure
}

// Every allocation of the initial request failing in turn: the request
// carries both password methods or fails with the shortage. A method that
// ran short is never left out, which would let the server pick the weaker
// one.
TEST(Initiator, InitialRequestNeverLeavesOutAMethodThatRanShort) {
    keldor::test::FaultAllocator fa;
    size_t built = 0, refused = 0;
    keldor::test::sweepAllocationFailures(fa, [&] {
        try {
            auto initiator = Manager::createInitiatorSmartPtr(fa);
            if (!initiator) return;
            initiator->setLogonName("ALICE");
            if (!initiator->initialize(true) || !initiator->setPlainVerifier("correct horse", 13)) return;
            Manager::Status status = Manager::StatusInitial;
            void* output = nullptr;
            size_t length = 0;
            if (!initiator->evaluate(nullptr, 0, output, length, status)) {
                EXPECT_EQ(status, Manager::StatusError);
                EXPECT_EQ(errorOf(*initiator), "Memory allocation failed");
                ++refused;
                return;
            }
            EXPECT_EQ(status, Manager::StatusContinue);
            auto request = Authentication::Codec::create(output, length, Authentication::getAllocator());
            EXPECT_EQ(request->getParameterCount(), 5u);  // the name, then both methods' name and challenge
            ++built;
        } catch (const std::bad_alloc&) {
        }
    });
    EXPECT_GE(built, 1u);
    EXPECT_GE(refused, 1u);
}

// A method that does not apply, as Kerberos without credentials: its first
// step fails with a text of its own and no shortage.
class InapplicableMethod : public Authentication::Method {
public:
    explicit InapplicableMethod(ubxc::allocator& allocator) : Method(allocator) {}
    Authentication::MethodType getType() const override { return Authentication::TypeGSSAPI; }
    const char* getMethodName() const override { return "GSS"; }
    const char* getMethodNameForView() const override { return "KERBEROS"; }
    bool isApplicableVerifier(const void*, size_t) override { return false; }
    bool isApplicableToken(const void*, size_t) override { return false; }
    bool isApplicableToken(const Authentication::Common::Buffer&) override { return false; }
    bool evaluate(const void*, size_t, void*&, size_t&, Manager::Status& status) override {
        status = Manager::StatusError;
        return false;
    }
    bool isCompleted() override { return false; }
    bool isAuthenticated() override { return false; }
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }
    bool setHashedVerifier(const void*, size_t) override { return false; }
    bool getHashedVerifier(void*&, size_t&) override { return false; }
    bool checkVerifier() override { return false; }
    bool setDatabaseName(const char*) override { return true; }
    bool setDatabaseName(const void*, size_t) override { return true; }
    void getError(ubxc::string& text) override { text.assign("no credentials"); }
};

// A method that does not apply is left out and the others carry the request.
TEST(Initiator, InitialRequestLeavesOutAMethodThatDoesNotApply) {
    auto initiator = Manager::createInitiatorSmartPtr(Authentication::getAllocator());
    initiator->setLogonName("ALICE");
    ASSERT_TRUE(initiator->initialize(true));
    ubxc::allocator& methodMemory = initiator->getAllocator();
    initiator->addMethod(new (methodMemory.allocate(sizeof(InapplicableMethod))) InapplicableMethod(methodMemory));
    ASSERT_TRUE(initiator->setPlainVerifier("correct horse", 13));
    Manager::Status status = Manager::StatusInitial;
    void* output = nullptr;
    size_t length = 0;
    ASSERT_TRUE(initiator->evaluate(nullptr, 0, output, length, status)) << errorOf(*initiator);
    EXPECT_EQ(status, Manager::StatusContinue);
    auto request = Authentication::Codec::create(output, length, Authentication::getAllocator());
    EXPECT_EQ(request->getParameterCount(), 5u);
    EXPECT_EQ(errorOf(*initiator), "no credentials");
}

// A method whose steps fail; once `shortOfMemory` is set, for want of memory
// that the manager's allocator did not hand out (the GSS binding's objects,
// say), which it reports as a bare false with failedForShortage.
class ShortElsewhereMethod : public InapplicableMethod {
public:
    explicit ShortElsewhereMethod(ubxc::allocator& allocator) : InapplicableMethod(allocator) {}
    bool isApplicableToken(const void*, size_t) override { return shortOfMemory; }
    bool failedForShortage() const override { return shortOfMemory; }
    void getError(ubxc::string& text) override { text.assign("Kerberos error. "); }
    bool shortOfMemory = false;
};

// Such a step fails as the shortage, in the first request (the method is not
// left out as one that does not apply) and in a later one (not a refused
// reply), and the manager says so to its caller.
TEST(Initiator, AShortageOutsideTheManagersAllocatorFailsTheStepAsTheShortage) {
    for (const bool inFirstRequest : {true, false}) {
        SCOPED_TRACE(inFirstRequest ? "the first request" : "a later request");
        auto initiator = Manager::createInitiatorSmartPtr(Authentication::getAllocator());
        initiator->setLogonName("ALICE");
        ASSERT_TRUE(initiator->initialize(true));
        ubxc::allocator& methodMemory = initiator->getAllocator();
        auto* method = new (methodMemory.allocate(sizeof(ShortElsewhereMethod))) ShortElsewhereMethod(methodMemory);
        initiator->addMethod(method);
        ASSERT_TRUE(initiator->setPlainVerifier("correct horse", 13));
        Manager::Status status = Manager::StatusInitial;
        void* output = nullptr;
        size_t length = 0;
        if (inFirstRequest) {
            method->shortOfMemory = true;
            EXPECT_FALSE(initiator->evaluate(nullptr, 0, output, length, status));
        } else {
            // Left out of the first request as a method that does not
            // apply; the reply that names it finds it short.
            ASSERT_TRUE(initiator->evaluate(nullptr, 0, output, length, status)) << errorOf(*initiator);
            ASSERT_FALSE(initiator->stepFoundNoMemory());
            method->shortOfMemory = true;
            const unsigned char gss[] = {2, 0, 3, 'G', 'S', 'S', 0};
            EXPECT_FALSE(initiator->evaluate(gss, sizeof gss, output, length, status));
        }
        EXPECT_EQ(status, Manager::StatusError);
        EXPECT_TRUE(initiator->stepFoundNoMemory());
        const std::string error = errorOf(*initiator);
        EXPECT_EQ(error.substr(error.rfind('\n') + 1), "Memory allocation failed") << error;
    }
}

TEST(Initiator, ReplyForNoOfferedMethodAndErrorsOfTwoMethods) {
    auto initiator = Manager::createInitiatorSmartPtr(Authentication::getAllocator());
    Manager::Status status = Manager::StatusComplete;
    void* output = nullptr;
    size_t length = 0;
    EXPECT_FALSE(initiator->evaluate(nullptr, 0, output, length, status));  // before initialize
    EXPECT_EQ(status, Manager::StatusComplete);

    initiator->setLogonName("ALICE");
    ASSERT_TRUE(initiator->initialize(true));
    initiator->setPlainVerifier("pw");
    ASSERT_TRUE(initiator->evaluate(nullptr, 0, output, length, status));
    const unsigned char gss[] = {2, 0, 3, 'G', 'S', 'S', 0};
    EXPECT_FALSE(initiator->evaluate(gss, sizeof gss, output, length, status));
    ubxc::string error(Authentication::getAllocator());
    initiator->getError(error);
    EXPECT_EQ(error.size(), 0u);
}

} // namespace
