// The engine's check that the server certificate names the host the client
// wanted: a host name against the DNS names (wildcards included) and, in a
// certificate without them, the common name; an address against the IP
// addresses by their bytes, and against the names by their text.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto::SSL {

namespace {

using Name = ubxc::basic_string<char>;

[[noreturn]] void throwValidation(const char* text) {
    ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorSSLCertificateValidation());
    error << ubxc::msgarg_text("ErrorText", text);
    ubxc::tThrow(error);
}

char foldAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Equal in length and in every character, the letters A to Z in either case.
bool asciiCaseEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (foldAscii(a[i]) != foldAscii(b[i])) return false;
    }
    return true;
}

// A name whose text ends before its length (a NUL inside) names no host:
// "localhost\0.other.test" must not pass for "localhost".
bool isWholeText(const Name& name) { return std::strlen(name.c_str()) == name.size(); }

// A certificate name for traces and messages, each NUL written as "\0".
Name shown(const Name& name, ubxc::allocator& allocator) {
    Name text(allocator);
    const char* bytes = name.c_str();
    for (size_t i = 0; i < name.size(); ++i) {
        if (bytes[i] == '\0') {
            text.append("\\0");
        } else {
            text.append(bytes + i, 1);
        }
    }
    return text;
}

// A certificate's IP address for traces and messages: dotted for IPv4,
// RFC 5952 text for IPv6; an entry of another length names its length.
Name shownAddress(const Name& address, ubxc::allocator& allocator) {
    char text[INET6_ADDRSTRLEN] = "";
    const int family = address.size() == 4 ? AF_INET : address.size() == 16 ? AF_INET6 : AF_UNSPEC;
    if (family != AF_UNSPEC && inet_ntop(family, address.c_str(), text, sizeof text) != nullptr) {
        return Name(text, allocator);
    }
    Name invalid("<IP address of ", allocator);
    char count[24];
    std::snprintf(count, sizeof count, "%zu bytes>", address.size());
    invalid.append(count);
    return invalid;
}

// The host the client wants: the name compared with the certificate's
// names, and, when the resolver reads that name as a numeric address, the
// address's bytes in network order.
struct Target {
    std::string_view name;
    Name address;
    bool isAddress() const { return !address.empty(); }
};

// An IPv6 literal may come in brackets, as in a URL; the name is then the
// literal without them. Every form the resolver takes as a numeric address
// is one (also "127.1", as the connect reads it).
Target targetOf(const Name& configured, ubxc::allocator& allocator) {
    Target target{std::string_view(configured.c_str(), configured.size()), Name(allocator)};
    std::string_view literal = target.name;
    const bool bracketed = literal.size() > 2 && literal.front() == '[' && literal.back() == ']';
    if (bracketed) literal = literal.substr(1, literal.size() - 2);
    const Name text(literal.data(), literal.size(), allocator);
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_family = bracketed ? AF_INET6 : AF_UNSPEC;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0) return target;
    if (found->ai_family == AF_INET) {
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
        target.address.assign(reinterpret_cast<const char*>(&ipv4->sin_addr), sizeof ipv4->sin_addr);
    } else if (found->ai_family == AF_INET6) {
        const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(found->ai_addr);
        target.address.assign(reinterpret_cast<const char*>(&ipv6->sin6_addr), sizeof ipv6->sin6_addr);
    }
    freeaddrinfo(found);
    if (target.isAddress()) target.name = literal;
    return target;
}

} // namespace

bool Engine::nameMatches(std::string_view target, bool targetIsAddress, const Name& name) {
    if (name.empty() || !isWholeText(name)) return false;
    if (checkForValidWildcard(name.c_str())) {
        // An address is matched exactly, never by a wildcard (RFC 2818,
        // 3.1); a host name's text is the whole configured text, so it ends
        // where its C string does.
        return !targetIsAddress && validateHostName_withWildCard(target.data(), name.c_str());
    }
    return asciiCaseEqual(std::string_view(name.c_str(), name.size()), target);
}

bool Engine::checkForValidWildcard(const char* name) {
    const char* star = std::strchr(name, '*');
    if (star == nullptr || std::strchr(star + 1, '*') != nullptr) return false;
    const char* dot = std::strchr(name, '.');
    if (dot != star + 1) return false;
    // At least two labels after the wildcard's label: "*.com" would match
    // every host of a top-level domain.
    const char* rest = dot + 1;
    const char* secondDot = std::strchr(rest, '.');
    return secondDot != nullptr && secondDot != rest && secondDot[1] != '\0';
}

bool Engine::validateHostName_withWildCard(const char* hostName, const char* pattern) {
    const std::string_view host(hostName);
    const std::string_view patternText(pattern);
    const size_t star = patternText.find('*');
    if (star == std::string_view::npos) return false;
    // The host's first label must begin with the pattern's text before "*".
    if (host.size() < star || !asciiCaseEqual(host.substr(0, star), patternText.substr(0, star))) {
        return false;
    }
    const size_t patternDot = patternText.find('.');
    const size_t hostDot = host.find('.');
    if (patternDot == std::string_view::npos || hostDot == std::string_view::npos) return false;
    // The host's first label must still cover the prefix.
    if (hostDot < star) return false;
    return asciiCaseEqual(patternText.substr(patternDot), host.substr(hostDot));
}

void Engine::validateHostName() {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "ENTER Engine::validateHostName");
    const ubxc::basic_string<char>& configured = getConfiguration()->getTargetPrincipalName();
    CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: target principal name=", configured.c_str());
    if (configured.empty()) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Engine::validateHostName: no host name provided!");
        throwValidation("no host name provided");
    }
    if (std::strcmp(configured.c_str(), "*") == 0) return;
    X509::CertificateHndl certificate = getPeerCertificate();
    if (!certificate.is_valid()) throwValidation("could not access peer certificate");

    ubxc::allocator& allocator = getAllocator();
    const Target target = targetOf(configured, allocator);
    bool matched = false;
    Name nameList(allocator);
    auto listName = [&](const Name& name) {
        if (!nameList.empty()) nameList.append(", ");
        nameList.append(name.c_str());
    };
    ubxc::vector<Name> dnsNames(allocator);
    certificate->getDNSNames(dnsNames);
    for (size_t i = 0; i < dnsNames.size(); ++i) {
        const Name name = shown(dnsNames[i], allocator);
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: DNS name in cert=", name.c_str());
        if (!matched) matched = nameMatches(target.name, target.isAddress(), dnsNames[i]);
        listName(name);
    }
    // An address matches an entry with the same bytes: ::1 and
    // 0:0:0:0:0:0:0:1 are one address.
    ubxc::vector<Name> addresses(allocator);
    certificate->getIPAddresses(addresses);
    for (size_t i = 0; i < addresses.size(); ++i) {
        const Name address = shownAddress(addresses[i], allocator);
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: IP address in cert=", address.c_str());
        if (!matched) matched = target.isAddress() && addresses[i] == target.address;
        listName(address);
    }
    if (matched) return;

    // The common name stands for a host only in a certificate without DNS
    // names (RFC 6125, 6.4.4), and for an address only in one without IP
    // addresses as well; otherwise the refusal still names it.
    Name commonName(allocator);
    X509::PrincipalHndl subject = certificate->getSubject();
    ubxc::smart_ptr<Name> subjectCommonName;
    if (subject.is_valid()) subjectCommonName = subject->getCommonName(allocator);
    if (subjectCommonName.is_valid()) commonName = shown(*subjectCommonName, allocator);
    if (dnsNames.empty() && !(target.isAddress() && !addresses.empty())) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: common name in cert=", commonName.c_str());
        if (subjectCommonName.is_valid() && nameMatches(target.name, target.isAddress(), *subjectCommonName)) {
            return;
        }
    }

    Name message(allocator);
    message.append("host name '");
    message.append(configured.c_str());
    if (nameList.empty()) {
        message.append("' does not match name in certificate '");
    } else {
        message.append("' does not match names in certificate: '");
        message.append(nameList.c_str());
        message.append(", ");
    }
    message.append(commonName.c_str());
    message.append("'");
    CRYPTO_TRACE(Diagnose::Trace_Error, message.c_str());
    throwValidation(message.c_str());
}

} // namespace Crypto::SSL
