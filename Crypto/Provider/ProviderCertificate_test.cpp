// Certificates from DER through every provider, their subject and issuer,
// and the leaf of a chain.
#include <stdlib.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Provider/Provider.hpp"
#include "Crypto/Provider/ProviderTesting.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Crypto::Provider::Provider;

// A root certificate and a leaf it signed, made by the command-line tool.
class CertificateChainTest : public ::testing::TestWithParam<Provider::Type> {
protected:
    // Binary mode keeps the DER bytes unaltered. A file that cannot be opened gives an empty
    // string, not an error.
    static std::string readFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void SetUp() override {
        provider = keldor::test::loadedProvider(GetParam());
        ASSERT_NE(provider, nullptr);
        // A writable array, since mkdtemp replaces the X's in place with the name it picked.
        char dir[] = "/tmp/keldor-certs-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        directory = dir;
        const std::string d = directory;
        // The steps are chained with &&, so the first failure stops the rest. The root comes first
        // because its certificate and key sign the leaf's request; the DER copies come last.
        keldor::test::runCommand(
            "cd " + d +
            " && openssl req -x509 -newkey rsa:2048 -nodes -keyout root.key -subj /CN=root -days 2 -out root.pem "
            "2>/dev/null"
            " && openssl req -newkey rsa:2048 -nodes -keyout leaf.key -subj /CN=leaf -out leaf.csr 2>/dev/null"
            " && openssl x509 -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 2 -out leaf.pem "
            "2>/dev/null"
            " && openssl x509 -in root.pem -outform DER -out root.der && openssl x509 -in leaf.pem -outform DER "
            "-out leaf.der");
        rootDer = readFile(d + "/root.der");
        leafDer = readFile(d + "/leaf.der");
    }
    // Runs even when SetUp stopped early. If no directory was made the name is empty, and rm -rf
    // without an operand removes nothing.
    void TearDown() override { keldor::test::runCommand("rm -rf " + directory); }

    Provider* provider = nullptr;
    std::string directory, rootDer, leafDer;
};

TEST_P(CertificateChainTest, DerCertificatesAndTheLeafOfAChain) {
    Crypto::X509::CertificateHndl root = provider->X509FromDER(rootDer.data(), rootDer.size());
    Crypto::X509::CertificateHndl leaf = provider->X509FromDER(leafDer.data(), leafDer.size());
    ASSERT_TRUE(root.is_valid());
    ASSERT_TRUE(leaf.is_valid());
    // Compares the names by value: both are CN=root. The next check, CN=leaf against CN=root,
    // shows that the comparison can also fail.
    EXPECT_TRUE(*leaf->getIssuer() == *root->getSubject());
    EXPECT_FALSE(*leaf->getSubject() == *root->getSubject());
    // Starts like DER but is cut short: "0" is 0x30, the SEQUENCE tag, and "1" is 0x31, a length
    // of 49, with only 8 bytes left.
    EXPECT_FALSE(provider->X509FromDER("0123456789", 10).is_valid());
    const Crypto::X509::CertificateHndl none;

    struct Case {
        std::vector<Crypto::X509::CertificateHndl> chain;
        // Points at the handle expected back, or is null where no leaf should be found.
        const Crypto::X509::CertificateHndl* leaf;
    } cases[] = {{{leaf, root}, &leaf}, {{root, leaf}, &leaf}, {{root}, &root}, {{}, nullptr},
                 // Two certificates that issued nothing in the chain: the first.
                 {{leaf, leaf}, &leaf},
                 // Empty handles are passed over, as leaf and as issuer.
                 {{none, leaf, root}, &leaf}, {{root, none}, &root}, {{none}, nullptr}};
    for (const Case& c : cases) {
        ubxc::vector<Crypto::X509::CertificateHndl> chain(Crypto::getAllocator());
        for (const auto& certificate : c.chain) chain.push_back(certificate);
        Crypto::X509::CertificateHndl found = provider->getCertificateLeafFromChain(chain);
        if (c.leaf == nullptr) {
            EXPECT_FALSE(found.is_valid());
        } else {
            // Compares object addresses, so the result must be the very certificate put in the
            // chain. For {root} that is the root itself: having issued itself does not rule it
            // out.
            EXPECT_EQ(found.get(), c.leaf->get());
        }
    }
    // A root that issued itself and a second copy of it: each issued the other.
    ubxc::vector<Crypto::X509::CertificateHndl> cycle(Crypto::getAllocator());
    cycle.push_back(root);
    // Parsed a second time to get a distinct object with the same names. Each copy then counts as
    // the other's issuer, so neither is left to be the leaf and the result is empty.
    cycle.push_back(provider->X509FromDER(rootDer.data(), rootDer.size()));
    EXPECT_FALSE(provider->getCertificateLeafFromChain(cycle).is_valid());
}

INSTANTIATE_TEST_SUITE_P(Providers, CertificateChainTest, ::testing::ValuesIn(keldor::test::testedProviders()),
                         [](const ::testing::TestParamInfo<Provider::Type>& info) {
                             return std::string(info.param == Provider::TypeOpenSSL ? "OpenSSL" : "Ciphrax");
                         });

} // namespace
