// Changes to a profile list under the list's own mutex (when it has one),
// for the lists that link handle records to their owners.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/ProfileList.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"

namespace KELDOR {

template <class T>
void appendLocked(ProfileList<T>& list, ProfileListItem<T>& item) {
    MutexScope guard(*list.getRuntime(), list.getLock());
    list.append(item);
}

template <class T>
void removeLocked(ProfileList<T>& list, ProfileListItem<T>& item) {
    MutexScope guard(*list.getRuntime(), list.getLock());
    list.remove(item);
}

// The first (oldest) item, unlinked; null when the list is empty.
template <class T>
T* takeFirstLocked(ProfileList<T>& list) {
    MutexScope guard(*list.getRuntime(), list.getLock());
    return static_cast<T*>(list.takeFirst());
}

// Gives the list a new mutex of its runtime.
template <class T>
void createListLock(ProfileList<T>& list, ubxc::allocator& mutexAllocator) {
    void* lock = nullptr;
    list.getRuntime()->createMutex(lock, mutexAllocator);
    list.setLock(lock);
}

// Unlinks every item and destroys the list's mutex.
template <class T>
void dismantleLocked(ProfileList<T>& list, ubxc::allocator& mutexAllocator) {
    Runtime& runtime = *list.getRuntime();
    {
        MutexScope guard(runtime, list.getLock());
        list.unlinkAll();
    }
    void* lock = list.getLock();
    if (lock != nullptr) runtime.destroyMutex(lock, mutexAllocator);
    list.setLock(nullptr);
}

} // namespace KELDOR
