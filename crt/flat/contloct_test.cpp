// Continuous local time against glibc's local time under Europe/Berlin
// (fall-back hour included), Australia/Lord_Howe (a half-hour shift) and UTC.
#include "crt/flat/contloct.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// 2026-10-25 01:00:00 UTC: Berlin goes from 03:00 CEST back to 02:00 CET.
constexpr time_t kBerlinSwitch = 1792890000;
// 2026-04-05 15:00:00 UTC: Lord Howe goes from 02:00 (+11) back to 01:30 (+10:30).
constexpr time_t kLordHoweSwitch = 1775314800;
// 2026-03-29 01:00:00 UTC: Berlin springs forward.
constexpr time_t kBerlinSpring = 1774746000;

std::string show(const struct tm* tm)
{
  if (tm == nullptr) {
    return "null";
  }
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", tm);
  return std::string(text) + (tm->tm_isdst > 0 ? " dst" : " std");
}

std::string glibc(time_t t)
{
  struct tm tm;
  return show(localtime_r(&t, &tm));
}

const char* offCallback(const char* name)
{
  return std::strcmp(name, CONTLOCT_PARAMETER) == 0 ? "off" : nullptr;
}

const char* otherCallback(const char*) { return "OFF"; }

class ContinuousLocalTime : public testing::Test {
protected:
  void SetUp() override { zone("Europe/Berlin"); }
  void TearDown() override
  {
    ContLoct_Init(nullptr);
    zone(nullptr);
  }
  static void zone(const char* name)
  {
    if (name == nullptr) {
      unsetenv("TZ");
    } else {
      setenv("TZ", name, 1);
    }
    tzset();
  }
};

TEST_F(ContinuousLocalTime, DoubleIntervalAroundTheFallBackHour)
{
  time_t start = 0;
  time_t end = 0;
  EXPECT_EQ(1, IsDoubleInterval_GetInterval(kBerlinSwitch + 1800, &start, &end));
  EXPECT_EQ(kBerlinSwitch - 3600, start);
  EXPECT_EQ(kBerlinSwitch + 3600, end);
  struct Case {
    time_t t;
    int inside;
  } cases[] = {{kBerlinSwitch - 3601, 0}, {kBerlinSwitch - 3600, 1}, {kBerlinSwitch - 1, 1},
               {kBerlinSwitch, 1},        {kBerlinSwitch + 3599, 1}, {kBerlinSwitch + 3600, 0},
               {kBerlinSpring - 1800, 0}, {kBerlinSpring + 1800, 0}, {7200, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.inside, IsDoubleInterval(c.t)) << c.t - kBerlinSwitch;
  }
  // Outside, the output arguments stay untouched.
  start = end = 42;
  EXPECT_EQ(0, IsDoubleInterval_GetInterval(kBerlinSwitch + 7200, &start, &end));
  EXPECT_EQ(42, start);
}

TEST_F(ContinuousLocalTime, LocalTimeRunsAtHalfSpeedInsideAndEqualsGlibcOutside)
{
  EXPECT_EQ("2026-10-25 02:45:00 dst", show(localtime_cont(kBerlinSwitch + 1800)));
  EXPECT_EQ("2026-10-25 02:15:00 dst", show(localtime_cont(kBerlinSwitch - 1800)));
  EXPECT_EQ("2026-10-25 03:00:00 std", show(localtime_cont(kBerlinSwitch + 3600)));
  EXPECT_EQ(glibc(kBerlinSwitch + 3600), show(localtime_cont(kBerlinSwitch + 3600)));

  const time_t start = kBerlinSwitch - 3600;
  time_t previous = 0;
  for (time_t t = kBerlinSwitch - 4 * 3600; t < kBerlinSwitch + 4 * 3600; t += 450) {
    struct tm viaStatic = *localtime_cont(t);
    struct tm viaR;
    ASSERT_NE(nullptr, localtime_cont_r(t, &viaR));
    EXPECT_EQ(show(&viaStatic), show(&viaR));
    bool inside = t >= start && t < start + 7200;
    EXPECT_EQ(inside ? glibc(start + (t - start) / 2) : glibc(t), show(&viaStatic)) << t - kBerlinSwitch;
    // The local clock never runs backwards.
    struct tm naive = viaStatic;
    time_t shown = timegm(&naive);
    EXPECT_GE(shown, previous);
    previous = shown;
  }
}

TEST_F(ContinuousLocalTime, MktimeTakesTheFirstShowingAndMapsBack)
{
  struct tm tm = {};
  tm.tm_year = 126;
  tm.tm_mon = 9;
  tm.tm_mday = 25;
  tm.tm_hour = 2;
  tm.tm_min = 45;
  tm.tm_isdst = -1;
  EXPECT_EQ(kBerlinSwitch + 1800, mktime_cont(&tm));
  EXPECT_EQ(1, tm.tm_isdst);
  // Each local time shown by localtime_cont maps back to its calendar time.
  for (time_t t = kBerlinSwitch - 7200; t < kBerlinSwitch + 7200; t += 600) {
    struct tm shown = *localtime_cont(t);
    shown.tm_isdst = -1;
    time_t back = mktime_cont(&shown);
    EXPECT_LE(std::abs(static_cast<long>(back - t)), 1L) << t - kBerlinSwitch;
  }
  // Outside the interval it is the C library's mktime.
  struct tm summer = {};
  summer.tm_year = 126;
  summer.tm_mon = 6;
  summer.tm_mday = 1;
  summer.tm_hour = 12;
  summer.tm_isdst = -1;
  struct tm copy = summer;
  EXPECT_EQ(mktime(&copy), mktime_cont(&summer));
}

// Troll's double interval around Berlin's switch is twice as long as
// Berlin's. Once a time outside it is converted, an interval cached under
// Troll no longer applies to Berlin's times.
TEST_F(ContinuousLocalTime, CachedIntervalsEndWithATimeOutsideThem)
{
  zone("Antarctica/Troll");
  const time_t beforeBerlinsInterval = kBerlinSwitch - 5000;
  ASSERT_NE(nullptr, localtime_cont(beforeBerlinsInterval));
  struct tm troll = *localtime_cont(beforeBerlinsInterval);
  troll.tm_isdst = -1;
  ASSERT_EQ(beforeBerlinsInterval, mktime_cont(&troll));

  zone("Europe/Berlin");
  ASSERT_NE(nullptr, localtime_cont(kBerlinSpring));
  struct tm spring = *localtime_cont(kBerlinSpring);
  ASSERT_EQ(kBerlinSpring, mktime_cont(&spring));
  EXPECT_EQ(glibc(beforeBerlinsInterval), show(localtime_cont(beforeBerlinsInterval)));
  struct tm berlin;
  ASSERT_NE(nullptr, localtime_r(&beforeBerlinsInterval, &berlin));
  berlin.tm_isdst = -1;
  EXPECT_EQ(beforeBerlinsInterval, mktime_cont(&berlin));
}

TEST_F(ContinuousLocalTime, SwitchedOffEqualsGlibc)
{
  ContLoct_Init(offCallback);
  EXPECT_EQ(2, getPPContTime());
  EXPECT_EQ("2026-10-25 02:30:00 std", show(localtime_cont(kBerlinSwitch + 1800)));
  for (time_t t = kBerlinSwitch - 7200; t < kBerlinSwitch + 7200; t += 900) {
    struct tm r;
    EXPECT_EQ(glibc(t), show(localtime_cont(t)));
    EXPECT_EQ(glibc(t), show(localtime_cont_r(t, &r)));
  }
  struct tm tm = {};
  tm.tm_year = 126;
  tm.tm_mon = 9;
  tm.tm_mday = 25;
  tm.tm_hour = 2;
  tm.tm_min = 45;
  tm.tm_isdst = 1;
  EXPECT_EQ(kBerlinSwitch - 900, mktime_cont(&tm));
}

TEST_F(ContinuousLocalTime, ModeSettingAndCallback)
{
  ContLoct_Init(nullptr);
  EXPECT_EQ(1, getPPContTime());  // on unless switched off
  ContLoct_Init(otherCallback);
  EXPECT_EQ(1, getPPContTime());  // only exactly "off" switches it off
  struct Case {
    const char* value;
    int rc;
    int setting;
  } cases[] = {{"off", 0, 2}, {"ON", 1, 2}, {"on", 0, 1}, {"Off", 1, 1}, {nullptr, 0, 1}, {"off", 0, 2}, {"", 1, 2}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.rc, abSet_contloctime(CONTLOCT_PARAMETER, c.value)) << (c.value ? c.value : "null");
    EXPECT_EQ(c.setting, getPPContTime()) << (c.value ? c.value : "null");
  }
  EXPECT_EQ(0, abTest_contloctime(CONTLOCT_PARAMETER, "anything"));
}

TEST_F(ContinuousLocalTime, TextForms)
{
  EXPECT_STREQ("Sun Oct 25 02:45:00 2026\n", ctime_cont(kBerlinSwitch + 1800));
  char buffer[26];
  EXPECT_EQ(buffer, ctime_cont_r(kBerlinSwitch - 1800, buffer));
  EXPECT_STREQ("Sun Oct 25 02:15:00 2026\n", buffer);
}

TEST_F(ContinuousLocalTime, HalfHourShiftIsFoundBySearch)
{
  zone("Australia/Lord_Howe");
  time_t start = 0;
  time_t end = 0;
  ASSERT_EQ(1, IsDoubleInterval_GetInterval(kLordHoweSwitch + 100, &start, &end));
  EXPECT_EQ(kLordHoweSwitch - 1800, start);
  EXPECT_EQ(kLordHoweSwitch + 1800, end);
  for (time_t t = kLordHoweSwitch - 3600; t < kLordHoweSwitch + 3600; t += 300) {
    bool inside = t >= start && t < end;
    EXPECT_EQ(inside ? glibc(start + (t - start) / 2) : glibc(t), show(localtime_cont(t))) << t - kLordHoweSwitch;
  }
}

TEST_F(ContinuousLocalTime, ZonesWithoutDaylightTimeAndEarlyTimesEqualGlibc)
{
  for (time_t t : {static_cast<time_t>(0), static_cast<time_t>(3600), static_cast<time_t>(7200)}) {
    EXPECT_EQ(glibc(t), show(localtime_cont(t)));
    EXPECT_EQ(0, IsDoubleInterval(t));
  }
  zone("UTC");
  for (time_t t = kBerlinSwitch - 7200; t < kBerlinSwitch + 7200; t += 1200) {
    EXPECT_EQ(glibc(t), show(localtime_cont(t)));
    EXPECT_EQ(0, IsDst(t));
  }
}

TEST_F(ContinuousLocalTime, UnconvertibleTimeIsReported)
{
  const time_t huge = static_cast<time_t>(0x7fffffffffffffffLL);
  errno = 0;
  EXPECT_EQ(nullptr, localtime_cont(huge));
  EXPECT_EQ(ERANGE, errno);
  struct tm r;
  EXPECT_EQ(nullptr, localtime_cont_r(huge, &r));
  EXPECT_EQ(nullptr, ctime_cont(huge));
  EXPECT_EQ(-1, IsDoubleInterval(huge));
}

// Amman left daylight time on 2022-10-28 without turning its clock back
// (EEST +03 became standard +03): the daylight and standard readings show
// the same clock, so the shift is 0 and there is nothing to slow down. A
// shift of 0 or less is no double interval, also when given directly.
TEST_F(ContinuousLocalTime, FlagFlipWithoutShiftIsNoDoubleInterval)
{
  zone("Asia/Amman");
  const time_t flip = 1666908000;  // 2022-10-27 22:00:00 UTC
  for (time_t t = flip - 7200; t <= flip + 7200; t += 300) {
    EXPECT_EQ(0, IsDoubleInterval(t)) << t - flip;
    EXPECT_EQ(glibc(t), show(localtime_cont(t))) << t - flip;
  }
  struct tm local;
  const time_t before = flip - 1800;
  ASSERT_NE(nullptr, localtime_r(&before, &local));
  time_t start = 42;
  time_t end = 42;
  for (time_t offset : {static_cast<time_t>(0), static_cast<time_t>(-3600)}) {
    EXPECT_EQ(0, GetDoubleInterval(before, &local, offset, &start, &end)) << offset;
  }
  EXPECT_EQ(42, start);
}

// Fall-back switches of other shapes: switches that fall in the middle of a
// UTC hour (St. John's, Adelaide) are found by the switch search, Troll
// shifts by two hours, New York lies west of Greenwich. The zone data of
// Dublin and Casablanca mark winter time as daylight time: their clock goes
// back as the daylight flag turns on.
struct FallBack {
  const char* zone;
  time_t switchTime;  // the first second of standard time
  time_t shift;
};

class ContinuousLocalTimeZones : public ContinuousLocalTime,
                                 public testing::WithParamInterface<FallBack> {};

TEST_P(ContinuousLocalTimeZones, HalfSpeedInsideTheIntervalAndNeverBackwards)
{
  const FallBack& c = GetParam();
  zone(c.zone);
  const time_t start = c.switchTime - c.shift;
  const time_t end = c.switchTime + c.shift;
  time_t gotStart = 0;
  time_t gotEnd = 0;
  EXPECT_EQ(1, IsDoubleInterval_GetInterval(c.switchTime, &gotStart, &gotEnd));
  EXPECT_EQ(start, gotStart);
  EXPECT_EQ(end, gotEnd);
  time_t previous = 0;
  for (time_t t = c.switchTime - 3 * c.shift; t < c.switchTime + 3 * c.shift; t += 60) {
    struct tm r;
    struct tm* shown = localtime_cont_r(t, &r);
    ASSERT_NE(nullptr, shown) << t - c.switchTime;
    const bool inside = t >= start && t < end;
    EXPECT_EQ(inside ? glibc(start + (t - start) / 2) : glibc(t), show(shown)) << t - c.switchTime;
    struct tm naive = *shown;
    const time_t clock = timegm(&naive);
    EXPECT_GE(clock, previous) << t - c.switchTime;
    previous = clock;
  }
}

INSTANTIATE_TEST_SUITE_P(FallBackSwitches, ContinuousLocalTimeZones,
                         testing::Values(FallBack{"America/St_Johns", 1793507400, 3600},
                                         FallBack{"Australia/Adelaide", 1775320200, 3600},
                                         FallBack{"Antarctica/Troll", 1792890000, 7200},
                                         FallBack{"America/New_York", 1793512800, 3600},
                                         FallBack{"Europe/Dublin", 1792890000, 3600},
                                         FallBack{"Africa/Casablanca", 1771120800, 3600}));

}  // namespace
