// The fault-injecting test allocator.
#include "tests/support/FaultAllocator.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/support/FailingHeapControls.hpp"
#include "tests/support/HeapFailureWatch.hpp"
#include "ubx/base/exception.hpp"

namespace keldor::test {

namespace {

// Every block carries a header in front of it naming its allocator.
struct BlockHeader {
    uint64_t magic; // owner address mixed with a constant
    uint64_t size;
    uint64_t offset; // distance from the malloc'ed start to the block
    uint64_t spare;
};
constexpr uint64_t kMagic = 0x5AFEB10C5AFEB10Cull;

BlockHeader* header_of(void* block) { return reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - sizeof(BlockHeader)); }

} // namespace

FaultAllocator::FaultAllocator(const char* name) : name_(name) {}

FaultAllocator::~FaultAllocator() = default;

void FaultAllocator::failAt(uint64_t n) {
    failFrom_.store(false);
    failAt_.store(n ? requests_.load() + n : 0);
    hit_.store(false);
    heapRefused_.store(false);
}

void FaultAllocator::failFrom(uint64_t n) {
    failAt_.store(n ? requests_.load() + n : 0);
    failFrom_.store(n != 0);
    hit_.store(false);
    heapRefused_.store(false);
}

bool FaultAllocator::shouldFail_() {
    uint64_t k = requests_.fetch_add(1) + 1;
    if (reportAllocationAndHandleFailingModeDueToMalfunctionStartCounter()) {
        hit_.store(true);
        return true;
    }
    uint64_t at = failAt_.load();
    if (at == 0) return false;
    bool fail = failFrom_.load() ? k >= at : k == at;
    if (fail) hit_.store(true);
    return fail;
}

void* FaultAllocator::allocate_(size_t size, size_t alignment) {
    lastSize_.store(size);
    if (shouldFail_()) return nullptr;
    size_t offset = sizeof(BlockHeader);
    if (alignment > offset) offset = alignment;
    void* raw = nullptr;
    // Sizes beyond any real heap fail here, before the C library (or a
    // sanitizer) sees them.
    if (size > (size_t(1) << 40)) return nullptr;
    size_t a = alignment < alignof(std::max_align_t) ? alignof(std::max_align_t) : alignment;
    if (posix_memalign(&raw, a, size + offset) != 0) {
        heapRefused_.store(true);
        return nullptr;
    }
    char* block = static_cast<char*>(raw) + offset;
    BlockHeader* h = header_of(block);
    h->magic = kMagic ^ reinterpret_cast<uintptr_t>(this);
    h->size = size;
    h->offset = offset;
    liveBlocks_.fetch_add(1);
    liveBytes_.fetch_add(size);
    return block;
}

void* FaultAllocator::allocateNoThrowImpl(size_t size, const void*) { return allocate_(size, 0); }

void* FaultAllocator::allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void*) {
    if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
        shouldFail_();
        return nullptr;
    }
    return allocate_(size, alignment);
}

void FaultAllocator::deallocateImpl(void* block, const void*) {
    if (!block) return;
    BlockHeader* h = header_of(block);
    if (h->magic != (kMagic ^ reinterpret_cast<uintptr_t>(this))) {
        // Not ours: count it and leave it alone (freeing it here would be wrong).
        foreignFrees_.fetch_add(1);
        return;
    }
    h->magic = 0;
    liveBlocks_.fetch_sub(1);
    liveBytes_.fetch_sub(h->size);
    std::free(static_cast<char*>(block) - h->offset);
}

size_t FaultAllocator::getBlockSize(void* block) const { return block ? header_of(block)->size : 0; }

void FaultAllocator::release() {
    size_t c = refs_.load();
    while (c > 1 && !refs_.compare_exchange_weak(c, c - 1)) {
    }
}

void FaultAllocator::addReference() { refs_.fetch_add(1); }

const ubxc::allocator_statistics& FaultAllocator::getStatistics() const {
    stats_.allocated_bytes = liveBytes_.load();
    stats_.allocation_count = liveBlocks_.load();
    return stats_;
}

void FaultAllocator::addBadAllocInfo(ubxc::exception& e, size_t size, size_t alignment) {
    e << ubxc::msgarg_size("size", size) << ubxc::msgarg_text("name", name_) << ubxc::msgarg_text("type", "FaultAllocator");
    if (alignment != 1) e << ubxc::msgarg_size("alignment", alignment);
}

namespace {

// One run per point n = 1, 2, ...: arm(n), run body (swallowing what it
// throws), arm(0) to disarm, check that the live blocks are back; the sweep
// ends with the first run that met no failure.
size_t sweep(FaultAllocator& fa, const std::function<void()>& body, size_t limit, const char* point,
             const std::function<void(uint64_t)>& arm) {
    // A preloaded failing heap may refuse a request of the code under test
    // that never reaches fa; it fails one request only.
    const FailingHeapControls failingHeap;
    size_t failing = 0;
    for (uint64_t n = 1; n <= limit; ++n) {
        bool hit = false;
        // A run that the heap beneath cut short before the armed failure
        // says nothing of point n: it runs once more.
        for (int run = 0; run < 2 && !hit; ++run) {
            const size_t before = fa.liveBlocks();
            const HeapFailureWatch heapBeneath(failingHeap);
            arm(n);
            try {
                body();
            } catch (...) {
            }
            hit = fa.failureHit();
            const bool refused = fa.heapRefused() || heapBeneath.met();
            arm(0);
            if (fa.liveBlocks() != before)
                ADD_FAILURE() << point << " " << n << " leaked " << (fa.liveBlocks() - before) << " block(s)";
            if (!refused) break;
        }
        if (!hit) return failing;
        ++failing;
    }
    ADD_FAILURE() << point << " sweep did not finish within " << limit << " runs";
    return failing;
}

} // namespace

size_t sweepAllocationFailures(FaultAllocator& fa, const std::function<void()>& body, size_t limit) {
    return sweep(fa, body, limit, "allocation failure at point", [&](uint64_t n) { fa.failAt(n); });
}

size_t sweepMalfunctionCounter(FaultAllocator& fa, const std::function<void()>& body, size_t limit) {
    return sweep(fa, body, limit, "malfunction start counter", [&](uint64_t n) {
        fa.failAt(0);
        fa.setMalfunctionStartCounter(static_cast<uint32_t>(n));
    });
}

} // namespace keldor::test
