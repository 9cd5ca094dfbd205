// Several threads creating and releasing connection handles on one
// environment.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/StorageItem.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

// Four threads each run up to 25 create and release rounds on the one shared environment, so up to
// four handles can be live at the same time.
TEST(EnvironmentConcurrency, CreateAndReleaseOnSeveralThreads) {
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment(&runtime);
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                KELDOR_Connection* c = environment.createConnection();
                if (c == nullptr || !c->checkConnection()) {
                    // Counted atomically, as the workers share the counter; it is checked only
                    // after the join.
                    ++failures;
                    continue;
                }
                environment.releaseConnection(c);
            }
        });
    for (auto& w : workers) w.join();
    EXPECT_EQ(0, failures.load());
    auto& list = environment.m_eitem->m_connectionlist;
    // An empty list is a head linked to itself, so a connection still linked after its release
    // would fail here.
    EXPECT_EQ(&list.head, list.head.next);
}

}  // namespace
