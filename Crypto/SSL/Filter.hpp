// Crypto::SSL::Filter: a stream that carries TLS over another stream (its
// predecessor, in practice the client socket). It frames TLS records on the
// wire, feeds whole records to a TLS engine of the context that the
// configuration provides, and moves the engine's output to the predecessor.
// The initiator runs the client handshake, the acceptor the server one.
//
// Ownership: the filter holds counted handles to its configuration, context
// and engine; it never owns the predecessor, which must outlive it. It is
// allocated from the allocator given to create and destroyed by its
// creator. No lock: one filter belongs to one connection, whose own mutex
// serialises its use.
#pragma once

#include "Crypto/Common/Buffer.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"
#include "Crypto/SSL/RawStream.hpp"

namespace Crypto::SSL {

class Filter : public Communication::Raw::Filter {
public:
    enum Type { TypeInitiator = 0, TypeAcceptor = 1 };
    class Initiator;
    class Acceptor;

    // A new initiator or acceptor from allocator; null for another type.
    // Throws when the configuration cannot give the context.
    static Filter* create(Communication::Raw::Stream* predecessor, Type type, ContextType contextType,
                          ConfigurationHndl configuration, ubxc::allocator& allocator);
    // The same over the process-wide default configuration.
    static Filter* create(Communication::Raw::Stream* predecessor, Type type, ContextType contextType,
                          ubxc::allocator& allocator);

    // Sends the close notification unless shut down already.
    ~Filter() override;
    Filter(const Filter&) = delete;
    Filter& operator=(const Filter&) = delete;

    // Returns length, or 0 when the peer closed while the engine needed to read.
    size_t send(const void* data, size_t length, int64_t& sendtime) override;
    size_t send(const iovec* iov, size_t count, int64_t& sendtime) override;
    // 1 to length decrypted bytes, or 0 when the peer closed (or, before the
    // handshake, when there is nothing to read).
    size_t receive(void* data, size_t length, int64_t& receivetime) override;
    // Non-blocking: only bytes already decrypted, never the network.
    size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) override;
    // Sends the close notification once; later operations throw.
    void shutdown() override;
    bool isEncrypted() override { return true; }
    void waitMessage(size_t timeout) override;
    void setTimeout(unsigned int timeout) override { m_Timeout = timeout; }
    virtual EngineHndl getEngine() { return m_hEngine; }

    Type getType() const { return m_Type; }
    ubxc::allocator& getAllocator() const { return m_Allocator; }
    const ContextHndl& getContext() const { return m_hContext; }

protected:
    Filter(Communication::Raw::Stream* predecessor, ContextType contextType, ConfigurationHndl configuration,
           Type type, ubxc::allocator& allocator);

    // Throws "Filter: called <operation> after shutdown!" once shut down.
    void checkNotShutdown(const char* operation) const;
    // Writes all n bytes through the predecessor.
    void rawSend(const void* data, size_t n, int64_t& time);
    // Exactly n bytes (those read ahead first), or 0 when the peer closed
    // first.
    size_t rawReceive(void* data, size_t n, int64_t& time);
    // The next whole record (header and body), in the read-ahead buffer and
    // valid until the next read; false when the peer closed.
    bool nextRecord(const unsigned char*& record, size_t& length, int64_t& time);
    // The context's name for traces and texts.
    const char* contextName() const;
    // The key store name for the entry trace (empty when none).
    const char* keyStoreName() const;

    ConfigurationHndl m_hConfiguration;
    ContextHndl m_hContext;
    EngineHndl m_hEngine;
    Crypto::Buffer m_AppData;
    ubxc::allocator& m_Allocator;
    Type m_Type;
    unsigned int m_Timeout;
    bool m_ShutdownAlreadyCalled;

private:
    // The engine's status, after refusing a failed engine.
    Engine::Result establishedStatus() const;
    // Encrypts and sends data in pieces of the engine's packet size; false
    // when the peer closed while the engine needed to read.
    bool sendPieces(const unsigned char* data, size_t length, int64_t& sendtime);
    size_t serveAppData(void* data, size_t length);
    // At least n bytes in the read-ahead buffer; false when the peer closed
    // first.
    bool fill(size_t n, int64_t& time);

    // Bytes read from the predecessor and not used yet: each read asks for
    // as much as fits, so that records usually cost one read, not two.
    unsigned char* m_ReadAhead = nullptr;
    size_t m_ReadAheadSize = 0;
    size_t m_ReadStart = 0;
    size_t m_ReadEnd = 0;
};

class FilterWithStepByStepHandshake : public Filter {
public:
    enum ClientHandshakePhase {
        ClientHandshakePhase_ALL = 0,
        ClientHandshakePhase_ONE = 1,
        ClientHandshakePhase_TWO = 2,
        ClientHandshakePhase_THREE = 3
    };
    enum ServerHandshakePhase { ServerHandshakePhase_ALL = 0, ServerHandshakePhase_ONE = 1, ServerHandshakePhase_TWO = 2 };

    void connect() override { connect(ClientHandshakePhase_ALL); }
    void accept(const void* data, size_t length) override { accept(data, length, ServerHandshakePhase_ALL); }
    // Runs the client handshake up to phase.
    virtual void connect(ClientHandshakePhase phase) = 0;
    // Runs the server handshake up to phase; data are bytes of the client's
    // first flight already read from the predecessor.
    virtual void accept(const void* data, size_t length, ServerHandshakePhase phase) = 0;

protected:
    using Filter::Filter;
};

class Filter::Initiator : public FilterWithStepByStepHandshake {
public:
    Initiator(Communication::Raw::Stream* predecessor, ContextType contextType, ConfigurationHndl configuration,
              ubxc::allocator& allocator)
        : FilterWithStepByStepHandshake(predecessor, contextType, configuration, TypeInitiator, allocator) {}
    using FilterWithStepByStepHandshake::accept;
    using FilterWithStepByStepHandshake::connect;
    void connect(ClientHandshakePhase phase) override;
    // The server handshake is not the initiator's: it only refuses after shutdown.
    void accept(const void*, size_t, ServerHandshakePhase) override { checkNotShutdown("accept"); }

private:
    void createEngine();
    // Sends one flight; a predecessor's exception is traced and passed on.
    void sendFlight(const void* output, size_t length, int64_t& time);
    // The server's next record into record; throws when the peer closed.
    void receiveServerRecord(Crypto::Buffer& record, int64_t& time);
};

class Filter::Acceptor : public FilterWithStepByStepHandshake {
public:
    Acceptor(Communication::Raw::Stream* predecessor, ContextType contextType, ConfigurationHndl configuration,
             ubxc::allocator& allocator)
        : FilterWithStepByStepHandshake(predecessor, contextType, configuration, TypeAcceptor, allocator) {}
    using FilterWithStepByStepHandshake::accept;
    using FilterWithStepByStepHandshake::connect;
    // The client handshake is not the acceptor's: it only refuses after shutdown.
    void connect(ClientHandshakePhase) override { checkNotShutdown("connect"); }
    void accept(const void* data, size_t length, ServerHandshakePhase phase) override;

private:
    // The client's next record, from the caller's bytes first.
    void receiveClientRecord(Crypto::Buffer& record, const unsigned char*& pending, size_t& remaining, int64_t& time);
};

} // namespace Crypto::SSL
