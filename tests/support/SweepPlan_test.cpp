/*
 * Checks that SweepPlan's two visit forms agree with slice() in a sliced run and cover the whole
 * list in a deep one. Helpers collect the visited indexes into vectors, so that order and repeats
 * are compared along with the values. Both tests walk the same table of list sizes, which reaches
 * each branch of slice(). The environment has to be set before a plan is built, because the
 * constructor reads it.
 */
#include "tests/support/SweepPlan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/ScopedEnv.hpp"

using keldor::test::ScopedEnv;
using keldor::test::SweepPlan;

namespace {

struct Sizes {
    size_t total;
    size_t count;
};
// A list no longer than its slice, a slice drawn by shuffling, one drawn
// without a list of every index (total / 64 > count), and an empty list.
const Sizes kSizes[] = {{5, 5}, {5, 9}, {100, 7}, {100000, 30}, {0, 3}};

std::vector<size_t> visited(const SweepPlan& plan, size_t total, size_t count) {
    std::vector<size_t> seen;
    plan.visit(total, count, [&](size_t i) { seen.push_back(i); });
    return seen;
}

std::vector<size_t> visited(const SweepPlan& plan, size_t total, const std::vector<size_t>& always, size_t count) {
    std::vector<size_t> seen;
    plan.visit(total, always, count, [&](size_t i) { seen.push_back(i); });
    return seen;
}

std::vector<size_t> everyIndex(size_t total) {
    std::vector<size_t> all;
    for (size_t i = 0; i < total; ++i) all.push_back(i);
    return all;
}

// Both visits walk slice(): the cases always run are added, those beyond
// the list dropped, and each index comes once, ascending.
TEST(SweepPlan, VisitWalksTheSliceWithTheCasesAlwaysRun) {
    const ScopedEnv seed("KELDOR_SWEEP_SEED", "20000");
    const ScopedEnv depth("KELDOR_SWEEP_DEPTH", nullptr);
    const SweepPlan plan("sweep_plan_kit");
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.total) + " cases, slice of " + std::to_string(s.count));
        const std::vector<size_t> slice = plan.slice(s.total, s.count);
        // A list shorter than its slice is taken whole: 5 cases with a slice of 9 give 5, and an
        // empty list gives 0.
        EXPECT_EQ(std::min(s.total, s.count), slice.size());
        EXPECT_EQ(slice, visited(plan, s.total, s.count));

        // For 5 cases this is 0, 2, 2, 4, 5: both edges, a repeat that must come once, and an
        // index past the end that must be dropped. For an empty list all five are out of range.
        const std::vector<size_t> always = {0, s.total / 2, s.total / 2, s.total == 0 ? 0 : s.total - 1, s.total};
        std::vector<size_t> expected = slice;
        for (size_t i : always)
            if (i < s.total) expected.push_back(i);
        std::sort(expected.begin(), expected.end());
        expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
        EXPECT_EQ(expected, visited(plan, s.total, always, s.count));
    }
}

TEST(SweepPlan, ADeepRunVisitsEveryIndex) {
    const ScopedEnv depth("KELDOR_SWEEP_DEPTH", "deep");
    const SweepPlan plan("sweep_plan_kit");
    for (const Sizes& s : kSizes) {
        SCOPED_TRACE(std::to_string(s.total) + " cases, slice of " + std::to_string(s.count));
        const std::vector<size_t> all = everyIndex(s.total);
        EXPECT_EQ(all, visited(plan, s.total, s.count));
        // In a deep run the added cases must change nothing: the total is out of range, and 0 is
        // in the list already unless the list is empty.
        EXPECT_EQ(all, visited(plan, s.total, {s.total, 0}, s.count));
    }
}

} // namespace
