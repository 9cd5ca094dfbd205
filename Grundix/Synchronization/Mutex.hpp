// A re-entrant mutex owned by an execution context rather than a thread.
// While held, the hold can move between threads: the holder detaches it from
// its context and a context on another thread attaches it later; meanwhile
// no one can take it. Waiters never spin: they block in the inner system
// mutex, or on the semaphore while the mutex is detached. Re-entrancy is per
// context; each thread has exactly one. Every misuse (unlocking a mutex the
// context does not hold, destroying a held mutex, a wrong detach or attach)
// ends the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Synchronization/LockHandleCreator.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/Synchronization/SystemSemaphore.hpp"
#include "ubx/base/utility.hpp"
#include "ubx/impl/memory.hpp"

namespace Execution {
class Context;
}

namespace Synchronization {

class Mutex : public ubxc::non_copyable, public LockHandleCreator<Mutex> {
public:
    enum StatsSpec { StatsNone = 0 };

    // Both constructors ignore their arguments.
    Mutex(const char* name, ubxc::vola_component hc);
    explicit Mutex(StatsSpec spec = StatsNone);
    ~Mutex();

    void lock(Execution::Context& context);
    void lock();
    bool tryLock(Execution::Context& context);
    bool tryLock();
    void unlock(Execution::Context& context);
    void unlock();
    // The current context, holding the mutex exactly once, gives up its
    // ownership but leaves the mutex held.
    void detachFromCurrentContext();
    // The current context takes over a detached mutex.
    void attachToCurrentContext();
    // True if the thread's current context is the owner (false without one).
    bool isSelfOwned() const;
    // Not available for this mutex: always fatal.
    [[noreturn]] void timedWaitLock(uint64_t timeout);

    // Owner values besides a context.
    static Execution::Context* invalidContext() { return nullptr; }
    static Execution::Context* detachedContext() { return reinterpret_cast<Execution::Context*>(~uintptr_t(0)); }
    static Execution::Context* destroyedContext() { return reinterpret_cast<Execution::Context*>(~uintptr_t(1)); }

    Execution::Context* owner() const { return m_pOwner.load(std::memory_order_acquire); }
    uint32_t lockCount() const { return m_LockCount; }

private:
    void setOwner(Execution::Context& context);
    void setOwnerPtr(Execution::Context* newOwner, Execution::Context* expected, Execution::Context* current);

    uint32_t m_LockCount;
    SystemMutex m_LLMutex;
    SystemSemaphore m_LLSemaphore;
    std::atomic<Execution::Context*> m_pOwner;
};

// Holds a context-owned mutex for a block, for the given context or, when
// none is given, for the current one.
template <>
class LockedScope<Mutex, false> : public ubxc::non_copyable {
public:
    explicit LockedScope(Mutex& lock, Execution::Context* context = nullptr) : m_pLock(&lock), m_pContext(context) {
        if (context != nullptr)
            lock.lock(*context);
        else
            lock.lock();
    }
    ~LockedScope() {
        if (m_pLock == nullptr) return;
        if (m_pContext != nullptr)
            m_pLock->unlock(*m_pContext);
        else
            m_pLock->unlock();
    }

private:
    Mutex* m_pLock;
    Execution::Context* m_pContext;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

} // namespace Synchronization
