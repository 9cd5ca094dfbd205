// A TCP client socket: connect with a time-out, exact and partial receives,
// sends that never raise SIGPIPE; every failure is a thrown network error.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <sys/uio.h>

#include "Interfaces/KELDOR/impl/transport/Address.hpp"
#include "ubx/base/refcounted.hpp"

namespace Network {

// Used by one thread at a time. Another thread may only request an abort
// (`m_aborted`), shut the socket down (`shutdown`) or close the descriptor
// (`close`) while an operation runs. A shutdown from another thread and a
// close must be ordered by the owner's lock: a shutdown after the close
// would reach whatever the freed number names by then.
class SimpleClientSocket : public ubxc::non_copyable {
public:
    static constexpr unsigned NoTimeout = 0xFFFFFFFFu;

    SimpleClientSocket();
    ~SimpleClientSocket();

    // Opens the descriptor and connects it; `timeout` in ms, NoTimeout blocks.
    // A failure closes the descriptor again, holding `closeLock` when one is
    // given: the lock under which another thread shuts the socket down, so
    // that the shutdown never reaches the number once it is freed.
    void connect(const Address& remoteAddress, unsigned int timeout, std::mutex* closeLock = nullptr);
    void close();
    // Shuts both directions down, which wakes a call blocked in another
    // thread; the descriptor stays open until close.
    void shutdown();
    bool isConnected() const { return m_handle != -1; }

    // Receives into buffer: with allowPartial, what the first successful call
    // delivered; otherwise exactly `size` bytes. Times are added in microseconds.
    size_t recv(void* buffer, size_t size, bool allowPartial, int64_t& receivetime);
    void send(const void* buffer, size_t size, int64_t& sendtime);
    // Gathered send of all bytes; the caller's array is left unchanged.
    void sendv(const iovec* iov, size_t numbuffers, int64_t& sendtime);

    void setKeepAlive();
    void setNoDelay();
    void setSendTimeout(unsigned int ms);
    void setReceiveTimeout(unsigned int ms);
    void disableTimeouts();

    void getRemoteAddress(ubxc::basic_string<char>& address) const;
    void getRemoteCanonicalAddress(ubxc::basic_string<char>& address) const;

    [[noreturn]] void systemCallFailed(const char* call, int sysrc);

    int getHandle() const { return m_handle; }
    const Address& getRemoteAddress() const { return m_remoteAddress; }
    // The time-out of the next connect in ms (NoTimeout: none).
    void setTimeout(unsigned int ms) { m_timeout = ms; }
    // A limit over a run of operations (a handshake of several reads and
    // writes), `ms` from now: every send and receive also ends by it, with a
    // time-out. NoTimeout lifts it.
    void setOverallLimit(unsigned int ms);
    // Called from another thread: the blocked or next call fails as aborted.
    void markAborted() { m_aborted = true; }

private:
    // Another thread may close the descriptor or mark an abort while an
    // operation runs: both are atomic, and the descriptor is closed once.
    std::atomic<int> m_handle;
    Address m_localAddress;
    Address m_remoteAddress;
    Address m_connectAddress;
    std::atomic<bool> m_aborted;
    unsigned int m_timeout;
    unsigned int m_overallLimit = NoTimeout;
    uint64_t m_overallLimitAt = 0;  // in ms of the monotonic clock
    ubxc::allocator_handle m_allocator;

    // The time-out of the next send or receive: the socket's, shortened to
    // what is left of the overall limit (which, once over, throws).
    unsigned int operationTimeout() const;

    // The closes of a failed connect, under its caller's lock (if any).
    void closeInConnect(std::mutex* closeLock);
    [[noreturn]] void closeAfterFailure(const char* call, int sysrc, std::mutex* closeLock);
    void clearTimeoutsAfterFailure();
    // 0xFFFFFFFF sets zero, which the socket takes as no time-out.
    void setTimeoutOption(int option, const char* call, unsigned int ms);
};

[[noreturn]] void throwSocketTimeout(int timeout);
[[noreturn]] void throwSocketShutdown();
// One send call with MSG_NOSIGNAL, repeated on EAGAIN/ENOMEM (after a yield)
// and on EINTR unless aborted; the count sent or -1.
long safe_write(int fd, const void* buffer, size_t size, const std::atomic<bool>& aborted);

}  // namespace Network
