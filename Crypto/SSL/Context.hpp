// The abstract TLS context and engine through which the TLS filter and the
// crypto configuration use a back end, with their enumerations.
//
// A context is one back end's prepared TLS setup for one context type; it
// makes one engine per connection. The configuration caches contexts, so a
// context is shared read-only by all engines after initialize(); an engine
// serves one connection and is used by one thread at a time. Neither takes
// locks.
#pragma once

#include <cstddef>
#include <string_view>

#include "Crypto/Provider/ProviderTypes.hpp"
#include "Crypto/X509/Certificate.hpp"
#include "ubx/base/refcounted.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/string.hpp"

namespace Crypto {
class Configuration;
}

namespace Crypto::SSL {

enum ContextType { EXTERNAL = 0, INTERNAL = 1, SMART_DATA_ACCESS = 2, DATABASE_REPLICATION = 3, HTTPS = 4 };
enum ProtocolVersion { SSL30 = 0, TLS10 = 1, TLS11 = 2, TLS12 = 3, HIGHEST_AVAILABLE = 4 };

// The name of a context type in trace and error texts ("INVALID" for an
// unknown value).
const char* convertContextTypeToString(ContextType type);

class Context;
using ContextHndl = ubxc::smartptr_handle<Context>;

class Engine : public ubxc::allocated_refcounted {
public:
    enum Type { TypeInitiator = 0, TypeAcceptor = 1 };
    enum Result {
        Ok = 0,
        Initializing = 1,
        Closed = 2,
        BufferOverflow = 3,
        BufferUnderflow = 4,
        NotHandshaking = 5,
        Finished = 6,
        NeedUnwrap = 7, // the engine needs bytes from the peer
        NeedWrap = 8,   // the engine has bytes for the peer
        // The handshake failed: every later step is refused. (Distinct from
        // NotHandshaking, which the filter takes for an established session.)
        Failed = 9
    };
    // True for the results that mean the handshake is over and records flow.
    static bool established(Result status) { return status == NotHandshaking || status == Finished; }

    explicit Engine(ubxc::allocator& allocator) : ubxc::allocated_refcounted(allocator) {}

    virtual Result getHandshakeStatus() const = 0;
    // The most application bytes that one encrypt takes.
    virtual size_t getPacketBufferSize() const = 0;
    virtual ContextHndl getContext() const = 0;
    virtual Configuration* getConfiguration() const = 0;
    // Empty when the peer sent none.
    virtual X509::CertificateHndl getPeerCertificate() const = 0;
    virtual bool getCipherSuite(ubxc::basic_string<char>& suite) = 0;
    virtual Type getType() const = 0;
    virtual void getErrorDescription(ubxc::basic_string<char>& text) = 0;
    virtual void cleanErrorStack() = 0;
    // The close notification to send; output untouched when there is none.
    virtual void shutdown(void*& output, size_t& outputLength) = 0;

    // Application bytes after the handshake; the peer's last record (maybe
    // none) while it runs. Output points into the engine's memory and stays
    // valid until its next step.
    Result wrap(const void* input, size_t inputLength, void*& output, size_t& outputLength);
    // One complete record from the peer.
    Result unwrap(const void* input, size_t inputLength, void*& output, size_t& outputLength);

protected:
    virtual Result evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength) = 0;
    virtual Result encrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) = 0;
    virtual Result decrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) = 0;

    // Throws 300015 unless the peer certificate names the configured target
    // ("*" takes any peer): one of its DNS names, or its common name when it
    // has no DNS names; an address target (IPv4, IPv6 with or without
    // brackets) one of its IP addresses by its bytes or a name spelling it,
    // never a wildcard, and the common name only when the certificate has
    // neither DNS names nor IP addresses.
    void validateHostName();
    static bool checkForValidWildcard(const char* name);
    static bool validateHostName_withWildCard(const char* hostName, const char* pattern);

private:
    // A DNS or common name of the certificate against the target's text, by
    // length: a name with a NUL inside never matches, nor a wildcard an
    // address. A target that is no address ends where a C string would.
    static bool nameMatches(std::string_view target, bool targetIsAddress, const ubxc::basic_string<char>& name);
};
using EngineHndl = ubxc::smartptr_handle<Engine>;

// A back end's engine in one role: the back end's one handshake step serves
// both roles, and the role names itself.
template <class BackEndEngine, Engine::Type Role>
class EngineRole final : public BackEndEngine {
public:
    using BackEndEngine::BackEndEngine;
    Engine::Type getType() const override { return Role; }

protected:
    Engine::Result evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength) override {
        return this->handshakeStep(input, inputLength, output, outputLength);
    }
};

class Context : public ubxc::allocated_refcounted {
public:
    // Sets the context up from the configuration; throws when it cannot.
    virtual void initialize() = 0;
    // Never empty: a failure is thrown.
    virtual EngineHndl createEngine(Engine::Type type, ubxc::allocator& allocator) = 0;
    virtual Provider::ProviderTypes::Type getProviderType() const = 0;
    virtual X509::CertificateStoreHndl getKeyStore() const = 0;
    virtual void getErrorDescription(ubxc::basic_string<char>& text) = 0;

    Configuration* getConfiguration() const { return m_hConfiguration; }
    ContextType getContextType() const { return m_ContextType; }

protected:
    Context(Crypto::Configuration* configuration, ContextType type, ubxc::allocator& allocator)
        : ubxc::allocated_refcounted(allocator), m_hConfiguration(configuration), m_ContextType(type) {}

    // The configuration that made the context (no reference: it caches us).
    Configuration* m_hConfiguration;
    ContextType m_ContextType;
};

// The settings of one context type out of a configuration.
struct ContextHelper {
    static bool certificateVerificationRequired(const Configuration& configuration, ContextType type);
    static const char* getKeyStoreName(const Configuration& configuration, ContextType type);
    // Null for SMART_DATA_ACCESS, which has no trust store.
    static const char* getTrustStoreName(const Configuration& configuration, ContextType type);
    static bool createSelfSignedCertificate(const Configuration& configuration, ContextType type);
    // The configured suites (may be null or empty).
    static const char* getSSLCipherSuites(const Configuration& configuration, ContextType type);
};

} // namespace Crypto::SSL
