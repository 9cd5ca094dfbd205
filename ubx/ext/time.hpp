// The foundation library's time values: a point in time with a 24-bit
// fraction of a second (time_stamp), a calendar date (time_date), a time of
// day (time_day) and a signed duration (time_diff), with calendar arithmetic,
// the 8-byte packed-decimal stamp, six fixed text layouts and text parsing.
//
// All four are plain one-word values on the 1970-01-01 epoch, copied freely
// and safe to share between threads. Calendar computations follow the
// proleptic Gregorian calendar from 1970-01-01 to 10000-01-01; no time zone
// is involved. Range failures throw time_overflow_error or overflow_error,
// malformed texts and packed stamps time_conversion_error; formatting never
// throws and reports a buffer that is too small by a null result.
#pragma once

#include "ubx/base/stdexcept.hpp"
#include "ubx/base/ubx_except.hpp"

#include <cstdint>

namespace ubxc {

enum time_formats { ISO = 0, USA = 1, EUR = 2, JIS = 3, WEUR = 4, QUIB = 5 };

enum time_constants {
    SEC_PER_DAY = 86400,
    MIN_PER_DAY = 1440,
    SEC_PER_HOUR = 3600,
    MILLIS_PER_DAY = 86400000,
};

// Tags naming the limit values of time_stamp and time_diff.
enum time_stamp_lims { time_min = 0, time_max = 1, time_inf = 2 };
enum time_diff_lims { duration_min = -1, duration_zero = 0, duration_max = 1 };

// Packed-decimal stamp, high nibble first in every byte: a zero nibble, four
// year digits, two each of month, day, hour, minute and second, and the sign
// nibble bcd_plus. There is no fraction.
union BCDTimeStamp {
    std::uint64_t align_;
    unsigned char data_[8];
};

enum { bcd_plus = 12 };

namespace impl {

// The largest day number any range check accepts (10000-01-01).
constexpr std::uint32_t kMaxDayNumber = 2932897;
// 9999-12-31 23:59:59, the last second of the calendar.
constexpr std::uint64_t kMaxSeconds = 253402300799ull;
constexpr std::uint64_t kMaxStamp = kMaxSeconds << 24;      // 0x3AFFF4417F000000
constexpr std::uint64_t kInfiniteStamp = 0x3AFFFFFFFFull << 24;
constexpr std::int64_t kMinDiffSeconds = -(std::int64_t{1} << 38);
constexpr std::int64_t kMaxDiffSeconds = (std::int64_t{1} << 38) - 1;
constexpr std::int64_t kMinDiff = static_cast<std::int64_t>(0xC000000000000000ull);
constexpr std::int64_t kMaxDiff = (std::int64_t{1} << 62) - 1;

// Write the day's date, or the time of day of seconds, into buf of length
// bytes and return the address of the terminator written, or null when the
// text does not fit.
char* date2string(unsigned int days, char* buf, int length, time_formats format);
char* time2string(long seconds, char* buf, int length, time_formats format);

// Calendar helpers shared by the value types.
struct CivilDate {
    unsigned year, month, day, dayOfYear;  // dayOfYear 1 to 366
};
CivilDate civilFromDays(std::uint32_t days);
// Day number of year, month and day; the day of month is not checked (the
// surplus runs into the next months).
long daysFromCivil(unsigned year, unsigned month, std::uint16_t dayMinusOne);

}  // namespace impl

// The unit's tables are constant; kept for units that call it before they
// convert during their own static initialisation.
void initializeTimeGlobalData();

// A calendar date: the number of days since 1970-01-01 (day 0).
class time_date {
public:
    time_date() = default;
    // Throws time_overflow_error above 10000-01-01.
    time_date(std::uint32_t scn) : sc_(scn) {
        if (scn > impl::kMaxDayNumber) {
            impl::timeOverflowError(__FILE__, __LINE__, "time_date::time_date(uint32_t scn)", scn);
        }
    }
    // Year (below 100 means 1900 + year), month and day; the year must lie in
    // 1970 to 9999 and the month in 1 to 12 (else overflow_error). The day
    // is not checked: 31 February is 3 March (2 March in a leap year).
    time_date(unsigned int year, unsigned int month, unsigned int day);
    // Parses "YYYY-M-D", "YYYYMMDD", "D.M.YYYY" or "M/D/YYYY".
    explicit time_date(const char* text);

    unsigned week_day() const { return (sc_ + 3) % 7 + 1; }  // 1 Monday to 7 Sunday
    unsigned week_since_epoch() const { return (sc_ + 3) / 7; }
    unsigned year() const { return impl::civilFromDays(sc_).year; }
    unsigned day_of_year() const { return impl::civilFromDays(sc_).dayOfYear; }
    unsigned month() const { return impl::civilFromDays(sc_).month; }
    unsigned day() const { return impl::civilFromDays(sc_).day; }
    unsigned year_month_day(unsigned short& y, unsigned short& m, unsigned short& d) const;

    std::uint32_t sc_ = 0;
};

// A time of day in seconds since midnight (up to 86400 inclusive).
class time_day {
public:
    time_day() = default;
    // Parses "hh:mm:ss", "hhmmss", "hh:mm" or a number of seconds; throws
    // time_overflow_error outside 0 to 86400.
    explicit time_day(const char* text);

    std::uint32_t sc_ = 0;
};

// A signed duration: seconds shifted left by 24 plus a 24-bit fraction.
class time_diff {
public:
    time_diff() = default;
    explicit time_diff(time_diff_lims lim)
        : td_(lim == duration_min ? impl::kMinDiff : lim == duration_max ? impl::kMaxDiff : 0) {}
    // Throws time_overflow_error outside -2^38 to 2^38 - 1 seconds.
    explicit time_diff(std::int64_t seconds) {
        if (seconds < impl::kMinDiffSeconds || seconds > impl::kMaxDiffSeconds) {
            impl::timeOverflowError(__FILE__, __LINE__, "time_diff::time_diff(int64_t seconds)", seconds);
        }
        td_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) << 24);
    }
    // Parses an optionally signed time text ("-12:34:56").
    explicit time_diff(const char* text);

    // Writes "[-]hh:mm:ss" in the format's layout ("+" in front of a
    // non-negative duration under WEUR); the fraction is not written.
    char* c_str(char* buf, unsigned int length, time_formats format) const;

    std::int64_t td_ = 0;
};

// A point in time: the upper 40 bits are seconds since 1970-01-01 00:00:00,
// the lower 24 bits the fraction of the second in units of 2^-24 s.
class time_stamp {
public:
    time_stamp() = default;
    explicit time_stamp(time_stamp_lims lim)
        : tm_(lim == time_max ? impl::kMaxStamp : lim == time_inf ? impl::kInfiniteStamp : 0) {}
    // Whole seconds; throws time_overflow_error beyond 9999-12-31 23:59:59.
    explicit time_stamp(std::uint64_t seconds) {
        if (seconds > impl::kMaxSeconds) {
            impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::time_stamp(uint64_t)!",
                                    static_cast<long>(seconds));
        }
        tm_ = seconds << 24;
    }
    explicit time_stamp(const BCDTimeStamp& bcd);
    // Parses a date and time text, or a date text and a time text.
    explicit time_stamp(const char* text);
    time_stamp(const char* dateText, const char* timeText);

    operator BCDTimeStamp() const;

    // Adds microseconds, rounded so that c_str writes them back exactly;
    // throws time_overflow_error beyond 9999-12-31 23:59:59.
    time_stamp& add_micros(std::uint64_t mcs);
    // Throws time_overflow_error when the result leaves 1970 to 9999.
    time_stamp& operator-=(const time_diff& diff);

    // Writes the date, a separator (a blank under ISO, "-" otherwise), the
    // time and, when there is at least one microsecond, "." and six digits.
    char* c_str(char* buf, unsigned int length, time_formats format) const;

    std::uint32_t days() const { return static_cast<std::uint32_t>((tm_ >> 24) / SEC_PER_DAY); }
    unsigned week_day() const { return (days() + 3) % 7 + 1; }
    unsigned week_since_epoch() const { return (days() + 3) / 7; }
    unsigned year() const { return impl::civilFromDays(days()).year; }
    unsigned day_of_year() const { return impl::civilFromDays(days()).dayOfYear; }
    // These three check the day number as time_date does.
    unsigned month() const { return time_date(days()).month(); }
    unsigned day() const { return time_date(days()).day(); }
    unsigned year_month_day(unsigned short& y, unsigned short& m, unsigned short& d) const {
        return time_date(days()).year_month_day(y, m, d);
    }

    std::uint64_t tm_ = 0;
};

}  // namespace ubxc
