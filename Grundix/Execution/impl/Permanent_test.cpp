// Permanent objects: racing first calls build the object once, and a
// constructor that throws is tried again by the next call.
#include "Grundix/Execution/Permanent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

// Counts only constructions that finish, since the throwing path in Counted leaves before the
// increment.
std::atomic<int> g_constructions{0};
// How many constructor calls are still to be refused; each refusal uses one up.
std::atomic<int> g_failuresLeft{0};

struct Counted {
    Counted() {
        if (g_failuresLeft.load() > 0) {
            --g_failuresLeft;
            throw std::runtime_error("refused");
        }
        ++g_constructions;
    }
    int value = 42;
};

TEST(Permanent, RacingFirstCallsBuildOneObject) {
    // Each test has its own static object, so what one test builds can't satisfy the first call of
    // the other.
    static constinit Execution::Permanent<Counted> permanent;
    g_constructions = 0;
    std::vector<Counted*> seen(8, nullptr);
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so the vector needs no lock; the joins make the
    // writes visible to the checks.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &permanent.get(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(g_constructions.load(), 1);
    for (Counted* p : seen) EXPECT_EQ(p, seen[0]);
    EXPECT_EQ(seen[0]->value, 42);
}

TEST(Permanent, AFailedConstructionIsTriedAgain) {
    static constinit Execution::Permanent<Counted> permanent;
    g_constructions = 0;
    // The first get sees 1, lowers it to 0 and throws; the second sees 0 and builds. The count
    // therefore ends at 1.
    g_failuresLeft = 1;
    EXPECT_THROW(permanent.get(), std::runtime_error);
    EXPECT_EQ(permanent.get().value, 42);
    EXPECT_EQ(&permanent.get(), &permanent.get());
    EXPECT_EQ(g_constructions.load(), 1);
}

} // namespace
