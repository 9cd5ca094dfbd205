// OpenSSL certificates, principals and public keys against the openssl
// command line: names printed with the flag word 0x12031B against
// `x509 -subject -nameopt`, DNS names and IP addresses against
// `-ext subjectAltName`,
// signatures from `dgst -sign`.
#include "Crypto/X509/OpenSSL/Certificate.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/X509/CertificateTesting.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using Crypto::X509::CertificateHndl;
using Crypto::X509::PublicKey;
namespace OpenSSLX509 = Crypto::X509::OpenSSL;

// The one shared instance. Certificates and principals take it as a constructor argument, so the
// tests pass it explicitly.
Crypto::Provider::OpenSSL& api() { return Crypto::Provider::OpenSSL::getInstance(); }

// The nameopt words of the flag word 0x12031B.
const char* const kNameOpt = "esc_2253,esc_ctrl,use_quote,utf8,dump_unknown,dump_der,sep_comma_plus_space,dn_rev,sname";

// Command output ends with a line feed that the library's names do not have; without trimming no
// comparison would succeed.
std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

// Fixture for the certificate tests: make has openssl write a certificate, load turns the file
// into the library's object, and principal builds a name from text without any certificate.
class OpenSSLCertificateTest : public ::testing::Test {
protected:
    // A certificate (and its key, key.pem) with subject `subject` in the
    // openssl command's slash form, and subject alternative names san.
    std::string make(const std::string& subject, const std::string& san = "", const std::string& key = "rsa:2048") {
        // The counter gives each certificate a file of its own, but key.pem is overwritten by each
        // call. A test that signs with it has to do so before making another certificate.
        const std::string pem = dir.path("c" + std::to_string(++count) + ".pem");
        // The key text goes in unquoted, so it can carry further options, as "ec -pkeyopt ..."
        // does. The subject stands in single quotes and must contain none itself.
        std::string command = "openssl req -x509 -newkey " + key + " -nodes -keyout " + dir.path("key.pem") +
                              " -out " + pem + " -days 1 -utf8 -subj '" + subject + "'";
        // An empty san leaves the option out, which gives a certificate without subject
        // alternative names.
        if (!san.empty()) command += " -addext 'subjectAltName=" + san + "'";
        keldor::test::runCommand(command + " 2>/dev/null");
        return pem;
    }

    CertificateHndl load(const std::string& pem) {
        Crypto::Provider::OpenSSLRAW::BIO* bio = api().BIO_new_file(pem.c_str(), "r");
        Crypto::Provider::OpenSSLRAW::X509* x509 = api().PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        // The BIO is needed just for parsing and is freed here. The X509 is not freed in this
        // function; it is handed to the certificate object.
        api().BIO_free_all(bio);
        return Crypto::X509::adoptReference<Crypto::X509::Certificate>(
            Crypto::impl::constructIn<OpenSSLX509::Certificate>(
                Crypto::getAllocator(), Crypto::getAllocator(), x509, api()));
    }

    Crypto::X509::PrincipalHndl principal(const char* text) {
        // The first allocator tells constructIn where to build the object; the remaining arguments
        // go to the constructor, which takes an allocator of its own.
        return Crypto::X509::adoptReference<Crypto::X509::Principal>(
            Crypto::impl::constructIn<OpenSSLX509::Principal>(Crypto::getAllocator(), text, api(),
                                                              Crypto::getAllocator()));
    }

    static std::string nameOf(const Crypto::X509::Principal& p) {
        ubxc::basic_string<char> name(Crypto::getAllocator());
        p.getName(name);
        return name.c_str();
    }

    static std::string commonNameOf(const Crypto::X509::Principal& p) {
        auto cn = p.getCommonName(Crypto::getAllocator());
        // An invalid handle is made visible as "<null>", so a test that expects "" also demands a
        // valid, empty string.
        return cn.is_valid() ? cn->c_str() : "<null>";
    }

    keldor::test::ScratchDirectory dir;
    int count = 0;
};

TEST_F(OpenSSLCertificateTest, SubjectNamesAgainstNameopt) {
    // Each subject is in openssl's order, while the expected text is reversed by dn_rev:
    // "/C=DE/O=Keldor Tests/OU=Unit/CN=host.example" prints as "CN=host.example, OU=Unit, O=Keldor
    // Tests, C=DE".
    const char* subjects[] = {
        "/CN=ZRN",
        "/C=DE/O=Keldor Tests/OU=Unit/CN=host.example",
        "/CN=a, b+c=d;e",        // characters that RFC 2253 escapes
        "/CN=#lead \\/ trail /O=\"q\"",
        "/CN=caf\xC3\xA9 \xE6\x97\xA5\xE6\x9C\xAC", // UTF-8
        "/DC=org/DC=example/CN=multi+UID=u1",      // a multi-valued entry
        "/1.2.3.4=unknown oid/CN=x",               // dumped as DER
    };
    for (const char* subject : subjects) {
        SCOPED_TRACE(subject);
        const std::string pem = make(subject);
        std::string expected = trimmed(keldor::test::runCommand(
            std::string("openssl x509 -noout -subject -nameopt ") + kNameOpt + " -in " + pem));
        // The prefix "subject=" is 8 characters long. It is asserted first because cutting 8
        // characters from other output would give a misleading expectation.
        ASSERT_EQ(0u, expected.find("subject="));
        expected = expected.substr(8);
        CertificateHndl certificate = load(pem);
        EXPECT_EQ(expected, nameOf(*certificate->getSubject()));
        EXPECT_EQ(expected, nameOf(*certificate->getIssuer())); // self-signed
        ubxc::basic_string<char> latin1(Crypto::getAllocator());
        certificate->getSubject()->getName_Latin1(latin1);
        // The Latin1 variant has to give the same bytes as getName, for the UTF-8 subject as well:
        // no conversion takes place.
        EXPECT_EQ(expected, latin1.c_str());
    }
}

TEST_F(OpenSSLCertificateTest, PrincipalsFromText) {
    struct Case {
        const char* text;
        const char* name; // "" when the text gives no name
        const char* commonName;
    };
    // The common name comes back in lower case while the name keeps its spelling. "CN=a=b" keeps
    // just "a", the part up to the second equals sign. A single bad field spoils the whole text:
    // "CN=a, O" gives no name at all, not "CN=a".
    const Case cases[] = {
        {"CN=ZRN", "CN=ZRN", "zrn"},
        {"CN=a, O=b, C=DE", "CN=a, O=b, C=DE", "a"},
        {"CN=Host.Example,O=Org", "CN=Host.Example, O=Org", "host.example"},
        {"CN=a=b", "CN=a", "a"},
        {"CN=0123456789", "CN=0123456789", "0123456789"},                       // one retry
        {"CN=ABCDEFGHIJabcdefghij0123456789", "CN=ABCDEFGHIJabcdefghij0123456789",
         "abcdefghijabcdefghij0123456789"},                                      // two retries
        {"O=no common name", "O=no common name", ""},
        {"CN = host", "", ""},  // the key "CN " is no field name
        {"", "", ""},
        {"CN=a,", "", ""},
        {"CN", "", ""},
        {"CN=", "", ""},
        {"CN=a, O", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        auto p = principal(c.text);
        EXPECT_EQ(c.name, nameOf(*p));
        EXPECT_EQ(c.commonName, commonNameOf(*p));
        // The handle is null exactly when the text gave no name. The type below is answered in
        // both cases.
        EXPECT_EQ(c.name[0] == '\0', p->getHandle() == nullptr);
        EXPECT_EQ(Crypto::Provider::ProviderTypes::TypeOpenSSL, p->getType());
    }
    // Principals are compared as names and not as text, so the space after the comma makes no
    // difference.
    EXPECT_TRUE(*principal("CN=a, O=b") == *principal("CN=a,O=b"));
    EXPECT_FALSE(*principal("CN=a, O=b") == *principal("CN=a, O=c"));
    // Two principals without a name are not equal, although both print as an empty string. Code
    // that compares principals cannot take two empty ones for a match.
    EXPECT_FALSE(*principal("") == *principal(""));
    // A name built from text equals the certificate's own.
    EXPECT_TRUE(*principal("CN=host.example, OU=Unit, O=Keldor Tests, C=DE") ==
                *load(make("/C=DE/O=Keldor Tests/OU=Unit/CN=host.example"))->getSubject());
}

// Both kinds of subject alternative names as the command line lists them,
// each output cleared first.
TEST_F(OpenSSLCertificateTest, DNSNamesAndIPAddressesAgainstSubjectAltName) {
    // The first entry mixes DNS names and addresses with an email and a URI, which belong in
    // neither list. "IP:::1" is the prefix "IP:" followed by the address ::1. The last entry makes
    // a certificate without the extension.
    const char* const sans[] = {
        "DNS:one.test,IP:10.0.0.1,DNS:*.two.test,email:a@b.test,URI:http://x.test/,DNS:three,IP:fe80::1:2",
        "IP:127.0.0.1,IP:::1",
        "DNS:only.test",
        "",
    };
    for (const char* san : sans) {
        SCOPED_TRACE(san);
        const std::string pem = make("/CN=x", san);
        Crypto::X509::test::expectSubjectAltNamesOf(*load(pem), pem, Crypto::getAllocator());
    }
}

TEST_F(OpenSSLCertificateTest, SignaturesFromDgstSign) {
    const std::string pem = make("/CN=signer");
    const std::string data = dir.path("data.bin");
    {
        // The inner block closes the file, so all bytes are written before it is read back and
        // before openssl signs it.
        std::ofstream out(data, std::ios::binary);
        // As 31 is odd, the low byte runs through all 256 values before it repeats, so the data
        // contain zero bytes and line ends. For example i = 9 gives 279, stored as 23.
        for (int i = 0; i < 5000; ++i) out.put(static_cast<char>(i * 31));
    }
    std::string content;
    {
        std::ifstream in(data, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    CertificateHndl certificate = load(pem);
    Crypto::X509::PublicKeyHndl key = certificate->getPublicKey();
    ASSERT_TRUE(key.is_valid());
    EXPECT_EQ(Crypto::X509::Key::PUBLIC, key->getKeyType());
    EXPECT_EQ(Crypto::X509::Key::RSA, key->getCryptoType());
    EXPECT_EQ(2048u, key->getSize());

    struct Case {
        Crypto::X509::HashType hash;
        const char* digest;
    };
    const Case cases[] = {{Crypto::Provider::ProviderTypes::MD5, "md5"},
                          {Crypto::Provider::ProviderTypes::SHA1, "sha1"},
                          {Crypto::Provider::ProviderTypes::SHA256, "sha256"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digest);
        const std::string signatureFile = dir.path(std::string("sig.") + c.digest);
        // Signs with key.pem, which still belongs to this certificate because no other has been
        // made yet. The EC certificate further down replaces it.
        keldor::test::runCommand(std::string("openssl dgst -") + c.digest + " -sign " + dir.path("key.pem") +
                                 " -out " + signatureFile + " " + data);
        std::ifstream in(signatureFile, std::ios::binary);
        std::string signature((std::istreambuf_iterator<char>(in)), {});
        // Runs the full sequence of init, updates, final and free. Final does not release the
        // context, so free has to follow whatever the verdict is, and it also sets the caller's
        // pointer to null.
        auto verify = [&](const std::string& text, const std::string& sig) {
            PublicKey::VerifyCtx context = nullptr;
            key->verifyInit(context, c.hash);
            EXPECT_NE(nullptr, context);
            // In two pieces: the context streams.
            key->verifyUpdate(context, text.data(), 1000);
            key->verifyUpdate(context, text.data() + 1000, text.size() - 1000);
            const bool ok = key->verifyFinal(context, sig.data(), static_cast<uint32_t>(sig.size()));
            key->verifyFree(context);
            EXPECT_EQ(nullptr, context);
            return ok;
        };
        EXPECT_TRUE(verify(content, signature));
        std::string damaged = content;
        // Flips one bit at offset 4321, which lies in the second piece. An update that ignored
        // everything after the first call would wrongly accept the damaged text.
        damaged[4321] ^= 1;
        EXPECT_FALSE(verify(damaged, signature));
    }
    // The pointer starts with a value that is not null, so finding null afterwards proves that
    // verifyInit wrote it for a hash it does not support. The value 1 is never dereferenced.
    PublicKey::VerifyCtx context = reinterpret_cast<PublicKey::VerifyCtx>(1);
    key->verifyInit(context, Crypto::Provider::ProviderTypes::SHA384);
    EXPECT_EQ(nullptr, context);
    key->verifyInit(context, Crypto::Provider::ProviderTypes::SHA512);
    EXPECT_EQ(nullptr, context);
    // A caller that overlooked the failed init gets false from verifyFinal, not a crash.
    EXPECT_FALSE(key->verifyFinal(nullptr, "x", 1));
    key->verifyUpdate(nullptr, "x", 0); // wrong parameters: nothing happens
    // A key that is neither RSA nor DSA.
    Crypto::X509::PublicKeyHndl ecKey =
        load(make("/CN=ec", "", "ec -pkeyopt ec_paramgen_curve:prime256v1"))->getPublicKey();
    // The key object itself is available for an EC certificate; it is the question for its crypto
    // type that throws.
    ASSERT_TRUE(ecKey.is_valid());
    try {
        ecKey->getCryptoType();
        // Reached when getCryptoType returns normally; without this line the test would pass
        // although nothing was thrown.
        ADD_FAILURE() << "an EC key has a crypto type";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_STREQ("Crypto Type Not Known!", e.what());
    }
}

TEST_F(OpenSSLCertificateTest, EmptyResultsAndDefaults) {
    CertificateHndl none = Crypto::X509::adoptReference<Crypto::X509::Certificate>(
        Crypto::impl::constructIn<OpenSSLX509::Certificate>(
            Crypto::getAllocator(), Crypto::getAllocator(), nullptr, api()));
    // A certificate object around a null X509 can be built and asked: the getters give empty
    // handles and the lists stay empty.
    EXPECT_FALSE(none->getSubject().is_valid());
    EXPECT_FALSE(none->getIssuer().is_valid());
    EXPECT_FALSE(none->getPublicKey().is_valid());
    ubxc::vector<ubxc::basic_string<char>> names(Crypto::getAllocator());
    none->getDNSNames(names);
    EXPECT_EQ(0u, names.size());
    none->getIPAddresses(names);
    EXPECT_EQ(0u, names.size());
    // The interface's defaults leave the output as it was.
    ubxc::basic_string<char> text(Crypto::getAllocator());
    // A known content makes an untouched output distinguishable from one that was cleared.
    text.assign("kept");
    none->getAttribute(text, "CN");
    none->getAll(text);
    EXPECT_STREQ("kept", text.c_str());
    // Unlike the two calls above, this one does write its output: with no certificate to encode,
    // the text becomes empty.
    none->getB64Encoded(text);
    EXPECT_STREQ("", text.c_str());
    EXPECT_EQ(Crypto::Provider::ProviderTypes::TypeOpenSSL, none->getType());
}

} // namespace
