// Address resolution and text forms, the socket's connect failures and the
// IPv6 loopback (a listener of the test's own; the test server listens on IPv4).
#include "Interfaces/KELDOR/impl/transport/Address.hpp"
#include "Interfaces/KELDOR/impl/transport/SimpleClientSocket.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/SilentListener.hpp"
#include "ubx/sstream.hpp"

namespace {

using Network::Address;
using keldor::test::firstMessage;

using keldor::test::alloc;

// Checks address resolution and its text forms first, then drives SimpleClientSocket over the
// loopback interface. streamForm and numeric turn the two text outputs into std::string for
// comparison. Failures are pinned by error number and, in several tests, by message text. The
// socket tests get their peers from a port that was closed again, a SilentListener or an IPv6
// listener made here, with Descriptor closing the raw descriptors.
std::string streamForm(const Address& a) {
    ubxc::basic_ostringstream<char> os(alloc());
    a.toStream(os);
    return os.c_str();
}

std::string numeric(const Address& a) {
    // Starts with a non-empty text so that the empty-address test, which expects an empty string,
    // notices if getAddressName leaves its argument alone.
    ubxc::basic_string<char> s("unchanged", alloc());
    a.getAddressName(s);
    return s.c_str();
}

TEST(AddressTest, TextFormsOfResolvedAddresses) {
    struct Case { Address::Protocol protocol; const char* host; unsigned short port; int family; const char* name; const char* stream; };
    const Case cases[] = {
        {Address::PROT_TCPIP, "127.0.0.1", 30015, AF_INET, "127.0.0.1", "127.0.0.1/30015_tcp"},
        {Address::PROT_ANYTCPIP, "10.0.0.5", 30015, AF_INET, "10.0.0.5", "10.0.0.5/30015_tcp"},
        {Address::PROT_TCPIP, "0.0.0.0", 0, AF_INET, "0.0.0.0", "*/0_tcp"},
        {Address::PROT_ANYTCPIP, "::1", 30015, AF_INET6, "0:0:0:0:0:0:0:1", "0:0:0:0:0:0:0:1/30015_tcp"},
        {Address::PROT_UDP, "127.0.0.1", 53, AF_INET, "127.0.0.1", "127.0.0.1/53_udp"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        Address a(c.protocol, c.host, c.port, &alloc());
        EXPECT_EQ(c.family, a.getFamily());
        EXPECT_EQ(c.port, a.getPort());
        EXPECT_EQ(c.name, numeric(a));
        EXPECT_EQ(c.stream, streamForm(a));
        // The copy lives in a block of its own and must still print the same text.
        Address copy(a);
        EXPECT_EQ(c.stream, streamForm(copy));
    }
    // "localhost" with any family prefers IPv4.
    Address any(Address::PROT_ANYTCPIP, "localhost", 1, &alloc());
    // The address reports the concrete protocol of the entry chosen, not the PROT_ANYTCPIP it was
    // asked for.
    EXPECT_EQ(Address::PROT_TCPIP, any.getProtocol());
}

TEST(AddressTest, EmptyAddress) {
    Address a(&alloc());
    EXPECT_EQ("(invalid)", streamForm(a));
    EXPECT_EQ(0, a.getFamily());
    EXPECT_EQ(0, a.getPort());
    EXPECT_EQ("", numeric(a));
}

TEST(AddressTest, UnknownHostNamesTheHostAndTheResolverCode) {
    // The top-level name "invalid" is reserved and never registered, so the lookup is bound to
    // fail.
    try {
        Address a(Address::PROT_ANYTCPIP, "no-such-host.invalid", 1, &alloc());
        FAIL() << "resolved";
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(89001, e.error_no());
        std::string text = firstMessage(e);
        // The match stops after the minus sign, because the exact resolver code may differ between
        // machines.
        EXPECT_NE(std::string::npos, text.find("Cannot resolve host name 'no-such-host.invalid' rc=-")) << text;
    }
}

using keldor::test::errorNumberOf;

// A port on which nobody listens: bound, never listened on, then closed.
unsigned short closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed structure leaves the port at 0, which makes the kernel choose a free one;
    // getsockname then tells which.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

TEST(SimpleClientSocketTest, ConnectFailuresAreDefinite) {
    Network::SimpleClientSocket socket;
    Address empty(&alloc());
    EXPECT_EQ(89005, errorNumberOf([&] { socket.connect(empty, 1000); }));

    unsigned short port = closedPort();
    Address refused(Address::PROT_TCPIP, "127.0.0.1", port, &alloc());
    // Runs a connect with a time limit and one without, and both must report the refusal alike.
    // The same socket object serves both rounds, so a failed connect must leave it unconnected and
    // usable for the next.
    for (unsigned timeout : {1000u, Network::SimpleClientSocket::NoTimeout}) {
        try {
            socket.connect(refused, timeout);
            FAIL() << "connected to a closed port";
        } catch (const ubxc::exception& e) {
            EXPECT_EQ(89006, e.error_no());
            std::string text = firstMessage(e);
            EXPECT_NE(std::string::npos, text.find("System call 'connect' failed")) << text;
            EXPECT_NE(std::string::npos, text.find(" {127.0.0.1:" + std::to_string(port) + "}")) << text;
        }
        EXPECT_FALSE(socket.isConnected());
    }
}

// A peer that never reads: a timed send ends with the time-out once the
// buffers are full; a socket time-out of 0 ms would mean no limit.
TEST(SimpleClientSocketTest, TimedSendToAPeerThatNeverReads) {
    keldor::test::SilentListener silent;
    ASSERT_NE(0, silent.port());
    Network::SimpleClientSocket socket;
    socket.connect(Address(Address::PROT_TCPIP, "127.0.0.1", silent.port(), &alloc()), 2000);
    // Starts at 0, so a non-zero value afterwards can only come from the option on the socket.
    int noDelay = 0;
    socklen_t size = sizeof noDelay;
    ASSERT_EQ(0, ::getsockopt(socket.getHandle(), IPPROTO_TCP, TCP_NODELAY, &noDelay, &size));
    EXPECT_NE(0, noDelay) << "a request in several pieces would wait for delayed acknowledgements";
    // Replaces the 2000 ms given to connect; the message expected below must name 300.
    socket.setTimeout(300);
    // 64 << 20 is 67,108,864 bytes, meant to exceed what the socket buffers of both ends take in
    // while nobody reads.
    std::string big(64 << 20, 'x');
    int64_t time = 0;
    try {
        socket.send(big.data(), big.size(), time);
        FAIL() << "64 MiB went to a peer that never reads";
    } catch (const ubxc::exception& e) {
        EXPECT_EQ(89009, e.error_no());
        EXPECT_EQ("Socket connect timeout (300 ms)", firstMessage(e));
    }
}

// A listener on [::1]; -1 when the machine has no IPv6 loopback.
int listenIPv6(unsigned short& port) {
    int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    // Port 0 again lets the kernel choose. A failure of either call closes the descriptor here, as
    // the caller only gets -1.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin6_port);
    return fd;
}

// A descriptor of the test, closed however the test ends: an address or a
// send that finds no memory throws out of the test body.
struct Descriptor {
    explicit Descriptor(int descriptor) : fd(descriptor) {}
    // Copying is ruled out because two owners would close the same descriptor number twice.
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    ~Descriptor() { close(); }
    void close() {
        if (fd >= 0) ::close(fd);
        // Marks the descriptor as gone, so the destructor after an explicit close does nothing; by
        // then the number may belong to another descriptor.
        fd = -1;
    }
    int fd;
};

TEST(SimpleClientSocketTest, IPv6LoopbackConnectWithTimeout) {
    unsigned short port = 0;
    Descriptor listener{listenIPv6(port)};
    if (listener.fd < 0) GTEST_SKIP() << "this machine has no IPv6 loopback";
    Network::SimpleClientSocket socket;
    socket.connect(Address(Address::PROT_ANYTCPIP, "::1", port, &alloc()), 2000);
    ASSERT_TRUE(socket.isConnected());
    ubxc::basic_string<char> remote(alloc());
    socket.getRemoteAddress(remote);
    EXPECT_STREQ("0:0:0:0:0:0:0:1", remote.c_str());
    // Connecting a socket that is already connected must be refused with its own error.
    EXPECT_EQ(89004, errorNumberOf([&] { socket.connect(Address(Address::PROT_ANYTCPIP, "::1", port, &alloc()), 2000); }));

    // Accepting after the connect works in a single thread, because the kernel completes the
    // handshake and queues the connection for the listener.
    Descriptor peer{::accept(listener.fd, nullptr, nullptr)};
    ASSERT_GE(peer.fd, 0);
    int64_t time = 0;
    socket.send("ping", 4, time);
    char got[4];
    ASSERT_EQ(4, ::recv(peer.fd, got, 4, MSG_WAITALL));
    // A gathered send after the peer closed fails as a system call instead
    // of killing the process with SIGPIPE.
    peer.close();
    listener.close();
    std::string big(1 << 20, 'x');
    iovec iov[2] = {{big.data(), big.size()}, {big.data(), big.size()}};
    int code = 0;
    // The first sends may still succeed by filling the kernel's buffer before the peer's reset
    // arrives, so up to eight are tried, stopping at the first error.
    for (int i = 0; i < 8 && code == 0; ++i) code = errorNumberOf([&] { socket.sendv(iov, 2, time); });
    EXPECT_EQ(89006, code);
}

}  // namespace
