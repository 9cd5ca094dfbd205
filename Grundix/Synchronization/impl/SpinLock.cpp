// The spin lock's waiting loop.
#include "Grundix/Synchronization/SpinLock.hpp"

#include "Grundix/Execution/Yield.hpp"

namespace Synchronization::impl {

namespace {
// Repeats a swap until it succeeds and, at regular counts of failure, gives up the processor
// through a replaceable hook or a plain yield.
std::atomic<SpinLock::YieldHook> s_yieldHook{nullptr};
}

void SpinLock::setYieldHook(YieldHook hook) { s_yieldHook.store(hook, std::memory_order_release); }

void SpinLock::spinSwap(uint32_t from, uint32_t to) {
    uint64_t failures = 0;
    while (!swap(from, to)) {
        ++failures;
        // The mask acts as a remainder test only while yieldInterval is a power of two.
        if ((failures & (yieldInterval - 1)) == 0) {
            YieldHook hook = s_yieldHook.load(std::memory_order_acquire);
            if (hook != nullptr)
                hook(failures);
            else
                Execution::yield();
        }
    }
}

} // namespace Synchronization::impl
