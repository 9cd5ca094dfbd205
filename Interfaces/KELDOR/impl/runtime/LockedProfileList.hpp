// Changes to a profile list under the list's own mutex (when it has one),
// for the lists that link handle records to their owners.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/ProfileList.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"

namespace KELDOR {

template <class T>
void appendLocked(ProfileList<T>& list, ProfileListItem<T>& item) {
    MutexScope guard(*list.runtime, list.lock);
    list.append(item);
}

template <class T>
void removeLocked(ProfileList<T>& list, ProfileListItem<T>& item) {
    MutexScope guard(*list.runtime, list.lock);
    list.remove(item);
}

// The first (oldest) item, unlinked; null when the list is empty.
template <class T>
T* takeFirstLocked(ProfileList<T>& list) {
    MutexScope guard(*list.runtime, list.lock);
    ProfileListItem<T>* first = list.head.next;
    if (first == &list.head) return nullptr;
    list.remove(*first);
    return static_cast<T*>(first);
}

// Unlinks every item and destroys the list's mutex.
template <class T>
void dismantleLocked(ProfileList<T>& list, ubxc::allocator& mutexAllocator) {
    Runtime& runtime = *list.runtime;
    {
        MutexScope guard(runtime, list.lock);
        while (list.head.next != &list.head) list.remove(*list.head.next);
    }
    if (list.lock != nullptr) runtime.destroyMutex(list.lock, mutexAllocator);
    list.lock = nullptr;
}

} // namespace KELDOR
