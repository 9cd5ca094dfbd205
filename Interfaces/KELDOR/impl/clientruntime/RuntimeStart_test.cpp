// The process-wide runtime started from several threads at once: one
// runtime, one fork handler, one single-threaded wrapper.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/clientruntime/SingleThreadClientRuntime.hpp"

namespace {

TEST(RuntimeStartTest, ManyThreadsStartOneRuntime) {
    constexpr int Threads = 8;
    std::vector<KELDOR::ClientRuntime*> runtimes(Threads);
    std::vector<KELDOR::SingleThreadClientRuntime*> singles(Threads);
    std::atomic<int> waiting{Threads};
    std::vector<std::thread> threads;
    for (int i = 0; i < Threads; ++i) {
        threads.emplace_back([&, i] {
            // All threads reach the first call together.
            waiting.fetch_sub(1);
            while (waiting.load() > 0) std::this_thread::yield();
            if (i % 2 == 0) {
                runtimes[i] = KELDOR::GetClientRuntime(nullptr, 0);
                singles[i] = KELDOR::GetSingleThreadClientRuntime(nullptr, 0);
            } else {
                singles[i] = KELDOR::GetSingleThreadClientRuntime(nullptr, 0);
                runtimes[i] = KELDOR::GetClientRuntime(nullptr, 0);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    ASSERT_NE(nullptr, runtimes[0]);
    for (int i = 0; i < Threads; ++i) {
        EXPECT_EQ(runtimes[0], runtimes[i]);
        EXPECT_EQ(singles[0], singles[i]);
    }

    // The fork handler ran once in the child: the count rose by one.
    const uint32_t before = runtimes[0]->getForkCount();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(runtimes[0]->getForkCount() == before + 1 ? 0 : 1);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(before, runtimes[0]->getForkCount());
}

} // namespace
