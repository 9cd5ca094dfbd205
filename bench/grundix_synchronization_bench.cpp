// Costs of the operating-system layer's locks next to the standard library's:
// a re-entrant lock by its owner should cost a compare and an increment, a
// set one-time flag a byte test, and the current context a thread-local read.
#include <benchmark/benchmark.h>

#include <mutex>

#include "Grundix/Execution/Context.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Synchronization/Mutex.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"
#include "Grundix/Synchronization/SpinLock.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"

namespace {

void BM_StdMutex(benchmark::State& state) {
    std::mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_StdMutex);

void BM_SystemMutex(benchmark::State& state) {
    Synchronization::SystemMutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_SystemMutex);

void BM_SystemMutexReentrant(benchmark::State& state) {
    Synchronization::SystemMutex m;
    // This outer lock is held for the whole loop, so every lock() inside it comes from the thread
    // that already owns the mutex and takes the re-entrant path. The unlock() after the loop
    // balances it.
    m.lock();
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
    m.unlock();
}
BENCHMARK(BM_SystemMutexReentrant);

void BM_SpinLock(benchmark::State& state) {
    Synchronization::impl::SpinLock lock;
    for (auto _ : state) {
        lock.lock();
        lock.unlock();
    }
}
BENCHMARK(BM_SpinLock);

void BM_ContextOwnedMutex(benchmark::State& state) {
    Synchronization::Mutex m;
    for (auto _ : state) {
        m.lock();
        m.unlock();
    }
}
BENCHMARK(BM_ContextOwnedMutex);

void BM_ReadWriteLockShared(benchmark::State& state) {
    Synchronization::ReadWriteLock lock;
    // Fetched once before the loop, so the cost of finding the current context stays out of the
    // lock's figure; BM_ContextSelf measures that cost alone.
    Execution::Context& self = Execution::Context::self();
    for (auto _ : state) {
        lock.lockShared(self, 1);
        lock.unlockShared(self, 1);
    }
}
BENCHMARK(BM_ReadWriteLockShared);

void nothing(void*) {}

void BM_RunOnceFastPath(benchmark::State& state) {
    bool flag = false;
    // The first call runs outside the loop and uses up the one real run, so the timed calls find
    // the flag already set.
    Execution::runOnce(&nothing, nullptr, flag);
    for (auto _ : state) {
        Execution::runOnce(&nothing, nullptr, flag);
        // Makes the compiler assume that flag may have changed, so its test can't be moved out of
        // the loop.
        benchmark::DoNotOptimize(flag);
    }
}
BENCHMARK(BM_RunOnceFastPath);

void BM_ContextSelf(benchmark::State& state) {
    // Passing the address on keeps the lookup from being dropped as an unused result.
    for (auto _ : state) benchmark::DoNotOptimize(&Execution::Context::self());
}
BENCHMARK(BM_ContextSelf);

} // namespace

BENCHMARK_MAIN();
