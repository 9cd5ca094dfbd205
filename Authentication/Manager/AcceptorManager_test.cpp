// The acceptor manager's conversation logic, with scripted method acceptors
// in place of the real ones: which offer goes to which acceptor and in which
// order, how requests are checked, and how the manager's phase follows the
// acceptors' answers.
#include "Authentication/Manager/AcceptorManager.hpp"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "Authentication/Manager/Method.hpp"
#include "tests/support/FaultAllocator.hpp"

namespace {

using namespace Authentication;

// What the scripted acceptors did, in order.
std::vector<std::string> g_Calls;

// Accepts two-field payloads named after it; evaluate answers as scripted.
class ScriptedMethod : public Method {
public:
    // The name pointer is kept, not copied, so it must outlive the object. createScripted passes
    // string literals.
    ScriptedMethod(ubxc::allocator& allocator, MethodType type, const char* name)
        : Method(allocator), m_Type(type), m_Name(name) {}

    MethodType getType() const override { return m_Type; }
    const char* getMethodName() const override { return m_Name; }
    const char* getMethodNameForView() const override { return m_Name; }
    // The whole buffer has to match, length included: "verifier-for-SCRAMSHA256" is 13 + 11 = 24
    // bytes, the length the password test passes.
    bool isApplicableVerifier(const void* data, size_t length) override {
        return std::string(static_cast<const char*>(data), length) == std::string("verifier-for-") + m_Name;
    }
    bool isApplicableToken(const void* data, size_t length) override {
        return isTwoFieldPayloadForThisMethod(data, length);
    }
    bool isApplicableToken(const Common::Buffer& buffer) override {
        return isApplicableToken(buffer.m_pData, buffer.m_Length);
    }
    // Logs the call before looking at the script, so refusals show up in g_Calls too. An empty
    // script refuses, and a refusal leaves output, length and status untouched.
    bool evaluate(const void*, size_t, void*& output, size_t& outputLength, Manager::Status& status) override {
        g_Calls.push_back(std::string("evaluate ") + m_Name + " host=" + m_Host + " pid=" + m_Pid);
        if (m_Answers.empty()) return false;
        const auto [ok, answer] = m_Answers.front();
        m_Answers.erase(m_Answers.begin());
        if (!ok) return false;
        // The reply is the first byte of the name. It points into the literal, so there is nothing
        // to free.
        output = const_cast<char*>(m_Name);
        outputLength = 1;
        status = answer;
        // Any answer other than StatusComplete sets this back to false, so the flag reflects the
        // latest successful step.
        m_Authenticated = answer == Manager::StatusComplete;
        return true;
    }
    bool isCompleted() override { return m_Authenticated; }
    bool isAuthenticated() override { return m_Authenticated; }
    void setClientHostName(const char* host) override { m_Host = host; }
    void setClientPid(const char* pid) override { m_Pid = pid; }
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }
    // Logged so that a test can prove no acceptor was handed a verifier.
    bool setHashedVerifier(const void*, size_t) override {
        g_Calls.push_back(std::string("verifier ") + m_Name);
        return true;
    }
    bool getHashedVerifier(void*&, size_t&) override { return false; }
    bool checkVerifier() override { return false; }
    bool setDatabaseName(const char*) override { return true; }
    bool setDatabaseName(const void*, size_t) override { return true; }
    // Only the JWT acceptor yields an external name. The others fall back to the base class with
    // an empty buffer, which gives the external-name test an offer that contributes nothing.
    bool parseExternalName(const Common::Buffer&, ubxc::string& name) override {
        if (m_Type != TypeJWT) return Method::parseExternalName({}, name);
        name = "external-of-jwt";
        return true;
    }

    MethodType m_Type;
    const char* m_Name;
    // Answers are used up from the front, one for each evaluate. The first half says whether the
    // call succeeds, the second is the status reported when it does.
    std::vector<std::pair<bool, Manager::Status>> m_Answers;
    // The dash means that the setter was never called, which keeps that case apart from an empty
    // host in the log.
    std::string m_Host = "-", m_Pid = "-";
    bool m_Authenticated = false;
};

// The null for other types makes createScripted decline them, so an offer such as SCRAMMD5 has no
// acceptor in these tests.
const char* nameOf(MethodType type) {
    switch (type) {
    case TypeSCRAMSHA256: return "SCRAMSHA256";
    case TypeSessionCookie: return "SessionCookie";
    case TypeJWT: return "JWT";
    case TypeSAML: return "SAML";
    default: return nullptr;
    }
}

// Built in a block of the given allocator, so it has to be destroyed by a destructor call and a
// deallocate, not by delete.
Method* createScripted(MethodType type, ubxc::allocator& allocator, bool) {
    const char* name = nameOf(type);
    if (name == nullptr) return nullptr;
    return new (allocator.allocate(sizeof(ScriptedMethod))) ScriptedMethod(allocator, type, name);
}

// Reads the configuration at the time of the call, so a test can still change the active methods
// between SetUp and initialize.
bool activeInConfiguration(MethodType type) {
    return DefaultConfiguration::getConfiguration()->isAuthenticationMethodActive(type);
}

// Each test starts with a manager that is created but not initialised. Tests call initialize
// themselves, which lets them check the behaviour before it or change the configuration first.
class AcceptorManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The log is global and would otherwise carry calls over from the test before.
        g_Calls.clear();
        manager = Manager::createAcceptor(allocator, false);
        // After createAcceptor, which registers the real factory once.
        Method::setServerSide({&createScripted, &activeInConfiguration});
    }
    void TearDown() override {
        // SetUp leaves no manager when its creation found no memory.
        if (manager != nullptr) {
            manager->~Acceptor();
            allocator.deallocate(manager);
            // ARefusedRequestIsNotEvaluated calls TearDown and SetUp by hand. If that SetUp
            // throws, the framework's own TearDown must find null here, not a pointer to a freed
            // manager.
            manager = nullptr;
        }
        // Replaces the configuration with an empty handle, so that methods switched off by one
        // test do not stay off in the next.
        DefaultConfigurationHndl empty;
        DefaultConfiguration::setConfiguration(empty);
    }
    // Valid only after initialize and for a type in the list, since the result of findMethod is
    // dereferenced unchecked. The cast relies on createScripted having made the acceptors.
    ScriptedMethod& method(MethodType type) { return *static_cast<ScriptedMethod*>(findMethod(type)); }
    Method* findMethod(MethodType type) {
        for (Method* m = list(); m != nullptr; m = m->m_pNext)
            if (m->getType() == type) return m;
        return nullptr;
    }
    Method* list() { return manager->getMethodList(); }
    // The byte vector is gone when this returns, while evaluate runs later. The tests therefore
    // also depend on the manager keeping its own copy of the offers.
    bool request(std::initializer_list<std::string> fields) {
        test::Bytes bytes = test::payloadBytes(fields);
        return manager->setInputToken(bytes.data(), bytes.size());
    }

    ubxc::allocator& allocator = ubxc::allocator::internal_global_allocator();
    Manager::Acceptor* manager = nullptr;
    Manager::Status status = Manager::StatusInitial;
};

TEST_F(AcceptorManagerTest, ListHoldsTheActiveAcceptorsInServerOrder) {
    ASSERT_TRUE(manager->initialize(false));
    std::vector<std::string> names;
    for (Method* m = list(); m != nullptr; m = m->m_pNext) names.push_back(m->getMethodName());
    // This order belongs to the server. OffersAreTriedInTheClientsOrder shows that it does not
    // decide which offer is tried first.
    EXPECT_EQ(names, (std::vector<std::string>{"SAML", "JWT", "SessionCookie", "SCRAMSHA256"}));
    EXPECT_FALSE(manager->initialize(false)) << "a second initialize";
}

TEST_F(AcceptorManagerTest, WithEveryMethodInactiveNothingIsAccepted) {
    DefaultConfiguration::MethodSet none(allocator);
    // Has to come before initialize, because that is when the acceptors are chosen.
    DefaultConfiguration::getConfiguration()->setAuthenticationMethodsActive(none);
    EXPECT_FALSE(manager->initialize(false));
    EXPECT_FALSE(request({"alice", "SCRAMSHA256", "x"}));
    EXPECT_FALSE(manager->setHashedVerifier("v", 1));
}

TEST_F(AcceptorManagerTest, RequestsNeedALogonNameAndWholeOffers) {
    EXPECT_FALSE(request({"alice", "SCRAMSHA256", "x"})) << "before initialize";
    ASSERT_TRUE(manager->initialize(false));
    // A request is a logon name followed by pairs of method name and token, so a whole one has an
    // odd number of fields, at least three. Two fields leave the first offer without its token,
    // and four leave the JWT offer without one.
    EXPECT_FALSE(request({"alice", "SCRAMSHA256"}));
    EXPECT_FALSE(request({"alice", "SCRAMSHA256", "x", "JWT"}));
    const unsigned char garbage[] = {0x02, 0x00, 0x05, 'a'};
    EXPECT_FALSE(manager->setInputToken(garbage, sizeof garbage));
    EXPECT_TRUE(request({"alice", "SCRAMSHA256", "x"}));
}

TEST_F(AcceptorManagerTest, OffersAreTriedInTheClientsOrder) {
    ASSERT_TRUE(manager->initialize(false));
    // The refusal is scripted for the offer that comes first, so evaluate has to move on to the
    // next one to succeed.
    method(TypeSCRAMSHA256).m_Answers = {{false, Manager::StatusError}};
    method(TypeJWT).m_Answers = {{true, Manager::StatusComplete}};
    // SCRAMMD5 has no acceptor and is passed over without a call. SCRAMSHA256 precedes JWT here
    // but follows it in the server's list, so the logged order can only come from the client.
    ASSERT_TRUE(request({"alice", "SCRAMMD5", "a", "SCRAMSHA256", "b", "JWT", "c"}));
    ASSERT_TRUE(manager->evaluate(status));
    EXPECT_EQ(g_Calls, (std::vector<std::string>{"evaluate SCRAMSHA256 host=- pid=-", "evaluate JWT host=- pid=-"}));
    EXPECT_EQ(status, Manager::StatusComplete);
    EXPECT_EQ(manager->getInternalStatus(), Manager::FollowUpRequest) << "a ticket logon sends a cookie next";
}

TEST_F(AcceptorManagerTest, NoAcceptedOfferFailsWithError) {
    ASSERT_TRUE(manager->initialize(false));
    ASSERT_TRUE(request({"alice", "SCRAMMD5", "a"}));
    EXPECT_FALSE(manager->evaluate(status));
    // The failed evaluation does not advance the phase.
    EXPECT_EQ(manager->getInternalStatus(), Manager::InitialRequest);
    // Both start out non-zero, so the checks below prove that getOutputToken overwrites them even
    // when there is no reply.
    void* output = reinterpret_cast<void*>(1);
    size_t outputLength = 1;
    EXPECT_TRUE(manager->getOutputToken(output, outputLength));
    EXPECT_EQ(output, nullptr);
    EXPECT_EQ(outputLength, 0u);
}

TEST_F(AcceptorManagerTest, PasswordConversationRunsToCompletion) {
    ASSERT_TRUE(manager->initialize(false));
    ScriptedMethod& scram = method(TypeSCRAMSHA256);
    // Two rounds: the first answer asks for a follow-up, the second closes the conversation.
    scram.m_Answers = {{true, Manager::StatusContinue}, {true, Manager::StatusComplete}};
    ASSERT_TRUE(request({"alice", "SCRAMSHA256", "nonce"}));
    // The verifier arrives after the request and before its evaluation, and moves the phase to
    // VerifierRequest.
    ASSERT_TRUE(manager->setHashedVerifier("verifier-for-SCRAMSHA256", 24));
    EXPECT_EQ(manager->getInternalStatus(), Manager::VerifierRequest);
    ASSERT_TRUE(manager->evaluate(status));
    EXPECT_EQ(status, Manager::StatusContinue);
    EXPECT_FALSE(manager->isAuthenticated());

    // Either call may do the refusing, hence the combined condition. The SCRAMSHA256 script must
    // keep its second answer for the request that follows.
    EXPECT_FALSE(request({"alice", "JWT", "proof"}) && manager->evaluate(status))
        << "a follow-up for another method is refused before evaluation";
    // The name in a follow-up does not replace the first one: getLogonName still gives "alice"
    // below.
    ASSERT_TRUE(request({"ignored", "SCRAMSHA256", "proof"}));
    // The null host reaches the acceptor as an empty string, which the log shows as "host=" and
    // not "host=-".
    ASSERT_TRUE(manager->evaluateConnectRequest(status, "osuser", nullptr, "99"));
    EXPECT_EQ(status, Manager::StatusComplete);
    EXPECT_EQ(manager->getInternalStatus(), Manager::Completed);
    EXPECT_TRUE(manager->isAuthenticated());
    EXPECT_EQ(manager->getClientOsUserName(), "osuser");
    ubxc::string name(allocator);
    manager->getLogonName(name);
    EXPECT_EQ(name, "alice");
    EXPECT_EQ(g_Calls.back(), "evaluate SCRAMSHA256 host= pid=99");
    EXPECT_FALSE(manager->evaluate(status)) << "a completed conversation takes nothing more";
}

TEST_F(AcceptorManagerTest, ARefusedRequestIsNotEvaluated) {
    // A request without its logon name, first as the initial request, then
    // as the follow-up of an accepted one: refused, and nothing of it
    // reaches an acceptor afterwards.
    struct Case {
        const char* what;
        bool afterInitialRequest;
    } const cases[] = {{"initial request", false}, {"follow-up request", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case needs a fresh manager, as the phase and the scripts of the one before would
        // distort it.
        TearDown();
        SetUp();
        ASSERT_TRUE(manager->initialize(false));
        // The script has a successful answer ready in both cases, so a refused request that was
        // evaluated after all would succeed and be noticed.
        method(TypeSCRAMSHA256).m_Answers = {{true, Manager::StatusContinue}, {true, Manager::StatusComplete}};
        if (c.afterInitialRequest) {
            ASSERT_TRUE(request({"alice", "SCRAMSHA256", "nonce"}));
            ASSERT_TRUE(manager->evaluate(status));
        }
        // The baseline is 0 calls for the initial case and 1 for the follow-up case.
        const size_t calls = g_Calls.size();
        // With the name missing, "SCRAMSHA256" takes the place of the logon name and "proof" is
        // left as half an offer.
        EXPECT_FALSE(request({"SCRAMSHA256", "proof"}));
        status = Manager::StatusInitial;
        EXPECT_FALSE(manager->evaluate(status));
        EXPECT_EQ(g_Calls.size(), calls);
        EXPECT_FALSE(manager->isAuthenticated());
    }
}

TEST_F(AcceptorManagerTest, ARequestIsEvaluatedOnce) {
    // Offers left behind the accepted one are no follow-up request: a
    // second evaluate without a new request finds nothing to hand on.
    ASSERT_TRUE(manager->initialize(false));
    // One answer more than the two evaluations expected. A surplus evaluation would shift the
    // script, so that the follow-up drew StatusComplete and the last check failed.
    method(TypeSCRAMSHA256).m_Answers = {
        {true, Manager::StatusContinue}, {true, Manager::StatusContinue}, {true, Manager::StatusComplete}};
    // Both offers name the same method, so the second would suit the acceptor if it were taken for
    // a follow-up.
    ASSERT_TRUE(request({"alice", "SCRAMSHA256", "nonce", "SCRAMSHA256", "proof"}));
    ASSERT_TRUE(manager->evaluate(status));
    EXPECT_FALSE(manager->evaluate(status));
    EXPECT_EQ(g_Calls.size(), 1u);
    // A follow-up request is taken once as well.
    ASSERT_TRUE(request({"alice", "SCRAMSHA256", "step"}));
    ASSERT_TRUE(manager->evaluate(status));
    EXPECT_EQ(status, Manager::StatusContinue);
    EXPECT_FALSE(manager->evaluate(status));
    EXPECT_EQ(g_Calls.size(), 2u);
    EXPECT_FALSE(manager->isAuthenticated());
}

TEST_F(AcceptorManagerTest, HashedVerifierGoesOnlyToMethodsThatReadIt) {
    EXPECT_FALSE(manager->setHashedVerifier("x", 1)) << "before initialize";
    ASSERT_TRUE(manager->initialize(false));
    // A verifier that no acceptor recognises is not an error: the call succeeds and the phase
    // advances, but nobody receives it.
    EXPECT_TRUE(manager->setHashedVerifier("unknown", 7));
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(manager->getInternalStatus(), Manager::VerifierRequest);
}

TEST_F(AcceptorManagerTest, EmptyLogonNameCollectsExternalNames) {
    ASSERT_TRUE(manager->initialize(false));
    ubxc::vector<ubxc::string> names(allocator);
    // A marker entry: it survives a call that finds no names and is gone once names are found.
    names.push_back(ubxc::string("kept", allocator));
    ASSERT_TRUE(request({"", "SCRAMSHA256", "a"}));
    EXPECT_EQ(manager->getExternalNames(names), 0u);
    ASSERT_EQ(names.size(), 1u) << "no names: the caller's vector stays";

    ASSERT_TRUE(request({"", "SCRAMSHA256", "a", "JWT", "token"}));
    // The result replaces the contents of the vector. Had it been appended, names[0] would still
    // be "kept".
    ASSERT_EQ(manager->getExternalNames(names), 1u);
    EXPECT_EQ(names[0], "external-of-jwt");
}

// Fails the n-th request of one size from now, as a copy of a payload asks.
class SizeFailingAllocator : public keldor::test::FaultAllocator {
public:
    // Counting starts at 1, and a countdown of 0 means that no failure is armed.
    void failRequestOfSize(size_t size, int n) {
        m_FailSize = size;
        m_Countdown = n;
    }
    void* allocateNoThrowImpl(size_t size, const void* caller) override {
        // The countdown drops only on a matching size. With n = 2 the first match takes it to 1
        // and is served, the second takes it to 0 and fails, and later ones are served again.
        if (m_Countdown > 0 && size == m_FailSize && --m_Countdown == 0) return nullptr;
        return FaultAllocator::allocateNoThrowImpl(size, caller);
    }

private:
    size_t m_FailSize = 0;
    int m_Countdown = 0;
};

TEST_F(AcceptorManagerTest, AFailedCopyOfTheOffersFailsTheRequest) {
    // Declared before the manager, so that it is destroyed after it and can still take back its
    // blocks.
    SizeFailingAllocator sa;
    // The scripted factory from SetUp stays in force, because createAcceptor registers the real
    // one only once.
    test::ManagerPtr<Manager::Acceptor> own(Manager::createAcceptor(sa, false), {&sa});
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(own->initialize(false));
    const test::Bytes request = test::payloadBytes({"", "SCRAMSHA256", "a", "JWT", "token"});
    // Only the size of this payload matters: it equals what remains of the request after the logon
    // name.
    const test::Bytes offers = test::payloadBytes({"SCRAMSHA256", "a", "JWT", "token"});
    // The payload left after the logon name is allocated twice: by the
    // split, then by the copy of the offers.
    sa.failRequestOfSize(offers.size(), 2);
    EXPECT_FALSE(own->setInputToken(request.data(), request.size()));
    ubxc::vector<ubxc::string> names(allocator);
    // The refused request leaves no offers behind from which a name could be read.
    EXPECT_EQ(own->getExternalNames(names), 0u);
    // The armed failure is spent, so the same request now succeeds on the same manager.
    EXPECT_TRUE(own->setInputToken(request.data(), request.size()));
    EXPECT_EQ(own->getExternalNames(names), 1u);
}

// How many method types the server-side factory gets wrong: a type with an
// acceptor that gives none or one of another type, or a type without one
// that gives one.
int wrongAcceptorsFromTheFactory() {
    ubxc::allocator& allocator = ubxc::allocator::internal_global_allocator();
    const MethodType made[] = {TypeSCRAMMD5,     TypeSCRAMSHA256,  TypeGSSAPI,         TypeSAML, TypeQEVLogon,
                               TypeSessionCookie, TypeX509Internal, TypeSpnegoInternal, TypeJWT};
    int wrong = 0;
    for (MethodType type : made) {
        Method* method = Method::create(type, allocator, false);
        if (method == nullptr) {
            ++wrong;
            continue;
        }
        if (method->getType() != type) ++wrong;
        // Gives the start of the complete object, the address to hand back to the allocator, even
        // if the Method part lies further in. It must be taken before the destructor runs.
        void* block = dynamic_cast<void*>(method);
        method->~Method();
        allocator.deallocate(block);
    }
    // TypePlain is the type without an acceptor, so null is the right answer here.
    if (Method::create(TypePlain, allocator, false) != nullptr) ++wrong;
    return wrong;
}

// Its presence alone marks the fresh process; the value is not read.
constexpr char kFreshProcessVariable[] = "KELDOR_TEST_FACTORY_IN_FRESH_PROCESS";
extern "C" char** environ;

// The method acceptor factory answers in a process where no manager was
// made yet: a host may create its acceptors directly. The check runs in a
// fresh process, since this program's other tests make managers: this
// program again, running only this test. Every argument is made before the
// process starts, so that a shortage leaves no descriptor or block behind.
TEST(MethodAcceptorFactory, AnswersBeforeAnyManagerExists) {
    // The fresh process ends here with its count. Without this exit it would go on to start
    // another copy of itself.
    if (std::getenv(kFreshProcessVariable) != nullptr) std::exit(wrongAcceptorsFromTheFactory());
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    std::string marker = std::string(kFreshProcessVariable) + "=1";
    // Holds borrowed pointers into environ and marker, so both must stay unchanged until the
    // spawn. The comparison length of 20 covers exactly "KELDOR_ALLOC_FAILURE", so any variable
    // starting with it is dropped.
    std::vector<char*> environment;
    // A sweep's settings stay behind: the fresh process is a plain run.
    for (char** entry = environ; *entry != nullptr; ++entry)
        if (std::strncmp(*entry, "KELDOR_ALLOC_FAILURE", 20) != 0) environment.push_back(*entry);
    environment.push_back(marker.data());
    // The environment, like the argument array, must end in a null pointer.
    environment.push_back(nullptr);
    // On Linux this path leads to the running executable, whatever directory or name it was
    // started under.
    std::string program = "/proc/self/exe";
    char* arguments[] = {program.data(), filter.data(), nullptr};
    pid_t child = -1;
    // posix_spawn returns the error number itself, so the message is made from the result and not
    // from errno.
    const int spawned = ::posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environment.data());
    ASSERT_EQ(spawned, 0) << std::strerror(spawned);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A process killed by a signal has no exit status, so this has to hold before WEXITSTATUS is
    // read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

} // namespace
