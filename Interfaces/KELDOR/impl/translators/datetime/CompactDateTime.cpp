// Reading the compact date, time and timestamp texts into wire fields.
#include "Interfaces/KELDOR/impl/translators/datetime/CompactDateTime.hpp"

#include <cstdint>

#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeWire.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR::Conversion {
namespace {

using support::UC::char_iterator;
namespace TC = Communication::Protocol;

// The tail blanks of the compact forms: narrower than the parsers' set.
bool isTailBlank(std::uint32_t c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Only `error` is set; `accepted` keeps its default false, and the typecode and size stay 0.
CompactValue refused(ErrorCode error) {
    CompactValue v;
    v.error = error;
    return v;
}

// The bytes keep their zero default, so an empty value is finished as returned, while the readers
// fill in `bytes` for a real one. `error` still holds its default here, so `accepted` has to be
// looked at first.
CompactValue field(unsigned char typecode, unsigned size) {
    CompactValue v;
    v.accepted = true;
    v.typecode = typecode;
    v.size = size;
    return v;
}

// `count` characters as digit values; false at the end of the text or at a
// character that is no digit.
template <int N>
bool readDigits(char_iterator<N>& it, const char_iterator<N>& end, int count, int* digits) {
    // `it` belongs to the caller and ends behind the last digit read, which is where the tail or
    // fraction check goes on.
    for (int i = 0; i < count; ++i, ++it) {
        if (it == end || !isDigit(*it)) return false;
        digits[i] = int(*it - '0');
    }
    return true;
}

template <int N>
bool onlyTailBlanks(char_iterator<N> it, const char_iterator<N>& end) {
    // The iterator is a copy, so the caller's position does not move. An empty rest passes.
    for (; it != end; ++it)
        if (!isTailBlank(*it)) return false;
    return true;
}

// The callers pass at most six digits, so the int cannot overflow: 2, 0, 2, 4 gives 2024.
int number(const int* digits, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) value = value * 10 + digits[i];
    return value;
}

} // namespace

template <int N>
CompactValue readQuibDate(char_iterator<N> text) {
    const char_iterator<N> end = text.end();
    // Eight characters (missing ones count as NUL), then the tail, which is
    // checked before the digits.
    std::uint32_t chars[8];
    for (std::uint32_t& c : chars) {
        c = text != end ? *text : 0;
        ++text;
    }
    if (!onlyTailBlanks(text, end)) return refused(KELDOR_ERR_ILLEGAL_DATE_VALUE_I);
    int digits[8];
    for (int i = 0; i < 8; ++i) {
        if (!isDigit(chars[i])) return refused(KELDOR_ERR_ILLEGAL_DATE_VALUE_I);
        digits[i] = int(chars[i] - '0');
    }
    const int year = number(digits, 4), month = number(digits + 4, 2), day = number(digits + 6, 2);
    // Must come before the range check, which starts at year 1 and would refuse 00000000.
    if (year == 0 && month == 0 && day == 0) return field(TC::TypeCode_DAYDATE, 4);  // the empty date
    const tagDATE_STRUCT date{short(year), static_cast<unsigned short>(month), static_cast<unsigned short>(day)};
    // Catches days the digits alone allow: 20230229 has eight digits but names no day.
    if (!sendableDate_valid(date)) return refused(KELDOR_ERR_ILLEGAL_DATE_VALUE_I);
    CompactValue v = field(TC::TypeCode_DATE, 4);
    DateTimeWire::putDate(v.bytes, year, month, day);
    return v;
}

template <int N>
CompactValue readQuibTime(char_iterator<N> text) {
    const char_iterator<N> end = text.end();
    int digits[6];
    // The digits must be read first because that moves `text` to the tail. "12345" fails at the
    // end of the text, "1234567" at the 7 in the tail.
    if (!readDigits(text, end, 6, digits) || !onlyTailBlanks(text, end)) {
        return refused(KELDOR_ERR_ILLEGAL_TIME_VALUE_I);
    }
    const SQL_TIME_STRUCT time{static_cast<unsigned short>(number(digits, 2)),
                               static_cast<unsigned short>(number(digits + 2, 2)),
                               static_cast<unsigned short>(number(digits + 4, 2))};
    // Neither 240000 nor 235960 passes: the hour ends at 23 and the second at 59.
    if (!sendableTime_valid(time)) return refused(KELDOR_ERR_ILLEGAL_TIME_VALUE_I);
    CompactValue v = field(TC::TypeCode_TIME, 4);
    // The seconds go out as milliseconds: 235959 is sent as 23, 59 and 59000.
    DateTimeWire::putTime(v.bytes, time.hour, time.minute, time.second * 1000u);
    return v;
}

template <int N>
CompactValue readQuibTimestamp(char_iterator<N> text) {
    const char_iterator<N> end = text.end();
    // Fourteen digits of date and clock, then six of the fraction.
    int digits[20];
    if (!readDigits(text, end, 14, digits)) return refused(KELDOR_ERR_ILLEGAL_TIME_VALUE_I);
    // The fraction area: digits, blanks and NUL (as 0), or the end.
    for (int i = 14; i < 20; ++i) {
        // `text` stays at the end, so the remaining positions become 0 as well and the tail check
        // finds nothing left.
        if (text == end) {
            digits[i] = 0;
            continue;
        }
        // Each position keeps its weight, even behind a blank: "20240101120000 5" has the fraction
        // digits 050000, which is 50 milliseconds, whereas a 5 directly after the seconds gives
        // 500.
        const std::uint32_t c = *text;
        if (isDigit(c)) digits[i] = int(c - '0');
        else if (isTailBlank(c) || c == 0) digits[i] = 0;
        else return refused(KELDOR_ERR_ILLEGAL_TIME_VALUE_I);
        ++text;
    }
    // A seventh fraction digit ends up here and is refused with the date error, not the time
    // error.
    if (!onlyTailBlanks(text, end)) return refused(KELDOR_ERR_ILLEGAL_DATE_VALUE_I);

    // Six fraction digits are microseconds; times 1000 they are nanoseconds, at most 999999000,
    // which fits 32 bits.
    const SQL_TIMESTAMP_STRUCT ts{short(number(digits, 4)),
                                  static_cast<unsigned short>(number(digits + 4, 2)),
                                  static_cast<unsigned short>(number(digits + 6, 2)),
                                  static_cast<unsigned short>(number(digits + 8, 2)),
                                  static_cast<unsigned short>(number(digits + 10, 2)),
                                  static_cast<unsigned short>(number(digits + 12, 2)),
                                  static_cast<unsigned>(number(digits + 14, 6)) * 1000u};
    // All twenty digits count, the fraction included. Zeros with a fraction of 000001 are not the
    // empty value and fail the range check below on year 0.
    bool allZero = true;
    for (int d : digits) allZero = allZero && d == 0;
    if (allZero) return field(TC::TypeCode_LONGDATE, 8);  // the empty LONGDATE
    // A sendable timestamp has at most 59 seconds, so its milliseconds fit
    // their 16 bits.
    if (!sendableTimestamp_valid(ts)) return refused(KELDOR_ERR_ILLEGAL_TIMESTAMP_VALUE_I);
    CompactValue v = field(TC::TypeCode_TIMESTAMP, 8);
    DateTimeWire::putDate(v.bytes, ts.year, ts.month, ts.day);
    // The date fills the first four bytes and the clock the last four. The division cuts to whole
    // milliseconds without rounding: 59 seconds and 999999 microseconds give 59000 + 999 = 59999.
    DateTimeWire::putTime(v.bytes + 4, ts.hour, ts.minute, ts.second * 1000u + ts.fraction / 1000000u);
    return v;
}

// The reader templates are defined only in this source file, so a width used elsewhere links only
// if it is instantiated in the list below.
#define KELDOR_INSTANTIATE_COMPACT_READERS(N)                                                                         \
    template CompactValue readQuibDate<N>(char_iterator<N>);                                                          \
    template CompactValue readQuibTime<N>(char_iterator<N>);                                                          \
    template CompactValue readQuibTimestamp<N>(char_iterator<N>);

KELDOR_INSTANTIATE_COMPACT_READERS(1)
KELDOR_INSTANTIATE_COMPACT_READERS(2)
KELDOR_INSTANTIATE_COMPACT_READERS(3)
KELDOR_INSTANTIATE_COMPACT_READERS(4)
KELDOR_INSTANTIATE_COMPACT_READERS(8)
KELDOR_INSTANTIATE_COMPACT_READERS(9)

} // namespace KELDOR::Conversion
