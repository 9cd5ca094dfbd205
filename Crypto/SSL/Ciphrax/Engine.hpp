// The Ciphrax back end's TLS engine: one library connection per TLS
// session, reading the peer's bytes from one memory buffer object and
// writing its own to another, so the library never touches the socket.
// Outputs point into the engine's two buffers and stay valid until its
// next step. Used by one thread at a time.
#pragma once

#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/SSL/Ciphrax/Util.hpp"
#include "Crypto/SSL/Context.hpp"
#include "Crypto/SSL/OutgoingBytes.hpp"

namespace Crypto::SSL::Ciphrax {

class Engine : public Crypto::SSL::Engine {
public:
    static constexpr size_t kPacketBufferSize = 16384;
    static constexpr size_t kNetBufferSize = kPacketBufferSize + 1024;

    Engine(ContextHndl context, ubxc::allocator& allocator);
    ~Engine() override;
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Makes the connection and its buffers; false (with a trace) on failure.
    bool initialize();

    Result getHandshakeStatus() const override { return m_HandshakeStatus; }
    size_t getPacketBufferSize() const override { return kPacketBufferSize; }
    ContextHndl getContext() const override { return m_hContext; }
    Configuration* getConfiguration() const override { return m_hContext->getConfiguration(); }
    X509::CertificateHndl getPeerCertificate() const override;
    bool getCipherSuite(ubxc::basic_string<char>& suite) override;
    void getErrorDescription(ubxc::basic_string<char>& text) override;
    void cleanErrorStack() override;
    void shutdown(void*& output, size_t& outputLength) override;

    // All outgoing bytes the library holds, into the network buffer.
    size_t readOutgoing();
    // Moves pending outgoing bytes into the network buffer; false when none.
    bool checkForDataToSend(void*& output, size_t& outputLength);

protected:
    // Protects application bytes; 301140 on a library failure, Closed when
    // the connection is gone, NeedUnwrap when the library must read first.
    Result encrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) override;
    // Opens records; Ok with no output when they held no application data.
    Result decrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) override;
    // One handshake step of either role.
    Result handshakeStep(const void* input, size_t inputLength, void*& output, size_t& outputLength);

private:
    bool setSNIClientName();
    void traceHandshakeStart();
    void traceHandshakeFinished(const char* result);
    [[noreturn]] void failRecord(const char* prefix, const char* message, int number, size_t inputLength, int code,
                                 int cause);
    [[noreturn]] void failHandshake(const char* prefix);
    const char* typeName() const { return convertContextTypeToString(m_hContext->getContextType()); }

    void* m_Handle;
    void* m_ReadBIO;
    void* m_WriteBIO;
    ContextHndl m_hContext;
    Provider::CiphraxLib& m_API;
    unsigned char* m_AppData;
    OutgoingBytes m_NetData;
    Result m_HandshakeStatus;
    int m_SslError;
    Util m_Util;
};

// The engine of each role.
using Initiator = EngineRole<Engine, Engine::TypeInitiator>;
using Acceptor = EngineRole<Engine, Engine::TypeAcceptor>;

} // namespace Crypto::SSL::Ciphrax
