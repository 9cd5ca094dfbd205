// The application server's compact all-digit forms of parameter text:
// YYYYMMDD (DATE, or the empty DAYDATE for 00000000), HHMMSS (TIME) and
// YYYYMMDDHHMMSS with up to six fraction digits (TIMESTAMP, or the empty
// LONGDATE for all zeros), read into the field they are sent as.
#pragma once

#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Encoding/char_encoding.hpp"

namespace KELDOR::Conversion {

// One parameter field ready to be written, or the error that refuses the
// text (with the translator's index as its argument).
struct CompactValue {
    bool accepted = false;
    ErrorCode error = KELDOR_ERR_UNKNOWN;
    unsigned char typecode = 0;
    unsigned char bytes[8] = {};
    unsigned size = 0;
};

// Each reads its text from the iterator to the iterator's end; characters
// are compared as code points. After the digits only space, tab, line feed
// and carriage return may follow. Every value is checked against the
// sendable range of every date and time parameter (ConversionUtils.hpp:
// 0001-01-01 to 9999-12-31 in the day numbers' calendar, 00:00:00 to
// 23:59:59), so that no value is cut to its byte width on the way: a bad
// date is -10411, a bad time -10412, a bad timestamp -10413.

// Eight digits, tail checked first: -10411 for anything else.
template <int N>
CompactValue readQuibDate(support::UC::char_iterator<N> text);
// Six digits and tail blanks: -10412 for anything else.
template <int N>
CompactValue readQuibTime(support::UC::char_iterator<N> text);
// Fourteen digits (-10412 when missing), six fraction positions where a
// blank or NUL counts as 0 (-10412 for other characters), then tail blanks
// (-10411 for other characters).
template <int N>
CompactValue readQuibTimestamp(support::UC::char_iterator<N> text);

} // namespace KELDOR::Conversion
