// The one-shot rendezvous.
#include "Grundix/Synchronization/Barrier.hpp"

#include "Grundix/Execution/Context.hpp"
#include "Grundix/Diagnose/Assert.hpp"

namespace Synchronization {

namespace {
constexpr const char* kBarrierFile = "Grundix/Synchronization/impl/Barrier";
}

// The single word m_pContext holds either a named state or the address of the waiting context.
// From Idle the caller stores its own address and sleeps; from SignalBeforeWait it moves straight
// to SignaledAndWaited and returns without sleeping.
void Barrier::wait(Execution::Context& context) {
    uintptr_t self = reinterpret_cast<uintptr_t>(&context);
    uintptr_t word = m_pContext.load(std::memory_order_acquire);
    bool sleeping = false;
    for (;;) {
        if (word == Idle) {
            // A failed exchange reloads word, so a signal that arrives between the load and the
            // exchange is handled by the other branch on the next pass.
            if (m_pContext.compare_exchange_weak(word, self, std::memory_order_acq_rel)) {
                sleeping = true;
                break;
            }
        } else if (word == SignalBeforeWait) {
            if (m_pContext.compare_exchange_weak(word, SignaledAndWaited, std::memory_order_acq_rel)) break;
        } else {
            reportError("already waited", &context);
        }
    }
    // Both ways out of the loop have just stored something other than Idle, so Idle here means the
    // word was changed back before this wait finished.
    if (m_pContext.load(std::memory_order_acquire) == Idle)
        Diagnose::AssertError::triggerAssert("getCurrentContextPtr() != 0", kBarrierFile, __LINE__);
    // The signal may already have replaced the address by now, in which case its resume can run
    // before this suspend.
    if (sleeping) context.suspendForSynchronization(true);
    // Waking up is not proof of a signal; the state must show it too.
    if (m_pContext.load(std::memory_order_acquire) != SignaledAndWaited) reportError("not signaled and waited", &context);
}

void Barrier::wait() { wait(Execution::Context::self()); }

// Idle becomes SignalBeforeWait for a later wait; an address becomes SignaledAndWaited and that
// context is resumed.
void Barrier::signal(Execution::Context& context) {
    uintptr_t word = m_pContext.load(std::memory_order_acquire);
    for (;;) {
        if (word == SignalBeforeWait || word == SignaledAndWaited) reportError("signaled twice", &context);
        uintptr_t next = word == Idle ? SignalBeforeWait : SignaledAndWaited;
        // After success word still holds the replaced value, which is the address needed for the
        // resume below. After a failure it holds the fresh value, and the check for a second
        // signal runs again.
        if (m_pContext.compare_exchange_weak(word, next, std::memory_order_acq_rel)) break;
    }
    if (word != Idle) reinterpret_cast<Execution::Context*>(word)->resumeForSynchronization(context);
}

void Barrier::signal() { signal(Execution::Context::self()); }

// Returns the state it replaced. A signal not yet waited for and a context still waiting are both
// refused, since clearing the word would lose the one or strand the other.
uintptr_t Barrier::resetForReuse() {
    uintptr_t word = m_pContext.load(std::memory_order_acquire);
    for (;;) {
        if (word != Idle && word != SignaledAndWaited) reportError("cannot be reset while being used", nullptr);
        if (m_pContext.compare_exchange_weak(word, Idle, std::memory_order_acq_rel)) return word;
    }
}

void Barrier::reportError(const char* msg, Execution::Context*) {
    // Reads the word afresh, so the message shows the state at the time of the report, and the
    // context it names is the one stored in the word, not the caller.
    uintptr_t word = m_pContext.load(std::memory_order_acquire);
    const char* name;
    switch (word) {
    case Idle: name = "<null>"; break;
    case SignalBeforeWait: name = "<signal_before_wait>"; break;
    case SignaledAndWaited: name = "<signal_and_waited>"; break;
    default: name = reinterpret_cast<Execution::Context*>(word)->getExecutionContextName(); break;
    }
    Diagnose::AssertError failure(kBarrierFile, __LINE__, "Invalid use of barrier: $msg$, context $ctx$ ($name$)", "0");
    failure << ubxc::msgarg_text("msg", msg ? msg : "signal without wait or use in wrong thread")
            << ubxc::msgarg_ptr("ctx", reinterpret_cast<const void*>(word)) << ubxc::msgarg_text("name", name ? name : "");
    ubxc::tThrow(failure);
}

} // namespace Synchronization
