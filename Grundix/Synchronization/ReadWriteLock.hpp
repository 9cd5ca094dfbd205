// A read-write lock with three modes, owned by execution contexts:
//   shared    - many holders;
//   intent    - one holder, compatible with shared holders, that may later
//               become exclusive without letting a writer in between;
//   exclusive - one holder, alone.
// Intent and exclusive holders take the intent mutex first and keep it for
// the whole hold, which is what makes promotion and demotion free of writer
// intrusion; a promoter keeps new readers out with the promotion event while
// the readers already inside finish. Neither mode is re-entrant: taking
// shared mode twice gives two shared holds.
//
// Timeouts are in microseconds, 0 waits without limit, and expiry is the
// result true. Every misuse ends the process.
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemEvent.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/Synchronization/SystemReadWriteLock.hpp"
#include "ubx/base/utility.hpp"
#include "ubx/impl/memory.hpp"

namespace Execution {
class Context;
}

namespace Synchronization {

namespace impl {
// The lock word.
constexpr uint64_t RWL_SHRD_MASK = 0x00FFFFFFFFFFFFFFull; // number of shared holds
constexpr uint64_t RWL_EXCL_LOCK = 0x0400000000000000ull; // held exclusively
constexpr uint64_t RWL_INTD_LOCK = 0x0800000000000000ull; // held in intent mode
constexpr uint64_t RWL_LOCK_MASK = RWL_EXCL_LOCK | RWL_INTD_LOCK;
constexpr uint64_t RWL_KEEP_BIT = 0x2000000000000000ull;  // carried unchanged by handle copies
} // namespace impl

// The faces through which lock handles and scopes of one mode are made.
class ExclusiveLock {};
class IntentLock {};
class SharedLock {};

class ReadWriteLock : public ExclusiveLock, public IntentLock, public SharedLock, public ubxc::non_copyable {
public:
    enum StatsSpec { StatsNone = 0 };

    // Both constructors ignore their arguments.
    ReadWriteLock(const char* name, ubxc::vola_component hc);
    explicit ReadWriteLock(StatsSpec statSpec = StatsNone);
    ~ReadWriteLock();

    // Each operation exists for a given context and for the current one.
    void lockShared(Execution::Context& context, int lockCount = 1);
    void lockShared(int lockCount = 1);
    bool timedWaitLockShared(Execution::Context& context, uint64_t timeout, int lockCount = 1);
    bool timedWaitLockShared(uint64_t timeout, int lockCount = 1);
    void unlockShared(Execution::Context& context, int lockCount = 1);
    void unlockShared(int lockCount = 1);
    void lockIntent(Execution::Context& context);
    void lockIntent();
    bool timedWaitLockIntent(Execution::Context& context, uint64_t timeout);
    bool timedWaitLockIntent(uint64_t timeout);
    void unlockIntent(Execution::Context& context);
    void unlockIntent();
    void promoteToExclusive(Execution::Context& context);
    void promoteToExclusive();
    void lockExclusive(Execution::Context& context);
    void lockExclusive();
    bool timedWaitLockExclusive(Execution::Context& context, uint64_t timeout);
    bool timedWaitLockExclusive(uint64_t timeout);
    void unlockExclusive(Execution::Context& context);
    void unlockExclusive();
    void demoteToShared(Execution::Context& context, int lockCount = 1);
    void demoteToShared(int lockCount = 1);

    // Non-blocking attempts; a null context means the current one.
    bool tryLockSharedLL(Execution::Context* context, int lockCount = 1);
    bool tryLockIntentLL(Execution::Context* context);
    bool tryLockExclusiveLL(Execution::Context* context);

    // Act only while intent or exclusive mode is held.
    void detachFromCurrentContext();
    void attachToCurrentContext();

    bool isLockedExclusive() const { return bits() & impl::RWL_EXCL_LOCK; }
    bool isLockedIntent() const { return bits() & impl::RWL_INTD_LOCK; }
    bool isLockedShared() const { return (bits() & impl::RWL_SHRD_MASK) != 0; }
    bool isLocked() const { return (bits() & (impl::RWL_SHRD_MASK | impl::RWL_LOCK_MASK)) != 0; }

    uint64_t bits() const { return m_LockBits.load(std::memory_order_acquire); }
    Execution::Context* owner() const { return m_pOwner.load(std::memory_order_acquire); }

    // Adds one shared hold for a handle copy of a shared holder.
    void copySharedHold();

private:
    void addSharedHold();
    void setIntentBit();
    void clearIntentBit(Execution::Context& context);
    void setOwnerPtr(Execution::Context* newOwner, Execution::Context* expected, Execution::Context& current);

    SystemReadWriteLock m_LLRWLock;
    SystemEvent m_LLPromoEvent;
    TimedSystemMutex m_LLIntentLock;
    std::atomic<uint64_t> m_LockBits;
    std::atomic<Execution::Context*> m_pOwner;
};

// Holds the exclusive mode for a block, for the given context or the current one.
template <>
class LockedScope<ExclusiveLock, false> : public ubxc::non_copyable {
public:
    explicit LockedScope(ExclusiveLock& lock, Execution::Context* context = nullptr)
        : m_pLock(&lock), m_pContext(context) {
        if (context != nullptr)
            rw().lockExclusive(*context);
        else
            rw().lockExclusive();
    }
    ~LockedScope() {
        if (m_pLock == nullptr) return;
        if (m_pContext != nullptr)
            rw().unlockExclusive(*m_pContext);
        else
            rw().unlockExclusive();
    }

private:
    ReadWriteLock& rw() { return static_cast<ReadWriteLock&>(*m_pLock); }
    ExclusiveLock* m_pLock;
    Execution::Context* m_pContext;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

// Holds one shared hold for a block.
template <>
class LockedScope<SharedLock, false> : public ubxc::non_copyable {
public:
    explicit LockedScope(SharedLock& lock, Execution::Context* context = nullptr)
        : m_pLock(&lock), m_pContext(context) {
        if (context != nullptr)
            rw().lockShared(*context, 1);
        else
            rw().lockShared(1);
    }
    ~LockedScope() {
        if (m_pLock == nullptr) return;
        if (m_pContext != nullptr)
            rw().unlockShared(*m_pContext, 1);
        else
            rw().unlockShared(1);
    }

private:
    ReadWriteLock& rw() { return static_cast<ReadWriteLock&>(*m_pLock); }
    SharedLock* m_pLock;
    Execution::Context* m_pContext;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

// A scope that holds whatever mode it was made with and gives it back.
class RelockableRWScope : public ubxc::non_copyable {
public:
    enum LockType { NOT_LOCKED = 0, SHARED_LOCKED = 1, INTENT_LOCKED = 2, EXCLUSIVE_LOCKED = 3 };

    explicit RelockableRWScope(ReadWriteLock& lock);
    explicit RelockableRWScope(SharedLock& lock);
    explicit RelockableRWScope(IntentLock& lock);
    explicit RelockableRWScope(ExclusiveLock& lock);
    ~RelockableRWScope() { unlock(); }

    void unlock();
    LockType lockType() const { return m_LockType; }

private:
    ReadWriteLock& m_Lock;
    LockType m_LockType;
    Execution::Context* m_pContext;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

template <class Face, bool checked>
class LockHandle;

// One shared hold on a read-write lock, given back by the destructor.
template <>
class LockHandle<SharedLock, false> : public ubxc::non_copyable {
public:
    LockHandle() : m_pLock(nullptr) {}
    // Takes one shared hold for the current context.
    explicit LockHandle(SharedLock& lock) : m_pLock(&lock) { rw().lockShared(1); }
    LockHandle(LockHandle&& other) noexcept : m_pLock(other.m_pLock) { other.m_pLock = nullptr; }
    ~LockHandle() {
        if (m_pLock != nullptr) rw().unlockShared(1);
    }

    // A second handle holding one more shared hold (empty for an empty one).
    LockHandle copy() const;
    bool isEmpty() const { return m_pLock == nullptr; }

private:
    struct Adopt {};
    LockHandle(SharedLock& lock, Adopt) : m_pLock(&lock) {}
    ReadWriteLock& rw() const { return static_cast<ReadWriteLock&>(*m_pLock); }
    SharedLock* m_pLock;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

using SharedHandle = LockHandle<SharedLock, false>;

// The exclusive mode of a read-write lock, given back by the destructor.
template <>
class LockHandle<ExclusiveLock, false> : public ubxc::non_copyable {
public:
    explicit LockHandle(ExclusiveLock& lock) : m_pLock(&lock) { rw().lockExclusive(); }
    ~LockHandle() {
        if (m_pLock != nullptr) rw().unlockExclusive();
    }

private:
    ReadWriteLock& rw() const { return static_cast<ReadWriteLock&>(*m_pLock); }
    ExclusiveLock* m_pLock;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

// One shared hold on a system read-write lock.
template <>
class LockHandle<SystemSharedLock, false> : public ubxc::non_copyable {
public:
    LockHandle() : m_pLock(nullptr) {}
    explicit LockHandle(SystemSharedLock& lock) : m_pLock(&lock) { rw().lockShared(); }
    LockHandle(LockHandle&& other) noexcept : m_pLock(other.m_pLock) { other.m_pLock = nullptr; }
    ~LockHandle() {
        if (m_pLock != nullptr) rw().unlockShared();
    }

    LockHandle copy() const;
    bool isEmpty() const { return m_pLock == nullptr; }

private:
    struct Adopt {};
    LockHandle(SystemSharedLock& lock, Adopt) : m_pLock(&lock) {}
    SystemReadWriteLock& rw() const { return static_cast<SystemReadWriteLock&>(*m_pLock); }
    SystemSharedLock* m_pLock;
    ubxc::exception_scope_helper<false> m_ExceptionChecker;
};

using SystemUncheckedSharedHandle = LockHandle<SystemSharedLock, false>;

template <class Lock, class Face>
class UncheckedExclusiveScopeImpl;

// The exclusive mode for a block, for a given context or the current one.
template <>
class UncheckedExclusiveScopeImpl<ReadWriteLock, ExclusiveLock> : public ubxc::non_copyable {
public:
    explicit UncheckedExclusiveScopeImpl(ReadWriteLock& lock, Execution::Context* context = nullptr)
        : m_Scope(lock, context) {}

private:
    LockedScope<ExclusiveLock, false> m_Scope;
};

} // namespace Synchronization
