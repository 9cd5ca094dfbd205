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

// A day of the proleptic Gregorian calendar with a year of 0 or more.
bool date_valid(const tagDATE_STRUCT& date);
// A valid date with a time of day up to 23:59:59, or the leap second
// 23:59:60; the fraction is not looked at.
bool timestamp_valid(const SQL_TIMESTAMP_STRUCT& ts);
// Up to 23:59:59, or exactly 24:00:00 or 23:59:60.
bool time_valid(const SQL_TIME_STRUCT& time);
// The dates a DATE or TIMESTAMP field may send, with a year of 0 or more:
// the server keeps dates as day numbers, so they are checked in the
// calendar those count in (Julian leap years before 1582-10-15, the ten
// days 1582-10-05 to 1582-10-14 absent, since one sent would be stored ten
// days later); the time of day as in timestamp_valid.
bool sendableDate_valid(const tagDATE_STRUCT& date);
bool sendableTimestamp_valid(const SQL_TIMESTAMP_STRUCT& ts);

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

// parse_date and parse_timestamp with the checks above in place of
// date_valid and timestamp_valid: the texts of the DATE and TIMESTAMP
// parameters ("1500-02-29" a Julian leap day, "1582-10-10" refused).
template <int N>
bool parse_sendableDate(tagDATE_STRUCT& date, const support::UC::char_iterator<N>& begin,
                        const support::UC::char_iterator<N>& end);
template <int N>
bool parse_sendableTimestamp(SQL_TIMESTAMP_STRUCT& timestamp, const support::UC::char_iterator<N>& begin,
                             const support::UC::char_iterator<N>& end);

// The calendar of the day numbers that the integer date types count in
// (Julian leap years before 1582-10-15, 1582-10-05 to 1582-10-14 absent,
// year 1 at least) instead of the proleptic Gregorian one, for the dates
// that become day numbers; the time of day as in timestamp_valid.
bool dayNumberDate_valid(const tagDATE_STRUCT& date);
bool dayNumberTimestamp_valid(const SQL_TIMESTAMP_STRUCT& ts);
// parse_date and parse_timestamp with the checks above in place of
// date_valid and timestamp_valid: the texts of the DAYDATE, LONGDATE and
// SECONDDATE parameters, so that every date they accept reads back as
// itself ("1500-02-29" a Julian leap day, "1582-10-10" refused).
template <int N>
bool parse_dayNumberDate(tagDATE_STRUCT& date, const support::UC::char_iterator<N>& begin,
                         const support::UC::char_iterator<N>& end);
template <int N>
bool parse_dayNumberTimestamp(SQL_TIMESTAMP_STRUCT& timestamp, const support::UC::char_iterator<N>& begin,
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
