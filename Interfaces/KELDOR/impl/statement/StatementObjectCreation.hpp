// The common steps of the connection's creation of a plain or a prepared
// statement: the error reset, the object on the connection's allocator and
// its count in the connection's profile. Included by the file that defines
// each creation.
#pragma once

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

template <class S>
S* Connection::newStatementObject(const char* traceName, Counter counter) {
    TracedCall call(m_environment, traceName);
    {
        MutexScope serialize(m_runtime, m_serialize_conn);
        clearError();
    }
    void* storage = nullptr;
    try {
        storage = allocator().allocate(sizeof(S));
        S* statement = new (storage) S(*this);
        countEvent(counter);
        return call.result(statement);
    } catch (const ubxc::bad_alloc&) {
        if (storage != nullptr) allocator().deallocate(storage);
        m_error.addMemoryAllocationFailed(1);
        return call.result(static_cast<S*>(nullptr));
    }
}

}  // namespace KELDOR
