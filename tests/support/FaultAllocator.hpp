// A test allocator over ubxc::allocator that fails chosen allocations and
// keeps books on live blocks, so tests can sweep every allocation point of
// an operation and check that nothing leaks and that every block goes back
// to the allocator it came from.
//
// Failures are always counted from the moment they are armed:
//
//   keldor::test::FaultAllocator fa;
//   fa.failAt(3);            // the 3rd request from now fails, only that one
//   fa.failFrom(3);          // the 3rd request from now and every later one fail
//   fa.failAt(0);            // disarms both
//   fa.setMalfunctionStartCounter(3); // the allocator's own hook, honoured
//                            // too: 2 requests pass, every later one fails
//   ...                      // run the code under test
//   EXPECT_EQ(fa.liveBlocks(), 0u);
//   EXPECT_EQ(fa.foreignFrees(), 0u);
//
// sweepAllocationFailures(fa, body) runs body with the 1st, 2nd, ...
// allocation failing until a run completes without hitting the failure; it
// checks after every run that the live blocks are back to where they were,
// and runs a point once more when the heap beneath refused a block first,
// or a preloaded failing heap refused one of the code under test.
//
// Thread-safe: counters are atomic, so several threads may allocate at once.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

#include "ubx/impl/memory.hpp"

namespace keldor::test {

class FaultAllocator : public ubxc::allocator {
public:
    explicit FaultAllocator(const char* name = "FaultAllocator");
    ~FaultAllocator() override;

    // The n-th allocation request from now fails (1: the next one); 0 disarms.
    void failAt(uint64_t n);
    // The n-th request from now and every later one fail (until disarmed
    // with failAt(0)).
    void failFrom(uint64_t n);
    // True once an armed failure was delivered since the last failAt/failFrom.
    bool failureHit() const { return hit_.load(); }
    // True once the heap beneath refused a block since the last
    // failAt/failFrom.
    bool heapRefused() const { return heapRefused_.load(); }

    // Requests so far, failed ones included.
    uint64_t allocations() const { return requests_.load(); }
    // Size asked for by the latest request.
    size_t lastRequestSize() const { return lastSize_.load(); }
    size_t liveBlocks() const { return liveBlocks_.load(); }
    size_t liveBytes() const { return liveBytes_.load(); }
    // Blocks handed to deallocate that did not come from this allocator.
    size_t foreignFrees() const { return foreignFrees_.load(); }
    size_t references() const { return refs_.load(); }

    // ubxc::allocator
    void release() override;
    void addReference() override;
    const ubxc::allocator_statistics& getStatistics() const override;
    const char* getName() const override { return name_; }
    size_t getBlockSize(void* block) const override;
    void* allocateNoThrowImpl(size_t size, const void* caller) override;
    void* allocateAlignedNoThrowImpl(size_t size, size_t alignment, const void* caller) override;
    void deallocateImpl(void* block, const void* caller) override;
    void addBadAllocInfo(ubxc::exception& e, size_t size, size_t alignment) override;

private:
    bool shouldFail_();
    void* allocate_(size_t size, size_t alignment);

    const char* name_;
    std::atomic<uint64_t> requests_{0};
    std::atomic<size_t> lastSize_{0};
    std::atomic<uint64_t> failAt_{0};
    std::atomic<bool> failFrom_{false};
    std::atomic<bool> hit_{false};
    std::atomic<bool> heapRefused_{false};
    std::atomic<size_t> liveBlocks_{0};
    std::atomic<size_t> liveBytes_{0};
    std::atomic<size_t> foreignFrees_{0};
    std::atomic<size_t> refs_{1};
    mutable ubxc::allocator_statistics stats_;
};

// Runs body once per allocation point, failing the 1st, 2nd, ... request,
// until body runs through without meeting the failure. Exceptions escaping
// body are swallowed (the failed runs are expected to throw). After each run
// it records a failure (gtest ADD_FAILURE) when blocks leaked. Returns the
// number of failing runs (the number of allocation points).
size_t sweepAllocationFailures(FaultAllocator& fa, const std::function<void()>& body, size_t limit = 10000);

// The same through the allocator's malfunction start counter: run k lets
// k - 1 requests pass and fails every later one (run 1 fails them all).
size_t sweepMalfunctionCounter(FaultAllocator& fa, const std::function<void()>& body, size_t limit = 10000);

} // namespace keldor::test
