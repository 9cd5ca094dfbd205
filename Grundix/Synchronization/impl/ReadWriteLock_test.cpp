// Tests of the read-write locks.
#include "Grundix/Synchronization/ReadWriteLock.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Grundix/Execution/Context.hpp"
#include "tests/support/CrashMessagesOnStderr.hpp"
#include "tests/support/OtherThread.hpp"

namespace {

using Execution::Context;
using Synchronization::ReadWriteLock;
using Synchronization::SystemReadWriteLock;
namespace rwl = Synchronization::impl;
using namespace std::chrono_literals;

using keldor::test::onOtherThread;

// Which try-locks a thread other than the holder gets, per held mode.
TEST(ReadWriteLock, ModeCompatibility) {
    // A row gives the held mode, the outcome expected for three kinds of attempt, and the exact
    // lock word while the mode is held.
    struct Case {
        const char* held;
        bool shared, intent, exclusive;
        uint64_t bits;
    } cases[] = {
        {"none", true, true, true, 0},
        {"shared", true, true, false, 1},
        {"intent", true, false, false, rwl::RWL_INTD_LOCK},
        {"exclusive", false, false, false, rwl::RWL_EXCL_LOCK},
    };
    for (const Case& c : cases) {
        ReadWriteLock lock;
        std::string held = c.held;
        if (held == "shared") lock.lockShared();
        if (held == "intent") lock.lockIntent();
        if (held == "exclusive") lock.lockExclusive();
        EXPECT_EQ(lock.bits(), c.bits) << c.held;
        // The attempt runs on another thread, so the holder's own context plays no part. A hold
        // that was obtained is returned there at once, or it would spoil the next check.
        EXPECT_EQ(onOtherThread([&] {
                      bool ok = lock.tryLockSharedLL(nullptr, 1);
                      if (ok) lock.unlockShared(1);
                      return ok;
                  }),
                  c.shared)
            << c.held;
        EXPECT_EQ(onOtherThread([&] {
                      // The null context makes the lock record the other thread's own context,
                      // which is also the one that unlockIntent checks for.
                      bool ok = lock.tryLockIntentLL(nullptr);
                      if (ok) lock.unlockIntent();
                      return ok;
                  }),
                  c.intent)
            << c.held;
        EXPECT_EQ(onOtherThread([&] {
                      bool ok = lock.tryLockExclusiveLL(nullptr);
                      if (ok) lock.unlockExclusive();
                      return ok;
                  }),
                  c.exclusive)
            << c.held;
        EXPECT_EQ(onOtherThread([&] {
                      // The timed form returns true on expiry, so the expectation is the negated
                      // table value. The limit of 20000 microseconds keeps the refused rows short.
                      bool expired = lock.timedWaitLockExclusive(20000);
                      if (!expired) lock.unlockExclusive();
                      return expired;
                  }),
                  !c.exclusive)
            << c.held;
        if (held == "shared") lock.unlockShared();
        if (held == "intent") lock.unlockIntent();
        if (held == "exclusive") lock.unlockExclusive();
        // Shows that neither the holder nor the attempts left a bit behind.
        EXPECT_FALSE(lock.isLocked()) << c.held;
    }
}

TEST(ReadWriteLock, WriterWaitsForTwoReadersAndAnIntentHolder) {
    ReadWriteLock lock;
    lock.lockShared(1);
    lock.lockShared(1); // two holds of one context
    std::atomic<bool> intentHeld{false}, intentDone{false}, writerIn{false};
    // One thread both takes and releases the intent, since the release fails for a context that is
    // not the owner.
    std::thread intent([&] {
        lock.lockIntent();
        intentHeld = true;
        while (!intentDone) std::this_thread::yield();
        lock.unlockIntent();
    });
    while (!intentHeld) std::this_thread::yield();
    // Two holds count as 2 in the low bits, with the intent bit beside them.
    EXPECT_EQ(lock.bits(), rwl::RWL_INTD_LOCK | 2);
    std::thread writer([&] {
        // The writer first waits for the mutex of the intent holder, and after that for shared
        // holds that are still there.
        lock.lockExclusive();
        writerIn = true;
        lock.unlockExclusive();
    });
    // Gives the writer time to get in if the lock let it. A thread that starts late cannot make
    // the check fail.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(writerIn.load());
    // One call returns both holds, which lockShared had to take one at a time.
    lock.unlockShared(2);
    intentDone = true;
    intent.join();
    writer.join();
    EXPECT_TRUE(writerIn.load());
    EXPECT_FALSE(lock.isLocked());
}

// While the intent holder promotes, a new reader waits; it gets in only after
// the promoted writer unlocks.
TEST(ReadWriteLock, PromotionKeepsNewReadersOut) {
    ReadWriteLock lock;
    std::atomic<bool> readerInside{false}, leave{false}, promoted{false}, lateReaderIn{false};
    // This reader keeps the promotion waiting until leave is set, which holds open the period in
    // which the late reader is tested.
    std::thread earlyReader([&] {
        lock.lockShared();
        readerInside = true;
        while (!leave) std::this_thread::yield();
        lock.unlockShared();
    });
    while (!readerInside) std::this_thread::yield();
    lock.lockIntent();
    std::thread lateReader;
    // While this thread promotes, a helper starts a late reader and then lets
    // the early reader leave.
    std::thread releaser([&] {
        // The pause gives promoteToExclusive time to reset the event, so that the late reader
        // finds a promotion under way.
        std::this_thread::sleep_for(30ms);
        lateReader = std::thread([&] {
            lock.lockShared();
            lateReaderIn = true;
            // The flag is set before the exclusive hold is released, so a reader that got in
            // earlier would see false.
            EXPECT_TRUE(promoted.load());
            lock.unlockShared();
        });
        std::this_thread::sleep_for(30ms);
        EXPECT_FALSE(lateReaderIn.load());
        leave = true;
    });
    // Cannot return before leave is set, as the early reader's hold blocks the exclusive lock.
    lock.promoteToExclusive();
    EXPECT_TRUE(lock.isLockedExclusive());
    // By now the event is set again, and the late reader is held back by the exclusive hold
    // instead.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(lateReaderIn.load());
    promoted = true;
    lock.unlockExclusive();
    // The releaser has to be joined before lateReader, because it is the thread that assigns that
    // object.
    releaser.join();
    earlyReader.join();
    lateReader.join();
    EXPECT_TRUE(lateReaderIn.load());
    EXPECT_FALSE(lock.isLocked());
}

TEST(ReadWriteLock, DemotionLeavesOneSharedHoldWithoutLettingAWriterIn) {
    // Intent and exclusive give back different low-level holds when demoted, yet must end in the
    // same state.
    for (bool fromExclusive : {false, true}) {
        ReadWriteLock lock;
        if (fromExclusive)
            lock.lockExclusive();
        else
            lock.lockIntent();
        lock.demoteToShared(1);
        EXPECT_EQ(lock.bits(), 1u);
        EXPECT_EQ(lock.owner(), nullptr);
        // Refused because the demoted hold is still shared.
        EXPECT_FALSE(onOtherThread([&] { return lock.tryLockExclusiveLL(nullptr); }));
        // Succeeds only if the demotion has released the intent mutex.
        EXPECT_TRUE(onOtherThread([&] {
            bool ok = lock.tryLockIntentLL(nullptr);
            if (ok) lock.unlockIntent();
            return ok;
        }));
        lock.unlockShared(1);
        EXPECT_FALSE(lock.isLocked());
    }
}

TEST(ReadWriteLock, TimedLocksReportExpiry) {
    ReadWriteLock lock;
    lock.lockExclusive();
    // The three forms expire at different places: the reader at the low-level read-write lock, the
    // other two at the intent mutex.
    EXPECT_TRUE(onOtherThread([&] { return lock.timedWaitLockShared(20000, 1); }));
    EXPECT_TRUE(onOtherThread([&] { return lock.timedWaitLockIntent(20000); }));
    EXPECT_TRUE(onOtherThread([&] { return lock.timedWaitLockExclusive(20000); }));
    lock.unlockExclusive();
    // On a free lock the first try succeeds, so the result is false and the hold must be released.
    EXPECT_FALSE(onOtherThread([&] {
        bool expired = lock.timedWaitLockIntent(20000);
        if (!expired) lock.unlockIntent();
        return expired;
    }));
    // A timeout of 0 means no limit, but the lock is free and the call returns at once.
    EXPECT_FALSE(lock.timedWaitLockShared(0, 1));
    lock.unlockShared(1);
    EXPECT_FALSE(lock.isLocked());
}

TEST(ReadWriteLock, HandlesAndScopes) {
    ReadWriteLock lock;
    {
        Synchronization::SharedHandle first(static_cast<Synchronization::SharedLock&>(lock));
        // The copy must add a hold of its own, as both handles release one at the end of the
        // block.
        Synchronization::SharedHandle second = first.copy();
        EXPECT_EQ(lock.bits(), 2u);
        Synchronization::SharedHandle none;
        EXPECT_TRUE(none.copy().isEmpty());
    }
    EXPECT_FALSE(lock.isLocked());
    {
        // The cast selects the constructor that takes intent; passing the plain lock, as further
        // down, acquires nothing.
        Synchronization::RelockableRWScope scope(static_cast<Synchronization::IntentLock&>(lock));
        EXPECT_TRUE(lock.isLockedIntent());
        EXPECT_EQ(scope.lockType(), Synchronization::RelockableRWScope::INTENT_LOCKED);
        scope.unlock();
        EXPECT_FALSE(lock.isLocked());
        Synchronization::RelockableRWScope none(lock);
        EXPECT_EQ(none.lockType(), Synchronization::RelockableRWScope::NOT_LOCKED);
    }
    {
        // The blocks from here on depend on each other: a hold left over from one would block or
        // change the next.
        Synchronization::UncheckedExclusiveScopeImpl<ReadWriteLock, Synchronization::ExclusiveLock> scope(lock);
        EXPECT_TRUE(lock.isLockedExclusive());
    }
    {
        Synchronization::LockHandle<Synchronization::ExclusiveLock, false> handle(lock);
        EXPECT_TRUE(lock.isLockedExclusive());
    }
    {
        Synchronization::LockedScope<Synchronization::SharedLock, false> scope(lock);
        EXPECT_TRUE(lock.isLockedShared());
    }
    EXPECT_FALSE(lock.isLocked());

    SystemReadWriteLock sys;
    {
        Synchronization::SystemUncheckedSharedHandle h(static_cast<Synchronization::SystemSharedLock&>(sys));
        Synchronization::SystemUncheckedSharedHandle h2 = h.copy();
        // The system lock counts its shared holds in a signed counter, so a handle and its copy
        // make 2.
        EXPECT_EQ(sys.counter(), 2);
    }
    EXPECT_EQ(sys.counter(), 0);
}

TEST(ReadWriteLock, IntentHoldDetachedAndAttachedElsewhere) {
    ReadWriteLock lock;
    // The thread ends after detaching, so the hold outlives both the thread and the context that
    // took it.
    std::thread([&] {
        lock.lockIntent();
        lock.detachFromCurrentContext();
    }).join();
    // The same all-ones value that the lock uses as its marker for a detached owner.
    EXPECT_EQ(lock.owner(), reinterpret_cast<Context*>(~uintptr_t(0)));
    std::thread([&] {
        lock.attachToCurrentContext();
        EXPECT_EQ(lock.owner(), &Context::self());
        // Passes the owner check because the attach has written this thread's context.
        lock.unlockIntent();
    }).join();
    EXPECT_FALSE(lock.isLocked());
}

TEST(ReadWriteLock, ExclusiveHoldDetachedAndAttachedOnItsThread) {
    ReadWriteLock lock;
    lock.lockExclusive();
    lock.detachFromCurrentContext();
    EXPECT_EQ(lock.owner(), reinterpret_cast<Context*>(~uintptr_t(0)));
    // Detaching gives up the ownership and not the hold, so other threads are still refused.
    EXPECT_FALSE(onOtherThread([&] { return lock.tryLockSharedLL(nullptr, 1); }));
    lock.attachToCurrentContext();
    lock.unlockExclusive();
    // An exclusive lock needs both the mutex and the read-write lock, so this shows that both were
    // released after the attach.
    EXPECT_TRUE(onOtherThread([&] {
        bool ok = lock.tryLockExclusiveLL(nullptr);
        if (ok) lock.unlockExclusive();
        return ok;
    }));
}

TEST(SystemReadWriteLock, CountsHoldsAndRecordsTheWriter) {
    SystemReadWriteLock lock;
    lock.lockShared();
    EXPECT_TRUE(lock.tryLockShared());
    EXPECT_EQ(lock.counter(), 2);
    // The shared holds belong to this same thread, and still the exclusive attempt is refused.
    EXPECT_FALSE(lock.tryLockExclusive());
    EXPECT_TRUE(onOtherThread([&] { return lock.timedWaitLockExclusive(20000); }));
    lock.unlockShared();
    lock.unlockShared();
    EXPECT_FALSE(lock.timedWaitLockExclusive(20000));
    // An exclusive hold shows as -1, while shared holds count upwards from 0.
    EXPECT_EQ(lock.counter(), -1);
    // This lock records the thread by its pthread identifier, not by an Execution::Context.
    EXPECT_EQ(lock.owner(), reinterpret_cast<void*>(pthread_self()));
    EXPECT_TRUE(onOtherThread([&] { return lock.timedWaitLockShared(20000); }));
    lock.detachFromCurrentContext();
    EXPECT_EQ(lock.owner(), reinterpret_cast<void*>(~uintptr_t(0)));
    lock.attachToCurrentContext();
    lock.unlockExclusive();
    EXPECT_EQ(lock.counter(), 0);
}

TEST(ReadWriteLockDeathTest, MisuseIsFatal) {
    // In this style the test program is started afresh for the child process, which suits cases
    // that start threads of their own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The misuse is a plain function pointer, so the lambdas capture nothing and build their own
    // lock. The message is a regular expression, searched for in the error output.
    struct Case {
        void (*misuse)();
        const char* message;
    } cases[] = {
        {[] {
             ReadWriteLock l;
             l.lockShared(1);
             // One hold exists and two are released, so the count check fails before the word is
             // changed.
             l.unlockShared(2);
         },
         "not enough shared locks to unlock"},
        {[] {
             ReadWriteLock l;
             l.lockShared(2);
         },
         "lockCount == 1"},
        {[] {
             ReadWriteLock l;
             l.lockExclusive();
             // The context already owns the lock, and the call must fail instead of waiting for
             // its own mutex.
             l.lockIntent();
         },
         "Try to lock intend but is already lock exclusive by this context."},
        {[] {
             auto* l = new ReadWriteLock;
             l->lockShared(1);
             // A shared hold records no owner, so the nonzero word alone makes the destructor
             // fail.
             delete l;
         },
         "Error in RWLock destructor: locked unexpected"},
        {[] {
             ReadWriteLock l;
             // The word is 0, so the missing intent bit is reported before the owner is looked at.
             l.unlockIntent();
         },
         "m_LockBits & impl::RWL_INTD_LOCK"},
        {[] {
             ReadWriteLock l;
             l.lockIntent();
             // The intent bit is there, but the releasing thread has another context, so the owner
             // check fails. The spelling in the pattern matches the fixed text in setOwnerPtr.
             std::thread([&] { l.unlockIntent(); }).join();
         },
         "rwlock at .* locked by context unkown context"},
        {[] {
             auto* l = new ReadWriteLock;
             l->lockExclusive();
             // The owner is a real context pointer, neither null nor a marker, which the
             // destructor describes as unknown.
             delete l;
         },
         "Error in RWLock destructor: locked unexpected.*context.=unknown owner"},
        {[] {
             auto* l = new ReadWriteLock;
             l->lockIntent();
             l->detachFromCurrentContext();
             // The detached marker selects a different description from the case above, though the
             // lock is held in both.
             delete l;
         },
         "Error in RWLock destructor: locked unexpected.*context.=owner detached"},
        {[] {
             ReadWriteLock l;
             l.lockShared(1);
             // A shared hold gives the word 1, which lacks the exclusive bit.
             l.unlockExclusive();
         },
         "m_LockBits & impl::RWL_EXCL_LOCK"},
        {[] {
             ReadWriteLock l;
             l.lockExclusive();
             std::thread([&] { l.unlockExclusive(); }).join();
         },
         "rwlock at .* locked by context unkown context"},
        {[] {
             SystemReadWriteLock l;
             // Nothing is held, so there is no shared hold to take off the counter.
             l.unlockShared();
         },
         "Error in SystemReadWriteLock locked unexpected"},
        {[] {
             auto* l = new SystemReadWriteLock;
             l->lockShared();
             delete l;
         },
         "Error in SystemReadWriteLock locked unexpected.*m_pOwner == __null && m_Counter == 0"},
        {[] {
             SystemReadWriteLock l;
             l.lockExclusive();
             // The counter is -1 as required, but the releasing thread is not the one that took
             // the lock.
             std::thread([&] { l.unlockExclusive(); }).join();
         },
         "Error in SystemReadWriteLock locked unexpected.*m_Counter == -1"},
        {[] {
             // The C library would leave the write lock held for good.
             ReadWriteLock l;
             // An intent hold may move to another thread, as the test above does, but an exclusive
             // one has to be attached where it was taken.
             l.lockExclusive();
             l.detachFromCurrentContext();
             std::thread([&] { l.attachToCurrentContext(); }).join();
         },
         "exclusive hold attached by the thread that took it"},
    };
    // The misuse runs in a child process, so the locks it leaves held vanish with that process and
    // the next case starts afresh.
    for (const Case& c : cases) EXPECT_DEATH(c.misuse(), c.message);
}

} // namespace
