// Ownership handles (shared smart_ptr with a count header in front of the
// object, sole-owner auto_ptr, in-place auto_object) and the tagged
// allocations that create objects directly into their handle, so that a
// constructor that throws leaves the handle empty and the storage returned.
//
// Creation:   ubxc::smart_ptr<T> p;  new (p, alloc) T(args...);
//             ubxc::auto_ptr<T> q;   new (q, alloc, sizeof(T)) T(args...);
// Every block goes back to the allocator recorded at creation. A tagged
// creation enters the storage address into the handle, so the created type
// must be the handle's element type (or derive from it with the element as
// its first base); hold other derived objects through reset or a transfer.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

#include "ubx/impl/memory.hpp"

namespace ubxc {

// Tag record of a tagged smart-pointer allocation.
struct smartptr_mem_ref {
    static constexpr size_t base_offset = 16;
    void (*pf_reset_)(void**);
    void** pp_object_;
};

// Tag record of a tagged auto_ptr allocation; pp_object_ points at the
// handle's object pointer, which is followed by its allocator pointer.
struct auto_ptr_mem_ref {
    void (*pf_reset_)(void**);
    void** pp_object_;
    size_t dbg_size_;
};

namespace impl {
struct EnablerNode {
    EnablerNode* p_next_;
};
// Head of the calling thread's list of enabler nodes.
extern thread_local EnablerNode* tlsThisPointer;
} // namespace impl

// Tag record of a shared pointer with a separate counter block.
struct sharedptr_mem_ref {
    bool (*pf_reconstruct_)(const sharedptr_mem_ref&, void* storage, allocator& a);
    void** pp_refcounter_;
    impl::EnablerNode* p_object_;
};

namespace impl {

// The 701 process-wide lock words into which addresses are hashed for the
// atomic pointer-and-count updates of the exception data.
constexpr size_t hash_lock_count = 701;
std::atomic<uint32_t>* getHashLocks();

// Start of the most derived object, for freeing through a base pointer.
template <class T>
inline void* object_start(T* p) {
    if constexpr (std::is_polymorphic_v<T>)
        return const_cast<void*>(dynamic_cast<const volatile void*>(p));
    else
        return const_cast<void*>(static_cast<const volatile void*>(p));
}

template <class B>
struct Destroyer;

// Runs the destructor without freeing storage.
template <>
struct Destroyer<integral_constant<bool, false>> {
    template <class T>
    static void destruct(const volatile T* p) {
        const_cast<T*>(p)->~T();
    }
};

// Types without a destructor: nothing to do.
template <>
struct Destroyer<integral_constant<bool, true>> {
    template <class T>
    static void destruct(const volatile T*) {}
};

template <class T>
inline void destruct(const volatile T* p) {
    Destroyer<integral_constant<bool, std::is_trivially_destructible_v<T>>>::destruct(p);
}

template <class T, class D>
struct auto_ptr_ref {
    T* p_object_;
    allocator* p_alloc_;
};

} // namespace impl

// Destroys the object at p, returns its storage to a and clears p.
template <class T>
void destroy(T*& p, allocator& a) {
    if (!p) return;
    void* start = impl::object_start(p);
    if (start) {
        impl::destruct(p);
        a.deallocate(start);
    }
    p = nullptr;
}

// Storage for n elements of T taken from a; counts whose byte size cannot be
// represented are refused before anything is allocated. The owner of p_
// returns the storage itself.
template <class T>
class allocate_raw_chunk : public non_copyable {
public:
    allocate_raw_chunk(size_t n, allocator& a) : p_(nullptr) {
        if (n == 0) return;
        if (n > (SIZE_MAX - 8) / sizeof(T)) impl::throwBadAllocation(n);
        p_ = static_cast<T*>(a.allocate(n * sizeof(T)));
    }
    T* p_;
};

template <class T>
struct default_deleter {
    // Destroys the object and returns its storage to a.
    static void destroy_(T* p, allocator* a) {
        void* start = impl::object_start(p);
        impl::destruct(p);
        a->deallocate(start);
    }
};

// Shared ownership. The object lives in one block: a 64-bit count, the owning
// allocator, then the object. Copies on different threads are safe; one
// smart_ptr variable is not safe for concurrent writes.
template <class T>
class smart_ptr : public impl::boolean_check<smart_ptr<T>> {
public:
    smart_ptr() : p_object_(nullptr) {}
    smart_ptr(const smart_ptr& o) : p_object_(o.p_object_) {
        if (p_object_) counter(p_object_).fetch_add(1);
    }
    smart_ptr(smart_ptr&& o) noexcept : p_object_(o.p_object_) { o.p_object_ = nullptr; }
    ~smart_ptr() { reset_c_(reinterpret_cast<void**>(const_cast<T**>(&p_object_))); }

    smart_ptr& operator=(const smart_ptr& rhs) {
        T* n = rhs.p_object_;
        if (n == p_object_) return *this;
        if (n) counter(n).fetch_add(1);
        T* old = p_object_;
        p_object_ = n;
        release_(old);
        return *this;
    }
    smart_ptr& operator=(smart_ptr&& rhs) noexcept {
        if (this != &rhs) {
            T* old = p_object_;
            p_object_ = rhs.p_object_;
            rhs.p_object_ = nullptr;
            if (old != p_object_) release_(old);
            else if (old) counter(old).fetch_sub(1);
        }
        return *this;
    }

    // Releases the smart pointer whose object pointer lies at pp_object.
    static void reset_c_(void** pp_object) {
        T* p = static_cast<T*>(*pp_object);
        *pp_object = nullptr;
        release_(p);
    }
    operator smartptr_mem_ref() {
        return smartptr_mem_ref{&reset_c_, reinterpret_cast<void**>(const_cast<T**>(&p_object_))};
    }
    void reset() { reset_c_(reinterpret_cast<void**>(const_cast<T**>(&p_object_))); }

    T* get() const { return p_object_; }
    T* operator->() const { return p_object_; }
    T& operator*() const { return *p_object_; }
    bool is_valid() const { return p_object_ != nullptr; }
    // The current count (for diagnostics and tests).
    uint64_t use_count() const { return p_object_ ? counter(p_object_).load() : 0; }

private:
    static std::atomic<uint64_t>& counter(T* p) {
        return *reinterpret_cast<std::atomic<uint64_t>*>(reinterpret_cast<char*>(p) - 16);
    }
    static void release_(T* p) {
        if (!p) return;
        if (counter(p).fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        char* block = reinterpret_cast<char*>(p) - 16;
        allocator* a = *reinterpret_cast<allocator**>(block + 8);
        impl::destruct(p);
        a->deallocate(block);
    }
    T* volatile p_object_;
};

// Sole ownership of an object together with the allocator it came from.
template <class T, template <class> class D = default_deleter>
class auto_ptr : public impl::boolean_check<auto_ptr<T, D>> {
public:
    auto_ptr() : p_object_(nullptr), p_alloc_(nullptr) {}
    auto_ptr(T* p, allocator& a) : p_object_(p), p_alloc_(&a) {}
    auto_ptr(impl::auto_ptr_ref<T, D<T>> r) : p_object_(r.p_object_), p_alloc_(r.p_alloc_) {}
    auto_ptr(auto_ptr&& o) noexcept : p_object_(o.p_object_), p_alloc_(o.p_alloc_) { o.p_object_ = nullptr; }
    // Takes over an object of a derived class.
    template <class U>
    auto_ptr(auto_ptr<U, D>&& o) noexcept : p_object_(o.get()), p_alloc_(o.get_allocator()) {
        o.detach_();
    }
    auto_ptr(const auto_ptr&) = delete;
    auto_ptr& operator=(const auto_ptr&) = delete;
    ~auto_ptr() { reset_c_(reinterpret_cast<void**>(&p_object_)); }

    auto_ptr& operator=(impl::auto_ptr_ref<T, D<T>> r) {
        if (r.p_object_ != p_object_) {
            T* old = p_object_;
            allocator* oldAlloc = p_alloc_;
            if (old) D<T>::destroy_(old, oldAlloc);
            p_object_ = r.p_object_;
            p_alloc_ = r.p_alloc_;
        }
        return *this;
    }
    auto_ptr& operator=(auto_ptr&& o) noexcept {
        if (this != &o) *this = o.release_ref();
        return *this;
    }

    // Holds p with allocator a; nothing happens when p is held already.
    void reset(T* p, allocator& a) {
        if (p == p_object_) return;
        if (p_object_) D<T>::destroy_(p_object_, p_alloc_);
        p_object_ = p;
        p_alloc_ = &a;
    }
    static void reset_c_(void** pp_object) {
        T* p = static_cast<T*>(pp_object[0]);
        pp_object[0] = nullptr;
        if (p) D<T>::destroy_(p, static_cast<allocator*>(pp_object[1]));
    }
    operator auto_ptr_mem_ref() { return auto_ptr_mem_ref{&reset_c_, reinterpret_cast<void**>(&p_object_), sizeof(T)}; }

    // Moves ownership out into a transfer record.
    impl::auto_ptr_ref<T, D<T>> release_ref() {
        impl::auto_ptr_ref<T, D<T>> r{p_object_, p_alloc_};
        p_object_ = nullptr;
        return r;
    }
    T* detach_() {
        T* p = p_object_;
        p_object_ = nullptr;
        return p;
    }

    T* get() const { return p_object_; }
    allocator* get_allocator() const { return p_alloc_; }
    T* operator->() const { return p_object_; }
    T& operator*() const { return *p_object_; }
    bool is_valid() const { return p_object_ != nullptr; }

private:
    static_assert(sizeof(void*) == sizeof(T*));
    T* p_object_;       // must be followed directly by p_alloc_ (auto_ptr_mem_ref)
    allocator* p_alloc_;
};

// An object built in storage inside the holder itself (at most 64 bytes).
template <class T>
class auto_object : public impl::boolean_check<auto_object<T>> {
public:
    auto_object() : p_pbject_(nullptr) {}
    auto_object(const auto_object&) = delete;
    auto_object& operator=(const auto_object&) = delete;
    ~auto_object() { reset(); }

    // Builds a U (T or derived from T) in place, destroying what was held.
    template <class U = T, class... A>
    U* construct(A&&... args) {
        static_assert(sizeof(U) <= sizeof(aligned_space_) && alignof(U) <= 16);
        reset();
        U* p = ::new (static_cast<void*>(aligned_space_)) U(std::forward<A>(args)...);
        p_pbject_ = p;
        return p;
    }
    void reset() {
        if (p_pbject_) {
            T* p = p_pbject_;
            p_pbject_ = nullptr;
            destruct_(p);
        }
    }
    // Runs the (virtual) destructor without freeing the in-place storage.
    static void destruct_(void* p) { static_cast<T*>(p)->~T(); }

    T* get() const { return p_pbject_; }
    T* operator->() const { return p_pbject_; }
    T& operator*() const { return *p_pbject_; }
    bool is_valid() const { return p_pbject_ != nullptr; }

private:
    T* p_pbject_;
    alignas(16) unsigned char aligned_space_[64];
};

} // namespace ubxc

// Tagged allocations. Each first empties the target handle, then takes the
// storage from the given allocator and enters it into the handle; the
// matching deallocation (run when the constructor throws) empties the handle
// again and returns the storage.
void* operator new(size_t size, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a);
void* operator new(size_t size, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a, size_t exp_size);
void* operator new(size_t size, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref,
                   ubxc::allocator& a) noexcept;
void* operator new(size_t size, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a,
                   size_t exp_size) noexcept;
void* operator new(size_t size, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a, size_t exp_size);
void* operator new(size_t size, const ubxc::auto_ptr_mem_ref& ref, void* caller, ubxc::allocator& a,
                   size_t exp_size);
void* operator new(size_t size, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a,
                   size_t exp_size) noexcept;
void* operator new(size_t size, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, void* caller,
                   ubxc::allocator& a, size_t exp_size) noexcept;
void* operator new(size_t size, const ubxc::handle_mem_ref& ref, ubxc::allocator& a, size_t exp_size);
void* operator new(size_t size, const ubxc::handle_mem_ref& ref, void* caller, ubxc::allocator& a,
                   size_t exp_size);
void* operator new(size_t size, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, ubxc::allocator& a,
                   size_t exp_size) noexcept;
void* operator new(size_t size, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, void* caller,
                   ubxc::allocator& a, size_t exp_size) noexcept;
void* operator new(size_t size, const ubxc::sharedptr_mem_ref& ref, ubxc::allocator& a);
void* operator new(size_t size, const std::nothrow_t&, const ubxc::sharedptr_mem_ref& ref,
                   ubxc::allocator& a) noexcept;

void operator delete(void* p, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a) noexcept;
void operator delete(void* p, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a, size_t) noexcept;
void operator delete(void* p, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref,
                     ubxc::allocator& a) noexcept;
void operator delete(void* p, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a,
                     size_t) noexcept;
void operator delete(void* p, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a, size_t) noexcept;
void operator delete(void* p, const ubxc::auto_ptr_mem_ref& ref, void* caller, ubxc::allocator& a,
                     size_t) noexcept;
void operator delete(void* p, const ubxc::handle_mem_ref& ref, ubxc::allocator& a, size_t) noexcept;
void operator delete(void* p, const ubxc::handle_mem_ref& ref, void* caller, ubxc::allocator& a,
                     size_t) noexcept;
void operator delete(void* p, const ubxc::sharedptr_mem_ref& ref, ubxc::allocator& a) noexcept;
void operator delete(void* p, const std::nothrow_t&, const ubxc::sharedptr_mem_ref& ref,
                     ubxc::allocator& a) noexcept;
// Matching deallocations of the nothrow auto_ptr and handle forms, so that a
// constructor that throws after such an allocation returns its storage too.
void operator delete(void* p, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a,
                     size_t) noexcept;
void operator delete(void* p, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, void* caller,
                     ubxc::allocator& a, size_t) noexcept;
void operator delete(void* p, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, ubxc::allocator& a,
                     size_t) noexcept;
void operator delete(void* p, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, void* caller,
                     ubxc::allocator& a, size_t) noexcept;
