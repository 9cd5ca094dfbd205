// Shared by the certificate tests of both back ends: a certificate's subject
// alternative names compared with what the openssl command line lists.
#pragma once

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Crypto/X509/Certificate.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace Crypto::X509::test {

// The DNS names, and the IP addresses as their bytes in network order (4 or
// 16), each in certificate order, as the command line lists them for a PEM
// file. A name with ", " inside is not told apart from two names.
struct SubjectAltNames {
    std::vector<std::string> dns;
    std::vector<std::string> addresses;
};

inline SubjectAltNames subjectAltNamesOf(const std::string& pemFile) {
    const std::string printed =
        keldor::test::runCommand("openssl x509 -noout -ext subjectAltName -in " + pemFile + " 2>/dev/null");
    SubjectAltNames names;
    // "X509v3 Subject Alternative Name: \n    DNS:a, IP Address:10.0.0.1, ..."
    const size_t lineEnd = printed.find('\n');
    if (lineEnd == std::string::npos) return names;
    std::string entries = printed.substr(lineEnd + 1);
    while (!entries.empty() && (entries.back() == '\n' || entries.back() == ' ')) entries.pop_back();
    size_t start = entries.find_first_not_of(' ');
    while (start != std::string::npos && start < entries.size()) {
        size_t end = entries.find(", ", start);
        if (end == std::string::npos) end = entries.size();
        const std::string entry = entries.substr(start, end - start);
        if (entry.rfind("DNS:", 0) == 0) names.dns.push_back(entry.substr(4));
        if (entry.rfind("IP Address:", 0) == 0) {
            const std::string text = entry.substr(11);
            unsigned char bytes[16];
            const bool v6 = text.find(':') != std::string::npos;
            if (inet_pton(v6 ? AF_INET6 : AF_INET, text.c_str(), bytes) == 1) {
                names.addresses.emplace_back(reinterpret_cast<const char*>(bytes), v6 ? 16 : 4);
            } else {
                ADD_FAILURE() << "the command line lists an address it does not spell: " << entry;
            }
        }
        start = end + 2;
    }
    return names;
}

// Each value with all its bytes.
inline std::vector<std::string> byteStrings(const ubxc::vector<ubxc::basic_string<char>>& values) {
    std::vector<std::string> out;
    for (size_t i = 0; i < values.size(); ++i) out.emplace_back(values[i].c_str(), values[i].size());
    return out;
}

// getDNSNames and getIPAddresses of certificate against the command line's
// lists for its PEM file; each output is cleared before it is filled.
inline void expectSubjectAltNamesOf(const Certificate& certificate, const std::string& pemFile,
                                    ubxc::allocator& allocator) {
    const SubjectAltNames expected = subjectAltNamesOf(pemFile);
    ubxc::vector<ubxc::basic_string<char>> values(allocator);
    values.push_back(ubxc::basic_string<char>("stale", allocator));
    certificate.getDNSNames(values);
    EXPECT_EQ(expected.dns, byteStrings(values));
    values.push_back(ubxc::basic_string<char>("stale", allocator));
    certificate.getIPAddresses(values);
    EXPECT_EQ(expected.addresses, byteStrings(values));
}

} // namespace Crypto::X509::test
