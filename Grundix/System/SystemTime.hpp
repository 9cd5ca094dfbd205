// The wall clock: broken-down local time, milliseconds since the epoch in UTC
// and local time, the same as foundation time stamps, and the time zone's
// distance from UTC. Everything here may be called from any thread.
#pragma once

#include <cstdint>

#include "ubx/ext/time.hpp"
#include "ubx/impl/memory.hpp"

namespace System {

// A broken-down local time.
struct DateTime {
    uint16_t Year;         // full year, e.g. 2024
    uint16_t Month;        // 1 to 12
    uint16_t DayOfWeek;    // 0 Sunday to 6 Saturday
    uint16_t Day;          // 1 to 31
    uint16_t Hour;
    uint16_t Minute;
    uint16_t Second;
    uint16_t Milliseconds; // always 0 from getLocalDateTime

    // Fills dt with the current local time (whole seconds).
    static void getLocalDateTime(DateTime& dt);
};

// Milliseconds since 1970-01-01 00:00 UTC.
uint64_t getSystemMilliTimeUTC();
// Milliseconds since 1970-01-01 00:00 of the local wall clock, whole seconds.
uint64_t getSystemMilliTimeLocal();
// The same instants as time stamps; throw ubxc::time_overflow_error after
// the year 9999.
ubxc::time_stamp getSystemTimeUTC();
ubxc::time_stamp getSystemTimeLocal();
// Milliseconds that local time is ahead of UTC now.
int32_t timeZoneDelta();
// The same from the local and UTC breakdown of one instant (weekday 0 to 6,
// hour, minute of each); 0 for an impossible pair of weekdays.
int32_t timeZoneDelta(int localWeekday, int localHour, int localMinute, int utcWeekday, int utcHour,
                      int utcMinute);

// Writes "DD.MM.YYYY hh:mm:ss mmm Www"; the stream's format settings and
// exception mask are left as they were. A stream without a buffer only gets
// badbit.
ubxc::basic_ostream<char, ubxc::char_traits<char>>& operator<<(ubxc::basic_ostream<char, ubxc::char_traits<char>>& os,
                                                              const DateTime& dt);

} // namespace System
