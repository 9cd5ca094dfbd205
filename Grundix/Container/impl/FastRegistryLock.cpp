// The writer and last-reader hand-over of the fast registry.
#include "Grundix/Container/FastRegistryLock.hpp"

#include "Grundix/Synchronization/SystemEvent.hpp"
#include "Grundix/Diagnose/Assert.hpp"

namespace Container::impl {

namespace {
// Pairs one waiting writer with one last reader through a single atomic word, whichever of them
// arrives first. The writer swaps the address of an event on its own stack in for 0 and sleeps on
// it; the reader exchanges in the cleaned mark and wakes the event it displaced. The writer then
// returns the word to 0, so that another round can start.
constexpr const char* kFastRegistryLockFile = "Grundix/Container/impl/FastRegistry";
constexpr uintptr_t kCleaned = 1;
}

void FastRegistryLockEvent::waitOnBarrier() {
    Synchronization::SimpleSystemEvent event(false, false);
    uintptr_t expected = 0;
    uintptr_t found;
    if (m_pBarrier.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(&event), std::memory_order_acq_rel)) {
        event.wait();
        found = m_pBarrier.load(std::memory_order_acquire);
    } else {
        // The failed exchange left the word's current value in expected; 1 means the reader has
        // already passed.
        found = expected;
    }
    if (found != kCleaned) {
        Diagnose::AssertError failure(kFastRegistryLockFile, __LINE__,
                                      "Invalid registry $reg$ state, expected cleared barrier, found $barrier$",
                                      "oldbarrier == (Synchronization::SimpleSystemEvent*) 1");
        failure << ubxc::msgarg_ptr("reg", this) << ubxc::msgarg_ptr("barrier", reinterpret_cast<const void*>(found));
        ubxc::tThrow(failure);
    }
    m_pBarrier.store(0, std::memory_order_release);
}

void FastRegistryLockEvent::setBarrier() {
    uintptr_t old = m_pBarrier.exchange(kCleaned, std::memory_order_acq_rel);
    if (old == kCleaned) {
        Diagnose::AssertError failure(
            kFastRegistryLockFile, __LINE__,
            "Invalid registry $reg$ state, expected unset or set barrier, found cleaned barrier",
            "barrier != (Synchronization::SimpleSystemEvent*) 1");
        failure << ubxc::msgarg_ptr("reg", this);
        ubxc::tThrow(failure);
    }
    // 0 means no writer is asleep yet; a later one finds the 1 and returns at once.
    if (old != 0) reinterpret_cast<Synchronization::SimpleSystemEvent*>(old)->set();
}

} // namespace Container::impl
