// The context-owned mutex.
#include "Grundix/Synchronization/Mutex.hpp"

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Execution/Context.hpp"
#include "Grundix/Diagnose/Assert.hpp"

namespace Synchronization {

namespace {

constexpr const char* kMutexFile = "Grundix/Synchronization/impl/Mutex";

const char* contextName(const Execution::Context* context) {
    if (context == nullptr) return "<none>";
    const char* name = context->getExecutionContextName();
    return name != nullptr ? name : "<unnamed>";
}

} // namespace

// Neither the name nor the component is kept.
Mutex::Mutex(const char*, ubxc::vola_component) : Mutex(StatsNone) {}

// A free mutex has count 0, a null owner that must equal invalidContext(), and one unit in
// m_LLSemaphore. The unit is a gate: it is there while the hold is not detached, and detaching
// takes it away. m_LLMutex is held for as long as a context owns the mutex.
Mutex::Mutex(StatsSpec) : m_LockCount(0), m_LLSemaphore(1), m_pOwner(nullptr) {}

// Swapping in the destroyed marker yields the last owner in the same step. Anything but a free
// mutex with count 0 is fatal.
Mutex::~Mutex() {
    Execution::Context* firstOwner = m_pOwner.exchange(destroyedContext(), std::memory_order_acq_rel);
    if (m_LockCount != 0 || firstOwner != invalidContext()) {
        // A context that still holds the mutex is reported only by address and as "unknown owner";
        // it is not accessed for its name.
        const char* ownerName = firstOwner == detachedContext()    ? "owner detached"
                                : firstOwner == destroyedContext() ? "already destroyed"
                                : firstOwner == nullptr            ? "no owner"
                                                                   : "unknown owner";
        Diagnose::AssertError failure(kMutexFile, __LINE__, Synchronization__ERR_MUTEX_LOCKED_UNEXPECTED(),
                                      "m_LockCount==0 && s_pInvalidContextPtr == firstOwner");
        failure << ubxc::message_argument<unsigned long>("lockCount", m_LockCount)
                << ubxc::msgarg_ptr("owner", firstOwner) << ubxc::msgarg_text("ownerName", ownerName);
        ubxc::tThrow(failure);
    }
}

void Mutex::lock() { lock(Execution::Context::self()); }
bool Mutex::tryLock() { return tryLock(Execution::Context::self()); }
void Mutex::unlock() { unlock(Execution::Context::self()); }

void Mutex::lock(Execution::Context& context) {
    Execution::Context* owner = m_pOwner.load(std::memory_order_acquire);
    // This test needs no lock: only the context itself stores its own address as owner, so no
    // other thread can make the answer wrong. The count may be changed plainly for the same
    // reason.
    if (owner == &context) {
        ++m_LockCount;
        return;
    }
    if (owner == invalidContext() && m_LLMutex.tryLock()) {
        // The owner has to be read again under m_LLMutex. Since the first read another context may
        // have locked and detached, which leaves m_LLMutex free although the mutex is still held.
        if (m_pOwner.load(std::memory_order_acquire) == invalidContext()) {
            setOwner(context);
            return;
        }
        m_LLMutex.unlock();
    }
    for (;;) {
        if (owner == detachedContext()) {
            // Blocks until the detached holder has attached again.
            m_LLSemaphore.wait();
            // The unit is only borrowed to pass the gate. Kept, it would block the other waiters
            // and the next detach.
            m_LLSemaphore.signal();
        }
        // Blocks while an attached context holds the mutex.
        m_LLMutex.lock();
        owner = m_pOwner.load(std::memory_order_acquire);
        // Leaves the loop with m_LLMutex held, which is what ownership requires.
        if (owner == invalidContext()) break;
        // The hold is detached, so m_LLMutex must be let go for the attaching context to take it;
        // the next pass waits at the semaphore instead.
        m_LLMutex.unlock();
    }
    setOwner(context);
}

// Takes the same steps as lock() but gives up wherever that would block. Like lock(), it succeeds
// at once for the context that already owns the mutex.
bool Mutex::tryLock(Execution::Context& context) {
    Execution::Context* owner = m_pOwner.load(std::memory_order_acquire);
    if (owner == &context) {
        ++m_LockCount;
        return true;
    }
    if (owner == detachedContext()) {
        // The unit can be there despite the detached marker, because detaching sets the marker
        // before it takes the unit, and attaching returns the unit before it changes the marker.
        // So the owner is read again afterwards.
        if (!m_LLSemaphore.tryWait()) return false;
        m_LLSemaphore.signal();
        owner = m_pOwner.load(std::memory_order_acquire);
    }
    if (owner != invalidContext() || !m_LLMutex.tryLock()) return false;
    if (m_pOwner.load(std::memory_order_acquire) == invalidContext()) {
        setOwner(context);
        return true;
    }
    m_LLMutex.unlock();
    return false;
}

void Mutex::unlock(Execution::Context& context) {
    Execution::Context* owner = m_pOwner.load(std::memory_order_acquire);
    if (owner != &context) {
        // A detached hold belongs to no context, not even the one that took it, and must be
        // attached before it can be unlocked.
        if (owner == detachedContext()) {
            Diagnose::AssertError failure(
                kMutexFile, __LINE__,
                "Mutex at $addr$ locked but in detached state, but unlocking by context $context$ at $contextaddr$",
                "false");
            failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_text("context", contextName(&context))
                    << ubxc::msgarg_ptr("contextaddr", &context);
            ubxc::tThrow(failure);
        }
        Diagnose::AssertError failure(
            kMutexFile, __LINE__,
            "Mutex at $addr$ not locked when unlocking by context $context$ at $contextaddr$ ownerId $ownerId$",
            "false");
        failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_text("context", contextName(&context))
                << ubxc::msgarg_ptr("contextaddr", &context) << ubxc::msgarg_ptr("ownerId", owner);
        ubxc::tThrow(failure);
    }
    // Compares the count before the decrement: from 2 it drops to 1 and the mutex stays held, from
    // 1 it drops to 0 and the mutex is freed.
    if (m_LockCount-- == 1) {
        // The owner is cleared before m_LLMutex is released; the other way round, the next context
        // could get in and find the old owner still set.
        setOwnerPtr(invalidContext(), &context, &context);
        m_LLMutex.unlock();
    }
}

// Detach and attach obtain the current context as self() does, so a thread
// that takes over a detached hold needs no context beforehand.
void Mutex::detachFromCurrentContext() {
    Execution::Context* current = &Execution::Context::self();
    Execution::Context* checkPtr = m_pOwner.load(std::memory_order_acquire);
    // Only the owner may detach, and only a single hold: with a count of 2 an outer scope would
    // still rely on it.
    if (!(current != nullptr && checkPtr == current && m_LockCount == 1)) {
        Diagnose::AssertError failure(kMutexFile, __LINE__,
                                      "Unexpected error while detach on mutex at $addr$, $owner$, $lockcount$",
                                      "currentContext != __null && checkPtr == currentContext && m_LockCount == 1");
        failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_ptr("owner", checkPtr)
                << ubxc::message_argument<unsigned long>("lockcount", m_LockCount);
        ubxc::tThrow(failure);
    }
    // The marker is set and the unit taken before m_LLMutex is released, so a context that then
    // gets m_LLMutex sees the detached state and goes on to sleep at the semaphore. The count
    // stays 1 throughout.
    setOwnerPtr(detachedContext(), current, current);
    m_LLSemaphore.wait();
    m_LLMutex.unlock();
}

void Mutex::attachToCurrentContext() {
    Execution::Context* current = &Execution::Context::self();
    Execution::Context* checkPtr = m_pOwner.load(std::memory_order_acquire);
    if (!(current != nullptr && checkPtr == detachedContext() && m_LockCount == 1)) {
        Diagnose::AssertError failure(
            kMutexFile, __LINE__, "Unexpected error while attach on mutex at $addr$, $owner$, $lockcount$",
            "currentContext != __null && s_pDetachedContextPtr == checkPtr && m_LockCount == 1");
        failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_ptr("owner", checkPtr)
                << ubxc::message_argument<unsigned long>("lockcount", m_LockCount);
        ubxc::tThrow(failure);
    }
    // Taken on the attaching thread, as this is the thread that will release it in unlock().
    // Contexts let through by the signal that follows then block here on m_LLMutex rather than
    // finding the mutex free.
    m_LLMutex.lock();
    m_LLSemaphore.signal();
    // If two contexts both passed the check above, the second gets here after the first has
    // unlocked or detached again; unless the marker is back, the exchange reports it.
    setOwnerPtr(current, detachedContext(), current);
}

// Does not create a context for the calling thread; a thread without one cannot be the owner.
bool Mutex::isSelfOwned() const {
    Execution::Context* current = Execution::Context::currentOrNull();
    return current != nullptr && m_pOwner.load(std::memory_order_acquire) == current;
}

// Any call is fatal, whatever the timeout.
void Mutex::timedWaitLock(uint64_t) { Diagnose::AssertError::triggerAssertUnreachable(kMutexFile, __LINE__); }

// To be called with m_LLMutex held and the mutex free; it turns that into a first hold with count
// 1.
void Mutex::setOwner(Execution::Context& context) {
    Execution::Context* checkPtr = m_pOwner.load(std::memory_order_acquire);
    if (!(checkPtr == invalidContext() && m_LockCount == 0)) {
        Diagnose::AssertError failure(kMutexFile, __LINE__,
                                      "Unexpected error while set owner on mutex at $addr$, $owner$, $lockcount$",
                                      "s_pInvalidContextPtr == checkPtr && m_LockCount == 0");
        failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_ptr("owner", checkPtr)
                << ubxc::message_argument<unsigned long>("lockcount", m_LockCount);
        ubxc::tThrow(failure);
    }
    setOwnerPtr(&context, invalidContext(), &context);
    m_LockCount = 1;
}

// Stores the new owner first and compares the old one afterwards, so that both happen in one
// atomic step. On a mismatch the new value is already in place, but the failure is raised as
// fatal. The unexpected owner is given by address only and is not accessed.
void Mutex::setOwnerPtr(Execution::Context* newOwner, Execution::Context* expected, Execution::Context* current) {
    Execution::Context* previous = m_pOwner.exchange(newOwner, std::memory_order_acq_rel);
    if (previous == expected) return;
    const char* text;
    if (previous == invalidContext())
        text = "mutex at $addr$ not locked but expected with $expected$ by context $context$ at $contextaddr$";
    else if (previous == detachedContext())
        text = "mutex at $addr$ locked but in detached state, but expected with $expected$ by context $context$ at "
               "$contextaddr$";
    else
        text = "mutex at $addr$ locked by context $owner$ at $owneraddr$, but expected with $expected$ by context "
               "$context$ at $contextaddr$";
    Diagnose::AssertError failure(kMutexFile, __LINE__, text, "false");
    failure << ubxc::msgarg_ptr("addr", this) << ubxc::msgarg_ptr("expected", expected)
            << ubxc::msgarg_text("context", contextName(current)) << ubxc::msgarg_ptr("contextaddr", current)
            << ubxc::msgarg_text("owner", "unknown context") << ubxc::msgarg_ptr("owneraddr", previous);
    ubxc::tThrow(failure);
}

} // namespace Synchronization
