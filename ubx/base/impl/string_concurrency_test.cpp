// Strings that share one heap buffer, copied, changed and destroyed on
// several threads at once: each copy keeps its text and every block is
// freed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/string.hpp"

namespace {

TEST(StringConcurrency, SharedBuffersAcrossThreads) {
    keldor::test::FaultAllocator a;
    {
        const std::string base(200, 'b');
        ubxc::string shared(base.c_str(), a);
        std::atomic<int> mismatches{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < 2000; ++i) {
                    ubxc::string mine(shared);  // shares the buffer
                    ubxc::string other(a);
                    other = mine;  // shares again
                    if (i % 2) {
                        mine += static_cast<char>('0' + t);  // copies first
                        if (mine.size() != base.size() + 1 || mine[base.size()] != '0' + t) ++mismatches;
                    } else {
                        mine.erase(0, 10);
                        if (std::string(mine.data(), mine.size()) != base.substr(10)) ++mismatches;
                    }
                    if (std::string(other.data(), other.size()) != base) ++mismatches;
                }
            });
        }
        for (auto& th : threads) th.join();
        EXPECT_EQ(mismatches.load(), 0);
        EXPECT_EQ(std::string(shared.data(), shared.size()), base);
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
    EXPECT_EQ(a.foreignFrees(), 0u);
}

}  // namespace
