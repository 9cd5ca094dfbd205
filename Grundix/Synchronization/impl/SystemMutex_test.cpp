// Tests of the spin lock and the thread-owned system mutexes.
#include "Grundix/Synchronization/SystemMutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SpinLock.hpp"
#include "Grundix/Synchronization/impl/Deadline.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"
#include "tests/support/OtherThread.hpp"

namespace {

using Synchronization::SystemMutex;
using Synchronization::TimedSystemMutex;

using keldor::test::onOtherThread;

// Runs both mutex types through one typed suite, then covers misuse that must end the process, the
// timed lock, the deadline arithmetic and the spin lock. Whether a mutex is really held is checked
// by trying it from another thread, because the owner's own try would succeed by raising the
// count.
template <class M>
class SystemMutexTest : public ::testing::Test {};
using MutexTypes = ::testing::Types<SystemMutex, TimedSystemMutex>;
TYPED_TEST_SUITE(SystemMutexTest, MutexTypes);

TYPED_TEST(SystemMutexTest, OwnerRelocksAndReleasesAfterAsManyUnlocks) {
    TypeParam m;
    for (int depth = 1; depth <= 3; ++depth) {
        m.lock();
        EXPECT_EQ(m.lockCount(), depth);
        EXPECT_TRUE(m.isSelfOwned());
        EXPECT_FALSE(onOtherThread([&] { return m.tryLock(); }));
    }
    EXPECT_TRUE(m.tryLock()); // the owner's try raises the count
    EXPECT_EQ(m.lockCount(), 4);
    // Depth 4 is three locks plus the successful try, so four unlocks must pass before another
    // thread gets in.
    for (int depth = 4; depth >= 1; --depth) {
        EXPECT_FALSE(onOtherThread([&] { return m.tryLock(); })) << "still held at depth " << depth;
        m.unlock();
    }
    EXPECT_EQ(m.owner(), nullptr);
    EXPECT_EQ(m.lockCount(), 0);
    EXPECT_TRUE(onOtherThread([&] {
        bool taken = m.tryLock();
        // Released on the thread that took it, since unlock accepts only the owner.
        if (taken) m.unlock();
        return taken;
    }));
}

TYPED_TEST(SystemMutexTest, DetachedHoldIsTakenOverAndFreedByAnotherThread) {
    TypeParam m;
    m.lock();
    m.detachFromCurrentContext();
    EXPECT_EQ(m.owner(), TypeParam::detachedMark());
    EXPECT_FALSE(m.tryLock()); // detached: the system mutex stays held
    // The attach and the unlock must share one thread, because the attach makes that thread the
    // owner.
    EXPECT_TRUE(onOtherThread([&] {
        m.attachToCurrentContext();
        bool owned = m.isSelfOwned() && m.lockCount() == 1;
        m.unlock();
        return owned;
    }));
    // Succeeds only if the other thread's unlock released the native mutex as well.
    EXPECT_TRUE(m.tryLock());
    m.unlock();
}

TYPED_TEST(SystemMutexTest, ScopeHoldsForTheBlock) {
    TypeParam m;
    {
        Synchronization::LockedScope<TypeParam, true> scope(m);
        EXPECT_TRUE(m.isSelfOwned());
    }
    EXPECT_EQ(m.owner(), nullptr);
}

using SystemMutexDeathTest = ::testing::Test;

TEST(SystemMutexDeathTest, MisuseEndsTheProcess) {
    // The threadsafe style runs the binary again for each death test instead of relying on a bare
    // fork, which matters once threads are involved.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // A mutex that was never locked has a null owner, which differs from the calling thread.
    EXPECT_DEATH(
        {
            SystemMutex m;
            m.unlock();
        },
        "locked by other thread/task");
    EXPECT_DEATH(
        {
            TimedSystemMutex m;
            m.lock();
            std::thread([&] { m.unlock(); }).join();
        },
        "locked by other thread/task");
    // After the detach the owner field holds the mark, so even the thread that locked the mutex is
    // refused.
    EXPECT_DEATH(
        {
            SystemMutex m;
            m.lock();
            m.detachFromCurrentContext();
            m.unlock();
        },
        "locked by other thread/task");
    // The second lock raises the count to 2, which breaks the depth-one precondition of the
    // detach.
    EXPECT_DEATH(
        {
            SystemMutex m;
            m.lock();
            m.lock();
            m.detachFromCurrentContext();
        },
        "m_pOwner == current && m_lockCount == 1");
    EXPECT_DEATH(
        {
            SystemMutex m;
            m.lock();
            m.attachToCurrentContext();
        },
        "m_pOwner == \\(void\\*\\) -1 && m_lockCount == 1");
    // The timed mutex has its own attach and therefore its own message. Here the owner is null
    // instead of the mark.
    EXPECT_DEATH(
        {
            TimedSystemMutex m;
            m.attachToCurrentContext();
        },
        "old == \\(void\\*\\) -1 && m_lockCount == 1");
}

TEST(TimedSystemMutex, ZeroTimeoutWaitsWithoutLimit) {
    TimedSystemMutex m;
    std::atomic<bool> released{false};
    m.lock();
    std::thread waiter([&] {
        EXPECT_FALSE(m.timedWaitLock(0));
        // The flag is set just before the holder unlocks, so it reads true only if the waiter
        // blocked until the release.
        EXPECT_TRUE(released.load());
        EXPECT_TRUE(m.isSelfOwned());
        m.unlock();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    released = true;
    m.unlock();
    waiter.join();
}

TEST(TimedSystemMutex, TimeoutAgainstAHolderReportsExpiry) {
    TimedSystemMutex m;
    m.lock();
    auto start = std::chrono::steady_clock::now();
    bool expired = onOtherThread([&] { return m.timedWaitLock(150000); });
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(expired);
    EXPECT_GE(waited, std::chrono::milliseconds(140));
    // A failed attempt by another thread must leave the holder's owner and count unchanged.
    EXPECT_TRUE(m.isSelfOwned());
    EXPECT_EQ(m.lockCount(), 1);
    EXPECT_FALSE(m.timedWaitLock(1)); // the owner re-enters at once
    EXPECT_EQ(m.lockCount(), 2);
    m.unlock();
    m.unlock();
    // Both holds are released by now, so the one-second limit is not used up and no expiry is
    // reported.
    EXPECT_FALSE(onOtherThread([&] {
        bool expired2 = m.timedWaitLock(1000000);
        m.unlock();
        return expired2;
    }));
}

TEST(Deadline, NanosecondsCarryIntoSeconds) {
    // Each case starts at second 10 plus startNs. In the fourth, 999999 microseconds are 999999000
    // ns; added to the start of 999999000 ns they make 1999998000, so one second is carried and
    // 999998000 ns remain.
    struct Case {
        long startNs;
        uint64_t timeout;
        time_t seconds;
        long ns;
    } cases[] = {
        {0, 0, 10, 0},
        {0, 1500000, 11, 500000000},
        {999000000, 1000, 11, 0},         // exactly one second: carried
        {999999000, 999999, 11, 999998000},
        {500000000, 2000001, 12, 500001000},
    };
    for (const Case& c : cases) {
        timespec t = Synchronization::impl::addMicroseconds(timespec{10, c.startNs}, c.timeout);
        EXPECT_EQ(t.tv_sec, c.seconds) << c.startNs << " + " << c.timeout;
        EXPECT_EQ(t.tv_nsec, c.ns) << c.startNs << " + " << c.timeout;
    }
}

// The spin lock yields first after exactly 1024 failed attempts.
std::atomic<uint64_t> g_firstYield{0};
// The hook is a plain function pointer, so its lambda can capture nothing and reaches the lock
// through this global.
std::atomic<Synchronization::impl::SpinLock*> g_spinHeld{nullptr};

TEST(SpinLock, YieldsFirstAfter1024FailedAttempts) {
    Synchronization::impl::SpinLock lock;
    EXPECT_TRUE(lock.tryLock());
    EXPECT_FALSE(lock.tryLock());
    g_spinHeld = &lock;
    Synchronization::impl::SpinLock::setYieldHook([](uint64_t failures) {
        uint64_t none = 0;
        // Keeps the count of the first call only, since the exchange succeeds only while the
        // stored value is 0.
        g_firstYield.compare_exchange_strong(none, failures);
        g_spinHeld.load()->unlock(); // let the waiter in
    });
    // The main thread still holds the lock from its tryLock, so this thread spins until the hook
    // releases it.
    std::thread([&] { lock.lock(); }).join();
    // The hook is shared by all spin locks in the process, so it is removed before the local lock
    // it points to goes away.
    Synchronization::impl::SpinLock::setYieldHook(nullptr);
    EXPECT_EQ(g_firstYield.load(), 1024u);
    // The waiting thread took the lock and ended without releasing it, so the lock still reads as
    // held.
    EXPECT_TRUE(lock.isLocked());
    lock.unlock();
    EXPECT_FALSE(lock.isLocked());
}

} // namespace
