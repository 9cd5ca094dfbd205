// Tests of the one-shot rendezvous.
#include "Grundix/Synchronization/Barrier.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Grundix/Execution/Context.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"

namespace {

using Synchronization::Barrier;

TEST(Barrier, SignalBeforeWaitReturnsAtOnce) {
    Barrier b;
    b.signal();
    EXPECT_EQ(b.state(), Barrier::SignalBeforeWait);
    b.wait();
    EXPECT_EQ(b.state(), Barrier::SignaledAndWaited);
    // The reset returns the state it ended, so the first call yields SignaledAndWaited and the
    // second, on a barrier already free, Idle.
    EXPECT_EQ(b.resetForReuse(), Barrier::SignaledAndWaited);
    EXPECT_EQ(b.state(), Barrier::Idle);
    EXPECT_EQ(b.resetForReuse(), Barrier::Idle);
}

// The spin lasts until the waiter has stored its address, so the signal has to take the path that
// resumes a context.
TEST(Barrier, SignalWakesTheWaiter) {
    Barrier b;
    Execution::Context* waiter = nullptr;
    std::thread t([&] {
        waiter = &Execution::Context::self();
        b.wait();
    });
    while (b.state() == Barrier::Idle) std::this_thread::yield();
    b.signal();
    // The join also makes the plain write to waiter visible here.
    t.join();
    EXPECT_NE(waiter, nullptr);
    EXPECT_EQ(b.state(), Barrier::SignaledAndWaited);
}

TEST(BarrierDeathTest, MisuseIsFatal) {
    // The threadsafe style runs each death test in a freshly started process, which matters
    // because one case below starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Barrier b;
            b.signal();
            b.signal();
        },
        "Invalid use of barrier: signaled twice");
    EXPECT_DEATH(
        {
            Barrier b;
            b.signal();
            b.wait();
            b.wait();
        },
        "Invalid use of barrier: already waited");
    // The waiter is never signaled, so it is detached rather than joined; the word holds its
    // address when the reset runs.
    EXPECT_DEATH(
        {
            Barrier b;
            std::thread([&] { b.wait(); }).detach();
            while (b.state() == Barrier::Idle) std::this_thread::yield();
            b.resetForReuse();
        },
        "cannot be reset while being used, context .* \\(<SYSTEM>\\)");
}

} // namespace
