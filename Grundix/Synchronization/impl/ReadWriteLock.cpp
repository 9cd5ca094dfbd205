// The three-mode read-write lock, its scopes and handles.
#include "Grundix/Synchronization/ReadWriteLock.hpp"

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Execution/Context.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Timer.hpp"

namespace Synchronization {

using namespace impl;
using Execution::Context;

namespace {

constexpr const char* kReadWriteLockFile = "Grundix/Synchronization/impl/ReadWriteLock";

// This marks a hold that has been detached, with no current context as its owner. It is compared
// and printed but not dereferenced in this code, so it must not be passed to nameOf.
Context* detachedContext() { return reinterpret_cast<Context*>(~uintptr_t(0)); }
// The marker differs from the detached one in the lowest bit alone, and the destructor leaves it
// in m_pOwner. A later setOwnerPtr then reports the destroyed state, and a second destruction
// reads it back as "already destroyed".
Context* destroyedContext() { return reinterpret_cast<Context*>(~uintptr_t(1)); }

// A null name is replaced here, because the result goes straight into the text arguments of
// failure messages.
const char* nameOf(const Context& context) {
    const char* name = context.getExecutionContextName();
    return name != nullptr ? name : "<unnamed>";
}

// The compare-exchange loops rely on this not returning: after it they would go on to store a word
// built from bits they had just rejected.
[[noreturn]] void failBits(int line, const char* condition, uint64_t old) {
    Diagnose::AssertError failure(kReadWriteLockFile, line, "oldLockBits = $old$", condition);
    failure << ubxc::message_argument<unsigned long>("old", old, true);
    ubxc::tThrow(failure);
}

// Reports the word as it was and the count that no longer fits the mask. The word has not been
// changed at that point, as the callers test before their compare-exchange.
[[noreturn]] void failTooMany(int line, uint64_t bits, uint64_t newCount) {
    Diagnose::AssertError failure(kReadWriteLockFile, line, Synchronization__ERR_RWLOCK_TOOMANY_SHARED(),
                                  "new_LockCount == (new_LockCount & impl::RWL_SHRD_MASK)");
    failure << ubxc::message_argument<unsigned long>("LockBits", bits, true)
            << ubxc::message_argument<unsigned long>("new_LockCount", newCount)
            << ubxc::message_argument<unsigned long>("lockCount", 1);
    ubxc::tThrow(failure);
}

// Microseconds left of a timeout that started at start; 0 when none is left.
uint64_t remaining(uint64_t start, uint64_t timeout) {
    // With a timeout of 20000 and 5000 elapsed, 15000 is left; at 20000 elapsed or more the result
    // is 0. Comparing before subtracting keeps the unsigned difference from wrapping round.
    // Callers treat 0 as expired, which differs from a caller's own timeout of 0, meaning no
    // limit.
    uint64_t elapsed = Grundix::Timer::microTimer() - start;
    return elapsed < timeout ? timeout - elapsed : 0;
}

} // namespace

// Both arguments are ignored, so a lock made with a name behaves like one made without.
ReadWriteLock::ReadWriteLock(const char*, ubxc::vola_component) : ReadWriteLock(StatsNone) {}

// Two low-level locks do the blocking: m_LLIntentLock admits one intent or exclusive holder, and
// m_LLRWLock separates shared holds from an exclusive one. m_LockBits and m_pOwner record what was
// obtained, and are written while those locks are held. The event has to start out set, because
// tryLockSharedLL refuses readers while it is not.
ReadWriteLock::ReadWriteLock(StatsSpec) : m_LLPromoEvent(false, true), m_LockBits(0), m_pOwner(nullptr) {}

// A lock must be free when it is destroyed. The owner alone would not show that, since shared
// holds leave m_pOwner null and appear just in the word.
ReadWriteLock::~ReadWriteLock() {
    Context* firstOwner = m_pOwner.exchange(destroyedContext(), std::memory_order_acq_rel);
    uint64_t word = bits();
    if (word != 0 || firstOwner != nullptr) {
        // A leftover shared hold gives "no owner", an intent or exclusive hold "unknown owner",
        // and one given up by detachFromCurrentContext "owner detached". The owner is reported by
        // address and not asked for its name.
        const char* context = firstOwner == detachedContext()    ? "owner detached"
                              : firstOwner == destroyedContext() ? "already destroyed"
                              : firstOwner != nullptr            ? "unknown owner"
                                                                 : "no owner";
        Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, Synchronization__ERR_RWLOCK_LOCKED_UNEXPECTED(),
                                      "m_LockBits==0 && s_pInvalidContextPtr == firstOwner");
        failure << ubxc::msgarg_text("context", context) << ubxc::msgarg_ptr("m_pOwner", firstOwner)
                << ubxc::message_argument<unsigned long>("m_LockBits", word, true);
        ubxc::tThrow(failure);
    }
    // An unset event here means that a promotion has begun and not finished.
    if (!m_LLPromoEvent.isSet())
        Diagnose::AssertError::triggerAssert("m_LLPromoEvent.isSet() == true", kReadWriteLockFile, __LINE__);
}

// --- the lock word ---------------------------------------------------------

void ReadWriteLock::addSharedHold() {
    // The caller must already have m_LLRWLock in shared mode, as this records the hold and blocks
    // nobody. When the exchange fails it reloads old, so the checks run again on the fresh word.
    uint64_t old = m_LockBits.load(std::memory_order_acquire);
    for (;;) {
        // Shared holds may stand beside an intent hold, but not beside an exclusive bit or
        // RWL_KEEP_BIT. Either of those makes the masked value differ from the word.
        uint64_t kept = old & (RWL_SHRD_MASK | RWL_INTD_LOCK);
        if (old != kept)
            failBits(__LINE__, "old_LockBits == (old_LockBits & (impl::RWL_SHRD_MASK | impl::RWL_INTD_LOCK))", old);
        // A count that already fills the mask would carry into the bits above it. Masking the sum
        // reveals the carry before it can be stored.
        uint64_t newCount = (old & RWL_SHRD_MASK) + 1;
        if (newCount != (newCount & RWL_SHRD_MASK)) failTooMany(__LINE__, old, newCount);
        // The count sits in the lowest bits, so adding 1 to the word raises it and leaves the
        // intent bit alone: RWL_INTD_LOCK | 1 becomes RWL_INTD_LOCK | 2.
        if (m_LockBits.compare_exchange_weak(old, kept + 1, std::memory_order_acq_rel)) return;
    }
}

// Adds a hold on the strength of one that exists. It does not look at m_LLPromoEvent: a promoter
// waits for the existing hold to leave, so a holder that waited for the event here would leave
// both stuck.
void ReadWriteLock::copySharedHold() {
    if (!isLockedShared())
        Diagnose::AssertError::triggerAssert("rwlock.isLockedShared()", kReadWriteLockFile, __LINE__);
    uint64_t old = m_LockBits.load(std::memory_order_acquire);
    for (;;) {
        uint64_t count = old & RWL_SHRD_MASK;
        // The check above was a separate read, so the count is tested again on the value that the
        // exchange will compare against.
        if (count == 0) Diagnose::AssertError::triggerAssert("old_LockCount>0", kReadWriteLockFile, __LINE__);
        uint64_t newCount = count + 1;
        if (newCount != (newCount & RWL_SHRD_MASK)) failTooMany(__LINE__, old, newCount);
        // Unlike addSharedHold, this carries RWL_KEEP_BIT over instead of rejecting it. An
        // exclusive bit is not carried over.
        uint64_t next = newCount | (old & (RWL_INTD_LOCK | RWL_KEEP_BIT));
        if (m_LockBits.compare_exchange_weak(old, next, std::memory_order_acq_rel)) break;
    }
    // The low-level hold comes after the count here, the reverse of the order in lockShared. The
    // caller's first hold keeps an exclusive locker out in between, so none can see the raised
    // count.
    m_LLRWLock.lockShared();
}

// The caller must own m_LLIntentLock and a shared hold on m_LLRWLock. With the mutex owned no
// other intent holder can exist, so a bit outside the shared count is an error. Two readers turn
// the word from 2 into RWL_INTD_LOCK | 2.
void ReadWriteLock::setIntentBit() {
    uint64_t old = m_LockBits.load(std::memory_order_acquire);
    for (;;) {
        uint64_t count = old & RWL_SHRD_MASK;
        if (old != count) failBits(__LINE__, "old_LockBits == (old_LockBits & impl::RWL_SHRD_MASK)", old);
        if (m_LockBits.compare_exchange_weak(old, count + RWL_INTD_LOCK, std::memory_order_acq_rel)) return;
    }
}

// Removes the intent bit and leaves the count of other readers as it is. The context is used just
// to name the caller in the failure.
void ReadWriteLock::clearIntentBit(Context& context) {
    uint64_t old = m_LockBits.load(std::memory_order_acquire);
    for (;;) {
        if (!(old & RWL_INTD_LOCK)) {
            Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, Synchronization__ERR_RWLOCK_NOTINTEND(),
                                          "old_LockBits & impl::RWL_INTD_LOCK");
            failure << ubxc::msgarg_text("context", nameOf(context))
                    << ubxc::message_argument<unsigned long>("LockBits", old, true);
            ubxc::tThrow(failure);
        }
        // Readers may come and go while intent is held, so the count can change between load and
        // store; a plain store would lose such a change.
        if (m_LockBits.compare_exchange_weak(old, old & ~RWL_INTD_LOCK, std::memory_order_acq_rel)) return;
    }
}

// Acquiring passes the context and expects null, releasing does the reverse, and detach and attach
// swap the context with the detached marker. A release by a context that is not the owner is
// caught here. The exchange comes before the check, so on a mismatch newOwner is already stored
// when the failure is raised.
void ReadWriteLock::setOwnerPtr(Context* newOwner, Context* expected, Context& current) {
    Context* previous = m_pOwner.exchange(newOwner, std::memory_order_acq_rel);
    if (previous == expected) return;
    const char* text;
    // The four texts share one argument list, and $owner$ and $owneraddr$ occur just in the last.
    // The previous owner is described by a fixed text and its address, without being dereferenced.
    if (previous == nullptr)
        text = "rwlock at $addr$ not locked but expected with $expected$ by context $context$ at $contextaddr$";
    else if (previous == detachedContext())
        text = "rwlock at $addr$ locked but in detached state, but expected with $expected$ by context $context$ at "
               "$contextaddr$";
    else if (previous == destroyedContext())
        text = "rwlock at $addr$ in destroyed state, but expected with $expected$ by context $context$ at "
               "$contextaddr$";
    else
        text = "rwlock at $addr$ locked by context $owner$ at $owneraddr$, but expected with $expected$ by context "
               "$context$ at $contextaddr$";
    Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, text, "false");
    failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_ptr("expected", expected)
            << ubxc::msgarg_text("context", nameOf(current)) << ubxc::msgarg_ptr("contextaddr", &current)
            << ubxc::msgarg_text("owner", "unkown context") << ubxc::msgarg_ptr("owneraddr", previous);
    ubxc::tThrow(failure);
}

// --- shared mode -----------------------------------------------------------

bool ReadWriteLock::tryLockSharedLL(Context* context, int lockCount) {
    (void)context;
    // A call takes one hold. To get two, a context locks twice, though unlockShared can give back
    // both at once.
    if (lockCount != 1) Diagnose::AssertError::triggerAssert("lockCount == 1", kReadWriteLockFile, __LINE__);
    // The event is unset while an intent holder is promoting. Turning readers away here lets the
    // existing ones drain, so that the promoter gets its turn.
    if (!m_LLPromoEvent.isSet()) return false;
    if (!m_LLRWLock.tryLockShared()) return false;
    // The low-level hold comes first and the count second, so an exclusive holder does not find a
    // count appearing under it.
    addSharedHold();
    return true;
}

void ReadWriteLock::lockShared(Context& context, int lockCount) {
    // This call also asserts that lockCount is 1, which is why the slow path below adds a single
    // hold without looking at the argument.
    if (tryLockSharedLL(&context, lockCount)) return;
    // A reader that arrives during a promotion parks at the event instead of queueing at
    // m_LLRWLock. Once the event is set it goes on to wait there for the promoted writer to
    // unlock.
    if (!m_LLPromoEvent.isSet()) m_LLPromoEvent.wait();
    m_LLRWLock.lockShared();
    addSharedHold();
}

// Returns true when the time ran out and false when the hold was obtained, the opposite of the try
// form. The timeout is in microseconds, and 0 means to wait without limit.
bool ReadWriteLock::timedWaitLockShared(Context& context, uint64_t timeout, int lockCount) {
    if (tryLockSharedLL(&context, lockCount)) return false;
    if (lockCount != 1)
        Diagnose::AssertError::triggerAssert("lockCount == 1 && isIntent == false", kReadWriteLockFile, __LINE__);
    if (tryLockSharedLL(&context, lockCount)) return false;
    if (timeout == 0) {
        lockShared(context, lockCount);
        return false;
    }
    // Both waits share one budget. If the event takes 5000 of 20000 microseconds, the low-level
    // lock is given the remaining 15000.
    uint64_t start = Grundix::Timer::microTimer();
    if (!m_LLPromoEvent.isSet() && m_LLPromoEvent.timedWait(timeout)) return true;
    uint64_t left = remaining(start, timeout);
    // With nothing left the call reports expiry without trying the low-level lock, so there is no
    // hold to give back.
    if (left == 0 || m_LLRWLock.timedWaitLockShared(left)) return true;
    addSharedHold();
    return false;
}

// Gives back several holds in one step. Shared holds are not tied to a context, so the count is
// checked against the total of all readers, and the context serves the message alone. A lockCount
// of 0 changes nothing.
void ReadWriteLock::unlockShared(Context& context, int lockCount) {
    uint64_t old = m_LockBits.load(std::memory_order_acquire);
    for (;;) {
        uint64_t count = old & RWL_SHRD_MASK;
        // The negative case must be tested first, because the cast to unsigned would turn it into
        // a huge number.
        if (lockCount < 0 || count < static_cast<uint64_t>(lockCount)) {
            Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, Synchronization__ERR_RWLOCK_NOTENOUGH_SHARED(),
                                          "old_SharedCount >= lockCount");
            failure << ubxc::msgarg_text("context", nameOf(context))
                    << ubxc::message_argument<unsigned long>("LockBits", old, true)
                    << ubxc::message_argument<long>("unlock_count", lockCount);
            ubxc::tThrow(failure);
        }
        // From RWL_INTD_LOCK | 2, releasing 2 leaves RWL_INTD_LOCK.
        uint64_t next = (count - static_cast<uint64_t>(lockCount)) | (old & (RWL_INTD_LOCK | RWL_KEEP_BIT));
        if (m_LockBits.compare_exchange_weak(old, next, std::memory_order_acq_rel)) break;
    }
    // The low-level holds go after the count has dropped. In the other order a waiting writer
    // could get in and fail its assertion that the word is 0.
    for (int i = 0; i < lockCount; ++i) m_LLRWLock.unlockShared();
}

// --- intent mode -----------------------------------------------------------

void ReadWriteLock::lockIntent(Context& context) {
    // Without this check the caller would wait for the intent mutex that it holds itself. A
    // context that already holds intent is stopped too, as both modes record the owner.
    if (owner() == &context)
        ubxc::tThrow(Diagnose::AssertError(kReadWriteLockFile, __LINE__,
                                           "Try to lock intend but is already lock exclusive by this context.",
                                           "m_pOwner != &context"));
    // The mutex is taken before m_LLRWLock, as in exclusive mode, so two lockers cannot each hold
    // one and wait for the other. The shared hold lets readers in and keeps writers out.
    m_LLIntentLock.lock();
    m_LLRWLock.lockShared();
    setIntentBit();
    setOwnerPtr(&context, nullptr, context);
}

bool ReadWriteLock::tryLockIntentLL(Context* context) {
    // A null context stands for the calling one, which then becomes the recorded owner and has to
    // do the unlocking.
    Context& ctx = context != nullptr ? *context : Context::self();
    if (!m_LLIntentLock.tryLock()) return false;
    if (!m_LLRWLock.tryLockShared()) {
        // The mutex has to go back on this path, or later intent and exclusive lockers would wait
        // for a hold that nobody has.
        m_LLIntentLock.unlock();
        return false;
    }
    setIntentBit();
    setOwnerPtr(&ctx, nullptr, ctx);
    return true;
}

// Returns true on expiry, and a timeout of 0 waits without limit, as in the shared form.
bool ReadWriteLock::timedWaitLockIntent(Context& context, uint64_t timeout) {
    if (tryLockIntentLL(&context)) return false;
    if (timeout == 0) {
        lockIntent(context);
        return false;
    }
    uint64_t start = Grundix::Timer::microTimer();
    if (m_LLIntentLock.timedWaitLock(timeout)) return true;
    uint64_t left = remaining(start, timeout);
    if (left != 0 && !m_LLRWLock.timedWaitLockShared(left)) {
        // The mutex is already owned here, so finding the caller recorded as owner means the
        // bookkeeping is broken.
        Context* checkPtr = owner();
        if (checkPtr == &context) {
            Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, "own context unexpected, $owner$",
                                          "checkPtr != &context");
            failure << ubxc::msgarg_ptr("owner", checkPtr);
            ubxc::tThrow(failure);
        }
        setIntentBit();
        setOwnerPtr(&context, nullptr, context);
        return false;
    }
    // Reached when the mutex used up the budget or the second wait expired. The mutex was obtained
    // in both cases and must be returned.
    m_LLIntentLock.unlock();
    return true;
}

void ReadWriteLock::unlockIntent(Context& context) {
    if (!(bits() & RWL_INTD_LOCK))
        Diagnose::AssertError::triggerAssert("m_LockBits & impl::RWL_INTD_LOCK", kReadWriteLockFile, __LINE__);
    // The owner is cleared and the bit removed while the mutex is still held. The next locker
    // expects a null owner and no intent bit as soon as it gets the mutex.
    setOwnerPtr(nullptr, &context, context);
    clearIntentBit(context);
    m_LLRWLock.unlockShared();
    m_LLIntentLock.unlock();
}

// --- exclusive mode --------------------------------------------------------

void ReadWriteLock::lockExclusive(Context& context) {
    // The mutex shuts out other writers and intent holders first; m_LLRWLock then waits for the
    // remaining readers to leave.
    m_LLIntentLock.lock();
    m_LLRWLock.lockExclusive();
    // Releases clear their part of the word before they let go of m_LLRWLock, so whoever gets it
    // exclusively must find 0.
    if (bits() != 0) Diagnose::AssertError::triggerAssert("m_LockBits == 0", kReadWriteLockFile, __LINE__);
    // A plain store is enough, since nobody else may change the word while m_LLRWLock is held
    // exclusively.
    m_LockBits.store(RWL_EXCL_LOCK, std::memory_order_release);
    setOwnerPtr(&context, nullptr, context);
}

bool ReadWriteLock::tryLockExclusiveLL(Context* context) {
    Context& ctx = context != nullptr ? *context : Context::self();
    if (!m_LLIntentLock.tryLock()) return false;
    if (!m_LLRWLock.tryLockExclusive()) {
        // Readers are still inside, so the attempt fails and the mutex goes back for others to
        // use.
        m_LLIntentLock.unlock();
        return false;
    }
    uint64_t word = bits();
    if (word != 0) {
        Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, "m_LockBits != 0 $bits$", "m_LockBits == 0");
        failure << ubxc::message_argument<unsigned long>("bits", word, true);
        ubxc::tThrow(failure);
    }
    m_LockBits.store(RWL_EXCL_LOCK, std::memory_order_release);
    setOwnerPtr(&ctx, nullptr, ctx);
    return true;
}

// Returns true on expiry, and a timeout of 0 waits without limit. Time spent on the mutex is taken
// off what may be spent waiting for readers.
bool ReadWriteLock::timedWaitLockExclusive(Context& context, uint64_t timeout) {
    if (tryLockExclusiveLL(&context)) return false;
    if (timeout == 0) {
        lockExclusive(context);
        return false;
    }
    uint64_t start = Grundix::Timer::microTimer();
    if (m_LLIntentLock.timedWaitLock(timeout)) return true;
    uint64_t left = remaining(start, timeout);
    if (left != 0 && !m_LLRWLock.timedWaitLockExclusive(left)) {
        if (bits() != 0) Diagnose::AssertError::triggerAssert("m_LockBits == 0", kReadWriteLockFile, __LINE__);
        m_LockBits.store(RWL_EXCL_LOCK, std::memory_order_release);
        setOwnerPtr(&context, nullptr, context);
        return false;
    }
    // Gives back the mutex after the readers did not leave in time, so the failed attempt leaves
    // no trace in the word or the owner.
    m_LLIntentLock.unlock();
    return true;
}

void ReadWriteLock::unlockExclusive(Context& context) {
    if (!(bits() & RWL_EXCL_LOCK))
        Diagnose::AssertError::triggerAssert("m_LockBits & impl::RWL_EXCL_LOCK", kReadWriteLockFile, __LINE__);
    setOwnerPtr(nullptr, &context, context);
    // The word must be 0 before m_LLRWLock is released, because the next reader fails in
    // addSharedHold if it still sees the exclusive bit.
    m_LockBits.store(0, std::memory_order_release);
    m_LLRWLock.unlockExclusive();
    m_LLIntentLock.unlock();
}

// --- promotion and demotion ------------------------------------------------

void ReadWriteLock::promoteToExclusive(Context& context) {
    // The caller must hold intent. The mutex that came with it stays held throughout, so no other
    // intent or exclusive locker can get in between while the owner is null and the intent bit is
    // clear.
    if (!(bits() & RWL_INTD_LOCK))
        Diagnose::AssertError::triggerAssert("m_LockBits & impl::RWL_INTD_LOCK", kReadWriteLockFile, __LINE__);
    m_LLPromoEvent.reset(); // new shared lockers wait from now on
    setOwnerPtr(nullptr, &context, context);
    // The bit is removed before the wait, so that the word falls to 0 with the last reader, as
    // asserted below.
    clearIntentBit(context);
    // The promoter's own shared hold would otherwise block its exclusive request for good.
    m_LLRWLock.unlockShared();
    m_LLRWLock.lockExclusive(); // waits for the shared holders inside to leave
    if (bits() != 0) Diagnose::AssertError::triggerAssert("m_LockBits == 0", kReadWriteLockFile, __LINE__);
    m_LockBits.store(RWL_EXCL_LOCK, std::memory_order_release);
    setOwnerPtr(&context, nullptr, context);
    // Set once the exclusive hold exists, so readers released from the event find m_LLRWLock taken
    // and wait there.
    m_LLPromoEvent.set();
}

// Turns an intent or exclusive hold of this context into one shared hold, with no owner and the
// mutex free. Other readers' holds are kept: from RWL_INTD_LOCK | 2 the word ends as 3.
void ReadWriteLock::demoteToShared(Context& context, int lockCount) {
    uint64_t word = bits();
    if (!(lockCount > 0 && (word & RWL_LOCK_MASK)))
        Diagnose::AssertError::triggerAssert("lockCount>0 && m_LockBits & impl::RWL_LOCK_MASK", kReadWriteLockFile,
                                             __LINE__);
    if (lockCount != 1) Diagnose::AssertError::triggerAssert("lockCount == 1", kReadWriteLockFile, __LINE__);
    setOwnerPtr(nullptr, &context, context);
    bool wasExclusive = false;
    uint64_t excl = RWL_EXCL_LOCK;
    // The exchange also tells the two modes apart. It succeeds when the word is exactly
    // RWL_EXCL_LOCK; otherwise excl receives the actual word, and the branch below looks for the
    // intent bit in it.
    if (m_LockBits.compare_exchange_strong(excl, 0, std::memory_order_acq_rel)) {
        wasExclusive = true;
    } else if (excl & RWL_INTD_LOCK) {
        clearIntentBit(context);
    } else {
        Diagnose::AssertError failure(kReadWriteLockFile, __LINE__, Synchronization__ERR_RWLOCK_NOTEXCLUSIVE(),
                                      "old_LockBits & impl::RWL_LOCK_MASK");
        failure << ubxc::msgarg_text("context", nameOf(context))
                << ubxc::message_argument<unsigned long>("LockBits", excl, true);
        ubxc::tThrow(failure);
    }
    // Intent had m_LLRWLock in shared mode and exclusive had it exclusively, so the release must
    // match the mode found above.
    if (wasExclusive)
        m_LLRWLock.unlockExclusive();
    else
        m_LLRWLock.unlockShared();
    // Promotion alone resets the event, and it needs the mutex that this caller holds, so none can
    // be under way.
    if (!m_LLPromoEvent.isSet())
        Diagnose::AssertError::triggerAssert("m_LLPromoEvent.isSet()", kReadWriteLockFile, __LINE__);
    // The intent mutex, still held, keeps writers out until the new hold exists.
    m_LLRWLock.lockShared();
    addSharedHold();
    // From here others may take intent, while a writer still has to wait for the new shared hold.
    m_LLIntentLock.unlock();
}

// --- detach and attach -----------------------------------------------------

void ReadWriteLock::detachFromCurrentContext() {
    // Shared holds have no recorded owner, so a word without a RWL_LOCK_MASK bit has nothing to
    // detach.
    if (!(bits() & RWL_LOCK_MASK)) return;
    Context& current = Context::self();
    // Fails unless the caller is the owner. The word keeps its bits, so the lock stays held for
    // others, and an unlock before the next attach is reported as detached.
    setOwnerPtr(detachedContext(), &current, current);
    m_LLRWLock.detachFromCurrentContext();
    m_LLIntentLock.detachFromCurrentContext();
}

void ReadWriteLock::attachToCurrentContext() {
    if (!(bits() & RWL_LOCK_MASK)) return;
    Context& current = Context::self();
    // The low-level locks are taken over before the owner is written, the mirror image of
    // detaching. The marker thus stays until both belong to the new context.
    m_LLIntentLock.attachToCurrentContext();
    m_LLRWLock.attachToCurrentContext();
    setOwnerPtr(&current, detachedContext(), current);
}

// --- the forms for the current context -------------------------------------

void ReadWriteLock::lockShared(int lockCount) { lockShared(Context::self(), lockCount); }
bool ReadWriteLock::timedWaitLockShared(uint64_t timeout, int lockCount) {
    return timedWaitLockShared(Context::self(), timeout, lockCount);
}
void ReadWriteLock::unlockShared(int lockCount) { unlockShared(Context::self(), lockCount); }
// The context is looked up on each call, so these forms expect the unlock to come from the context
// that locked.
void ReadWriteLock::lockIntent() { lockIntent(Context::self()); }
bool ReadWriteLock::timedWaitLockIntent(uint64_t timeout) { return timedWaitLockIntent(Context::self(), timeout); }
void ReadWriteLock::unlockIntent() { unlockIntent(Context::self()); }
void ReadWriteLock::promoteToExclusive() { promoteToExclusive(Context::self()); }
void ReadWriteLock::lockExclusive() { lockExclusive(Context::self()); }
bool ReadWriteLock::timedWaitLockExclusive(uint64_t timeout) {
    return timedWaitLockExclusive(Context::self(), timeout);
}
void ReadWriteLock::unlockExclusive() { unlockExclusive(Context::self()); }
void ReadWriteLock::demoteToShared(int lockCount) { demoteToShared(Context::self(), lockCount); }

// --- scopes and handles ----------------------------------------------------

RelockableRWScope::RelockableRWScope(ReadWriteLock& lock)
    : m_Lock(lock), m_LockType(NOT_LOCKED), m_pContext(&Context::self()) {}

// The type of the reference selects the mode. The downcast requires the SharedLock to be part of a
// ReadWriteLock. The context found here is kept and used for the release, whichever thread runs
// it.
RelockableRWScope::RelockableRWScope(SharedLock& lock)
    : m_Lock(static_cast<ReadWriteLock&>(lock)), m_LockType(NOT_LOCKED), m_pContext(&Context::self()) {
    m_Lock.lockShared(*m_pContext, 1);
    m_LockType = SHARED_LOCKED;
}

RelockableRWScope::RelockableRWScope(IntentLock& lock)
    : m_Lock(static_cast<ReadWriteLock&>(lock)), m_LockType(NOT_LOCKED), m_pContext(&Context::self()) {
    m_Lock.lockIntent(*m_pContext);
    // The type is set after the lock call returns, so it does not name a hold that was not
    // obtained.
    m_LockType = INTENT_LOCKED;
}

RelockableRWScope::RelockableRWScope(ExclusiveLock& lock)
    : m_Lock(static_cast<ReadWriteLock&>(lock)), m_LockType(NOT_LOCKED), m_pContext(&Context::self()) {
    m_Lock.lockExclusive(*m_pContext);
    m_LockType = EXCLUSIVE_LOCKED;
}

// Picks the release that matches the recorded mode. A second call finds NOT_LOCKED and does
// nothing.
void RelockableRWScope::unlock() {
    switch (m_LockType) {
    case NOT_LOCKED: return;
    case SHARED_LOCKED: m_Lock.unlockShared(*m_pContext, 1); break;
    case INTENT_LOCKED: m_Lock.unlockIntent(*m_pContext); break;
    case EXCLUSIVE_LOCKED: m_Lock.unlockExclusive(*m_pContext); break;
    default:
        Diagnose::AssertError::triggerAssertUnreachable(kReadWriteLockFile, __LINE__);
    }
    m_LockType = NOT_LOCKED;
}

// Copying an empty handle gives an empty one. Otherwise the hold is added first and the new handle
// adopts it without locking again, so two handles leave a count of 2.
LockHandle<SharedLock, false> LockHandle<SharedLock, false>::copy() const {
    if (m_pLock == nullptr) return LockHandle();
    rw().copySharedHold();
    return LockHandle(*m_pLock, Adopt{});
}

LockHandle<SystemSharedLock, false> LockHandle<SystemSharedLock, false>::copy() const {
    if (m_pLock == nullptr) return LockHandle();
    if (!rw().isLockedShared())
        Diagnose::AssertError::triggerAssert("rwlock.isLockedShared()", kReadWriteLockFile, __LINE__);
    // The hold of this handle keeps writers out, so the attempt is expected to succeed at once,
    // and a refusal is treated as an error.
    if (!rw().tryLockShared())
        Diagnose::AssertError::triggerAssert("rwlock.tryLockShared()", kReadWriteLockFile, __LINE__);
    return LockHandle(*m_pLock, Adopt{});
}

} // namespace Synchronization
