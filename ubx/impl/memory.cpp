// Default behaviour of the allocator interface, the malfunction test hook
// and the self-releasing object bases.
#include "ubx/impl/memory.hpp"

#include <cerrno>
#include <cstring>

#include "ubx/base/impl/import.hpp"
#include "ubx/base/new.hpp"

namespace ubxc {

void allocator_base::dumpStatistics(basic_ostream<char, char_traits<char>>&, const char*) const {}

const char* allocator_base::getName() const { return "<unnamed>"; }

// Adds a reference before wrapping this allocator in a handle, so the derived allocator is the
// same object with one more reference. Name and component are dropped.
allocator_handle allocator::createSubAllocator(const char*, const vola_component&) {
    addReference();
    return allocator_handle(this);
}

// Goes through the virtual createSubAllocator, as the composite and temp factories below do, so a
// class that overrides only that one changes all of these.
allocator_handle allocator::createNUMASubAllocator(const char* name, int32_t, const vola_component& component) {
    return createSubAllocator(name, component);
}

// A constant, not a count: references taken with addReference do not show here.
size_t allocator::getRefCount() const { return 1; }

allocator_handle allocator::createCompositeAllocator(const char* name, allocator&) {
    return createSubAllocator(name, vola_component_inherit);
}

allocator& allocator::smallSizeAllocator() { return *this; }

// Unlike the other factories, this one and createExecAllocator do not fall back to this allocator
// but throw bad_alloc.
allocator_handle allocator::createBlockAllocator(const char*, size_t, const vola_component&) {
    tThrow(bad_alloc(__FILE__, __LINE__, true));
}

allocator_handle allocator::createExecAllocator(const char*, const vola_component&) {
    tThrow(bad_alloc(__FILE__, __LINE__, true));
}

allocator_handle allocator::createTempAllocator(const char* name, bool, bool) {
    return createSubAllocator(name, vola_component_inherit);
}

// Null ends the parent chain, which is what stops the walk in getNonTempParentAllocator.
allocator* allocator::getParentAllocator() const { return nullptr; }
allocator* allocator::getSecondParentAllocator() const { return nullptr; }
size_t allocator::getBlockSize(void*) const { return 0; }
bool allocator::isBlockAllocator() const { return false; }
bool allocator::isCompositeAllocator() const { return false; }
void allocator::assertEmpty(bool) {}
void allocator::checkIntegrity() const {}
size_t allocator::getAlignmentSize() const { return 8; }
bool allocator::isTempAllocator() const { return false; }
bool allocator::mayProvokeMalfunctionsInAllocationInterface() const { return true; }
bool allocator::takeOwnershipOfAllocatedBlock(const void*) { return false; }

void* allocator::allocateViaReservationsNoThrow(size_t size, const void*) {
    notifyOOM(size, false);
    // Set after notifyOOM, so an override of that hook cannot leave a different errno behind.
    errno = ENOMEM;
    return nullptr;
}

void* allocator::allocateAlignedViaReservationsNoThrow(size_t size, size_t, const void*) {
    notifyOOM(size, false);
    errno = ENOMEM;
    return nullptr;
}

void allocator::notifyOOM(size_t, bool) const {}

void allocator::throwBadAlloc(size_t size, size_t alignment, const char* file, int line, const void* caller) {
    bad_alloc e(file, line, caller);
    // Virtual call that lets the concrete allocator add its own details before the exception is
    // thrown.
    addBadAllocInfo(e, size, alignment);
    tThrow(e);
}

// Null has three meanings here: the block was freed because newSize is 0, its size is unknown, or
// the new allocation failed. In the last two cases the old block is untouched and still belongs to
// the caller.
void* allocator::reallocImpl(void* block, size_t newSize, const void* caller) {
    // Tested before the null check, so a null block with size 0 reaches deallocateImpl as null.
    if (newSize == 0) {
        deallocate(block, caller);
        return nullptr;
    }
    if (!block) return allocateNoThrow(newSize, caller);
    size_t old = getBlockSize(block);
    // Without the old size the number of bytes to copy is unknown. An allocator that keeps the
    // default getBlockSize therefore cannot resize an existing block to a non-zero size.
    if (old == 0) return nullptr;
    // Stays in place unless the block would shrink to half or less. With old = 100, sizes 51 to
    // 100 keep the block and 50 moves it; blocks of up to 16 bytes never move to shrink.
    if (newSize <= old && (newSize > old / 2 || old <= 16)) return block;
    void* moved = allocateNoThrow(newSize, caller);
    if (!moved) return nullptr;
    std::memcpy(moved, block, newSize < old ? newSize : old);
    deallocate(block, caller);
    return moved;
}

// Must stay out of line: if inlined, the return address would be that of the enclosing function
// instead of the call site.
__attribute__((noinline)) void* allocator::allocate(size_t size) {
    return allocate(size, __builtin_return_address(0));
}

void* allocator::allocate(size_t size, const void* caller) {
    // A zero size is requested as one byte, while a failure below still reports the size the
    // caller gave.
    void* p = allocateNoThrowImpl(size == 0 ? 1 : size, caller);
    if (!p) throwBadAlloc(size, 1, __FILE__, __LINE__, caller);
    return p;
}

__attribute__((noinline)) void* allocator::allocateNoThrow(size_t size) noexcept {
    return allocateNoThrowImpl(size == 0 ? 1 : size, __builtin_return_address(0));
}

void* allocator::allocateNoThrow(size_t size, const void* caller) noexcept {
    return allocateNoThrowImpl(size == 0 ? 1 : size, caller);
}

__attribute__((noinline)) void* allocator::allocateAligned(size_t size, size_t alignment) {
    return allocateAligned(size, alignment, __builtin_return_address(0));
}

void* allocator::allocateAligned(size_t size, size_t alignment, const void* caller) {
    // Raises the size to at least the alignment but does not round it to a multiple: with
    // alignment 64, size 10 asks for 64 and size 100 stays 100.
    void* p = allocateAlignedNoThrowImpl(size > alignment ? size : alignment, alignment, caller);
    if (!p) throwBadAlloc(size, alignment, __FILE__, __LINE__, caller);
    return p;
}

__attribute__((noinline)) void* allocator::allocateAlignedNoThrow(size_t size, size_t alignment) noexcept {
    return allocateAlignedNoThrowImpl(size > alignment ? size : alignment, alignment, __builtin_return_address(0));
}

void* allocator::allocateAlignedNoThrow(size_t size, size_t alignment, const void* caller) noexcept {
    return allocateAlignedNoThrowImpl(size > alignment ? size : alignment, alignment, caller);
}

void* allocator::allocateViaReservations(size_t size, const void* caller) {
    // The size is passed on unchanged; zero is not raised to one as in allocate.
    void* p = allocateViaReservationsNoThrow(size, caller);
    if (!p) throwBadAlloc(size, 1, __FILE__, __LINE__, caller);
    return p;
}

void* allocator::allocateAlignedViaReservations(size_t size, size_t alignment, const void* caller) {
    void* p = allocateAlignedViaReservationsNoThrow(size, alignment, caller);
    if (!p) throwBadAlloc(size, alignment, __FILE__, __LINE__, caller);
    return p;
}

__attribute__((noinline)) void allocator::deallocate(void* block) noexcept {
    deallocateImpl(block, __builtin_return_address(0));
}

void allocator::deallocate(void* block, const void* caller) noexcept { deallocateImpl(block, caller); }

__attribute__((noinline)) void* allocator::realloc(void* block, size_t newSize) {
    return reallocImpl(block, newSize, __builtin_return_address(0));
}

__attribute__((noinline)) void* allocator::reallocThrow(void* block, size_t newSize) {
    const void* caller = __builtin_return_address(0);
    void* p = reallocImpl(block, newSize, caller);
    // Null for size 0 means the block was freed, so it is no failure. When this throws, the old
    // block is still allocated.
    if (!p && newSize != 0) throwBadAlloc(newSize, 1, __FILE__, __LINE__, caller);
    return p;
}

// Starts with this allocator itself, and yields null when the chain ends without a non-temporary
// one.
allocator* allocator::getNonTempParentAllocator() {
    allocator* a = this;
    while (a && a->isTempAllocator()) a = a->getParentAllocator();
    return a;
}

bool allocator::reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter() {
    uint32_t c = malfunction_counter_.load();
    for (;;) {
        if (c == 0) return false;
        if (c == 1) {
            errno = ENOMEM;
            return true;
        }
        // A failed exchange reloads c and the tests run again. If two threads both see 2, one
        // moves it to 1 and passes, and the other then reads 1 and fails. Since 1 is never
        // decremented, the counter cannot run down to 0 and switch the hook off.
        if (malfunction_counter_.compare_exchange_weak(c, c - 1)) return false;
    }
}

void allocator::throwBadAllocProvokedByMalFunction(size_t size, size_t alignment, int line, const void* caller) {
    throwBadAlloc(size, alignment, __FILE__, line, caller);
    __builtin_unreachable();
}

// The count starts at 1, which is the creator's own reference.
allocated_refcounted::allocated_refcounted(allocator& a) : p_alloc_(&a), ref_count_(1) { a.addReference(); }

allocated_refcounted::~allocated_refcounted() {
    // Destroyed other than through release (a member or local object): the
    // allocator reference goes with the object.
    if (ref_count_.load() != 0) p_alloc_->release();
}

void allocated_refcounted::addReference() { ref_count_.fetch_add(1); }

void allocated_refcounted::addReferences(size_t n) { ref_count_.fetch_add(n); }

void allocated_refcounted::release() {
    size_t c = ref_count_.load();
    // The sole holder needs no atomic decrement.
    if (c <= 1) {
        destroy_();
        return;
    }
    // fetch_sub returns the previous value, so when two threads both loaded 2, only the one that
    // gets 1 back destroys the object.
    if (ref_count_.fetch_sub(1) == 1) destroy_();
}

void allocated_refcounted::destroy_() {
    // Tells the destructor that the allocator reference is not its to drop; it is released below,
    // after the storage is returned.
    ref_count_.store(0);
    allocator* a = p_alloc_;
    // Finds the start of the most derived object, which may differ from this. It and the allocator
    // pointer must be read before the destructor ends the object's life.
    void* start = dynamic_cast<void*>(this);
    this->~allocated_refcounted();
    a->deallocate(start);
    // Comes last, as this may be the reference that keeps the allocator alive.
    a->release();
}

// Bit 0 of the address is free for the flag because an object with virtual functions is aligned to
// more than one byte.
allocated_releasable::allocated_releasable(allocator& a) : p_alloc_(reinterpret_cast<uintptr_t>(&a)) {
    a.addReference();
}

allocated_releasable::~allocated_releasable() {
    // With the flag set, release() drops the reference itself once the block is returned.
    if (!(p_alloc_ & 1u)) getAllocator().release();
}

void allocated_releasable::release() {
    // Must precede the destructor call, which would otherwise release the allocator before
    // deallocate uses it. getAllocator masks the bit out again.
    p_alloc_ |= 1u;
    allocator* a = &getAllocator();
    void* start = dynamic_cast<void*>(this);
    this->~allocated_releasable();
    a->deallocate(start);
    a->release();
}

namespace impl {

// Reports an element count, not bytes, and records its own call site, hence noinline.
__attribute__((noinline)) void throwBadAllocation(size_t count) {
    bad_alloc e(__FILE__, __LINE__, __builtin_return_address(0));
    e << msgarg_text("", "trying to allocate ") << msgarg_size("items: ", count);
    tThrow(e);
}

} // namespace impl

// Throwing ends the retry loop in which operator new calls its handler.
void new_handler() { tThrow(bad_alloc(__FILE__, __LINE__, false)); }

// Declared noreturn, so it relies on the imported abort not coming back.
void unexpected_handler() { ubxc_extern::import::abort(__FILE__, __LINE__, "unexpected exception type thrown"); }

} // namespace ubxc
