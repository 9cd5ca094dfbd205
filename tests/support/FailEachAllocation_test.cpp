#include "tests/support/FailEachAllocation.hpp"

#include <gtest/gtest.h>

#include <new>
#include <vector>

#include "tests/support/FaultAllocator.hpp"

using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;
using keldor::test::FaultAllocator;

namespace {

// Takes up to four blocks, each given back at once, and stops at the first
// refused; returns how many it got.
int takeFour(FaultAllocator& fa) {
    int got = 0;
    while (got < 4) {
        void* p = fa.allocateNoThrow(8);
        if (p == nullptr) break;
        fa.deallocate(p);
        ++got;
    }
    return got;
}

// The points count from the start of the call, not of the run: the scene's
// own allocations never fail. The sweep stops at the first clean call.
TEST(FailEachAllocation, FailsEveryAllocationOfTheCallOnce) {
    FaultAllocator fa;
    std::vector<int> taken;
    const size_t failing = failEachAllocationInTurn(fa, 100, [&](AllocationPoint& point) {
        void* scene = fa.allocateNoThrow(8);
        ASSERT_NE(nullptr, scene);
        const int got = point.failing([&] { return takeFour(fa); });
        fa.deallocate(scene);
        EXPECT_EQ(got < 4, point.hit());
        taken.push_back(got);
    });
    EXPECT_EQ(4u, failing);
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3, 4}), taken);
    EXPECT_EQ(0u, fa.liveBlocks());
}

// A call that throws leaves the allocator disarmed and the failure recorded.
TEST(FailEachAllocation, AThrowingCallLeavesTheAllocatorDisarmed) {
    FaultAllocator fa;
    const size_t failing = failEachAllocationInTurn(fa, 100, [&](AllocationPoint& point) {
        bool thrown = false;
        try {
            point.failing([&] { fa.deallocate(fa.allocate(8)); });
        } catch (const std::bad_alloc&) {
            thrown = true;
        }
        EXPECT_EQ(thrown, point.hit());
        void* after = fa.allocateNoThrow(8);
        EXPECT_NE(nullptr, after);
        fa.deallocate(after);
    });
    EXPECT_EQ(1u, failing);
}

}  // namespace
