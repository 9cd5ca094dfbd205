// Reference counts under concurrent copying and releasing: smart_ptr
// objects and shared exception data must be destroyed exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "ubx/base/impl/handler_testing.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/ext/handle.hpp"

namespace {

using keldor::test::FaultAllocator;

constexpr int kThreads = 4;
constexpr int kRounds = 2000;

struct Payload {
    explicit Payload(std::atomic<int>* d) : destroyed(d) {}
    // The counter is atomic because the last reference may be dropped on any of the threads.
    ~Payload() { destroyed->fetch_add(1); }
    std::atomic<int>* destroyed;
};

// Runs body(t) for t from 0 to kThreads - 1 on separate threads and joins them before returning.
// The callers' lambdas can thus capture locals by reference, and counts read afterwards are final.
template <class F>
void on_threads(F body) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            ready.fetch_add(1);
            // Yielding keeps the start together without starving the
            // threads not yet started when the cores are busy.
            while (ready.load() < kThreads) std::this_thread::yield();
            body(t);
        });
    for (auto& th : threads) th.join();
}

TEST(RefcountStress, SmartPtrCopiesOnManyThreads) {
    FaultAllocator a;
    std::atomic<int> destroyed{0};
    for (int round = 0; round < 50; ++round) {
        ubxc::smart_ptr<Payload> shared;
        new (shared, a) Payload(&destroyed);
        std::vector<ubxc::smart_ptr<Payload>> starts(kThreads, shared);
        // After this only the elements of starts hold the payload. Each thread moves its own
        // element into a local, so the last release falls inside the threads and not in this
        // function.
        shared.reset();
        on_threads([&](int t) {
            ubxc::smart_ptr<Payload> mine = starts[t];
            starts[t].reset();
            for (int i = 0; i < kRounds; ++i) {
                // Each turn takes one reference by copy construction and one by assignment to an
                // empty pointer, and drops both at its end.
                ubxc::smart_ptr<Payload> copy(mine);
                ubxc::smart_ptr<Payload> other;
                other = copy;
            }
        });
        // The counter runs on across rounds: it must be 1 after round 0 and 50 after round 49, so
        // both a missed and a doubled destruction show.
        EXPECT_EQ(destroyed.load(), round + 1);
    }
    EXPECT_EQ(a.liveBlocks(), 0u);
}

TEST(RefcountStress, SharedExceptionDataOnManyThreads) {
    ubxc_test::RecordingHandlers handlers;
    FaultAllocator a;
    for (int round = 0; round < 50; ++round) {
        std::vector<ubxc::exception> starts;
        {
            // e and cause end with this block, before the threads start, which leaves the copies
            // in starts as the holders of the shared data.
            ubxc::runtime_error e("f.cpp", round, "shared");
            ubxc::exception cause(a, "g.cpp", 1, ubx__ERR_UBX_RANGE(), reinterpret_cast<const void*>(~uintptr_t(0)));
            e << cause;
            for (int t = 0; t < kThreads; ++t) starts.push_back(e);
        }
        on_threads([&](int t) {
            ubxc::exception mine = starts[t];
            starts[t] = ubxc::exception();
            for (int i = 0; i < kRounds / 4; ++i) {
                ubxc::exception copy(mine);
                ubxc::exception next = copy.get_next();
                EXPECT_EQ(next.error_no(), 1000012);
                ubxc::exception assigned;
                assigned = copy;
            }
            // Each thread marks its exception before letting go of it; the test finally requires
            // the handlers' forgotten count to be 0.
            mine.mark_processed();
        });
        EXPECT_EQ(a.liveBlocks(), 0u) << round;
    }
    EXPECT_EQ(handlers.forgotten.load(), 0);
}

} // namespace
