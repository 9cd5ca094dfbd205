// The host-name check of both back ends against OpenSSL, on the cases that
// host_name_cases.py makes from its grammar of targets and certificate
// names: a slice drawn from the day's seed in the test command, every case
// in the complete run. Each back end must give the expected verdict
// (OpenSSL's, or ours where one of the generator's listed differences
// applies), and the two must agree.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Crypto/Provider/ProviderTesting.hpp"
#include "Crypto/SSL/HostNameTesting.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Crypto::Provider::Provider;

// One line of cases.txt.
struct GeneratedCase {
    bool expected;
    std::string certificateFile;
    std::string target;
    std::string description;
};

std::vector<GeneratedCase> readCases(const std::string& file) {
    std::vector<GeneratedCase> cases;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string expected, certificate, target, description;
        std::getline(fields, expected, '\t');
        std::getline(fields, certificate, '\t');
        std::getline(fields, target, '\t');
        std::getline(fields, description);
        const std::vector<std::uint8_t> bytes = keldor::test::fromHex(target);
        cases.push_back({expected == "1", certificate, std::string(bytes.begin(), bytes.end()), description});
    }
    return cases;
}

TEST(HostNameCasesTest, BothBackEndsAgainstOpenSSL) {
    keldor::test::ScratchDirectory dir("keldor-host-names-");
    keldor::test::runCommand(std::string(keldor::test::pythonPath()) + " " + keldor::test::sourceDir() +
                             "/Crypto/SSL/host_name_cases.py " + dir.path());
    const std::vector<GeneratedCase> cases = readCases(dir.path("cases.txt"));
    ASSERT_FALSE(cases.empty());
    for (const GeneratedCase& c : cases) {
        SCOPED_TRACE(c.certificateFile + ": " + c.description);
        const std::string der = dir.read(c.certificateFile);
        std::vector<bool> verdicts;
        for (Provider::Type type : keldor::test::testedProviders()) {
            SCOPED_TRACE(type == Provider::TypeOpenSSL ? "OpenSSL back end" : "Ciphrax back end");
            Provider* provider = keldor::test::loadedProvider(type);
            ASSERT_NE(nullptr, provider);
            Crypto::X509::CertificateHndl certificate = provider->X509FromDER(der.data(), der.size());
            ASSERT_TRUE(certificate.is_valid());
            std::string message;
            verdicts.push_back(Crypto::SSL::test::hostNameVerdict(certificate, c.target, message));
            EXPECT_EQ(c.expected, verdicts.back()) << message;
        }
        EXPECT_EQ(verdicts.front(), verdicts.back()) << "the back ends disagree";
    }
}

} // namespace
