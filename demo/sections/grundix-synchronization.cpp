// Demo: the operating-system layer's locks and threads: a re-entrant mutex
// held three times across a condition wait, the read-write lock's intent
// holder promoted while a reader is inside, one-time initialisation raced by
// four threads, and a thread whose body runs as its own context.
#include <atomic>
#include <cstdio>
#include <thread>
#include <vector>

#include "DemoSection.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Execution/Thread.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"
#include "Grundix/Synchronization/SystemCondVariable.hpp"

namespace {

void showNestedWait() {
    Synchronization::SystemMutex m;
    Synchronization::SystemCondVariable cv;
    // A plain bool is enough because both threads touch it only while they hold m. Reading it
    // without the mutex would be a data race.
    bool ready = false;
    m.lock();
    m.lock();
    // Three locks by one thread work only because the mutex is re-entrant. The wait has to give up
    // all three, for otherwise the other thread could never lock m and set ready.
    m.lock();
    std::thread other([&] {
        m.lock(); // possible only while the owner waits
        ready = true;
        // The signal is sent with m still held, so the waiting thread cannot go on until the
        // unlock below.
        cv.signal();
        m.unlock();
    });
    while (!ready) cv.wait(m);
    std::printf("  mutex locked 3 times, released by the wait and restored: count %d\n", m.lockCount());
    // The wait restored the count to 3, so three unlocks are needed before m is free again.
    m.unlock();
    m.unlock();
    m.unlock();
    // The thread refers to m, cv and ready on this stack frame, so it must have ended before they
    // go out of scope.
    other.join();
}

void showPromotion() {
    Synchronization::ReadWriteLock lock;
    std::atomic<bool> readerIn{false}, leave{false};
    std::thread reader([&] {
        lock.lockShared();
        readerIn = true;
        while (!leave) std::this_thread::yield();
        lock.unlockShared();
    });
    while (!readerIn) std::this_thread::yield();
    // This must succeed while the reader is still inside. The reader leaves only after leave is
    // set below, so a lock that waited for it here would hang.
    lock.lockIntent();
    std::printf("  intent held next to a reader: word 0x%016llx\n", static_cast<unsigned long long>(lock.bits()));
    // This has to come before the promotion. The other way round, the promotion would wait for a
    // reader that is itself waiting for leave.
    leave = true;
    lock.promoteToExclusive(); // waits for the reader to leave
    std::printf("  promoted once the reader left:  word 0x%016llx\n", static_cast<unsigned long long>(lock.bits()));
    // The exclusive hold becomes one shared hold, which the unlockShared(1) below gives back. The
    // two counts have to match.
    lock.demoteToShared(1);
    std::printf("  demoted to one shared hold:      word 0x%016llx\n", static_cast<unsigned long long>(lock.bits()));
    lock.unlockShared(1);
    reader.join();
}

// The counter is atomic so that the printed number would be right even if several threads did run
// initialise.
std::atomic<int> g_initRuns{0};
void initialise(void*) { ++g_initRuns; }

void showRunOnce() {
    // The four threads share this flag by reference and leave every access to it to runOnce. It is
    // local while g_initRuns is global, so a second call of showRunOnce would start with a fresh
    // flag and count on from the first.
    bool flag = false;
    std::vector<std::thread> racers;
    for (int i = 0; i < 4; ++i) racers.emplace_back([&] { Execution::runOnce(&initialise, nullptr, flag); });
    for (std::thread& t : racers) t.join();
    std::printf("  4 threads raced one initialisation: it ran %d time(s)\n", g_initRuns.load());
}

class Worker : public Execution::Thread {
public:
    Worker() : Thread("demo-worker") {}
    // The result travels through returnCode to the join in showThread. It is the number 7 in the
    // shape of a pointer and must never be dereferenced.
    bool run(void*& returnCode) override {
        std::printf("  thread '%s' runs as its own context (id %llu, state %s)\n", getThreadName(),
                    static_cast<unsigned long long>(getContextID()), getState().getName());
        returnCode = reinterpret_cast<void*>(7);
        return false;
    }
};

void showThread() {
    Worker worker;
    worker.start();
    void* returnCode = nullptr;
    // worker lives on this stack frame, so the thread has to be joined before the function
    // returns. After the join, returnCode and the state can be read without racing the thread.
    worker.join(returnCode);
    std::printf("  joined with return code %ld, state %s\n", static_cast<long>(reinterpret_cast<intptr_t>(returnCode)),
                worker.getState().getName());
}

void run() {
    showNestedWait();
    showPromotion();
    showRunOnce();
    showThread();
}

keldor::demo::DemoSectionRegistration reg("Operating-system layer: locks, one-time initialisation and threads", &run, 155);

} // namespace
