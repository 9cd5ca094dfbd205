/*
 * Checks ubxc::vector for growth arithmetic, aliasing arguments, element conversion, allocator
 * placement and behaviour under failure, partly with std::vector as the reference. A vector refers
 * to the allocator it was given rather than owning a copy, so the tests declare the allocator
 * first and let it outlive the vector. FailingAllocator counts live blocks and can be told to
 * fail; Counted does the same for element copies through static state, which has to be disarmed
 * again before other code copies elements. Capacities are compared exactly, so a change to the
 * growth rule breaks several tests at once.
 */
#include "ubx/ext/vector.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "ubx/base/new.hpp"
#include "ubx/ext/container_testing.hpp"

namespace {

using ubxc::vector;
using ubxc::test::Counted;
using ubxc::test::FailingAllocator;

TEST(Vector, CapacityGrowsAsSizePlusMaxOfSizeAndCount) {
    FailingAllocator alloc;
    vector<int> v(alloc);
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(v.capacity(), 0u);
    std::vector<std::size_t> seen;
    for (int i = 0; i < 9; ++i) {
        // Growth happens only when the vector is full: sizes 0, 1, 2, 4 and 8 give 0+1, 1+1, 2+2,
        // 4+4 and 8+8, which is the list 1, 2, 4, 8, 16 with the repeats in between.
        v.push_back(i);
        seen.push_back(v.capacity());
    }
    EXPECT_EQ(seen, (std::vector<std::size_t>{1, 2, 4, 4, 8, 8, 8, 8, 16}));

    struct Case {
        std::size_t size, capacity, inserted, expected;
    };
    // In order: 3 + max(3, 10) = 13, where the count wins; 3 + max(3, 2) = 6, where the size wins;
    // 3 + 1 fits in 4, so nothing grows; 0 + max(0, 5) = 5 from an empty vector.
    for (const Case& c : {Case{3, 4, 10, 13}, Case{3, 3, 2, 6}, Case{3, 4, 1, 4}, Case{0, 0, 5, 5}}) {
        vector<int> w(alloc);
        w.reserve(c.capacity);
        for (std::size_t i = 0; i < c.size; ++i) w.push_back(int(i));
        ASSERT_EQ(w.capacity(), c.capacity);
        // An empty vector has no begin() + 1, so that case inserts at the end.
        w.insert(c.size >= 1 ? w.begin() + 1 : w.end(), c.inserted, 7);
        EXPECT_EQ(w.capacity(), c.expected) << c.size << "+" << c.inserted;
        EXPECT_EQ(w.size(), c.size + c.inserted);
    }
}

TEST(Vector, PushBackOfOwnElementWhenFullAppendsACorrectCopy) {
    FailingAllocator alloc;
    vector<std::string> v(alloc);
    v.push_back("first element, long enough to live on the heap");
    v.push_back("second");
    // Capacities go 1, 2, so two elements fill the vector and the next push_back has to move to a
    // new block. Without this the aliasing case would not be reached.
    ASSERT_EQ(v.size(), v.capacity());
    // The argument refers into the block that growth replaces, so the new element has to be built
    // before the old ones are moved from or destroyed.
    v.push_back(v[0]);
    EXPECT_EQ(v[2], "first element, long enough to live on the heap");
}

TEST(Vector, FillWithOwnElementInsertsItsValueFromBeforeTheInsertion) {
    FailingAllocator alloc;
    // Three elements follow the insertion point, so the counts cover a gap shorter than that tail,
    // equal to it and longer than it.
    for (std::size_t count : {1u, 2u, 3u, 5u}) {
        vector<std::string> v(alloc);
        v.reserve(20);  // in-place paths
        for (const char* s : {"a", "b", "c", "d"}) v.push_back(s);
        // The argument is itself shifted by the insertion. With count 1, slot 2 holds "b" after
        // the shift, so reading v[2] late would insert "b" instead of "c".
        v.insert(v.begin() + 1, count, v[2]);
        std::vector<std::string> expected{"a"};
        expected.insert(expected.end(), count, "c");
        expected.insert(expected.end(), {"b", "c", "d"});
        EXPECT_EQ(std::vector<std::string>(v.begin(), v.end()), expected) << count;
    }
}

TEST(Vector, RangeOfAnotherElementTypeIsConvertedElementByElement) {
    // 32-bit values into a 64-bit vector, with and without growth, at the
    // end and in the middle; std::vector is the oracle.
    const std::int32_t source[] = {-1, 2147483647, -5, 7};
    struct Case {
        std::size_t capacity, position;
    };
    // Capacity 3 forces growth to 3 + max(3, 4) = 7, while 16 takes the seven elements in place.
    // Position 3 is the end; positions 1 and 0 leave tails of two and three elements, both shorter
    // than the four inserted.
    for (const Case& c : {Case{3, 3}, Case{3, 1}, Case{16, 3}, Case{16, 1}, Case{16, 0}}) {
        FailingAllocator alloc;
        vector<std::int64_t> mine(alloc);
        mine.reserve(c.capacity);
        std::vector<std::int64_t> theirs = {10, 20, 30};
        for (std::int64_t value : theirs) mine.push_back(value);
        mine.insert(mine.begin() + c.position, std::begin(source), std::end(source));
        theirs.insert(theirs.begin() + c.position, std::begin(source), std::end(source));
        EXPECT_EQ(std::vector<std::int64_t>(mine.begin(), mine.end()), theirs)
            << "capacity " << c.capacity << ", position " << c.position;
    }
}

TEST(Vector, AssignmentReallocatesToExactSizeOrKeepsCapacity) {
    FailingAllocator alloc;
    vector<int> small(alloc), large(alloc);
    for (int i = 0; i < 3; ++i) small.push_back(i);
    for (int i = 0; i < 11; ++i) large.push_back(i);
    vector<int> target(small, alloc);
    // small has capacity 4 after three pushes, yet the copy takes only the 3 it needs; likewise
    // large holds 16 and the assignment below takes 11.
    EXPECT_EQ(target.capacity(), 3u);
    target = large;
    EXPECT_EQ(target.capacity(), 11u);
    target = small;
    EXPECT_EQ(target.capacity(), 11u);
    EXPECT_EQ(target.size(), 3u);
    // Self-assignment must not destroy the elements before they are read.
    target = target;
    EXPECT_EQ(target.size(), 3u);
}

TEST(Vector, SwapAcrossAllocatorsKeepsEachVectorsStorageInItsOwnAllocator) {
    FailingAllocator first, second;
    vector<std::string> a(first), b(second);
    for (int i = 0; i < 5; ++i) a.push_back(std::to_string(i));
    b.push_back("x");
    a.swap(b);
    EXPECT_EQ(&a.get_allocator(), &first);
    EXPECT_EQ(&b.get_allocator(), &second);
    // a had grown to capacity 8, but its contents arrive in b at exactly 5: with different
    // allocators the elements go into new blocks of exact size instead of the block pointers being
    // exchanged.
    EXPECT_EQ(a.capacity(), 1u);
    EXPECT_EQ(b.capacity(), 5u);
    EXPECT_EQ(a[0], "x");
    EXPECT_EQ(b[4], "4");
    // One block per allocator means the old blocks were given back. The strings use the standard
    // allocator, so their characters do not count here.
    EXPECT_EQ(first.liveBlocks(), 1u);
    EXPECT_EQ(second.liveBlocks(), 1u);
}

// Elements that take their allocator when copied are copied onto the
// vector's allocator by every copying operation, also when their layout
// would allow a plain memory copy.
TEST(Vector, CopiesOfAllocatorAwareElementsLandOnTheVectorsAllocator) {
    using ubxc::test::AwareValue;
    using Op = void (*)(vector<AwareValue>& target, const vector<AwareValue>& source);
    // Each operation starts with an empty target and has to leave the five source elements in it,
    // in order, since the loop below checks them all the same way.
    const std::pair<const char*, Op> ops[] = {
        {"copy", [](vector<AwareValue>& t, const vector<AwareValue>& s) { vector<AwareValue> c(s, t.get_allocator()); t.swap(c); }},
        {"assign", [](vector<AwareValue>& t, const vector<AwareValue>& s) { t = s; }},
        {"swap", [](vector<AwareValue>& t, const vector<AwareValue>& s) {
             // Built on the source's allocator, so that the swap crosses allocators, unlike the
             // one in "copy".
             vector<AwareValue> other(s, s.get_allocator());
             t.swap(other);
         }},
        {"insert range", [](vector<AwareValue>& t, const vector<AwareValue>& s) { t.insert(t.end(), s.begin(), s.end()); }},
        {"push_back", [](vector<AwareValue>& t, const vector<AwareValue>& s) {
             for (const AwareValue& v : s) t.push_back(v);
         }},
        {"reserve", [](vector<AwareValue>& t, const vector<AwareValue>& s) {
             for (const AwareValue& v : s) t.push_back(v);
             // Five pushes give capacity 8, so this relocates elements that are already in place.
             t.reserve(100);
         }},
    };
    FailingAllocator sourceAlloc, targetAlloc;
    vector<AwareValue> source(sourceAlloc);
    // The source elements sit on sourceAlloc; a byte copy would carry that address into the target
    // and fail the placedOn check.
    for (int i = 0; i < 5; ++i) source.push_back(AwareValue(i, sourceAlloc));
    for (const auto& [name, op] : ops) {
        vector<AwareValue> target(targetAlloc);
        op(target, source);
        ASSERT_EQ(target.size(), 5u) << name;
        for (std::size_t i = 0; i < target.size(); ++i) {
            EXPECT_EQ(target[i].value, static_cast<int>(i)) << name;
            EXPECT_EQ(target[i].placedOn, &targetAlloc) << name << " element " << i;
        }
    }
}

TEST(Vector, AtChecksTheIndexResizeAndClear) {
    FailingAllocator alloc;
    vector<int> v(alloc);
    for (int i = 0; i < 4; ++i) v.push_back(i * 10);
    EXPECT_EQ(v.at(3), 30);
    EXPECT_ANY_THROW(v.at(4));
    const std::size_t capacity = v.capacity();
    v.resize(4);
    EXPECT_EQ(v.size(), 4u);
    v.resize(2);
    EXPECT_EQ(v.size(), 2u);
    // Shrinking to 2 kept the capacity of 4, so growing to 5 adds three elements and must
    // reallocate.
    v.resize(5, 9);
    EXPECT_EQ(v[4], 9);
    EXPECT_EQ(v.capacity(), capacity + 1);  // 2 + max(2, 3)
    // clear(false) drops the elements and keeps the block; clear(true) also returns the block to
    // the allocator.
    v.clear(false);
    EXPECT_EQ(v.capacity(), capacity + 1);
    EXPECT_TRUE(v.empty());
    EXPECT_NE(v.data(), nullptr);
    v.clear(true);
    EXPECT_EQ(v.data(), nullptr);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// Random operations applied to a ubxc::vector and a std::vector alike.
TEST(Vector, RandomOperationsMatchStdVector) {
    FailingAllocator alloc;
    // The fixed seed repeats the same sequence, so a reported step can be reproduced.
    std::mt19937 rng(12345);
    vector<Counted> mine(alloc);
    std::vector<int> theirs;
    for (int step = 0; step < 4000; ++step) {
        const int value = int(rng() % 1000);
        // Runs from 0 to size inclusive, so insertions also land at the end.
        const std::size_t pos = theirs.empty() ? 0 : rng() % (theirs.size() + 1);
        switch (rng() % 7) {
            case 0:
            case 1:
                mine.push_back(Counted(value));
                theirs.push_back(value);
                break;
            case 2: {
                const std::size_t n = rng() % 5;
                mine.insert(mine.begin() + pos, n, Counted(value));
                theirs.insert(theirs.begin() + pos, n, value);
                break;
            }
            case 3: {
                std::vector<Counted> range;
                for (std::size_t i = 0; i < rng() % 6; ++i) range.push_back(Counted(value + int(i)));
                mine.insert(mine.begin() + pos, range.begin(), range.end());
                // Inserts one by one at pos plus the element's index in range, which keeps the
                // order of the range.
                for (const Counted& c : range) theirs.insert(theirs.begin() + pos + (&c - range.data()), c.value);
                break;
            }
            case 4:
                if (pos < theirs.size()) {
                    // end may equal pos, which makes an empty erase, or the size, which erases the
                    // whole tail.
                    const std::size_t end = pos + rng() % (theirs.size() - pos + 1);
                    mine.erase(mine.begin() + pos, mine.begin() + end);
                    theirs.erase(theirs.begin() + pos, theirs.begin() + end);
                }
                break;
            case 5: {
                const std::size_t n = rng() % 40;
                mine.resize(n, Counted(value));
                theirs.resize(n, value);
                break;
            }
            case 6:
                if (!theirs.empty()) {
                    const std::size_t from = rng() % theirs.size();
                    mine.insert(mine.begin() + pos, mine[from]);  // aliasing insert
                    // The conversion to int makes a separate value, so the reference side does not
                    // depend on aliasing.
                    theirs.insert(theirs.begin() + pos, int(theirs[from]));
                }
                break;
        }
        ASSERT_EQ(mine.size(), theirs.size()) << "step " << step;
        for (std::size_t i = 0; i < theirs.size(); ++i) ASSERT_EQ(mine[i].value, theirs[i]) << step;
    }
    mine.clear(true);
    EXPECT_EQ(Counted::live(), 0);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// Counts whose grown capacity (size + max(size, n)) leaves the size type
// are refused like any count beyond the largest: bad_alloc, vector unchanged.
TEST(Vector, GrowthPastTheSizeTypeThrowsBadAlloc) {
    FailingAllocator alloc;
    vector<int> v(alloc);
    v.push_back(1);
    v.push_back(2);
    const std::size_t max = ~std::size_t{0};
    // With a 64-bit size type and 4-byte int, 2 + max and 2 + (max - 1) wrap to 1 and 0. The
    // smaller counts pass that sum but overflow in bytes: max / 4 + 1 is 2^62, and (2^62 + 2) * 4
    // wraps to 8, a request that would succeed if the limit were not checked first.
    for (std::size_t n : {max, max - 1, max / 2, max / 4 + 1}) {
        EXPECT_THROW(v.insert(v.end(), n, 7), ubxc::bad_alloc) << n;
        EXPECT_THROW(v.resize(n, 7), ubxc::bad_alloc) << n;
        ASSERT_EQ(v.size(), 2u);
        EXPECT_EQ(v.capacity(), 2u);
        EXPECT_EQ(v[0], 1);
        EXPECT_EQ(v[1], 2);
    }
    v.clear(true);
    EXPECT_EQ(alloc.liveBlocks(), 0u);
}

// Every allocation and every element copy of a growing operation is made to
// fail in turn: the vector is unchanged and nothing leaks.
TEST(Vector, GrowthIsAllOrNothing) {
    using Op = void (*)(vector<Counted>&, const vector<Counted>&);
    // Each operation runs on a vector of four elements with capacity 4, so each needs a new block;
    // the second also takes its argument from the block being replaced.
    const Op ops[] = {
        [](vector<Counted>& v, const vector<Counted>&) { v.push_back(Counted(99)); },
        [](vector<Counted>& v, const vector<Counted>&) { v.push_back(v[1]); },
        [](vector<Counted>& v, const vector<Counted>&) { v.insert(v.begin() + 1, 6, Counted(5)); },
        [](vector<Counted>& v, const vector<Counted>& src) {
            v.insert(v.begin() + 2, src.begin(), src.end());
        },
        [](vector<Counted>& v, const vector<Counted>& src) { v = src; },
        [](vector<Counted>& v, const vector<Counted>&) { v.reserve(50); },
    };
    FailingAllocator sourceAlloc;
    vector<Counted> source(sourceAlloc);
    for (int i = 0; i < 9; ++i) source.push_back(Counted(100 + i));
    for (std::size_t op = 0; op < std::size(ops); ++op) {
        // Operations that make fewer than failAt allocations or copies simply succeed in the later
        // rounds.
        for (int failAt = 1; failAt < 12; ++failAt) {
            for (bool failCopy : {false, true}) {
                FailingAllocator alloc;
                bool failed = false;
                {
                    vector<Counted> v(alloc);
                    for (int i = 0; i < 4; ++i) v.push_back(Counted(i));
                    // The address shows that a failed operation left the original block in use,
                    // not an equal copy of it.
                    const int* before = &v[0].value;
                    // Armed only after the setup pushes, which allocate and copy too. 0 disarms
                    // the allocator and -1 the copies, so one kind of failure is tested at a time.
                    alloc.failAt(failCopy ? 0 : failAt);
                    Counted::failAfter(failCopy ? failAt : -1);
                    try {
                        ops[op](v, source);
                    } catch (...) {
                        failed = true;
                        EXPECT_EQ(v.size(), 4u) << op << " " << failAt;
                        EXPECT_EQ(&v[0].value, before);
                        for (int i = 0; i < 4; ++i) EXPECT_EQ(v[i].value, i);
                    }
                    Counted::failAfter(-1);
                    alloc.failAt(0);
                }
                // The inner scope has ended, so v is destroyed and a block still live here was
                // leaked by the operation.
                EXPECT_EQ(alloc.liveBlocks(), 0u) << op << " " << failAt;
                // The first allocation or copy must fail for each operation; otherwise the checks
                // in the catch block would never have run.
                if (failAt == 1) {
                    EXPECT_TRUE(failed) << "operation " << op << " never failed";
                }
            }
        }
    }
    // The source elements count as live as well and have to go before the total can be 0.
    source.clear(true);
    EXPECT_EQ(Counted::live(), 0);
}

}  // namespace
