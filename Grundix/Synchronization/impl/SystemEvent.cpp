// Events over a system mutex and a condition variable.
#include "Grundix/Synchronization/SystemEvent.hpp"

#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Timer.hpp"

namespace Synchronization::impl {

using Scope = LockedScope<SystemMutex, true>;

bool EventBase::setImpl() {
    Scope scope(m_Mutex);
    if (m_IsSignaled == 1) return false;
    m_IsSignaled = 1;
    if (m_AutoReset == 1)
        m_CondVar.broadcast();
    else
        m_CondVar.signal();
    return true;
}

bool EventBase::resetImpl() {
    Scope scope(m_Mutex);
    if (m_IsSignaled != 1) return false;
    m_IsSignaled = 0;
    return true;
}

bool EventBase::isSetImpl() const {
    Scope scope(m_Mutex);
    return m_IsSignaled == 1;
}

void EventBase::waitImpl(uint32_t keepValue) {
    Scope scope(m_Mutex);
    while (m_IsSignaled != 1) m_CondVar.wait(m_Mutex);
    m_IsSignaled = keepValue;
}

bool EventBase::timedWaitImpl(uint64_t timeout, uint32_t keepValue) {
    if (timeout == 0) {
        waitImpl(keepValue);
        return false;
    }
    uint64_t start = Grundix::Timer::microTimer();
    Scope scope(m_Mutex);
    for (;;) {
        if (m_IsSignaled == 1) {
            m_IsSignaled = keepValue;
            return false;
        }
        // Elapsed time against the timeout, so that a timeout near the
        // largest value cannot wrap the end time around and expire at once.
        uint64_t elapsed = Grundix::Timer::microTimer() - start;
        if (elapsed >= timeout) return true;
        if (m_CondVar.timedWait(m_Mutex, timeout - elapsed)) return true;
    }
}

} // namespace Synchronization::impl
