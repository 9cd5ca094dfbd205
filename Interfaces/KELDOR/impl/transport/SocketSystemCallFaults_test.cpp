// The socket channel under failing system calls: a whole session (connect,
// handshake, a request in two pieces, its reply, close) meets EINTR, EAGAIN,
// a short transfer, ENOSPC and EIO at each socket, connect, send, recv and
// close call it makes. An interrupted or short call must be carried on, a
// lasting failure must end the session with its cause named, and the
// descriptor must be closed once.
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/ExceptionText.hpp"
#include "tests/support/GlobalAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/SystemCallFaults.hpp"
#include "tests/support/WirePeer.hpp"

namespace {

using keldor::test::FaultSite;
using keldor::test::SiteOutcome;
using keldor::test::SysCall;

constexpr unsigned NoTimeout = 0xFFFFFFFFu;

using keldor::test::alloc;

class SocketSystemCallFaults : public ::testing::Test {
protected:
    // Every step without a time-out: a time-out turns EAGAIN into the end of
    // its wait, which is its own report.
    FaultSite session() {
        return {"a session over the socket channel",
                [] {},
                [this]() -> SiteOutcome {
                    reply.clear();
                    try {
                        KELDOR::SocketCommunication channel(url.c_str(), runtime, alloc());
                        channel.open(NoTimeout);
                        std::vector<unsigned char> message = keldor::test::tenantLookupRequest("KELDOR");
                        void* pieces[2] = {message.data(), message.data() + 32};
                        size_t sizes[2] = {32, message.size() - 32};
                        int64_t time = 0;
                        channel.request(pieces, sizes, 2, NoTimeout, time);
                        std::vector<unsigned char> buffer(4096);
                        void* target = buffer.data();
                        size_t received = 0;
                        channel.receive(&target, buffer.size(), received, NoTimeout, time, alloc());
                        const auto* bytes = static_cast<const unsigned char*>(target);
                        reply.assign(bytes, bytes + received);
                        if (target != buffer.data()) alloc().deallocate(target);
                        channel.close();
                    } catch (const ubxc::exception& e) {
                        return {false, 0, keldor::test::printed(e)};
                    }
                    return {true, 0, ""};
                },
                // Nothing lost or mixed up: the reply of a clean session.
                [this](const SiteOutcome& o) { return !o.ok || reply == cleanReply ? "" : "the reply differs"; },
                // The descriptor is released whatever close reports.
                {SysCall::Close}};
    }

    keldor::test::LoopbackServer server{1};
    keldor::test::TestRuntime runtime;
    std::string url;
    std::vector<unsigned char> reply;
    std::vector<unsigned char> cleanReply;
};

TEST_F(SocketSystemCallFaults, EverySocketCallOfASession) {
    ASSERT_TRUE(server.running());
    url = "omra:remote://127.0.0.1:" + std::to_string(server.ports.at(0)) + "/KELDOR";
    const FaultSite site = session();
    ASSERT_TRUE(site.run().ok);
    cleanReply = reply;
    ASSERT_FALSE(cleanReply.empty());
    const long runs = keldor::test::sweepSystemCallFaults(
        site, {SysCall::Socket, SysCall::Connect, SysCall::Send, SysCall::Recv, SysCall::Close});
    EXPECT_GT(runs, 30);
}

}  // namespace
