// The in-process X.509 acceptor with chains made by the openssl command
// line (root, intermediate, leaf, expired leaf, leaf of a foreign root),
// validated by the OpenSSL store against the external trust file that holds
// the root, which the test's PSE store manager hands out for X.509 (without
// a manager, the OpenSSL provider's file-based trust store); users
// mapped through the in-memory catalog. The Latin-1 retry of the mapping is
// shown with a stand-in certificate, as the OpenSSL principal renders one
// form only.
#include "Authentication/X509/X509InternalAcceptor.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <new>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Authentication/Manager/AcceptorFactory.hpp"
#include "Authentication/Manager/AcceptorTesting.hpp"
#include "Crypto/CertAdm/PSEStoreManagerTesting.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/InMemoryCatalog.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using namespace Authentication;
using namespace Authentication::test;
using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStoreHndl;
using String = ubxc::basic_string<char>;
using Chain = MethodX509Internal::Acceptor::Chain;

using keldor::test::alloc;

// A catalog with certificate mappings: (subject, issuer) -> user.
class X509Catalog : public keldor_test::InMemoryCatalog {
public:
    // The base class needs a clock for session cookies, which these tests do not use, so the
    // system clock will do.
    X509Catalog() : InMemoryCatalog(Authentication::SessionCookie::CookieClock::system()) {}
    // Records the question before answering it, so a test can count lookups and see their order
    // even when nothing matches. The pair must match exactly, and a miss leaves user untouched.
    bool getX509UserMapping(const String& subject, const String& issuer, String& user) override {
        lookups.emplace_back(subject.c_str(), issuer.c_str());
        auto found = mappings.find({subject.c_str(), issuer.c_str()});
        if (found == mappings.end()) return false;
        user = found->second.c_str();
        return true;
    }
    // Activation is kept apart from the list of known users, so a test can have a user who is
    // known but not activated.
    bool isX509Activated(const String& user) override { return activated.count(user.c_str()) != 0; }

    std::map<std::pair<std::string, std::string>, std::string> mappings;
    std::set<std::string> activated;
    // The pairs asked for, in order of asking. A test that counts them after several logons has to
    // clear the list first.
    std::vector<std::pair<std::string, std::string>> lookups;
};

// An in-memory store of the host that validates through an OpenSSL store,
// which checks against the configured external trust file.
class ValidatingInMemStore : public Crypto::test::TestInMemStore {
public:
    explicit ValidatingInMemStore(CertificateStoreHndl openssl)
        : TestInMemStore("x509"), m_openssl(std::move(openssl)) {}
    bool validateCertificate(CertificateHndl& cert, const Chain& chain) override {
        // An OpenSSL store that could not be created counts as a refusal instead of being called
        // through an invalid handle.
        return m_openssl.is_valid() && m_openssl->validateCertificate(cert, chain);
    }

private:
    CertificateStoreHndl m_openssl;
};

// The PSE store manager of the host: the X.509 store validates through an
// OpenSSL store over the given file.
class TestPseManager : public Crypto::test::TestPSEStoreManager {
public:
    explicit TestPseManager(std::string path) : m_path(std::move(path)) {}
    using TestPSEStoreManager::getInMemCertStoreForPurpose;
    // A new store is built at each call, so one logon does not share its store object with the
    // next. Any purpose other than X.509 gets an invalid handle.
    Crypto::X509::InMemCertificateStoreHndl getInMemCertStoreForPurpose(Crypto::CertAdm::Purpose purpose) override {
        if (purpose != Crypto::CertAdm::X509) return Crypto::X509::InMemCertificateStoreHndl();
        return Crypto::test::newStore<Crypto::X509::InMemCertificateStore, ValidatingInMemStore>(Crypto::X509::CertificateStore::createInstance(
            Crypto::Provider::ProviderTypes::TypeOpenSSL, m_path.c_str(), Crypto::getAllocator()));
    }

private:
    // The fixture passes the file with alice's own certificate and key here, not the root's file.
    std::string m_path;
};

// Binary mode keeps the DER bytes unchanged on platforms that translate line ends. A file that
// cannot be opened gives an empty string, which SetUp tests for.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Shares one directory of certificates across the suite, since making them takes many openssl
// runs, but builds the certificate handles, the catalog and the store manager anew for each test.
// A test can therefore change mappings, users and activation without affecting the next one.
class X509AcceptorTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Held by a plain static pointer because it has to outlive the single tests;
        // TearDownTestSuite deletes it.
        s_dir = new keldor::test::ScratchDirectory();
        const std::string d = s_dir->path();
        // Root -> intermediate -> leaf "alice"; an expired leaf of the root;
        // a leaf of a root nobody trusts.
        keldor::test::runPython(
            "import os, subprocess, sys\n"
            "sys.path.insert(0, '" +
            std::string(keldor::test::sourceDir()) +
            "/tests/server')\n"
            "import certs\n"
            "d = '" +
            d +
            "'\n"
            "root = certs._self_signed_ca(d, 'root', '/CN=X509 Root/O=Keldor Tests')\n"
            "foreign = certs._self_signed_ca(d, 'foreign', '/CN=Foreign Root')\n"
            "certs.openssl('req', '-new', '-newkey', 'rsa:2048', '-nodes', '-keyout', d + "
            "'/inter.key',\n"
            "              '-out', d + '/inter.csr', '-subj', '/CN=X509 Intermediate',\n"
            "              '-addext', 'basicConstraints=critical,CA:TRUE',\n"
            "              '-addext', 'keyUsage=critical,keyCertSign,cRLSign')\n"
            "certs.openssl('x509', '-req', '-in', d + '/inter.csr', '-CA', root[0], '-CAkey', "
            "root[1],\n"
            "              '-CAcreateserial', '-out', d + '/inter.pem', '-days', '30', '-sha256',\n"
            "              '-copy_extensions', 'copy')\n"
            "inter = (d + '/inter.pem', d + '/inter.key')\n"
            "certs._issue(d, inter, 'alice', '/CN=alice/O=Keldor Tests')\n"
            "certs._issue(d, inter, 'bob', '/CN=bob/O=Keldor Tests')\n"
            "certs._issue(d, foreign, 'stranger', '/CN=alice/O=Keldor Tests')\n"
            "certs._issue(d, root, 'old', '/CN=old', dates=('20190101000000Z', "
            "'20200101000000Z'))\n"
            "certs._store(d, 'alice', d + '/alice.pem', d + '/alice.key')\n"
            "for c in ('root', 'inter', 'alice', 'bob', 'stranger', 'old'):\n"
            "    certs.openssl('x509', '-in', d + '/' + c + '.pem', '-outform', 'DER', '-out', d + "
            "'/' + c + '.der')\n");
        // The provider type and both store files are set here, before the first SetUp asks for the
        // provider and initializes it.
        Crypto::ConfigurationHndl crypto = Crypto::Configuration::getConfiguration();
        crypto->setProviderType(Crypto::Provider::ProviderTypes::TypeOpenSSL);
        crypto->setExternalKeyStoreName(s_dir->path("alice_store.pem").c_str());
        // Only the root is trusted, so the intermediate must come with the chain. The case of
        // alice's leaf on its own depends on this.
        crypto->setExternalTrustStoreName(s_dir->path("root.pem").c_str());
    }
    static void TearDownTestSuite() { delete s_dir; }

    // A fatal failure here keeps the test body from running, so the tests use the certificates and
    // the catalog without checking them again.
    void SetUp() override {
        ASSERT_NE(Crypto::Provider::Provider::getInstance(), nullptr);
        ASSERT_TRUE(Crypto::Provider::Provider::getInstance()->initialize());
        // The root is not loaded, as no test puts it into a chain.
        for (const char* name : {"inter", "alice", "bob", "stranger", "old"}) {
            const std::string der = readFile(s_dir->path(std::string(name) + ".der"));
            ASSERT_FALSE(der.empty()) << name;
            certificates.emplace(name, Crypto::Provider::Provider::getInstance()->X509FromDER(
                                           der.data(), der.size()));
            ASSERT_TRUE(certificates.at(name).is_valid()) << name;
        }
        // The object is built in memory from alloc() and registered with that same allocator
        // below, so the fixture does not delete it. The member pointer serves only to change its
        // contents during a test.
        catalog = new (alloc().allocate(sizeof(X509Catalog))) X509Catalog();
        catalog->users = {"ALICE", "BOB"};
        // BOB is known and mapped but not activated, so his certificate gets as far as the
        // activation check and stops there.
        catalog->activated = {"ALICE"};
        // The key is the subject, then the issuer, as the OpenSSL principal renders them: O comes
        // before CN, although the certificate was requested as /CN=alice/O=Keldor Tests. The
        // foreign leaf has the same subject but another issuer, so it has no mapping either.
        catalog->mappings[{"O=Keldor Tests, CN=alice", "CN=X509 Intermediate"}] = "ALICE";
        catalog->mappings[{"O=Keldor Tests, CN=bob", "CN=X509 Intermediate"}] = "BOB";
        Catalog::AbstractCatalogInfo::setCatalogInfoHandle(catalog, alloc());
        installPseManager();
    }
    // Both objects are reached through static functions and would outlast the fixture, so the next
    // test would otherwise start with this one's.
    void TearDown() override {
        Catalog::AbstractCatalogInfo::resetCatalogInfoHandle();
        Crypto::CertAdm::AbstractPSEStoreManager::getInstance().reset();
    }

    static void installPseManager() {
        // The smart pointer and the allocator are the placement arguments, so the manager lands in
        // the very slot that findTrustStore reads.
        new (Crypto::CertAdm::AbstractPSEStoreManager::getInstance(), alloc())
            TestPseManager(s_dir->path("alice_store.pem"));
    }

    // Keeps the order of the names. Each must be one that SetUp has loaded, as at() throws for any
    // other.
    Chain chainOf(std::initializer_list<const char*> names) {
        Chain chain(alloc());
        for (const char* name : names) chain.push_back(certificates.at(name));
        return chain;
    }

    // The first step with the chain handed over (unless null), claiming
    // logonName.
    Step firstStep(MethodPtr& method, const Chain* chain, const char* logonName,
                   const Bytes& request = payloadBytes({"X509Internal",
                                                        "\xff\xff\xff\xff\xff\xff\xff\xff"})) {
        // Makes a new acceptor at each call, so one method variable can serve several logons in a
        // test. The default request's second field is eight bytes long, just the least that
        // isFirstRequest takes.
        method.reset(createMethodAcceptor(TypeX509Internal, alloc(), false));
        // With a null chain the setter is not called at all, which is a different case from
        // handing over an empty chain. The cast relies on the factory building an Acceptor for
        // this type.
        if (chain != nullptr)
            static_cast<MethodX509Internal::Acceptor&>(*method).setPeerCertificateChain(*chain);
        // The claim has to be in place before the step, because the first request ends by
        // comparing the certificate's user with it.
        method->setLogonName(logonName);
        return step(*method, request);
    }

    static std::string logonNameOf(Method& method) {
        String name(alloc());
        method.getLogonName(name);
        return name.c_str();
    }

    static keldor::test::ScratchDirectory* s_dir;
    std::map<std::string, CertificateHndl> certificates;
    X509Catalog* catalog = nullptr;
};

keldor::test::ScratchDirectory* X509AcceptorTest::s_dir = nullptr;

// Takes one acceptor through its states: logged on by the first request, answering a later one,
// then ended by an empty one.
TEST_F(X509AcceptorTest, AValidMappedChainLogsOnAsItsUser) {
    MethodPtr method;
    const Chain chain = chainOf({"alice", "inter"});
    // The second field's bytes are never read as a reference to anything.
    Step s = firstStep(method, &chain, "");
    ASSERT_TRUE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusComplete);
    EXPECT_EQ(params(s.output), (std::vector<Bytes>{text("X509Internal"), text("")}));
    // The claim was empty, so the user from the catalog has taken its place.
    EXPECT_EQ(logonNameOf(*method), "ALICE");
    EXPECT_TRUE(method->isAuthenticated());
    // A later request is answered alike.
    s = step(*method, text("anything"));
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusComplete);
    EXPECT_EQ(params(s.output), (std::vector<Bytes>{text("X509Internal"), text("")}));
    // An empty one ends the conversation.
    EXPECT_FALSE(step(*method, {}).ok);
    // The same bytes were answered a moment ago; they fail now because the empty request moved the
    // acceptor to Completed.
    s = step(*method, text("anything"));
    EXPECT_FALSE(s.ok);
    EXPECT_EQ(s.status, Manager::StatusError);
}

// Each row says both whether the chain validates and whether the logon succeeds, which shows where
// it stops. Bob's chain validates and fails later at activation, while the expired leaf already
// fails in the store.
TEST_F(X509AcceptorTest, ChainsAndClaimsThatDoNotLogOn) {
    struct Case {
        const char* what;
        std::vector<const char*> chain;
        const char* claimed;
        // Checked through the trace, since the status is the same StatusError for every refused
        // row.
        bool validates;
        bool accepted;
    } const cases[] = {
        {"the claimed user is the certificate's", {"alice", "inter"}, "ALICE", true, true},
        {"the chain in another order", {"inter", "alice"}, "", true, true},
        {"another claimed user", {"alice", "inter"}, "BOB", true, false},
        {"the claimed user in other letters", {"alice", "inter"}, "alice", true, false},
        {"a user not activated for X.509", {"bob", "inter"}, "", true, false},
        {"without the intermediate", {"alice"}, "", false, false},
        {"an expired leaf", {"old"}, "", false, false},
        {"a leaf of a foreign root", {"stranger"}, "", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Chain chain(alloc());
        for (const char* name : c.chain) chain.push_back(certificates.at(name));
        MethodPtr method;
        // Created before the step so that it catches the messages written during it. The
        // validation message is traced at Info, so that level is enough.
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Info);
        const Step s = firstStep(method, &chain, c.claimed);
        EXPECT_EQ(s.ok, c.accepted);
        EXPECT_EQ(s.status, c.accepted ? Manager::StatusComplete : Manager::StatusError);
        EXPECT_EQ(trace.contains("(could not validate certificate)"), !c.validates) << trace.text();
        if (!c.accepted) {
            EXPECT_TRUE(s.output.empty());
            // A refusal is final: this acceptor cannot be tried again with a better request.
            EXPECT_TRUE(method->isCompleted());
        }
    }
}

// Uses a chain that validates throughout and changes only the catalog, so each refusal comes from
// the mapping or from the checks on the user.
TEST_F(X509AcceptorTest, MappingAndUserChecksOfTheCatalog) {
    const Chain chain = chainOf({"alice", "inter"});
    MethodPtr method;
    {
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Info);
        // ALICE is still mapped and known, so the logon passes isUserValid and stops at the
        // activation.
        catalog->activated.clear();
        EXPECT_FALSE(firstStep(method, &chain, "").ok);
        EXPECT_TRUE(trace.contains(
            "unsuccessful login attempt via X509Internal! (user not activated for x509)"))
            << trace.text();
    }
    // Activation is restored before the users are removed, which leaves the unknown user as the
    // only reason for the refusal.
    catalog->activated = {"ALICE"};
    catalog->users.clear();
    EXPECT_FALSE(firstStep(method, &chain, "").ok) << "a user the catalog does not know";

    // No mapping: the UTF-8 names are asked, then the Latin-1 ones.
    catalog->users = {"ALICE"};
    catalog->mappings.clear();
    // The logons above have recorded lookups of their own, which would spoil the count below.
    catalog->lookups.clear();
    EXPECT_FALSE(firstStep(method, &chain, "").ok);
    // The count is what proves the second asking; the OpenSSL principal gives the same text for
    // both forms, so only the first entry is compared.
    ASSERT_EQ(catalog->lookups.size(), 2u);
    EXPECT_EQ(catalog->lookups[0], std::make_pair(std::string("O=Keldor Tests, CN=alice"),
                                                  std::string("CN=X509 Intermediate")));

    // A mapping to no user does not keep the claimed name.
    catalog->mappings[{"O=Keldor Tests, CN=alice", "CN=X509 Intermediate"}] = "";
    // The empty user is made known and activated so that the logon gets as far as the test for an
    // empty name. Without these two lines it would stop earlier and prove nothing about that test.
    catalog->users.insert("");
    catalog->activated.insert("");
    EXPECT_FALSE(firstStep(method, &chain, "ALICE").ok);
    // With an empty claim the two names would be equal, so this refusal rests on the size test
    // alone.
    EXPECT_FALSE(firstStep(method, &chain, "").ok);
}

TEST_F(X509AcceptorTest, WithoutCatalogOrChainNothingLogsOn) {
    const Chain chain = chainOf({"alice", "inter"});
    const Chain foreign = chainOf({"stranger"});
    MethodPtr method;
    {
        keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Info);
        // The catalog member must not be used after this line, as the registered object has been
        // given up.
        Catalog::AbstractCatalogInfo::resetCatalogInfoHandle();
        EXPECT_FALSE(firstStep(method, &chain, "").ok);
        // This logon should write two messages, the failed validation and then the missing
        // catalog, while the one before writes only the second.
        EXPECT_FALSE(firstStep(method, &foreign, "").ok);
        const std::string t = trace.text();
        // The validation verdict comes before the catalog's absence.
        const size_t invalid =
            t.find("unsuccessful login attempt via X509Internal! (could not validate certificate)");
        // The search starts at the validation message, so it finds only a catalog message that
        // follows it. The one written by the valid chain's logon comes earlier and does not count.
        const size_t noCatalog =
            t.find("unsuccessful login attempt via X509Internal! (no catalog)", invalid);
        EXPECT_NE(invalid, std::string::npos) << t;
        EXPECT_NE(noCatalog, std::string::npos) << t;
    }
    // No chain handed over, or an empty one.
    EXPECT_FALSE(firstStep(method, nullptr, "").ok);
    // An empty chain does set m_hasPeerChain, so the size test refuses it; the null case above is
    // refused by the flag.
    const Chain none(alloc());
    EXPECT_FALSE(firstStep(method, &none, "").ok);
}

TEST_F(X509AcceptorTest, WithoutAPseStoreManagerTheFileBasedTrustStoreValidates) {
    // The OpenSSL provider's file-based store is the configuration's
    // external trust store: the root's file.
    Crypto::CertAdm::AbstractPSEStoreManager::getInstance().reset();
    const Chain chain = chainOf({"alice", "inter"});
    const Chain foreign = chainOf({"stranger"});
    MethodPtr method;
    // Debug level is needed because the name of the file-based store is traced there, while the
    // fallback itself is traced at Info.
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
    ASSERT_TRUE(firstStep(method, &chain, "").ok) << trace.text();
    EXPECT_EQ(logonNameOf(*method), "ALICE");
    EXPECT_TRUE(trace.contains("No DB PSE store found for X509, use file-based")) << trace.text();
    EXPECT_TRUE(trace.contains("Using file-based PSE store " + s_dir->path("root.pem"))) << trace.text();
    // The recorder covers both logons, but the first one succeeded, so the validation message
    // looked for below must come from this one.
    EXPECT_FALSE(firstStep(method, &foreign, "").ok);
    EXPECT_TRUE(trace.contains("(could not validate certificate)")) << trace.text();
}

TEST_F(X509AcceptorTest, MalformedFirstRequestsAreRefused) {
    const Chain chain = chainOf({"alice", "inter"});
    // Each entry misses the accepted form in one way: the name in other letters, a third field, a
    // second field of seven bytes, and plain text that is not a parameter list.
    const Bytes requests[] = {
        payloadBytes({"x509internal", "12345678"}),
        payloadBytes({"X509Internal", "12345678", "extra"}),
        payloadBytes({"X509Internal", "1234567"}),
        text("X509Internal"),
    };
    for (const Bytes& request : requests) {
        MethodPtr method;
        // The chain would log on with a proper request, so the refusal can only come from the
        // request's form.
        const Step s = firstStep(method, &chain, "", request);
        EXPECT_FALSE(s.ok);
        EXPECT_EQ(s.status, Manager::StatusError);
    }
}

// The Latin-1 retry, with a certificate whose two renderings differ and a
// store that trusts it.
class TwoFormPrincipal : public Crypto::X509::Principal {
public:
    // Keeps the bare pointers, so the strings must outlive the principal; the literals passed in
    // by the certificate below do.
    TwoFormPrincipal(const char* utf8, const char* latin1)
        : Principal(Crypto::getAllocator()), m_utf8(utf8), m_latin1(latin1) {}
    void getName(String& name) const override { name = m_utf8; }
    void getName_Latin1(String& name) const override { name = m_latin1; }
    // Compares by identity. Two principals made from the same strings are unequal, and the
    // certificate makes a new one at each call.
    bool operator==(const Principal& other) const override { return this == &other; }

private:
    const char* m_utf8;
    const char* m_latin1;
};

// Gives a subject and an issuer whose two renderings differ in bytes, so a lookup shows which form
// was asked. The letter after J is C3 BC in UTF-8 and the single byte FC in Latin-1.
class TwoFormCertificate : public Crypto::X509::Certificate {
public:
    TwoFormCertificate() : Certificate(Crypto::getAllocator()) {}
    Crypto::X509::PrincipalHndl getSubject() const override {
        // A hex escape runs on for as long as hex digits follow. These end in time because r is
        // not one; a name with a letter from a to f in that place would need its literal split.
        return principal("CN=J\xc3\xbcrgen", "CN=J\xfcrgen");
    }
    Crypto::X509::PrincipalHndl getIssuer() const override {
        return principal("CN=R\xc3\xb6ot", "CN=R\xf6ot");
    }

private:
    static Crypto::X509::PrincipalHndl principal(const char* utf8, const char* latin1) {
        // The memory comes from the allocator that the constructor also passes to the base class,
        // so the two have to be changed together.
        return Crypto::X509::adoptReference<Crypto::X509::Principal>(
            new (Crypto::getAllocator().allocate(sizeof(TwoFormPrincipal)))
                TwoFormPrincipal(utf8, latin1));
    }
};

class TrustingStore : public Crypto::test::TestInMemStore {
public:
    TrustingStore() : TestInMemStore("trusting") {}
    bool validateCertificate(CertificateHndl& cert, const Chain& chain) override {
        // Looks at no signature or date: a valid leaf handle and a chain of exactly one
        // certificate are enough. The provider has still picked the leaf from the chain.
        return cert.is_valid() && chain.size() == 1;
    }
};

class TrustingPseManager : public Crypto::test::TestPSEStoreManager {
public:
    using TestPSEStoreManager::getInMemCertStoreForPurpose;
    // Answers for any purpose, as the acceptor asks only for the X.509 one.
    Crypto::X509::InMemCertificateStoreHndl getInMemCertStoreForPurpose(Crypto::CertAdm::Purpose) override {
        return Crypto::test::newStore<Crypto::X509::InMemCertificateStore, TrustingStore>();
    }
};

TEST_F(X509AcceptorTest, ASubjectMappedOnlyInLatin1LogsOnAtTheSecondAsking) {
    // SetUp has already installed the manager backed by OpenSSL, so the slot is emptied before
    // another one takes it.
    Crypto::CertAdm::AbstractPSEStoreManager::getInstance().reset();
    new (Crypto::CertAdm::AbstractPSEStoreManager::getInstance(), alloc()) TrustingPseManager();
    Chain chain(alloc());
    chain.push_back(Crypto::X509::adoptReference<Crypto::X509::Certificate>(
        new (Crypto::getAllocator().allocate(sizeof(TwoFormCertificate))) TwoFormCertificate()));
    // Only the Latin-1 pair is mapped, so the first lookup with the UTF-8 names misses and the
    // second one finds the user.
    catalog->mappings[{"CN=J\xfcrgen", "CN=R\xf6ot"}] = "JUERGEN";
    catalog->users.insert("JUERGEN");
    catalog->activated.insert("JUERGEN");
    MethodPtr method;
    // The retry message is traced at Debug, so a recorder at Info would miss it.
    keldor::test::TraceRecorder trace(TRACE_AUTHENTICATION, Diagnose::Trace_Debug);
    ASSERT_TRUE(firstStep(method, &chain, "").ok) << trace.text();
    EXPECT_EQ(logonNameOf(*method), "JUERGEN");
    // The catalog is new for this test, so both lookups belong to this single logon.
    ASSERT_EQ(catalog->lookups.size(), 2u);
    EXPECT_EQ(catalog->lookups[0].first, "CN=J\xc3\xbcrgen");
    EXPECT_TRUE(trace.contains("getX509UserMapping with Utf8 NOT successful retrying with Latin1"))
        << trace.text();
}

}  // namespace
