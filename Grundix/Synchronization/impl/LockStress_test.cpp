// Concurrency stress of the locks and one-time initialisation: bounded in
// threads and rounds, run also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Synchronization/Mutex.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"
#include "Grundix/Synchronization/SystemCondVariable.hpp"
#include "Grundix/Synchronization/SystemEvent.hpp"
#include "Grundix/Synchronization/SystemSemaphore.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SpinLock.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"

namespace {

// The ring test needs an even number, so that as many threads produce as consume.
constexpr int kThreads = 4;
// Some tests run a half or a quarter of this, so it should stay divisible by 4.
constexpr int kRounds = 2000;

// Runs f(0) to f(n - 1), each on its own thread with its own copy of f. All are joined before the
// return, so callables may capture the caller's locals by reference, and the caller may then read
// plain counters without a lock.
template <class F>
void onThreads(int n, F f) {
    std::vector<std::thread> threads;
    for (int i = 0; i < n; ++i) threads.emplace_back(f, i);
    for (std::thread& t : threads) t.join();
}

// A plain counter changed only under the lock: lost updates or a race report
// show a broken lock.
template <class Lock>
void countUnder(Lock& lock) {
    long counter = 0;
    onThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            lock.lock();
            // Splitting the read from the write widens the gap in which a lock that lets two
            // threads in would lose an update.
            long seen = counter;
            counter = seen + 1;
            lock.unlock();
        }
    });
    // With 4 threads and 2000 rounds this is 8000.
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(LockStress, SpinLock) {
    Synchronization::impl::SpinLock lock;
    countUnder(lock);
}

TEST(LockStress, SystemMutexNested) {
    Synchronization::SystemMutex m;
    long counter = 0;
    onThreads(kThreads, [&](int) {
        for (int i = 0; i < kRounds; ++i) {
            Synchronization::LockedScope<Synchronization::SystemMutex, true> outer(m);
            // The same thread already holds the mutex here, so a lock that did not nest would hang
            // or fail at this point.
            Synchronization::LockedScope<Synchronization::SystemMutex, false> inner(m);
            ++counter;
        }
    });
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

// Even threads wait without limit, odd ones give up after a timeout of 200. Each round ends as
// either one count or one expiry, so the two must add up to 4 * 500 = 2000 however the timing
// falls.
TEST(LockStress, TimedSystemMutexWithTimeouts) {
    Synchronization::TimedSystemMutex m;
    long counter = 0;
    // Atomic because it is raised by threads that did not get the lock.
    std::atomic<long> expired{0};
    onThreads(kThreads, [&](int id) {
        for (int i = 0; i < kRounds / 4; ++i) {
            if (id % 2 == 0) {
                m.lock();
            } else if (m.timedWaitLock(200)) {
                ++expired;
                // The result true means the lock was not taken, so this round must not reach the
                // unlock.
                continue;
            }
            ++counter;
            m.unlock();
        }
    });
    EXPECT_EQ(counter + expired.load(), long(kThreads) * (kRounds / 4));
}

TEST(LockStress, ContextOwnedMutex) {
    Synchronization::Mutex m;
    long counter = 0;
    std::atomic<long> busy{0};
    onThreads(kThreads, [&](int id) {
        for (int i = 0; i < kRounds; ++i) {
            // Thread 0 only tries and counts its refusals, while the others block, so both ways of
            // taking the mutex compete.
            if (id == 0 && !m.tryLock()) {
                ++busy;
                continue;
            }
            if (id != 0) m.lock();
            Synchronization::LockedScope<Synchronization::Mutex, false> nested(m);
            ++counter;
            // This drops the count from 2 to 1; the mutex becomes free only when the nested scope
            // ends just after.
            m.unlock();
        }
    });
    EXPECT_EQ(counter + busy.load(), long(kThreads) * kRounds);
}

// Writers keep two halves equal; readers must never see them differ. Intent
// holders promote or demote now and then.
TEST(LockStress, ReadWriteLockModes) {
    Synchronization::ReadWriteLock lock;
    long left = 0, right = 0;
    std::atomic<long> torn{0};
    onThreads(kThreads, [&](int id) {
        for (int i = 0; i < kRounds / 2; ++i) {
            // The sum shifts the modes between threads: in round 0 threads 0 to 3 run cases 0 to
            // 3, in round 1 they run 1, 2, 3 and 0. Case 1 meets an odd i only on threads 0 and 2,
            // so those promote, and threads 1 and 3 release the plain intent hold.
            switch ((id + i) % 4) {
            case 0:
                lock.lockExclusive();
                ++left;
                ++right;
                lock.unlockExclusive();
                break;
            case 1:
                lock.lockIntent();
                // Reading under intent must exclude writers just as a shared hold does.
                if (left != right) ++torn;
                if (i % 2) {
                    lock.promoteToExclusive();
                    ++left;
                    ++right;
                    lock.demoteToShared(1);
                    // After the demotion only a shared hold is left; the halves must still agree,
                    // and the hold is released as a shared one.
                    if (left != right) ++torn;
                    lock.unlockShared(1);
                } else {
                    lock.unlockIntent();
                }
                break;
            case 2:
                // False means the shared hold was taken; after an expiry there is nothing to read
                // under or to unlock.
                if (!lock.timedWaitLockShared(100, 1)) {
                    if (left != right) ++torn;
                    lock.unlockShared(1);
                }
                break;
            default: {
                Synchronization::LockedScope<Synchronization::SharedLock, false> shared(lock);
                if (left != right) ++torn;
            }
            }
        }
    });
    EXPECT_EQ(torn.load(), 0);
    EXPECT_EQ(left, right);
    // Holds that were promoted or demoted must have been released in full as well.
    EXPECT_FALSE(lock.isLocked());
}

// Producers and consumers over a bounded ring: a semaphore pair counts free
// and filled slots, a system mutex guards the ring.
TEST(LockStress, SemaphoresBoundARing) {
    constexpr int kSlots = 4;
    // Starts with all 4 slots free, so producers can be at most 4 items ahead of the consumers.
    Synchronization::SystemTimedSemaphore freeSlots(kSlots);
    Synchronization::SystemSemaphore filled(0);
    Synchronization::SystemMutex m;
    int ring[kSlots] = {};
    int head = 0, tail = 0;
    long sum = 0;
    onThreads(kThreads, [&](int id) {
        for (int i = 1; i <= kRounds / 2; ++i) {
            if (id % 2 == 0) {
                // An expired wait took no slot and is repeated, so every round still produces one
                // item.
                while (freeSlots.timedWait(1000)) {
                }
                // The semaphores only bound the number of items; head and tail are each shared by
                // two threads and need the mutex. It is taken after the slot, because a producer
                // waiting for a slot while holding it would keep out the consumers that free one.
                m.lock();
                ring[head++ % kSlots] = i;
                m.unlock();
                filled.signal();
            } else {
                filled.wait();
                m.lock();
                sum += ring[tail++ % kSlots];
                m.unlock();
                freeSlots.signal();
            }
        }
    });
    // One producer adds 1 + 2 + ... + 1000 = 500500, and the two together 1001000.
    long perProducer = long(kRounds / 2) * (kRounds / 2 + 1) / 2;
    EXPECT_EQ(sum, perProducer * (kThreads / 2));
}

// A queue handed over with a condition variable and a nested mutex hold.
TEST(LockStress, ConditionVariableHandOver) {
    Synchronization::SystemMutex m;
    Synchronization::SystemCondVariable cv;
    long queued = 0, taken = 0;
    constexpr long kItems = kRounds;
    onThreads(kThreads, [&](int id) {
        if (id == 0) {
            // Thread 0 queues 2000 items for each of the other three threads, 6000 in all.
            for (long i = 0; i < kItems * (kThreads - 1); ++i) {
                m.lock();
                ++queued;
                cv.signal();
                m.unlock();
            }
            m.lock();
            // Wakes consumers that may still be waiting once the last item is queued.
            cv.broadcast();
            m.unlock();
            return;
        }
        for (long i = 0; i < kItems; ++i) {
            m.lock();
            // The second hold makes the wait below give up a nested lock. If one level stayed
            // held, thread 0 could not queue anything.
            m.lock();
            while (queued == 0) cv.timedWait(m, 1000);
            // Reached only with queued above 0 and the mutex held: the loop checks again after
            // each wake, since a timeout or the broadcast can end a wait with nothing queued.
            --queued;
            ++taken;
            m.unlock();
            m.unlock();
        }
    });
    EXPECT_EQ(taken, kItems * (kThreads - 1));
    EXPECT_EQ(queued, 0);
}

TEST(LockStress, AutoResetEventPingPong) {
    Synchronization::SystemEvent ping(true, false), pong(true, false);
    // Needs no atomic, as only the other thread changes it and it is read here after the join.
    long exchanged = 0;
    std::thread other([&] {
        for (int i = 0; i < kRounds; ++i) {
            ping.wait();
            ++exchanged;
            pong.set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.set();
        // Waits until the answer has come before the next ping is set; two pings set in a row
        // could merge into one and leave the other thread waiting for good.
        while (pong.timedWait(1000)) {
        }
    }
    other.join();
    EXPECT_EQ(exchanged, kRounds);
}

std::atomic<int> g_runs{0};
std::atomic<bool> g_finished{false};
void slowInit(void*) {
    ++g_runs;
    // The pause gives the other threads time to arrive while the first is still running, and
    // g_finished is set only after it, so a caller let through too soon would find it false.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_finished = true;
}

TEST(LockStress, RunOnceRaceRunsOnceAndLosersWaitForTheWinner) {
    for (int round = 0; round < 5; ++round) {
        g_runs = 0;
        g_finished = false;
        // A fresh flag in each round makes the initialisation due again.
        bool flag = false;
        std::atomic<int> early{0};
        onThreads(kThreads, [&](int id) {
            // Both entry points race on the same flag, so they must also exclude each other.
            if (id % 2)
                Execution::runOnce(&slowInit, nullptr, flag);
            else
                Execution::runOnceUnchecked(&slowInit, nullptr, flag);
            // Every caller, winner or loser, may return only after slowInit has finished.
            if (!g_finished) ++early;
        });
        EXPECT_EQ(g_runs.load(), 1);
        EXPECT_EQ(early.load(), 0);
    }
}

} // namespace
