// Clock module: slots, environment choice, the fine and nanosecond clocks
// against clock_gettime, wrap-around differences and the calibration.
#include "crt/krn/perf/pfclock.h"

#include "crt/krn/perf/pfclock_internal.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

uint64_t monotonicNanoseconds()
{
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
}

// Runs first so that the statistic slot is still empty in this process.
TEST(ClockSlots, EmptySlotsReportTimeOfDayAndSettersFollowTheTypes)
{
  EXPECT_EQ(PF_GETTIMEOFDAY, PfGetStatisticClock());
  EXPECT_EQ(PF_GETTIMEOFDAY, PfGetRuntimeClock());
  EXPECT_EQ(0, PfSetStatisticClock(PF_QEV_CLOCK));
  EXPECT_EQ(PF_QEV_CLOCK, PfGetStatisticClock());
  EXPECT_EQ(0, PfSetStatisticClock(PF_DEFAULT_CLOCK));  // changes nothing
  EXPECT_EQ(PF_QEV_CLOCK, PfGetStatisticClock());
  EXPECT_EQ(0, PfSetStatisticClock(PF_GETTIMEOFDAY));
  EXPECT_EQ(PF_GETTIMEOFDAY, PfGetStatisticClock());
  EXPECT_EQ(0, PfSetRuntimeClock(PF_DEFAULT_CLOCK));    // the fine clock
  EXPECT_EQ(PF_QEV_CLOCK, PfGetRuntimeClock());
  EXPECT_EQ(0, PfSetRuntimeClock(PF_GETTIMEOFDAY));
  EXPECT_EQ(PF_GETTIMEOFDAY, PfGetRuntimeClock());
  EXPECT_EQ(0u, PfRuntimeClock(7));
}

TEST(ClockSlots, EnvironmentChoosesTheClock)
{
  struct Case {
    const char* value;  // null: unset
    PF_CLOCK_FUNC clock;
    const char* message;
  } cases[] = {
      {nullptr, pfclock1, ""},
      {"qev_clock", pfclock1, ""},
      {"gettimeofday", pfclock2, ""},
      {"GETTIMEOFDAY", pfclock1, "*** ERROR => bad PFSTATCLOCK variable >GETTIMEOFDAY<\n"},
      {"", pfclock1, "*** ERROR => bad PFSTATCLOCK variable ><\n"},
  };
  for (const auto& c : cases) {
    if (c.value == nullptr) {
      unsetenv("PFSTATCLOCK");
    } else {
      setenv("PFSTATCLOCK", c.value, 1);
    }
    testing::internal::CaptureStderr();
    PF_CLOCK_FUNC chosen = PfGetDefClockOrEnv("PFSTATCLOCK", PF_DEF_STATISTIC_USAGE);
    EXPECT_EQ(c.message, testing::internal::GetCapturedStderr());
    EXPECT_EQ(c.clock, chosen) << (c.value ? c.value : "unset");
  }
  unsetenv("PFSTATCLOCK");
}

TEST(ClockSlots, SetClockZeroChangesNothing)
{
  ASSERT_EQ(0, PfSetClock(PF_GETTIMEOFDAY));
  EXPECT_EQ(0, PfSetClock(PF_DEFAULT_CLOCK));
  timeval tv;
  gettimeofday(&tv, nullptr);
  uint32_t expected = static_cast<uint32_t>(static_cast<uint64_t>(tv.tv_sec) * 1000000u + tv.tv_usec);
  EXPECT_LT(pfclock() - expected, 100000u);  // still the time of day (wraps like it)
}

TEST(Clocks, TimeOfDayClocks)
{
  timeval before;
  gettimeofday(&before, nullptr);
  uint32_t seconds = 0;
  uint32_t micros = 0;
  pfclock3(&seconds, &micros);
  uint32_t reading = pfclock2();
  timeval after;
  gettimeofday(&after, nullptr);
  EXPECT_GE(seconds, static_cast<uint32_t>(before.tv_sec));
  EXPECT_LE(seconds, static_cast<uint32_t>(after.tv_sec));
  EXPECT_LT(micros, 1000000u);
  uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(before.tv_sec) * 1000000u + before.tv_usec);
  EXPECT_LE(reading - low, timeval_diff(&before, &after));
}

TEST(Clocks, NanosecondAndFineClockFollowTheMonotonicClock)
{
  pfset_adjust(10, 0);  // skip the calibration; the clock is still selected
  unsetenv("PFCLOCK");
  uint64_t before = monotonicNanoseconds();
  uint64_t nano = pfnanoclock();
  uint32_t fine = pfclock1();
  uint64_t after = monotonicNanoseconds();
  EXPECT_GE(nano, before);
  EXPECT_LE(nano, after);
  EXPECT_LE(static_cast<uint32_t>(before / 1000), fine);
  EXPECT_GE(static_cast<uint32_t>(after / 1000), fine);
  timespec res;
  clock_getres(CLOCK_MONOTONIC, &res);
  EXPECT_EQ(static_cast<uint64_t>(res.tv_nsec), PfNanoClockResolution());
  EXPECT_EQ(18446744073u, PfNanoClockInterval());
  EXPECT_EQ(4294u, PfClock1Interval());
  EXPECT_EQ(4294u, PfIntervalSize(PF_QEV_CLOCK));
  EXPECT_EQ(4294u, PfIntervalSize(PF_GETTIMEOFDAY));
  EXPECT_EQ(4294u, PfClock2Interval());
  EXPECT_EQ(0u, PfIntervalSize(5));
}

TEST(Clocks, WrapAroundDifferences)
{
  struct Case {
    uint32_t earlier;
    uint32_t later;
    uint32_t diff;
  } cases[] = {
      {5, 10, 5},
      {10, 5, 0},                   // 4,294,967,291 ticks: treated as a clock going back
      {4294967290u, 5, 11},
      {0, 4293967295u, 4293967295u},
      {0, 4293967296u, 0},          // 2^32 - 10^6 and more is no elapsed time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.diff, pfclock_diff(c.earlier, c.later)) << c.earlier << " -> " << c.later;
  }
  timeval a{100, 999999};
  timeval b{101, 1};
  EXPECT_EQ(2u, timeval_diff(&a, &b));
}

TEST(Clocks, ElapsedTimeCounters)
{
  PfSetRuntimeClock(PF_GETTIMEOFDAY);
  uint32_t elapsed = 99;
  EXPECT_EQ(0, PfTime(PF_DEFAULT_CLOCK, &elapsed));
  EXPECT_EQ(0u, elapsed);  // first reading
  delay_usec(2000);
  EXPECT_EQ(0, PfTime(PF_DEFAULT_CLOCK, &elapsed));
  EXPECT_GE(elapsed, 2000u);
  EXPECT_LT(elapsed, 2000000u);

  uint32_t counter = 0;
  EXPECT_EQ(0, PfTime2(PF_GETTIMEOFDAY, &counter, &elapsed));
  EXPECT_EQ(0u, elapsed);
  EXPECT_NE(0u, counter);
  counter -= 500;
  EXPECT_EQ(0, PfTime2(PF_GETTIMEOFDAY, &counter, &elapsed));
  EXPECT_GE(elapsed, 500u);
  EXPECT_LT(elapsed, 1000000u);
}

TEST(Clocks, AdjustmentValuesAndGetters)
{
  EXPECT_EQ(0, pfset_adjust(25, 14));
  EXPECT_EQ(3u, pfget1_clks_per_mu());
  EXPECT_EQ(25u, pfget2_clks_per_mu10());
  EXPECT_EQ(1u, pfget3_clk_null_time());
  EXPECT_EQ(14u, pfget4_clk_null_time10());
  uint32_t a = 0;
  uint32_t b = 0;
  EXPECT_EQ(0, pfget5_adjust(&a, &b));
  EXPECT_EQ(3u, a);
  EXPECT_EQ(1u, b);
  EXPECT_EQ(0, pfget6_adjust10(&a, &b));
  EXPECT_EQ(25u, a);
  EXPECT_EQ(14u, b);
  pfset_adjust(10, 0);
}

TEST(Clocks, CalibrationOfTheMonotonicClock)
{
  unsetenv("PFCLOCK");
  PfSetClock(PF_QEV_CLOCK);
  uint32_t perMu10 = 0;
  uint32_t null10 = 99;
  ASSERT_EQ(0, pfinit_clock(&perMu10, &null10));
  EXPECT_EQ(10u, perMu10);  // one tick per microsecond
  EXPECT_LT(null10, 80u);
  EXPECT_EQ(4294967295u, max_pfclock_val);
}

int failingReader(clockid_t, timespec*)
{
  errno = EINVAL;
  return -1;
}

int refusingCpuClock(pid_t, clockid_t*) { return ENOENT; }

int monotonicOnlyReader(clockid_t id, timespec* ts)
{
  return id == CLOCK_MONOTONIC ? clock_gettime(id, ts) : -1;
}

TEST(ClockSelection, OrderExclusionsAndNoClockIsAnErrorNotAnExit)
{
  unsetenv("PFCLOCK");
  testing::internal::CaptureStderr();
  EXPECT_EQ(-1, iPf_ChoosePosixClock(failingReader, clock_getcpuclockid));
  EXPECT_EQ("POSIX_CLOCK: NO POSIX CLOCK FOUND.\n", testing::internal::GetCapturedStderr());

  // The CPU-time clock is taken only when PFCLOCK asks for it.
  EXPECT_EQ(static_cast<int>(CLOCK_MONOTONIC), iPf_ChoosePosixClock(clock_gettime, clock_getcpuclockid));
  setenv("PFCLOCK", "QEV_Clock", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(static_cast<int>(CLOCK_PROCESS_CPUTIME_ID), iPf_ChoosePosixClock(clock_gettime, clock_getcpuclockid));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("PFCLOCK=qev_clock"));
  testing::internal::CaptureStderr();
  EXPECT_EQ(static_cast<int>(CLOCK_MONOTONIC), iPf_ChoosePosixClock(clock_gettime, refusingCpuClock));
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find("not to use the fastest CPU clock (2)"));
  unsetenv("PFCLOCK");
  EXPECT_EQ(static_cast<int>(CLOCK_MONOTONIC), iPf_ChoosePosixClock(monotonicOnlyReader, clock_getcpuclockid));
}

}  // namespace
