// Thread library under contention: every lock kind guards shared state
// that several threads change at once; the invariants fail on a lost update
// or on two holders at a time. Bounded and run under ThreadSanitizer.
#include "crt/krn/thr/qevthr.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Runs one body on several threads at once and checks that locks, semaphores and events of the
// thread library keep shared state consistent. The fixture declares the process threaded before
// each test, since plain mutexes, critical sections and events do nothing until then. Thread
// bodies count failures in atomics, and the totals are compared after the threads have been
// joined. The guarded values are plain variables on purpose, so a lock that fails to exclude shows
// up as a wrong total or as a data race.
constexpr int kThreads = 4;
// Must stay a multiple of 16: the read-write test expects kThreads * kRounds / 16 writes, that is
// 4 * 2000 / 16 = 500.
constexpr int kRounds = 2000;

// Each thread gets its own copy of the body and its index. All are joined before the return, so
// bodies may capture the caller's locals by reference and the caller may read them afterwards
// without a lock.
template <typename Body>
void runThreads(Body body)
{
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(body, t);
    for (auto& thread : threads)
        thread.join();
}

class ThrStress : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(ThrProcInit(), THR_ERR_OK); }
};

TEST_F(ThrStress, FirstInitialisationFromManyThreads)
{
    // Undoes the fixture's initialisation, so that the threads below compete to be the first.
    ThrProcExit();
    std::atomic<int> failures{0};
    runThreads([&](int) {
        if (ThrIProcInit() != THR_ERR_OK)
            ++failures;
    });
    EXPECT_EQ(failures.load(), 0);
    ASSERT_EQ(ThrProcInit(), THR_ERR_OK);
}

TEST_F(ThrStress, MutexesKeepCountsExact)
{
    THR_MTX_TYPE plain;
    THR_RECMTX_TYPE recursive;
    // The zeroed marker is what lets the first ThrCSLock recognise the section as not yet
    // initialised.
    THR_CS_TYPE section{};
    ASSERT_EQ(ThrMtxInit(&plain), THR_ERR_OK);
    ASSERT_EQ(ThrRecMtxInit(&recursive, "stress"), THR_ERR_OK);
    long plainCount = 0, recursiveCount = 0, sectionCount = 0;
    std::atomic<int> errors{0};
    runThreads([&](int) {
        for (int i = 0; i < kRounds; ++i) {
            // The comparison adds 0 or 1, so a failure is counted and the thread carries on to its
            // unlock.
            errors += ThrMtxLock(&plain) != THR_ERR_OK;
            ++plainCount;
            errors += ThrMtxUnlock(&plain) != THR_ERR_OK;

            errors += ThrRecMtxLock(&recursive) != THR_ERR_OK;
            // The second lock by the same thread must succeed at once; the count changes at depth
            // 2 and the mutex is free only after both unlocks.
            errors += ThrRecMtxLock(&recursive) != THR_ERR_OK;
            ++recursiveCount;
            errors += ThrRecMtxUnlock(&recursive) != THR_ERR_OK;
            errors += ThrRecMtxUnlock(&recursive) != THR_ERR_OK;

            errors += ThrCSLock(&section) != THR_ERR_OK; // first use initialises it
            ++sectionCount;
            errors += ThrCSUnlock(&section) != THR_ERR_OK;
        }
    });
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(plainCount, kThreads * kRounds);
    EXPECT_EQ(recursiveCount, kThreads * kRounds);
    EXPECT_EQ(sectionCount, kThreads * kRounds);
    EXPECT_EQ(recursive.depth, 0);
    ThrCSDelete(&section);
    ThrRecMtxDelete(&recursive);
    ThrMtxDelete(&plain);
}

TEST_F(ThrStress, ReadWriteLockExcludesWritersFromEveryone)
{
    THR_RWL_TYPE lock;
    ASSERT_EQ(ThrRwlInit(&lock), THR_ERR_OK);
    std::atomic<int> readers{0}, writers{0}, violations{0}, errors{0};
    long first = 0, second = 0; // a writer keeps them equal
    runThreads([&](int t) {
        for (int i = 0; i < kRounds / 4; ++i) {
            // The index shifts the writing turns: thread 0 writes at rounds 0, 4, 8 and thread 1
            // at 3, 7, 11. Each thread makes 500 rounds and writes in 125 of them.
            if ((i + t) % 4 == 0) {
                errors += ThrRwlExclusiveLock(&lock, -1) != THR_ERR_OK;
                if (++writers != 1 || readers.load() != 0)
                    ++violations;
                ++first;
                ++second;
                --writers;
                errors += ThrRwlUnlock(&lock) != THR_ERR_OK;
            } else {
                errors += ThrRwlSharedLock(&lock, -1) != THR_ERR_OK;
                ++readers;
                // A reader that overlaps a writer could also see one value raised and the other
                // not.
                if (writers.load() != 0 || first != second)
                    ++violations;
                --readers;
                errors += ThrRwlUnlock(&lock) != THR_ERR_OK;
            }
        }
    });
    EXPECT_EQ(errors.load(), 0);
    EXPECT_EQ(violations.load(), 0);
    EXPECT_EQ(first, kThreads * kRounds / 16);
    EXPECT_EQ(lock.lock, 0);
    EXPECT_EQ(lock.writers_waiting, 0);
    ThrRwlDelete(&lock);
}

TEST_F(ThrStress, SemaphoreBoundsHolders)
{
    THR_SEM_TYPE semaphore;
    ASSERT_EQ(ThrSemInit(&semaphore, 2), THR_ERR_OK);
    std::atomic<int> holders{0}, most{0}, errors{0};
    runThreads([&](int) {
        for (int i = 0; i < kRounds / 4; ++i) {
            errors += ThrSemDown(&semaphore, 1) != THR_ERR_OK;
            int now = ++holders;
            int seen = most.load();
            // A failed exchange reloads seen, so the loop ends once the recorded maximum is at
            // least now.
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            --holders;
            errors += ThrSemUp(&semaphore, 1) != THR_ERR_OK;
        }
    });
    EXPECT_EQ(errors.load(), 0);
    // An upper bound, because the scheduler need not ever let two threads hold units together.
    EXPECT_LE(most.load(), 2);
    EXPECT_EQ(semaphore.count, 2);
    ThrSemDelete(&semaphore);
}

TEST_F(ThrStress, EventsHandOverInTurn)
{
    // Two threads pass a token back and forth through two events.
    THR_EVT_TYPE ping, pong;
    ASSERT_EQ(ThrEvtInit(&ping), THR_ERR_OK);
    ASSERT_EQ(ThrEvtInit(&pong), THR_ERR_OK);
    // No lock guards the token; the two events allow one thread at a time to touch it.
    long token = 0;
    std::thread other([&] {
        for (int i = 0; i < kRounds / 4; ++i) {
            // The limit of 10 seconds turns a lost wake-up into a failure instead of a hang.
            ASSERT_EQ(ThrEvtWaitReset(&ping, 10000), THR_ERR_OK);
            ++token;
            ThrEvtSet(&pong);
        }
    });
    for (int i = 0; i < kRounds / 4; ++i) {
        ThrEvtSet(&ping);
        ASSERT_EQ(ThrEvtWaitReset(&pong, 10000), THR_ERR_OK);
        EXPECT_EQ(token, i + 1);
    }
    other.join();
    ThrEvtDelete(&ping);
    ThrEvtDelete(&pong);
}

}  // namespace
