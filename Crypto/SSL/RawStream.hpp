// The byte stream that requests and replies pass (the plain socket, or a
// TLS filter over it), and the filter base: a stream over another stream.
// Declared here, below the connectivity layer, so that the TLS filter can
// be one; the socket stream lives with the socket channel.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>

namespace Communication::Raw {

class Stream {
public:
    enum Mode { ModeBlocking = 0, ModeNonBlocking = 1 };
    virtual ~Stream() = default;
    virtual void connect() = 0;
    virtual void accept(const void* data, size_t length) = 0;
    // Times are added in microseconds.
    virtual size_t send(const void* data, size_t length, int64_t& sendtime) = 0;
    virtual size_t send(const iovec* iov, size_t count, int64_t& sendtime) = 0;
    // Fewer bytes than asked may arrive.
    virtual size_t receive(void* data, size_t length, int64_t& receivetime) = 0;
    virtual size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) = 0;
    virtual void shutdown() = 0;
    virtual Mode getMode() = 0;
    virtual bool isEncrypted() = 0;
    virtual void waitMessage(size_t timeout) = 0;
    // Milliseconds for the next send or receive; 0xFFFFFFFF means none.
    virtual void setTimeout(unsigned int /*timeout*/) {}
};

// A stream over another (its predecessor, not owned).
class Filter : public Stream {
public:
    explicit Filter(Stream* predecessor) : m_Predecessor(predecessor) {}
    Mode getMode() override { return m_Predecessor->getMode(); }
    bool isEncrypted() override { return m_Predecessor->isEncrypted(); }
    Stream* getPredecessor() const { return m_Predecessor; }

protected:
    Stream* m_Predecessor;
};

} // namespace Communication::Raw
