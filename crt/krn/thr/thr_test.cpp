// Thread library: error texts, deadlines, locks, events, keys and threads.
#include "crt/krn/thr/qevthr.h"
#include "crt/krn/thr/thri.h"
#include "tests/support/CLocale.hpp"
#include "tests/support/HostileLocale.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>
#include <thread>

// Results print by name, so that a failure says which code came back.
void PrintTo(THR_ERR_TYPE rc, std::ostream* out) {
    // Indexed by the code itself, so the order must follow THR_ERR_TYPE from 0 to 15; a new code
    // needs its name at the matching place.
    static const char* const names[] = {"THR_ERR_OK",         "THR_ERR_ALIVE",         "THR_ERR_BAD_PARM",
                                        "THR_ERR_EXISTS",     "THR_ERR_INTERNAL",      "THR_ERR_INVALID_ID",
                                        "THR_ERR_INVALID_KEY", "THR_ERR_NO_MEMORY",    "THR_ERR_NOT_INITED",
                                        "THR_ERR_NOT_LOCKED", "THR_ERR_NOT_OWNER",     "THR_ERR_NOT_SUPPORTED",
                                        "THR_ERR_OS",         "THR_ERR_WOULD_DEADLK",  "THR_ERR_NO_RESOURCE",
                                        "THR_ERR_TIMEOUT"};
    // The signed value lets the range test catch negative codes as well; 16 prints as "THR_ERR_?
    // (16)".
    const int n = static_cast<int>(rc);
    *out << (n >= 0 && n < static_cast<int>(sizeof names / sizeof *names) ? names[n] : "THR_ERR_?") << " (" << n
         << ")";
}

namespace {

// Puts the library into the state a test needs: threaded or freshly reset.
void makeThreaded() { ASSERT_EQ(ThrProcInit(), THR_ERR_OK); }
// ThrProcExit drops the threaded state left by earlier tests, and ThrIProcInit sets the library up
// again without declaring the process threaded. A failed ASSERT leaves this helper alone; the
// calling test goes on.
void makeUnthreaded()
{
    ThrProcExit();
    ASSERT_EQ(ThrIProcInit(), THR_ERR_OK);
    ASSERT_FALSE(ThrIsThreaded());
}

// Covers both ends of the code range. 16 is the first value past THR_ERR_TIMEOUT and -1 lies below
// THR_ERR_OK; both get the same fallback text.
TEST(ThrErrors, TextsByCode)
{
    struct Case { int code; const char* text; } cases[] = {
        {THR_ERR_OK, "Operation completed successfully."},
        {THR_ERR_NOT_LOCKED, "Attempt was made to unlock a critical section which is not currently locked."},
        {THR_ERR_TIMEOUT, "Operation timed out."},
        {16, "Error code not defined by the thread library."},
        {-1, "Error code not defined by the thread library."},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(ThrErrToStr(c.code), c.text) << c.code;
}

TEST(ThrErrors, StrErrorAgainstCLibrary)
{
    char buffer[64];
    // With no room even for a terminator the result is null instead of the buffer.
    EXPECT_EQ(ThrStrError(EACCES, buffer, 0), nullptr);
    EXPECT_STREQ(ThrStrError(EACCES, buffer, sizeof buffer), keldor::test::cLocaleStrerror(EACCES).c_str());
    // "Permission denied" has 17 characters: a limit of 17 is too small.
    std::memset(buffer, 'x', sizeof buffer);
    // The limit includes the terminator, so 17 characters need 18 bytes. One byte less gives a
    // substitute text that starts with the error number, itself cut to 16 characters.
    EXPECT_STREQ(ThrStrError(EACCES, buffer, 17), "(13) - error tex");
    EXPECT_STREQ(ThrStrError(EACCES, buffer, 18), "Permission denied");
    // Four characters and the terminator fill the limit of 5.
    EXPECT_STREQ(ThrStrError(EACCES, buffer, 5), "(13)");
}

// The text of an error number and whether it fits are the C locale's
// whatever the application's language.
TEST(ThrErrors, StrErrorIsTheSameInAHostileLocale)
{
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const auto texts = [] {
        std::vector<std::string> out;
        char buffer[64];
        // 64 leaves ample room, 18 is an exact fit and 17 is one byte short. A message of another
        // length in the other locale would change the result at the two tight limits.
        for (int limit : {64, 18, 17})
            out.emplace_back(ThrStrError(EACCES, buffer, limit));
        return out;
    };
    const std::vector<std::string> c = keldor::test::inCLocale(texts);
    // Index 1 is the limit of 18. This pins the real message, so that the comparison below cannot
    // pass on two equal but wrong lists.
    EXPECT_EQ(c[1], "Permission denied");
    EXPECT_EQ(c, keldor::test::inHostileLocale(texts));
}

TEST(ThrEvents, DeadlineCarriesIntoNextSecond)
{
    // Start time in seconds and microseconds, time-out in milliseconds, deadline in seconds and
    // nanoseconds. 10.5 s plus 1.5 s is exactly 12 s, so the nanoseconds must wrap to 0; one
    // microsecond less stays at 11 s and 999999000 ns.
    struct Case { long sec, usec; int timeout; long wantSec, wantNsec; } cases[] = {
        {10, 500000, 1500, 12, 0},
        {10, 499999, 1500, 11, 999999000},
        {10, 0, 250, 10, 250000000},
        {10, 999999, 999, 11, 998999000},
    };
    for (const auto& c : cases) {
        timespec deadline{};
        ThrIDeadline(c.sec, c.usec, c.timeout, &deadline);
        EXPECT_EQ(deadline.tv_sec, c.wantSec) << c.usec << " " << c.timeout;
        EXPECT_EQ(deadline.tv_nsec, c.wantNsec) << c.usec << " " << c.timeout;
    }
}

// Walks one event through its states in order; each check relies on the state the previous call
// left. A time-out of 0 polls, while 30 goes through a real timed wait.
TEST(ThrEvents, WaitTimeoutSetAndReset)
{
    makeThreaded();
    THR_EVT_TYPE event;
    ASSERT_EQ(ThrEvtInit(&event), THR_ERR_OK);
    EXPECT_EQ(ThrEvtWait(&event, 0), THR_ERR_TIMEOUT);
    EXPECT_EQ(ThrEvtWait(&event, 30), THR_ERR_TIMEOUT);
    ASSERT_EQ(ThrEvtSet(&event), THR_ERR_OK);
    EXPECT_EQ(ThrEvtWait(&event, 0), THR_ERR_OK);
    EXPECT_EQ(ThrEvtWait(&event, -1), THR_ERR_OK) << "ThrEvtWait leaves the event set";
    EXPECT_EQ(ThrEvtWaitReset(&event, 0), THR_ERR_OK);
    EXPECT_EQ(ThrEvtWait(&event, 0), THR_ERR_TIMEOUT) << "ThrEvtWaitReset resets it";

    // The event remembers that it was set, so the wait succeeds whether the setter runs before it
    // or during it.
    std::thread setter([&] { ThrEvtSet(&event); });
    EXPECT_EQ(ThrEvtWaitReset(&event, 5000), THR_ERR_OK);
    setter.join();
    EXPECT_EQ(ThrEvtDelete(&event), THR_ERR_OK);
}

// In a process not declared threaded the calls report success without locking or waiting, while
// creating a thread is refused.
TEST(ThrLocks, UnthreadedProcessLocksNothing)
{
    makeUnthreaded();
    THR_MTX_TYPE mutex;
    ASSERT_EQ(ThrMtxInit(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrMtxLock(&mutex), THR_ERR_OK);
    // Succeeds right after ThrMtxLock, because that call took nothing; in a threaded process the
    // same sequence gives THR_ERR_NOT_OWNER.
    EXPECT_EQ(ThrMtxTryLock(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrMtxUnlock(&mutex), THR_ERR_OK);

    THR_CS_TYPE section{};
    EXPECT_EQ(ThrCSLock(&section), THR_ERR_OK);
    EXPECT_EQ(ThrCSUnlock(&section), THR_ERR_OK);
    // One unlock more than there were locks is still a success here, as no depth is kept.
    EXPECT_EQ(ThrCSUnlock(&section), THR_ERR_OK);

    THR_EVT_TYPE event;
    ASSERT_EQ(ThrEvtInit(&event), THR_ERR_OK);
    // Nobody sets this event, so a real wait without limit would never return.
    EXPECT_EQ(ThrEvtWait(&event, -1), THR_ERR_OK);

    THR_ID_TYPE id;
    EXPECT_EQ(ThrCreate([](void*) -> void* { return nullptr; }, nullptr, &id), THR_ERR_NOT_INITED);
    // The refused call also stores the invalid id, so the caller is not left with an uninitialised
    // one.
    EXPECT_TRUE(ThrIdEqual(id, THR_INVALID_ID));
    ThrEvtDelete(&event);
    ThrMtxDelete(&mutex);
}

TEST(ThrLocks, PlainMutexTryLockAndStrayUnlock)
{
    makeThreaded();
    THR_MTX_TYPE mutex;
    ASSERT_EQ(ThrMtxInit(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrMtxUnlock(&mutex), THR_ERR_OS) << "unlock without lock is reported";
    ASSERT_EQ(ThrMtxLock(&mutex), THR_ERR_OK);
    // A held mutex is reported as THR_ERR_NOT_OWNER even to the thread that holds it: plain
    // mutexes do not nest.
    EXPECT_EQ(ThrMtxTryLock(&mutex), THR_ERR_NOT_OWNER);
    std::thread other([&] { EXPECT_EQ(ThrMtxTryLock(&mutex), THR_ERR_NOT_OWNER); });
    other.join();
    EXPECT_EQ(ThrMtxUnlock(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrMtxDelete(&mutex), THR_ERR_OK);
}

TEST(ThrLocks, RecursiveMutexCountsAndRejectsStrayUnlocks)
{
    // Initialised without being declared threaded here, since recursive mutexes work in either
    // state.
    ASSERT_EQ(ThrIProcInit(), THR_ERR_OK);
    THR_RECMTX_TYPE mutex;
    ASSERT_EQ(ThrRecMtxInit(&mutex, "tag"), THR_ERR_OK);
    EXPECT_STREQ(mutex.userid, "tag");
    EXPECT_EQ(ThrRecMtxUnlock(&mutex), THR_ERR_NOT_LOCKED);
    ASSERT_EQ(ThrRecMtxLock(&mutex), THR_ERR_OK);
    ASSERT_EQ(ThrRecMtxLock(&mutex), THR_ERR_OK);
    EXPECT_EQ(mutex.depth, 2);
    // The refused unlock must not lower the depth: the owner's two unlocks below both succeed.
    std::thread other([&] { EXPECT_EQ(ThrRecMtxUnlock(&mutex), THR_ERR_NOT_OWNER); });
    other.join();
    EXPECT_EQ(ThrRecMtxUnlock(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrRecMtxUnlock(&mutex), THR_ERR_OK);
    // The surplus unlock writes a message to standard error; capturing it keeps the test output
    // quiet and lets the exact text, including the tag, be compared.
    testing::internal::CaptureStderr();
    EXPECT_EQ(ThrRecMtxUnlock(&mutex), THR_ERR_NOT_LOCKED) << "more unlocks than locks";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ThrRecMtxUnlock: PANIC: #unlock > #lock, tag: \"tag\"\n");
    EXPECT_EQ(mutex.depth, 0);
    // Still usable after the stray unlock.
    ASSERT_EQ(ThrRecMtxLock(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrRecMtxUnlock(&mutex), THR_ERR_OK);
    EXPECT_EQ(ThrRecMtxDelete(&mutex), THR_ERR_OK);
}

TEST(ThrLocks, CriticalSectionLifecycle)
{
    makeThreaded();
    // A zeroed section lacks the THR_CS_DONE marker, so unlocking it gives THR_ERR_NOT_INITED.
    THR_CS_TYPE section{};
    EXPECT_EQ(ThrCSUnlock(&section), THR_ERR_NOT_INITED);
    ASSERT_EQ(ThrCSInit2(&section, "section"), THR_ERR_OK);
    EXPECT_EQ(section.cs_init_done, THR_CS_DONE);
    // The second initialisation is refused and the first tag stays, as the "section" in the
    // message further down shows.
    EXPECT_EQ(ThrCSInit2(&section, "again"), THR_ERR_EXISTS);
    ASSERT_EQ(ThrCSLock(&section), THR_ERR_OK);
    EXPECT_EQ(ThrCSUnlock(&section), THR_ERR_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ThrCSUnlock(&section), THR_ERR_NOT_LOCKED) << "second unlock returns an error, no abort";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ThrCSUnlock: PANIC: #unlock > #lock, tag: \"section\"\n");
    EXPECT_EQ(ThrCSDelete(&section), THR_ERR_OK);
    // Deleting clears the initialised state, so a second delete is told apart from the first.
    EXPECT_EQ(ThrCSDelete(&section), THR_ERR_NOT_INITED);

    // A section initialised by its first lock has no tag, and the message then prints "not set".
    THR_CS_TYPE lazy{};
    ASSERT_EQ(ThrCSLock(&lazy), THR_ERR_OK) << "first lock initialises the section";
    EXPECT_EQ(lazy.userid, nullptr);
    EXPECT_EQ(ThrCSUnlock(&lazy), THR_ERR_OK);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ThrCSUnlock(&lazy), THR_ERR_NOT_LOCKED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ThrCSUnlock: PANIC: #unlock > #lock, tag: \"not set\"\n");
    EXPECT_EQ(ThrCSDelete(&lazy), THR_ERR_OK);
}

// Runs on a single thread, so a lock that cannot be granted must time out; a wait without limit
// would hang the test.
TEST(ThrLocks, ReadWriteLockWithoutWaiting)
{
    makeThreaded();
    THR_RWL_TYPE lock;
    ASSERT_EQ(ThrRwlInit(&lock), THR_ERR_OK);
    EXPECT_EQ(ThrRwlUnlock(&lock), THR_ERR_NOT_LOCKED);
    ASSERT_EQ(ThrRwlSharedLock(&lock, 0), THR_ERR_OK);
    ASSERT_EQ(ThrRwlSharedLock(&lock, 0), THR_ERR_OK);
    // The field counts readers upwards from 0 and holds -1 for a writer, so each shared lock needs
    // its own unlock.
    EXPECT_EQ(lock.lock, 2);
    EXPECT_EQ(ThrRwlExclusiveLock(&lock, 0), THR_ERR_TIMEOUT);
    EXPECT_EQ(ThrRwlExclusiveLock(&lock, 20), THR_ERR_TIMEOUT);
    // Waiting writers keep new readers out, so one left in the count would go on blocking them
    // after it gave up.
    EXPECT_EQ(lock.writers_waiting, 0) << "a writer that gave up is counted out";
    EXPECT_EQ(ThrRwlUnlock(&lock), THR_ERR_OK);
    EXPECT_EQ(ThrRwlUnlock(&lock), THR_ERR_OK);
    ASSERT_EQ(ThrRwlExclusiveLock(&lock, 0), THR_ERR_OK);
    EXPECT_EQ(lock.lock, -1);
    EXPECT_EQ(ThrRwlSharedLock(&lock, 0), THR_ERR_TIMEOUT);
    EXPECT_EQ(ThrRwlUnlock(&lock), THR_ERR_OK);
    EXPECT_EQ(ThrRwlDelete(&lock), THR_ERR_OK);
}

TEST(ThrLocks, SemaphoreCountsUnits)
{
    makeThreaded();
    THR_SEM_TYPE semaphore;
    ASSERT_EQ(ThrSemInit(&semaphore, 1), THR_ERR_OK);
    // The refused call takes nothing: the single unit is still there for the next ThrSemDown.
    EXPECT_EQ(ThrSemDown(&semaphore, 2), THR_ERR_NOT_SUPPORTED);
    EXPECT_EQ(ThrSemDown(&semaphore, 1), THR_ERR_OK);
    std::thread upper([&] { ThrSemUp(&semaphore, 1); });
    EXPECT_EQ(ThrSemDown(&semaphore, 1), THR_ERR_OK) << "waits for the other thread's unit";
    upper.join();
    // The units add up as 1 - 1 + 1 - 1 = 0, whichever thread runs first.
    EXPECT_EQ(semaphore.count, 0);
    EXPECT_EQ(ThrSemDelete(&semaphore), THR_ERR_OK);
}

THR_KEY_TYPE destroyedKeyValue = 0;
// Runs as the key's destructor on the ending thread and receives the stored pointer. It copies the
// number out, so the pointed-to variable must still exist at that time.
void recordDestroyed(void* value) { destroyedKeyValue = *static_cast<int*>(value); }

TEST(ThrKeys, CreateSetGetDelete)
{
    THR_KEY_TYPE key = THR_INVALID_KEY;
    // Deleting a key that was never created is an error and not a silent success.
    EXPECT_EQ(ThrKeyDel(&key), THR_ERR_BAD_PARM);
    ASSERT_EQ(ThrKeyGet(&key, recordDestroyed), THR_ERR_OK);
    EXPECT_NE(key, THR_INVALID_KEY);
    EXPECT_EQ(ThrKeyGet(&key, recordDestroyed), THR_ERR_EXISTS);
    EXPECT_EQ(ThrKeyVarGet(&key), nullptr);
    int mine = 1;
    ASSERT_EQ(ThrKeyVarSet(&key, &mine), THR_ERR_OK);
    EXPECT_EQ(ThrKeyVarGet(&key), &mine);

    int theirs = 42;
    std::thread other([&] {
        EXPECT_EQ(ThrKeyVarGet(&key), nullptr) << "values are per thread";
        ThrKeyVarSet(&key, &theirs);
    });
    // Destructors of thread-specific data run before the join returns, so the recorded value can
    // be read right after it.
    other.join();
    EXPECT_EQ(destroyedKeyValue, 42) << "destructor ran at the thread's end";
    // The other thread's value and its destruction leave this thread's value as it was.
    EXPECT_EQ(ThrKeyVarGet(&key), &mine);

    ASSERT_EQ(ThrKeyDel(&key), THR_ERR_OK);
    EXPECT_EQ(key, THR_INVALID_KEY);

    // ThrKeyVarGet takes the key's address so that it can create a missing key and store it there.
    THR_KEY_TYPE lazy = THR_INVALID_KEY;
    EXPECT_EQ(ThrKeyVarGet(&lazy), nullptr);
    EXPECT_NE(lazy, THR_INVALID_KEY) << "first use creates the key";
    ThrKeyDel(&lazy);
}

TEST(ThrThreads, CreateWaitAndExitCodes)
{
    makeThreaded();
    // Holds the new thread back until the test has looked at it; without this it might have ended
    // before the check for THR_ERR_ALIVE.
    THR_EVT_TYPE release;
    ASSERT_EQ(ThrEvtInit(&release), THR_ERR_OK);
    THR_ID_TYPE id;
    ASSERT_EQ(ThrCreate(
                  [](void* arg) -> void* {
                      ThrEvtWait(static_cast<THR_EVT_TYPE*>(arg), -1);
                      // The pointer just carries a small number as exit code and is never
                      // dereferenced.
                      return reinterpret_cast<void*>(7);
                  },
                  &release, &id),
              THR_ERR_OK);
    void* code = nullptr;
    EXPECT_EQ(ThrExitCode(id, &code), THR_ERR_ALIVE);
    // A thread waiting for itself would never wake, so the call is refused at once.
    EXPECT_EQ(ThrWait(ThrGetCurrentId(), &code), THR_ERR_WOULD_DEADLK);
    EXPECT_EQ(ThrExitCode(ThrGetCurrentId(), &code), THR_ERR_ALIVE);
    ThrEvtSet(&release);
    EXPECT_EQ(ThrWait(id, &code), THR_ERR_OK);
    EXPECT_EQ(code, reinterpret_cast<void*>(7));
    EXPECT_EQ(ThrDetach(id), THR_ERR_INVALID_ID) << "the joined thread left the table";

    // Waiting for any thread returns the one that ended.
    THR_ID_TYPE first, second;
    // System-wide scope, joinable, and a stack of 262144 bytes, which is 256 KB.
    THR_ATTRIB attributes = {1, 1, 262144};
    ASSERT_EQ(ThrCreate2(&attributes, [](void*) -> void* { return reinterpret_cast<void*>(3); }, nullptr, &first),
              THR_ERR_OK);
    // The event is still set from the first part, as ThrEvtWait does not reset it. Without this
    // the second thread could end at once, and ThrWaitAll might return either one.
    ThrEvtReset(&release);
    const THR_ERR_TYPE created = ThrCreate(
        [](void* arg) -> void* {
            ThrEvtWait(static_cast<THR_EVT_TYPE*>(arg), -1);
            return nullptr;
        },
        &release, &second);
    if (created != THR_ERR_OK) {
        // The first thread must not outlive the test.
        ThrWait(first, &code);
        ThrEvtDelete(&release);
        FAIL() << "ThrCreate gave " << testing::PrintToString(created);
    }
    THR_ID_TYPE ended;
    // Still holds 7 from the earlier wait; cleared so that the 3 below must come from ThrWaitAll.
    code = nullptr;
    // The second thread is blocked on the event, so the first is the one that can be collected.
    EXPECT_EQ(ThrWaitAll(&ended, &code), THR_ERR_OK);
    EXPECT_TRUE(ThrIdEqual(ended, first));
    EXPECT_EQ(code, reinterpret_cast<void*>(3));
    // Must come before the wait for all threads, which would otherwise block on the second one for
    // good.
    ThrEvtSet(&release);
    EXPECT_EQ(ThrWait(THR_INVALID_ID, &code), THR_ERR_OK) << "wait for all collects the rest";
    EXPECT_EQ(ThrWaitAll(&ended, &code), THR_ERR_WOULD_DEADLK) << "only the caller is left";
    ThrEvtDelete(&release);
}

TEST(ThrMisc, IdTextCountersAndWrappers)
{
    char text[32];
    THR_ID_TYPE self = ThrGetCurrentId();
    EXPECT_EQ(std::string(ThrId2Str(text, self)), std::to_string(static_cast<unsigned long>(self)));

    uint64_t counter = 5;
    EXPECT_EQ(ThrVarIncrement(&counter), 6u);
    EXPECT_EQ(ThrVarDecrement(&counter), 5u);
    // Returns the value just stored, not the 5 it replaced.
    EXPECT_EQ(ThrVarSet(&counter, 99), 99u);

    // 1970 has 365 days, so this is midnight UTC on 1 January 1971. The epoch was a Thursday, and
    // 365 days are 52 weeks and one day, which gives Friday.
    time_t t = 86400 * 365;
    tm broken{};
    // The text takes 25 characters and a terminator, so 26 bytes are the minimum.
    char buffer[32];
    ASSERT_NE(ThrGmtime(&t, &broken), nullptr);
    EXPECT_STREQ(ThrAsctime(&broken, buffer), "Fri Jan  1 00:00:00 1971\n");
    // Equal seeds in separate variables, so that both generators start from the same state and
    // their first numbers can be compared.
    unsigned seedA = 1, seedB = 1;
    EXPECT_EQ(ThrRand(&seedA), rand_r(&seedB));
    // Must be a writable array, because tokenising puts terminators into the text. Later calls
    // pass null and continue from the position kept in save.
    char words[] = "a,b";
    char* save = nullptr;
    EXPECT_STREQ(ThrStrtok(words, ",", &save), "a");
    EXPECT_STREQ(ThrStrtok(nullptr, ",", &save), "b");
    EXPECT_EQ(ThrStrtok(nullptr, ",", &save), nullptr);
}

}  // namespace
