// Re-entrant mutexes owned by a system thread, over a POSIX thread mutex with
// default attributes: the workhorse lock of the library and the base of every
// other lock type of this layer.
//
// The owner is the value pthread_self returns in the holding thread; the
// all-ones value marks a hold that was detached from its thread and waits to
// be attached by another. Only the owner changes the owner and count while
// the mutex is held, so a thread may read them unlocked to learn whether it
// is the owner. Every misuse (unlocking a mutex one does not hold, a wrong
// detach or attach) and every failing system call ends the process.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Grundix/Synchronization/LockHandleCreator.hpp"
#include "ubx/base/utility.hpp"

namespace Synchronization {

class SystemCondVariable;

namespace impl {

// Owner, count and the system mutex, shared by both mutex classes.
class OwnedSystemMutex : public ubxc::non_copyable {
public:
    // The owner value of a detached hold.
    static void* detachedMark() { return reinterpret_cast<void*>(~uintptr_t(0)); }
    static void* currentThread() { return reinterpret_cast<void*>(pthread_self()); }

    // The owner as last seen (null when free).
    void* owner() const { return m_pOwner.load(std::memory_order_relaxed); }
    // The owner's lock count; meaningful to the owner only.
    int32_t lockCount() const { return m_lockCount; }
    bool isSelfOwned() const { return owner() == currentThread(); }

    void unlock();

protected:
    explicit OwnedSystemMutex(bool clearStorage);
    ~OwnedSystemMutex();

    pthread_mutex_t* native() { return reinterpret_cast<pthread_mutex_t*>(m_CSobj); }
    // Takes the system mutex, re-entrantly; checkFree asserts the invariant
    // of a free mutex after acquiring.
    void lockImpl(bool checkFree);
    bool tryLockImpl(bool checkFree);
    void takeOwnership(void* self) {
        m_pOwner.store(self, std::memory_order_relaxed);
        m_lockCount = 1;
    }
    void detachImpl();

    std::atomic<void*> m_pOwner;
    int32_t m_lockCount;
    alignas(void*) unsigned char m_CSobj[40];
    // Fixed at 40 bytes, not sizeof(pthread_mutex_t): every lock of this layer
    // keeps its size whichever C library it runs on; that library's mutex must fit.
    static_assert(sizeof(m_CSobj) == 40, "the raw mutex storage is 40 bytes");

    friend class Synchronization::SystemCondVariable;
};

static_assert(sizeof(pthread_mutex_t) <= 40, "the system mutex fits its storage");

} // namespace impl

class SystemMutex : public impl::OwnedSystemMutex, public LockHandleCreator<SystemMutex> {
public:
    SystemMutex() : OwnedSystemMutex(true) {}
    ~SystemMutex() = default;

    // Takes the mutex for the calling thread, re-entrantly.
    void lock() { lockImpl(true); }
    // Takes it if it is free or already the caller's; never blocks.
    bool tryLock() { return tryLockImpl(true); }
    // Keeps the mutex locked but owned by no thread; the caller must hold it
    // exactly once.
    void detachFromCurrentContext() { detachImpl(); }
    // Makes the calling thread the owner of a detached mutex.
    void attachToCurrentContext();
};

class TimedSystemMutex : public impl::OwnedSystemMutex, public LockHandleCreator<TimedSystemMutex> {
public:
    TimedSystemMutex() : OwnedSystemMutex(false) {}
    ~TimedSystemMutex() = default;

    void lock() { lockImpl(false); }
    bool tryLock() { return tryLockImpl(false); }
    // Like lock, but gives up after timeout microseconds (0: no limit).
    // True means the time ran out and the mutex was not taken.
    bool timedWaitLock(uint64_t timeout);
    void detachFromCurrentContext() { detachImpl(); }
    // Takes over a detached hold; two threads attaching at once is fatal.
    void attachToCurrentContext();
};

} // namespace Synchronization
