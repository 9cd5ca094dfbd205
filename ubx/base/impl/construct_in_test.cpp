// Objects built in a block of an allocator: the block holds the object, and
// goes back when the allocation or the constructor fails.
#include "ubx/base/construct_in.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/support/FaultAllocator.hpp"

namespace {

struct Pair {
    Pair(int a, int b) : first(a), second(b) {
        if (a < 0) throw std::invalid_argument("negative");
    }
    int first;
    int second;
};

TEST(ConstructIn, BuildsInABlockAndGivesItBackWhenTheConstructorThrows) {
    keldor::test::FaultAllocator fa;
    Pair* p = ubxc::construct_in<Pair>(fa, 3, 4);
    EXPECT_EQ(p->first + p->second, 7);
    EXPECT_EQ(fa.liveBlocks(), 1u);
    EXPECT_GE(fa.lastRequestSize(), sizeof(Pair));
    p->~Pair();
    fa.deallocate(p);

    EXPECT_THROW(ubxc::construct_in<Pair>(fa, -1, 0), std::invalid_argument);
    EXPECT_EQ(fa.liveBlocks(), 0u);
    fa.failAt(1);
    EXPECT_THROW(ubxc::construct_in<Pair>(fa, 1, 2), std::bad_alloc);
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.foreignFrees(), 0u);
}

} // namespace
