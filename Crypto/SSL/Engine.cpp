// The engine steps shared by both back ends: the dispatch of wrap and
// unwrap between handshake and record protection, and the check that the
// server certificate names the host the client wanted.
#include <cstring>

#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto::SSL {

namespace {

[[noreturn]] void throwValidation(const char* text) {
    ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorSSLCertificateValidation());
    error << ubxc::msgarg_text("ErrorText", text);
    ubxc::tThrow(error);
}

bool asciiCaseEqual(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
        if (x == '\0') return true;
    }
    return true;
}

bool asciiCaseEqual(const char* a, const char* b) {
    const size_t n = std::strlen(a);
    return n == std::strlen(b) && asciiCaseEqual(a, b, n);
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
    const char* star = std::strchr(pattern, '*');
    if (star == nullptr) return false;
    const size_t prefix = static_cast<size_t>(star - pattern);
    if (prefix > 0 && (std::strlen(hostName) < prefix || !asciiCaseEqual(hostName, pattern, prefix))) return false;
    const char* patternRest = std::strchr(pattern, '.');
    const char* hostRest = std::strchr(hostName, '.');
    if (patternRest == nullptr || hostRest == nullptr) return false;
    // The host's first label must still cover the prefix.
    if (static_cast<size_t>(hostRest - hostName) < prefix) return false;
    return asciiCaseEqual(patternRest, hostRest);
}

bool Engine::nameMatches(const char* target, const char* name) {
    if (checkForValidWildcard(name)) return validateHostName_withWildCard(target, name);
    return asciiCaseEqual(name, target);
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
    ubxc::vector<ubxc::basic_string<char>> dnsNames(allocator);
    certificate->getDNSNames(dnsNames);
    bool matched = false;
    ubxc::basic_string<char> nameList(allocator);
    for (size_t i = 0; i < dnsNames.size(); ++i) {
        const char* name = dnsNames[i].c_str();
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: DNS name in cert=", name);
        if (!matched) matched = nameMatches(target.c_str(), name);
        if (!nameList.empty()) nameList.append(", ");
        nameList.append(name);
    }
    ubxc::smart_ptr<ubxc::basic_string<char>> commonName;
    if (!matched) {
        X509::PrincipalHndl subject = certificate->getSubject();
        if (subject.is_valid()) commonName = subject->getCommonName(allocator);
        const char* cn = commonName.is_valid() ? commonName->c_str() : "";
        CRYPTO_TRACE(Diagnose::Trace_Debug, "validateHostName: common name in cert=", cn);
        matched = cn[0] != '\0' && nameMatches(target.c_str(), cn);
    }
    if (matched) return;

    const char* cn = commonName.is_valid() ? commonName->c_str() : "";
    ubxc::basic_string<char> message(allocator);
    message.append("host name '");
    message.append(target.c_str());
    if (nameList.empty()) {
        message.append("' does not match name in certificate '");
    } else {
        message.append("' does not match names in certificate: '");
        message.append(nameList.c_str());
        message.append(", ");
    }
    message.append(cn);
    message.append("'");
    CRYPTO_TRACE(Diagnose::Trace_Error, message.c_str());
    throwValidation(message.c_str());
}

} // namespace Crypto::SSL
