// TCP client socket over POSIX: poll-timed connect, per-call socket
// time-outs for timed sends and receives, MSG_NOSIGNAL on every send.
#include "Interfaces/KELDOR/impl/transport/SimpleClientSocket.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Execution/Context.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/sstream.hpp"

namespace Network {

namespace {

int64_t nowMicros() {
    timeval tv;
    // A clock that cannot be read gives 0, which addElapsed takes into account.
    if (gettimeofday(&tv, nullptr) != 0) return 0;
    return static_cast<int64_t>(tv.tv_sec) * 1000000 + tv.tv_usec;
}

uint64_t nowMillis() {
    timeval tv;
    gettimeofday(&tv, nullptr);
    // The fraction of a millisecond is dropped: 5 s and 1999 us give 5001.
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

void addElapsed(int64_t& total, int64_t start, int64_t end) {
    // The time is added to the total, so an operation made of several system calls reports their
    // sum. An end of 0 from a failed clock read adds nothing to it.
    if (end >= start) total += end - start;
    else if (start > 0 && end > 0) total += INT64_MAX - start + end;
}

// Deadline of one timed send or receive, held as 64 bits and as its low 32 bits.
struct Deadline {
    // The addition is done in 64 bits, so even the largest time-out does not wrap.
    explicit Deadline(unsigned timeout) : at(nowMillis() + timeout) {}
    uint64_t at;
    // Milliseconds left; false once the deadline has passed.
    bool left(unsigned& ms) const {
        uint64_t now = nowMillis();
        // The unsigned 32-bit difference is right even when the low halves wrap between now and
        // the deadline. With at = 0x100000005 and now = 0xFFFFFFF0, low is 5 and nowLow is
        // 0xFFFFFFF0, and the subtraction gives 21 ms. Equal low halves mean nothing is left, so a
        // successful call never hands out 0, which as a socket option would mean no limit.
        uint32_t low = static_cast<uint32_t>(at), nowLow = static_cast<uint32_t>(now);
        if (now > at || low == nowLow) return false;
        ms = low - nowLow;
        return true;
    }
};

}  // namespace

[[noreturn]] void throwSocketTimeout(int timeout) {
    ubxc::exception e(__FILE__, __LINE__, Network__ERR_NETWORK_CONNECT_TIMEOUT());
    e << ubxc::message_argument<int>("timeout", timeout);
    ubxc::tThrow(e);
}

[[noreturn]] void throwSocketShutdown() {
    ubxc::exception e(__FILE__, __LINE__, Network__ERR_NETWORK_SOCKET_SHUTDOWN());
    ubxc::tThrow(e);
}

// May write fewer bytes than asked, so the caller has to loop. EAGAIN and ENOMEM are retried after
// giving up the processor, without a limit; EINTR is retried until aborted is set. On -1, errno
// tells the caller the reason.
long safe_write(int fd, const void* buffer, size_t size, const std::atomic<bool>& aborted) {
    for (;;) {
        ssize_t rc = ::send(fd, buffer, size, MSG_NOSIGNAL);
        if (rc >= 0) return static_cast<long>(rc);
        int err = errno;
        if (err == EAGAIN || err == ENOMEM) {
            Execution::milliSleep(0);
            continue;
        }
        if (err == EINTR && !aborted) continue;
        return -1;
    }
}

namespace {

// One send call with MSG_NOSIGNAL, repeated on ENOMEM and on EINTR unless
// aborted; EAGAIN (the socket's send time-out expired) is returned.
long timedWrite(int fd, const void* buffer, size_t size, const std::atomic<bool>& aborted) {
    // Unlike safe_write, this leaves EAGAIN to the caller, because with a send time-out set it
    // means that the time is up.
    for (;;) {
        ssize_t rc = ::send(fd, buffer, size, MSG_NOSIGNAL);
        if (rc >= 0) return static_cast<long>(rc);
        if (errno == ENOMEM) {
            Execution::milliSleep(0);
            continue;
        }
        if (errno == EINTR && !aborted) continue;
        return -1;
    }
}

}  // namespace

SimpleClientSocket::SimpleClientSocket()
    : m_handle(-1), m_aborted(false), m_timeout(NoTimeout),
      m_allocator(ubxc::allocator::internal_global_allocator().createSubAllocator("SimpleClientSocket",
                                                                                  ubxc::vola_component_inherit)) {}

SimpleClientSocket::~SimpleClientSocket() {
    // An exception leaving a destructor would end the process, so a failure to close is dropped.
    try {
        close();
    } catch (...) {
    }
    m_localAddress.clear();
    m_remoteAddress.clear();
    m_connectAddress.clear();
}

void SimpleClientSocket::close() {
    // The exchange hands the descriptor to exactly one caller. A second or concurrent close sees
    // -1 and does nothing, so a number the system has meanwhile given to another file is not
    // closed by mistake.
    const int fd = m_handle.exchange(-1);
    if (fd != -1) ::close(fd);
}

void SimpleClientSocket::shutdown() {
    const int fd = m_handle;
    // The descriptor stays open and m_handle keeps it, so close is still needed. Shutting down
    // both directions wakes a thread blocked in a receive on this socket.
    if (fd != -1) ::shutdown(fd, SHUT_RDWR);
}

void SimpleClientSocket::closeInConnect(std::mutex* closeLock) {
    if (closeLock == nullptr) {
        close();
        return;
    }
    // The lock is held for the close alone, so connect does not keep it while it waits for the
    // peer.
    std::lock_guard<std::mutex> guard(*closeLock);
    close();
}

void SimpleClientSocket::closeAfterFailure(const char* call, int sysrc, std::mutex* closeLock) {
    // The error code arrives by value, read from errno before the close can overwrite it.
    closeInConnect(closeLock);
    systemCallFailed(call, sysrc);
}

void SimpleClientSocket::connect(const Address& remoteAddress, unsigned int timeout, std::mutex* closeLock) {
    if (m_handle != -1) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Network__ERR_NETWORK_SOCKET_ALREADY_CONNECTED()));
    if (remoteAddress.isEmpty()) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Network__ERR_NETWORK_INVALID_REMOTE_ADDRESS()));
    // Stored before the first system call, so that a failed connect can still name its target:
    // m_remoteAddress is set only on success, and systemCallFailed falls back to this address.
    m_connectAddress = remoteAddress;
    m_handle = ::socket(remoteAddress.getFamily(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_handle == -1) systemCallFailed("socket", errno);
    setKeepAlive();
    setNoDelay();
    const bool timed = timeout != NoTimeout;
    int flags = 0;
    // connect itself has no time-out argument. For a timed connect the socket becomes
    // non-blocking, so that the call returns at once and poll does the waiting.
    if (timed) {
        flags = fcntl(m_handle, F_GETFL);
        if (flags == -1) closeAfterFailure("fcntl(F_GETFL)", errno, closeLock);
        if (fcntl(m_handle, F_SETFL, flags | O_NONBLOCK) == -1)
            closeAfterFailure("fcntl(F_SETFL, O_NONBLOCK)", errno, closeLock);
    }
    if (::connect(m_handle, remoteAddress.getSockAddr(), static_cast<socklen_t>(remoteAddress.getSize())) != 0) {
        int err = errno;
        // EINPROGRESS is the normal answer of a non-blocking connect. After EINTR the connection
        // also goes on being set up in the background, so both cases wait in poll; calling connect
        // again would not be right.
        if (!((err == EINPROGRESS && timed) || err == EINTR)) closeAfterFailure("connect", err, closeLock);
        pollfd p{m_handle, POLLOUT, 0};
        for (;;) {
            // poll takes a signed int, so longer time-outs are cut to INT_MAX; -1 waits without
            // limit, so a result of 0 comes only from a timed connect.
            int rc = ::poll(&p, 1, timed ? static_cast<int>(timeout > INT_MAX ? INT_MAX : timeout) : -1);
            if (rc < 0) {
                if (errno == EINTR) continue;
                closeAfterFailure("connect", errno, closeLock);
            }
            if (rc == 0) {
                closeInConnect(closeLock);
                throwSocketTimeout(static_cast<int>(timeout));
            }
            break;
        }
        int pending = 0;
        socklen_t len = sizeof pending;
        // The socket becomes writable on failure as well as on success. Only SO_ERROR tells them
        // apart, with 0 for an established connection.
        if (getsockopt(m_handle, SOL_SOCKET, SO_ERROR, &pending, &len) != 0 || pending != 0)
            closeAfterFailure("connect", pending, closeLock);
    }
    // Blocking mode is restored because later sends and receives rely on it: their limits come
    // from SO_SNDTIMEO and SO_RCVTIMEO.
    if (timed && fcntl(m_handle, F_SETFL, flags) == -1)
        closeAfterFailure("fcntl(F_SETFL, O_BLOCK)", errno, closeLock);
    try {
        // If copying the address fails, the socket is closed again, so that a connect that throws
        // here leaves no open connection behind.
        m_remoteAddress = remoteAddress;
    } catch (...) {
        closeInConnect(closeLock);
        throw;
    }
}

void SimpleClientSocket::setKeepAlive() {
    int on = 1;
    if (setsockopt(m_handle, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0)
        systemCallFailed("setsockopt(SO_KEEPALIVE)", errno);
}

// A request written in several pieces must not wait for the peer's delayed
// acknowledgement of the first piece.
void SimpleClientSocket::setNoDelay() {
    int on = 1;
    if (setsockopt(m_handle, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0)
        systemCallFailed("setsockopt(TCP_NODELAY)", errno);
}

void SimpleClientSocket::setTimeoutOption(int option, const char* call, unsigned int ms) {
    timeval tv{0, 0};
    // NoTimeout and 0 both leave the value at zero, which the socket layer takes as no limit. 1500
    // ms becomes 1 s and 500000 us.
    if (ms != NoTimeout) {
        tv.tv_sec = ms / 1000;
        tv.tv_usec = (ms % 1000) * 1000;
    }
    if (setsockopt(m_handle, SOL_SOCKET, option, &tv, sizeof tv) != 0) systemCallFailed(call, errno);
}

void SimpleClientSocket::setSendTimeout(unsigned int ms) { setTimeoutOption(SO_SNDTIMEO, "setsockopt(SO_SNDTIMEO)", ms); }

void SimpleClientSocket::setReceiveTimeout(unsigned int ms) { setTimeoutOption(SO_RCVTIMEO, "setsockopt(SO_RCVTIMEO)", ms); }

// A time-out applies to one operation only, also to one that failed; a
// failure to clear it must not hide the operation's own error.
void SimpleClientSocket::clearTimeoutsAfterFailure() {
    // Without a socket there is no option to reset.
    if (m_handle == -1) return;
    try {
        disableTimeouts();
    } catch (...) {
    }
}

void SimpleClientSocket::disableTimeouts() {
    setSendTimeout(NoTimeout);
    setReceiveTimeout(NoTimeout);
}

void SimpleClientSocket::setOverallLimit(unsigned int ms) {
    m_overallLimit = ms;
    // The limit is kept as a point in time, so all operations that follow share one budget instead
    // of each getting ms anew. NoTimeout lifts the limit.
    m_overallLimitAt = ms == NoTimeout ? 0 : nowMillis() + ms;
}

unsigned int SimpleClientSocket::operationTimeout() const {
    if (m_overallLimit == NoTimeout) return m_timeout;
    const uint64_t now = nowMillis();
    // A used-up budget fails before any system call, and the error names the whole limit, not the
    // rest of it.
    if (now >= m_overallLimitAt) throwSocketTimeout(static_cast<int>(m_overallLimit));
    const uint64_t left = m_overallLimitAt - now;
    // A remainder as large as NoTimeout is lowered by one; otherwise it would be read as no limit
    // at all.
    const unsigned int limit = left >= NoTimeout ? NoTimeout - 1 : static_cast<unsigned int>(left);
    // The smaller limit wins, and an m_timeout of 0 gives way to the overall limit. With m_timeout
    // 5000 and 1200 ms left the result is 1200; with 9000 ms left it is 5000.
    return m_timeout == NoTimeout || m_timeout == 0 || limit < m_timeout ? limit : m_timeout;
}

size_t SimpleClientSocket::recv(void* buffer, size_t size, bool allowPartial, int64_t& receivetime) {
    receivetime = 0;
    m_aborted = false;
    char* pos = static_cast<char*>(buffer);
    size_t done = 0;
    const unsigned int timeout = operationTimeout();
    const bool timed = timeout != NoTimeout;
    // Without a time-out the deadline is built but never asked.
    Deadline deadline(timed ? timeout : 0);
    try {
        while (done < size) {
            if (timed) {
                unsigned left;
                // The option is set anew in each round with what is left, so data that trickles in
                // cannot stretch the total time. A time-out of 0 has already passed here and fails
                // at once, unlike in send.
                if (!deadline.left(left)) throwSocketTimeout(static_cast<int>(timeout));
                setReceiveTimeout(left);
            }
            size_t want = size - done;
            if (want > INT_MAX) want = INT_MAX;
            int64_t start = nowMicros();
            ssize_t rc = ::recv(m_handle, pos + done, want, 0);
            // errno is saved before the clock is read, since a later call may change it.
            int err = errno;
            addElapsed(receivetime, start, nowMicros());
            if (rc < 0) {
                // An expired receive time-out shows up as EAGAIN. Going round again leads to the
                // deadline check, which raises the time-out error.
                if (err == EAGAIN || err == EWOULDBLOCK || (err == EINTR && !m_aborted)) continue;
                systemCallFailed("recv", err);
            }
            // A result of 0 means that the peer has closed its side. The request is never for 0
            // bytes here, as the loop runs only while done is less than size.
            if (rc == 0) throwSocketShutdown();
            done += static_cast<size_t>(rc);
            // With allowPartial the first bytes to arrive end the call; otherwise it goes on until
            // size bytes are there.
            if (allowPartial) break;
        }
        if (timed) disableTimeouts();
    } catch (...) {
        if (timed) clearTimeoutsAfterFailure();
        throw;
    }
    return done;
}

void SimpleClientSocket::send(const void* buffer, size_t size, int64_t& sendtime) {
    sendtime = 0;
    m_aborted = false;
    const char* pos = static_cast<const char*>(buffer);
    size_t done = 0;
    const unsigned int timeout = operationTimeout();
    const bool timed = timeout != NoTimeout;
    Deadline deadline(timed ? timeout : 0);
    try {
        while (done < size) {
            if (timed) {
                // A time-out of 0 ms means no limit for sends; any other
                // time-out ends the send once its deadline has passed, so a
                // peer that stops reading cannot hold the caller for ever.
                unsigned left = 0;
                if (timeout != 0 && !deadline.left(left)) throwSocketTimeout(static_cast<int>(timeout));
                // For a time-out of 0, left is still 0 and the option is set to no limit.
                setSendTimeout(left);
            }
            int64_t start = nowMicros();
            // With a per-call send time-out, a send that still cannot go on
            // when it expires is a time-out, not a retry without end.
            long rc = timed ? timedWrite(m_handle, pos + done, size - done, m_aborted)
                            : safe_write(m_handle, pos + done, size - done, m_aborted);
            int err = errno;
            addElapsed(sendtime, start, nowMicros());
            if (rc < 0 && timed && (err == EAGAIN || err == EWOULDBLOCK)) throwSocketTimeout(static_cast<int>(timeout));
            if (rc < 0) systemCallFailed("send", err);
            // A send may take only part of the data; the next round goes on behind it with the
            // time that remains.
            done += static_cast<size_t>(rc);
        }
        if (timed) disableTimeouts();
    } catch (...) {
        if (timed) clearTimeoutsAfterFailure();
        throw;
    }
}

void SimpleClientSocket::sendv(const iovec* iov, size_t numbuffers, int64_t& sendtime) {
    sendtime = 0;
    long long total = 0;
    for (size_t i = 0; i < numbuffers; ++i) total += static_cast<long long>(iov[i].iov_len);
    if (numbuffers == 0 || total <= 0) return;
    iovec scratch[IOV_MAX];
    // Checked before anything is sent, because scratch, which takes the unsent pieces after a
    // partial send, has room for IOV_MAX entries.
    if (numbuffers > IOV_MAX) systemCallFailed("sendmsg", EINVAL);
    const iovec* current = iov;
    size_t count = numbuffers;
    while (total > 0) {
        msghdr msg;
        std::memset(&msg, 0, sizeof msg);
        msg.msg_iov = const_cast<iovec*>(current);
        msg.msg_iovlen = count;
        int64_t start = nowMicros();
        // sendmsg rather than writev: MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
        ssize_t rc = ::sendmsg(m_handle, &msg, MSG_NOSIGNAL);
        int err = errno;
        addElapsed(sendtime, start, nowMicros());
        if (rc < 0) {
            if (err == EINTR) continue;
            systemCallFailed("sendmsg", err);
        }
        total -= rc;
        if (total <= 0) break;
        // The caller's array is const and stays untouched. It is copied only after the first
        // partial send, so a message that goes out in one call needs no copy.
        if (current != scratch) {
            std::memcpy(scratch, current, count * sizeof(iovec));
            current = scratch;
        }
        size_t sent = static_cast<size_t>(rc), first = 0;
        while (first < count && sent >= scratch[first].iov_len) sent -= scratch[first++].iov_len;
        // Pieces sent in full are dropped and the next one is shortened. For lengths 10, 20 and 30
        // with 15 bytes sent, first becomes 1 and sent 5; the array is then 15 and 30, with the
        // first base moved on by 5. As total is still above 0, at least one piece remains and
        // scratch[0] is valid.
        std::memmove(scratch, scratch + first, (count - first) * sizeof(iovec));
        count -= first;
        scratch[0].iov_base = static_cast<char*>(scratch[0].iov_base) + sent;
        scratch[0].iov_len -= sent;
    }
}

void SimpleClientSocket::getRemoteAddress(ubxc::basic_string<char>& address) const {
    // The connected peer comes first, then the address last tried; with neither, the result is
    // empty.
    if (!m_remoteAddress.isEmpty()) m_remoteAddress.getAddressName(address);
    else if (!m_connectAddress.isEmpty()) m_connectAddress.getAddressName(address);
    else address.clear();
}

void SimpleClientSocket::getRemoteCanonicalAddress(ubxc::basic_string<char>& address) const {
    if (!m_remoteAddress.isEmpty()) m_remoteAddress.getCanonicalName(address);
    else if (!m_connectAddress.isEmpty()) m_connectAddress.getCanonicalName(address);
    else address.clear();
}

void SimpleClientSocket::systemCallFailed(const char* call, int sysrc) {
    // A caller without an error code passes 0, as connect does when getsockopt itself fails; the
    // system's last error is used then.
    if (sysrc == 0) sysrc = Diagnose::getSystemError();
    ubxc::basic_string<char> address(*m_allocator);
    getRemoteAddress(address);
    ubxc::basic_ostringstream<char> suffix(*m_allocator);
    if (!address.empty()) {
        // The port is chosen by the same preference as the address, so that the two belong
        // together in the message.
        unsigned port = !m_remoteAddress.isEmpty() ? m_remoteAddress.getPort() : m_connectAddress.getPort();
        suffix << " {" << address.c_str() << ":" << port << "}";
    }
    ubxc::exception e(__FILE__, __LINE__, Network__ERR_NETWORK_SYSTEM_CALL_FAILED());
    e << ubxc::msgarg_sysrc(sysrc) << ubxc::msgarg_text("call", call) << ubxc::msgarg_text("host", suffix.c_str());
    ubxc::tThrow(e);
}

}  // namespace Network
