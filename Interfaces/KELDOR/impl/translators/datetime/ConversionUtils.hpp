// Date, time and timestamp texts read into ODBC structures, and the
// calendar checks of those structures. One template member per host text
// encoding N (1 ASCII, 2/3 UCS-2 BE/LE, 4 UTF-8, 8/9 UCS-4 BE/LE).
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Encoding/char_encoding.hpp"

namespace KELDOR::Conversion {

// Pure functions: they read only their arguments, write only the given
// structure, allocate nothing and may run on any number of threads. A false
// result is the whole report; the structure may then hold a partial value.
// Characters are judged by their full code point: digits are U+0030 to
// U+0039 only, blanks the C locale's white space (U+0020, U+0009 to
// U+000D); nothing above U+007F is either.

// A digit as the parsers judge it: U+0030 to U+0039.
inline bool isDigit(std::uint32_t c) { return c >= '0' && c <= '9'; }

// The checks of texts that are read (character columns read into date and
// time structures, routing values); parameters use the sendable range below.
// A day of the proleptic Gregorian calendar with a year of 0 or more.
bool date_valid(const tagDATE_STRUCT& date);
// A valid date with a time of day up to 23:59:59, or the leap second
// 23:59:60; the fraction is not looked at.
bool timestamp_valid(const SQL_TIMESTAMP_STRUCT& ts);
// Up to 23:59:59, or exactly 24:00:00 or 23:59:60.
bool time_valid(const SQL_TIME_STRUCT& time);

// The one range of every date and time that a parameter sends, in every
// date and time type and from every form (structure, ISO or quoted text,
// compact digits, packed decimal): what the server's types hold and every
// reader reads back as itself.
// - A date from 0001-01-01 to 9999-12-31 in the calendar the server's day
//   numbers count in (Julian leap years before 1582-10-15, the ten days
//   1582-10-05 to 1582-10-14 absent): day numbers hold no day before
//   0001-01-01, and 10000-01-01 is the NULL value of the integer types.
// - A time of day from 00:00:00 to 23:59:59: the leap second 60 would roll
//   into the next unit or land on a NULL value.
// - A fraction below one second.
bool sendableDate_valid(const tagDATE_STRUCT& date);
bool sendableTime_valid(const SQL_TIME_STRUCT& time);
bool sendableTimestamp_valid(const SQL_TIMESTAMP_STRUCT& ts);
// The integer date and time types carry 24:00:00 as well, the end of a day:
// SECONDTIME as 86401, LONGDATE and SECONDDATE as the midnight that begins
// the next day, which reads back as the same instant. 24:00:00 of
// 9999-12-31 lies past their last instant (10000-01-01 is their NULL value).
bool sendableSecondtime_valid(const SQL_TIME_STRUCT& time);
bool sendableInstant_valid(const SQL_TIMESTAMP_STRUCT& ts);

// Free form Y[YYY][sep M[M][sep D[D]]] between blanks (sep "-", "." or
// "/"), or the quoted forms 'YYYY-MM-DD' and {d 'YYYY-MM-DD'}; both checked
// with date_valid. Fields not given are January and day 1 of year 0.
template <int N>
bool parse_date(tagDATE_STRUCT& date, const support::UC::char_iterator<N>& begin,
                const support::UC::char_iterator<N>& end);
template <int N>
bool parse_date_quotedFormat(tagDATE_STRUCT& date, const support::UC::char_iterator<N>& begin,
                             const support::UC::char_iterator<N>& end);

// Free form: a date as above, an optional blank, H[H][:M[M][:S[S]]], an
// optional fraction ".d..." (nine digits kept), blanks; or the quoted forms
// 'YYYY-MM-DD[ HH:MM:SS[.fffffffff]]' and {ts '...'}. Checked with
// timestamp_valid.
template <int N>
bool parse_timestamp(SQL_TIMESTAMP_STRUCT& timestamp, const support::UC::char_iterator<N>& begin,
                     const support::UC::char_iterator<N>& end);
template <int N>
bool parse_timestamp_quotedFormat(SQL_TIMESTAMP_STRUCT& timestamp, const support::UC::char_iterator<N>& begin,
                                  const support::UC::char_iterator<N>& end);

// parse_date, parse_timestamp and parse_time with the range above in
// place of their own checks: the texts of every date and time parameter
// ("1500-02-29" a Julian leap day; "1582-10-10", year 0, "24:00:00" and
// "23:59:60" refused).
template <int N>
bool parse_sendableDate(tagDATE_STRUCT& date, const support::UC::char_iterator<N>& begin,
                        const support::UC::char_iterator<N>& end);
template <int N>
bool parse_sendableTimestamp(SQL_TIMESTAMP_STRUCT& timestamp, const support::UC::char_iterator<N>& begin,
                             const support::UC::char_iterator<N>& end);
template <int N>
bool parse_sendableTime(SQL_TIME_STRUCT& time, const support::UC::char_iterator<N>& begin,
                        const support::UC::char_iterator<N>& end);
// The same with the end of a day of the integer types.
template <int N>
bool parse_sendableInstant(SQL_TIMESTAMP_STRUCT& timestamp, const support::UC::char_iterator<N>& begin,
                           const support::UC::char_iterator<N>& end);
template <int N>
bool parse_sendableSecondtime(SQL_TIME_STRUCT& time, const support::UC::char_iterator<N>& begin,
                              const support::UC::char_iterator<N>& end);

// Free form H[H][[:]M[M][[:]S[S]]] with an ignored fraction after the
// second; or 'HH:MM:SS' and {t 'HH:MM:SS'} (at most 23:59:59).
template <int N>
bool parse_time(SQL_TIME_STRUCT& time, const support::UC::char_iterator<N>& begin,
                const support::UC::char_iterator<N>& end);
template <int N>
bool parse_time_quotedFormat(SQL_TIME_STRUCT& time, const support::UC::char_iterator<N>& begin,
                             const support::UC::char_iterator<N>& end);

} // namespace KELDOR::Conversion
