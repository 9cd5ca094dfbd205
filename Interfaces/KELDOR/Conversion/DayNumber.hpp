// Day numbers of the integer date types: a date becomes the count of days
// since 0001-01-01 and back, in the one calendar the wire uses (Julian up
// to 1582-10-04, Gregorian from 1582-10-15, the ten days between absent).
#pragma once

#include <cstdint>

namespace KELDOR::Conversion::DayNumber {

// 0001-01-01 as a Julian day number.
constexpr int FirstJulianDay = 1721424;
// Wire integer (day number + 1) of 1582-10-15, the first Gregorian day.
constexpr int FirstGregorianWireDay = 577738;

struct CalendarDate {
    int year;
    int month;
    int day;
};

// The date of a wire day (day number + 1; 1 is 0001-01-01). No range test:
// any integer gives a date, 0 the all-zero date.
CalendarDate dateOfWireDay(std::int64_t wireday);

// The wire days that the conversion reads into their calendar date with a
// year an ODBC structure holds (signed 16 bits): -4717-03-01 to
// 32767-12-31. Below them its truncating division reads a day as a wrong
// one or none (the Julian -4717-02-29 as -4716-02-31). A wire value outside
// them is no date of its type.
constexpr std::int64_t MinReadableWireDay = -1722824;
constexpr std::int64_t MaxReadableWireDay = 11967902;
inline bool isReadableWireDay(std::int64_t wireday) {
    return wireday >= MinReadableWireDay && wireday <= MaxReadableWireDay;
}

// A date with a time of day, split from a count of units since 0001-01-01
// plus one (100-nanosecond ticks: 10^7 a second; seconds: 1). A value
// before 0001-01-01 lies on a day before it (wire day 0 is -0001-12-31, not
// the empty date) at a time of day from 00:00:00 on.
struct Instant {
    CalendarDate date;
    int hour;
    int minute;
    int second;
    std::uint32_t fraction;  // nanoseconds
};
Instant instantOf(std::int64_t value, std::int64_t unitsPerSecond);
// True when `value` lies on a readable wire day (and so `instantOf` may
// split it): every value but those far beyond the calendar's years.
bool isReadableInstant(std::int64_t value, std::int64_t unitsPerSecond);

// The wire day (day number + 1) of a date. Only meaningful for a date that
// `isDayNumberDate` accepts.
int wireDayOf(int year, int month, int day);

// A day of the calendar above, in any year: Julian leap years (every
// fourth) before 1582-10-15, Gregorian ones after, 1582-10-05 to
// 1582-10-14 refused.
bool isCalendarDay(int year, int month, int day);

// A day of that calendar with a year of 1 or more: the dates that have a
// day number.
inline bool isDayNumberDate(int year, int month, int day) { return year >= 1 && isCalendarDay(year, month, day); }

// 1582-10-05 to 1582-10-14: the ten days between the two calendars, which
// no day number holds. The proleptic Gregorian calendar has them, so the
// checks in that calendar leave them out by this test.
inline bool isSkippedDay(int year, int month, int day) {
    return year == 1582 && month == 10 && day >= 5 && day <= 14;
}

} // namespace KELDOR::Conversion::DayNumber
