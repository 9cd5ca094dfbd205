// A holder of one object that threads use without locks while another
// thread may replace it.
//
// Users take a handle (one compare-and-swap in, one out) and never block.
// Resetting the holder (the owner's business, under the owner's lock) sets
// RESET_BIT, refuses new handles and waits on a barrier until every handle
// given out before is back; then the holder is empty and the old object is
// the caller's. Destroying it waits the same way. Misuse (a destroyed
// holder, a count below zero, a second reset, a holder destroyed during a
// reset, a corrupted barrier word) raises assertion errors.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "Grundix/Diagnose/Assert.hpp"

namespace Container {

namespace impl {

// The barrier on which a resetting thread waits for the last handle.
class SafePointerBarrier {
public:
    void signal() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_signalled = true;
        m_condition.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_condition.wait(lock, [this] { return m_signalled; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_condition;
    bool m_signalled = false;
};

[[noreturn]] void safePointerAssert(int line, const char* condition);
// A reset or destruction of a holder that is already destroyed.
[[noreturn]] void throwDestroyedHolder(int line);

} // namespace impl

template <class T>
class SafePointerHolder;

// One counted use of a held object; empty when the holder had none.
template <class T>
class SafePointerHandle {
public:
    SafePointerHandle() : m_pHolder(nullptr), m_pObject(nullptr) {}
    SafePointerHandle(SafePointerHolder<T>* holder, T* object) : m_pHolder(holder), m_pObject(object) {}
    SafePointerHandle(SafePointerHandle&& o) noexcept : m_pHolder(o.m_pHolder), m_pObject(o.m_pObject) {
        o.m_pHolder = nullptr;
        o.m_pObject = nullptr;
    }
    SafePointerHandle(const SafePointerHandle&) = delete;
    SafePointerHandle& operator=(const SafePointerHandle&) = delete;
    ~SafePointerHandle() { reset(); }

    void reset() {
        if (m_pObject != nullptr) m_pHolder->dropReference();
        m_pHolder = nullptr;
        m_pObject = nullptr;
    }
    T* get() const { return m_pObject; }
    T* operator->() const { return m_pObject; }
    bool is_valid() const { return m_pObject != nullptr; }

private:
    SafePointerHolder<T>* m_pHolder;
    T* m_pObject;
};

template <class T>
class SafePointerHolder {
public:
    static constexpr uintptr_t RESET_BIT = 0x80000000u;
    static constexpr uintptr_t INVALID_PATTERN = 0xd00fbeefu;

    SafePointerHolder() : m_pObject(nullptr), m_RefCount(0), m_pBarrier(0) {}
    explicit SafePointerHolder(T* object) : m_pObject(object), m_RefCount(0), m_pBarrier(0) {}
    SafePointerHolder(const SafePointerHolder&) = delete;
    SafePointerHolder& operator=(const SafePointerHolder&) = delete;
    // Refuses new handles, waits until every handle given out is back, then
    // marks the holder destroyed; later use raises assertion errors.
    ~SafePointerHolder() {
        uintptr_t old = m_RefCount.load(std::memory_order_acquire);
        for (;;) {
            if (old == INVALID_PATTERN) impl::throwDestroyedHolder(__LINE__);
            if ((old & RESET_BIT) != 0) reportCountAtDestruction(old);  // a reset is under way
            if (m_RefCount.compare_exchange_weak(old, old | RESET_BIT, std::memory_order_acq_rel)) break;
        }
        if (old != 0) waitForHandles();
        const uintptr_t left = m_RefCount.load(std::memory_order_acquire);
        if (left != RESET_BIT) reportCountAtDestruction(left);
        m_pBarrier.store(0, std::memory_order_release);
        m_RefCount.store(INVALID_PATTERN, std::memory_order_release);
    }

    // A handle on the object; empty while none is held or a reset runs.
    SafePointerHandle<T> getHandle() {
        for (;;) {
            uintptr_t old = m_RefCount.load(std::memory_order_acquire);
            if (old == INVALID_PATTERN) impl::safePointerAssert(__LINE__, "oldValue != INVALID_PATTERN");
            if ((old & RESET_BIT) != 0 || m_pObject.load(std::memory_order_acquire) == nullptr)
                return SafePointerHandle<T>();
            if (!m_RefCount.compare_exchange_weak(old, old + 1, std::memory_order_acq_rel)) continue;
            T* object = m_pObject.load(std::memory_order_acquire);
            if (object == nullptr) {
                dropReference();
                return SafePointerHandle<T>();
            }
            return SafePointerHandle<T>(this, object);
        }
    }

    // Gives one handle's count back; the last one during a reset wakes the
    // resetting thread.
    void dropReference() {
        uintptr_t old = m_RefCount.load(std::memory_order_acquire);
        for (;;) {
            if (old == INVALID_PATTERN) impl::safePointerAssert(__LINE__, "oldRefCount != INVALID_PATTERN");
            if (old == 0) impl::safePointerAssert(__LINE__, "oldRefCount > 0");
            if (m_RefCount.compare_exchange_weak(old, old - 1, std::memory_order_acq_rel)) break;
        }
        if (old != RESET_BIT + 1) return;
        const uintptr_t oldBarrier = m_pBarrier.exchange(1, std::memory_order_acq_rel);
        if (oldBarrier == 0) return; // the resetter has not begun to wait and will not
        if (oldBarrier == 1) impl::safePointerAssert(__LINE__, "oldBarrier != (Synchronization::Barrier*)0x01");
        reinterpret_cast<impl::SafePointerBarrier*>(oldBarrier)->signal();
    }

    // Empties the holder once every handle is back; returns the old object.
    T* reset() {
        uintptr_t old = m_RefCount.load(std::memory_order_acquire);
        if (old == INVALID_PATTERN) impl::safePointerAssert(__LINE__, "m_RefCount != INVALID_PATTERN");
        T* object = m_pObject.load(std::memory_order_acquire);
        if (object != nullptr) {
            for (;;) {
                if (old == INVALID_PATTERN) impl::throwDestroyedHolder(__LINE__);
                if ((old & RESET_BIT) != 0) impl::safePointerAssert(__LINE__, "(oldValue & RESET_BIT) == 0");
                if (m_RefCount.compare_exchange_weak(old, old | RESET_BIT, std::memory_order_acq_rel)) break;
            }
            if (old != 0) waitForHandles();
            m_pBarrier.store(0, std::memory_order_release);
        }
        m_pObject.store(nullptr, std::memory_order_seq_cst);
        m_RefCount.store(0, std::memory_order_seq_cst);
        return object;
    }

    // Stores a new object into an empty holder.
    void set(T* object) { m_pObject.store(object, std::memory_order_release); }
    T* peek() const { return m_pObject.load(std::memory_order_acquire); }
    uintptr_t refCount() const { return m_RefCount.load(std::memory_order_acquire); }

private:
    [[noreturn]] void reportCountAtDestruction(uintptr_t count) {
        Diagnose::AssertError e("Grundix/Container/SafePointer.hpp", __LINE__,
                                "destroying SafePointerHolder, but reference counter is non-zero: ",
                                "m_RefCount == RESET_BIT");
        e << ubxc::message_argument<unsigned long>("ref_count", count);
        ubxc::tThrow(e);
    }

    void waitForHandles() {
        impl::SafePointerBarrier barrier;
        uintptr_t expected = 0;
        if (m_pBarrier.compare_exchange_strong(expected, reinterpret_cast<uintptr_t>(&barrier),
                                               std::memory_order_acq_rel)) {
            barrier.wait();
            return;
        }
        if (expected == 1) return; // the last handle already came back
        Diagnose::AssertError e("Grundix/Container/SafePointer.hpp", __LINE__,
                                "this: $this$, oldPtr: $oldPtr$, m_RefCount: $m_RefCount$,  m_pObject: $m_pObject$ ",
                                "oldPtr == 0");
        e << ubxc::msgarg_ptr("this", this) << ubxc::msgarg_ptr("oldPtr", reinterpret_cast<const void*>(expected))
          << ubxc::message_argument<unsigned long>("m_RefCount", m_RefCount.load())
          << ubxc::msgarg_ptr("m_pObject", m_pObject.load());
        ubxc::tThrow(e);
    }

    std::atomic<T*> m_pObject;
    std::atomic<uintptr_t> m_RefCount;
    std::atomic<uintptr_t> m_pBarrier;
};

} // namespace Container
