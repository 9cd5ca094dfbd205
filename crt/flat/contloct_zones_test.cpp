// Continuous local time at every fall-back of every zone of the system's
// zone data from 1970 to 2037: each second at which a zone's UTC offset
// decreases, found by scanning the zone with the C library. Around each,
// the local time never runs backwards, runs at half speed inside the double
// interval, equals the C library's at the interval's ends and outside it,
// and mktime_cont maps it back. The test command runs a dated slice of the
// zones (Europe/Dublin and Africa/Casablanca always: their data marks winter
// time as daylight time, so the clock goes back as the daylight flag turns
// on); KELDOR_SWEEP_DEPTH=deep runs every zone.
#include "crt/flat/contloct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/SweepPlan.hpp"

namespace {

const std::string kZoneDir = "/usr/share/zoneinfo/";
constexpr time_t kFirst = 0;            // 1970-01-01 00:00:00 UTC
constexpr time_t kLast = 2145916800;    // 2038-01-01 00:00:00 UTC
// Transitions of the zone data after 1970 lie days apart; a step of half a
// day finds each change of offset once.
constexpr time_t kScanStep = 12 * 3600;
// The double interval is looked for two hours either side of a time.
constexpr time_t kLargestShift = 7200;

// Every zone of the zone data: the "Z" lines of tzdata.zi. (zone1970.tab
// leaves out zones that agree with another since 1970, and links are other
// names of a listed zone.)
std::vector<std::string> zoneNames()
{
  std::ifstream in(kZoneDir + "tzdata.zi");
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    std::string name;
    if (words >> kind >> name && kind == "Z") {
      names.push_back(name);
    }
  }
  return names;
}

void useZone(const std::string& name)
{
  setenv("TZ", name.c_str(), 1);
  tzset();
}

long utcOffset(time_t t)
{
  struct tm tm;
  return localtime_r(&t, &tm) != nullptr ? tm.tm_gmtoff : 0;
}

struct FallBack {
  time_t switchTime;  // the first second with the smaller offset
  time_t shift;       // how far the clock goes back
};

// The fall-backs of the zone in use from 1970 to 2037.
std::vector<FallBack> fallBacksOfZoneInUse()
{
  std::vector<FallBack> found;
  long offset = utcOffset(kFirst);
  for (time_t from = kFirst; from < kLast; from += kScanStep) {
    const time_t to = from + kScanStep;
    const long next = utcOffset(to);
    if (next == offset) {
      continue;
    }
    time_t before = from;  // has the old offset
    time_t after = to;     // has the new one
    while (after - before > 1) {
      const time_t middle = before + (after - before) / 2;
      (utcOffset(middle) == offset ? before : after) = middle;
    }
    if (next < offset) {
      found.push_back({after, offset - next});
    }
    offset = next;
  }
  return found;
}

struct ZoneRows {
  std::vector<FallBack> rows;
  std::vector<std::pair<FallBack, std::string>> exclusions;  // with the reason
};

ZoneRows rowsOf(const std::vector<FallBack>& fallBacks)
{
  ZoneRows z;
  for (const FallBack& f : fallBacks) {
    if (f.shift > kLargestShift) {
      z.exclusions.push_back({f, "the clock goes back by more than two hours"});
    } else {
      z.rows.push_back(f);
    }
  }
  return z;
}

bool sameLocalTime(const struct tm& a, const struct tm& b)
{
  return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec && a.tm_isdst == b.tm_isdst &&
         a.tm_gmtoff == b.tm_gmtoff;
}

std::string show(const struct tm& tm)
{
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
  return std::string(text) + (tm.tm_isdst > 0 ? " dst" : " std");
}

// The cached intervals of localtime_cont and mktime_cont end at a time
// outside them; at a change of zone one could cover the new zone's times.
void forgetCachedIntervals()
{
  const time_t epoch = 0;
  struct tm local;
  localtime_cont(epoch);
  localtime_r(&epoch, &local);
  mktime_cont(&local);
}

// What differs around one fall-back of the zone in use, or "".
std::string checkFallBack(const FallBack& f)
{
  const time_t start = f.switchTime - f.shift;
  const time_t end = f.switchTime + f.shift;
  time_t gotStart = 0;
  time_t gotEnd = 0;
  const int rc = IsDoubleInterval_GetInterval(f.switchTime, &gotStart, &gotEnd);
  if (rc != 1) {
    return "no double interval at the switch (" + std::to_string(rc) + ")";
  }
  if (gotStart != start || gotEnd != end) {
    return "double interval [" + std::to_string(gotStart - f.switchTime) + ", " +
           std::to_string(gotEnd - f.switchTime) + ") around the switch";
  }
  std::vector<time_t> times = {start - 1, start, f.switchTime - 1, f.switchTime, end - 1, end};
  for (time_t t = start - f.shift; t < end + f.shift; t += f.shift / 8) {
    times.push_back(t);
  }
  std::sort(times.begin(), times.end());
  time_t previousClock = 0;
  for (time_t t : times) {
    const std::string at = " at switch " + std::to_string(t - f.switchTime) + " s: ";
    const bool inside = start <= t && t < end;
    const time_t shownTime = inside ? start + (t - start) / 2 : t;
    struct tm wanted;
    struct tm viaR;
    localtime_r(&shownTime, &wanted);
    if (localtime_cont_r(t, &viaR) == nullptr || !sameLocalTime(viaR, wanted)) {
      return "localtime_cont_r" + at + show(viaR) + ", wanted " + show(wanted);
    }
    const struct tm* viaStatic = localtime_cont(t);
    if (viaStatic == nullptr || !sameLocalTime(*viaStatic, wanted)) {
      return "localtime_cont" + at + (viaStatic ? show(*viaStatic) : "null") + ", wanted " + show(wanted);
    }
    struct tm fields = viaR;
    const time_t clock = timegm(&fields);
    if (clock < previousClock) {
      return "clock runs backwards" + at + show(viaR);
    }
    previousClock = clock;
    struct tm back = viaR;
    back.tm_isdst = -1;
    const time_t calendar = mktime_cont(&back);
    if (std::labs(static_cast<long>(calendar - t)) > 1) {
      return "mktime_cont" + at + show(viaR) + " maps to switch " + std::to_string(calendar - f.switchTime);
    }
  }
  return "";
}

class ContinuousLocalTimeInEveryZone : public testing::Test {
protected:
  void SetUp() override { ContLoct_Init(nullptr); }
  void TearDown() override
  {
    unsetenv("TZ");
    tzset();
    forgetCachedIntervals();
  }
};

TEST_F(ContinuousLocalTimeInEveryZone, TheZoneListNamesEveryZone)
{
  const std::vector<std::string> names = zoneNames();
  ASSERT_GT(names.size(), 300u);
  const std::set<std::string> listed(names.begin(), names.end());
  std::ifstream tab(kZoneDir + "zone1970.tab");
  std::string line;
  while (std::getline(tab, line)) {
    std::istringstream fields(line);
    std::string codes;
    std::string coordinates;
    std::string zone;
    if (line.empty() || line[0] == '#' || !(fields >> codes >> coordinates >> zone)) {
      continue;
    }
    EXPECT_TRUE(listed.count(zone)) << zone << " of zone1970.tab is missing from tzdata.zi";
  }
  for (const std::string& name : names) {
    EXPECT_TRUE(std::ifstream(kZoneDir + name).good()) << name << " has no file";
  }
}

TEST_F(ContinuousLocalTimeInEveryZone, NeverBackwardsAtAnyFallBack)
{
  const std::vector<std::string> names = zoneNames();
  ASSERT_FALSE(names.empty());
  std::vector<size_t> always;
  for (const char* regression : {"Europe/Dublin", "Africa/Casablanca"}) {
    const auto at = std::find(names.begin(), names.end(), regression);
    ASSERT_NE(at, names.end()) << regression;
    always.push_back(static_cast<size_t>(at - names.begin()));
  }
  const keldor::test::SweepPlan plan("contloct_zones");
  size_t zones = 0;
  size_t zonesWithFallBacks = 0;
  size_t rows = 0;
  size_t excluded = 0;
  std::map<std::string, size_t> failing;  // zone: failing fall-backs
  plan.visit(names.size(), always, 16, [&](size_t index) {
    const std::string& name = names[index];
    useZone(name);
    forgetCachedIntervals();
    ++zones;
    const std::vector<FallBack> fallBacks = fallBacksOfZoneInUse();
    const ZoneRows z = rowsOf(fallBacks);
    // Each fall-back is a row or an exclusion with its reason.
    EXPECT_EQ(fallBacks.size(), z.rows.size() + z.exclusions.size()) << name;
    zonesWithFallBacks += fallBacks.empty() ? 0 : 1;
    excluded += z.exclusions.size();
    for (const FallBack& f : z.rows) {
      ++rows;
      const std::string what = checkFallBack(f);
      if (!what.empty() && failing[name]++ < 2) {
        ADD_FAILURE() << name << " switch at " << f.switchTime << " back by " << f.shift << " s: " << what;
      }
    }
  });
  if (plan.deep()) {
    EXPECT_EQ(names.size(), zones);
  }
  std::cout << zones << " zones, " << zonesWithFallBacks << " with fall-backs, " << rows << " fall-backs checked, "
            << excluded << " excluded\n";
  if (!failing.empty()) {
    std::ostringstream list;
    for (const auto& [zone, count] : failing) {
      list << " " << zone << ":" << count;
    }
    ADD_FAILURE() << failing.size() << " zones failed:" << list.str();
  }
}

}  // namespace
