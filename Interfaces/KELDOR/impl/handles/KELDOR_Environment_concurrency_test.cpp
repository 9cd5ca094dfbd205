// Several threads creating and releasing connection handles on one
// environment while another collects the process-wide profile counters.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

TEST(EnvironmentConcurrency, CreateAndReleaseOnSeveralThreads) {
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment(&runtime);
    std::atomic<int> failures{0};
    std::atomic<bool> done{false};
    // A released connection hands its counters to the environment while
    // the collector reads and resets them.
    KELDOR_Profile* profile = environment.getProfile();
    ASSERT_NE(nullptr, profile);
    std::thread collector([&] {
        while (!done) profile->collectCounters();
    });
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                KELDOR_Connection* c = environment.createConnection();
                if (c == nullptr || !c->checkConnection()) {
                    ++failures;
                    continue;
                }
                environment.releaseConnection(c);
            }
        });
    for (auto& w : workers) w.join();
    done = true;
    collector.join();
    EXPECT_EQ(0, failures.load());
    auto& list = environment.m_eitem->connectionList();
    EXPECT_EQ(&list.getHead(), list.getHead().next);
}

}  // namespace
