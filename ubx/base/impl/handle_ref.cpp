// Tagged allocations that enter a new object into its handle before the
// constructor runs, their matching deallocations, and the hash lock words.
#include <new>

#include "ubx/ext/handle.hpp"

namespace ubxc::impl {

// Head of the calling thread's own chain of enabler nodes, linked through p_next_. unlink_enabler
// below takes nodes out of it, and since the variable is thread_local no lock is needed to walk
// it.
thread_local EnablerNode* tlsThisPointer = nullptr;

// The array is a local static, so each call returns the same words, which start at zero. A valid
// index is below hash_lock_count.
std::atomic<uint32_t>* getHashLocks() {
    static std::atomic<uint32_t> locks[hash_lock_count];
    return locks;
}

} // namespace ubxc::impl

namespace {

// Releases whatever the handle holds before new storage is taken.
template <class Ref>
inline void empty_handle(const Ref& ref) {
    // The reset function gets the address of the slot, not the object, and an empty handle skips
    // the call. The helpers below leave the slot alone when the allocation yields null, so after a
    // failure the handle holds what this reset left in it.
    if (*ref.pp_object_) ref.pf_reset_(ref.pp_object_);
}

// Lays out the block as a counter starting at 1, the allocator's address in the second word, then
// the object at base_offset. The callers request 16 bytes on top of the object, so an exp_size of
// 40 asks for 56, and base_offset has to agree with that 16.
void* smart_block(void* block, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a) {
    if (!block) return nullptr;
    auto* words = static_cast<uint64_t*>(block);
    ::new (static_cast<void*>(words)) std::atomic<uint64_t>(1);
    *reinterpret_cast<ubxc::allocator**>(words + 1) = &a;
    void* object = static_cast<char*>(block) + ubxc::smartptr_mem_ref::base_offset;
    *ref.pp_object_ = object;
    // The caller gets the object's address, not the block's, so the matching delete must step back
    // by base_offset before it frees.
    return object;
}

// For handles that hold a bare pointer: nothing about the allocator is recorded. Null storage
// passes through and leaves the slot as it was.
void* enter(void* storage, void** pp_object) {
    if (storage) *pp_object = storage;
    return storage;
}

// The slot address must lead to two adjacent pointers: the object goes into the first and its
// allocator into the second.
void* enter_auto(void* storage, void** pp_object, ubxc::allocator& a) {
    if (storage) {
        pp_object[0] = storage;
        pp_object[1] = &a;
    }
    return storage;
}

// Removes a node from this thread's chain without freeing or changing the node. With A, B, C
// linked in that order, unlinking B stops at A and points A at C. A null node or one that is not
// on this thread's chain changes nothing.
void unlink_enabler(ubxc::impl::EnablerNode* node) {
    using ubxc::impl::tlsThisPointer;
    if (!node) return;
    // The head has no predecessor whose link could be patched, so it is handled apart from the
    // loop.
    if (tlsThisPointer == node) {
        tlsThisPointer = node->p_next_;
        return;
    }
    for (ubxc::impl::EnablerNode* n = tlsThisPointer; n; n = n->p_next_) {
        if (n->p_next_ == node) {
            n->p_next_ = node->p_next_;
            return;
        }
    }
}

} // namespace

// noinline keeps this a function of its own, so that return address 0 is the place of the new
// expression and the allocator is told the real requester.
__attribute__((noinline)) void* operator new(size_t size, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a) {
    empty_handle(ref);
    return smart_block(a.allocate(size + 16, __builtin_return_address(0)), ref, a);
}

// The compiler's own size is ignored and exp_size counts instead, so it must cover at least the
// whole object.
__attribute__((noinline)) void* operator new(size_t, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a,
                                             size_t exp_size) {
    empty_handle(ref);
    return smart_block(a.allocate(exp_size + 16, __builtin_return_address(0)), ref, a);
}

// Being noexcept, this form may return null, and the new expression then skips the constructor and
// yields null.
__attribute__((noinline)) void* operator new(size_t size, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref,
                                             ubxc::allocator& a) noexcept {
    empty_handle(ref);
    return smart_block(a.allocateNoThrow(size + 16, __builtin_return_address(0)), ref, a);
}

__attribute__((noinline)) void* operator new(size_t, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref,
                                             ubxc::allocator& a, size_t exp_size) noexcept {
    empty_handle(ref);
    return smart_block(a.allocateNoThrow(exp_size + 16, __builtin_return_address(0)), ref, a);
}

__attribute__((noinline)) void* operator new(size_t, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a,
                                             size_t exp_size) {
    empty_handle(ref);
    return enter_auto(a.allocate(exp_size, __builtin_return_address(0)), ref.pp_object_, a);
}

// The caller's address comes in as an argument, so this form does not depend on its own stack
// frame and needs no noinline.
void* operator new(size_t, const ubxc::auto_ptr_mem_ref& ref, void* caller, ubxc::allocator& a, size_t exp_size) {
    empty_handle(ref);
    return enter_auto(a.allocate(exp_size, caller), ref.pp_object_, a);
}

__attribute__((noinline)) void* operator new(size_t, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref,
                                             ubxc::allocator& a, size_t exp_size) noexcept {
    empty_handle(ref);
    return enter_auto(a.allocateNoThrow(exp_size, __builtin_return_address(0)), ref.pp_object_, a);
}

void* operator new(size_t, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, void* caller,
                   ubxc::allocator& a, size_t exp_size) noexcept {
    empty_handle(ref);
    return enter_auto(a.allocateNoThrow(exp_size, caller), ref.pp_object_, a);
}

__attribute__((noinline)) void* operator new(size_t, const ubxc::handle_mem_ref& ref, ubxc::allocator& a,
                                             size_t exp_size) {
    empty_handle(ref);
    return enter(a.allocate(exp_size, __builtin_return_address(0)), ref.pp_object_);
}

void* operator new(size_t, const ubxc::handle_mem_ref& ref, void* caller, ubxc::allocator& a, size_t exp_size) {
    empty_handle(ref);
    return enter(a.allocate(exp_size, caller), ref.pp_object_);
}

__attribute__((noinline)) void* operator new(size_t, const std::nothrow_t&, const ubxc::handle_mem_ref& ref,
                                             ubxc::allocator& a, size_t exp_size) noexcept {
    empty_handle(ref);
    return enter(a.allocateNoThrow(exp_size, __builtin_return_address(0)), ref.pp_object_);
}

void* operator new(size_t, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, void* caller,
                   ubxc::allocator& a, size_t exp_size) noexcept {
    empty_handle(ref);
    return enter(a.allocateNoThrow(exp_size, caller), ref.pp_object_);
}

// The storage comes first, because pf_reconstruct_ is handed its address to set up the shared
// pointer. If that reports failure, the storage is given back before the bad-allocation error is
// raised.
void* operator new(size_t size, const ubxc::sharedptr_mem_ref& ref, ubxc::allocator& a) {
    void* storage = a.allocate(size);
    if (ref.pf_reconstruct_(ref, storage, a)) return storage;
    a.deallocate(storage);
    a.throwBadAlloc(128, 1, __FILE__, __LINE__, __builtin_return_address(0));
    // Tells the compiler that control does not come back from throwBadAlloc, so no return value is
    // needed here.
    __builtin_unreachable();
}

void* operator new(size_t size, const std::nothrow_t&, const ubxc::sharedptr_mem_ref& ref,
                   ubxc::allocator& a) noexcept {
    void* storage = a.allocateNoThrow(size);
    // pf_reconstruct_ must not run without storage, so a failed allocation ends here.
    if (!storage) return nullptr;
    if (ref.pf_reconstruct_(ref, storage, a)) return storage;
    a.deallocate(storage);
    return nullptr;
}

// A placement delete is called by the language when the constructor of the matching new throws.
// The handle already points at the object by then, so the slot is cleared as well as the block
// freed.
void operator delete(void* p, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a) noexcept {
    *ref.pp_object_ = nullptr;
    a.deallocate(static_cast<char*>(p) - ubxc::smartptr_mem_ref::base_offset);
}

// The unused size only makes the parameter list match the new that takes exp_size. Without a
// matching list the language would call no delete and the block would leak.
void operator delete(void* p, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a, size_t) noexcept {
    operator delete(p, ref, a);
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref,
                     ubxc::allocator& a) noexcept {
    operator delete(p, ref, a);
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::smartptr_mem_ref& ref, ubxc::allocator& a,
                     size_t) noexcept {
    operator delete(p, ref, a);
}

void operator delete(void* p, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a, size_t) noexcept {
    // Only the object pointer is cleared; the allocator word written by enter_auto stays.
    ref.pp_object_[0] = nullptr;
    a.deallocate(p);
}

void operator delete(void* p, const ubxc::auto_ptr_mem_ref& ref, void* caller, ubxc::allocator& a,
                     size_t) noexcept {
    ref.pp_object_[0] = nullptr;
    a.deallocate(p, caller);
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, ubxc::allocator& a,
                     size_t n) noexcept {
    operator delete(p, ref, a, n);
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::auto_ptr_mem_ref& ref, void* caller,
                     ubxc::allocator& a, size_t n) noexcept {
    operator delete(p, ref, caller, a, n);
}

void operator delete(void* p, const ubxc::handle_mem_ref& ref, ubxc::allocator& a, size_t) noexcept {
    *ref.pp_object_ = nullptr;
    a.deallocate(p);
}

void operator delete(void* p, const ubxc::handle_mem_ref& ref, void* caller, ubxc::allocator& a, size_t) noexcept {
    *ref.pp_object_ = nullptr;
    a.deallocate(p, caller);
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, ubxc::allocator& a,
                     size_t n) noexcept {
    operator delete(p, ref, a, n);
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::handle_mem_ref& ref, void* caller,
                     ubxc::allocator& a, size_t n) noexcept {
    operator delete(p, ref, caller, a, n);
}

// Undoes a successful pf_reconstruct_ after the constructor threw. The node leaves the thread's
// chain before any memory goes back, and the counter is freed through its slot before that slot is
// cleared.
void operator delete(void* p, const ubxc::sharedptr_mem_ref& ref, ubxc::allocator& a) noexcept {
    unlink_enabler(ref.p_object_);
    a.deallocate(*ref.pp_refcounter_);
    a.deallocate(p);
    *ref.pp_refcounter_ = nullptr;
}

void operator delete(void* p, const std::nothrow_t&, const ubxc::sharedptr_mem_ref& ref,
                     ubxc::allocator& a) noexcept {
    operator delete(p, ref, a);
}
