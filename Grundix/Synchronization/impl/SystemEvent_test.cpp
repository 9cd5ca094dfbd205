// Tests of the system events.
#include "Grundix/Synchronization/SystemEvent.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tests/support/CrashMessagesOnStderr.hpp"

namespace {

using Synchronization::SimpleSystemEvent;
using Synchronization::SystemEvent;
using namespace std::chrono_literals;

// Checks what set and reset return, which waits consume the signal, how timeouts expire and how
// many waiters a set wakes. The timed waits take microseconds and return true on expiry. Tests
// with several threads use short sleeps to let the waiters block before the set arrives.
TEST(SystemEvent, SetAndResetReportWhetherTheyChangedTheState) {
    SystemEvent e(false, false);
    EXPECT_FALSE(e.isSet());
    EXPECT_FALSE(e.reset());
    EXPECT_TRUE(e.set());
    EXPECT_FALSE(e.set());
    EXPECT_TRUE(e.isSet());
    EXPECT_TRUE(e.reset());
    EXPECT_FALSE(e.isSet());
    EXPECT_TRUE(SystemEvent(true, true).isSet());
}

TEST(SystemEvent, WaitsConsumeAnAutoResetEventOnly) {
    struct Case {
        bool autoReset;
        bool resetForm;
        // State expected after the wait: only a manual-reset event waited on through the plain
        // form stays set.
        bool setAfter;
    } cases[] = {{false, false, true}, {true, false, false}, {false, true, false}, {true, true, false}};
    for (const Case& c : cases) {
        SystemEvent e(c.autoReset, true);
        if (c.resetForm)
            e.waitReset();
        else
            e.wait();
        EXPECT_EQ(e.isSet(), c.setAfter) << c.autoReset << c.resetForm;
        // The first wait may have cleared the event, so it is set again before the timed form
        // runs.
        e.set();
        bool expired = c.resetForm ? e.timedWaitReset(1000) : e.timedWait(1000);
        EXPECT_FALSE(expired);
        EXPECT_EQ(e.isSet(), c.setAfter) << "timed " << c.autoReset << c.resetForm;
    }
}

TEST(SystemEvent, TimedWaitOnAClearEventExpires) {
    SystemEvent e(true, false);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(e.timedWait(50000));
    // The bound leaves 5 ms of slack below the timeout of 50000 microseconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 45ms);
    EXPECT_TRUE(e.timedWaitReset(1000));
}

// The largest timeouts wait for the set instead of expiring at once.
TEST(SystemEvent, HugeTimeoutsWaitForTheSet) {
    // The first two values are so near the top of the range that adding a start time can wrap them
    // around, and the third is the first one that turns negative as a signed 64-bit number.
    for (uint64_t timeout : {UINT64_MAX, UINT64_MAX - 1000000, uint64_t(1) << 63}) {
        SystemEvent e(true, false);
        SimpleSystemEvent simple(true, false);
        std::thread setter([&] {
            std::this_thread::sleep_for(20ms);
            e.set();
            simple.set();
        });
        EXPECT_FALSE(e.timedWait(timeout)) << timeout;
        EXPECT_FALSE(simple.timedWait(timeout)) << timeout;
        setter.join();
    }
}

// A manual-reset event wakes every waiter and stays set; an auto-reset event
// wakes one waiter per set.
TEST(SystemEvent, ManualResetWakesAllAutoResetWakesOne) {
    for (bool autoReset : {false, true}) {
        SystemEvent e(autoReset, false);
        std::atomic<int> woken{0};
        std::vector<std::thread> waiters;
        for (int i = 0; i < 3; ++i)
            waiters.emplace_back([&] {
                e.wait();
                ++woken;
            });
        std::this_thread::sleep_for(20ms);
        e.set();
        // Wait for the wake-ups a set owes, then give a wrong extra one time to show.
        int expected = autoReset ? 1 : 3;
        for (int waited = 0; woken.load() < expected && waited < 5000; ++waited) std::this_thread::sleep_for(1ms);
        std::this_thread::sleep_for(30ms);
        EXPECT_EQ(woken.load(), expected);
        EXPECT_EQ(e.isSet(), !autoReset);
        // Frees the two waiters that an auto-reset event still holds, so that the joins below can
        // finish. The pause gives a waiter time to consume the signal, since setting an event that
        // is already set wakes nobody. After a manual-reset set all three have woken and the loop
        // is skipped.
        while (woken.load() < 3) {
            e.set();
            std::this_thread::sleep_for(5ms);
        }
        for (std::thread& t : waiters) t.join();
    }
}

TEST(SimpleSystemEvent, WaitsLikeTheFullEvent) {
    SimpleSystemEvent e(true, false);
    EXPECT_TRUE(e.timedWait(10000));
    std::thread setter([&] {
        std::this_thread::sleep_for(10ms);
        e.set();
    });
    e.wait();
    setter.join();
    EXPECT_TRUE(e.timedWait(1000)); // consumed
    e.set();
    // The reset must take back a signal that no wait consumed, or the next wait would return at
    // once.
    e.reset();
    EXPECT_TRUE(e.timedWait(1000));
}

} // namespace
