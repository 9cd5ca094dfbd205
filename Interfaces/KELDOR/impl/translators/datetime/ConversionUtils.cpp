// The date, time and timestamp text parsers and the calendar checks: one
// forward pass over the text in its own encoding, no copy, no allocation.
#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"

#include <cstdint>

#include "Interfaces/KELDOR/Conversion/DayNumber.hpp"
#include "Encoding/CLocaleSpace.hpp"

namespace KELDOR::Conversion {
namespace {

using support::UC::char_iterator;

// 2024 and 2000 are leap years, 1900 is not; year 0 counts as one through the rule of 400.
bool isLeapYear(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Days of each month in a common year, indexed by the month (entry 0 unused).
constexpr int DaysInMonth[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

bool isDayOfMonth(int year, int month, int day) {
    // The month must be tested before it indexes the table below. Year 0 passes; only negative
    // years are refused.
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > 31) return false;
    // February never reaches the table, whose entry of 28 holds for common years only.
    if (month == 2) return day <= (isLeapYear(year) ? 29 : 28);
    return day <= DaysInMonth[month];
}

// The clock of a timestamp: up to 23:59:59, or the leap second 23:59:60.
bool isTimeOfTimestamp(const SQL_TIMESTAMP_STRUCT& ts) {
    // 24:00:00 is refused for a timestamp, although `time_valid` accepts it for a plain time.
    if (ts.hour > 23) return false;
    if (ts.minute <= 59 && ts.second <= 59) return true;
    return ts.hour == 23 && ts.minute == 59 && ts.second == 60;
}

// The calendar check a parser ends with.
using DateCheck = bool (*)(const tagDATE_STRUCT&);
using TimestampCheck = bool (*)(const SQL_TIMESTAMP_STRUCT&);

// Each separator is tested by itself, so the two in one date may differ: 2024-05/01 is read. The
// code 0 that stands for the end is no separator.
bool isDateSeparator(std::uint32_t c) { return c == '-' || c == '.' || c == '/'; }

// A read position over [begin, end). Past the end, and on a malformed
// character, the current code is 0, which no class of the grammar holds.
template <int N>
class Scanner {
public:
    // Both iterators are copied, so a parser can start a second scanner at the same `begin` after
    // the first one has moved.
    Scanner(const char_iterator<N>& begin, const char_iterator<N>& end) : m_at(begin), m_end(end) {}

    // Compared by position with >=, so a position beyond the end counts as the end too.
    bool atEnd() const { return m_at.position() >= m_end.position(); }
    std::uint32_t current() const { return atEnd() ? 0 : *m_at; }
    // Makes no end check of its own; the callers move on only after a test of the current
    // character has succeeded.
    void next() { ++m_at; }
    // On a mismatch the position stays, so the caller can go on to try another character.
    bool take(std::uint32_t c) {
        if (atEnd() || current() != c) return false;
        next();
        return true;
    }
    bool atDigit() const { return isDigit(current()); }
    bool atBlank() const { return !atEnd() && isCLocaleSpace(current()); }
    void skipBlanks() {
        while (atBlank()) next();
    }
    // One digit into `value` (value * 10 + digit); false when none is here.
    bool takeDigit(int& value) {
        // A failure changes neither `value` nor the position. The callers rely on this to try for
        // an optional second digit and ignore the result.
        if (!atDigit()) return false;
        value = value * 10 + int(current() - '0');
        next();
        return true;
    }
    // Exactly `count` digits into `value`.
    bool takeDigits(int count, int& value) {
        // Starts from 0, unlike `takeDigit`, which adds to what is there. On failure the digits
        // already read stay consumed, so the callers give up instead of trying another form.
        value = 0;
        for (int i = 0; i < count; ++i)
            if (!takeDigit(value)) return false;
        return true;
    }
    // Only blanks up to the end.
    bool onlyBlanksLeft() {
        skipBlanks();
        return atEnd();
    }

private:
    char_iterator<N> m_at;
    char_iterator<N> m_end;
};

// Up to nine fraction digits scaled to nanoseconds; further digits skipped.
template <int N>
unsigned readFraction(Scanner<N>& s) {
    unsigned value = 0;
    int kept = 0;
    // Nine digits at most reach `value`, which therefore stays within 999999999; the rest is cut,
    // not rounded.
    while (s.atDigit()) {
        if (kept < 9) {
            value = value * 10 + (s.current() - '0');
            ++kept;
        }
        s.next();
    }
    // Fills up to nanoseconds: "5" is kept as one digit and multiplied eight times to 500000000.
    // Without any digit the result is 0.
    for (; kept < 9; ++kept) value *= 10;
    return value;
}

// The opening of a quoted form: "'" or "{" with the escape letters, then
// "'"; blanks around as the forms allow. `escaped` tells which one it was.
template <int N>
bool readOpening(Scanner<N>& s, const char* letters, bool& escaped) {
    s.skipBlanks();
    escaped = false;
    if (s.take('{')) {
        escaped = true;
        // The letters must follow the brace directly and in the same case: neither "{ d" nor "{D"
        // opens a date. Blanks are allowed only between the letters and the quote.
        for (const char* l = letters; *l != '\0'; ++l)
            if (!s.take(std::uint32_t(*l))) return false;
        s.skipBlanks();
        if (!s.take('\'')) return false;
    } else if (!s.take('\'')) {
        return false;
    }
    s.skipBlanks();
    // An opening with nothing behind it is already a failure.
    return !s.atEnd();
}

// Blanks, "'", for the escape clause blanks and "}", then blanks only.
template <int N>
bool readClosing(Scanner<N>& s, bool escaped) {
    s.skipBlanks();
    if (!s.take('\'')) return false;
    // The brace is required exactly when one was opened; without an opening brace, a closing one
    // counts as leftover text and fails the last check.
    if (escaped) {
        s.skipBlanks();
        if (!s.take('}')) return false;
    }
    return s.onlyBlanksLeft();
}

// YYYY sep MM sep DD, the month starting with 0 or 1.
template <int N>
bool readFixedDate(Scanner<N>& s, int& year, int& month, int& day) {
    if (!s.takeDigits(4, year)) return false;
    if (!isDateSeparator(s.current())) return false;
    s.next();
    // Looks at the first month digit without consuming it, as `takeDigits` reads it again below.
    // 00 and 13 to 19 still pass and are left to the calendar check.
    const std::uint32_t first = s.current();
    if (first != '0' && first != '1') return false;
    if (!s.takeDigits(2, month)) return false;
    if (!isDateSeparator(s.current())) return false;
    s.next();
    return s.takeDigits(2, day);
}

// HH:MM:SS.
template <int N>
bool readFixedTime(Scanner<N>& s, int& hour, int& minute, int& second) {
    // Checks the shape only: 99:99:99 is read, and the ranges are up to the callers.
    return s.takeDigits(2, hour) && s.take(':') && s.takeDigits(2, minute) && s.take(':') &&
           s.takeDigits(2, second);
}

// Where a free-form field left the text.
enum class Step { Ended, Failed, More };

// One or two digits into `field`; Ended when the text ends after a digit.
template <int N>
Step readShortField(Scanner<N>& s, unsigned short& field) {
    // The field is stored after the first digit, so it is complete if the text ends there. "7"
    // gives 7 and Ended; "123" gives 12 and More, with the 3 left for the caller. No range is
    // checked, but two digits cannot exceed 99.
    int value = 0;
    if (!s.takeDigit(value)) return Step::Failed;
    field = static_cast<unsigned short>(value);
    if (s.atEnd()) return Step::Ended;
    if (s.takeDigit(value)) {
        field = static_cast<unsigned short>(value);
        if (s.atEnd()) return Step::Ended;
    }
    return Step::More;
}

// The free date Y[YYY][sep M[M][sep D[D]]]: a year of one to four digits
// (a fifth fails), each further field behind a separator that a digit must
// follow.
template <int N>
Step readFreeDate(Scanner<N>& s, short& year, unsigned short& month, unsigned short& day) {
    if (!s.atDigit()) return Step::Failed;
    int value = 0;
    // The year is taken as written: "24" is the year 24, not 2024. It is stored after each digit
    // because the text may end behind any of them.
    for (int i = 0; i < 4 && s.takeDigit(value); ++i) {
        year = short(value);
        if (s.atEnd()) return Step::Ended;
    }
    // Reached with a digit only when four were taken before: "20245" fails on the 5.
    if (s.atDigit()) return Step::Failed;
    // A field that is not given keeps the value the caller put there. The parsers preset month and
    // day to 1, so "2024-05" becomes 2024-05-01.
    for (unsigned short* field : {&month, &day}) {
        if (!isDateSeparator(s.current())) break;
        s.next();
        // A separator as the last character fails here, as no digit follows: "2024-" is refused.
        const Step step = readShortField(s, *field);
        if (step != Step::More) return step;
    }
    return Step::More;
}

// ---- dates ---------------------------------------------------------------

template <int N>
bool parseQuotedDate(tagDATE_STRUCT& date, const char_iterator<N>& begin, const char_iterator<N>& end,
                     DateCheck valid) {
    // Starts over from `begin`, so it works both when called directly and after `parseDate` has
    // only looked at the first character.
    Scanner<N> s(begin, end);
    bool escaped;
    if (!readOpening(s, "d", escaped)) return false;
    int year, month, day;
    if (!readFixedDate(s, year, month, day)) return false;
    // Stored before the closing and the calendar are checked, so `date` may hold a refused value
    // when the result is false.
    date = tagDATE_STRUCT{short(year), static_cast<unsigned short>(month), static_cast<unsigned short>(day)};
    // The calendar check applies to the quoted forms as to the free one: a
    // month 19 or a day 99 is no date to send.
    return readClosing(s, escaped) && valid(date);
}

template <int N>
bool parseDate(tagDATE_STRUCT& date, const char_iterator<N>& begin, const char_iterator<N>& end, DateCheck valid) {
    // Month and day start at 1 so that a free form without them still names a day. The year 0 is
    // always replaced on success, since the form must begin with a digit.
    date = tagDATE_STRUCT{0, 1, 1};
    Scanner<N> s(begin, end);
    s.skipBlanks();
    if (s.atEnd()) return false;
    // The first character that is not blank decides the form; a quoted text that fails is not
    // tried as a free one.
    if (s.current() == '\'' || s.current() == '{') return parseQuotedDate<N>(date, begin, end, valid);
    switch (readFreeDate(s, date.year, date.month, date.day)) {
    // The text ended behind a digit, so no tail is left to check.
    case Step::Ended: return valid(date);
    case Step::Failed: return false;
    case Step::More: break;
    }
    // More means characters are left, and only blanks are allowed: "2024-05-01x" fails.
    return s.onlyBlanksLeft() && valid(date);
}

// ---- timestamps ----------------------------------------------------------

template <int N>
bool parseQuotedTimestamp(SQL_TIMESTAMP_STRUCT& ts, const char_iterator<N>& begin, const char_iterator<N>& end,
                          TimestampCheck valid) {
    Scanner<N> s(begin, end);
    bool escaped;
    if (!readOpening(s, "ts", escaped)) return false;
    int year, month, day;
    if (!readFixedDate(s, year, month, day)) return false;
    ts.year = short(year);
    ts.month = static_cast<unsigned short>(month);
    ts.day = static_cast<unsigned short>(day);
    // The clock is optional, but a blank after the day demands it: '2024-05-01' is read, while a
    // blank before the closing quote fails in `readFixedTime`. A second blank between date and
    // clock fails in the same way.
    if (s.atBlank()) {
        s.next();
        int hour, minute, second;
        if (!readFixedTime(s, hour, minute, second)) return false;
        ts.hour = static_cast<unsigned short>(hour);
        ts.minute = static_cast<unsigned short>(minute);
        ts.second = static_cast<unsigned short>(second);
        // A point without digits is accepted here and gives the fraction 0; the free form refuses
        // it.
        if (s.take('.')) ts.fraction = readFraction(s);
    }
    return valid(ts) && readClosing(s, escaped);
}

template <int N>
bool parseTimestamp(SQL_TIMESTAMP_STRUCT& ts, const char_iterator<N>& begin, const char_iterator<N>& end,
                    TimestampCheck valid) {
    // Whatever a free form leaves out keeps these values, so a date alone means midnight.
    ts = SQL_TIMESTAMP_STRUCT{0, 1, 1, 0, 0, 0, 0};
    Scanner<N> s(begin, end);
    s.skipBlanks();
    if (s.atEnd()) return false;
    if (s.current() == '\'' || s.current() == '{') return parseQuotedTimestamp<N>(ts, begin, end, valid);

    // The date; the end after any digit ends the value.
    switch (readFreeDate(s, ts.year, ts.month, ts.day)) {
    case Step::Ended: return valid(ts);
    case Step::Failed: return false;
    case Step::More: break;
    }
    // One optional blank, then the hour is required.
    if (s.atBlank()) {
        // Only this one blank is skipped. "2024-05-01 " is midnight, but with a second blank the
        // hour is missing and the text is refused. Since the blank is optional, an hour may also
        // directly follow a two-digit day: "2024-05-0112:30" is 12:30 on the first.
        s.next();
        if (s.atEnd()) return valid(ts);
    }
    // The hour has no colon in front of it; minute and second exist only behind one. Without the
    // colon the loop stops and the rest stays 0.
    unsigned short* const timeFields[3] = {&ts.hour, &ts.minute, &ts.second};
    for (int i = 0; i < 3; ++i) {
        if (i > 0) {
            if (s.current() != ':') break;
            s.next();
        }
        const Step step = readShortField(s, *timeFields[i]);
        // Also reached by a colon with nothing behind it, as in "12:".
        if (step == Step::Failed) return false;
        if (step == Step::Ended) return valid(ts);
    }
    // The fraction may follow whichever clock field came last: "2024-05-01 12.5" gives 12:00:00
    // and 500000000 nanoseconds.
    if (s.take('.')) {
        if (!s.atDigit()) return false;
        ts.fraction = readFraction(s);
        if (s.atEnd()) return valid(ts);
    }
    return s.onlyBlanksLeft() && valid(ts);
}

} // namespace

// Accepts year 0, which the sendable check refuses.
bool date_valid(const tagDATE_STRUCT& date) { return isDayOfMonth(date.year, date.month, date.day); }

// Wider than the sendable check in two ways: it accepts year 0 and the second 60 of 23:59:60.
bool timestamp_valid(const SQL_TIMESTAMP_STRUCT& ts) {
    return isDayOfMonth(ts.year, ts.month, ts.day) && isTimeOfTimestamp(ts);
}

namespace {

// The years of the sendable range: day numbers start at 0001-01-01, and
// 10000-01-01 is the NULL value of the integer date types.
constexpr int FirstSendableYear = 1;
constexpr int LastSendableYear = 9999;

// The year is tested first, so the day number calendar is asked only about the years 1 to 9999.
bool isSendableDay(int year, int month, int day) {
    return year >= FirstSendableYear && year <= LastSendableYear && DayNumber::isCalendarDay(year, month, day);
}

// Neither the leap second nor 24:00:00 passes; the checks that allow the end of the day add it
// themselves.
bool isSendableClock(unsigned hour, unsigned minute, unsigned second) {
    return hour <= 23 && minute <= 59 && second <= 59;
}

bool isEndOfDay(unsigned hour, unsigned minute, unsigned second) { return hour == 24 && minute == 0 && second == 0; }

} // namespace

bool sendableDate_valid(const tagDATE_STRUCT& date) { return isSendableDay(date.year, date.month, date.day); }

bool sendableTime_valid(const SQL_TIME_STRUCT& time) { return isSendableClock(time.hour, time.minute, time.second); }

// The fraction must stay below one second, so it can never carry into the seconds.
bool sendableTimestamp_valid(const SQL_TIMESTAMP_STRUCT& ts) {
    return isSendableDay(ts.year, ts.month, ts.day) && isSendableClock(ts.hour, ts.minute, ts.second) &&
           ts.fraction <= 999999999u;
}

// Adds 24:00:00 to the clock range, but 23:59:60 stays refused.
bool sendableSecondtime_valid(const SQL_TIME_STRUCT& time) {
    return sendableTime_valid(time) || isEndOfDay(time.hour, time.minute, time.second);
}

bool sendableInstant_valid(const SQL_TIMESTAMP_STRUCT& ts) {
    if (sendableTimestamp_valid(ts)) return true;
    // 24:00:00 is the start of the next day. On 9999-12-31 that would be 10000-01-01, the NULL
    // value of the integer date types, so this one day is excluded.
    const bool lastDay = ts.year == LastSendableYear && ts.month == 12 && ts.day == 31;
    // Reached only when the ordinary check failed. The fraction must be 0, because anything more
    // would lie past the end of the day.
    return isSendableDay(ts.year, ts.month, ts.day) && isEndOfDay(ts.hour, ts.minute, ts.second) &&
           ts.fraction == 0 && !lastDay;
}

// Three cases pass: the ordinary clock, the end of the day 24:00:00 and the leap second 23:59:60.
// 24:00:01 and 12:30:60 do not.
bool time_valid(const SQL_TIME_STRUCT& time) {
    if (time.hour <= 23 && time.minute <= 59 && time.second <= 59) return true;
    if (time.hour == 24 && time.minute == 0 && time.second == 0) return true;
    return time.hour == 23 && time.minute == 59 && time.second == 60;
}

template <int N>
bool parse_date(tagDATE_STRUCT& date, const char_iterator<N>& begin, const char_iterator<N>& end) {
    // The grammar is the same as in `parse_sendableDate`; only the check passed in differs.
    // "0000-01-01" is accepted here and refused there.
    return parseDate<N>(date, begin, end, date_valid);
}

template <int N>
bool parse_date_quotedFormat(tagDATE_STRUCT& date, const char_iterator<N>& begin, const char_iterator<N>& end) {
    // A bare 2024-05-01 fails, as the opening quote or brace is required. `date` is not preset and
    // stays unchanged if the text fails before the whole date is read.
    return parseQuotedDate<N>(date, begin, end, date_valid);
}

template <int N>
bool parse_sendableDate(tagDATE_STRUCT& date, const char_iterator<N>& begin, const char_iterator<N>& end) {
    return parseDate<N>(date, begin, end, sendableDate_valid);
}

template <int N>
bool parse_timestamp(SQL_TIMESTAMP_STRUCT& ts, const char_iterator<N>& begin, const char_iterator<N>& end) {
    return parseTimestamp<N>(ts, begin, end, timestamp_valid);
}

template <int N>
bool parse_timestamp_quotedFormat(SQL_TIMESTAMP_STRUCT& ts, const char_iterator<N>& begin,
                                  const char_iterator<N>& end) {
    return parseQuotedTimestamp<N>(ts, begin, end, timestamp_valid);
}

template <int N>
bool parse_sendableTimestamp(SQL_TIMESTAMP_STRUCT& ts, const char_iterator<N>& begin, const char_iterator<N>& end) {
    // Takes the same texts as `parse_timestamp`, but refuses year 0 and 23:59:60.
    return parseTimestamp<N>(ts, begin, end, sendableTimestamp_valid);
}

// ---- times ---------------------------------------------------------------

template <int N>
bool parse_time(SQL_TIME_STRUCT& time, const char_iterator<N>& begin, const char_iterator<N>& end) {
    time = SQL_TIME_STRUCT{0, 0, 0};
    Scanner<N> s(begin, end);
    s.skipBlanks();
    if (s.atEnd()) return false;
    // The quoted form is read from `begin` again and has narrower limits than the bare one.
    if (s.current() == '\'' || s.current() == '{') return parse_time_quotedFormat<N>(time, begin, end);

    int hour = 0;
    if (!s.takeDigit(hour)) return false;
    // The result is ignored because the second digit is optional: "7" is 07:00:00.
    s.takeDigit(hour);
    time.hour = static_cast<unsigned short>(hour);
    if (s.atEnd()) return time_valid(time);
    // Minute and second: each behind an optional colon; without the colon a
    // field needs both digits (a lone digit at the end is refused).
    unsigned short* const fields[2] = {&time.minute, &time.second};
    // True even after an hour of one digit. In that case the next character is no digit, so a
    // missing colon still fails at the digit below.
    bool previousTwoDigits = true;
    for (unsigned short* field : fields) {
        // Once the text goes on behind the hour, both fields are required unless it ends exactly
        // behind one of them. Blanks can therefore trail only a time with seconds: "12:30" is
        // read, "12:30 " is not.
        const bool colon = s.take(':');
        if (colon && s.atEnd()) return false;
        if (!colon && !previousTwoDigits) return false;
        int value = 0;
        if (!s.takeDigit(value)) return false;
        *field = static_cast<unsigned short>(value);
        // "12:3" is 12:03:00, while "123" is refused, since its lone last digit has no colon.
        if (s.atEnd()) return colon && time_valid(time);
        // Two digits per field let the compact form through: "1230" is 12:30:00 and "123045" is
        // 12:30:45.
        previousTwoDigits = s.takeDigit(value);
        *field = static_cast<unsigned short>(value);
        if (s.atEnd()) return time_valid(time);
    }
    // A fraction of the second is read over and dropped.
    if (s.take('.')) {
        while (s.atDigit()) s.next();
        // The seconds are not rounded: "12:30:45.9" gives 45. A point without digits passes as
        // well.
        if (s.atEnd()) return time_valid(time);
    }
    return s.onlyBlanksLeft() && time_valid(time);
}

template <int N>
bool parse_time_quotedFormat(SQL_TIME_STRUCT& time, const char_iterator<N>& begin, const char_iterator<N>& end) {
    Scanner<N> s(begin, end);
    bool escaped;
    if (!readOpening(s, "t", escaped)) return false;
    int hour, minute, second;
    if (!readFixedTime(s, hour, minute, second)) return false;
    time = SQL_TIME_STRUCT{static_cast<unsigned short>(hour), static_cast<unsigned short>(minute),
                           static_cast<unsigned short>(second)};
    // Narrower than `time_valid`: '24:00:00' and '23:59:60' are refused in quotes, although the
    // bare texts are accepted. `time` has been stored by then, so it counts only when the result
    // is true.
    return readClosing(s, escaped) && hour <= 23 && minute <= 59 && second <= 59;
}

template <int N>
bool parse_sendableTime(SQL_TIME_STRUCT& time, const char_iterator<N>& begin, const char_iterator<N>& end) {
    // Narrows what `parse_time` let through: 24:00:00 and 23:59:60 are read there and refused
    // here.
    return parse_time<N>(time, begin, end) && sendableTime_valid(time);
}

template <int N>
bool parse_sendableInstant(SQL_TIMESTAMP_STRUCT& ts, const char_iterator<N>& begin, const char_iterator<N>& end) {
    // The grammar reads any two digits as the hour, so "2024-05-01 24:00:00" gets as far as this
    // check, which accepts it.
    return parseTimestamp<N>(ts, begin, end, sendableInstant_valid);
}

template <int N>
bool parse_sendableSecondtime(SQL_TIME_STRUCT& time, const char_iterator<N>& begin, const char_iterator<N>& end) {
    // 24:00:00 passes only as bare text; in quotes `parse_time` has already refused it.
    return parse_time<N>(time, begin, end) && sendableSecondtime_valid(time);
}

// The parser templates are defined only in this source file. A new one needs its line in this
// macro, and a new width its own use of the macro below, or callers elsewhere do not link.
#define KELDOR_INSTANTIATE_DATETIME_PARSERS(N)                                                                        \
    template bool parse_date<N>(tagDATE_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);                  \
    template bool parse_date_quotedFormat<N>(tagDATE_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);     \
    template bool parse_timestamp<N>(SQL_TIMESTAMP_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);       \
    template bool parse_timestamp_quotedFormat<N>(SQL_TIMESTAMP_STRUCT&, const char_iterator<N>&,                   \
                                                  const char_iterator<N>&);                                          \
    template bool parse_sendableDate<N>(tagDATE_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);          \
    template bool parse_sendableTimestamp<N>(SQL_TIMESTAMP_STRUCT&, const char_iterator<N>&,                        \
                                             const char_iterator<N>&);                                               \
    template bool parse_sendableTime<N>(SQL_TIME_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);         \
    template bool parse_sendableInstant<N>(SQL_TIMESTAMP_STRUCT&, const char_iterator<N>&,                          \
                                           const char_iterator<N>&);                                                 \
    template bool parse_sendableSecondtime<N>(SQL_TIME_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);   \
    template bool parse_time<N>(SQL_TIME_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);                 \
    template bool parse_time_quotedFormat<N>(SQL_TIME_STRUCT&, const char_iterator<N>&, const char_iterator<N>&);

KELDOR_INSTANTIATE_DATETIME_PARSERS(1)
KELDOR_INSTANTIATE_DATETIME_PARSERS(2)
KELDOR_INSTANTIATE_DATETIME_PARSERS(3)
KELDOR_INSTANTIATE_DATETIME_PARSERS(4)
KELDOR_INSTANTIATE_DATETIME_PARSERS(8)
KELDOR_INSTANTIATE_DATETIME_PARSERS(9)

} // namespace KELDOR::Conversion
