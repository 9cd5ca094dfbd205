// The wall clock in milliseconds and as broken-down local time.
#include "Grundix/System/SystemTime.hpp"

#include <sys/time.h>
#include <time.h>

namespace System {

namespace {

struct timeval now() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    return tv;
}

// Splits the count into whole seconds and the rest in microseconds: 1234567 ms gives 1234 s and
// 567000 us.
ubxc::time_stamp toTimeStamp(uint64_t milliseconds) {
    ubxc::time_stamp ts(milliseconds / 1000);
    ts.add_micros((milliseconds % 1000) * 1000);
    return ts;
}

} // namespace

void DateTime::getLocalDateTime(DateTime& dt) {
    const time_t seconds = ::time(nullptr);
    struct tm local;
    ::localtime_r(&seconds, &local);
    // The C library counts years from 1900 and months from 0, so 124 and 2 stand for March 2024.
    // The weekday needs no shift: 0 is Sunday.
    dt.Year = static_cast<uint16_t>(local.tm_year + 1900);
    dt.Month = static_cast<uint16_t>(local.tm_mon + 1);
    dt.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
    dt.Day = static_cast<uint16_t>(local.tm_mday);
    dt.Hour = static_cast<uint16_t>(local.tm_hour);
    dt.Minute = static_cast<uint16_t>(local.tm_min);
    dt.Second = static_cast<uint16_t>(local.tm_sec);
    dt.Milliseconds = 0;
}

uint64_t getSystemMilliTimeUTC() {
    const struct timeval tv = now();
    return static_cast<uint64_t>(tv.tv_sec) * 1000 + static_cast<uint64_t>(tv.tv_usec) / 1000;
}

uint64_t getSystemMilliTimeLocal() {
    DateTime dt;
    DateTime::getLocalDateTime(dt);
    const ubxc::time_date date(dt.Year, dt.Month, dt.Day);
    // Day count times the length of a day, plus the time of day. Working in 64 bits from the first
    // factor keeps the product from overflowing. 07:08:09 adds 25689 s, or 25689000 ms.
    return uint64_t{date.sc_} * ubxc::MILLIS_PER_DAY
           + ((uint64_t{dt.Hour} * 60 + dt.Minute) * 60 + dt.Second) * 1000 + dt.Milliseconds;
}

ubxc::time_stamp getSystemTimeUTC() { return toTimeStamp(getSystemMilliTimeUTC()); }

ubxc::time_stamp getSystemTimeLocal() { return toTimeStamp(getSystemMilliTimeLocal()); }

int32_t timeZoneDelta(int localWeekday, int localHour, int localMinute, int utcWeekday, int utcHour, int utcMinute) {
    // Day difference by (local weekday - UTC weekday + 6); -2 marks a pair
    // that a time zone cannot produce.
    static const int8_t dayDifference[13] = {1, -2, -2, -2, -2, -1, 0, 1, -2, -2, -2, -2, -1};
    const int index = localWeekday - utcWeekday + 6;
    if (index < 0 || index > 12 || dayDifference[index] == -2) return 0;
    // Sunday 00:30 local against Saturday 23:30 UTC has index 0 and a day difference of 1: (0 - 23
    // + 24) * 60 + 0 is 60 minutes, or 3600000 ms.
    const int64_t minutes = (localHour - utcHour + 24 * dayDifference[index]) * 60 + localMinute - utcMinute;
    return static_cast<int32_t>(minutes * 60000);
}

int32_t timeZoneDelta() {
    ubxc::initializeTimeGlobalData();
    // Both breakdowns come from this single reading, so the clock cannot move on between them and
    // shift the difference by a minute.
    const time_t seconds = ::time(nullptr);
    struct tm local;
    struct tm utc;
    ::localtime_r(&seconds, &local);
    ::gmtime_r(&seconds, &utc);
    return timeZoneDelta(local.tm_wday, local.tm_hour, local.tm_min, utc.tm_wday, utc.tm_hour, utc.tm_min);
}

} // namespace System
