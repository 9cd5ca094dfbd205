// Tests of the context-owned mutex.
#include "Grundix/Synchronization/Mutex.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Grundix/Execution/Context.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"
#include "tests/support/OtherThread.hpp"

namespace {

using Execution::Context;
using Synchronization::Mutex;
using namespace std::chrono_literals;

using keldor::test::onOtherThread;

TEST(Mutex, ReentrantPerContext) {
    Mutex m;
    m.lock();
    m.lock();
    EXPECT_TRUE(m.tryLock());
    EXPECT_EQ(m.lockCount(), 3u);
    EXPECT_TRUE(m.isSelfOwned());
    EXPECT_EQ(m.owner(), &Context::self());
    // Another thread has a context of its own, so it is refused although the same call has just
    // succeeded here.
    EXPECT_FALSE(onOtherThread([&] { return m.tryLock(); }));
    EXPECT_FALSE(onOtherThread([&] { return m.isSelfOwned(); }));
    // Three holds need three unlocks; the count goes 3, 2, 1, 0 and only the last clears the
    // owner.
    m.unlock();
    m.unlock();
    m.unlock();
    EXPECT_EQ(m.owner(), nullptr);
    EXPECT_TRUE(onOtherThread([&] {
        bool taken = m.tryLock();
        if (taken) m.unlock();
        return taken;
    }));
}

TEST(Mutex, ScopeHoldsForTheGivenOrCurrentContext) {
    Mutex m;
    {
        Synchronization::LockedScope<Mutex, false> scope(m);
        EXPECT_TRUE(m.isSelfOwned());
        // Naming the current context is the same as naming none, so this nests and raises the
        // count to 2.
        Synchronization::LockedScope<Mutex, false> again(m, &Context::self());
        EXPECT_EQ(m.lockCount(), 2u);
    }
    EXPECT_EQ(m.owner(), nullptr);
}

// A hold detached on A blocks B until C attaches and unlocks.
TEST(Mutex, DetachedHoldMovesToAnotherThread) {
    Mutex m;
    // The thread has ended before the checks below, so the hold outlives the thread that took it.
    std::thread([&] {
        m.lock();
        m.detachFromCurrentContext();
    }).join();
    EXPECT_EQ(m.owner(), Mutex::detachedContext());
    // With the unit taken from the semaphore, the attempt fails at once instead of blocking.
    EXPECT_FALSE(m.tryLock());

    std::atomic<bool> released{false}, bGotIt{false};
    std::thread b([&] {
        m.lock();
        bGotIt = true;
        // The flag is set just before c unlocks, so getting the lock any earlier would find it
        // false.
        EXPECT_TRUE(released.load());
        m.unlock();
    });
    // Gives b time to block. Should b start late, the check after it still passes, so a slow
    // machine cannot fail the test.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(bGotIt.load());
    std::thread c([&] {
        // Here the context exists before the attach; the next test leaves this out.
        Context::self();
        m.attachToCurrentContext();
        EXPECT_TRUE(m.isSelfOwned());
        std::this_thread::sleep_for(20ms);
        released = true;
        m.unlock();
    });
    c.join();
    b.join();
    EXPECT_TRUE(bGotIt.load());
    EXPECT_EQ(m.owner(), nullptr);
}

// The thread that takes over needs no context of its own beforehand: attach
// makes it, as every operation without a context does.
TEST(Mutex, AttachOnAThreadWithoutAContextYet) {
    Mutex m;
    std::thread([&] {
        m.lock();
        m.detachFromCurrentContext();
    }).join();
    Context* attached = nullptr;
    std::thread([&] {
        m.attachToCurrentContext();
        attached = m.owner();
        EXPECT_EQ(attached, &Context::self());
        EXPECT_EQ(m.lockCount(), 1u);
        m.unlock();
    }).join();
    EXPECT_NE(attached, nullptr);
    EXPECT_EQ(m.owner(), nullptr);
    // Shows that the unlock on the other thread released m_LLMutex as well as the owner.
    EXPECT_TRUE(m.tryLock());
    m.unlock();
}

TEST(MutexDeathTest, MisuseIsFatal) {
    // Each case runs in a freshly started process, so a mutex left locked or detached by one
    // cannot affect another.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        void (*misuse)();
        const char* message;
    } cases[] = {
        {[] {
             // Two locks and three unlocks: the second unlock frees the mutex, and the third finds
             // an owner that is not the caller.
             Mutex m;
             m.lock();
             m.lock();
             m.unlock();
             m.unlock();
             m.unlock();
         },
         "not locked when unlocking by context <SYSTEM>"},
        {[] {
             Mutex m;
             m.lock();
             m.detachFromCurrentContext();
             m.unlock();
         },
         "locked but in detached state, but unlocking by context"},
        {[] {
             // Allocated with new so that the destructor runs at a chosen point, while the count
             // is still 1.
             auto* m = new Mutex;
             m->lock();
             delete m;
         },
         "Error in Mutex destructor: locked unexpected lockCount=1 owner=.* ownerName=unknown owner"},
        {[] {
             // The owner is now the detached marker, which the destructor reports by its own name.
             auto* m = new Mutex;
             m->lock();
             m->detachFromCurrentContext();
             delete m;
         },
         "ownerName=owner detached"},
        {[] {
             // A count of 2 fails the check for exactly one hold, although the caller is the
             // owner.
             Mutex m;
             m.lock();
             m.lock();
             m.detachFromCurrentContext();
         },
         "Unexpected error while detach on mutex"},
        {[] {
             // The mutex is free rather than detached, so there is nothing to attach.
             Mutex m;
             Context::self();
             m.attachToCurrentContext();
         },
         "Unexpected error while attach on mutex"},
        {[] {
             Mutex m;
             m.timedWaitLock(1000);
         },
         "Reached unreachable code"},
    };
    for (const Case& c : cases) EXPECT_DEATH(c.misuse(), c.message);
}

} // namespace
