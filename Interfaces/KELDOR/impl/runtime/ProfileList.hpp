// The profile counters of the client: their names, the circular lists that
// link environments to their runtime and connections to their environment,
// and the process-wide profile that collects the counters along those lists.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/public/KELDOR_ProfileCountValues.hpp"

namespace KELDOR {

class Runtime;
class Environment;

} // namespace KELDOR

namespace KELDOR {

// The counter's name ("COMMITCOUNT", ...); "UNKNOWN" for any other value.
const char* profilecountvalues_tostr(KELDOR_ProfileCountValues value);

// The links of an object in a profile list: a plain record the list
// rewires as a whole.
template <class T>
struct ProfileListItem {
    ProfileListItem* next = nullptr;
    ProfileListItem* previous = nullptr;
};

// A circular doubly linked list with a head of its own. Insertion, removal
// and walks hold `lock` (a runtime mutex handle) when there is one.
template <class T>
class ProfileList {
public:
    explicit ProfileList(Runtime* owner) : runtime(owner) { head.next = head.previous = &head; }
    ProfileList(const ProfileList&) = delete;
    ProfileList& operator=(const ProfileList&) = delete;

    // Callers hold the lock for these three.
    void append(ProfileListItem<T>& item) {
        item.previous = head.previous;
        item.next = &head;
        head.previous->next = &item;
        head.previous = &item;
    }
    void remove(ProfileListItem<T>& item) {
        if (item.next == nullptr) return;
        item.previous->next = item.next;
        item.next->previous = item.previous;
        item.next = item.previous = nullptr;
    }
    // The first (oldest) item, unlinked; null when the list is empty.
    ProfileListItem<T>* takeFirst() {
        ProfileListItem<T>* first = head.next;
        if (first == &head) return nullptr;
        remove(*first);
        return first;
    }
    // Unlinks every item.
    void unlinkAll() {
        while (head.next != &head) remove(*head.next);
    }

    // The list's own head: next is the first item, previous the last; both
    // are the head itself while the list is empty.
    const ProfileListItem<T>& getHead() const { return head; }
    Runtime* getRuntime() const { return runtime; }
    // The runtime mutex that guards the list; null for none.
    void* getLock() const { return lock; }
    void setLock(void* mutex) { lock = mutex; }

    template <class F>
    void forEach(F f) {
        for (ProfileListItem<T>* i = head.next; i != &head; i = i->next) f(static_cast<T&>(*i));
    }

private:
    ProfileListItem<T> head;
    Runtime* runtime;
    void* lock = nullptr;
};

// The process-wide profile: 36 counters indexed by KELDOR_ProfileCountValues
// and the environments whose counters it collects. The runtime holds one
// (its counters also receive those of destroyed environments).
class Profile {
public:
    explicit Profile(ProfileList<Environment>* environments) : m_environments(environments) {}

    // Moves the counters of every environment and its live connections into
    // these; each count arrives exactly once however often this runs.
    void collect();
    // collect(), then all counters to zero.
    void reset();
    uint64_t getCounter(KELDOR_ProfileCountValues index) const { return m_counter[index]; }
    // The KELDOR_PROFILE_MAX counters, for an environment that adds its own
    // into them.
    uint64_t* counters() { return m_counter; }

private:
    uint64_t m_counter[KELDOR_PROFILE_MAX] = {};
    ProfileList<Environment>* m_environments;
};

} // namespace KELDOR
