// An object of static storage that is built on first use and never
// destroyed, for process-wide state that objects released during process
// exit (by other static destructors) must still find.
//
// Declare one at namespace scope with constinit; it needs no dynamic
// initialisation. Any thread may call get(); racing first calls build the
// object once, under the run-once guard, and all see the same one. A
// constructor that throws lets the exception through, and the next call
// tries again.
#pragma once

#include <new>

#include "Grundix/Execution/RunOnce.hpp"

namespace Execution {

template <class T>
class Permanent {
public:
    constexpr Permanent() = default;
    Permanent(const Permanent&) = delete;
    Permanent& operator=(const Permanent&) = delete;

    T& get() {
        runOnceUnchecked(&Permanent::create, this, m_Created);
        return *m_pObject;
    }

private:
    static void create(void* self) {
        auto* permanent = static_cast<Permanent*>(self);
        permanent->m_pObject = new (permanent->m_Space) T();
    }

    alignas(T) unsigned char m_Space[sizeof(T)] = {};
    T* m_pObject = nullptr;
    bool m_Created = false;
};

} // namespace Execution
