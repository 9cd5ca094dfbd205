// The steps every exported handle method shares: the null-handle test, the
// lookup of the library object behind a handle, and the guard that turns an
// exception into an error of the called item instead of letting it leave
// the library (where it would end the host process).
//
// The handle sources are compiled with -fno-delete-null-pointer-checks: a
// member call through a null handle is undefined behaviour, and without the
// option the optimiser may assume `this` is never null and drop the test.
#pragma once

#include <atomic>
#include <exception>
#include <new>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR::handles {

// Not inlined, so that the compiler judges the pointer as a value it has
// not seen and the test stays in every build.
[[gnu::noinline]] bool isNull(const void* handle);

// The item behind a connection-item handle; null without storage or item.
inline ConnectionItem* itemOf(const KELDOR_ConnectionItem& handle) {
    return handle.m_citem != nullptr ? handle.m_citem->item() : nullptr;
}

// The error an error handle points at, and pointing it at another. The
// handle of a connection is pointed again by each call of error(), on any
// of the threads that share the connection, while others read through it.
inline Error* errorOf(const KELDOR_ErrorHndl& handle) {
    return std::atomic_ref<Error* const>(handle.m_error).load(std::memory_order_acquire);
}
inline void pointErrorHandle(KELDOR_ErrorHndl& handle, Error* error) {
    std::atomic_ref<Error*>(handle.m_error).store(error, std::memory_order_release);
}

// Destroys the handle's record (and with it the record's dependants) and
// leaves the handle without storage.
void destroyStorage(KELDOR_ConnectionItem& handle);

// Records the exception in flight on item's error. Throws nothing.
void recordException(ConnectionItem& item) noexcept;

// Runs call and returns its result; when it throws, records the exception
// on item's error and returns failure.
template <class R, class Call>
R guarded(ConnectionItem& item, R failure, Call&& call) noexcept {
    try {
        return call();
    } catch (...) {
        recordException(item);
        return failure;
    }
}

template <class Call>
void guardedVoid(ConnectionItem& item, Call&& call) noexcept {
    try {
        call();
    } catch (...) {
        recordException(item);
    }
}

} // namespace KELDOR::handles
