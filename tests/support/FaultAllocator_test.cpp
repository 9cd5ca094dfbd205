#include "tests/support/FaultAllocator.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using keldor::test::FaultAllocator;

namespace {

// Which of the next requests fail: failures count from the moment they are
// armed, whatever the allocator served before.
TEST(FaultAllocator, FailuresCountFromWhenTheyAreArmed) {
    struct Case {
        int servedBefore;
        bool persistent;
        uint64_t n;
        std::string failing;  // of the next six requests, 'x' failed
    } cases[] = {
        {0, false, 1, "x....."}, {5, false, 1, "x....."}, {5, false, 3, "..x..."},
        {0, true, 1, "xxxxxx"},  {7, true, 4, "...xxx"},  {7, false, 0, "......"},
    };
    for (const Case& c : cases) {
        FaultAllocator fa;
        std::vector<void*> blocks;
        for (int i = 0; i < c.servedBefore; ++i) blocks.push_back(fa.allocate(8));
        c.persistent ? fa.failFrom(c.n) : fa.failAt(c.n);
        std::string seen;
        for (int i = 0; i < 6; ++i) {
            void* p = fa.allocateNoThrow(16);
            seen += p == nullptr ? 'x' : '.';
            if (p != nullptr) blocks.push_back(p);
        }
        EXPECT_EQ(seen, c.failing) << "served " << c.servedBefore << (c.persistent ? " failFrom " : " failAt ") << c.n;
        EXPECT_EQ(fa.failureHit(), c.failing.find('x') != std::string::npos);
        EXPECT_EQ(fa.lastRequestSize(), 16u);
        fa.failAt(0);
        for (void* p : blocks) fa.deallocate(p);
        EXPECT_EQ(fa.liveBlocks(), 0u);
    }
}

TEST(FaultAllocator, BlocksOfAnotherAllocatorAreCountedNotFreed) {
    FaultAllocator a("a"), b("b");
    void* p = a.allocate(32);
    b.deallocate(p);
    EXPECT_EQ(b.foreignFrees(), 1u);
    EXPECT_EQ(a.liveBlocks(), 1u);
    a.deallocate(p);
    EXPECT_EQ(a.liveBlocks(), 0u);
}

// A sweep meets every allocation point once and stops at the first run
// without a failure.
TEST(FaultAllocator, SweepVisitsEveryAllocationPoint) {
    FaultAllocator fa;
    int runs = 0;
    const size_t points = keldor::test::sweepAllocationFailures(fa, [&] {
        ++runs;
        std::vector<void*> blocks;
        for (int i = 0; i < 4; ++i) {
            void* p = fa.allocateNoThrow(8);
            if (p == nullptr) break;
            blocks.push_back(p);
        }
        for (void* p : blocks) fa.deallocate(p);
    });
    EXPECT_EQ(points, 4u);
    EXPECT_EQ(runs, 5);
}

}  // namespace
