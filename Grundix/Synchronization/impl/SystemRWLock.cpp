// The owner-checked layer over the POSIX read-write lock.
#include "Grundix/Synchronization/SystemReadWriteLock.hpp"

#include <cerrno>
#include <climits>
#include <ctime>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Synchronization/impl/Deadline.hpp"

namespace Synchronization {

namespace {

// Adds an owner and a counter to a POSIX read-write lock, so that mismatched calls are caught. The
// counter is the number of shared holds, 0 when free and -1 for an exclusive hold; the owner is
// set only for an exclusive hold. Locking takes the native lock first and then records the hold,
// while unlocking checks and clears the record before releasing. The timed calls return true when
// the lock was not obtained, and a timeout of 0 waits without limit.
constexpr const char* kSystemRWLockFile = "Grundix/Synchronization/impl/SystemRWLock";

void* self() { return impl::OwnedSystemMutex::currentThread(); }
void* detachedMark() { return impl::OwnedSystemMutex::detachedMark(); }

[[noreturn]] void failLock(int line, int rc) {
    Diagnose::AssertError failure(kSystemRWLockFile, line, Synchronization__ERR_SYS_RW_LOCK(), "rc == 0");
    failure << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(failure);
}

[[noreturn]] void failState(int line, const char* condition, void* owner, int64_t counter) {
    Diagnose::AssertError failure(kSystemRWLockFile, line, Synchronization__ERR_SYS_RW_LOCKED_UNEXPECTED(), condition);
    failure << ubxc::msgarg_ptr("m_pOwner", owner) << ubxc::message_argument<long>("m_Counter", counter);
    ubxc::tThrow(failure);
}

// The POSIX timed lock calls expect an absolute time on the realtime clock, not a duration.
timespec realtimeDeadline(uint64_t timeout) {
    timespec now;
    ::clock_gettime(CLOCK_REALTIME, &now);
    return impl::addMicroseconds(now, timeout);
}

} // namespace

SystemReadWriteLock::SystemReadWriteLock() : m_pOwner(nullptr), m_Counter(0), m_pWriter(nullptr) {
    int rc = pthread_rwlock_init(&m_RWLock, nullptr);
    if (rc != 0) failLock(__LINE__, rc);
}

SystemReadWriteLock::~SystemReadWriteLock() {
    if (!(owner() == nullptr && counter() == 0))
        failState(__LINE__, "m_pOwner == __null && m_Counter == 0", owner(), counter());
    (void)pthread_rwlock_destroy(native());
}

// The caller already has the native shared lock, but other readers may change the counter at the
// same moment, hence the exchange loop. Afterwards old is the count before this hold: 0 for the
// first reader, 2 for the third.
void SystemReadWriteLock::countShared() {
    int64_t old = m_Counter.load(std::memory_order_relaxed);
    // A failed exchange loads the current value into old, so the next try starts from fresh data.
    while (!m_Counter.compare_exchange_weak(old, old + 1, std::memory_order_acq_rel)) {
    }
    if (owner() != nullptr || old < 0 || old == INT64_MAX)
        failState(__LINE__, "m_pOwner == __null && count > 0", owner(), old);
}

// Runs with the native write lock held, which keeps readers and other writers out, so plain stores
// are enough here.
void SystemReadWriteLock::takeExclusive() {
    if (!(owner() == nullptr && counter() == 0))
        failState(__LINE__, "m_pOwner == __null && m_Counter == 0", owner(), counter());
    m_Counter.store(-1, std::memory_order_relaxed);
    // Kept apart from the owner field, because a detach overwrites the owner with the mark and the
    // attach still has to know which thread took the lock.
    m_pWriter = self();
    m_pOwner.store(self(), std::memory_order_release);
}

void SystemReadWriteLock::lockShared() {
    int rc = pthread_rwlock_rdlock(native());
    if (rc != 0) failLock(__LINE__, rc);
    countShared();
}

bool SystemReadWriteLock::tryLockShared() {
    if (pthread_rwlock_tryrdlock(native()) != 0) return false;
    countShared();
    return true;
}

bool SystemReadWriteLock::timedWaitLockShared(uint64_t timeout) {
    if (timeout == 0) {
        lockShared();
        return false;
    }
    timespec deadline = realtimeDeadline(timeout);
    if (pthread_rwlock_timedrdlock(native(), &deadline) != 0) return true;
    countShared();
    return false;
}

void SystemReadWriteLock::unlockShared() {
    // Readers are counted but not recorded by thread, so this shows that a shared hold exists, not
    // whose it is.
    if (!(owner() == nullptr && counter() > 0))
        failState(__LINE__, "m_pOwner == __null && m_Counter > 0", owner(), counter());
    // The count drops before the native unlock, so that a writer who gets in next finds 0, as
    // takeExclusive requires.
    int64_t old = m_Counter.load(std::memory_order_relaxed);
    while (!m_Counter.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel)) {
    }
    (void)pthread_rwlock_unlock(native());
}

void SystemReadWriteLock::lockExclusive() {
    int rc = pthread_rwlock_wrlock(native());
    if (rc != 0) failLock(__LINE__, rc);
    takeExclusive();
}

bool SystemReadWriteLock::tryLockExclusive() {
    if (pthread_rwlock_trywrlock(native()) != 0) return false;
    takeExclusive();
    return true;
}

bool SystemReadWriteLock::timedWaitLockExclusive(uint64_t timeout) {
    if (timeout == 0) {
        lockExclusive();
        return false;
    }
    timespec deadline = realtimeDeadline(timeout);
    if (pthread_rwlock_timedwrlock(native(), &deadline) != 0) return true;
    takeExclusive();
    return false;
}

void SystemReadWriteLock::unlockExclusive() {
    if (!(owner() == self() && counter() == -1))
        failState(__LINE__, "m_pOwner == (reinterpret_cast<void*>(size_t(pthread_self()))) && m_Counter == -1",
                  owner(), counter());
    // Both fields are reset while the native lock is still held. Otherwise the next holder could
    // find the old owner and fail its own check.
    m_pOwner.store(nullptr, std::memory_order_relaxed);
    m_Counter.store(0, std::memory_order_release);
    (void)pthread_rwlock_unlock(native());
}

void SystemReadWriteLock::detachFromCurrentContext() {
    // A free lock or a shared hold has no owner to give up, so the call does nothing. For an
    // exclusive hold the native lock and the counter stay as they are and only the owner changes.
    if (counter() != -1) return;
    if (owner() != self()) Diagnose::AssertError::triggerAssert("m_pOwner == current", kSystemRWLockFile, __LINE__);
    m_pOwner.store(detachedMark(), std::memory_order_release);
}

void SystemReadWriteLock::attachToCurrentContext() {
    if (counter() != -1) return;
    if (owner() != detachedMark())
        Diagnose::AssertError::triggerAssert("m_pOwner == (void*) -1", kSystemRWLockFile, __LINE__);
    // A POSIX read-write lock must be unlocked by the thread that holds it, so a detached
    // exclusive hold can go back only to the thread that took it.
    if (m_pWriter != self())
        Diagnose::AssertError::triggerAssert("exclusive hold attached by the thread that took it", kSystemRWLockFile,
                                             __LINE__);
    m_pOwner.store(self(), std::memory_order_release);
}

} // namespace Synchronization
