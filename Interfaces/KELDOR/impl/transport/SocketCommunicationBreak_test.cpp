// A channel broken from another thread while its owner is inside open,
// request or receive: the owner drops the socket after its call fails,
// while the breaking thread may still be using it. Runs under
// ThreadSanitizer and AddressSanitizer, which see an unguarded socket.
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "tests/support/ErrorNumber.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/SilentListener.hpp"

namespace {

using KELDOR::SocketCommunication;
using keldor::test::errorNumberOf;

ubxc::allocator& alloc() { return ubxc::allocator::internal_global_allocator(); }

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

}  // namespace
