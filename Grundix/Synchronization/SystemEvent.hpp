// Events built from a system mutex and a condition variable. A manual-reset
// event stays set after a wait and wakes every waiter; an auto-reset event
// is consumed by the one waiter it wakes. The read-write lock uses a
// SystemEvent for promotion; the registry hand-over uses the reduced
// SimpleSystemEvent. The flag is read and written only under the event's
// mutex. Timeouts are in microseconds, 0 waits without limit, and expiry is
// the result true.
#pragma once

#include <cstdint>

#include "Grundix/Synchronization/SystemCondVariable.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "ubx/base/utility.hpp"

namespace Synchronization {

namespace impl {

class EventBase : public ubxc::non_copyable {
protected:
    EventBase(bool autoReset, bool initSet) : m_IsSignaled(initSet ? 1 : 0), m_AutoReset(autoReset ? 0 : 1) {}

    bool setImpl();
    bool resetImpl();
    bool isSetImpl() const;
    // keepValue: what the flag becomes after a successful wait.
    void waitImpl(uint32_t keepValue);
    bool timedWaitImpl(uint64_t timeout, uint32_t keepValue);

    uint32_t m_IsSignaled;      // 1 set, 0 not set
    const uint32_t m_AutoReset; // the flag's value after a successful wait
    mutable SystemMutex m_Mutex;
    SystemCondVariable m_CondVar;
};

} // namespace impl

class SystemEvent : public impl::EventBase {
public:
    SystemEvent(bool autoReset, bool initSet) : EventBase(autoReset, initSet) {}

    // True if this call changed the event from not set to set.
    bool set() { return setImpl(); }
    // True if the event was set.
    bool reset() { return resetImpl(); }
    bool isSet() const { return isSetImpl(); }
    void wait() { waitImpl(m_AutoReset); }
    bool timedWait(uint64_t timeout) { return timedWaitImpl(timeout, m_AutoReset); }
    // Like wait, but always leaves the event not set.
    void waitReset() { waitImpl(0); }
    bool timedWaitReset(uint64_t timeout) { return timedWaitImpl(timeout, 0); }
};

class SimpleSystemEvent : public impl::EventBase {
public:
    SimpleSystemEvent(bool autoReset, bool initSet) : EventBase(autoReset, initSet) {}

    void set() { setImpl(); }
    void reset() { resetImpl(); }
    void wait() { waitImpl(m_AutoReset); }
    bool timedWait(uint64_t timeout) { return timedWaitImpl(timeout, m_AutoReset); }
};

} // namespace Synchronization
