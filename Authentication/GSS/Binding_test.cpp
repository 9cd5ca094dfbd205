// The binding against MIT Kerberos in a private realm (kinit as alice,
// keytab of zrn/localhost): contexts with python3-gssapi as the peer in
// both directions, the host principal lookup for both usages in one
// process, credentials exported by python3-gssapi, the thread's delegated
// credential, and the delegation paths.
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <thread>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/KerberosRealm.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace Authentication::GSS {
namespace {

// Both usages are held as unsigned int because the credential constructors take the usage as a
// const unsigned int reference.
const unsigned int kInitiate = GSS_C_INITIATE;
const unsigned int kAccept = GSS_C_ACCEPT;

// Writes two lowercase digits for each byte, high half first, so the bytes 0x60 0x0A become 600a.
// A length of zero gives an empty string without reading data. The result is pasted into Python
// source, where bytes.fromhex turns it back into the token.
std::string toHex(const void* data, size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        // Read as unsigned, because a plain char of 0x80 or more can be negative, and c >> 4 would
        // then index before the start of digits.
        unsigned char c = static_cast<const unsigned char*>(data)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Runs the peer's text through the binding's own decodeBase16 and drops its verdict. Text of odd
// length gives an empty string, and a bad digit gives only the bytes before it, so the callers
// assert that the result is not empty before they use it as a token.
std::string fromHex(const std::string& text) {
    ubxc::string out(getAllocator());
    decodeBase16(testing::text(text), out);
    return testing::str(out);
}

// Owns the output block of one context step, which copyContextToken took from getAllocator() and
// which must go back there. The destructor tests data and not length, since a step may hand out a
// block for a token of length 0. Use a new Token for each step: a step overwrites data without
// freeing what it held.
struct Token {
    void* data = nullptr;
    size_t length = 0;
    ~Token() {
        if (data != nullptr) getAllocator().deallocate(data);
    }
};

class GssBinding : public ::testing::Test {
protected:
    // Each test starts with a fresh forwardable ticket for alice, whatever the test before it left
    // behind. A failed assertion here keeps gtest from running the test body, so the tests can use
    // the realm and the provider without checking them again.
    void SetUp() override {
        ASSERT_TRUE(m_realm->running());
        m_realm->kinit(true);
        ASSERT_TRUE(manager()->getProvider());
    }

    static Manager* manager() { return Manager::getInstance(); }
    static OidSet kerberosSet() { return testing::kerberosSet(); }

    // The service's name, an input of the call under test: bad_alloc when it
    // found no memory, rather than an empty name that the call would refuse
    // for another reason.
    ubxc::smart_ptr<Name> service(Error& error) {
        const Oid type(OID_NT_HOSTBASED_SERVICE);
        const Oid kerberos(OID_KERBEROS5);
        // An Oid built from a constant is empty only when its copy found no memory, so this is
        // treated as a shortage and not as a wrong argument.
        if (type.empty() || kerberos.empty()) throw std::bad_alloc();
        ubxc::smart_ptr<Name> name =
            manager()->createNameFromServicePrincipalName(testing::text("zrn@localhost"), type, kerberos, error);
        if (!name && error.reportsShortage()) throw std::bad_alloc();
        return name;
    }

    // Borrowed from the process-wide realm, not owned. Tickets and caches therefore outlive a
    // single test, which is why SetUp runs kinit each time.
    keldor::test::KerberosRealm* m_realm = &keldor::test::KerberosRealm::shared();
};


// Asking for mutual authentication makes this an exchange of two initiator steps. The first
// produces a token and waits, Python accepts it and answers, and the second consumes the answer
// and completes.
TEST_F(GssBinding, InitiatorAgainstPythonAcceptor) {
    Error error(getAllocator());
    ubxc::smart_ptr<Context> context = manager()->createInitiatorContext(service(error), Oid(OID_KERBEROS5), 0, error);
    ASSERT_TRUE(context) << testing::str(error);
    // The flags must be in place before the first step, as initSecContext hands m_Flags to the
    // library with each call.
    context->setFlags(GSS_C_MUTUAL_FLAG | GSS_C_REPLAY_FLAG | GSS_C_SEQUENCE_FLAG | GSS_C_CONF_FLAG | GSS_C_INTEG_FLAG);
    Token first;
    ASSERT_TRUE(context->initSecContext(nullptr, 0, first.data, first.length, error)) << testing::str(error);
    // A true result says only that the step worked. The major status left in error tells that the
    // peer's answer is still needed.
    EXPECT_EQ(GSS_S_CONTINUE_NEEDED, error.getMajor());
    EXPECT_FALSE(context->isEstablished(error));

    // The peer prints five fields parted by blanks, which >> splits again. This relies on none
    // being empty: without a reply token each field would move up one place, and the check of the
    // initiator name would be the first to fail.
    std::istringstream answer(keldor::test::runPython(
        "import gssapi\n"
        "ctx = gssapi.SecurityContext(creds=gssapi.Credentials(usage='accept'), usage='accept')\n"
        "out = ctx.step(bytes.fromhex('" + toHex(first.data, first.length) + "'))\n"
        "F = gssapi.RequirementFlag\n"
        "print(out.hex(), ctx.initiator_name, F.mutual_authentication in ctx.actual_flags,\n"
        "      F.delegate_to_peer in ctx.actual_flags, F.replay_detection in ctx.actual_flags)\n"));
    std::string reply, initiator, mutual, delegation, replay;
    answer >> reply >> initiator >> mutual >> delegation >> replay;
    EXPECT_EQ(m_realm->user(), initiator);
    EXPECT_EQ("True", mutual);
    EXPECT_EQ("False", delegation);
    EXPECT_EQ("True", replay);

    std::string replyBytes = fromHex(reply);
    ASSERT_FALSE(replyBytes.empty()) << "mutual authentication brings the server's token";
    Token last;
    // The same object must take the answer, because its m_ContextHandle carries the half-finished
    // exchange. A step that completes without a token leaves data null and length 0, which the
    // next checks expect.
    ASSERT_TRUE(context->initSecContext(replyBytes.data(), replyBytes.size(), last.data, last.length, error))
        << testing::str(error);
    EXPECT_EQ(0u, error.getMajor());
    EXPECT_EQ(0u, last.length);
    EXPECT_TRUE(context->isEstablished(error));
}

// Python asks for integrity but not for mutual authentication, so its single token is the whole
// exchange and the acceptor is established after one successful step.
TEST_F(GssBinding, AcceptorAgainstPythonInitiator) {
    std::string token = fromHex(keldor::test::runPython(
        "import gssapi\n"
        "name = gssapi.Name('zrn@localhost', gssapi.NameType.hostbased_service)\n"
        "ctx = gssapi.SecurityContext(name=name, usage='initiate', flags=gssapi.RequirementFlag.integrity)\n"
        "print(ctx.step().hex(), end='')\n"));
    ASSERT_FALSE(token.empty());
    Error error(getAllocator());
    ubxc::smart_ptr<Credential> credential = manager()->createCredential(service(error), -1, kerberosSet(), kAccept, error);
    ASSERT_TRUE(credential) << testing::str(error);
    ubxc::smart_ptr<Context> context = manager()->createAcceptorContext(credential, Oid(OID_KERBEROS5), error);
    ASSERT_TRUE(context) << testing::str(error);
    // No step has run, so m_ContextHandle is still null and established() refuses before the
    // library is asked.
    EXPECT_FALSE(context->getSrcName(error));
    EXPECT_EQ(GSS_S_CALL_INACCESSIBLE_READ, error.getMajor());
    Token empty;
    // Missing input is refused ahead of the library call. The context handle stays null, and the
    // real token below can still be this context's first step.
    EXPECT_FALSE(context->acceptSecContext(nullptr, 0, empty.data, empty.length, error));
    Token out;
    ASSERT_TRUE(context->acceptSecContext(token.data(), token.size(), out.data, out.length, error))
        << testing::str(error);
    EXPECT_TRUE(context->isEstablished(error));
    ubxc::smart_ptr<Name> source = context->getSrcName(error);
    ASSERT_TRUE(source) << testing::str(error);
    EXPECT_EQ(m_realm->user(), testing::nameText(source));
    // A replayed token is refused with the library's status.
    ubxc::smart_ptr<Context> again = manager()->createAcceptorContext(credential, Oid(OID_KERBEROS5), error);
    ASSERT_TRUE(again) << testing::str(error);
    Token replayOut;
    // The new context knows nothing of the first exchange. The refusal comes from the library's
    // replay cache, which has already recorded this token's authenticator.
    EXPECT_FALSE(again->acceptSecContext(token.data(), token.size(), replayOut.data, replayOut.length, error));
    EXPECT_NE(0u, error.getMajor());
}

// Each usage keeps its own principal: the acceptor's lookup must not
// announce the user's principal because the initiator asked first.
TEST_F(GssBinding, HostPrincipalLookupForBothUsagesInOneProcess) {
    // The expected acceptor principal is zrn/localhost, so the host name is fixed before the first
    // lookup.
    manager()->setHostnames(testing::hostNames({"localhost"}));
    std::string keytab = keldor::test::runCommand("klist -k " + m_realm->path("zrn.keytab"));
    Error error(getAllocator());
    ubxc::string principal(getAllocator());
    ubxc::smart_ptr<Oid> type;
    manager()->getNameAndTypeFromCanonicalHostname(kerberosSet(), kInitiate, error, principal, type);
    EXPECT_EQ(m_realm->user(), testing::str(principal)) << testing::str(error);
    ASSERT_TRUE(type) << testing::str(error);
    EXPECT_TRUE(type->equals(OID_KRB5_NT_PRINCIPAL_NAME));
    // The variables principal and type still hold the initiator's answer, so this call has to
    // replace both for the checks below to pass.
    manager()->getNameAndTypeFromCanonicalHostname(kerberosSet(), kAccept, error, principal, type);
    EXPECT_STREQ("zrn/localhost@TEST.LOCAL", principal.c_str()) << testing::str(error);
    // The blank in front stands for the column gap in klist's listing. Without it, a longer
    // principal that merely ends in the same text would match too.
    EXPECT_NE(std::string::npos, keytab.find(" " + testing::str(principal))) << keytab;
    ASSERT_TRUE(type) << testing::str(error);
    EXPECT_TRUE(type->equals(OID_KRB5_NT_PRINCIPAL_NAME));
    // Cached: the same answers again.
    manager()->getNameAndTypeFromCanonicalHostname(kerberosSet(), kInitiate, error, principal, type);
    EXPECT_EQ(m_realm->user(), testing::str(principal)) << testing::str(error);
}

TEST_F(GssBinding, CredentialExportedByPythonImportsAndStaysWhileTheHandleLives) {
    std::string exported = keldor::test::runPython(
        "import gssapi\n"
        "print(gssapi.Credentials(usage='initiate').export().hex().upper(), end='')\n");
    ASSERT_FALSE(exported.empty());
    Error error(getAllocator());
    ubxc::smart_ptr<DelegatedCredentialHandle> handle =
        manager()->setDelegatedCredential(kerberosSet(), kInitiate, error, testing::text(exported));
    ASSERT_TRUE(handle) << testing::str(error);
    ubxc::smart_ptr<Name> name = manager()->getDelegatedCredential()->getName(error);
    ASSERT_TRUE(name) << testing::str(error);
    EXPECT_EQ(m_realm->user(), testing::nameText(name));

    // Export is not offered by the binding's table.
    ubxc::string out("unchanged", getAllocator());
    // The library's refusal ends the export before the output string is touched. The handle runs
    // cleanup() only after a successful export, so the credential is still there for the steps
    // below.
    handle->exportCredential(out, error);
    EXPECT_EQ(GSS_S_UNAVAILABLE, error.getMajor());
    EXPECT_EQ(0u, error.getMinor());
    ASSERT_NE(nullptr, error.getMechanism());
    // The mechanism reported is the first one assigned to the provider, not the Kerberos set that
    // was given to setDelegatedCredential.
    EXPECT_TRUE(error.getMechanism()->equals(OID_SPNEGO));
    EXPECT_STREQ("unchanged", out.c_str());

    // The slot counts its reference: the handle destroyed on another thread
    // leaves this thread's credential usable (and an initiator takes it,
    // with no credential cache to fall back on).
    std::thread([h = std::move(handle)]() mutable { h.reset(); }).join();
    // The join() has returned, so the handle's destructor and its cleanup() are finished before
    // this thread looks at its own slot.
    ASSERT_TRUE(manager()->getDelegatedCredential());
    ASSERT_TRUE(manager()->getDelegatedCredential()->getName(error)) << testing::str(error);
    keldor::test::ScopedEnv noCache("KRB5CCNAME", ("FILE:" + m_realm->path("no-such-cache")).c_str());
    // A Kerberos 5 initiator picks up the thread's credential while it is being constructed, so
    // the context has to be created before cleanupDelegation() empties the slot.
    ubxc::smart_ptr<Context> context = manager()->createInitiatorContext(service(error), Oid(OID_KERBEROS5), 0, error);
    ASSERT_TRUE(context) << testing::str(error);
    Token first;
    EXPECT_TRUE(context->initSecContext(nullptr, 0, first.data, first.length, error)) << testing::str(error);
    manager()->cleanupDelegation();
    EXPECT_FALSE(manager()->getDelegatedCredential());

    // Text that is not base16 never reaches the library.
    EXPECT_FALSE(manager()->setDelegatedCredential(kerberosSet(), kInitiate, error, testing::text("0G")));
    // The text 0G has an even length, so it passes the length test and fails at its second digit,
    // G being past F. The number 851968 in the expected text is GSS_S_FAILURE, 13 << 16.
    ubxc::string rendered(getAllocator());
    error.toString(rendered);
    EXPECT_STREQ("Kerberos error. Major: \"Miscellaneous failure [851968]\", minor: \"Bad token []\"", rendered.c_str())
        << rendered.c_str();
}

// The recorder is set up before the call so that it catches the line written at error level. The
// status must be unavailable with a minor of 0, and the trace must name the step that failed.
TEST_F(GssBinding, ImpersonationStopsAsUnavailable) {
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Error);
    Error error(getAllocator());
    EXPECT_FALSE(manager()->setupDelegationForUser(testing::text(m_realm->otherUser()), error));
    EXPECT_EQ(GSS_S_UNAVAILABLE, error.getMajor()) << testing::str(error);
    EXPECT_EQ(0u, error.getMinor());
    EXPECT_TRUE(trace.contains("Could not create user credential:")) << trace.text();
}

// The in-process exchange from alice's credential to the service's own
// name ends as the library decides: MIT fabricates a delegated credential
// (the evidence ticket for constrained delegation) whenever the service's
// credential may initiate too, whatever the ticket's forwardable flag, and
// none for an accept-only service credential.
TEST_F(GssBinding, DelegationConstructorEndsAsTheLibraryDecides) {
    // The four cases cross the ticket's forwardable flag with the service's usage. The expected
    // result, delegated, follows the usage alone: true for GSS_C_BOTH and false for GSS_C_ACCEPT
    // with either ticket.
    struct Case {
        bool forwardable;
        unsigned int serviceUsage;
        bool delegated;
    };
    for (const Case& c : {Case{true, GSS_C_BOTH, true}, Case{false, GSS_C_BOTH, true},
                          Case{true, GSS_C_ACCEPT, false}, Case{false, GSS_C_ACCEPT, false}}) {
        SCOPED_TRACE(std::string(c.forwardable ? "kinit -f" : "kinit -F") + " usage " + std::to_string(c.serviceUsage));
        m_realm->kinit(c.forwardable);
        // Checks that kinit had the wanted effect. For a forwardable ticket klist prints the flag,
        // so the comparison with npos is false and differs from c.forwardable, which is true. For
        // the other kind both values are the other way round.
        EXPECT_NE(c.forwardable, std::string::npos == keldor::test::runCommand("klist -f").find("Flags: F"));
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Error);
        Error error(getAllocator());
        // Named, so that the library reads alice's cache now, not when the
        // service's cache is the default.
        ubxc::smart_ptr<Name> alice = manager()->createNameFromServicePrincipalName(
            testing::text(m_realm->user()), Oid(OID_KRB5_NT_PRINCIPAL_NAME), Oid(OID_KERBEROS5), error);
        ASSERT_TRUE(alice) << testing::str(error);
        ubxc::smart_ptr<Credential> user = manager()->createCredential(alice, -1, kerberosSet(), kInitiate, error);
        ASSERT_TRUE(user) << testing::str(error);
        // A service that initiates too gets its own tickets from the keytab
        // into a cache of its own.
        keldor::test::ScopedEnv clientKeytab("KRB5_CLIENT_KTNAME", ("FILE:" + m_realm->path("zrn.keytab")).c_str());
        // The flag becomes 1 or 0, giving MEMORY:service1 or MEMORY:service0. Both variables have
        // to be set before the service's credential is acquired and last only for this round, as
        // the next one needs alice's cache again.
        keldor::test::ScopedEnv serviceCache("KRB5CCNAME", ("MEMORY:service" + std::to_string(c.forwardable)).c_str());
        ubxc::smart_ptr<Credential> serviceCredential =
            manager()->createCredential(service(error), -1, kerberosSet(), c.serviceUsage, error);
        ASSERT_TRUE(serviceCredential) << testing::str(error);
        const unsigned int usage = kInitiate;
        // Built directly and not through the manager. The whole exchange runs inside the
        // constructor, whose outcome is visible only in error, so error is checked before the
        // object is used.
        CredentialGSSAPI delegated(serviceCredential, user, -1, kerberosSet(), usage, error);
        if (c.delegated) {
            EXPECT_EQ(0u, error.getMajor()) << testing::str(error);
            // The credential must carry alice's name and not the service's, which shows that it
            // acts for the user.
            ubxc::smart_ptr<Name> name = delegated.getName(error);
            ASSERT_TRUE(name) << testing::str(error);
            EXPECT_EQ(m_realm->user(), testing::nameText(name));
        } else {
            // This failure is the binding's own text and not a status with a library message,
            // hence the check of the message type besides the major status.
            EXPECT_EQ(GSS_S_FAILURE, error.getMajor()) << testing::str(error);
            EXPECT_EQ(Error::TextMessage, error.getMessageType()) << testing::str(error);
            EXPECT_NE(std::string::npos, testing::str(error).find("Delegation not allowed.")) << testing::str(error);
            for (const char* line : {"No delegated credential returned. Verify that:",
                                     " - The TGT for the impersonating service is forwardable",
                                     " - The T2A4D flag set on the impersonating service's UAC",
                                     " - The user is not marked as sensitive and cannot be delegated to"})
                EXPECT_TRUE(trace.contains(line)) << line << "\n" << trace.text();
        }
    }
    // The last case leaves a ticket that is not forwardable, and the realm is shared with other
    // tests.
    m_realm->kinit(true);
}

} // namespace
} // namespace Authentication::GSS
