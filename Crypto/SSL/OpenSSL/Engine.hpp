// The OpenSSL back end's TLS engine: one SSL object per connection, driven
// through two memory BIOs so that OpenSSL never touches the socket. The
// filter hands it whole records and sends what it returns. Outputs point
// into the engine's two preallocated buffers and stay valid until its next
// step. Used by one thread at a time.
#pragma once

#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "Crypto/SSL/Context.hpp"
#include "Crypto/SSL/OutgoingBytes.hpp"

namespace Crypto::SSL::OpenSSL {

class Engine : public Crypto::SSL::Engine {
public:
    static constexpr size_t kPacketBufferSize = 16384;
    static constexpr size_t kNetBufferSize = kPacketBufferSize + 1024;

    Engine(ContextHndl context, ubxc::allocator& allocator);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Makes the SSL object and its BIOs; false when one cannot be made.
    bool initialize();
    Provider::OpenSSLRAW::SSL* getHandle() const { return m_Handle; }

    Result getHandshakeStatus() const override { return m_HandshakeStatus; }
    size_t getPacketBufferSize() const override { return kPacketBufferSize; }
    ContextHndl getContext() const override { return m_hContext; }
    Configuration* getConfiguration() const override { return m_hContext->getConfiguration(); }
    X509::CertificateHndl getPeerCertificate() const override;
    // The standard name of the negotiated suite (OpenSSL's name when it has none).
    bool getCipherSuite(ubxc::basic_string<char>& suite) override;
    void getErrorDescription(ubxc::basic_string<char>& text) override;
    void cleanErrorStack() override;
    void shutdown(void*& output, size_t& outputLength) override;

protected:
    // Protects application bytes; 301140 when OpenSSL refuses them.
    Result encrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) override;
    // Opens one record; Closed on the peer's close notification, 301141 on
    // an error or alert.
    Result decrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) override;

    // One handshake step: SSL_connect for the initiator, SSL_accept for
    // the acceptor; the initiator checks the host name at the end.
    Result handshakeStep(const void* input, size_t inputLength, void*& output, size_t& outputLength);

private:
    // All records OpenSSL wrote, into m_NetData; 0 when none.
    size_t collectOutput();
    bool setSNIClientName();
    void traceError(const char* function, const char* opensslFunction);
    [[noreturn]] void failHandshake(const ubxc::impl::ErrorCodeImpl& code, const char* trace, const char* text);
    const char* roleName() const { return getType() == TypeInitiator ? "Initiator" : "Acceptor"; }

    Provider::OpenSSLRAW::SSL* m_Handle;
    Provider::OpenSSLRAW::BIO* m_ReadBIO;
    Provider::OpenSSLRAW::BIO* m_WriteBIO;
    ContextHndl m_hContext;
    Provider::OpenSSL& m_API;
    unsigned char* m_AppData;
    OutgoingBytes m_NetData;
    Result m_HandshakeStatus;
    uint64_t m_SslError;
};

// The engine of each role.
using Initiator = EngineRole<Engine, Engine::TypeInitiator>;
using Acceptor = EngineRole<Engine, Engine::TypeAcceptor>;

// The standard name of an OpenSSL suite name, or the name itself.
const char* standardCipherSuiteName(const char* opensslName);

} // namespace Crypto::SSL::OpenSSL
