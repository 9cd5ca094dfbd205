// A process-wide list of registered objects whose readers never block.
//
// Readers count themselves in and out of m_RefCount with compare-and-swap
// and walk the list through each object's link word. Writers are
// serialised by the registry's mutex. Registering publishes a complete
// object as the new head and does not wait; unregistering unlinks first and
// then, with DESTROY_BIT set, waits until the readers that may still hold
// the unlinked object have left. The last reader to leave resets the count
// and wakes the writer.
//
// Traits<T> supplies the link word of an object:
//   static std::atomic<T*>* link(T& object);   // null: object not initialised
//   static const char* name();                 // the element type for messages
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Container/FastRegistryLock.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/base/impl/import.hpp"

namespace Container {

template <class T>
struct FastRegistryTraits;

template <class T>
class FastRegistry {
public:
    using Traits = FastRegistryTraits<T>;
    static constexpr uintptr_t DESTROY_BIT = uintptr_t(1) << 63;

    FastRegistry() : m_pFirst(nullptr), m_RefCount(0) {}
    FastRegistry(const FastRegistry&) = delete;
    FastRegistry& operator=(const FastRegistry&) = delete;

    // Walks the registered objects, newest first, inside the registry as a
    // reader; leaves when it reaches the end or is destroyed.
    class iterator {
    public:
        iterator() : m_pCurrent(nullptr), m_pRegistry(nullptr) {}
        iterator(T* first, FastRegistry* registry) : m_pCurrent(first), m_pRegistry(registry) {
            if (m_pCurrent == nullptr) leave();
        }
        iterator(iterator&& o) noexcept : m_pCurrent(o.m_pCurrent), m_pRegistry(o.m_pRegistry) {
            o.m_pCurrent = nullptr;
            o.m_pRegistry = nullptr;
        }
        iterator(const iterator&) = delete;
        iterator& operator=(const iterator&) = delete;
        ~iterator() { leave(); }

        T& operator*() const { return *m_pCurrent; }
        T* operator->() const { return m_pCurrent; }
        iterator& operator++() {
            m_pCurrent = m_pRegistry->next(*m_pCurrent);
            if (m_pCurrent == nullptr) leave();
            return *this;
        }
        bool operator==(const iterator& o) const { return m_pCurrent == o.m_pCurrent; }
        bool operator!=(const iterator& o) const { return m_pCurrent != o.m_pCurrent; }

    private:
        void leave() {
            if (m_pRegistry != nullptr) m_pRegistry->leaveReader();
            m_pRegistry = nullptr;
        }
        T* m_pCurrent;
        FastRegistry* m_pRegistry;
    };

    iterator begin() {
        enterReader();
        return iterator(m_pFirst.load(std::memory_order_acquire), this);
    }
    iterator end() { return iterator(); }

    // The first registered object for which match(object) holds, or null.
    template <class Match>
    T* find(Match match) {
        enterReader();
        T* found = nullptr;
        for (T* t = m_pFirst.load(std::memory_order_acquire); t != nullptr; t = next(*t)) {
            if (match(*t)) {
                found = t;
                break;
            }
        }
        leaveReader();
        return found;
    }

    void registerObject(T& object) {
        impl::FastRegistryLockScope lock(m_LockEvent.writerLock());
        linkOf(object)->store(m_pFirst.load(std::memory_order_relaxed), std::memory_order_relaxed);
        m_pFirst.store(&object, std::memory_order_release);
    }

    void unregisterObject(T& object) {
        impl::FastRegistryLockScope lock(m_LockEvent.writerLock());
        std::atomic<T*>* link = &m_pFirst;
        for (T* t = link->load(std::memory_order_relaxed); t != &object; t = link->load(std::memory_order_relaxed)) {
            if (t == nullptr) {
                Diagnose::AssertError e("Grundix/Container/FastRegistry.hpp", __LINE__,
                                        "Object $object$ not found in registry $reg$", nullptr);
                e << ubxc::msgarg_ptr("object", &object) << ubxc::msgarg_ptr("reg", this);
                ubxc::tThrow(e);
            }
            link = linkOf(*t);
        }
        // Sequentially consistent, so that the unlink is ordered before the
        // writer reads the reader count.
        link->store(linkOf(object)->load(std::memory_order_relaxed), std::memory_order_seq_cst);
        waitForReaders();
    }

    uintptr_t refCount() const { return m_RefCount.load(std::memory_order_relaxed); }

private:
    static std::atomic<T*>* linkOf(T& object) {
        std::atomic<T*>* link = Traits::link(object);
        if (link == nullptr)
            ubxc_extern::import::abort(Traits::sourceFile(), __LINE__, Traits::zeroLinkMessage());
        return link;
    }
    T* next(T& object) { return linkOf(object)->load(std::memory_order_acquire); }

    void enterReader() {
        uintptr_t old = m_RefCount.load(std::memory_order_relaxed);
        // A full barrier: the count is raised before the reader reads any link.
        while (!m_RefCount.compare_exchange_weak(old, old + 1, std::memory_order_seq_cst)) {
        }
    }

    void leaveReader() {
        uintptr_t old = m_RefCount.load(std::memory_order_relaxed);
        for (;;) {
            const bool lastWhileWriterWaits = (old & DESTROY_BIT) != 0 && (old & ~DESTROY_BIT) == 1;
            const uintptr_t desired = lastWhileWriterWaits ? 0 : old - 1;
            if (m_RefCount.compare_exchange_weak(old, desired, std::memory_order_acq_rel)) {
                if (lastWhileWriterWaits) m_LockEvent.setBarrier();
                return;
            }
        }
    }

    // Called by the writer after unlinking: waits until no reader is inside.
    void waitForReaders() {
        uintptr_t count = 0;
        for (;;) {
            count = 0;
            if (m_RefCount.compare_exchange_strong(count, 0, std::memory_order_seq_cst)) return;
            if ((count & DESTROY_BIT) != 0) {
                Diagnose::AssertError e("Grundix/Container/FastRegistry.hpp", __LINE__,
                                        "Invalid registry $reg$ state, destroy bit already set",
                                        "(refCnt & DESTROY_BIT) == 0");
                e << ubxc::msgarg_ptr("reg", this);
                ubxc::tThrow(e);
            }
            if (m_RefCount.compare_exchange_strong(count, count | DESTROY_BIT, std::memory_order_acq_rel)) break;
        }
        m_LockEvent.waitOnBarrier();
    }

    std::atomic<T*> m_pFirst;
    std::atomic<uintptr_t> m_RefCount;
    impl::FastRegistryLockEvent m_LockEvent;
};

} // namespace Container
