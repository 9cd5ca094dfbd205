// One-time initialisation behind the process-wide run-once mutex.
#include "Grundix/Execution/RunOnce.hpp"

#include <new>

#include "Grundix/Synchronization/LockedScope.hpp"

namespace Execution {

// Constant-initialised to null, so a static initialiser of another file that runs earlier reads a
// proper null and has the mutex made then.
std::atomic<Synchronization::SystemMutex*> s_pRunOnceMutex{nullptr};

namespace {

// Raw storage: the mutex is built in place and nothing here destroys it, so it still exists for
// calls made during static destruction.
alignas(Synchronization::SystemMutex) unsigned char s_runOnceMutexSpace[sizeof(Synchronization::SystemMutex)];

Synchronization::SystemMutex& runOnceMutex() {
    Synchronization::SystemMutex* mutex = s_pRunOnceMutex.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        // Unguarded: the load-time initialiser below runs this before any
        // second thread exists.
        mutex = new (s_runOnceMutexSpace) Synchronization::SystemMutex();
        s_pRunOnceMutex.store(mutex, std::memory_order_release);
    }
    return *mutex;
}

// Acquire pairs with the release store in runGuarded: a caller that sees true also sees what
// function wrote.
bool alreadyRun(bool& hasBeenRun) { return std::atomic_ref<bool>(hasBeenRun).load(std::memory_order_acquire); }

void runGuarded(RunOnceFunction function, void* arg, bool& hasBeenRun) {
    // Checked again under the mutex, because another thread may have run function while this one
    // waited. The lock gives the ordering, so relaxed is enough.
    if (!std::atomic_ref<bool>(hasBeenRun).load(std::memory_order_relaxed)) {
        function(arg);
        // Reached only when function returns; after a throw the flag stays false.
        std::atomic_ref<bool>(hasBeenRun).store(true, std::memory_order_release);
    }
}

void doNothing(void*) {}

Initializer s_initializer;

} // namespace

void runOnce(RunOnceFunction function, void* arg, bool& hasBeenRun) {
    if (alreadyRun(hasBeenRun)) return;
    // With true, an exception that leaves the scope ends the process.
    Synchronization::LockedScope<Synchronization::SystemMutex, true> scope(runOnceMutex());
    runGuarded(function, arg, hasBeenRun);
}

void runOnceUnchecked(RunOnceFunction function, void* arg, bool& hasBeenRun) {
    if (alreadyRun(hasBeenRun)) return;
    // With false, an exception unlocks the mutex and reaches the caller, and a later call tries
    // again.
    Synchronization::LockedScope<Synchronization::SystemMutex, false> scope(runOnceMutex());
    runGuarded(function, arg, hasBeenRun);
}

Initializer::Initializer() {
    bool ranAtLoad = false;
    // The flag is thrown away; the call matters because it makes the mutex.
    runOnceUnchecked(&doNothing, nullptr, ranAtLoad);
}

} // namespace Execution
