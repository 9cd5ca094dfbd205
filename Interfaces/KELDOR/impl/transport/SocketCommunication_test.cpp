// The socket channel against the loopback test server: handshake, framed
// request and reply, large and error replies, and every failure the
// server's fault injection can cause ends in a definite error.
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/Execution/Context.hpp"
#include "tests/support/ErrorNumber.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/SilentListener.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using KELDOR::SocketCommunication;

using keldor::test::alloc;

using keldor::test::errorNumberOf;

TEST(SocketCommunicationUrlTest, HostPortAndPacketSize) {
    struct Case { const char* url; const char* host; unsigned short port; size_t packetsize; };
    const Case cases[] = {
        {"omra:remote://db1:30015/ABC", "db1", 30015, 1048576},
        {"omra:remote://db1/ABC/05", "db1", 30515, 1048576},
        {"omra:remote://db1/ABC/05?DATABASENAME=X", "db1", 30513, 1048576},
        {"omra:remote://db1/ABC", "db1", 0, 1048576},
        {"omra:remote://fe80::1:30015/ABC", "fe80::1", 30015, 1048576},
        {"omra:remote://h:1/S?PACKETSIZE=2097152", "h", 1, 2097152},
        {"omra:remote://h:1/S?PACKETSIZE=65536", "h", 1, 1048576},
        {"omra:remote://h:1/S?PACKETSIZE=0", "h", 1, 1048576},
        {"omra:remote://h:1/S?PACKETSIZE=abc", "h", 1, 1048576},
        // A sign never turns into a huge size; oversized texts saturate.
        {"omra:remote://h:1/S?PACKETSIZE=-1", "h", 1, 1048576},
        {"omra:remote://h:1/S?PACKETSIZE=-2147483648", "h", 1, 1048576},
        {"omra:remote://h:1/S?PACKETSIZE=4294967296", "h", 1, 2147483647},
        {"omra:remote://h:1/S?PACKETSIZE=99999999999999999999999", "h", 1, 2147483647},
    };
    keldor::test::TestRuntime runtime;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        SocketCommunication channel(c.url, runtime, alloc());
        EXPECT_STREQ(c.host, channel.getHost().c_str());
        EXPECT_EQ(c.port, channel.getPort());
        EXPECT_EQ(c.packetsize, channel.getPacketSize());
    }
    EXPECT_EQ(200100, errorNumberOf([&] { SocketCommunication c("omra:local://h:1/S", runtime, alloc()); }));
    EXPECT_EQ(200100, errorNumberOf([&] { SocketCommunication c("http:remote://h:1/S", runtime, alloc()); }));
}

class SocketCommunicationServerTest : public ::testing::Test {
protected:
    std::string url(int portIndex = 0, const char* args = "") {
        return "omra:remote://127.0.0.1:" + std::to_string(server.ports.at(portIndex)) + "/KELDOR" + args;
    }

    // Sends the lookup in two pieces and reads the reply into a buffer of bufferSize bytes.
    void exchange(SocketCommunication& channel, size_t bufferSize, unsigned timeout = 10000,
                  const char* database = "KELDOR") {
        std::vector<unsigned char> message = keldor::test::tenantLookupRequest(database);
        void* pieces[2] = {message.data(), message.data() + 32};
        size_t sizes[2] = {32, message.size() - 32};
        int64_t sendtime = 0;
        channel.request(pieces, sizes, 2, timeout, sendtime);
        own.assign(bufferSize, 0);
        reply = own.data();
        int64_t receivetime = 0;
        channel.receive(&reply, own.size(), received, timeout, receivetime, alloc());
    }

    void TearDown() override {
        if (reply != nullptr && reply != own.data()) alloc().deallocate(reply);
    }

    keldor::test::LoopbackServer server;
    keldor::test::TestRuntime runtime;
    std::vector<unsigned char> own;
    void* reply = nullptr;
    size_t received = 0;
};

TEST_F(SocketCommunicationServerTest, HandshakeRequestAndReply) {
    ASSERT_TRUE(server.running());
    SocketCommunication channel(url().c_str(), runtime, alloc());
    channel.open(5000);
    KELDOR::ServerVersionInfo info;
    channel.getVersionInfo(info);
    EXPECT_EQ(4, info.server_major);
    EXPECT_EQ(10, info.server_minor);
    EXPECT_EQ(4, info.response_major);
    EXPECT_EQ(1, info.response_minor);
    ubxc::basic_string<char> remote(alloc());
    channel.getRemoteAddress(remote);
    EXPECT_STREQ("127.0.0.1", remote.c_str());
    EXPECT_EQ(200101, errorNumberOf([&] { channel.open(5000); }));

    for (int round = 0; round < 2; ++round) {
        exchange(channel, 4096);
        EXPECT_EQ(own.data(), reply);  // fits and is no error reply: the caller's buffer
        std::vector<unsigned char> bytes(own.begin(), own.begin() + static_cast<long>(received));
        EXPECT_EQ("true", keldor::test::wirePeer("wire.options_dict(wire.decode_options(wire.decode_reply(data, '<')"
                                                 ".segments[0].parts[0].data, 1, '<'))[wire.DBConnectInfo.OnCorrectDatabase]",
                                                 bytes));
    }
    channel.close();
}

TEST_F(SocketCommunicationServerTest, LargeAndErrorRepliesGetBuffersOfTheirOwn) {
    ASSERT_TRUE(server.running());
    server.fault("oversize", "\"size\": 3000000");
    SocketCommunication channel(url().c_str(), runtime, alloc());
    channel.open(5000);
    exchange(channel, 1024);
    ASSERT_NE(own.data(), reply);
    EXPECT_GT(received, 3000000u);
    std::vector<unsigned char> head(static_cast<unsigned char*>(reply), static_cast<unsigned char*>(reply) + received);
    EXPECT_EQ(std::to_string(received), keldor::test::wirePeer("len(data)", head));
    alloc().deallocate(reply);
    reply = nullptr;

    exchange(channel, 65536, 10000, "NO_SUCH_DATABASE");
    EXPECT_NE(own.data(), reply);
    EXPECT_EQ(5, static_cast<unsigned char*>(reply)[44]);
}

// Each fault ends the exchange with a definite error and drops the stream.
TEST_F(SocketCommunicationServerTest, ServerFaultsAreDefiniteErrors) {
    ASSERT_TRUE(server.running());
    struct Case { const char* action; const char* fields; unsigned timeout; int expected; };
    const Case cases[] = {
        {"truncate", "\"bytes\": 40", 10000, 89008},
        {"truncate", "\"bytes\": 70", 10000, 89008},
        {"close_after_read", "", 10000, 89008},
        {"delay", "\"seconds\": 3", 300, 89009},
        {"bad_length", "\"field\": \"varpart\", \"value\": 2147483616", 10000, 200108},
        {"bad_length", "\"field\": \"varpart\", \"value\": 23", 10000, 200104},
        {"bad_length", "\"field\": \"varpart\", \"value\": 0", 10000, 200104},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.action) + " " + c.fields);
        server.fault(c.action, c.fields);
        SocketCommunication channel(url().c_str(), runtime, alloc());
        channel.open(5000);
        EXPECT_EQ(c.expected, errorNumberOf([&] { exchange(channel, 4096, c.timeout); }));
        EXPECT_FALSE(channel.isConnected());
        EXPECT_EQ(200102, errorNumberOf([&] { exchange(channel, 4096); }));
    }
}

// A reply that needed a buffer of its own and then broke off leaves the
// caller's buffer pointer as it was and no block behind: no caller has to
// tell a half-read buffer from its own.
TEST_F(SocketCommunicationServerTest, BrokenReplyLeavesNoBufferOfItsOwn) {
    ASSERT_TRUE(server.running());
    struct Case { const char* action; const char* fields; size_t bufferSize; unsigned timeout; int expected; };
    const Case cases[] = {
        {"truncate", "\"bytes\": 70", 60, 10000, 89008},
        {"truncate", "\"bytes\": 57", 56, 10000, 89008},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        server.fault(c.action, c.fields);
        keldor::test::FaultAllocator replies;
        SocketCommunication channel(url().c_str(), runtime, alloc());
        channel.open(5000);
        std::vector<unsigned char> message = keldor::test::tenantLookupRequest("KELDOR");
        void* pieces[1] = {message.data()};
        size_t sizes[1] = {message.size()};
        std::vector<unsigned char> mine(c.bufferSize);
        void* buffer = mine.data();
        size_t length = 0;
        EXPECT_EQ(c.expected, errorNumberOf([&] {
            int64_t time = 0;
            channel.request(pieces, sizes, 1, c.timeout, time);
            channel.receive(&buffer, mine.size(), length, c.timeout, time, replies);
        }));
        EXPECT_EQ(mine.data(), buffer);
        EXPECT_EQ(0u, replies.liveBlocks());
        if (buffer != mine.data()) replies.deallocate(buffer);
    }
}

// A break from another thread ends a receive that waits for a reply at
// once, not when the reply comes. In a forked child it leaves the parent's
// session working: the child shares the socket.
TEST_F(SocketCommunicationServerTest, BreakWakesABlockedReceiveButSparesTheParentOfAFork) {
    ASSERT_TRUE(server.running());
    server.fault("delay", "\"seconds\": 5");
    SocketCommunication waiting(url().c_str(), runtime, alloc());
    waiting.open(5000);
    const auto start = std::chrono::steady_clock::now();
    // Time enough for the receive to block before the break.
    std::thread breaker([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        waiting.breakChannel();
    });
    EXPECT_NE(0, errorNumberOf([&] { exchange(waiting, 4096, 0xFFFFFFFFu); }));
    breaker.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));

    ASSERT_TRUE(keldor::test::startProcessRuntime());
    SocketCommunication shared(url().c_str(), runtime, alloc());
    shared.open(5000);
    const pid_t child = ::fork();
    if (child == 0) {
        shared.breakChannel();
        ::_exit(0);
    }
    int status = -1;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, errorNumberOf([&] { exchange(shared, 4096); }));
    shared.close();
}

TEST_F(SocketCommunicationServerTest, ConnectPhaseFailures) {
    ASSERT_TRUE(server.running());
    SocketCommunication zero(url().c_str(), runtime, alloc());
    EXPECT_EQ(200109, errorNumberOf([&] { zero.open(0); }));

    server.fault("close_before_read", "\"nth\": 0");
    SocketCommunication closed(url().c_str(), runtime, alloc());
    // Closed with the request unread: end of stream or reset, by timing.
    EXPECT_THAT(errorNumberOf([&] { closed.open(5000); }), ::testing::AnyOf(89008, 89006));
    EXPECT_FALSE(closed.isConnected());

    // No TLS context: a key store that does not exist, or replication, whose
    // key store only an embedding server's certificate administration holds.
    SocketCommunication encrypted(url(0, "?ENCRYPT=TRUE&sslCryptoProvider=openssl&sslKeyStore=/nonexistent/key.pem"
                                      "&sslTrustStore=/nonexistent/trust.pem").c_str(),
                                  runtime, alloc());
    EXPECT_EQ(300010, errorNumberOf([&] { encrypted.open(5000); }));
    EXPECT_FALSE(encrypted.isConnected());
    SocketCommunication replication(url(0, "?sslDatabaseReplication=1").c_str(), runtime, alloc());
    EXPECT_EQ(300010, errorNumberOf([&] { replication.open(5000); }));

    // A listener that never answers the initial request: the connect phase's
    // time-out, not the socket's.
    keldor::test::SilentListener silent;
    ASSERT_NE(0, silent.port());
    std::string silentUrl = "omra:remote://127.0.0.1:" + std::to_string(silent.port()) + "/KELDOR";
    SocketCommunication waiting(silentUrl.c_str(), runtime, alloc());
    EXPECT_EQ(200109, errorNumberOf([&] { waiting.open(300); }));
    silent.close();

    // The listener is gone: the port refuses.
    SocketCommunication refused(silentUrl.c_str(), runtime, alloc());
    EXPECT_EQ(89006, errorNumberOf([&] { refused.open(2000); }));
}


// A stream that takes at most sendLimit bytes per send and hands out its
// scripted reply bytes chunk bytes at a time; 0 means it makes no progress.
class ScriptedStream : public Communication::Raw::Stream {
public:
    ScriptedStream(size_t sendLimit, std::vector<unsigned char> replyBytes, size_t chunk)
        : m_sendLimit(sendLimit), m_reply(std::move(replyBytes)), m_chunk(chunk) {}
    void connect() override {}
    void accept(const void*, size_t) override {}
    size_t send(const void* data, size_t length, int64_t&) override {
        m_states.push_back(std::string("send: ") + currentStateName());
        size_t taken = std::min(length, m_sendLimit);
        m_sent.insert(m_sent.end(), static_cast<const unsigned char*>(data),
                      static_cast<const unsigned char*>(data) + taken);
        return taken;
    }
    size_t send(const iovec* iov, size_t count, int64_t& sendtime) override {
        size_t total = 0;
        for (size_t i = 0; i < count; ++i) total += send(iov[i].iov_base, iov[i].iov_len, sendtime);
        return total;
    }
    size_t receive(void* data, size_t length, int64_t&) override {
        m_states.push_back(std::string("receive: ") + currentStateName());
        size_t n = std::min({length, m_chunk, m_reply.size() - m_read});
        std::memcpy(data, m_reply.data() + m_read, n);
        m_read += n;
        return n;
    }
    size_t receive(void* data, size_t length, Mode, int64_t& receivetime) override {
        return receive(data, length, receivetime);
    }
    void shutdown() override {}
    Mode getMode() override { return ModeBlocking; }
    bool isEncrypted() override { return false; }
    void waitMessage(size_t) override {}

    std::vector<unsigned char> m_sent;
    // The calling thread's execution-context state at each send and receive.
    std::vector<std::string> m_states;

private:
    static const char* currentStateName() {
        Execution::Context* context = Execution::Context::currentOrNull();
        return context == nullptr ? "no context" : context->getState().getName();
    }

    size_t m_sendLimit;
    std::vector<unsigned char> m_reply;
    size_t m_chunk;
    size_t m_read = 0;
};

// A 56-byte reply head whose varpart holds just the first segment header.
std::vector<unsigned char> smallestReply() {
    std::vector<unsigned char> bytes(56, 0);
    bytes[12] = 24;  // VarpartLength, little-endian
    return bytes;
}

// A stream that takes fewer bytes than asked, or reads nothing, ends the
// exchange with 89008 and drops itself; it never reports success.
TEST(SocketCommunicationStreamTest, ShortSendAndStalledReadFail) {
    struct Case { const char* name; size_t sendLimit; size_t replyBytes; size_t chunk; int expected; };
    const Case cases[] = {
        {"whole request, reply in 7-byte pieces", 1000, 56, 7, 0},
        {"stream takes 10 of 40 bytes", 10, 56, 56, 89008},
        {"stream takes nothing", 0, 56, 56, 89008},
        {"reply head stops after 30 bytes", 1000, 30, 56, 89008},
        {"stream reads nothing", 1000, 56, 0, 89008},
    };
    keldor::test::TestRuntime runtime;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> replyBytes = smallestReply();
        replyBytes.resize(c.replyBytes);
        ScriptedStream stream(c.sendLimit, replyBytes, c.chunk);
        SocketCommunication channel("omra:remote://h:1/S", runtime, alloc());
        channel.useStream(stream);
        EXPECT_EQ(200101, errorNumberOf([&] { channel.useStream(stream); }));

        std::vector<unsigned char> request(40, 0xAB);
        void* pieces[1] = {request.data()};
        size_t sizes[1] = {request.size()};
        std::vector<unsigned char> own(128);
        void* reply = own.data();
        size_t received = 0;
        int result = errorNumberOf([&] {
            int64_t time = 0;
            channel.request(pieces, sizes, 1, 1000, time);
            channel.receive(&reply, own.size(), received, 1000, time, alloc());
        });
        EXPECT_EQ(c.expected, result);
        if (c.expected == 0) {
            EXPECT_EQ(request, stream.m_sent);
            EXPECT_EQ(56u, received);
            EXPECT_TRUE(channel.isConnected());
        } else {
            EXPECT_FALSE(channel.isConnected());
            int64_t time = 0;
            EXPECT_EQ(200102, errorNumberOf([&] { channel.request(pieces, sizes, 1, 1000, time); }));
        }
    }
}

// Each send runs with the thread's state "Network Write" and each read with
// "Network Read"; the previous state is back afterwards, and a thread
// without a context runs the steps without one.
TEST(SocketCommunicationStreamTest, NetworkStepsShowInTheExecutionContext) {
    keldor::test::TestRuntime runtime;
    auto exchange = [&] {
        ScriptedStream stream(1000, smallestReply(), 40);
        SocketCommunication channel("omra:remote://h:1/S", runtime, alloc());
        channel.useStream(stream);
        std::vector<unsigned char> first(32, 1), second(8, 2);
        void* pieces[2] = {first.data(), second.data()};
        size_t sizes[2] = {first.size(), second.size()};
        std::vector<unsigned char> own(128);
        void* reply = own.data();
        size_t received = 0;
        int64_t time = 0;
        channel.request(pieces, sizes, 2, 1000, time);
        channel.receive(&reply, own.size(), received, 1000, time, alloc());
        return stream.m_states;
    };
    Execution::Context& me = Execution::Context::self();
    EXPECT_THAT(exchange(), ::testing::ElementsAre("send: Network Write", "send: Network Write", "receive: Network Read",
                                                   "receive: Network Read"));
    EXPECT_EQ(&me.getState(), &Execution::ContextState::Running);

    std::vector<std::string> bare;
    std::thread([&] { bare = exchange(); }).join();
    EXPECT_THAT(bare, ::testing::Each(::testing::EndsWith("no context")));
}

// Another thread watches the state of a thread that opens a channel: it
// shows "Network Connect" while the connect waits and "Network Read" while
// the initial reply is awaited, and the old state once open has failed.
TEST(SocketCommunicationStateTest, ConnectAndInitialReplyShowInTheExecutionContext) {
    keldor::test::SilentListener silent;
    ASSERT_NE(0, silent.port());
    std::string silentUrl = "omra:remote://127.0.0.1:" + std::to_string(silent.port()) + "/KELDOR";
    // Fill the listener's backlog so that a further connect stays pending.
    std::vector<int> fillers;
    auto fillBacklog = [&] {
        for (int i = 0; i < 16; ++i) {
            int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(silent.port());
            (void)::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
            fillers.push_back(fd);
        }
    };
    struct Case { const char* name; bool fill; const char* expected; };
    const Case cases[] = {
        {"silent listener", false, "Network Read"},
        {"full backlog", true, "Network Connect"},
    };
    keldor::test::TestRuntime runtime;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.fill) fillBacklog();
        std::atomic<Execution::Context*> opener{nullptr};
        std::atomic<bool> done{false};
        const Execution::ContextState* after = nullptr;
        std::thread worker([&] {
            Execution::Context& me = Execution::Context::self();
            opener = &me;
            SocketCommunication channel(silentUrl.c_str(), runtime, alloc());
            (void)errorNumberOf([&] { channel.open(1000); });
            after = &me.getState();
            done = true;
        });
        bool seen = false;
        while (!done && !seen) {
            Execution::Context* context = opener.load();
            seen = context != nullptr && std::string(context->getState().getName()) == c.expected;
            std::this_thread::yield();
        }
        worker.join();
        EXPECT_TRUE(seen);
        EXPECT_EQ(&Execution::ContextState::Running, after);
    }
    for (int fd : fillers) ::close(fd);
}

}  // namespace
