// A byte stream (the interface the TLS filter runs over) over one connected
// socket descriptor, which it owns and closes. Sends write everything or
// throw, as the client socket's do; receives return what one recv gives,
// 0 at the end of the stream or on an error.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include "Crypto/SSL/RawStream.hpp"
#include "ubx/base/stdexcept.hpp"

namespace keldor::test {

class SocketStream : public Communication::Raw::Stream {
public:
    explicit SocketStream(int fd) : m_fd(fd) {}
    ~SocketStream() override { ::close(m_fd); }
    SocketStream(const SocketStream&) = delete;
    SocketStream& operator=(const SocketStream&) = delete;

    void connect() override {}
    void accept(const void*, size_t) override {}
    size_t send(const void* data, size_t length, int64_t&) override {
        size_t done = 0;
        while (done < length) {
            const ssize_t n = ::send(m_fd, static_cast<const char*>(data) + done, length - done, MSG_NOSIGNAL);
            if (n <= 0) ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "send on the test socket failed"));
            done += static_cast<size_t>(n);
        }
        return done;
    }
    size_t send(const iovec*, size_t, int64_t&) override { return 0; }
    size_t receive(void* data, size_t length, int64_t&) override {
        const ssize_t n = ::recv(m_fd, data, length, 0);
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
    size_t receive(void* data, size_t length, Mode, int64_t& time) override { return receive(data, length, time); }
    void shutdown() override { ::shutdown(m_fd, SHUT_RDWR); }
    Mode getMode() override { return ModeBlocking; }
    bool isEncrypted() override { return false; }
    void waitMessage(size_t) override {}

private:
    int m_fd;
};

}  // namespace keldor::test
