// Random generator shared by several threads: the guarded state hands every
// thread distinct bytes and initialisations may race with steps.
#include "crt/sec/rng/rng.h"

#include "crt/krn/perf/pfclock.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(RandomGeneratorThreads, ConcurrentDrawsNeverRepeat)
{
  pfset_adjust(10, 0);
  constexpr int kThreads = 4;
  constexpr int kDraws = 500;
  std::vector<std::vector<std::string>> results(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t, &results] {
      for (int i = 0; i < kDraws; i++) {
        unsigned char buf[16];
        ASSERT_EQ(0u, Rng_PseudoRandomConvenience(buf, sizeof buf));
        results[t].emplace_back(reinterpret_cast<char*>(buf), sizeof buf);
        if (i % 100 == 0) {
          Rng_PseudoRandomInit(64, 1);  // forced refills interleave with other threads' steps
        }
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  std::set<std::string> all;
  for (const auto& r : results) {
    all.insert(r.begin(), r.end());
  }
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kDraws), all.size());
}

}  // namespace
