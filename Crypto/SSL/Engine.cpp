// The engine steps shared by both back ends: the dispatch of wrap and
// unwrap between handshake and record protection, and the check that the
// server certificate names the host the client wanted.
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

} // namespace

Engine::Result Engine::wrap(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    const Result status = getHandshakeStatus();
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "ENTER Engine::wrap: handshake status=", static_cast<int>(status));
    if (status == Failed) return Failed;
    if (established(status)) {
        traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                    "ENTER Engine::wrap: calling encrypt");
        return encrypt(input, inputLength, output, outputLength);
    }
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "ENTER Engine::wrap: calling evaluate");
    return evaluate(input, inputLength, output, outputLength);
}

Engine::Result Engine::unwrap(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    const Result status = getHandshakeStatus();
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "ENTER Engine::unwrap: handshake status=", static_cast<int>(status));
    if (status == Failed) return Failed;
    if (established(status)) return decrypt(input, inputLength, output, outputLength);
    return evaluate(input, inputLength, output, outputLength);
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

bool Engine::nameMatches(const Name& target, const Name& name) {
    if (name.empty() || !isWholeText(name)) return false;
    if (checkForValidWildcard(name.c_str())) {
        return validateHostName_withWildCard(target.c_str(), name.c_str());
    }
    return asciiCaseEqual(std::string_view(name.c_str(), name.size()),
                          std::string_view(target.c_str(), target.size()));
}

void Engine::validateHostName() {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "ENTER Engine::validateHostName");
    const ubxc::basic_string<char>& target = getConfiguration()->getTargetPrincipalName();
    CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: target principal name=", target.c_str());
    if (target.empty()) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Engine::validateHostName: no host name provided!");
        throwValidation("no host name provided");
    }
    if (std::strcmp(target.c_str(), "*") == 0) return;
    X509::CertificateHndl certificate = getPeerCertificate();
    if (!certificate.is_valid()) throwValidation("could not access peer certificate");

    ubxc::allocator& allocator = getAllocator();
    ubxc::vector<Name> dnsNames(allocator);
    certificate->getDNSNames(dnsNames);
    bool matched = false;
    Name nameList(allocator);
    for (size_t i = 0; i < dnsNames.size(); ++i) {
        const Name name = shown(dnsNames[i], allocator);
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: DNS name in cert=", name.c_str());
        if (!matched) matched = nameMatches(target, dnsNames[i]);
        if (!nameList.empty()) nameList.append(", ");
        nameList.append(name.c_str());
    }
    if (matched) return;

    // The common name stands for a host only in a certificate without DNS
    // names (RFC 6125, 6.4.4); otherwise the refusal still names it.
    Name commonName(allocator);
    X509::PrincipalHndl subject = certificate->getSubject();
    ubxc::smart_ptr<Name> subjectCommonName;
    if (subject.is_valid()) subjectCommonName = subject->getCommonName(allocator);
    if (subjectCommonName.is_valid()) commonName = shown(*subjectCommonName, allocator);
    if (dnsNames.empty()) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: common name in cert=", commonName.c_str());
        if (subjectCommonName.is_valid() && nameMatches(target, *subjectCommonName)) return;
    }

    Name message(allocator);
    message.append("host name '");
    message.append(target.c_str());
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
