// Tests of one-time initialisation.
#include "Grundix/Execution/RunOnce.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "ubx/base/exception.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"

namespace {

int g_calls = 0;
void count(void* arg) {
    ++g_calls;
    if (arg != nullptr) ++*static_cast<int*>(arg);
}

TEST(RunOnce, RunsOncePerFlagInBothForms) {
    // Both forms have the same signature, so one loop over function pointers puts them through the
    // same checks.
    for (auto run : {&Execution::runOnce, &Execution::runOnceUnchecked}) {
        g_calls = 0;
        bool flag = false;
        int seen = 0;
        run(&count, &seen, flag);
        // The first call set the flag, so this one returns early and both counters stay at 1.
        run(&count, &seen, flag);
        EXPECT_TRUE(flag);
        EXPECT_EQ(g_calls, 1);
        EXPECT_EQ(seen, 1);
    }
}

TEST(RunOnce, SetFlagNeverCallsNorLocks) {
    g_calls = 0;
    // Already true, so both forms should return at their first check, before they reach the mutex.
    bool flag = true;
    Synchronization::SystemMutex* mutex = Execution::s_pRunOnceMutex.load();
    ASSERT_NE(mutex, nullptr); // made at load time
    // A holder on another thread would block the call if it took the mutex.
    std::atomic<bool> held{false}, done{false};
    std::thread holder([&] {
        mutex->lock();
        held = true;
        while (!done) std::this_thread::yield();
        mutex->unlock();
    });
    while (!held) std::this_thread::yield();
    // The holder keeps the mutex until done is set after both calls. A form that locked would hang
    // here instead of failing an expectation.
    Execution::runOnce(&count, nullptr, flag);
    Execution::runOnceUnchecked(&count, nullptr, flag);
    done = true;
    holder.join();
    EXPECT_EQ(g_calls, 0);
}

bool g_inner = false;
// Runs while the outer call holds the run-once mutex, so the inner runOnce takes it a second time
// on the same thread. It needs a flag of its own, as the outer flag is still false at this point.
void nested(void*) { Execution::runOnce(&count, nullptr, g_inner); }

TEST(RunOnce, InitialisationMayStartAnother) {
    g_calls = 0;
    bool outer = false;
    Execution::runOnce(&nested, nullptr, outer);
    EXPECT_TRUE(outer);
    EXPECT_TRUE(g_inner);
    EXPECT_EQ(g_calls, 1);
}

int g_failures = 0;
void failFirst(void*) {
    // The post-increment compares the old value: the first call sees 0, leaves 1 and throws; the
    // second sees 1, leaves 2 and returns.
    if (g_failures++ == 0) throw std::runtime_error("not yet");
}

TEST(RunOnce, UncheckedFailureLeavesFlagFalseAndRetries) {
    bool flag = false;
    EXPECT_THROW(Execution::runOnceUnchecked(&failFirst, nullptr, flag), std::runtime_error);
    EXPECT_FALSE(flag);
    // The mutex was released by the failed attempt.
    EXPECT_TRUE(std::async(std::launch::async, [] {
                    // Tried from another thread because the owner can take this mutex again, so a
                    // lock left behind would go unnoticed on the test's own thread.
                    Synchronization::SystemMutex* m = Execution::s_pRunOnceMutex.load();
                    bool taken = m->tryLock();
                    if (taken) m->unlock();
                    return taken;
                }).get());
    Execution::runOnceUnchecked(&failFirst, nullptr, flag);
    EXPECT_TRUE(flag);
    // Two attempts in all: the refused one and the one that set the flag.
    EXPECT_EQ(g_failures, 2);
}

void throwUbx(void*) { ubxc::tThrow(ubxc::exception("init.cpp", 7, 4711, "init failed", nullptr)); }

TEST(RunOnceDeathTest, CheckedFailureEndsTheProcess) {
    // The threadsafe style runs the test program anew for the child process instead of only
    // forking the current one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            bool flag = false;
            try {
                // The handler around this call swallows everything, so the test passes only if the
                // process ends before the exception gets back to the caller.
                Execution::runOnce(&throwUbx, nullptr, flag);
            } catch (...) {
            }
        },
        "unhandled exception in critical scope detected");
}

} // namespace
