// The text forms of a date and time value: the ISO forms and the compact
// digit forms of the application server, formatted on the stack.
#pragma once

#include <cstddef>

#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"

namespace KELDOR::Conversion::DateTimeText {

// Room for the longest text of any value the wire can carry: fields out of
// their calendar ranges (a month byte of 255 reads as month 256) widen the
// text beyond the 30 characters of a valid five-digit year.
constexpr std::size_t Capacity = 48;

// Each writes its text into `out` (Capacity bytes, not terminated) and
// returns the number of characters. Every number takes at least its field
// width, padded with "0" (as "%.4d", "%.2d", "%.9d"), more when it needs it.
std::size_t isoTimestamp(const SQL_TIMESTAMP_STRUCT& v, char* out);      // YYYY-MM-DD HH:MM:SS.fffffffff
std::size_t isoDate(const SQL_TIMESTAMP_STRUCT& v, char* out);           // YYYY-MM-DD
std::size_t isoTime(const SQL_TIMESTAMP_STRUCT& v, char* out);           // HH:MM:SS
std::size_t compactDate(const SQL_TIMESTAMP_STRUCT& v, char* out);       // YYYYMMDD
std::size_t compactTime(const SQL_TIMESTAMP_STRUCT& v, char* out);       // HHMMSS
std::size_t compactDateTime(const SQL_TIMESTAMP_STRUCT& v, char* out);   // YYYYMMDDHHMMSS
std::size_t compactTimestamp(const SQL_TIMESTAMP_STRUCT& v, char* out);  // YYYYMMDDHHMMSSfffffffff

} // namespace KELDOR::Conversion::DateTimeText
