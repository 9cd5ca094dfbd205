// A thin, owner-checked layer over a POSIX read-write lock: it counts the
// shared holds and records the thread of an exclusive hold, and treats every
// mismatch as fatal. Timeouts are in microseconds, 0 waits without limit;
// a timed lock reports expiry (or any other failure to take it) by the
// result true. An exclusive hold can be detached from its thread and attached
// again, but only by the thread that took it: the C library releases a write
// lock only on the thread that holds it (unlocked elsewhere it would stay
// locked for good), so attaching on another thread is fatal.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "ubx/base/utility.hpp"

namespace Synchronization {

// The faces through which lock handles are made.
class SystemExclusiveLock {};
class SystemSharedLock {};

class SystemReadWriteLock : public SystemExclusiveLock, public SystemSharedLock, public ubxc::non_copyable {
public:
    SystemReadWriteLock();
    ~SystemReadWriteLock();

    void lockShared();
    void lockExclusive();
    bool tryLockShared();
    bool tryLockExclusive();
    bool timedWaitLockShared(uint64_t timeout);
    bool timedWaitLockExclusive(uint64_t timeout);
    void unlockShared();
    void unlockExclusive();
    // Act only while the lock is held exclusively.
    void detachFromCurrentContext();
    void attachToCurrentContext();

    bool isLockedShared() const { return m_Counter.load(std::memory_order_acquire) > 0; }
    bool isLockedExclusive() const { return m_Counter.load(std::memory_order_acquire) < 0; }
    void* owner() const { return m_pOwner.load(std::memory_order_acquire); }
    int64_t counter() const { return m_Counter.load(std::memory_order_acquire); }

private:
    pthread_rwlock_t* native() { return &m_RWLock; }
    void countShared();
    void takeExclusive();

    std::atomic<void*> m_pOwner;
    std::atomic<int64_t> m_Counter; // -1 exclusive, n > 0 shared holds, 0 free
    void* m_pWriter;                // the thread that took the exclusive hold
    pthread_rwlock_t m_RWLock;
};

} // namespace Synchronization
