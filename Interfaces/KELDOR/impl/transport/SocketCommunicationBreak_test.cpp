// A channel broken from another thread while its owner is inside open,
// request or receive: the owner drops the socket after its call fails,
// while the breaking thread may still be using it; and a break while the
// owner closes the descriptor, after a failed connect or by closing the
// channel. Runs under ThreadSanitizer and AddressSanitizer, which see an
// unguarded socket.
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/support/ErrorNumber.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ShutdownHook.hpp"
#include "tests/support/SilentListener.hpp"

namespace {

using KELDOR::SocketCommunication;
using keldor::test::errorNumberOf;

using keldor::test::alloc;

// A loopback peer that answers one session's initial request (server 4.10,
// protocol 4.1) and then keeps the session open until it goes.
class AnsweringPeer {
public:
    AnsweringPeer() {
        m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (m_listener >= 0 && ::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            ::listen(m_listener, 1) == 0 && ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            m_port = ntohs(a.sin_port);
    }
    ~AnsweringPeer() {
        if (m_session >= 0) ::close(m_session);
        if (m_listener >= 0) ::close(m_listener);
    }
    AnsweringPeer(const AnsweringPeer&) = delete;
    AnsweringPeer& operator=(const AnsweringPeer&) = delete;

    unsigned short port() const { return m_port; }
    // Takes the session and answers its 14-byte request; false on failure.
    bool answer() {
        m_session = ::accept(m_listener, nullptr, nullptr);
        unsigned char request[14];
        size_t got = 0;
        while (m_session >= 0 && got < sizeof request) {
            const ssize_t n = ::recv(m_session, request + got, sizeof request - got, 0);
            if (n <= 0) return false;
            got += static_cast<size_t>(n);
        }
        static const unsigned char reply[8] = {4, 10, 0, 4, 1, 0, 0, 0};
        return m_session >= 0 && ::send(m_session, reply, sizeof reply, MSG_NOSIGNAL) == sizeof reply;
    }

private:
    int m_listener = -1;
    int m_session = -1;
    unsigned short m_port = 0;
};

// The listener takes the connect and never answers the initial request, so
// open waits in its receive until the break ends it. The breaking thread
// calls breakChannel (and abort) over and over until open has returned:
// some calls land before the socket exists, some while the owner blocks,
// some while the owner drops the socket after the failure.
TEST(SocketCommunicationBreakTest, BreakRacesTheOwnerDroppingTheSocket) {
    keldor::test::SilentListener listener(SOMAXCONN);
    ASSERT_NE(0, listener.port());
    const std::string url = "omra:remote://127.0.0.1:" + std::to_string(listener.port()) + "/KELDOR";
    keldor::test::TestRuntime runtime;
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        SocketCommunication channel(url.c_str(), runtime, alloc());
        std::atomic<bool> opened{false};
        std::thread breaker([&] {
            while (!opened.load()) {
                if (round % 2 == 0) channel.abort();
                channel.breakChannel();
                std::this_thread::yield();
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const int error = errorNumberOf([&] { channel.open(10000); });
        opened = true;
        breaker.join();
        EXPECT_NE(0, error);
        EXPECT_FALSE(channel.isConnected());
        // The break ended the wait, not the connect phase's time-out.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// A break chooses the socket's descriptor, then shuts it down. An owner
// that closed the descriptor between the two would free its number; the
// system could hand the number to another socket of the process, and the
// shutdown would end that one. The hook holds the breaking thread just
// before its shutdown for a while, in which a thread of the test waits for
// the number to be freed and puts one end of a socket pair on it. A break
// that is ordered with the owner's close keeps the number from being freed
// meanwhile; one that is not ends the pair.
class ReusedNumber {
public:
    ReusedNumber()
        : m_hook([this](int fd) {
              std::unique_lock<std::mutex> held(m_lock);
              if (m_chosen != -1) return;
              m_chosen = fd;
              m_changed.notify_all();
              m_changed.wait_for(held, HoldOfTheBreak, [this] { return m_taken; });
          }) {
        m_paired = ::socketpair(AF_UNIX, SOCK_STREAM, 0, m_pair) == 0;
        m_taker = std::thread([this] { takeTheFreedNumber(); });
    }
    ~ReusedNumber() {
        {
            std::lock_guard<std::mutex> held(m_lock);
            m_ended = true;
            m_changed.notify_all();
        }
        m_taker.join();
        for (int fd : m_pair)
            if (fd >= 0) ::close(fd);
        if (m_taken) ::close(m_chosen);
    }
    ReusedNumber(const ReusedNumber&) = delete;
    ReusedNumber& operator=(const ReusedNumber&) = delete;

    // Whether the break has reached its shutdown, waiting up to 10 s for it.
    bool waitForTheBreak() {
        std::unique_lock<std::mutex> held(m_lock);
        return m_changed.wait_for(held, std::chrono::seconds(10), [this] { return m_chosen != -1; });
    }
    bool breakHasChosen() {
        std::lock_guard<std::mutex> held(m_lock);
        return m_chosen != -1;
    }
    // After the break ended: whether its shutdown reached a socket that
    // took the number it had chosen.
    bool shutdownReachedAReusedNumber() {
        std::lock_guard<std::mutex> held(m_lock);
        if (!m_taken) return false;
        const char sent = 'k';
        char received = 0;
        return ::send(m_chosen, &sent, 1, MSG_NOSIGNAL) != 1 || ::recv(m_pair[1], &received, 1, MSG_DONTWAIT) != 1;
    }

private:
    static constexpr std::chrono::milliseconds HoldOfTheBreak{500};
    static constexpr std::chrono::milliseconds WatchOfTheNumber{400};

    // Watched through /proc, which touches no descriptor of the process.
    static bool isOpen(int fd) { return ::access(("/proc/self/fd/" + std::to_string(fd)).c_str(), F_OK) == 0; }

    void takeTheFreedNumber() {
        std::unique_lock<std::mutex> held(m_lock);
        m_changed.wait(held, [this] { return m_chosen != -1 || m_ended; });
        const auto until = std::chrono::steady_clock::now() + WatchOfTheNumber;
        while (!m_ended && std::chrono::steady_clock::now() < until) {
            if (!isOpen(m_chosen)) {
                m_taken = m_paired && ::dup2(m_pair[0], m_chosen) == m_chosen;
                m_changed.notify_all();
                return;
            }
            m_changed.wait_for(held, std::chrono::milliseconds(1));
        }
    }

    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_chosen = -1;
    bool m_taken = false;
    bool m_ended = false;
    int m_pair[2] = {-1, -1};
    bool m_paired = false;
    std::thread m_taker;
    keldor::test::ShutdownHook m_hook;
};

// The owner closes the channel while another thread breaks it.
TEST(SocketCommunicationBreakTest, ABreakNeverShutsDownANumberTheOwnersCloseFreed) {
    AnsweringPeer peer;
    ASSERT_NE(0, peer.port());
    const std::string url = "omra:remote://127.0.0.1:" + std::to_string(peer.port()) + "/KELDOR";
    keldor::test::TestRuntime runtime;
    SocketCommunication channel(url.c_str(), runtime, alloc());
    int opened = -1;
    std::thread owner([&] { opened = errorNumberOf([&] { channel.open(10000); }); });
    const bool answered = peer.answer();
    owner.join();
    ASSERT_TRUE(answered);
    ASSERT_EQ(0, opened);
    ReusedNumber number;
    std::thread breaker([&] { channel.breakChannel(); });
    const bool broken = number.waitForTheBreak();
    EXPECT_EQ(0, errorNumberOf([&] { channel.close(); }));
    breaker.join();
    ASSERT_TRUE(broken) << "the break shut nothing down";
    EXPECT_FALSE(number.shutdownReachedAReusedNumber()) << "the break's shutdown reached the number the close freed";
}

// The owner's connect fails (a listener whose queue is full lets it wait
// until its time-out) while another thread breaks the channel: the connect
// closes the descriptor it made.
TEST(SocketCommunicationBreakTest, ABreakNeverShutsDownANumberAFailedConnectFreed) {
    keldor::test::SilentListener full(0);
    ASSERT_NE(0, full.port());
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(full.port());
    // The runtime and the channel come first: when they find no memory, no
    // socket of the test is open yet.
    const std::string url = "omra:remote://127.0.0.1:" + std::to_string(full.port()) + "/KELDOR";
    keldor::test::TestRuntime runtime;
    SocketCommunication channel(url.c_str(), runtime, alloc());
    const int queued = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(0, ::connect(queued, reinterpret_cast<sockaddr*>(&a), sizeof a));
    // The break must choose the descriptor within the connect's time-out;
    // on a loaded machine the breaking thread may first run after it, and
    // then the connect is tried again.
    bool chosen = false;
    bool reached = false;
    for (int attempt = 0; attempt < 20 && !chosen; ++attempt) {
        ReusedNumber number;
        std::atomic<bool> opening{true};
        std::thread breaker([&] {
            while (opening && !number.breakHasChosen()) {
                channel.breakChannel();
                std::this_thread::yield();
            }
        });
        const int error = errorNumberOf([&] { channel.open(100); });
        opening = false;
        breaker.join();
        EXPECT_EQ(200109, error);
        chosen = number.breakHasChosen();
        reached = chosen && number.shutdownReachedAReusedNumber();
    }
    ::close(queued);
    ASSERT_TRUE(chosen) << "the break shut nothing down";
    EXPECT_FALSE(reached) << "the break's shutdown reached the number the connect freed";
}

}  // namespace
