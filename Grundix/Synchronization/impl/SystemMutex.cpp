// The thread-owned system mutexes.
#include "Grundix/Synchronization/SystemMutex.hpp"

#include <cerrno>
#include <cstring>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Synchronization/impl/Deadline.hpp"

namespace Synchronization {

namespace {

// Adds an owner and a recursion count to a pthread mutex, so that the owning thread can relock
// without touching the native mutex. The outermost lock takes the native mutex and records the
// owner, and the unlock that brings the count to zero clears both fields and releases it. A hold
// of depth one can also change threads: detaching puts a mark in the owner field, and attaching
// replaces the mark with the calling thread.
constexpr const char* kSystemMutexFile = "Grundix/Synchronization/impl/SystemMutex";

[[noreturn]] void failSystemCall(int line, const ubxc::error_code& code, const char* condition, int rc) {
    Diagnose::AssertError failure(kSystemMutexFile, line, code, condition);
    failure << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(failure);
}

} // namespace

namespace impl {

OwnedSystemMutex::OwnedSystemMutex(bool clearStorage) : m_pOwner(nullptr), m_lockCount(0) {
    if (clearStorage) ::memset(m_CSobj, 0, sizeof m_CSobj);
    int rc = pthread_mutex_init(native(), nullptr);
    if (rc != 0) failSystemCall(__LINE__, Synchronization__ERR_SYS_MTX_INIT(), "!rc", rc);
}

OwnedSystemMutex::~OwnedSystemMutex() { (void)pthread_mutex_destroy(native()); }

void OwnedSystemMutex::lockImpl(bool checkFree) {
    void* self = currentThread();
    // This read happens before the native mutex is held. It matches only if this thread recorded
    // itself, since the stores in this code write the calling thread, the detached mark or null.
    if (owner() == self) {
        ++m_lockCount;
        return;
    }
    int rc = pthread_mutex_lock(native());
    if (rc != 0) failSystemCall(__LINE__, Synchronization__ERR_SYS_MTX_LOCK(), "!rc", rc);
    if (checkFree && !(owner() == nullptr && m_lockCount == 0))
        Diagnose::AssertError::triggerAssert("m_pOwner == __null && m_lockCount == 0", kSystemMutexFile, __LINE__);
    takeOwnership(self);
}

// A detached hold gives false even to the thread that detached it, because the owner field no
// longer matches and the native mutex is still locked.
bool OwnedSystemMutex::tryLockImpl(bool checkFree) {
    void* self = currentThread();
    if (owner() == self) {
        ++m_lockCount;
        return true;
    }
    if (pthread_mutex_trylock(native()) != 0) return false;
    if (checkFree && !(owner() == nullptr && m_lockCount == 0))
        Diagnose::AssertError::triggerAssert("m_pOwner == __null && m_lockCount == 0", kSystemMutexFile, __LINE__);
    takeOwnership(self);
    return true;
}

void OwnedSystemMutex::unlock() {
    if (owner() != currentThread()) {
        Diagnose::AssertError failure(kSystemMutexFile, __LINE__, Synchronization__ERR_SYS_MTX_LOCKED_BY_OTHER(),
                                      "false");
        failure << ubxc::msgarg_ptr("m_pOwner", owner()) << ubxc::message_argument<long>("m_lockCount", m_lockCount);
        ubxc::tThrow(failure);
    }
    // From a count of 3, two unlocks only lower it and the third releases the native mutex.
    if (--m_lockCount <= 0) {
        // Both fields are cleared while the native mutex is still held. Done after the unlock,
        // these stores could wipe out the entries of the next holder.
        m_pOwner.store(nullptr, std::memory_order_relaxed);
        m_lockCount = 0;
        int rc = pthread_mutex_unlock(native());
        if (rc != 0) failSystemCall(__LINE__, Synchronization__ERR_SYS_MTX_UNLOCK(), "!rc", rc);
    }
}

// Only a hold of depth one can be detached. The native mutex stays locked and the count stays 1,
// which attaching checks for.
void OwnedSystemMutex::detachImpl() {
    if (!(owner() == currentThread() && m_lockCount == 1))
        Diagnose::AssertError::triggerAssert("m_pOwner == current && m_lockCount == 1", kSystemMutexFile, __LINE__);
    m_pOwner.store(detachedMark(), std::memory_order_relaxed);
}

} // namespace impl

void SystemMutex::attachToCurrentContext() {
    if (!(owner() == detachedMark() && m_lockCount == 1))
        Diagnose::AssertError::triggerAssert("m_pOwner == (void*) -1 && m_lockCount == 1", kSystemMutexFile, __LINE__);
    m_pOwner.store(currentThread(), std::memory_order_relaxed);
}

void TimedSystemMutex::attachToCurrentContext() {
    void* self = currentThread();
    void* old = owner();
    if (!(old == detachedMark() && m_lockCount == 1))
        Diagnose::AssertError::triggerAssert("old == (void*) -1 && m_lockCount == 1", kSystemMutexFile, __LINE__);
    // Settles a race between two threads attaching the same hold: the mark can be replaced only
    // once, and the loser finds the winner in old, which the message then reports.
    if (!m_pOwner.compare_exchange_strong(old, self, std::memory_order_acq_rel)) {
        Diagnose::AssertError failure(kSystemMutexFile, __LINE__, "Concurrent attachToCurrentContext $(self) $(owner)",
                                      "false");
        failure << ubxc::msgarg_ptr("self", self) << ubxc::msgarg_ptr("owner", old);
        ubxc::tThrow(failure);
    }
}

// Returns true when the time ran out and false when the caller holds the lock. A timeout of 0
// waits without limit.
bool TimedSystemMutex::timedWaitLock(uint64_t timeout) {
    void* self = currentThread();
    if (owner() == self) {
        ++m_lockCount;
        return false;
    }
    if (timeout == 0) {
        lock();
        return false;
    }
    timespec deadline = impl::deadlineAfter(timeout);
    int rc = pthread_mutex_timedlock(native(), &deadline);
    if (rc == 0) {
        takeOwnership(self);
        return false;
    }
    if (rc == ETIMEDOUT) return true;
    failSystemCall(__LINE__, Synchronization__ERR_SYS_MTX_TIMEDLOCK(), "rc == 110", rc);
}

} // namespace Synchronization
