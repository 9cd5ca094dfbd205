// The trace records of the binding, over the stand-in GSS-API library: entry
// and exit scopes with their arguments, the name copy records and the
// full-debug texts, each checked at the level that writes it and at the level
// below, which must not.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/BindingTesting.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace Authentication::GSS {
namespace {

using keldor::test::TraceRecorder;

// Runs operations of the binding while a TraceRecorder collects the authentication topic, then
// searches the collected text for fragments of records. The table from traceCases feeds one test,
// which performs a case twice, at the level that writes its records and at a lower one. Two
// further tests count the rounds of a delegation exchange and look at impersonation through a
// swapped table entry. The manager is shared by the whole process, so hostnames set by one case
// are still there for the next.
OidSet kerberosOnly() { return testing::kerberosSet(); }

// The fake library's default credential; std::bad_alloc when the factory
// answers empty without an error, its answer to a shortage, and an error
// with the factory's report when it answers empty with one.
ubxc::smart_ptr<Credential> defaultCredential() {
    Error error(getAllocator());
    const unsigned int both = GSS_C_BOTH;
    ubxc::smart_ptr<Credential> credential =
        Manager::getInstance()->createCredential(testing::noName(), -1, kerberosOnly(), both, error);
    // Has to come before the general check below, which would otherwise turn a shortage into a
    // failure with an empty report.
    if (!credential && error.getMajor() == 0) throw std::bad_alloc();
    if (!credential) throw std::runtime_error("no default credential: " + testing::str(error));
    return credential;
}

// The text is hexadecimal: its 12 digits stand for 6 octets, the size that the first import case
// expects in the trace. The second case uses the same digits to show that the content stays out.
void importCredential() {
    Error error(getAllocator());
    const unsigned int initiate = GSS_C_INITIATE;
    CredentialGSSAPI imported(testing::text("0a1b2c3d4e5f"), -1, kerberosOnly(), initiate, error);
    EXPECT_EQ(0u, error.getMajor()) << testing::str(error);
}

// One operation and the text it must leave. The operation runs once at its level and once below,
// so it has to be repeatable and must not rely on a fresh manager.
struct TraceCase {
    const char* what;
    Diagnose::TraceLevel level;     // the level that writes the records
    std::function<void()> run;
    std::vector<std::string> expected;
    std::vector<std::string> absent;  // never written, at any level
};

std::vector<TraceCase> traceCases() {
    return {
        {"hostnames set", Diagnose::Trace_Interface,
         [] {
             Manager::getInstance()->setHostnames(testing::hostNames({"alpha", "beta"}));
         },
         {"Enter Authentication::GSS::Manager::setHostnames", "Arg this = ", "Arg hosts.get() = ",
          "Arg hosts->size() = 2", "Arg *it = alpha", "Arg *it = beta",
          "Exit Authentication::GSS::Manager::setHostnames"},
         {}},
        {"hostnames read", Diagnose::Trace_Interface,
         [] {
             // Sets a single name first, because the shared manager may still hold the two of the
             // case before; the expected size of 1 depends on it.
             Manager::getInstance()->setHostnames(testing::hostNames({"gamma"}));
             Manager::getInstance()->getHostnames();
         },
         {"Enter Authentication::GSS::Manager::getHostnames", "Arg m_pHostnames.get() = ",
          "Arg m_pHostnames->size() = 1", "Arg *it = gamma", "Exit Authentication::GSS::Manager::getHostnames"},
         {}},
        {"hostnames never set", Diagnose::Trace_Interface,
         [] { Manager(ubxc::smart_ptr<Provider>()).getHostnames(); },
         {"Enter Authentication::GSS::Manager::getHostnames", "Arg m_pHostnames.get() = "},
         {"m_pHostnames->size()", "*it"}},
        {"empty name copied", Diagnose::Trace_Debug, [] {
             // With both lengths 0 the copy takes the early return, so neither creation record may
             // appear.
             const Name empty;
             Name copy(empty);
         },
         {"Enter Authentication::GSS::Name::Name(const Authentication::GSS::Name&)",
          "Arg name.m_NameBuffer.length = 0", "Arg name.m_NameTypeOid.length = 0", "return: empty length"},
         {"creating NameBuffer", "creating m_NameTypeOid"}},
        {"text-only name copied", Diagnose::Trace_Debug, [] {
             // Three characters and no type: the buffer is copied, the type is not.
             const Name text("abc", 3);
             Name copy(text);
         },
         {"Arg name.m_NameBuffer.length = 3", "creating NameBuffer", "created NameBuffer"},
         {"return: empty length", "creating m_NameTypeOid", "created empty"}},
        {"library name copied", Diagnose::Trace_Debug,
         [] {
             Error error(getAllocator());
             ubxc::smart_ptr<Credential> credential = defaultCredential();
             ASSERT_TRUE(credential);
             ubxc::smart_ptr<Name> name = credential->getName(error);
             ASSERT_TRUE(name) << testing::str(error);
             Name copy(*name);
         },
         {"Arg name.m_NameBuffer.length = 12", "created NameBuffer", "creating m_NameTypeOid",
          "created m_NameTypeOid"},
         {"created empty"}},
        {"library mechanism set", Diagnose::Trace_FullDebug,
         [] {
             Error error(getAllocator());
             // A provider of its own is needed here: the manager's was created before recording
             // began, so its mechanism records are not in the text. No mechanism is given, so both
             // that the library lists by default show up.
             ASSERT_TRUE(Provider::createProvider("libgssapi_krb5.so.2", nullptr, error)) << testing::str(error);
         },
         {std::string("createSet: mechanism=") + Oid(OID_SPNEGO).toString().c_str(), std::string("createSet: mechanism=") + Oid(OID_KERBEROS5).toString().c_str()},
         {}},
        {"initiator step", Diagnose::Trace_FullDebug,
         [] {
             Error error(getAllocator());
             Manager* manager = Manager::getInstance();
             Oid kerberos(OID_KERBEROS5);
             ubxc::smart_ptr<Name> target = manager->createNameFromServicePrincipalName(
                 testing::text("zrn@server.example"), Oid(OID_NT_HOSTBASED_SERVICE), kerberos, error);
             ASSERT_TRUE(target) << testing::str(error);
             ubxc::smart_ptr<Context> context = manager->createInitiatorContext(target, kerberos, 0, error);
             ASSERT_TRUE(context) << testing::str(error);
             void* token = nullptr;
             size_t length = 0;
             // No input token, as in the first step of an exchange. The library answers "continue
             // needed" by default, which initSecContext must report as success.
             ASSERT_TRUE(context->initSecContext(nullptr, 0, token, length, error)) << testing::str(error);
             // The output token belongs to the caller and came from this allocator.
             getAllocator().deallocate(token);
         },
         {std::string("initSecContext: mechanism=") + Oid(OID_KERBEROS5).toString().c_str(),
          "Init client context done for target zrn@server.example"},
         {}},
        {"credential import", Diagnose::Trace_Debug, importCredential, {"Imported credential buffer size: 6"}, {}},
        // The credential's octets hold session keys: never in the trace.
        {"credential import in full", Diagnose::Trace_FullDebug, importCredential, {},
         {"0A1B2C3D4E5F", "0a1b2c3d4e5f", "Imported credential buffer: "}},
        {"delegation exchange", Diagnose::Trace_FullDebug,
         [] {
             Error error(getAllocator());
             const unsigned int both = GSS_C_BOTH;
             CredentialGSSAPI delegated(defaultCredential(), defaultCredential(), -1, kerberosOnly(), both, error);
             EXPECT_EQ(GSS_S_CONTINUE_NEEDED, error.getMajor()) << testing::str(error);
         },
         {"Init sec context called for user UPN someone@FAKE type lgth:",
          "and with target SPN someone@FAKE type lgth:",
          " with mech lgth:9 0101010 010000110 ",
          " from mech set set lgth:1 (lgth:9 0101010 ",
          " and had as return CONTINUE provided mech NULL ret flags 01100",
          "Accept sec context called for SPN someone@FAKE type lgth:",
          " with target mech (in/out) lgth:9 0101010 ",
          " with return CONTINUE source name someone@FAKE type lgth:",
          " ret flags 0\n"},
         {}},
    };
}

// The search resumes one character after a hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

TEST(GssTraceRecords, WrittenAtTheirLevelAndNotBelow) {
    Manager::getInstance();  // the library is loaded outside the recorded runs
    for (const TraceCase& c : traceCases()) {
        SCOPED_TRACE(c.what);
        std::string text;
        {
            // The block ends this recorder before the second one starts; the text is copied out
            // because it is needed afterwards.
            TraceRecorder trace(TRACE_AUTHENTICATION, c.level);
            c.run();
            text = trace.text();
        }
        for (const std::string& part : c.expected) EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
        for (const std::string& part : c.absent) EXPECT_EQ(std::string::npos, text.find(part)) << part << "\n" << text;

        // Full-debug texts must stay off one level down; the rest below Interface.
        TraceRecorder below(TRACE_AUTHENTICATION, c.level == Diagnose::Trace_FullDebug ? Diagnose::Trace_InterfaceFull
                                                                                       : Diagnose::Trace_Info);
        // The same operation again, now with the recorder at the lower level, where even the
        // expected fragments must be missing.
        c.run();
        for (const std::string& part : c.expected)
            EXPECT_EQ(std::string::npos, below.text().find(part)) << part << "\n" << below.text();
        for (const std::string& part : c.absent)
            EXPECT_EQ(std::string::npos, below.text().find(part)) << part << "\n" << below.text();
    }
}

TEST(GssTraceRecords, TheDelegationExchangeTracesEachOfItsRounds) {
    Manager::getInstance();
    TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_FullDebug);
    Error error(getAllocator());
    const unsigned int both = GSS_C_BOTH;
    CredentialGSSAPI delegated(defaultCredential(), defaultCredential(), -1, kerberosOnly(), both, error);
    ASSERT_EQ(GSS_S_CONTINUE_NEEDED, error.getMajor()) << testing::str(error);
    EXPECT_EQ(32u, occurrences(trace.text(), "Init sec context called for user UPN "));
    EXPECT_EQ(32u, occurrences(trace.text(), "Accept sec context called for SPN "));
}

// The standard table never reaches the library's impersonation; here the
// library's own routine is put in its place for the call, so the successful
// path and its record are seen.
TEST(GssTraceRecords, ImpersonationTracesItsMechanismSetAndUsage) {
    ubxc::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    ASSERT_TRUE(provider);
    // RTLD_NOLOAD opens nothing new: it gives a handle only if the library is already in the
    // process. The handle still counts as a reference, hence the dlclose later.
    void* library = ::dlopen("libgssapi_krb5.so.2", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(nullptr, library);
    GSS_API* table = provider->table();
    // The table belongs to the manager's provider and serves the whole process, so the entry is
    // kept here to be put back after the call.
    auto fallback = table->gss_acquire_cred_impersonate_name;
    table->gss_acquire_cred_impersonate_name = reinterpret_cast<decltype(fallback)>(
        ::dlsym(library, "gss_acquire_cred_impersonate_name"));
    ASSERT_NE(nullptr, table->gss_acquire_cred_impersonate_name);

    std::string text;
    Error error(getAllocator());
    Error nameError(getAllocator());
    bool named = false;
    {
        TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
        const unsigned int initiate = GSS_C_INITIATE;
        ubxc::smart_ptr<Name> user = Manager::getInstance()->createNameFromServicePrincipalName(
            testing::text("someone@FAKE"), Oid(OID_KRB5_NT_PRINCIPAL_NAME), Oid(OID_KERBEROS5), nameError);
        named = bool(user);
        CredentialGSSAPI impersonated(defaultCredential(), user, -1, kerberosOnly(), initiate, error);
        text = trace.text();
    }
    // Put back before the assertions that follow, since a failed ASSERT returns from the test at
    // once. That is why the outcome of the name creation is only noted inside the block.
    table->gss_acquire_cred_impersonate_name = fallback;
    ::dlclose(library);
    ASSERT_TRUE(named) << testing::str(nameError);
    EXPECT_EQ(0u, error.getMajor()) << testing::str(error);
    // One mechanism in the set, nine octets long, the first being 0x2a in base 2; the usage of 1
    // below is GSS_C_INITIATE.
    EXPECT_NE(std::string::npos, text.find("Impersonate called with mechset set lgth:1 (lgth:9 0101010 ")) << text;
    EXPECT_NE(std::string::npos, text.find(") usage:1")) << text;
}

} // namespace
} // namespace Authentication::GSS
