// The Kerberos method's client side step by step, with alice's ticket of a
// private realm as the default credential: the request it writes, the
// flags of its context, and the replies it refuses.
#include "Authentication/Kerberos/MethodGSS.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Kerberos/KerberosLogonSettings.hpp"
#include "Authentication/Manager/MethodTesting.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KerberosRealm.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace Authentication {
namespace {

using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using test::payload;

const std::string kKerberos = "1.2.840.113554.1.2.2";

// The fields of a payload; none when it is malformed. The codec reads the
// bytes in place; one that finds no memory throws std::bad_alloc, since no
// fields would pass for a malformed payload.
std::vector<std::string> fields(const void* data, size_t length) {
    std::vector<std::string> out;
    if (!Codec::validateInputData(data, length)) return out;
    auto codec = Codec::create(data, length, getAllocator());
    for (uint32_t i = 0, n = codec->getParameterCount(); i < n; ++i) {
        void* field = nullptr;
        size_t size = 0;
        codec->getParameter(field, size);
        out.emplace_back(static_cast<char*>(field), size);
    }
    return out;
}

// A server reply: "GSS" and the token of these fields.
std::string reply(std::initializer_list<std::string> token) { return payload({"GSS", payload(token)}); }

// The server's answer to the first request: its principal and the logon name.
std::string nameReply() {
    return reply({kKerberos, std::string(1, '\x02'), "1.2.840.113554.1.2.1.4", "zrn@localhost", "DBUSER"});
}

// A logon aimed at this host.
KerberosLogonSettings localhostTarget() {
    KerberosLogonSettings settings;
    settings.targetHost = "localhost";
    return settings;
}

class MethodGSSTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_realm->running()); }

    MethodGSS::Initiator& method() { return static_cast<MethodGSS::Initiator&>(*m_method); }

    // The first step; the token fields of the request.
    std::vector<std::string> first() {
        m_method = test::makeMethod(TypeGSSAPI);
        EXPECT_TRUE(m_method);
        void* out = nullptr;
        size_t length = 0;
        EXPECT_TRUE(m_method->evaluate("ignored", 7, out, length, m_status));
        std::vector<std::string> outer = fields(out, length);
        EXPECT_EQ(2u, outer.size());
        return outer.size() == 2 ? fields(outer[1].data(), outer[1].size()) : outer;
    }

    bool step(const std::string& input, std::vector<std::string>& token) {
        void* out = nullptr;
        size_t length = 0;
        if (!m_method->evaluate(input.data(), input.size(), out, length, m_status)) return false;
        std::vector<std::string> outer = fields(out, length);
        token = outer.size() == 2 ? fields(outer[1].data(), outer[1].size()) : outer;
        return true;
    }

    std::string error() {
        ubxc::string text(getAllocator());
        m_method->getError(text);
        return text.c_str();
    }

    test::MethodPtr m_method;
    Manager::Status m_status = Manager::StatusInitial;
    keldor::test::KerberosRealm* m_realm = &keldor::test::KerberosRealm::shared();
};


TEST_F(MethodGSSTest, OfferedAndNamedOnlyWithKerberos) {
    EXPECT_TRUE(isKerberosAvailable());
    m_method = test::makeMethod(TypeGSSAPI);
    ASSERT_TRUE(m_method);
    EXPECT_STREQ("GSS", m_method->getMethodName());
    EXPECT_STREQ("KERBEROS", m_method->getMethodNameForView());
    std::string ours = payload({"GSS", payload({kKerberos, std::string(1, '\x02')})});
    std::string spnego = payload({"GSS", payload({"1.3.6.1.5.5.2", std::string(1, '\x02')})});
    EXPECT_TRUE(m_method->isApplicableToken(ours.data(), ours.size()));
    EXPECT_FALSE(m_method->isApplicableToken(spnego.data(), spnego.size()));
}

TEST_F(MethodGSSTest, TheRequestNamesTheCachePrincipalAndTheContextAsksForMutualAuthentication) {
    EXPECT_EQ((std::vector<std::string>{kKerberos, std::string(1, '\x01'), "1.2.840.113554.1.2.2.1", m_realm->user()}),
              first());
    EXPECT_EQ(Manager::StatusContinue, m_status);
    EXPECT_EQ(MethodGSS::SERVICE_PRINCIPAL_NAME_REQUESTED, method().getInternalStatus());

    KerberosLogonSettings settings;
    settings.targetHost = "localhost";
    KerberosLogonScope scope(settings);
    std::vector<std::string> token;
    ASSERT_TRUE(step(reply({kKerberos, std::string(1, '\x02'), "1.2.840.113554.1.2.1.4", "zrn@localhost", "DBUSER"}),
                     token))
        << error();
    EXPECT_EQ(Manager::StatusContinue, m_status);
    EXPECT_EQ(MethodGSS::CONTINUE, method().getInternalStatus());
    ASSERT_EQ(3u, token.size());
    EXPECT_EQ(std::string(1, '\x03'), token[1]);
    EXPECT_FALSE(token[2].empty());
    ubxc::string name(getAllocator());
    m_method->getLogonName(name);
    EXPECT_STREQ("DBUSER", name.c_str());
    // Confidentiality, integrity, replay and sequence detection, mutual
    // authentication; no delegation unless the setting asks for it.
    EXPECT_EQ(62u, method().getRequestedFlags());
    EXPECT_FALSE(m_method->isCompleted());
    EXPECT_FALSE(m_method->isAuthenticated());

    settings.delegation = true;
    KerberosLogonScope delegating(settings);
    first();
    EXPECT_EQ(63u, method().getRequestedFlags());
}

TEST_F(MethodGSSTest, RepliesThatEndTheLogon) {
    KerberosLogonSettings settings;
    settings.targetHost = "localhost";
    KerberosLogonScope scope(settings);
    const std::string type2 = std::string(1, '\x02');
    struct Case {
        const char* what;
        std::string input;
        MethodGSS::InternalStatus state;
    };
    const Case cases[] = {
        {"another method", payload({"SCRAMSHA256", payload({kKerberos, type2})}), MethodGSS::GSSERROR},
        {"a context token before the name reply", reply({kKerberos, std::string(1, '\x04'), "x"}), MethodGSS::GSSERROR},
        {"no reply", "", MethodGSS::GSSERROR},
        {"an empty service principal name", reply({kKerberos, type2, "1.2.840.113554.1.2.1.4", "", "DBUSER"}),
         MethodGSS::REJECTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        first();
        std::vector<std::string> token;
        EXPECT_FALSE(step(c.input, token));
        EXPECT_EQ(Manager::StatusError, m_status);
        EXPECT_EQ(c.state, method().getInternalStatus()) << error();
        EXPECT_FALSE(m_method->failedForShortage()) << error();
    }
}

TEST_F(MethodGSSTest, WithoutATargetTheServerIsNotAuthenticated) {
    first();
    std::vector<std::string> token;
    EXPECT_FALSE(step(reply({kKerberos, std::string(1, '\x02'), "1.2.840.113554.1.2.1.4", "zrn@localhost", ""}), token));
    EXPECT_EQ(Manager::StatusError, m_status);
    EXPECT_NE(std::string::npos, error().find("No target host for the Kerberos service principal.")) << error();
    EXPECT_FALSE(m_method->failedForShortage());
}

TEST_F(MethodGSSTest, AVerifierThatIsNoExportedCredentialFailsTheFirstStep) {
    m_method = test::makeMethod(TypeGSSAPI);
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
    ASSERT_TRUE(m_method->setPlainVerifier("eyJhbGciOiJub25lIn0.e30."));
    EXPECT_TRUE(trace.contains("GSS setPlainVerifier with size 24")) << trace.text();
    void* out = nullptr;
    size_t length = 0;
    EXPECT_FALSE(m_method->evaluate(nullptr, 0, out, length, m_status));
    EXPECT_EQ(Manager::StatusError, m_status);
    EXPECT_EQ(MethodGSS::GSSERROR, method().getInternalStatus());
    EXPECT_NE(std::string::npos, error().find("Bad token")) << error();
    EXPECT_FALSE(m_method->failedForShortage());
    EXPECT_TRUE(trace.contains("Not a valid GSS credential token.")) << trace.text();
    // The verifier is a credential: it never reaches the trace.
    EXPECT_FALSE(trace.contains("eyJhbGciOiJub25lIn0")) << trace.text();
}

TEST_F(MethodGSSTest, StepsAreTracedByLevel) {
    KerberosLogonScope scope(localhostTarget());
    const std::string spnReply = nameReply();
    const std::string notAToken = payload({"GSS", "x"});
    const std::string enterInit = "Enter Authentication::MethodGSS::Initiator::initTokenCredential";
    const std::string enterParse = "Enter Authentication::MethodGSS::Initiator::parseInput";
    const std::string debugRecord = "ENTER evaluate, status=INITIAL";
    const std::string fullDebugRecord = "parseInput: mechanism=" + kKerberos;
    struct Case {
        Diagnose::TraceLevel level;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
    };
    const Case cases[] = {
        {Diagnose::Trace_Info, {}, {enterInit, enterParse, debugRecord}},
        {Diagnose::Trace_Interface,
         {enterInit, "Exit Authentication::MethodGSS::Initiator::initTokenCredential", enterParse, "Arg this = ",
          "Arg input = ", "Arg length = " + std::to_string(spnReply.size()),
          "Exit Authentication::MethodGSS::Initiator::parseInput"},
         {debugRecord}},
        {Diagnose::Trace_Debug,
         {debugRecord, "createServicePrincipalNameRequest OK!",
          "Finished evaluate, status=SERVICE_PRINCIPAL_NAME_REQUESTED", "Got principal name: " + m_realm->user(),
          "handleServicePrincipalNameRequest servicePrincipalName=zrn@localhost", "parseInput failed!"},
         {fullDebugRecord}},
        {Diagnose::Trace_FullDebug,
         {fullDebugRecord, "parseServicePrincipalNameReply nameType=1.2.840.113554.1.2.1.4"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, c.level);
        first();
        std::vector<std::string> token;
        ASSERT_TRUE(step(spnReply, token)) << error();
        first();
        EXPECT_FALSE(step(notAToken, token));
        for (const std::string& part : c.expected) EXPECT_TRUE(trace.contains(part)) << part << "\n" << trace.text();
        for (const std::string& part : c.absent) EXPECT_FALSE(trace.contains(part)) << part << "\n" << trace.text();
    }
}

// Every allocation of the method's first two steps fails in turn: each step
// either succeeds or fails as a step (false, StatusError), never with an
// exception, and the method returns every block when it goes. (A status
// report that gets no memory for its mechanism names none; the steps still
// succeed then.)
TEST_F(MethodGSSTest, AllocationFailuresEndAsFailedSteps) {
    KerberosLogonScope scope(localhostTarget());
    keldor::test::FaultAllocator fa;
    size_t completed = 0;
    const size_t points = keldor::test::sweepAllocationFailures(fa, [&] {
        test::MethodPtr method;
        try {
            method.reset(Method::create(TypeGSSAPI, static_cast<const char*>(nullptr), fa));
        } catch (const std::bad_alloc&) {
            return;  // the factory's own block, or the method's mechanism
        }
        ASSERT_TRUE(method);
        for (const std::string& input : {std::string("ignored"), nameReply()}) {
            void* out = nullptr;
            size_t length = 0;
            Manager::Status status = Manager::StatusInitial;
            bool ok = false;
            EXPECT_NO_THROW(ok = method->evaluate(input.data(), input.size(), out, length, status));
            if (!ok) {
                EXPECT_EQ(Manager::StatusError, status);
                return;
            }
            EXPECT_EQ(Manager::StatusContinue, status);
        }
        ++completed;
    });
    EXPECT_GT(points, 5u);
    EXPECT_GE(completed, 1u);
}

// A reply that the method finds no memory to read fails the step with the
// report of a shortage (GSS_S_FAILURE), never as a refused reply that
// leaves no error to show. The reply names no service principal, which the
// method rejects once it has read it.
TEST_F(MethodGSSTest, AReplyReadWithoutMemoryReportsTheShortage) {
    KerberosLogonScope scope(localhostTarget());
    keldor::test::FaultAllocator fa;
    const std::string reply = payload({"GSS", payload({kKerberos, std::string(1, '\x02'), "1.2.840.113554.1.2.1.4",
                                                       "", "DBUSER"})});
    const size_t failingRuns = failEachAllocationInTurn(fa, 1000, [&](AllocationPoint& point) {
        test::MethodPtr method(Method::create(TypeGSSAPI, static_cast<const char*>(nullptr), fa));
        ASSERT_TRUE(method);
        void* out = nullptr;
        size_t length = 0;
        Manager::Status status = Manager::StatusInitial;
        ASSERT_TRUE(method->evaluate("ignored", 7, out, length, status));
        const bool evaluated =
            point.failing([&] { return method->evaluate(reply.data(), reply.size(), out, length, status); });
        EXPECT_FALSE(evaluated);
        const MethodGSS::InternalStatus state = static_cast<MethodGSS::Initiator&>(*method).getInternalStatus();
        ubxc::string text(getAllocator());
        method->getError(text);
        if (!point.hit()) {
            EXPECT_EQ(MethodGSS::REJECTED, state) << text.c_str();
            return;
        }
        if (state == MethodGSS::REJECTED) return;
        EXPECT_NE(std::string::npos, std::string(text.c_str()).find("[851968]")) << text.c_str();
        EXPECT_TRUE(method->failedForShortage()) << text.c_str();
    });
    // The payload's and the token's codecs and copies at least.
    EXPECT_GE(failingRuns, 4u);
}

// The state of an initiator without a mechanism (one whose setMechanism
// found no memory for its copy).
class InitiatorWithoutMechanism : public MethodGSS::Initiator {
public:
    InitiatorWithoutMechanism() : Initiator(nullptr, 0, getAllocator()) { m_pMechanism.reset(); }
};

// Without its mechanism the method's first step fails as a step, with or
// without a credential to install, and later replies are refused alike; no
// context can be made toward a service.
TEST_F(MethodGSSTest, WithoutAMechanismTheStepsFail) {
    KerberosLogonScope scope(localhostTarget());
    for (const char* verifier : {"", "0a0b0c0d"}) {
        SCOPED_TRACE(verifier);
        InitiatorWithoutMechanism initiator;
        initiator.setPlainVerifier(verifier);
        for (const std::string& input : {std::string("ignored"), nameReply()}) {
            void* out = nullptr;
            size_t length = 0;
            Manager::Status status = Manager::StatusInitial;
            EXPECT_FALSE(initiator.evaluate(input.data(), input.size(), out, length, status));
            EXPECT_EQ(Manager::StatusError, status);
            EXPECT_EQ(nullptr, out);
            // The mechanism's copy found no memory: the step fails as a shortage.
            EXPECT_TRUE(initiator.failedForShortage());
        }
        EXPECT_FALSE(initiator.isApplicableToken(nameReply().data(), nameReply().size()));
        ubxc::string principal("zrn@localhost", getAllocator());
        EXPECT_FALSE(initiator.establishContext(GSS::Oid(GSS::OID_NT_HOSTBASED_SERVICE), principal));
    }
}

// A mechanism whose copy finds no memory for its octets is refused: the
// method keeps none, rather than an empty one that no token names.
TEST(MethodGSSMechanism, ACopyWithoutMemoryIsRefused) {
    keldor::test::FaultAllocator fa;
    // The copy takes its octets from the allocator of the identifier.
    const GSS::Oid mechanism(kKerberos.c_str(), fa);
    if (mechanism.empty()) throw std::bad_alloc();
    test::MethodPtr method = test::makeMethod(TypeGSSAPI);
    ASSERT_TRUE(method);
    fa.failAt(1);
    const bool set = method->setMechanism(mechanism);
    const bool octetsRefused = fa.failureHit();
    fa.failAt(0);
    // Otherwise the copy's own block found no memory.
    if (!octetsRefused) throw std::bad_alloc();
    EXPECT_FALSE(set);
    const std::string token = payload({"GSS", payload({kKerberos, std::string(1, '\x02')})});
    EXPECT_FALSE(method->isApplicableToken(token.data(), token.size()));
    if (!method->setMechanism(mechanism)) throw std::bad_alloc();
    EXPECT_TRUE(method->isApplicableToken(token.data(), token.size()));
}

// A token names the method's mechanism only in plain dotted-decimal text.
// The identifier reads text as strtol does (blanks, signs, empty arcs read
// as 0, an overlong arc saturated), so its own comparison, pinned beside,
// would let other texts pass for the mechanism.
TEST(MethodGSSMechanismText, OnlyPlainDottedDecimalNamesTheMechanism) {
    const std::string longArc = "1.2." + std::string(40, '9');
    struct Case {
        std::string text;       // the token's mechanism text
        std::string mechanism;  // the method's mechanism
        bool identifierEquals;  // Oid(mechanism).equals(text)
        bool applicable;
    };
    const Case cases[] = {
        {"1.2.840", "1.2.840", true, true},
        {"1..2", "1.0.2", true, false},
        {"1.", "1.0", true, false},
        {".1", "0.1", true, false},
        {"", kKerberos, false, false},
        {"1.a", "1.0", true, false},
        {" 1.2.840", "1.2.840", true, false},
        {"+1.2.840", "1.2.840", true, false},
        {"1.2.840x", "1.2.840", true, false},
        {kKerberos + ".", kKerberos, false, false},
        {longArc, longArc, true, true},
        {longArc, "1.2.9223372036854775807", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("text \"" + c.text + "\", mechanism " + c.mechanism);
        // Every mechanism text is valid: an empty identifier or a refused
        // copy means there was no memory for it.
        const GSS::Oid mechanism(c.mechanism.c_str());
        if (mechanism.empty()) throw std::bad_alloc();
        EXPECT_EQ(c.identifierEquals, mechanism.equals(c.text.c_str()));
        test::MethodPtr method = test::makeMethod(TypeGSSAPI);
        ASSERT_TRUE(method);
        if (!method->setMechanism(mechanism)) throw std::bad_alloc();
        const std::string token = payload({"GSS", payload({c.text, std::string(1, '\x02')})});
        EXPECT_EQ(c.applicable, method->isApplicableToken(token.data(), token.size()));
    }
}

} // namespace
} // namespace Authentication
