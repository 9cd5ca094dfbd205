// Calendar times for tests of date formatting.
#pragma once

#include <ctime>

namespace keldor::test {

// The UTC broken-down time of the given date and time (month 1 to 12), with
// weekday and day of the year filled in as gmtime does.
inline std::tm makeTm(int year, int mon, int mday, int hour = 0, int min = 0, int sec = 0) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = mon - 1;
    t.tm_mday = mday;
    t.tm_hour = hour;
    t.tm_min = min;
    t.tm_sec = sec;
    const std::time_t when = timegm(&t);
    gmtime_r(&when, &t);
    return t;
}

}  // namespace keldor::test
