// The stream over the plain client socket; the interface it shares with
// the TLS filter is Crypto/SSL/RawStream.hpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/uio.h>

#include "Crypto/SSL/RawStream.hpp"
#include "Interfaces/KELDOR/impl/transport/SimpleClientSocket.hpp"

namespace Communication::Raw {

// The stream over a plain TCP socket.
class ClientSocket : public Stream {
public:
    void connect() override {}
    void accept(const void*, size_t) override {}
    size_t send(const void* data, size_t length, int64_t& sendtime) override {
        m_Socket.send(data, length, sendtime);
        return length;
    }
    size_t send(const iovec* iov, size_t count, int64_t& sendtime) override {
        m_Socket.sendv(iov, count, sendtime);
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) total += iov[i].iov_len;
        return total;
    }
    size_t receive(void* data, size_t length, int64_t& receivetime) override {
        return m_Socket.recv(data, length, true, receivetime);
    }
    size_t receive(void* data, size_t length, Mode mode, int64_t& receivetime) override {
        if (mode == ModeNonBlocking) {
            receivetime = 0;
            return 0;
        }
        return receive(data, length, receivetime);
    }
    void shutdown() override {}
    Mode getMode() override { return ModeBlocking; }
    bool isEncrypted() override { return false; }
    void waitMessage(size_t) override {}
    void setTimeout(unsigned int timeout) override { m_Socket.setTimeout(timeout); }

    // The socket itself, for what the stream interface does not cover:
    // connecting to an address, its peer's address, aborting and closing.
    Network::SimpleClientSocket& socket() { return m_Socket; }

private:
    Network::SimpleClientSocket m_Socket;
};

}  // namespace Communication::Raw
