// Raw SPNEGO tokens from python3-gssapi (as initiator, alice's ticket)
// through the token acceptor and the SPNEGO acceptor it makes.
#include "Authentication/Kerberos/SpnegoInternalAcceptor.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Authentication/GSS/Manager.hpp"
#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "Authentication/Kerberos/TokenAcceptor.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/KerberosRealm.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using namespace Authentication;
using namespace Authentication::test;

using keldor::test::alloc;

// The first token of a python3-gssapi SPNEGO initiator toward zrn@localhost
// asking for the flags named (gssapi.RequirementFlag members). With
// "dce_style" the Kerberos exchange takes a third token, so the acceptor's
// first step does not complete it.
std::string spnegoToken(const std::string& flags = "mutual_authentication") {
    // The flag names are split at blanks and joined with a bitwise or: "mutual_authentication
    // dce_style" gives the union of two flags, and an empty string leaves None. They are pasted
    // into a quoted Python literal, so they must not contain a single quote. The script prints the
    // token as hex without a newline, which leaves only digits to decode.
    return keldor::test::textFromHex(keldor::test::runPython(
        "import gssapi\n"
        "F = gssapi.RequirementFlag\n"
        "flags = None\n"
        "for f in '" +
        flags +
        "'.split():\n"
        "    flags = getattr(F, f) if flags is None else flags | getattr(F, f)\n"
        "name = gssapi.Name('zrn@localhost', gssapi.NameType.hostbased_service)\n"
        "ctx = gssapi.SecurityContext(name=name, usage='initiate', "
        "mech=gssapi.OID.from_int_seq('1.3.6.1.5.5.2'),\n"
        "                             flags=flags)\n"
        "print(ctx.step().hex(), end='')\n"));
}

// The outcome of one token through a new token acceptor.
struct Outcome {
    bool ok = false;
    bool authenticated = false;
    // The same marker that acceptToken() puts into the name it passes, so a test can tell a name
    // that was never written from one that was cleared.
    std::string name = "untouched";
    size_t outputLength = 0;
    Manager::InternalStatus phase = Manager::Uninitialized;
};
// Each call makes its own acceptor, so no context carries over from one token to the next. The
// results are copied out before the acceptor goes.
Outcome acceptToken(const std::string& token) {
    ManagerPtr<Manager::TokenAcceptor> acceptor(Manager::createTokenAcceptor(alloc()));
    void* output = nullptr;
    Outcome outcome;
    ubxc::basic_string<char> name("untouched", alloc());
    outcome.ok = acceptor->evaluate(token.data(), token.size(), output, outcome.outputLength, name);
    // The output is a block of getAllocator(), whichever allocator the acceptor was made with, and
    // it is freed whether or not the token was accepted. Only its length is kept for the tests.
    if (output != nullptr) getAllocator().deallocate(output);
    outcome.authenticated = acceptor->isAuthenticated();
    outcome.name = name.c_str();
    outcome.phase = acceptor->getInternalStatus();
    return outcome;
}

class SpnegoAcceptorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against
        // a realm that is not up.
        ASSERT_TRUE(m_realm->running());
        m_realm->kinit(true);
    }
    // Points to the realm that the tests share; the fixture does not own it.
    keldor::test::KerberosRealm* m_realm = &keldor::test::KerberosRealm::shared();
};

TEST_F(SpnegoAcceptorTest, ACompleteTokenYieldsTheInitiator) {
    const std::string token = spnegoToken();
    ASSERT_FALSE(token.empty());
    const Outcome outcome = acceptToken(token);
    EXPECT_TRUE(outcome.ok);
    EXPECT_TRUE(outcome.authenticated);
    EXPECT_EQ(outcome.name, m_realm->user());
    EXPECT_EQ(outcome.phase, Manager::Completed);
    // The initiator asked for mutual authentication, so the acceptor must send a token back even
    // though its own side is complete after one step.
    EXPECT_NE(outcome.outputLength, 0u) << "the answer to mutual authentication";
}

TEST_F(SpnegoAcceptorTest, TokensThatDoNotCompleteAtOnceAreRefused) {
    // A well-formed token whose exchange needs another round, beside plain text that is no token
    // at all. Both must end alike, because the security context counts a further round as failure.
    const std::string needsMore = spnegoToken("mutual_authentication dce_style");
    ASSERT_FALSE(needsMore.empty());
    for (const std::string& token : {needsMore, std::string("not a token")}) {
        // A new recorder for each token keeps the records of the first from satisfying the checks
        // of the second. Warning level is enough, since evaluate() traces the rejection as a
        // warning.
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Warning);
        const Outcome outcome = acceptToken(token);
        EXPECT_FALSE(outcome.ok);
        EXPECT_FALSE(outcome.authenticated);
        // The raw evaluate() assigns the name only after the context is established, so a refusal
        // leaves the marker in place.
        EXPECT_EQ(outcome.name, "untouched");
        EXPECT_EQ(outcome.phase, Manager::ManagerError);
        EXPECT_TRUE(trace.contains("SPNEGO: request rejected")) << trace.text();
        EXPECT_TRUE(trace.contains("SPNEGO error during token processing: ")) << trace.text();
    }
}

TEST_F(SpnegoAcceptorTest, TheAcceptorItself) {
    MethodPtr method(createMethodAcceptor(TypeSpnegoInternal, alloc(), false));
    ASSERT_TRUE(method);
    EXPECT_STREQ(method->getMethodName(), "GSS");
    EXPECT_STREQ(method->getMethodNameForView(), "SPNEGO");
    EXPECT_EQ(method->getType(), TypeSpnegoInternal);
    // The cast to a reference throws std::bad_cast if the factory made another type, so no null
    // check is needed.
    auto& spnego = dynamic_cast<MethodGSS::SpnegoInternalAcceptor&>(*method);
    ASSERT_TRUE(spnego.initialize());
    // Not a method of the logon conversation.
    const Step refused = step(*method, text("anything"));
    EXPECT_FALSE(refused.ok);
    // The status is still the initial one, not StatusError, because the conversation's evaluate()
    // returns false without writing it.
    EXPECT_EQ(refused.status, Manager::StatusInitial);

    const std::string token = spnegoToken();
    void* output = nullptr;
    size_t outputLength = 0;
    ubxc::basic_string<char> name(alloc());
    Manager::Status status = Manager::StatusInitial;
    // The output block is the caller's whatever the answer.
    const bool accepted = spnego.evaluate(token.data(), token.size(), output, outputLength, name, status);
    // Freed before the assertion below, which returns from the test at once when it fails and
    // would leak the block.
    if (output != nullptr) getAllocator().deallocate(output);
    ASSERT_TRUE(accepted);
    EXPECT_EQ(status, Manager::StatusComplete);
    EXPECT_TRUE(method->isAuthenticated());
    // Reads the copy kept in the method rather than the caller's string; evaluate() fills both
    // from the same source.
    EXPECT_STREQ(spnego.getExternalName().c_str(), m_realm->user().c_str());
    // An empty token against the existing context is refused.
    output = nullptr;
    EXPECT_FALSE(spnego.evaluate(nullptr, 0, output, outputLength, name, status));
    EXPECT_EQ(status, Manager::StatusError);
    // REJECTED rather than GSSERROR shows that the call reached the context kept from the first
    // token, and that it was the context that refused the empty input.
    EXPECT_EQ(static_cast<MethodGSS&>(*method).getInternalStatus(), MethodGSS::REJECTED);
}

// Choosing the mechanism and reading the initiator's name are interface
// records of their own, each naming the object it ran on.
TEST_F(SpnegoAcceptorTest, InterfaceRecordsNameTheAcceptor) {
    MethodPtr method(createMethodAcceptor(TypeSpnegoInternal, alloc(), false));
    ASSERT_TRUE(method);
    auto& spnego = dynamic_cast<MethodGSS::SpnegoInternalAcceptor&>(*method);
    // Started before initialize(), so that the records of both the mechanism choice and the name
    // lookup are caught.
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Interface);
    ASSERT_TRUE(spnego.initialize());
    const std::string token = spnegoToken();
    void* output = nullptr;
    size_t outputLength = 0;
    ubxc::basic_string<char> name(alloc());
    Manager::Status status = Manager::StatusInitial;
    // The output block is the caller's whatever the answer.
    const bool accepted = spnego.evaluate(token.data(), token.size(), output, outputLength, name, status);
    if (output != nullptr) getAllocator().deallocate(output);
    ASSERT_TRUE(accepted);
    // One copy of the text serves every search below, so the positions found can be compared with
    // each other.
    const std::string text = trace.text();
    for (const char* entryRecord : {"Enter initialize", "Enter retrieveUserFromGssContext"}) {
        SCOPED_TRACE(entryRecord);
        const size_t entry = text.find(entryRecord);
        ASSERT_NE(entry, std::string::npos) << text;
        // Searching from the entry record skips arguments traced earlier: for
        // retrieveUserFromGssContext, the one that initialize wrote does not count. The argument
        // must also come before the next "Exit ", which ties it to this call and not to a later
        // one.
        const size_t argument = text.find("Arg this = ", entry);
        ASSERT_NE(argument, std::string::npos) << text;
        EXPECT_LT(argument, text.find("Exit ", entry)) << text;
    }
}

}  // namespace
