/*
 * Checks the list container against std::list and under provoked allocation and copy failures,
 * then the find_if search and the not1 negation. The list cases share one shape: an inner block
 * ends the list's life before the allocator's live blocks are compared with zero, so a node that
 * was not given back shows as a count. Where elements are Counted, its live count is compared in
 * the same way. The search cases record which elements the predicate saw, so order and early stop
 * are checked as well as the position found.
 */
#include "ubx/ext/list.hpp"

#include <gtest/gtest.h>

#include <list>
#include <random>
#include <string>
#include <vector>

#include "ubx/ext/algorithm.hpp"
#include "ubx/ext/container_testing.hpp"
#include "ubx/ext/functional.hpp"

namespace {

using ubxc::test::Counted;
using ubxc::test::FailingAllocator;

TEST(List, EmptyMainNodePointsToItself) {
    FailingAllocator alloc;
    {
        ubxc::list<int> l(alloc);
        EXPECT_TRUE(l.empty());
        EXPECT_EQ(l.begin(), l.end());
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(List, RandomOperationsMatchStdList) {
    FailingAllocator alloc;
    {
        ubxc::list<Counted> mine(alloc);
        std::list<int> theirs;
        // The fixed seed gives the same sequence on each run, so a failing step can be reproduced.
        std::mt19937 rng(3);
        for (int step = 0; step < 3000; ++step) {
            // The position runs from 0 to size inclusive: with three elements rng() % 4 gives 0 to
            // 3, and 3 is end().
            const std::size_t pos = theirs.empty() ? 0 : rng() % (theirs.size() + 1);
            auto mi = mine.begin();
            auto ti = theirs.begin();
            std::advance(mi, pos);
            std::advance(ti, pos);
            // About two steps in three insert, so the lists grow. At end() there is nothing to
            // erase, so that case inserts too, which also covers the empty lists.
            if (rng() % 3 != 0 || ti == theirs.end()) {
                mine.insert(mi, Counted(step));
                theirs.insert(ti, step);
            } else {
                mine.erase(mi);
                theirs.erase(ti);
            }
            ASSERT_EQ(mine.size(), theirs.size());
        }
        std::vector<int> values;
        for (const Counted& c : mine) values.push_back(c.value);
        EXPECT_EQ(values, std::vector<int>(theirs.begin(), theirs.end()));
    }
    EXPECT_EQ(Counted::live(), 0);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

TEST(List, FailedInsertLeavesTheListUnchanged) {
    FailingAllocator alloc;
    {
        ubxc::list<Counted> l(alloc);
        l.push_back(Counted(1));
        alloc.failAt(1);
        EXPECT_ANY_THROW(l.push_back(Counted(2)));
        Counted::failAfter(1);
        EXPECT_ANY_THROW(l.push_back(Counted(3)));
        Counted::failAfter(-1);
        EXPECT_EQ(l.size(), 1u);
    }
    EXPECT_EQ(alloc.liveBlocks(), 0u);
    EXPECT_EQ(Counted::live(), 0);
}

TEST(Algorithm, FindIfTestsInAscendingOrderAndFindsEveryPosition) {
    for (int length = 0; length <= 9; ++length) {
        std::vector<int> values(length);
        for (int i = 0; i < length; ++i) values[i] = i;
        // The last target equals length and matches no element, so the search must return the end
        // of the range.
        for (int target = 0; target <= length; ++target) {
            std::vector<int> tested;
            auto it = ubxc::impl::find_if(values.begin(), values.end(), [&](int v) {
                tested.push_back(v);
                return v == target;
            });
            EXPECT_EQ(it - values.begin(), target) << length << " " << target;
            std::vector<int> expected;
            // With length 4, target 2 expects 0, 1, 2 and target 4 expects 0 to 3. With length 0
            // the bound is -1 and nothing is expected.
            for (int i = 0; i <= std::min(target, length - 1); ++i) expected.push_back(i);
            EXPECT_EQ(tested, expected);
        }
    }
}

// A class test over a table of 256 masks, as the wide character-type facet
// uses it: characters outside 0..255 belong to no class, so the negation
// holds for them.
struct MaskTest {
    // The range tests must come before the lookup: && stops at the first false, so 256 or -1 never
    // indexes the table.
    bool operator()(wchar_t c) const { return c >= 0 && c <= 255 && (table_[c] & mask_) != 0; }
    unsigned short mask_;
    const unsigned short* table_;
};

TEST(Algorithm, NegatedPredicateFindsTheFirstElementOutsideTheClass) {
    unsigned short table[256] = {};
    for (int c = '0'; c <= '9'; ++c) table[c] = 4;
    const MaskTest digit{4, table};
    const auto notDigit = ubxc::not1(digit);
    struct Case {
        wchar_t c;
        bool inClass;
    };
    for (const Case& k : {Case{L'5', true}, Case{L'a', false}, Case{wchar_t(256), false}, Case{wchar_t(-1), false},
                          Case{wchar_t(0x10030), false}}) {
        EXPECT_EQ(digit(k.c), k.inClass) << int(k.c);
        EXPECT_EQ(notDigit(k.c), !k.inClass) << int(k.c);
    }
    // The literal is split so that the 6 is not read as another hex digit of \x130. Positions 0 to
    // 4 are digits, 5 is the character 0x130 and 6 is '6'. The second search below covers just the
    // five digits and so returns its own end, also 5.
    const std::wstring text = L"12345\x130" L"6";
    EXPECT_EQ(ubxc::impl::find_if(text.begin(), text.end(), notDigit) - text.begin(), 5);
    EXPECT_EQ(ubxc::impl::find_if(text.begin(), text.begin() + 5, notDigit) - text.begin(), 5);
    EXPECT_EQ(ubxc::impl::find_if(text.begin() + 5, text.end(), digit) - text.begin(), 6);
}

}  // namespace
