// Threads that find the dispatch tables unselected at the same moment: each
// call completes correctly and every table ends fully selected.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "ubx/impl/memlib/instrset.hpp"
#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/memlib_testing.hpp"
#include "ubx/impl/memlib/strncpy.hpp"

namespace ubxc::impl {
namespace {

// Each round clears the selections and holds eight threads at a spin barrier, so that their first
// calls land close together; repeating it gives rare interleavings more chances.
TEST(DispatchRace, ConcurrentFirstCallsAllSucceed) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        test::resetAllDispatch();
        std::atomic<int> ready{0};
        std::atomic<int> failures{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            // t is captured by value because the loop changes it while earlier threads run; the
            // counters are shared, and the join keeps them alive long enough.
            threads.emplace_back([t, &ready, &failures] {
                alignas(64) unsigned char src[512], dst[512];
                test::fillPattern(src, sizeof src, static_cast<unsigned>(t));
                char text[400], out[400];
                std::memset(text, 'a' + t, sizeof text);
                text[300] = '\0';
                ready.fetch_add(1);
                while (ready.load() < kThreads) std::this_thread::yield();
                // Every thread enters through a different table entry.
                memcpy_impl(dst + t, src + 2 * t + 1, 300);
                if (std::memcmp(dst + t, src + 2 * t + 1, 300) != 0) failures.fetch_add(1);
                // The ranges overlap by 297 bytes with the destination above, so a plain upward
                // copy would overwrite bytes still to be read. The check uses src, because dst + t
                // is changed here.
                memmove_impl(dst + t + 3, dst + t, 300);
                if (std::memcmp(dst + t + 3, src + 2 * t + 1, 300) != 0) failures.fetch_add(1);
                // The terminator at index 300 leaves a length of 300 - t, below the limit of 350:
                // 293 for t = 7. Comparing 301 - t bytes includes the terminator.
                if (strncpy_impl(out, text + t, 350) != static_cast<std::size_t>(300 - t)) failures.fetch_add(1);
                if (std::memcmp(out, text + t, 301 - t) != 0) failures.fetch_add(1);
            });
        }
        for (std::thread& thread : threads) thread.join();
        ASSERT_EQ(failures.load(), 0) << "round " << round;
        const CopyLoops loops = cpuHasSupplementalSSE3() ? CopyLoops::SSSE3 : CopyLoops::SSE2;
        ASSERT_EQ(memcpySelectedLoops(), loops);
        ASSERT_EQ(memmoveSelectedLoops(), loops);
        ASSERT_NE(strncpySelectedPath(), StrncpyPath::Unselected);
        if (cpuInstructionSet() >= InstrSet_AVX) {
            ASSERT_NE(strncpySelectedLoops(), StrncpyLoops::Mixed);
        }
    }
}

}  // namespace
}  // namespace ubxc::impl
