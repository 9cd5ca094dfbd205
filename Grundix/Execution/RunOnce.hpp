// One-time initialisation: runs a function exactly once per caller-owned flag.
// The flag starts false and becomes true only after the function returned,
// published behind a release store, so a thread that reads it true may use
// what the function built without any lock. One process-wide re-entrant
// mutex serialises all first runs; a function may itself start other
// one-time initialisations.
//
// runOnce is the checked form: a function that throws ends the process.
// runOnceUnchecked lets the exception reach the caller and leaves the flag
// false, so the next call tries again.
#pragma once

#include <atomic>

#include "Grundix/Synchronization/SystemMutex.hpp"

namespace Execution {

using RunOnceFunction = void (*)(void* arg);

void runOnce(RunOnceFunction function, void* arg, bool& hasBeenRun);
void runOnceUnchecked(RunOnceFunction function, void* arg, bool& hasBeenRun);

// The one run-once mutex, built in static storage on first need and never
// destroyed; load-time initialisation makes it exist before a second thread can.
extern std::atomic<Synchronization::SystemMutex*> s_pRunOnceMutex;

class Initializer {
public:
    Initializer();
};

} // namespace Execution
