// Kernel trace from several threads at once: every caller holds the trace
// lock around its line, each thread's first line creates its record, and
// no line is torn or lost. Run under ThreadSanitizer.
#include "crt/krn/dptrc/TraceTesting.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using DpTrcStress = keldor::test::TraceTest;

TEST_F(DpTrcStress, LinesOfManyThreadsStayWhole)
{
    constexpr int kThreads = 4;
    constexpr int kLines = 300;
    FILE* a = nullptr;
    ASSERT_EQ(CTrcNewComp('a', &a, nullptr), 0);
    ASSERT_EQ(CTrcSetParam(a, CTP_LEVEL, 2), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([a, t] {
            for (int i = 0; i < kLines; ++i) {
                DpLock();
                DpTrcNoTiNoThr(a, "thread %d line %d\n", t, i);
                DpUnlock();
            }
        });
    for (auto& thread : threads)
        thread.join();
    std::istringstream in(processText());
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        if (line.rfind("A  *", 0) == 0)
            continue; // the level switch
        EXPECT_EQ(line.rfind("A  thread ", 0), 0u) << line;
        ++count;
    }
    EXPECT_EQ(count, kThreads * kLines);
}

}  // namespace
