// Random generator: initialisation and strength rules, output lengths, the
// folding of the entropy pool and the diagnostics of an uninitialised use.
#include "crt/sec/rng/rng.h"

#include "crt/krn/perf/pfclock.h"
#include "crt/krn/dptrc/dptrc.h"
#include "tests/support/GuardPageBuffer.hpp"

#include <gtest/gtest.h>

#include <bitset>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

class RandomGenerator : public testing::Test {
protected:
  // A preset calibration spares each test process the clock's calibration.
  static void SetUpTestSuite() { pfset_adjust(10, 0); }
};

// Runs first, while the generator of this process is not initialised.
TEST_F(RandomGenerator, UseBeforeInitialisationIsRefusedAndTraced)
{
  ASSERT_EQ(0, iRng_GetPrngInitialized());
  FILE* trace = std::tmpfile();
  ASSERT_NE(nullptr, trace);
  Rng_SetTracefile(trace);
  const int savedLevel = ct_level;
  ct_level = 1;
  unsigned char buf[16] = {0};
  EXPECT_EQ(1u, Rng_PseudoRandom(buf, sizeof buf));
  EXPECT_EQ(1u, iRng_SetPrngStrength(99));
  EXPECT_EQ(0u, iRng_GetPrngStrength());
  ct_level = savedLevel;
  Rng_SetTracefile(nullptr);
  std::rewind(trace);
  char text[256] = {0};
  ASSERT_GT(std::fread(text, 1, sizeof text - 1, trace), 0u);
  std::fclose(trace);
  EXPECT_NE(nullptr, std::strstr(text, "Rng_PseudoRandom() The Pseudo-RNG was not initialized.")) << text;
}

TEST_F(RandomGenerator, StrengthIsClampedAndOnlyRaisedOnRequest)
{
  Rng_PseudoRandomInit(10, 0);
  EXPECT_EQ(1, iRng_GetPrngInitialized());
  EXPECT_LE(40u, iRng_GetPrngStrength());
  Rng_PseudoRandomInit(40, 1);  // forced refill sets the strength to the request
  EXPECT_EQ(40u, iRng_GetPrngStrength());
  Rng_PseudoRandomInit(1000, 0);
  EXPECT_EQ(256u, iRng_GetPrngStrength());
  EXPECT_EQ(0u, iRng_SetPrngStrength(128));
  EXPECT_EQ(128u, iRng_GetPrngStrength());

  // The convenience routine does not initialise again once 128 bits are reached:
  // the entropy pool keeps growing instead of being folded and emptied.
  unsigned char buf[1024];
  ASSERT_EQ(0u, Rng_PseudoRandomConvenience(buf, sizeof buf));  // 64 steps
  uint32_t before = iRng_EntropyPoolCount();
  EXPECT_GE(before, 32u);
  ASSERT_EQ(0u, Rng_PseudoRandomConvenience(buf, 16));
  EXPECT_GE(iRng_EntropyPoolCount(), before);
  Rng_PseudoRandomInit(200, 0);
  EXPECT_EQ(200u, iRng_GetPrngStrength());
  EXPECT_EQ(0u, iRng_EntropyPoolCount());  // refilled and folded in
}

TEST_F(RandomGenerator, FillsExactlyTheRequestedBytes)
{
  Rng_PseudoRandomInit(128, 0);
  for (std::size_t n : {1u, 15u, 16u, 17u, 40u, 1000u}) {
    keldor::test::GuardPageBuffer buf(n);  // a byte too many faults
    std::memset(buf.data(), 0, n);
    ASSERT_EQ(0u, Rng_PseudoRandom(buf.data(), static_cast<uint32_t>(n)));
    if (n >= 16) {
      EXPECT_NE(std::vector<unsigned char>(n, 0), std::vector<unsigned char>(buf.begin(), buf.end()));
    }
  }
  unsigned char none = 0x5A;
  EXPECT_EQ(0u, Rng_PseudoRandom(&none, 0));
  EXPECT_EQ(0x5A, none);
}

TEST_F(RandomGenerator, OutputLooksUniformAndDoesNotRepeat)
{
  Rng_PseudoRandomInit(128, 0);
  std::vector<unsigned char> data(65536);
  ASSERT_EQ(0u, Rng_PseudoRandom(data.data(), static_cast<uint32_t>(data.size())));
  std::size_t ones = 0;
  for (unsigned char b : data) {
    ones += std::bitset<8>(b).count();
  }
  // 524,288 bits: the count of ones lies within seven standard deviations (362).
  EXPECT_NEAR(262144.0, static_cast<double>(ones), 2600.0);
  std::set<std::string> blocks;
  for (std::size_t at = 0; at < data.size(); at += 16) {
    blocks.insert(std::string(reinterpret_cast<char*>(&data[at]), 16));
  }
  EXPECT_EQ(data.size() / 16, blocks.size());
}

TEST_F(RandomGenerator, EntropyPoolIsFoldedAtHalfFull)
{
  Rng_PseudoRandomInit(256, 1);
  ASSERT_EQ(0u, iRng_EntropyPoolCount());
  unsigned char buf[16];
  uint32_t previous = 0;
  bool folded = false;
  for (int step = 0; step < 300 && !folded; step++) {
    ASSERT_EQ(0u, Rng_PseudoRandom(buf, 16));
    uint32_t count = iRng_EntropyPoolCount();
    if (count < previous) {
      EXPECT_EQ(128u, previous);  // the step that found 128 values folded them first
      EXPECT_LE(count, 1u);
      EXPECT_GE(step, 254);
      folded = true;
    }
    previous = count;
  }
  EXPECT_TRUE(folded);
  EXPECT_EQ(256u, iRng_GetPrngStrength());
}

TEST_F(RandomGenerator, RealRandomBytes)
{
  unsigned char untouched = 0x33;
  EXPECT_EQ(0u, Rng_RealRandom(&untouched, 0));
  EXPECT_EQ(0x33, untouched);
  keldor::test::GuardPageBuffer a(37);
  keldor::test::GuardPageBuffer b(37);
  ASSERT_EQ(0u, Rng_RealRandom(a.data(), 37));
  ASSERT_EQ(0u, Rng_RealRandom(b.data(), 37));
  EXPECT_NE(0, std::memcmp(a.data(), b.data(), 37));
}

int failingSource(void*, size_t) { return -1; }

TEST_F(RandomGenerator, FailingSystemSourceIsReportedNotHidden)
{
  iRng_SetSystemSource(failingSource);
  Rng_PseudoRandomInit(128, 1);
  EXPECT_EQ(0, iRng_GetPrngInitialized());
  unsigned char buf[16];
  EXPECT_EQ(1u, Rng_PseudoRandom(buf, sizeof buf));
  EXPECT_EQ(1u, Rng_PseudoRandomConvenience(buf, sizeof buf));
  EXPECT_EQ(2u, Rng_RealRandom(buf, sizeof buf));
  iRng_SetSystemSource(nullptr);
  EXPECT_EQ(0u, Rng_PseudoRandomConvenience(buf, sizeof buf));
  EXPECT_EQ(0u, Rng_RealRandom(buf, sizeof buf));
}

}  // namespace
