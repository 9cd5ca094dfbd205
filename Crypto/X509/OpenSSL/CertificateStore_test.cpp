// The OpenSSL certificate store and the store factory against the openssl
// command line: own certificates, the self-signed certificate through
// `x509 -text`, PKCS#12 import against `pkcs12 -nodes`, chain verdicts
// against `verify -CAfile -untrusted`, lookups in the trust store.
//
// The trust store is that of the default configuration's external context,
// pointed at the test CA before anything asks for that context.
#include "Crypto/X509/OpenSSL/CertificateStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestCertificates.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/new.hpp"

namespace {

using Crypto::X509::CertificateHndl;
using Crypto::X509::CertificateStoreHndl;

// Gives the whole file as raw bytes. A file that cannot be opened gives an empty string, not an
// error, so a caller that compares two reads has to know that the file exists. Binary mode matters
// for the PKCS#12 files, which are not text.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The PEM blocks of one kind ("CERTIFICATE", "PRIVATE KEY") in text.
std::vector<std::string> pemBlocks(const std::string& text, const std::string& kind) {
    // Blocks come back in file order, each from its BEGIN line to the end of its END line.
    // Whatever stands between blocks is dropped, such as the attribute lines that `openssl pkcs12`
    // prints, so two files can be compared by their PEM content alone. The kind must match in
    // full: "PRIVATE KEY" does not find a "BEGIN RSA PRIVATE KEY" block.
    std::vector<std::string> blocks;
    const std::string begin = "-----BEGIN " + kind + "-----";
    const std::string end = "-----END " + kind + "-----";
    // The next search starts one character after this marker; starting at the marker itself would
    // find the same block for ever.
    for (size_t at = text.find(begin); at != std::string::npos; at = text.find(begin, at + 1)) {
        blocks.push_back(text.substr(at, text.find(end, at) + end.size() - at));
    }
    return blocks;
}

// The exit status of a shell command (its output thrown away).
int status(const std::string& command) {
    // The redirection is appended as text, so it covers the last command of a compound line. A
    // shell that did not exit normally gives -1, which matches neither the 0 nor the 1 that the
    // tests expect.
    const int rc = std::system((command + " > /dev/null 2>&1").c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

// The subject's name; a text in brackets when there is no certificate or
// no subject (a store's and a certificate's answers to a shortage too).
std::string subjectOf(const CertificateHndl& certificate) {
    // The bracketed texts cannot be mistaken for a printed name, so a comparison against an
    // expected subject fails with a readable reason and no invalid handle is dereferenced.
    if (!certificate.is_valid()) return "(no certificate)";
    Crypto::X509::PrincipalHndl subject = certificate->getSubject();
    if (!subject.is_valid()) return "(no subject)";
    ubxc::basic_string<char> name(Crypto::getAllocator());
    subject->getName(name);
    return name.c_str();
}

// Fixture for the store tests. The test certificates are made once and shared by the whole suite,
// while every test gets its own scratch directory, so files written by one test are not seen by
// the next.
class CertificateStoreTest : public ::testing::Test {
protected:
    // Googletest runs this once before the first test of the suite, so both store names are set
    // before any test body can ask for a trust store.
    static void SetUpTestSuite() {
        s_pki = new keldor::test::TestCertificates();
        Crypto::ConfigurationHndl defaults = Crypto::Configuration::getConfiguration();
        defaults->setExternalKeyStoreName(pki("client_store.pem").c_str());
        defaults->setExternalTrustStoreName(pki("ca.pem").c_str());
    }
    static void TearDownTestSuite() { delete s_pki; }
    static std::string pki(const std::string& name) { return s_pki->path(name); }

    // Builds the store through the factory, as callers of the library do, so tests work against
    // the interface type. The path need not exist, because constructing a store touches no file.
    CertificateStoreHndl store(const std::string& path) {
        return Crypto::X509::CertificateStore::createInstance(Crypto::Provider::ProviderTypes::TypeOpenSSL,
                                                              path.c_str(), Crypto::getAllocator());
    }

    // A new store for each call matters here: a store whose file cannot be read keeps the
    // certificate it read earlier, while a new one has none to keep. The store is a temporary, so
    // the returned certificate outlives the store it came from.
    CertificateHndl certificateFrom(const std::string& path) { return store(path)->getOwnCertificate(); }

    // Static because SetUpTestSuite and TearDownTestSuite run without a fixture object; valid
    // between those two calls.
    static keldor::test::TestCertificates* s_pki;
    keldor::test::ScratchDirectory dir;
};

keldor::test::TestCertificates* CertificateStoreTest::s_pki = nullptr;

TEST_F(CertificateStoreTest, FactoryByProviderType) {
    // No such file exists, and none is needed: the name is kept as given and can be read back.
    CertificateStoreHndl openssl = store("/some/where/key.pem");
    ASSERT_TRUE(openssl.is_valid());
    EXPECT_STREQ("/some/where/key.pem", openssl->getName());
    // Ciphrax stores are the Ciphrax store tests' concern.
    for (auto type : {Crypto::Provider::ProviderTypes::TypeMSCrypto, Crypto::Provider::ProviderTypes::None}) {
        // A provider type without a store here is answered with an empty handle, not with an
        // exception.
        EXPECT_FALSE(
            Crypto::X509::CertificateStore::createInstance(type, "x", Crypto::getAllocator())
                .is_valid())
            << type;
    }
    // A null name is accepted and becomes the empty name. The store can still be made; it is the
    // operations needing a file that refuse, as the next test shows.
    EXPECT_STREQ("", Crypto::X509::CertificateStore::createInstance(Crypto::Provider::ProviderTypes::TypeOpenSSL,
                                                                    nullptr, Crypto::getAllocator())
                         ->getName());
}

TEST_F(CertificateStoreTest, OwnCertificate) {
    // The key block comes first in a key store: the certificate is found.
    CertificateHndl own = certificateFrom(pki("client_store.pem"));
    ASSERT_TRUE(own.is_valid());
    EXPECT_EQ("CN=client", subjectOf(own));
    // A file that is not there and a file that holds a key but no certificate give the same
    // answer: an empty handle and no exception.
    EXPECT_FALSE(certificateFrom(dir.path("missing.pem")).is_valid());
    EXPECT_FALSE(certificateFrom(pki("client.key")).is_valid());
    // An empty store name is handled differently from an unreadable file: both reading and
    // creating raise error 300006 instead of returning an empty handle or false.
    EXPECT_EQ(300006, keldor::test::errorNumberOf([&] { store("")->getOwnCertificate(); }));
    EXPECT_EQ(300006, keldor::test::errorNumberOf([&] { store("")->createSelfSignedCertificate("CN=ZRN"); }));
}

TEST_F(CertificateStoreTest, SelfSignedCertificate) {
    // The file exists beforehand with other content and with the mode the current umask gave it.
    // The checks below therefore show that creation replaces both the content and the mode.
    const std::string path = dir.path("key.pem");
    { std::ofstream(path) << "old content"; }
    // The umask belongs to the whole process. The result is kept in a variable and asserted after
    // the old mask is back, because a failing ASSERT leaves the function at once and would leave
    // mask 0 to the tests that follow.
    const mode_t previous = ::umask(0); // the key must stay private whatever the umask
    CertificateStoreHndl keyStore = store(path);
    const bool created = keyStore->createSelfSignedCertificate("CN=ZRN");
    ::umask(previous);
    ASSERT_TRUE(created);
    struct stat info{};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    // With umask 0 nothing is masked out, so 0600 has to come from the store's own choice of mode.
    EXPECT_EQ(0600u, info.st_mode & 0777);

    const std::string pem = readFile(path);
    // Fixes the order of the two blocks. If the key were absent, its find would give npos, the
    // largest value, and the comparison would fail.
    EXPECT_LT(pem.find("BEGIN PRIVATE KEY"), pem.find("BEGIN CERTIFICATE"));
    // The expected fields are spelled as the openssl command prints them, with spaces around the
    // equals sign ("CN = ZRN"), while the store's own names read "CN=ZRN". A command that prints
    // names differently would fail here with a correct certificate.
    const std::string text = keldor::test::runCommand("openssl x509 -noout -text -in " + path);
    for (const char* field : {"Version: 3 (0x2)", "Signature Algorithm: sha256WithRSAEncryption", "Issuer: CN = ZRN",
                              "Subject: CN = ZRN", "Public-Key: (2048 bit)", "Exponent: 65537 (0x10001)"}) {
        EXPECT_NE(std::string::npos, text.find(field)) << field << "\n" << text;
    }
    // Valid for 365 days from now.
    EXPECT_EQ(0, status("openssl x509 -noout -checkend 31535000 -in " + path));
    // With -checkend the command exits 1 when the certificate expires within the given number of
    // seconds. 365 days are 31536000 seconds, so the two calls enclose that value by 1000 seconds
    // on each side, which leaves room for the time spent since creation.
    EXPECT_EQ(1, status("openssl x509 -noout -checkend 31537000 -in " + path));
    // The same file serves as CA file and as certificate, which works because the certificate is
    // its own issuer. This checks the signature as well as the fields.
    EXPECT_EQ(0, status("openssl verify -CAfile " + path + " " + path));
    EXPECT_EQ("CN=ZRN", subjectOf(keyStore->getOwnCertificate()));

    // A second certificate has a serial of its own.
    const std::string serial = keldor::test::runCommand("openssl x509 -noout -serial -in " + path);
    // The same store and subject again: the call replaces the file, so the serial read before it
    // has to be kept for the comparison.
    ASSERT_TRUE(keyStore->createSelfSignedCertificate("CN=ZRN"));
    EXPECT_NE(serial, keldor::test::runCommand("openssl x509 -noout -serial -in " + path));

    // A subject that gives no name: nothing written.
    const std::string before = readFile(path);
    // The spaces make the key "CN ", which is no field name, so no subject can be built. The
    // comparison below covers the whole file, key included.
    EXPECT_FALSE(keyStore->createSelfSignedCertificate("CN = ZRN"));
    EXPECT_EQ(before, readFile(path));
}

TEST_F(CertificateStoreTest, ImportPKCS12AgainstPkcs12Nodes) {
    const std::string p12 = readFile(pki("client.p12"));
    const std::string path = dir.path("imported.pem");
    CertificateStoreHndl keyStore = store(path);
    ubxc::basic_string<char> passphrase(Crypto::getAllocator());
    passphrase.assign("test12");
    ASSERT_TRUE(keyStore->importPKCS12(p12.data(), p12.size(), passphrase));

    // The reference for the import: openssl unpacks the same PKCS#12 file, with -nodes leaving the
    // key unencrypted, as a "PRIVATE KEY" block.
    const std::string expected = keldor::test::runCommand(
        "openssl pkcs12 -nodes -passin pass:test12 -in " + pki("client.p12"));
    const std::string imported = readFile(path);
    EXPECT_EQ(pemBlocks(expected, "PRIVATE KEY"), pemBlocks(imported, "PRIVATE KEY"));
    EXPECT_EQ(pemBlocks(expected, "CERTIFICATE"), pemBlocks(imported, "CERTIFICATE"));
    // Two empty lists would also compare equal, so the count is checked on its own.
    EXPECT_EQ(2u, pemBlocks(imported, "CERTIFICATE").size());
    // The own certificate is the first in the file, so the client's certificate has to be written
    // ahead of the other one.
    EXPECT_EQ("CN=client", subjectOf(keyStore->getOwnCertificate()));
    struct stat info{};
    ASSERT_EQ(0, ::stat(path.c_str(), &info));
    EXPECT_EQ(0600u, info.st_mode & 0777);

    // A wrong passphrase, or data that are no DER sequence: false, and the
    // store keeps what it had.
    passphrase.assign("wrong");
    EXPECT_FALSE(keyStore->importPKCS12(p12.data(), p12.size(), passphrase));
    std::string notDer = p12;
    // The first byte of DER data is its tag: 0x30 is a SEQUENCE, 0x31 a SET. The right passphrase
    // is put back before the call so that the tag is the one thing wrong, and length 0 makes the
    // import rely on that header.
    notDer[0] = 0x31;
    passphrase.assign("test12");
    EXPECT_FALSE(keyStore->importPKCS12(notDer.data(), 0, passphrase));
    // Compared once after both failed imports: neither may have changed a byte of the store.
    EXPECT_EQ(imported, readFile(path));

    // Length 0: taken from the DER header.
    const std::string other = dir.path("by-header.pem");
    // The caller passes no length here, so the import has to work out the extent of the data from
    // its own header. The result must equal that of the call with the full size.
    EXPECT_TRUE(store(other)->importPKCS12(p12.data(), 0, passphrase));
    EXPECT_EQ(pemBlocks(expected, "CERTIFICATE"), pemBlocks(readFile(other), "CERTIFICATE"));

    // The two-argument form is the empty passphrase.
    keldor::test::runCommand("openssl pkcs12 -export -in " + pki("server.pem") + " -inkey " + pki("server.key") +
                             " -passout pass: -out " + dir.path("open.p12"));
    const std::string open = readFile(dir.path("open.p12"));
    // The overload without a passphrase opens a file that was exported with an empty one
    // (`-passout pass:`).
    EXPECT_TRUE(store(dir.path("open.pem"))->importPKCS12(open.data(), open.size()));
    EXPECT_EQ("CN=localhost", subjectOf(certificateFrom(dir.path("open.pem"))));
}

TEST_F(CertificateStoreTest, ChainVerdictsAgainstOpensslVerify) {
    // An intermediate CA under the test CA and a leaf under it.
    const std::string inter = dir.path("inter.pem"), interKey = dir.path("inter.key");
    // The chain built here is test CA, then Intermediate, then leaf. Each certificate is signed
    // with the key of the one above it, so the commands have to run in this order.
    const std::string leaf = dir.path("leaf.pem"), leafKey = dir.path("leaf.key");
    keldor::test::runCommand("openssl req -new -newkey rsa:2048 -nodes -keyout " + interKey + " -out " +
                             dir.path("inter.csr") + " -subj /CN=Intermediate 2>/dev/null");
    // Without CA:TRUE and keyCertSign the intermediate would not be accepted as an issuer, and the
    // leaf would be refused even with the chain given. The doubled backslashes leave \n for the
    // shell's printf to turn into line ends.
    keldor::test::runCommand("printf 'basicConstraints=critical,CA:TRUE\\nkeyUsage=critical,keyCertSign\\n' > " +
                             dir.path("ca.ext"));
    // The extensions come from the file because `x509 -req` does not take them from the request by
    // itself.
    keldor::test::runCommand("openssl x509 -req -in " + dir.path("inter.csr") + " -CA " + pki("ca.pem") + " -CAkey " +
                             pki("ca.key") + " -CAcreateserial -days 30 -sha256 -extfile " + dir.path("ca.ext") +
                             " -out " + inter + " 2>/dev/null");
    keldor::test::runCommand("openssl req -new -newkey rsa:2048 -nodes -keyout " + leafKey + " -out " +
                             dir.path("leaf.csr") + " -subj /CN=leaf 2>/dev/null");
    keldor::test::runCommand("openssl x509 -req -in " + dir.path("leaf.csr") + " -CA " + inter + " -CAkey " + interKey +
                             " -CAcreateserial -days 30 -sha256 -out " + leaf + " 2>/dev/null");

    // The name selects the store's own file and has no part in the verdict: validation uses the
    // trust store of the default external context, which the fixture points at this same CA.
    CertificateStoreHndl trust = store(pki("ca.pem"));
    CertificateHndl intermediate = certificateFrom(inter);
    struct Case {
        std::string certificate;
        bool withIntermediate;
    };
    // The leaf appears twice on purpose. Alone, its issuer cannot be found; with the intermediate
    // in the chain, the path leaf, Intermediate, test CA is complete. The intermediate itself
    // needs no help, being issued directly by the CA.
    const Case cases[] = {{pki("server.pem"), false}, {pki("untrusted.pem"), false}, {pki("expired.pem"), false},
                          {leaf, false},              {leaf, true},                {inter, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate + (c.withIntermediate ? " with the intermediate" : ""));
        std::string command = "openssl verify -CAfile " + pki("ca.pem");
        // Certificates given with -untrusted may be used to build the path but are not trusted
        // themselves, which is the role of the chain argument below.
        if (c.withIntermediate) command += " -untrusted " + inter;
        // The expected verdict is not written down but asked of openssl for each case, with exit
        // status 0 meaning accepted.
        const bool opensslVerdict = status(command + " " + c.certificate) == 0;
        ubxc::vector<CertificateHndl> chain(Crypto::getAllocator());
        if (c.withIntermediate) chain.push_back(intermediate);
        CertificateHndl certificate = certificateFrom(c.certificate);
        EXPECT_EQ(opensslVerdict, trust->validateCertificate(certificate, chain));
    }
    // An empty handle is refused with false; it must not be dereferenced. The chain is empty too.
    CertificateHndl none;
    EXPECT_FALSE(trust->validateCertificate(none, ubxc::vector<CertificateHndl>(Crypto::getAllocator())));
}

TEST_F(CertificateStoreTest, FindInTheTrustStore) {
    CertificateStoreHndl trust = store(pki("ca.pem"));
    // The name is given in the form in which subjects are printed, so the same text can be
    // compared with the subject of the certificate found.
    CertificateHndl found = trust->findCertificate("O=Keldor Tests, CN=Keldor Test CA");
    ASSERT_TRUE(found.is_valid());
    EXPECT_EQ("O=Keldor Tests, CN=Keldor Test CA", subjectOf(found));
    EXPECT_FALSE(trust->findCertificate("CN=nobody").is_valid());
    // A text that gives no name, an empty text and a null pointer end like a name that is not in
    // the store: an empty handle and no exception.
    EXPECT_FALSE(trust->findCertificate("CN = bad").is_valid());
    EXPECT_FALSE(trust->findCertificate("").is_valid());
    EXPECT_FALSE(trust->findCertificate(nullptr).is_valid());
}

// Operations of a store, and names, that run out of memory give back every
// OpenSSL object they made (the leak checker of the test run sees the ones
// they do not).
TEST_F(CertificateStoreTest, OperationsThatRunOutOfMemoryFreeWhatTheyMade) {
    const std::string p12 = readFile(pki("client.p12"));
    const std::string selfSigned = dir.path("self.pem");
    const std::string imported = dir.path("imported.pem");
    // Declared ahead of the stores that allocate from it, so that it is destroyed after them.
    keldor::test::FaultAllocator fa;
    CertificateStoreHndl keyStore = Crypto::X509::CertificateStore::createInstance(
        Crypto::Provider::ProviderTypes::TypeOpenSSL, selfSigned.c_str(), fa);
    CertificateStoreHndl importing = Crypto::X509::CertificateStore::createInstance(
        Crypto::Provider::ProviderTypes::TypeOpenSSL, imported.c_str(), fa);
    CertificateStoreHndl trust = Crypto::X509::CertificateStore::createInstance(
        Crypto::Provider::ProviderTypes::TypeOpenSSL, pki("ca.pem").c_str(), fa);
    Crypto::Provider::OpenSSL& api = Crypto::Provider::OpenSSL::getInstance();
    // Built with the ordinary allocator, so in its sweep the shortages hit the output string of
    // getName and not the making of the principal.
    const Crypto::X509::OpenSSL::Principal longName("CN=longname.keldor.test, O=Keldor Tests, C=DE",
                                                    api, Crypto::getAllocator());
    // Made before the sweep: a run must reach the import whatever the heap gives the test.
    const ubxc::basic_string<char> passphrase("test12", Crypto::getAllocator());
    struct Operation {
        std::function<void()> run;
        int rounds; // the cheap ones often, so that a leak stands out
    };
    // What each operation returns is ignored: under a shortage it may fail, and the point is what
    // it leaves behind. Whatever an operation allocates from the fault allocator for its own use
    // is made inside the lambda and destroyed when the run ends.
    const Operation operations[] = {
        {[&] { keyStore->createSelfSignedCertificate("CN=ZRN, O=Keldor"); }, 1},
        {[&] { importing->importPKCS12(p12.data(), p12.size(), passphrase); }, 1},
        {[&] { trust->findCertificate("O=Keldor Tests, CN=Keldor Test CA"); }, 10},
        {[&] {
             ubxc::basic_string<char> name(fa);
             longName.getName(name);
         },
         10},
        {[&] { Crypto::X509::OpenSSL::Principal("CN=a, O=b, C=DE", api, fa); }, 10},
    };
    // What ended each operation's last run early, if anything did: the
    // files read back below are those of the last runs.
    std::vector<std::string> lastShortage(std::size(operations));
    for (size_t i = 0; i < std::size(operations); ++i) {
        SCOPED_TRACE(i);
        for (int round = 0; round < operations[i].rounds; ++round) {
            EXPECT_GT(keldor::test::sweepAllocationFailures(fa,
                                                            [&] {
                                                                // Cleared at the start of every run, so after the
                                                                // sweep it describes the last run alone. An empty
                                                                // text means that run was not ended by bad_alloc.
                                                                lastShortage[i].clear();
                                                                // Running out of memory is the one exception
                                                                // expected here. Any other type leaves the lambda
                                                                // instead of being recorded.
                                                                try {
                                                                    operations[i].run();
                                                                } catch (const ubxc::bad_alloc& e) {
                                                                    lastShortage[i] = keldor::test::printed(e);
                                                                }
                                                            }),
                      0u);
        }
    }
    // The last run of each sweep has to leave a complete store. If it did not, the recorded
    // shortage is printed with the failure. Reading back uses the ordinary allocator.
    EXPECT_EQ("CN=ZRN, O=Keldor", subjectOf(certificateFrom(selfSigned))) << lastShortage[0];
    EXPECT_EQ("CN=client", subjectOf(certificateFrom(imported))) << lastShortage[1];
}

TEST_F(CertificateStoreTest, CleanupAndTheStubs) {
    const std::string path = dir.path("gone.pem");
    { std::ofstream(path) << "x"; }
    CertificateStoreHndl keyStore = store(path);
    EXPECT_TRUE(keyStore->cleanup());
    // `test -e` exits with 0 for an existing path, so any other status shows that the file is
    // gone.
    EXPECT_NE(0, status("test -e " + path));
    // The file no longer exists, and cleanup still reports true, so it may be called repeatedly.
    EXPECT_TRUE(keyStore->cleanup());
    // The OpenSSL store overrides neither importCert nor signData; the base class answers both
    // with false.
    EXPECT_FALSE(keyStore->importCert("x", 1));
    ubxc::basic_string<char> out(Crypto::getAllocator());
    EXPECT_FALSE(keyStore->signData("x", 1, out, Crypto::Provider::ProviderTypes::SHA256,
                                    Crypto::Provider::ProviderTypes::RSA));
}

} // namespace
