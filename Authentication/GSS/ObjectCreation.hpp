// Creation of the binding's shared objects (names, credentials, contexts,
// providers, delegated-credential handles) on the authentication allocator,
// with allocation failures turned into an empty handle.
#pragma once

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Error.hpp"
#include "ubx/ext/handle.hpp"

namespace Authentication::GSS {

// Builds a T into target, a handle of T or of a base of T, from allocator;
// false, with target empty, when there is no memory for it. The tagged
// creation enters the storage address into the handle, so the held type
// must be T's first base: every class of the binding that is held through
// its base derives from that base alone. The arguments must not refer to
// what target holds: the creation releases it first.
template <class T, class Held, class... Args>
bool createGssObjectIn(ubxc::smart_ptr<Held>& target, ubxc::allocator& allocator, Args&&... args) {
    static_assert(std::is_base_of_v<Held, T>, "the handle must hold T or a base of T");
    try {
        T* object = new (target, allocator) T(std::forward<Args>(args)...);
        // A base that does not start the object would leave the handle
        // pointing at the wrong address: a build fault, never a run-time case.
        if (static_cast<void*>(static_cast<Held*>(object)) != static_cast<void*>(object)) std::abort();
    } catch (const std::bad_alloc&) {
        target.reset();
        return false;
    }
    return true;
}

// The same from the authentication allocator, the allocator of every object
// of the binding.
template <class T, class Held, class... Args>
bool createGssObject(ubxc::smart_ptr<Held>& target, Args&&... args) {
    return createGssObjectIn<T>(target, getAllocator(), std::forward<Args>(args)...);
}

// A T built over gssError (its constructor's last argument), held as Held:
// empty when the constructor reported a failure, and empty with the
// shortage reported when there was no memory for the object.
template <class T, class Held, class... Args>
ubxc::smart_ptr<Held> createCheckedIn(ubxc::allocator& allocator, Error& gssError, Args&&... args) {
    ubxc::smart_ptr<Held> object;
    if (!createGssObjectIn<T>(object, allocator, std::forward<Args>(args)..., gssError)) {
        gssError.reportShortage();
        return object;
    }
    if (gssError.getMajor() != 0) object.reset();
    return object;
}

template <class T, class Held, class... Args>
ubxc::smart_ptr<Held> createChecked(Error& gssError, Args&&... args) {
    return createCheckedIn<T, Held>(getAllocator(), gssError, std::forward<Args>(args)...);
}

} // namespace Authentication::GSS
