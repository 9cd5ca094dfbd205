// Tests of the counting semaphores and the condition variable.
#include "Grundix/Synchronization/SystemSemaphore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "Grundix/Synchronization/SystemCondVariable.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"

namespace {

using Synchronization::SystemSemaphore;
using Synchronization::SystemTimedSemaphore;
using Clock = std::chrono::steady_clock;

// Counts the units available by taking them all and giving them back.
template <class S>
int unitsOf(S& s) {
    // The count is exact only while no other thread uses s. Taking stops at the first refusal, and
    // the n units go back one signal at a time, so s ends with the number it had.
    int n = 0;
    while (s.tryWait()) ++n;
    for (int i = 0; i < n; ++i) s.signal();
    return n;
}

template <class S>
class SemaphoreTest : public ::testing::Test {};
using SemaphoreTypes = ::testing::Types<SystemSemaphore, SystemTimedSemaphore>;
TYPED_TEST_SUITE(SemaphoreTest, SemaphoreTypes);

// The rows need a refused request to leave the count alone: with 2 units, asking for 3 fails and
// both remain, rather than being drained first. Asking for 0 succeeds and takes nothing.
TYPED_TEST(SemaphoreTest, TryWaitTakesAllOrNothing) {
    struct Case {
        int units;
        uint32_t asked;
        bool taken;
        int left;
    } cases[] = {{2, 3, false, 2}, {2, 2, true, 0}, {3, 1, true, 2}, {0, 1, false, 0}, {1, 0, true, 1}};
    for (const Case& c : cases) {
        TypeParam s(c.units);
        EXPECT_EQ(s.tryWait(c.asked), c.taken) << c.units << " units, " << c.asked << " asked";
        EXPECT_EQ(unitsOf(s), c.left) << c.units << " units, " << c.asked << " asked";
    }
}

TYPED_TEST(SemaphoreTest, WaitBlocksUntilSignalled) {
    TypeParam s(0);
    std::thread signaller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.signal();
    });
    // The clock is read after the thread starts, so part of the 30 ms sleep may already be over;
    // the bound of 20 ms leaves room for that.
    auto start = Clock::now();
    s.wait();
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(20));
    signaller.join();
    EXPECT_EQ(unitsOf(s), 0);
}

TEST(SystemTimedSemaphore, TimedWaitsReportExpiryAndGiveBackPartialTakes) {
    SystemTimedSemaphore s(1);
    auto start = Clock::now();
    // True means the time ran out. The limit is in microseconds, so 100000 is 100 ms, and one unit
    // cannot satisfy a request for two.
    EXPECT_TRUE(s.timedWait(100000, 2));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(90));
    EXPECT_EQ(unitsOf(s), 1); // the unit taken first is back
    // False means the unit was obtained. That leaves none, which isInUse reports as true, and the
    // next wait expires after 20 ms.
    EXPECT_FALSE(s.timedWait(100000));
    EXPECT_TRUE(s.isInUse());
    EXPECT_TRUE(s.timedWait(20000));
    s.signal(3);
    EXPECT_FALSE(s.isInUse());
    EXPECT_FALSE(s.timedWait(0, 3)); // 0: no limit, like the plain wait
    EXPECT_EQ(unitsOf(s), 0);
    std::thread late([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        s.signal(2);
    });
    EXPECT_FALSE(s.timedWait(5000000, 2));
    late.join();
}

TEST(SystemCondVariable, WaitReleasesANestedHoldAndRestoresItsCount) {
    Synchronization::SystemMutex m;
    Synchronization::SystemCondVariable cv;
    bool ready = false;
    std::thread waker([&] {
        m.lock(); // possible only while the waiter sleeps
        ready = true;
        cv.signal();
        m.unlock();
    });
    // Three nested holds: wait must release all of them, or the waker could never lock m. A waker
    // that gets m first leaves ready true, so the loop is skipped and no signal is missed.
    m.lock();
    m.lock();
    m.lock();
    while (!ready) cv.wait(m);
    EXPECT_EQ(m.lockCount(), 3);
    EXPECT_TRUE(m.isSelfOwned());
    EXPECT_TRUE(cv.timedWait(m, 20000)); // nobody signals: expires
    EXPECT_EQ(m.lockCount(), 3);
    m.unlock();
    m.unlock();
    m.unlock();
    waker.join();
}

TEST(SystemCondVariable, BroadcastWakesEveryWaiter) {
    Synchronization::SystemMutex m;
    Synchronization::SystemCondVariable cv;
    bool go = false;
    int woken = 0;
    std::thread a([&] {
        m.lock();
        while (!go) cv.wait(m);
        ++woken;
        m.unlock();
    });
    std::thread b([&] {
        m.lock();
        while (!go) EXPECT_FALSE(cv.timedWait(m, 0));
        ++woken;
        m.unlock();
    });
    // Gives both threads time to start waiting. A thread that comes later finds go already true
    // under m and still counts itself.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    m.lock();
    go = true;
    cv.broadcast();
    m.unlock();
    a.join();
    b.join();
    EXPECT_EQ(woken, 2);
}

TEST(SystemCondVariableDeathTest, WaitWithoutHoldingTheMutexEndsTheProcess) {
    // This style runs the test binary afresh for the child instead of continuing from a bare fork,
    // which matters in a program that starts threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            Synchronization::SystemMutex m;
            Synchronization::SystemCondVariable cv;
            cv.wait(m);
        },
        "mutex.m_lockCount != 0");
}

} // namespace
