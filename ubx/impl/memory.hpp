// The allocator interface of the foundation library: every container, string,
// stream and exception takes its memory from an ubxc::allocator and returns
// every block to the allocator it came from.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "ubx/base/refcounted.hpp"

namespace ubxc {

template <class C>
struct char_traits;
template <class C, class T>
class basic_ostream;

class exception;
class allocator;

// Tags a derived allocator with the component whose memory it accounts; 0
// inherits the parent's. The factories of this library ignore it.
enum vola_component : int {
    vola_component_inherit = 0,
    vola_component_system = 6,
    vola_component_last = 26
};

using allocator_handle = refcounted_handle<allocator>;

// What getStatistics returns; the built-in allocator keeps no statistics.
struct allocator_statistics {
    size_t allocated_bytes = 0;
    size_t allocation_count = 0;
};

class allocator_base : public refcounted {
public:
    virtual allocator_handle createSubAllocator(const char* name, const vola_component& component) = 0;
    virtual allocator_handle createNUMASubAllocator(const char* name, int32_t numaNode,
                                                    const vola_component& component) = 0;
    virtual const allocator_statistics& getStatistics() const = 0;
    // Writes nothing by default.
    virtual void dumpStatistics(basic_ostream<char, char_traits<char>>& os, const char* prefix) const;
    virtual const char* getName() const;
};

// Abstract allocator. The throwing operations never return null: a failure
// throws ubxc::bad_alloc carrying the allocator's own message arguments. The
// NoThrow operations return null instead. Implementations must be callable
// from several threads at once.
//
// The order of the virtual operations (with those of refcounted and
// allocator_base before them) is a fixed table layout that allocators built
// elsewhere rely on: never reorder, insert or remove one. No compile-time
// check can see slot order; memory_test.cpp checks every slot.
class allocator : public allocator_base {
public:
    // Process-wide getters; in this library all yield the one malloc allocator.
    static allocator_base& global_allocator();
    static allocator& internal_global_allocator();
    static allocator& composite_allocator();
    static allocator& allocate_only_allocator();
    static allocator& null_allocator();
    static allocator& adaptor_allocator();

    // Defaults of the derived-allocator factories: this allocator itself.
    allocator_handle createSubAllocator(const char* name, const vola_component& component) override;
    allocator_handle createNUMASubAllocator(const char* name, int32_t numaNode,
                                            const vola_component& component) override;
    virtual size_t getRefCount() const;
    virtual allocator_handle createCompositeAllocator(const char* name, allocator& secondParent);
    virtual allocator& smallSizeAllocator();
    virtual allocator_handle createBlockAllocator(const char* name, size_t blockSize,
                                                  const vola_component& component);
    virtual allocator_handle createExecAllocator(const char* name, const vola_component& component);
    virtual allocator_handle createTempAllocator(const char* name, bool, bool);
    virtual allocator* getParentAllocator() const;
    virtual allocator* getSecondParentAllocator() const;
    // 0: the allocator cannot tell the size of a block.
    virtual size_t getBlockSize(void* block) const;
    virtual bool isBlockAllocator() const;
    virtual bool isCompositeAllocator() const;
    virtual void assertEmpty(bool);
    virtual void checkIntegrity() const;
    virtual size_t getAlignmentSize() const;
    virtual void* allocateNoThrowImpl(size_t size, const void* caller) = 0;
    virtual void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) = 0;
    virtual void deallocateImpl(void* block, const void* caller) = 0;
    virtual void addBadAllocInfo(exception& e, size_t size, size_t alignment) = 0;
    [[noreturn]] virtual void throwBadAlloc(size_t size, size_t alignment, const char* file, int line,
                                            const void* caller);
    virtual void* reallocImpl(void* block, size_t newSize, const void* caller);
    virtual bool isTempAllocator() const;
    virtual bool mayProvokeMalfunctionsInAllocationInterface() const;
    virtual bool takeOwnershipOfAllocatedBlock(const void* block);
    virtual void* allocateViaReservationsNoThrow(size_t size, const void* caller);
    virtual void* allocateAlignedViaReservationsNoThrow(size_t size, size_t alignment, const void* caller);
    virtual void notifyOOM(size_t size, bool) const;

    // Allocation; the forms without a caller pass their own call site.
    void* allocate(size_t size);
    void* allocate(size_t size, const void* caller);
    void* allocateNoThrow(size_t size) noexcept;
    void* allocateNoThrow(size_t size, const void* caller) noexcept;
    void* allocateAligned(size_t size, size_t alignment);
    void* allocateAligned(size_t size, size_t alignment, const void* caller);
    void* allocateAlignedNoThrow(size_t size, size_t alignment) noexcept;
    void* allocateAlignedNoThrow(size_t size, size_t alignment, const void* caller) noexcept;
    void* allocateViaReservations(size_t size, const void* caller);
    void* allocateAlignedViaReservations(size_t size, size_t alignment, const void* caller);
    void deallocate(void* block) noexcept;
    void deallocate(void* block, const void* caller) noexcept;
    // Resizing: may return null (then the old block stays valid).
    void* realloc(void* block, size_t newSize);
    // Resizing that throws bad_alloc when a non-zero size cannot be served.
    void* reallocThrow(void* block, size_t newSize);

    // The first allocator up the parent chain that is not temporary.
    allocator* getNonTempParentAllocator();

    // Test hook: a start counter n >= 2 lets n - 1 malfunction tests pass and
    // fails every later one; 1 fails every test; 0 switches the hook off.
    void setMalfunctionStartCounter(uint32_t n) { malfunction_counter_.store(n, std::memory_order_relaxed); }
    bool reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter();
    [[noreturn]] void throwBadAllocProvokedByMalFunction(size_t size, size_t alignment, int line,
                                                         const void* caller);

protected:
    allocator() : malfunction_counter_(0) {}

private:
    std::atomic<uint32_t> malfunction_counter_;
};

// An object that counts its own references, keeps its allocator alive and
// returns its own storage to that allocator when the last reference goes.
// The most derived object must have been allocated from the given allocator.
class allocated_refcounted : public refcounted {
public:
    explicit allocated_refcounted(allocator& a);
    ~allocated_refcounted() override;
    void addReference() override;
    void addReferences(size_t n) override;
    void release() override;
    size_t getRefCount() const { return ref_count_.load(); }
    allocator& getAllocator() const { return *p_alloc_; }

private:
    void destroy_();
    allocator* const p_alloc_;
    std::atomic<size_t> ref_count_;
};

// A single-owner object that returns its own storage to its allocator when
// its owner releases it.
class allocated_releasable : public releasable {
public:
    explicit allocated_releasable(allocator& a);
    ~allocated_releasable() override;
    void release() override;
    allocator& getAllocator() const { return *reinterpret_cast<allocator*>(p_alloc_ & ~uintptr_t(1)); }

private:
    uintptr_t p_alloc_; // the allocator's address; bit 0 marks a release in progress
};

namespace impl {
// Fails an element count that cannot be allocated (bad_alloc with "items: ").
[[noreturn]] void throwBadAllocation(size_t count);
} // namespace impl

// Handlers a host may install; the library installs neither itself.
[[noreturn]] void new_handler();
[[noreturn]] void unexpected_handler();

} // namespace ubxc
