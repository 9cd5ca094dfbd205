// Building blocks of the fast registry: a one-shot hand-over between the one
// writer that waits for the registry's readers to leave and the last reader,
// and the scope that serialises the writers.
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Synchronization/SystemMutex.hpp"
#include "ubx/base/utility.hpp"

namespace Container::impl {

class FastRegistryLockEvent : public ubxc::non_copyable {
public:
    FastRegistryLockEvent() : m_pBarrier(0) {}
    ~FastRegistryLockEvent() = default;

    // Called by the last reader.
    void setBarrier();
    // Called by the writer; returns once the last reader has set the barrier.
    void waitOnBarrier();

    Synchronization::SystemMutex& writerLock() { return m_Lock; }
    uintptr_t barrierWord() const { return m_pBarrier.load(std::memory_order_acquire); }

private:
    // 0 unset, 1 set ("cleaned"), otherwise the waiting writer's event.
    std::atomic<uintptr_t> m_pBarrier;
    Synchronization::SystemMutex m_Lock;
};

class FastRegistryLockScope : public ubxc::non_copyable {
public:
    explicit FastRegistryLockScope(Synchronization::SystemMutex& mutex) : m_Mutex(mutex) { m_Mutex.lock(); }
    ~FastRegistryLockScope() { m_Mutex.unlock(); }

private:
    Synchronization::SystemMutex& m_Mutex;
};

} // namespace Container::impl
