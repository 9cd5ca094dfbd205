// Ciphrax certificates, PSE stores and chain validation over the stand-in,
// against the openssl command line: names, DNS names and IP addresses, DER
// and base64, signatures made by `openssl dgst -sign`, PSE loading,
// creation, PKCS#12 import and export, lookup, and the verdicts of
// `openssl verify`.
#include "Crypto/X509/Ciphrax/CertificateStore.hpp"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/X509/CertificateTesting.hpp"
#include "Crypto/X509/CiphraxCertificate.hpp"
#include "tests/support/CiphraxPses.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/new.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceRecorder.hpp"

namespace {

using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStore;
using Crypto::X509::CertificateStoreHndl;
using keldor::test::runCommand;
using Types = Crypto::Provider::ProviderTypes;

// Reads in binary mode, so the bytes of a PKCS#12 file arrive unchanged. A file that cannot be
// opened gives an empty string rather than an error, which then shows up as a failed import in the
// calling test.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Drops line ends at the back only: "ok\r\n" becomes "ok", while line ends inside the text stay.
// Command output needs this before it can be compared with a plain string.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

// The certificates and the PSEs under SECUDIR are made once and shared by the whole suite, so a
// test that changes a PSE should work on one in its own scratch directory. Stores come from
// store(), certificates decoded by the library from certificate(), and cliName() gives the openssl
// rendering that nameText() is compared with.
class CiphraxStoreTest : public ::testing::Test {
protected:
    // Runs once before the first test. The provider is loaded first, the certificates are made
    // next, and the PSEs last, because they are built from those certificates.
    static void SetUpTestSuite() {
        keldor::test::loadedProvider(Crypto::Provider::Provider::TypeCiphrax);
        s_pki = new keldor::test::TestCertificates();
        // SECUDIR must be set by this point: a std::string cannot be assigned from the null
        // pointer that getenv returns for an unset variable.
        s_secudir = ::getenv("SECUDIR");
        keldor::test::makeCiphraxPses(*s_pki, s_secudir);
        // A name whose first attribute's identifier (2.5.4) is a prefix of
        // the common name's (2.5.4.3).
        runCommand("cd " + pki("") + " && openssl req -x509 -newkey rsa:2048 -nodes -keyout prefix.key -out "
                   "prefix.pem -days 30 -subj '/2.5.4=prefix/CN=real.test/CN=second.test' 2>&1");
    }
    static void TearDownTestSuite() { delete s_pki; }
    static std::string pki(const std::string& name) { return s_pki->path(name); }

    // Only creates the store object and loads nothing, so a test of lookup, import of a
    // certificate or validation has to call open() first. Each call gives a new object, which is
    // how the tests read a PSE file afresh.
    static CertificateStoreHndl store(const std::string& name) {
        return CertificateStore::createInstance(Crypto::Provider::ProviderTypes::TypeCiphrax,
                                                name.c_str(), Crypto::getAllocator());
    }
    // A certificate decoded from a PEM file by the stand-in.
    static CertificateHndl certificate(const std::string& pem) {
        // The DER bytes may contain zeros, so they stay in a std::string and are passed on with
        // size(), never as a C string.
        const std::string der = runCommand("openssl x509 -in " + pki(pem) + " -outform DER");
        Crypto::Provider::CiphraxLib& api = Crypto::Provider::CiphraxLib::getInstance();
        Crypto::Provider::CiphraxRAW::Certificate* handle = nullptr;
        // EXPECT rather than ASSERT, because a fatal assertion returns without a value and so
        // compiles only in functions that return void.
        EXPECT_EQ(0, api.qevsecu_decode_cert(reinterpret_cast<const unsigned char*>(der.data()),
                                             static_cast<uint32_t>(der.size()), &handle));
        // The object is built by placement new in memory from the same allocator that it is given,
        // and adoptReference turns the raw pointer into the counted handle that the caller holds.
        return Crypto::X509::adoptReference<Crypto::X509::Certificate>(
            new (Crypto::getAllocator().allocate(sizeof(Crypto::X509::Ciphrax::Certificate)))
                Crypto::X509::Ciphrax::Certificate(Crypto::getAllocator(), handle, api));
    }
    static std::string nameText(const Crypto::X509::PrincipalHndl& principal) {
        ubxc::basic_string<char> text(Crypto::getAllocator());
        principal->getName(text);
        return text.c_str();
    }
    // The name options matter: dn_rev, sname and the comma separator produce the order and
    // spelling that getName is expected to give, so the two texts can be compared as they are.
    static std::string cliName(const std::string& pem, const char* which) {
        std::string line = trimmed(runCommand("openssl x509 -noout -" + std::string(which) + " -in " + pki(pem) +
                                              " -nameopt esc_2253,esc_ctrl,utf8,dump_unknown,dump_der,"
                                              "sep_comma_plus_space,dn_rev,sname"));
        // Only the label before the first equals sign is cut off: "subject=CN=client" becomes
        // "CN=client". In a line without one, find returns npos, npos + 1 wraps to 0 and the whole
        // line is returned.
        return line.substr(line.find('=') + 1);
    }

    // A counter of live library objects that the stand-in keeps.
    static int (*standinCounter(const char* name))() {
        // RTLD_NOLOAD gives a handle only if the library is already in the process. The counter
        // therefore belongs to the very copy the binding uses, not to a second one with counts of
        // its own.
        void* library =
            ::dlopen(Crypto::Provider::CiphraxLib::getInstance().getLibraryName(), RTLD_NOW | RTLD_NOLOAD);
        // Null stands for a library that is not loaded, and further down for a symbol it does not
        // export. Callers have to check for it before they call the counter.
        if (library == nullptr) return nullptr;
        auto counter = reinterpret_cast<int (*)()>(::dlsym(library, name));
        ::dlclose(library); // the binding keeps the library loaded
        return counter;
    }

    // Static because the suite set-up fills it before any fixture object exists; each test then
    // runs on a new fixture object.
    static keldor::test::TestCertificates* s_pki;
    static std::string s_secudir;
    // A member and not static, so every test starts with a scratch directory of its own and cannot
    // meet files that another test created.
    keldor::test::ScratchDirectory dir;
};

keldor::test::TestCertificates* CiphraxStoreTest::s_pki = nullptr;
std::string CiphraxStoreTest::s_secudir;

// For each certificate the openssl command line supplies the expected names, DER and base64, so no
// expected value has to be kept here when the certificates are generated anew.
TEST_F(CiphraxStoreTest, CertificateNamesAndEncodings) {
    for (const char* pem : {"server.pem", "cnonly.pem", "wildcard.pem", "client.pem", "ipsan.pem"}) {
        SCOPED_TRACE(pem);
        CertificateHndl cert = certificate(pem);
        EXPECT_EQ(Crypto::Provider::ProviderTypes::TypeCiphrax, cert->getType());
        EXPECT_EQ(cliName(pem, "subject"), nameText(cert->getSubject()));
        EXPECT_EQ(cliName(pem, "issuer"), nameText(cert->getIssuer()));
        // Each getSubject call is a request of its own, so this compares two principals by their
        // names and not one handle with itself.
        EXPECT_TRUE(*cert->getSubject() == *cert->getSubject());

        // DNS names and IP addresses as the CLI lists them.
        Crypto::X509::test::expectSubjectAltNamesOf(*cert, pki(pem), Crypto::getAllocator());

        Crypto::Buffer der;
        cert->getASN1Encoded(der);
        // The length comes from size_used(), since DER holds zero bytes and cannot be measured as
        // a C string.
        EXPECT_EQ(runCommand("openssl x509 -in " + pki(pem) + " -outform DER"),
                  std::string(static_cast<const char*>(der.get()), der.size_used()));
        ubxc::basic_string<char> b64(Crypto::getAllocator());
        cert->getB64Encoded(b64);
        const std::string cliB64 = trimmed(runCommand("openssl x509 -in " + pki(pem) +
                                                      " -outform DER | python3 -c 'import base64,sys; "
                                                      "print(base64.b64encode(sys.stdin.buffer.read()).decode())'"));
        EXPECT_EQ(cliB64, std::string(b64.c_str()));
        // The string is one to three characters longer than its text. As the comparison through
        // c_str() has just matched, the first extra character is a terminating zero. The
        // subtraction is unsigned, so a result shorter than the text would wrap to a huge number
        // and fail the upper bound.
        EXPECT_LE(b64.size() - cliB64.size(), 3u);
        EXPECT_GE(b64.size() - cliB64.size(), 1u);
    }
}

// The subject and issuer objects belong to the certificate: releasing one
// principal leaves the certificate's names, and every other principal of
// it, intact.
TEST_F(CiphraxStoreTest, PrincipalsLeaveTheCertificatesNamesIntact) {
    CertificateHndl cert = certificate("server.pem");
    // The handles of the first round are released at the end of its body, so the second round
    // reads the names after principals of the same certificate have already gone.
    for (int round = 0; round < 2; ++round) {
        Crypto::X509::PrincipalHndl subject = cert->getSubject();
        Crypto::X509::PrincipalHndl issuer = cert->getIssuer();
        {
            // This principal dies at the end of the inner block, while subject and issuer are
            // still held; the reads below then show whether its release touched the names they
            // use.
            Crypto::X509::PrincipalHndl again = cert->getSubject();
            EXPECT_TRUE(*again == *subject);
        }
        ubxc::basic_string<char> latin1(Crypto::getAllocator());
        subject->getName_Latin1(latin1);
        EXPECT_EQ(cliName("server.pem", "subject"), latin1.c_str());
        // Emptied between the reads so that the second comparison sees the issuer alone, whether
        // the call appends to the string or replaces its contents.
        latin1.assign("");
        issuer->getName_Latin1(latin1);
        EXPECT_EQ(cliName("server.pem", "issuer"), latin1.c_str());
        EXPECT_FALSE(*subject == *issuer);
    }
}

// Names and attributes that cannot be copied into the caller's string for
// want of memory give back the library's text (the stand-in counts the
// live ones).
TEST_F(CiphraxStoreTest, TextsThatRunOutOfMemoryFreeTheLibrarysCopy) {
    // The counters cover the whole library, so the test compares them before and after each sweep
    // instead of expecting zero: cert and issuer stay alive throughout and may own objects of
    // their own.
    auto liveTexts = standinCounter("qevstandin_live_texts");
    auto liveOctets = standinCounter("qevstandin_live_octets");
    ASSERT_NE(nullptr, liveTexts);
    ASSERT_NE(nullptr, liveOctets);
    // Names longer than a string holds without memory of its own.
    runCommand("cd " + pki("") + " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes "
               "-keyout longname.key -out longname.pem -days 30 "
               "-subj '/O=Keldor Tests With A Long Name/CN=longname.keldor.test' 2>&1");
    CertificateHndl cert = certificate("longname.pem");
    Crypto::X509::PrincipalHndl issuer = cert->getIssuer();
    using Read = void (*)(const CertificateHndl&, const Crypto::X509::PrincipalHndl&, ubxc::basic_string<char>&);
    // The lambdas capture nothing and so convert to plain function pointers of one type. Each
    // takes both handles and uses the one it needs; a further text reader is covered by adding it
    // here.
    const Read reads[] = {
        [](const CertificateHndl&, const Crypto::X509::PrincipalHndl& name, ubxc::basic_string<char>& text) {
            name->getName(text);
        },
        [](const CertificateHndl&, const Crypto::X509::PrincipalHndl& name, ubxc::basic_string<char>& text) {
            name->getName_Latin1(text);
        },
        [](const CertificateHndl& c, const Crypto::X509::PrincipalHndl&, ubxc::basic_string<char>& text) {
            c->getAttribute(text, "FINGERPRINT");
        },
        [](const CertificateHndl& c, const Crypto::X509::PrincipalHndl&, ubxc::basic_string<char>& text) {
            c->getFingerprint(text);
        },
    };
    for (size_t i = 0; i < std::size(reads); ++i) {
        SCOPED_TRACE(i);
        const Read read = reads[i];
        // A new fault allocator for each reader, so the failures forced for one do not shift the
        // allocation count of the next.
        keldor::test::FaultAllocator fa;
        std::string last;
        std::string lastFailure; // what ended the last run early, if anything did
        const int texts = liveTexts();
        const int octets = liveOctets();
        EXPECT_GT(keldor::test::sweepAllocationFailures(fa,
                                                        [&] {
                                                            lastFailure.clear();
                                                            try {
                                                                // Only the receiving string is given the failing
                                                                // allocator; cert and issuer were made with the
                                                                // ordinary one. It is created inside the body so
                                                                // that each run starts with an empty string.
                                                                ubxc::basic_string<char> text(fa);
                                                                read(cert, issuer, text);
                                                                last = text.c_str();
                                                            } catch (const ubxc::exception& e) {
                                                                // The text is kept for the assertion after the
                                                                // sweep, and the exception is passed on, so that the
                                                                // sweep still sees how the run ended.
                                                                lastFailure = keldor::test::printed(e);
                                                                throw;
                                                            }
                                                        }),
                  0u);
        // A non-empty text proves that at least one run got as far as the copy. Without this check
        // a reader that failed every time would still pass the counter comparisons.
        EXPECT_FALSE(last.empty()) << lastFailure;
        // Equal counts after all the failed and successful runs mean that each text the library
        // handed out was given back, also when the copy into the caller's string threw.
        EXPECT_EQ(texts, liveTexts());
        EXPECT_EQ(octets, liveOctets());
    }
}

// In prefix.pem the first attribute's identifier, 2.5.4, is only the beginning of 2.5.4.3. A
// comparison over the shorter length would return "prefix"; the right answer is "real.test", the
// first of the two common names as written in the request.
TEST_F(CiphraxStoreTest, CommonNameNeedsTheWholeIdentifier) {
    struct Case {
        const char* pem;
        const char* commonName; // null: none
    };
    const Case cases[] = {{"server.pem", "localhost"}, {"prefix.pem", "real.test"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pem);
        ubxc::smart_ptr<ubxc::basic_string<char>> cn =
            certificate(c.pem)->getSubject()->getCommonName(Crypto::getAllocator());
        // Fatal, because the next line reads through the pointer and a name without a common name
        // gives null.
        ASSERT_TRUE(cn.get() != nullptr);
        EXPECT_STREQ(c.commonName, cn->c_str());
    }
    // The issuer of a CA-signed certificate has a common name; a name list
    // of DNS names has none.
    EXPECT_STREQ(
        "Keldor Test CA",
        certificate("server.pem")->getIssuer()->getCommonName(Crypto::getAllocator())->c_str());
}

// Signatures made by openssl with the client's private key are checked through the public key of
// its certificate. This covers the begin, update, final and free sequence of PublicKey without
// relying on the library's own signing.
TEST_F(CiphraxStoreTest, SignaturesOfTheCommandLine) {
    runCommand("printf 'signed text' > " + dir.path("data"));
    CertificateHndl cert = certificate("client.pem");
    Crypto::X509::PublicKeyHndl key = cert->getPublicKey();
    ASSERT_TRUE(key.is_valid());
    struct Case {
        const char* digest;
        Crypto::X509::HashType hash;
    };
    for (const Case& c : {Case{"sha256", Crypto::Provider::ProviderTypes::SHA256},
                          Case{"sha1", Crypto::Provider::ProviderTypes::SHA1},
                          Case{"md5", Crypto::Provider::ProviderTypes::MD5}}) {
        SCOPED_TRACE(c.digest);
        const std::string signature = runCommand("openssl dgst -" + std::string(c.digest) + " -sign " +
                                                 pki("client.key") + " " + dir.path("data"));
        // Both variants feed 7 + 4 = 11 bytes in two updates. "tex!" has the length of "text", so
        // a rejection can only come from the content, and the accepted case shows that split
        // updates equal one pass over "signed text".
        for (bool tampered : {false, true}) {
            Crypto::X509::PublicKey::VerifyCtx ctx = nullptr;
            key->verifyInit(ctx, c.hash);
            key->verifyUpdate(ctx, "signed ", 7);
            key->verifyUpdate(ctx, tampered ? "tex!" : "text", 4);
            EXPECT_EQ(!tampered, key->verifyFinal(ctx, signature.data(), static_cast<uint32_t>(signature.size())));
            // An empty signature is refused, whatever the call before it returned, and the context
            // may still be handed to verifyFinal until it is freed.
            EXPECT_FALSE(key->verifyFinal(ctx, signature.data(), 0));
            key->verifyFree(ctx);
            // verifyFree takes the context by reference and sets it to null, so the caller is not
            // left with a dangling handle.
            EXPECT_EQ(nullptr, ctx);
        }
    }
    // A hash without a library name fails.
    Crypto::X509::PublicKey::VerifyCtx ctx = nullptr;
    // The unsupported hash is not reported here. The context can still be updated, finished and
    // freed in the usual order, and the failure appears as a false result of verifyFinal.
    key->verifyInit(ctx, Crypto::Provider::ProviderTypes::SHA512);
    key->verifyUpdate(ctx, "x", 1);
    EXPECT_FALSE(key->verifyFinal(ctx, "sig", 3));
    key->verifyFree(ctx);
}

TEST_F(CiphraxStoreTest, OpeningPses) {
    // Relative names are taken under SECUDIR; absolute ones as given.
    EXPECT_EQ(s_secudir + "/client.pse", std::string(store("client.pse")->getName()));
    EXPECT_EQ("/abs/x.pse", std::string(store("/abs/x.pse")->getName()));

    // The ending is what follows the file name in the message, with no space between: missing.pse
    // gives "missing.pse(security profile not found)" after the directory. Null marks a PSE that
    // loads.
    struct Case {
        const char* name;
        const char* ending; // null: loads
    };
    const Case cases[] = {
        {"client.pse", nullptr},
        {"missing.pse", "(security profile not found)"},
        {"pin.pse", "(invalid password - VOLA does not support PSE with password)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateStoreHndl pse = store(c.name);
        try {
            pse->open();
            // Reached only if open() returned, so a PSE that was expected to fail is reported
            // here; without this line a missing exception would go unnoticed.
            EXPECT_EQ(nullptr, c.ending);
            pse->open(); // loaded once
        } catch (const ubxc::runtime_error& e) {
            // Fatal, since a null ending would otherwise be appended to a string in the next
            // statement.
            ASSERT_NE(nullptr, c.ending) << e.what();
            EXPECT_EQ("Could not load PSE File " + s_secudir + "/" + c.name + c.ending,
                      keldor::test::firstMessage(e));
        }
        // The own certificate: none (and no exception) when it cannot load.
        CertificateHndl own = pse->getOwnCertificate();
        EXPECT_EQ(c.ending == nullptr, own.is_valid());
    }
    // A PSE may hold trusted certificates and no certificate of its own; that gives an empty
    // handle, the same as one that cannot be loaded.
    EXPECT_FALSE(store("trust.pse")->getOwnCertificate().is_valid());
}

// Follows a PSE through its life: created or filled from PKCS#12, exported, opened for lookup and
// import, then deleted. The steps build on each other, so their order matters.
TEST_F(CiphraxStoreTest, SelfSignedPkcs12AndLookup) {
    const std::string created = dir.path("created.pse");
    CertificateStoreHndl pse = store(created);
    ASSERT_TRUE(pse->createSelfSignedCertificate("CN=QEVCryptoAcceptor, O=Keldor"));
    struct stat status;
    ASSERT_EQ(0, ::stat(created.c_str(), &status));
    // The mask removes the file type from st_mode and leaves the nine permission bits. The PSE has
    // no PIN, so these bits are what keeps its private key to the owner.
    EXPECT_EQ(0600u, status.st_mode & 0777);
    // Names are read and written in one form: the most specific attribute first.
    EXPECT_EQ("CN=QEVCryptoAcceptor, O=Keldor", nameText(pse->getOwnCertificate()->getSubject()));
    // A second store object on the same path must refuse, because creating over an existing PSE
    // would replace its key.
    EXPECT_FALSE(store(created)->createSelfSignedCertificate("CN=again"));

    // PKCS#12 of the command line in, and out again under a new passphrase.
    const std::string p12 = readFile(pki("client.p12"));
    CertificateStoreHndl imported = store(dir.path("imported.pse"));
    // The refused attempt must leave nothing in the way: the same store object imports the same
    // data with the right passphrase in the next step, and that succeeds.
    EXPECT_FALSE(imported->importPKCS12(p12.data(), p12.size(),
                                        ubxc::basic_string<char>("wrong", Crypto::getAllocator())));
    // The length is 0 although the pointer leads to the complete data, and the import is still
    // expected to succeed.
    EXPECT_TRUE(imported->importPKCS12(p12.data(), 0, ubxc::basic_string<char>("test12", Crypto::getAllocator())));
    EXPECT_EQ("CN=client", nameText(imported->getOwnCertificate()->getSubject()));
    // The first argument is empty because the PSE carries no PIN; "out12" protects the new file
    // and is the passphrase that openssl needs below to read it.
    EXPECT_TRUE(imported->exportPKCS12("", "out12", dir.path("out.p12").c_str()));
    EXPECT_FALSE(imported->exportPKCS12("", "out12", dir.path("out.p12").c_str())); // exists
    // Reading the export with openssl shows that it is valid outside the library. Both the client
    // and its CA must be listed, so the issuing certificate has survived the import as well as the
    // export.
    const std::string listed = runCommand("openssl pkcs12 -in " + dir.path("out.p12") +
                                          " -passin pass:out12 -nokeys 2>&1");
    EXPECT_NE(std::string::npos, listed.find("subject=CN = client")) << listed;
    EXPECT_NE(std::string::npos, listed.find("subject=CN = Keldor Test CA")) << listed;

    // Lookup by subject; certificates imported as DER.
    imported->open();
    // Subjects are written with the last encoded attribute first. The CA's name is encoded as CN
    // and then O, so it has to be asked for as "O=Keldor Tests, CN=Keldor Test CA".
    EXPECT_TRUE(imported->findCertificate("O=Keldor Tests, CN=Keldor Test CA").is_valid());
    // Asked before the import, so that finding the same name afterwards can only be the work of
    // importCert.
    EXPECT_FALSE(imported->findCertificate("CN=localhost").is_valid());
    // 17 is the length of the text without its terminating zero. Bytes that are no certificate
    // give false and not an exception.
    EXPECT_FALSE(imported->importCert("not a certificate", 17));
    const std::string der = runCommand("openssl x509 -in " + pki("server.pem") + " -outform DER");
    EXPECT_TRUE(imported->importCert(der.data(), der.size()));
    EXPECT_TRUE(imported->importCert(der.data(), der.size())); // already there
    const CertificateHndl localhost = imported->findCertificate("CN=localhost");
    ASSERT_TRUE(localhost.is_valid());
    EXPECT_EQ("CN=localhost", nameText(localhost->getSubject()));
    EXPECT_FALSE(store(dir.path("closed.pse"))->findCertificate("CN=localhost").is_valid());
    EXPECT_TRUE(imported->cleanup());
    // stat must now fail: cleanup deletes the file even while the store is open.
    EXPECT_NE(0, ::stat(dir.path("imported.pse").c_str(), &status));
}

// A lookup that runs out of memory says so: a certificate that is in the
// store never reads as missing.
TEST_F(CiphraxStoreTest, ALookupWithoutMemoryThrowsInsteadOfFindingNothing) {
    keldor::test::FaultAllocator faults;
    // The store itself is created on the failing allocator, because a lookup takes its memory from
    // the allocator of its store and the caller passes none.
    CertificateStoreHndl client =
        CertificateStore::createInstance(Crypto::Provider::ProviderTypes::TypeCiphrax, "client.pse", faults);
    // Opened before the sweep, so that the forced failures hit the lookup alone and not the
    // loading of the PSE.
    client->open();
    bool thrown = false;
    const size_t runs = keldor::test::sweepAllocationFailures(faults, [&] {
        try {
            // A run that returns must have found the certificate. An empty handle here would mean
            // that a lack of memory was reported as "not in the store".
            EXPECT_TRUE(client->findCertificate("O=Keldor Tests, CN=Keldor Test CA").is_valid());
        } catch (const ubxc::bad_alloc&) {
            thrown = true;
        }
    });
    EXPECT_GE(runs, 1u);
    // At least one run has to end in bad_alloc; otherwise the sweep would not have reached an
    // allocation of the lookup and the check above would prove little.
    EXPECT_TRUE(thrown);
}

// Each signature is checked twice, by openssl with the public key and by the store itself, so an
// error shared by signing and verifying in the library cannot hide. No open() is needed: these
// calls go by the name of the PSE and not by the loaded profile.
TEST_F(CiphraxStoreTest, SigningAndVerification) {
    const std::string data = "signed by the PSE";
    runCommand("printf '" + data + "' > " + dir.path("data"));
    runCommand("openssl x509 -in " + pki("client.pem") + " -pubkey -noout > " + dir.path("client.pub"));
    CertificateStoreHndl pse = store("client.pse");
    const ubxc::basic_string<char> text(data.c_str(), Crypto::getAllocator());
    struct Case {
        Crypto::X509::HashType hash;
        const char* digest;
    };
    for (const Case& c : {Case{Crypto::Provider::ProviderTypes::SHA256, "sha256"},
                          Case{Crypto::Provider::ProviderTypes::SHA512, "sha512"},
                          Case{Crypto::Provider::ProviderTypes::MD5, "sha1"}}) { // MD5 signs with SHA-1
        SCOPED_TRACE(c.digest);
        ubxc::basic_string<char> signature(Crypto::getAllocator());
        ASSERT_TRUE(pse->signData(data.data(), data.size(), signature, c.hash, Crypto::Provider::ProviderTypes::RSA));
        {
            std::ofstream out(dir.path("sig"), std::ios::binary);
            // Written with its size, since a signature is binary and may contain zeros. The
            // surrounding block closes the stream, so the bytes are in the file before openssl
            // reads it.
            out.write(signature.c_str(), static_cast<std::streamsize>(signature.size()));
        }
        EXPECT_EQ("Verified OK", trimmed(runCommand("openssl dgst -" + std::string(c.digest) + " -verify " +
                                                    dir.path("client.pub") + " -signature " + dir.path("sig") + " " +
                                                    dir.path("data"))));
        const ubxc::basic_string<char> signer("CN=client", Crypto::getAllocator());
        EXPECT_TRUE(pse->verifySignature(signature, text, signer, c.hash, Crypto::Provider::ProviderTypes::RSA));
        const ubxc::basic_string<char> other("signed by someone else", Crypto::getAllocator());
        EXPECT_FALSE(pse->verifySignature(signature, other, signer, c.hash, Crypto::Provider::ProviderTypes::RSA));
        const ubxc::basic_string<char> stranger("CN=stranger", Crypto::getAllocator());
        // A signer that the PSE has no certificate for makes the check false; it does not throw.
        EXPECT_FALSE(pse->verifySignature(signature, text, stranger, c.hash, Crypto::Provider::ProviderTypes::RSA));
    }
    // The stand-in has no DSA signatures; a PSE without a key signs nothing.
    ubxc::basic_string<char> signature(Crypto::getAllocator());
    EXPECT_FALSE(pse->signData("x", 1, signature, Crypto::Provider::ProviderTypes::SHA256,
                               Crypto::Provider::ProviderTypes::DSA));
    EXPECT_FALSE(store("trust.pse")->signData("x", 1, signature, Crypto::Provider::ProviderTypes::SHA256,
                                              Crypto::Provider::ProviderTypes::RSA));
    // Neither failed call may leave bytes behind in the output, so a caller never finds part of a
    // signature there.
    EXPECT_TRUE(signature.empty());
}

// A signature that cannot be copied out for want of memory leaves no signer
// record of the library behind (the stand-in counts the live ones).
TEST_F(CiphraxStoreTest, SigningThatRunsOutOfMemoryFreesTheLibrarysRecords) {
    auto liveRecords = standinCounter("qevstandin_live_signer_records");
    ASSERT_NE(nullptr, liveRecords);
    CertificateStoreHndl pse = store("client.pse");
    // Taken before the sweep and compared after it, because the counter belongs to the library and
    // covers more than this test.
    const int before = liveRecords();
    keldor::test::FaultAllocator fa;
    bool signedOnce = false;
    EXPECT_GT(keldor::test::sweepAllocationFailures(fa,
                                                    [&] {
                                                        // Only the output string draws on the failing
                                                        // allocator, so the failure strikes when the library
                                                        // has already produced the signature and the copy
                                                        // into the caller's string is due.
                                                        ubxc::basic_string<char> signature(fa);
                                                        signedOnce = pse->signData(
                                                            "x", 1, signature, Crypto::Provider::ProviderTypes::SHA256,
                                                            Crypto::Provider::ProviderTypes::RSA);
                                                    }),
              0u);
    // Holds the result of the last run that returned, so it shows that signing works once memory
    // is available and that the sweep did not merely repeat an early failure.
    EXPECT_TRUE(signedOnce);
    EXPECT_EQ(before, liveRecords());
}

TEST_F(CiphraxStoreTest, OnePseSignsAnothersCertificate) {
    CertificateStoreHndl authority = store(dir.path("authority.pse"));
    CertificateStoreHndl leaf = store(dir.path("leaf.pse"));
    ASSERT_TRUE(authority->createSelfSignedCertificate("CN=Authority"));
    ASSERT_TRUE(leaf->createSelfSignedCertificate("CN=Leaf"));
    ASSERT_TRUE(authority->signCertificate(*leaf));
    // A new store object reads the PSE file, whereas leaf may still hold the certificate it cached
    // earlier. This shows that the re-issued certificate was written to disk.
    CertificateHndl own = store(dir.path("leaf.pse"))->getOwnCertificate();
    ASSERT_TRUE(own.is_valid());
    // The certificate began as self-signed with the issuer "CN=Leaf"; a changed issuer proves that
    // it was replaced.
    EXPECT_EQ("CN=Authority", nameText(own->getIssuer()));
    // The leaf PSE trusts the authority now.
    ubxc::vector<CertificateHndl> chain(Crypto::getAllocator());
    // The chain is empty, so the authority has to be found among the certificates of the leaf PSE
    // itself. There is no open() for leaf in this test, yet a store that is not open refuses each
    // validation, so the calls above must have left it loaded.
    EXPECT_TRUE(leaf->validateCertificate(own, chain));
    // A PSE that does not exist has no certificate to re-issue, which gives false. The temporary
    // store lives until the end of the statement, so the reference passed in stays valid.
    EXPECT_FALSE(authority->signCertificate(*store(dir.path("missing.pse"))));
}

// No verdict is written in the table: openssl decides each one when the test runs. In a new row
// the PSE and the CA file must hold the same trusted certificate, or the two sides answer
// different questions.
TEST_F(CiphraxStoreTest, ValidationAgreesWithOpensslVerify) {
    struct Case {
        const char* pse;
        const char* caFile;
        const char* pem;
    };
    const Case cases[] = {
        {"trust.pse", "ca.pem", "server.pem"},   {"trust.pse", "ca.pem", "expired.pem"},
        {"trust.pse", "ca.pem", "untrusted.pem"}, {"other.pse", "otherca.pem", "server.pem"},
        {"other.pse", "otherca.pem", "untrusted.pem"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pse) + " " + c.pem);
        // The shell turns the exit status into "ok" or "no", so the comparison does not depend on
        // the wording of openssl's messages.
        const bool oracle = trimmed(runCommand("openssl verify -CAfile " + pki(c.caFile) + " " + pki(c.pem) +
                                               " >/dev/null 2>&1 && echo ok || echo no")) == "ok";
        CertificateStoreHndl pse = store(c.pse);
        pse->open();
        CertificateHndl cert = certificate(c.pem);
        ubxc::vector<CertificateHndl> chain(Crypto::getAllocator());
        EXPECT_EQ(oracle, pse->validateCertificate(cert, chain));
    }
    // An incomplete chain: the CA itself missing from the trusted ones and
    // only offered as an intermediate is no trust anchor.
    CertificateStoreHndl other = store("other.pse");
    other->open();
    CertificateHndl server = certificate("server.pem");
    ubxc::vector<CertificateHndl> chain(Crypto::getAllocator());
    // The chain may help to build a path but adds no trust: server.pem stays refused even though
    // the CA that issued it is supplied.
    chain.push_back(certificate("ca.pem"));
    EXPECT_FALSE(other->validateCertificate(server, chain));
    // No certificate, or a store that is not open.
    CertificateHndl none;
    EXPECT_FALSE(other->validateCertificate(none, chain));
    EXPECT_FALSE(store("trust.pse")->validateCertificate(server, chain));
    // A chain entry that holds no certificate is no Ciphrax certificate:
    // the validation fails instead of reading through it.
    CertificateStoreHndl trust = store("trust.pse");
    trust->open();
    ubxc::vector<CertificateHndl> holey(Crypto::getAllocator());
    holey.push_back(certificate("ca.pem"));
    // The empty handle comes after a valid one, so looking at the first entry alone would miss it.
    // trust.pse accepts server.pem by itself, which leaves the empty entry as the reason for the
    // refusal.
    holey.push_back(CertificateHndl());
    EXPECT_FALSE(trust->validateCertificate(server, holey));
}

// A check the library refuses is a failed validation, also when reading
// the library's error text runs out of memory: only the chain's handle
// array, taken first, may fail with bad_alloc, and no block is left behind.
TEST_F(CiphraxStoreTest, RefusedCheckFailsUnderEveryAllocationFailure) {
    keldor::test::FaultAllocator fa;
    // The store uses the failing allocator, while the certificate and the chain use the ordinary
    // one, so the forced failures fall on the work of the validation.
    CertificateStoreHndl pse = CertificateStore::createInstance(Types::TypeCiphrax, "trust.pse", fa);
    pse->open();
    CertificateHndl server = certificate("server.pem");
    ubxc::vector<CertificateHndl> chain(Crypto::getAllocator());
    chain.push_back(certificate("ca.pem"));
    ::setenv("QEVCRYPTO_STANDIN_CHECK_ERROR", "1", 1);
    // Checked once without forced failures, to make sure that the environment variable really
    // leads to a refusal before the sweep relies on it.
    EXPECT_FALSE(pse->validateCertificate(server, chain));
    const size_t runs = keldor::test::sweepAllocationFailures(fa, [&] {
        // Noted at the start of each run to find out which allocation failed. With 40 allocations
        // before, a bad_alloc is accepted only when the count stands at 41, that is, at the first
        // one of the run.
        const uint64_t before = fa.allocations();
        try {
            EXPECT_FALSE(pse->validateCertificate(server, chain));
        } catch (const ubxc::bad_alloc&) {
            EXPECT_EQ(before + 1, fa.allocations()) << "bad_alloc after the handle array";
        }
    });
    ::unsetenv("QEVCRYPTO_STANDIN_CHECK_ERROR");
    // One failure would cover only the handle array. A second is needed to reach the allocations
    // that follow it, where the result must be false and not an exception.
    EXPECT_GE(runs, 2u);
}

TEST_F(CiphraxStoreTest, ProviderTrustStoreIsTheExternalKeyStore) {
    // With SECUDIR set the default external key store is qevcli.pse there.
    runCommand("cp " + s_secudir + "/trust.pse " + s_secudir + "/qevcli.pse");
    // The provider is shared by the whole process and keeps its trust store, which is why this
    // test and the next one reset it when they finish.
    Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance(Types::TypeCiphrax);
    CertificateStoreHndl trust = provider->getFileBasedTrustStore();
    ASSERT_TRUE(trust.is_valid());
    EXPECT_EQ(s_secudir + "/qevcli.pse", std::string(trust->getName()));
    // Two requests return the same object, so the PSE is loaded for the first one and reused until
    // the store is reset.
    EXPECT_EQ(trust.get(), provider->getFileBasedTrustStore().get());
    CertificateHndl server = certificate("server.pem");
    // No open() is called here: the provider hands out its trust store already opened, since a
    // closed one would refuse the certificate.
    EXPECT_TRUE(trust->validateCertificate(server, ubxc::vector<CertificateHndl>(Crypto::getAllocator())));
    provider->resetFileBasedTrustStore();
}

// A trust store whose PSE cannot be opened is not kept: the next request
// tries again and finds the PSE once it is there.
TEST_F(CiphraxStoreTest, ProviderTrustStoreIsKeptOnlyOnceOpened) {
    Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance(Types::TypeCiphrax);
    // Drops a store kept by an earlier test. With one still in place, the request below would
    // return it and never notice that the file is gone.
    provider->resetFileBasedTrustStore();
    runCommand("rm -f " + s_secudir + "/qevcli.pse");
    EXPECT_THROW(provider->getFileBasedTrustStore(), ubxc::runtime_error);

    runCommand("cp " + s_secudir + "/trust.pse " + s_secudir + "/qevcli.pse");
    // There is no reset between the failed request and this one, so success shows that the
    // provider did not hold on to the store that could not be opened.
    CertificateStoreHndl trust = provider->getFileBasedTrustStore();
    ASSERT_TRUE(trust.is_valid());
    CertificateHndl server = certificate("server.pem");
    EXPECT_TRUE(trust->validateCertificate(server, ubxc::vector<CertificateHndl>(Crypto::getAllocator())));
    provider->resetFileBasedTrustStore();
}

// Every call of the store marked traced writes an entry record with its full
// name, its arguments (pointers in hexadecimal) and an exit record on the
// "Crypto" topic at Interface, and none of them one level below.
TEST_F(CiphraxStoreTest, TracedCallsWriteEntryArgumentsAndExit) {
    const std::string p12 = readFile(pki("client.p12"));
    const std::string der = runCommand("openssl x509 -in " + pki("server.pem") + " -outform DER");
    const ubxc::basic_string<char> text("traced", Crypto::getAllocator());
    const ubxc::basic_string<char> signer("CN=client", Crypto::getAllocator());
    const std::string client = s_secudir + "/client.pse";
    // Shared by two entries of the table: the signData entry fills it and the verifySignature
    // entry then passes it in.
    ubxc::basic_string<char> signature(Crypto::getAllocator());
    // One traced call: its class and method, the beginnings of the argument records it must write,
    // and the code that triggers it. The results of that code are ignored, because only the trace
    // counts.
    struct Traced {
        const char* call;
        std::vector<std::string> args;
        std::function<void()> run;
    };
    // The order of the entries matters: importPKCS12 creates imported.pse, which the importCert
    // entry opens. An argument ends in "m_PSE = 0x" where the store is open and a real pointer is
    // expected; elsewhere only the label is required.
    const std::vector<Traced> calls = {
        {"FileBasedCertificateStore::FileBasedCertificateStore",
         {"this = 0x", "this->m_PSE = "},
         [&] { store("client.pse"); }},
        {"FileBasedCertificateStore::open", {"this = 0x", "this->m_PSE = "}, [&] { store("client.pse")->open(); }},
        {"FileBasedCertificateStore::close",
         {"this = 0x", "this->m_PSE = 0x"},
         [&] {
             CertificateStoreHndl pse = store("client.pse");
             pse->open();
             pse->close();
         }},
        {"FileBasedCertificateStore::cleanup",
         {"this = 0x", "this->m_PSE = "},
         [&] { store(dir.path("absent.pse"))->cleanup(); }},
        // An existing PSE: the call refuses without making a key.
        {"FileBasedCertificateStore::createSelfSignedCertificate",
         {"this = 0x", "this->m_PSE = ", "subjectName = CN=Traced"},
         [&] { store("client.pse")->createSelfSignedCertificate("CN=Traced"); }},
        {"CertificateStoreImpl::importPKCS12",
         {"this = 0x", "data = 0x", "length = " + std::to_string(p12.size())},
         [&] {
             store(dir.path("imported.pse"))
                 ->importPKCS12(p12.data(), p12.size(), ubxc::basic_string<char>("test12", Crypto::getAllocator()));
         }},
        {"FileBasedCertificateStore::importCert",
         {"this = 0x", "this->m_PSE = 0x", "length = " + std::to_string(der.size())},
         [&] {
             CertificateStoreHndl pse = store(dir.path("imported.pse"));
             pse->open();
             pse->importCert(der.data(), der.size());
         }},
        {"CertificateStoreImpl::signData",
         {"this = 0x", "pseName.c_str() = " + client},
         [&] {
             store("client.pse")
                 ->signData("x", 1, signature, Crypto::Provider::ProviderTypes::SHA256,
                            Crypto::Provider::ProviderTypes::RSA);
         }},
        {"CertificateStoreImpl::verifySignature",
         {"this = 0x", "pseName.c_str() = " + client},
         [&] {
             store("client.pse")
                 ->verifySignature(signature, text, signer, Crypto::Provider::ProviderTypes::SHA256,
                                   Crypto::Provider::ProviderTypes::RSA);
         }},
    };
    for (const Traced& traced : calls) {
        SCOPED_TRACE(traced.call);
        const std::string name = std::string("Crypto::X509::Ciphrax::") + traced.call;
        std::string written;
        {
            // The recorder lives only in this block, so it is gone before the one for the lower
            // level is created and the two recordings stay apart.
            keldor::test::TraceRecorder trace(Crypto::TRACE_CRYPTO, Diagnose::Trace_Interface);
            // Each action runs twice, here and again at the lower level, so it must be repeatable,
            // also when the PSE it creates already exists the second time.
            traced.run();
            written = trace.text();
        }
        // The line end after the name makes the match complete, so a method whose name merely
        // starts the same way is not taken for this one. The arguments and the exit record are
        // then searched from this position on, past any earlier records of other calls.
        const size_t entry = written.find("Enter " + name + "\n");
        ASSERT_NE(std::string::npos, entry) << written;
        for (const std::string& arg : traced.args)
            EXPECT_NE(std::string::npos, written.find("Arg " + arg, entry)) << arg << "\n" << written;
        EXPECT_NE(std::string::npos, written.find("Exit " + name + "(", entry)) << written;

        keldor::test::TraceRecorder below(Crypto::TRACE_CRYPTO, Diagnose::Trace_Info);
        traced.run();
        // The bare name is searched for, so an entry, an exit or any other record that mentions
        // the call at this level would fail the test.
        EXPECT_EQ(std::string::npos, below.text().find(name)) << below.text();
    }
}

// Each getInstance returns a reference to a holder that is empty here. Equal addresses from two
// calls show that it is one lasting slot and not a new object per call, so something stored in it
// would be seen by later callers.
TEST_F(CiphraxStoreTest, AdministrationSlotsAreEmpty) {
    EXPECT_EQ(nullptr, Crypto::CertAdm::AbstractPSEStoreManager::getInstance().get());
    EXPECT_EQ(&Crypto::CertAdm::AbstractPSEStoreManager::getInstance(),
              &Crypto::CertAdm::AbstractPSEStoreManager::getInstance());
    EXPECT_EQ(nullptr, Crypto::X509::TrustStoreAccessor::getInstance().get());
    EXPECT_EQ(nullptr, Crypto::X509::TrustStorage::getInstance().get());
    EXPECT_EQ(&Crypto::X509::TrustStorage::getInstance(), &Crypto::X509::TrustStorage::getInstance());
}

} // namespace
