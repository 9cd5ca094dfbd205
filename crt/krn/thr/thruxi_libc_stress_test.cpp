// Thread-safe replacements called from several threads at once: each
// thread sees only its own results. Run under ThreadSanitizer.
#include "crt/krn/thr/thruxi_libc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(ThrReplacementsStress, ResultsNeverMix)
{
    // Naming an operation of the replacements' object links it in, so the
    // names below are the replacements even where a sanitizer runtime also
    // defines them.
    ASSERT_NE(ThrIGlobGet(), nullptr);
    constexpr int kThreads = 4;
    constexpr int kRounds = 500;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t, &mismatches] {
            for (int i = 0; i < kRounds; ++i) {
                time_t when = 86400 * (t * 1000 + i);
                tm* broken = gmtime(&when);
                tm expected{};
                gmtime_r(&when, &expected);
                if (broken == nullptr || broken->tm_yday != expected.tm_yday || broken->tm_year != expected.tm_year)
                    ++mismatches;
                char text[16], token[16];
                snprintf(text, sizeof text, "t%d,x", t);
                snprintf(token, sizeof token, "t%d", t);
                const char* first = strtok(text, ",");
                if (first == nullptr || strcmp(first, token) != 0)
                    ++mismatches;
            }
        });
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
