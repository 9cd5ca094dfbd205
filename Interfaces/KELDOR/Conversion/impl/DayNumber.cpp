// Day-number arithmetic of the integer date types, in double precision as
// the server computes it, so that both sides agree on every day.
#include "Interfaces/KELDOR/Conversion/DayNumber.hpp"

#include <cmath>
#include <limits>

namespace KELDOR::Conversion::DayNumber {

namespace {
std::int64_t trunc64(double v) { return static_cast<std::int64_t>(v); }

// The calendar date of any wire day; 0 is -0001-12-31, the day before
// 0001-01-01.
CalendarDate calendarDateOf(std::int64_t w) {
    const std::int64_t j = w + FirstJulianDay - 1;
    std::int64_t a = j;
    if (j > 2299160) {
        const std::int64_t alpha = trunc64((double(w - 145793) - 0.25) / 36524.25);
        a = w + FirstJulianDay + alpha - trunc64(0.25 * double(alpha));
    }
    const std::int64_t b = a + 1524;
    const std::int64_t c = trunc64(6680.0 + (double(a - 2438346) - 122.1) / 365.25);
    const std::int64_t d = trunc64(365.0 * double(c) + 0.25 * double(c));
    const std::int64_t e = trunc64(double(b - d) / 30.6001);
    CalendarDate date;
    date.day = int(b - d - trunc64(30.6001 * double(e)));
    date.month = int(e - 1 > 12 ? e - 13 : e - 1);
    std::int64_t year = date.month > 2 ? c - 4716 : c - 4715;
    if (year <= 0) --year;
    date.year = int(year);
    return date;
}

// The day of a value (units since 0001-01-01 plus one) and the units since
// that day's midnight: floor division, so that a value before 0001-01-01
// lies on an earlier day at a time of day from 00:00:00 on.
std::int64_t dayOf(std::int64_t value, std::int64_t unitsPerDay, std::int64_t& sinceMidnight) {
    const std::int64_t t = value - 1;
    std::int64_t day = t / unitsPerDay;
    sinceMidnight = t % unitsPerDay;
    if (sinceMidnight < 0) {
        sinceMidnight += unitsPerDay;
        --day;
    }
    return day;
}
} // namespace

CalendarDate dateOfWireDay(std::int64_t w) {
    if (w == 0) return {0, 0, 0};
    return calendarDateOf(w);
}

Instant instantOf(std::int64_t value, std::int64_t unitsPerSecond) {
    const std::int64_t unitsPerDay = 86400 * unitsPerSecond;
    std::int64_t r = 0;
    const std::int64_t day = dayOf(value, unitsPerDay, r);
    Instant at{};
    at.hour = int(r / (3600 * unitsPerSecond));
    r -= at.hour * 3600 * unitsPerSecond;
    at.minute = int(r / (60 * unitsPerSecond));
    r -= at.minute * 60 * unitsPerSecond;
    at.second = int(r / unitsPerSecond);
    at.fraction = static_cast<std::uint32_t>(r % unitsPerSecond * (1000000000 / unitsPerSecond));
    at.date = calendarDateOf(day + 1);
    return at;
}

bool isReadableInstant(std::int64_t value, std::int64_t unitsPerSecond) {
    if (value == std::numeric_limits<std::int64_t>::min()) return false;  // value - 1 has no 64-bit form
    std::int64_t r = 0;
    return isReadableWireDay(dayOf(value, 86400 * unitsPerSecond, r) + 1);
}

int wireDayOf(int y, int m, int d) {
    const int jy = m <= 2 ? y - 1 : y;
    const int jm = m <= 2 ? m + 13 : m + 1;
    std::int64_t jul = trunc64(std::floor(365.25 * jy) + std::floor(30.6001 * jm) + d + 1720995.0);
    if (d + 31 * (m + 12 * y) >= 588829) {
        const std::int64_t ja = trunc64(0.01 * jy);
        jul = jul + 2 - ja + trunc64(0.25 * double(ja));
    }
    return int(jul - (FirstJulianDay - 1));
}

bool isCalendarDay(int y, int m, int d) {
    if (m < 1 || m > 12 || d < 1) return false;
    const bool gregorian = y > 1582 || (y == 1582 && (m > 10 || (m == 10 && d >= 15)));
    if (isSkippedDay(y, m, d)) return false;
    const bool leap = gregorian ? (y % 4 == 0 && (y % 100 != 0 || y % 400 == 0)) : y % 4 == 0;
    static constexpr int length[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return d <= length[m - 1] + (m == 2 && leap ? 1 : 0);
}

} // namespace KELDOR::Conversion::DayNumber
