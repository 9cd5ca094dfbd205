// Concurrency stress of the locks and one-time initialisation: bounded in
// threads and rounds, run also under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SpinLock.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"

namespace {

constexpr int kThreads = 4;
constexpr int kRounds = 2000;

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
            long seen = counter;
            counter = seen + 1;
            lock.unlock();
        }
    });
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
            Synchronization::LockedScope<Synchronization::SystemMutex, false> inner(m);
            ++counter;
        }
    });
    EXPECT_EQ(counter, long(kThreads) * kRounds);
}

TEST(LockStress, TimedSystemMutexWithTimeouts) {
    Synchronization::TimedSystemMutex m;
    long counter = 0;
    std::atomic<long> expired{0};
    onThreads(kThreads, [&](int id) {
        for (int i = 0; i < kRounds / 4; ++i) {
            if (id % 2 == 0) {
                m.lock();
            } else if (m.timedWaitLock(200)) {
                ++expired;
                continue;
            }
            ++counter;
            m.unlock();
        }
    });
    EXPECT_EQ(counter + expired.load(), long(kThreads) * (kRounds / 4));
}

std::atomic<int> g_runs{0};
std::atomic<bool> g_finished{false};
void slowInit(void*) {
    ++g_runs;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    g_finished = true;
}

TEST(LockStress, RunOnceRaceRunsOnceAndLosersWaitForTheWinner) {
    for (int round = 0; round < 5; ++round) {
        g_runs = 0;
        g_finished = false;
        bool flag = false;
        std::atomic<int> early{0};
        onThreads(kThreads, [&](int id) {
            if (id % 2)
                Execution::runOnce(&slowInit, nullptr, flag);
            else
                Execution::runOnceUnchecked(&slowInit, nullptr, flag);
            if (!g_finished) ++early;
        });
        EXPECT_EQ(g_runs.load(), 1);
        EXPECT_EQ(early.load(), 0);
    }
}

} // namespace
