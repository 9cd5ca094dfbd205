// Holds one lock for the lifetime of a block. The checked form also watches
// for exceptions: one that starts propagating inside the scope is reported as
// unhandled and ends the process before the lock is released. The general
// form serves the spin lock and the system mutexes; the context-owned locks
// specialise it in their own headers.
#pragma once

#include "ubx/base/exception.hpp"
#include "ubx/base/utility.hpp"

namespace Execution {
class Context;
}

namespace Synchronization {

template <class Lock, bool checked>
class LockedScope : public ubxc::non_copyable {
public:
    explicit LockedScope(Lock& lock) : m_pLock(&lock), m_pContext(nullptr) { lock.lock(); }
    ~LockedScope() {
        if (m_pLock == nullptr) return;
        m_ExceptionChecker.check_state();
        m_pLock->unlock();
    }

private:
    Lock* m_pLock;
    Execution::Context* m_pContext; // null: these locks are owned by threads
    ubxc::exception_scope_helper<checked> m_ExceptionChecker;
};

} // namespace Synchronization
