// Tests of permanent sub-allocators: first calls racing on several threads
// (run by the thread sanitizer build too).
#include "Grundix/Execution/PermanentSubAllocator.hpp"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

constinit Execution::PermanentSubAllocator s_Racing("racing", ubxc::vola_component_inherit);

TEST(PermanentSubAllocator, RacingFirstCallsShareOneAllocator) {
    constexpr int kThreads = 8;
    std::vector<ubxc::allocator*> seen(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) threads.emplace_back([&seen, i] { seen[i] = &s_Racing.get(); });
    for (std::thread& t : threads) t.join();
    for (ubxc::allocator* allocator : seen) EXPECT_EQ(allocator, seen[0]);
    EXPECT_EQ(&s_Racing.get(), seen[0]) << "later calls keep it";
    EXPECT_EQ(&*s_Racing.handle(), seen[0]);

    void* block = seen[0]->allocate(64);
    ASSERT_NE(block, nullptr);
    seen[0]->deallocate(block);
}

} // namespace
