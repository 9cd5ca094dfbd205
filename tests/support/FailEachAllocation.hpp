// Fails each allocation of a call in turn, the 1st, 2nd, ... request from
// the moment the call starts, until a run of it meets no failure: the
// scaffold of an allocation failure sweep whose judgement is the caller's.
//
//   using keldor::test::AllocationPoint;
//   const size_t failing = failEachAllocationInTurn(fa, 1000, [&](AllocationPoint& point) {
//       ...                        // the scene, with no allocation failing
//       const KELDOR_Retcode rc = point.failing([&] { return s->execute(); });
//       ...                        // the judgement: point.hit() tells
//   });                            // whether the failure was met
//   EXPECT_GT(failing, 0u);
//
// Each run is traced with its point. The sweep ends after the first run
// whose call met no failure, after a fatal failure, or, as a failure of the
// test, when the points below `bound` are used up. sweepAllocationFailures
// (FaultAllocator.hpp) is the sweep that only swallows what a run throws and
// checks for leaked blocks.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "tests/support/FaultAllocator.hpp"

namespace keldor::test {

// One run of a sweep: the allocation it fails and whether the failure came.
class AllocationPoint {
public:
    AllocationPoint(FaultAllocator& allocator, uint64_t number) : m_allocator(allocator), m_number(number) {}

    // 1 for the first allocation request of the call.
    uint64_t number() const { return m_number; }
    // True once a call made by failing() met the armed failure.
    bool hit() const { return m_hit; }

    // Returns call(), made with the number()-th allocation request from its
    // start failing; the allocator is disarmed after it, also when it throws.
    template <class Call>
    decltype(auto) failing(Call&& call) {
        const Disarm disarm{*this};
        m_allocator.failAt(m_number);
        return call();
    }

private:
    struct Disarm {
        AllocationPoint& point;
        ~Disarm() {
            point.m_hit = point.m_hit || point.m_allocator.failureHit();
            point.m_allocator.failAt(0);
        }
    };

    FaultAllocator& m_allocator;
    const uint64_t m_number;
    bool m_hit = false;
};

// Runs run(point) for the points 1, 2, ... below bound; returns the number
// of runs whose call met the failure (the allocation points of the call).
inline size_t failEachAllocationInTurn(FaultAllocator& allocator, uint64_t bound,
                                       const std::function<void(AllocationPoint&)>& run) {
    for (uint64_t n = 1; n < bound; ++n) {
        SCOPED_TRACE("allocation " + std::to_string(n) + " failing");
        AllocationPoint point(allocator, n);
        run(point);
        if (!point.hit() || ::testing::Test::HasFatalFailure()) return n - 1;
    }
    ADD_FAILURE() << "the sweep did not end: the call met a failure at every point below " << bound;
    return bound - 1;
}

} // namespace keldor::test
