// Scoped holders of the runtime's locks: a runtime mutex handle, a runtime
// spin lock and the secure store's lock. A null handle or lock is held as
// "nothing to lock".
#pragma once

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"

namespace KELDOR {

class MutexScope {
public:
    MutexScope(Runtime& runtime, void* handle) : m_runtime(runtime), m_mutexHandle(handle) {
        if (m_mutexHandle != nullptr) m_runtime.lockMutex(m_mutexHandle);
    }
    ~MutexScope() {
        if (m_mutexHandle != nullptr) m_runtime.releaseMutex(m_mutexHandle);
    }
    MutexScope(const MutexScope&) = delete;
    MutexScope& operator=(const MutexScope&) = delete;

private:
    Runtime& m_runtime;
    void* m_mutexHandle;
};

class SpinlockScope {
public:
    explicit SpinlockScope(Runtime::Spinlock* lock) : m_lock(lock) {
        if (m_lock != nullptr) m_lock->lock();
    }
    ~SpinlockScope() {
        if (m_lock != nullptr) m_lock->unlock();
    }
    SpinlockScope(const SpinlockScope&) = delete;
    SpinlockScope& operator=(const SpinlockScope&) = delete;

private:
    Runtime::Spinlock* m_lock;
};

// The secure store's process-wide lock, held until the scope ends or
// release() gives it back early; it goes back on every way out, an
// exception of any kind included.
class SecureStoreScope {
public:
    explicit SecureStoreScope(Runtime& runtime) : m_runtime(&runtime) { m_runtime->lockSecureStore(); }
    ~SecureStoreScope() { release(); }
    SecureStoreScope(const SecureStoreScope&) = delete;
    SecureStoreScope& operator=(const SecureStoreScope&) = delete;
    void release() {
        if (m_runtime != nullptr) m_runtime->unlockSecureStore();
        m_runtime = nullptr;
    }

private:
    Runtime* m_runtime;
};

}  // namespace KELDOR
