// A process-wide slot for a reference-counted checker that the hosting
// server installs: the slot holds a reference of its own. No lock: the host
// installs or replaces the checker while no logon runs.
#pragma once

namespace Authentication::Common {

template <class Checker>
class CheckerSlot {
public:
    Checker* get() const { return m_checker; }
    // Installs checker (null empties the slot), releasing the one held.
    void set(Checker* checker) {
        if (checker == m_checker) return;
        if (checker != nullptr) checker->addReference();
        Checker* previous = m_checker;
        m_checker = checker;
        if (previous != nullptr) previous->release();
    }

private:
    Checker* m_checker = nullptr;
};

}  // namespace Authentication::Common
