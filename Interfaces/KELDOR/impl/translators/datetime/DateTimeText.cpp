// Date and time text forms written digit by digit into a stack buffer.
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeText.hpp"

namespace KELDOR::Conversion::DateTimeText {
namespace {

// Appends `value` with at least `width` digits.
void number(char*& out, unsigned value, int width) {
    // Ten places hold the largest 32-bit value, 4294967295. The digits are collected lowest first
    // and copied out backwards.
    char digits[10];
    int n = 0;
    // The test comes after the first digit, so 0 still gives one "0" before the padding.
    do {
        digits[n++] = char('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = n; i < width; ++i) *out++ = '0';
    while (n > 0) *out++ = digits[--n];
}

// Only the first character of `separator` is used, and a terminator there joins the fields
// directly. No field is range checked.
void date(char*& out, const SQL_TIMESTAMP_STRUCT& v, const char* separator) {
    // A year before 1 (a day number before 0001-01-01) takes its sign in
    // front of the four places, as "%.4d" writes it.
    if (v.year < 0) *out++ = '-';
    // Widened to int before the sign is turned, so -32768 becomes 32768; year -5 is written
    // "-0005".
    number(out, v.year < 0 ? unsigned(-int(v.year)) : unsigned(v.year), 4);
    if (*separator != '\0') *out++ = *separator;
    number(out, v.month, 2);
    if (*separator != '\0') *out++ = *separator;
    number(out, v.day, 2);
}

void time(char*& out, const SQL_TIMESTAMP_STRUCT& v, const char* separator) {
    number(out, v.hour, 2);
    if (*separator != '\0') *out++ = *separator;
    number(out, v.minute, 2);
    if (*separator != '\0') *out++ = *separator;
    number(out, v.second, 2);
}

} // namespace

// The helpers advance `p` by reference, so its distance from `out` is the length.
std::size_t isoTimestamp(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    date(p, v, "-");
    *p++ = ' ';
    time(p, v, ":");
    *p++ = '.';
    // The padding keeps the place value: 5000000 billionths must read "005000000".
    number(p, v.fraction, 9);
    return std::size_t(p - out);
}

std::size_t isoDate(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    date(p, v, "-");
    return std::size_t(p - out);
}

// Reads the clock fields alone; the date and fraction may be unset.
std::size_t isoTime(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    time(p, v, ":");
    return std::size_t(p - out);
}

std::size_t compactDate(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    date(p, v, "");
    return std::size_t(p - out);
}

std::size_t compactTime(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    time(p, v, "");
    return std::size_t(p - out);
}

// The fraction is dropped, not rounded: 14:30:05.999 ends in "143005".
std::size_t compactDateTime(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    date(p, v, "");
    time(p, v, "");
    return std::size_t(p - out);
}

// 23 digits for a four-digit year; a sign or fifth year digit shifts every later field by one.
std::size_t compactTimestamp(const SQL_TIMESTAMP_STRUCT& v, char* out) {
    char* p = out;
    date(p, v, "");
    time(p, v, "");
    number(p, v.fraction, 9);
    return std::size_t(p - out);
}

} // namespace KELDOR::Conversion::DateTimeText
