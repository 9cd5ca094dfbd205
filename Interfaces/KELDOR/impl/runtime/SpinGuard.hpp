// Holds a spin lock for one scope, also when an exception passes.
#pragma once

#include "Grundix/Synchronization/SpinLock.hpp"

namespace KELDOR {

class SpinGuard {
public:
    explicit SpinGuard(Synchronization::impl::SpinLock& lock) : m_lock(lock) { m_lock.lock(); }
    ~SpinGuard() { m_lock.unlock(); }
    SpinGuard(const SpinGuard&) = delete;
    SpinGuard& operator=(const SpinGuard&) = delete;

private:
    Synchronization::impl::SpinLock& m_lock;
};

}  // namespace KELDOR
