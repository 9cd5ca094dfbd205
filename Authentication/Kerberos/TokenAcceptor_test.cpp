// The token acceptor with a scripted SPNEGO acceptor in place of the real
// one (how each answer of the SPNEGO acceptor reaches the caller, the
// statuses and the trace, and who owns the SPNEGO acceptor), and with the
// real method acceptor factory.
#include "Authentication/Kerberos/TokenAcceptor.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "Authentication/Manager/Method.hpp"
#include "Authentication/Kerberos/SpnegoAcceptorInterface.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using namespace Authentication;
using keldor::test::FaultAllocator;
using keldor::test::TraceRecorder;

// How the scripted SPNEGO acceptor answers.
struct Script {
    // The defaults describe a completed exchange, so a plain Script{} is the success case.
    bool initializes = true;
    bool accepts = true;
    Manager::Status status = Manager::StatusComplete;
    std::string initiator = "alice@EXAMPLE.COM";
    std::string output = "reply-token";
    std::string error;
};
// Initiator and output keep their defaults, so a script with StatusContinue still replies
// "reply-token".
Script answering(bool initializes, bool accepts, Manager::Status status, const char* error = "") {
    Script script;
    script.initializes = initializes;
    script.accepts = accepts;
    script.status = status;
    script.error = error;
    return script;
}
// The token acceptor makes its SPNEGO acceptor itself, through a plain function pointer that
// carries no context, so script and observations are globals. SetUp resets them except g_Live,
// which has to return to 0 through the destructors alone.
Script g_Script;
int g_Live = 0;                 // scripted acceptors alive
int g_Evaluations = 0;          // six-argument evaluations, all acceptors
std::string g_Input;            // the token the last evaluation saw
ubxc::allocator* g_MadeOn = nullptr; // the allocator of the last one made

// Both bases are needed: the factory returns a Method*, and TokenAcceptor::evaluate reaches the
// other interface from it by dynamic_cast.
class ScriptedSpnego : public Method, public SpnegoAcceptorInterface {
public:
    explicit ScriptedSpnego(ubxc::allocator& allocator) : Method(allocator) { ++g_Live; }
    ~ScriptedSpnego() override { --g_Live; }

    bool initialize() override { return g_Script.initializes; }
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  ubxc::basic_string<char>& externalName, Manager::Status& status) override {
        // Counted before the script may refuse, so refused tokens count too, while an acceptor
        // whose initialize fails adds nothing.
        ++g_Evaluations;
        g_Input.assign(static_cast<const char*>(input), inputLength);
        // Written before the refusal, so the token acceptor receives the scripted status on both
        // paths. A refusal leaves output and length as the caller set them.
        status = g_Script.status;
        if (!g_Script.accepts) return false;
        // The caller's block, from the framework's allocator.
        output = getAllocator().allocate(g_Script.output.size());
        std::memcpy(output, g_Script.output.data(), g_Script.output.size());
        outputLength = g_Script.output.size();
        // An unfinished exchange reports no name, which is why the StatusContinue case expects
        // "untouched".
        if (status == Manager::StatusComplete) externalName = g_Script.initiator.c_str();
        return true;
    }

    // The token acceptor calls only initialize, the six-argument evaluate and getError; the other
    // overrides here return fixed answers.
    MethodType getType() const override { return TypeSpnegoInternal; }
    const char* getMethodName() const override { return "GSS"; }
    const char* getMethodNameForView() const override { return "SPNEGO"; }
    bool isApplicableVerifier(const void*, size_t) override { return false; }
    bool isApplicableToken(const void*, size_t) override { return false; }
    bool isApplicableToken(const Common::Buffer&) override { return false; }
    bool evaluate(const void*, size_t, void*&, size_t&, Manager::Status&) override { return false; }
    bool isCompleted() override { return false; }
    bool isAuthenticated() override { return false; }
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }
    bool setHashedVerifier(const void*, size_t) override { return true; }
    bool getHashedVerifier(void*&, size_t&) override { return false; }
    bool checkVerifier() override { return false; }
    bool setDatabaseName(const char*) override { return true; }
    bool setDatabaseName(const void*, size_t) override { return true; }
    void getError(ubxc::string& text) override { text = g_Script.error.c_str(); }
};

// Takes the memory from the given allocator and constructs in place, as the real factory does, so
// that the block shows up in the counts of the test's FaultAllocator.
Method* createScripted(MethodType type, ubxc::allocator& allocator, bool) {
    if (type != TypeSpnegoInternal) return nullptr;
    g_MadeOn = &allocator;
    return new (allocator.allocate(sizeof(ScriptedSpnego))) ScriptedSpnego(allocator);
}

// The real factory's own check sits in an unnamed namespace and cannot be named here, so an equal
// one is registered beside either factory.
bool activeInConfiguration(MethodType type) {
    return DefaultConfiguration::getConfiguration()->isAuthenticationMethodActive(type);
}

// One evaluation: its answer, reply and the name it reported.
struct Outcome {
    bool ok;
    std::string output;
    std::string name;
};

class TokenAcceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_Script = Script{};
        g_Evaluations = 0;
        g_Input.clear();
        g_MadeOn = nullptr;
        acceptor.reset(Manager::createTokenAcceptor(fa));
        // After createTokenAcceptor, which registers the real factory once.
        Method::setServerSide({&createScripted, &activeInConfiguration});
    }
    void TearDown() override {
        // Has to come before the checks: the token acceptor and its SPNEGO acceptor still hold
        // blocks of fa until then.
        acceptor.reset();
        // The registration is not part of the fixture, so the scripted factory would otherwise
        // stay in force for tests that run later.
        Method::setServerSide({&createMethodAcceptor, &activeInConfiguration});
        EXPECT_EQ(g_Live, 0) << "a SPNEGO acceptor outlived its token acceptor";
        EXPECT_EQ(fa.liveBlocks(), 0u);
        EXPECT_EQ(fa.foreignFrees(), 0u);
    }
    Outcome evaluate(const std::string& token) {
        void* output = nullptr;
        size_t outputLength = 0;
        // Taken from the framework's allocator, not fa, so fa counts only what the acceptors
        // allocate. The preset text shows whether evaluate wrote a name.
        ubxc::string name("untouched", getAllocator());
        Outcome outcome{acceptor->evaluate(token.data(), token.size(), output, outputLength, name), {}, {}};
        outcome.output.assign(static_cast<const char*>(output), outputLength);
        if (output != nullptr) getAllocator().deallocate(output);
        outcome.name = name.c_str();
        return outcome;
    }

    // Declared before acceptor, whose deleter points to it: members are destroyed in reverse
    // order, so the allocator outlives what was made on it.
    FaultAllocator fa;
    test::ManagerPtr<Manager::TokenAcceptor> acceptor{nullptr, {&fa}};
};

TEST_F(TokenAcceptorTest, ANewTokenAcceptorHasNotAuthenticated) {
    EXPECT_EQ(acceptor->getType(), Manager::TypeTokenAcceptor);
    EXPECT_EQ(acceptor->getInternalStatus(), Manager::Uninitialized);
    EXPECT_FALSE(acceptor->isAuthenticated());
    EXPECT_EQ(g_Live, 0) << "the SPNEGO acceptor is made per token";
}

TEST_F(TokenAcceptorTest, EachAnswerOfTheSpnegoAcceptorReachesTheCaller) {
    // The phase follows whether the token was taken, not whether the exchange finished:
    // StatusContinue expects ok and Completed but not authenticated. In the traces 0 is
    // Uninitialized, 5 is Completed and 6 is ManagerError. The last case scripts acceptance and
    // StatusComplete, so only the failed initialize can be what stops it, and that path returns
    // without a LEAVE line.
    struct Case {
        const char* what;
        Script script;
        bool ok;
        bool authenticated;
        Manager::InternalStatus phase;
        const char* name;
        const char* output;
        const char* traced;    // must be in the trace
        const char* notTraced; // must not be
    } cases[] = {
        {"complete token", {}, true, true, Manager::Completed, "alice@EXAMPLE.COM", "reply-token",
         "LEAVE evaluate, status=5", "SPNEGO error"},
        {"exchange not finished", answering(true, true, Manager::StatusContinue), true, false, Manager::Completed,
         "untouched", "reply-token", "LEAVE evaluate, status=5", "SPNEGO error"},
        {"rejected with a GSS error",
         answering(true, false, Manager::StatusError, "Kerberos error. defective token"), false,
         false, Manager::ManagerError, "untouched", "",
         "SPNEGO error during token processing: Kerberos error. defective token", "LEAVE evaluate, status=5"},
        {"rejected without an error text", answering(true, false, Manager::StatusError), false, false,
         Manager::ManagerError, "untouched", "", "LEAVE evaluate, status=6", "SPNEGO error"},
        {"mechanism missing", answering(false, true, Manager::StatusComplete), false, false, Manager::Uninitialized, "untouched", "",
         "SPNEGO error: failed to initialize method", "LEAVE evaluate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new token acceptor per case makes each start at status=0 with no earlier outcome. The
        // scripted factory stays registered because creating a manager registers the real one only
        // the first time.
        acceptor.reset(Manager::createTokenAcceptor(fa));
        g_Script = c.script;
        // Debug level is needed, since the ENTER and LEAVE lines are traced at that level.
        TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
        const Outcome outcome = evaluate("token-from-initiator");
        EXPECT_EQ(outcome.ok, c.ok);
        EXPECT_EQ(acceptor->isAuthenticated(), c.authenticated);
        EXPECT_EQ(acceptor->getInternalStatus(), c.phase);
        EXPECT_EQ(outcome.name, c.name);
        EXPECT_EQ(outcome.output, c.output);
        EXPECT_TRUE(trace.contains("ENTER evaluate, status=0")) << trace.text();
        EXPECT_TRUE(trace.contains(c.traced)) << trace.text();
        EXPECT_FALSE(trace.contains(c.notTraced)) << trace.text();
    }
}

TEST_F(TokenAcceptorTest, TheSpnegoAcceptorIsMadeOnItsAllocatorAndLivesUntilItGoes) {
    // The explicit length keeps the embedded null: without it the string would end after "tok",
    // and a token cut at the null would go unnoticed.
    ASSERT_TRUE(evaluate(std::string("tok\0en", 6)).ok);
    EXPECT_EQ(g_Input, std::string("tok\0en", 6)) << "the token reaches the SPNEGO acceptor unchanged";
    EXPECT_EQ(g_MadeOn, &fa);
    // Still alive after evaluate has returned, because the token acceptor keeps it until a further
    // token or its own destruction.
    EXPECT_EQ(g_Live, 1);
    EXPECT_GT(fa.liveBlocks(), 0u);
    acceptor.reset();
    EXPECT_EQ(g_Live, 0);
    EXPECT_EQ(fa.liveBlocks(), 0u);
}

TEST_F(TokenAcceptorTest, ASecondTokenReplacesTheFirstAcceptorAndItsOutcome) {
    ASSERT_TRUE(evaluate("first").ok);
    ASSERT_TRUE(acceptor->isAuthenticated());

    // The second acceptor fails before it can write a status, so the expectations below hold only
    // if evaluate itself resets the outcome of the first.
    g_Script.initializes = false;
    EXPECT_FALSE(evaluate("second").ok);
    EXPECT_EQ(g_Live, 1) << "the first acceptor is destroyed, not leaked";
    EXPECT_FALSE(acceptor->isAuthenticated()) << "the first token's outcome is gone with its acceptor";
    EXPECT_EQ(acceptor->getInternalStatus(), Manager::Uninitialized);

    g_Script = answering(true, false, Manager::StatusError);
    EXPECT_FALSE(evaluate("third").ok);
    EXPECT_EQ(g_Live, 1);
    // The first and the third token; the second never got past initialize.
    EXPECT_EQ(g_Evaluations, 2);
    EXPECT_EQ(acceptor->getInternalStatus(), Manager::ManagerError);
}

TEST_F(TokenAcceptorTest, WithEveryAllocationFailingInTurnNothingLeaks) {
    // The acceptor made by SetUp goes first, so that each run of the sweep starts with none of its
    // blocks on fa.
    acceptor.reset();
    // Covers the success path and the refusal path. The long error text makes the copy in
    // TokenAcceptor::evaluate allocate, so that allocation fails in one of the runs too.
    for (const Script& script :
         {Script{}, answering(true, false, Manager::StatusError, "Kerberos error. a text too long to be kept inline")}) {
        g_Script = script;
        const size_t failingPoints = keldor::test::sweepAllocationFailures(fa, [&] {
            try {
                acceptor.reset(Manager::createTokenAcceptor(fa));
                const Outcome outcome = evaluate("token");
                // A failed allocation may turn the answer into a refusal or an exception, but an
                // accepted token must be a fully completed one.
                EXPECT_TRUE(!outcome.ok || acceptor->isAuthenticated());
            } catch (const std::bad_alloc&) {
            }
            // Also runs after an exception. If creation itself threw, the pointer is still null
            // from the run before and nothing is destroyed.
            acceptor.reset();
            EXPECT_EQ(g_Live, 0);
        });
        EXPECT_GE(failingPoints, 2u) << "the token acceptor and its SPNEGO acceptor";
    }
}

// The real factory makes the SPNEGO acceptor; bytes that are no SPNEGO
// token are refused and nobody is taken for authenticated. Real tokens are
// accepted in SpnegoInternalAcceptor_test against a private realm.
TEST_F(TokenAcceptorTest, WithTheRealFactoryAForeignTokenIsRefused) {
    // Replaces the scripted factory that SetUp installed; the acceptor made there picks this one
    // up, since it asks Method::create only when evaluating.
    Method::setServerSide({&createMethodAcceptor, &activeInConfiguration});
    Method* spnego = Method::create(TypeSpnegoInternal, fa, false);
    ASSERT_NE(spnego, nullptr);
    EXPECT_EQ(spnego->getType(), TypeSpnegoInternal);
    EXPECT_STREQ(spnego->getMethodNameForView(), "SPNEGO");
    // Destroyed by hand because no manager owns it; the block count in TearDown would show it
    // otherwise.
    test::MethodDeleter{}(spnego);
    const Outcome outcome = evaluate("token");
    EXPECT_FALSE(outcome.ok);
    EXPECT_FALSE(acceptor->isAuthenticated());
    EXPECT_EQ(outcome.name, "untouched");
}

} // namespace
