// The classic time tables, the time writer and the time reader.
#include <climits>
#include <cstdio>
#include <cstring>

#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/num_get_impl.hpp"
#include "ubx/base/locale/time.hpp"
#include "ubx/base/streambuf_iterator.hpp"

namespace ubxc {

namespace impl {

namespace {

// Fixed-width constant tables of the classic names.
const char kDayNames[14][14] = {"Sun",    "Mon",    "Tue",     "Wed",       "Thu",      "Fri",    "Sat",
                                "Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
// Short names fill rows 0 to 11 and full names rows 12 to 23, an order that the writer's + 12 and
// the reader's start index both depend on. "May" is in the table twice, at 4 and 16.
const char kMonthNames[24][24] = {"Jan",     "Feb",      "Mar",   "Apr",   "May",  "Jun",  "Jul",    "Aug",
                                  "Sep",     "Oct",      "Nov",   "Dec",   "January", "February", "March",
                                  "April",   "May",      "June",  "July",  "August",  "September", "October",
                                  "November", "December"};

// Replaces the text of s. Each byte goes through unsigned char first, so that one above 127 does
// not turn into a negative or huge wide character.
template <class Ch>
void assignNarrow(basic_string<Ch>& s, const char* text) {
    s.assign(static_cast<size_t>(0), Ch());
    for (; *text != '\0'; ++text) s.push_back(static_cast<Ch>(static_cast<unsigned char>(*text)));
}

// Composite formats nest: a locale format may name another composite
// conversion. Deeper nesting than this (a format naming itself) expands
// to nothing.
constexpr int kMaxNesting = 8;

// Appends exactly n bytes without looking for a terminator, which lets appendTwo cut a longer
// number.
template <class Ch>
void appendNarrow(basic_string<Ch>& out, const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) out.push_back(static_cast<Ch>(static_cast<unsigned char>(s[i])));
}

// Exactly two characters of the number printed with the given form.
template <class Ch>
void appendTwo(basic_string<Ch>& out, const char* form, long v) {
    // The forms passed in have a width of two, so there are at least two characters to copy. A
    // longer value keeps its first two: 123 gives "12".
    char buf[64];
    std::snprintf(buf, sizeof buf, form, v);
    appendNarrow(out, buf, 2);
}

template <class Ch>
void appendNumber(basic_string<Ch>& out, long v) {
    // A long of 64 bits needs at most 20 characters, so the result is not cut and n is the true
    // length.
    char buf[64];
    const int n = std::snprintf(buf, sizeof buf, "%ld", v);
    appendNarrow(out, buf, static_cast<size_t>(n));
}

template <class Ch, size_t N>
void appendName(basic_string<Ch>& out, const FixedSizeStringArray<basic_string<Ch>, N>& names, long index) {
    // A bad index writes nothing. Callers pass -1 for a field that is out of range.
    if (index < 0 || static_cast<size_t>(index) >= N) return;
    out.append(names[static_cast<size_t>(index)]);
}

bool leap(long y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Days from the Monday that starts ISO week 1 to the given day; a negative result means the day
// belongs to the previous year's last week. For Saturday 1 January 2005 (yday 0, wday 6), 376 % 7
// is 5, and 0 - 5 + 3 gives -2. The 382 keeps the dividend positive even for the yday values near
// -366 that weekBasedYear passes, since % would otherwise give a negative remainder.
long isoDays(long yday, long wday) { return yday - ((yday - wday + 382) % 7) + 3; }

// Gives the year that the day's ISO week belongs to. The second test counts the day from the start
// of the next year: Monday 31 December 2007 has yday 364, which becomes -1, and isoDays(-1, 1) is
// 0, so the day already falls in week 1 of 2008.
long weekBasedYear(const tm* t) {
    long year = t->tm_year + 1900L;
    const long n = isoDays(t->tm_yday, t->tm_wday);
    if (n < 0)
        --year;
    else if (isoDays(t->tm_yday - 365 - (leap(year) ? 1 : 0), t->tm_wday) >= 0)
        ++year;
    return year;
}

// Declared ahead because subFormat and writeConversion call each other.
template <class Ch>
void writeConversion(basic_string<Ch>& out, const ctype<Ch>& ct, char format, char modifier,
                     const TimeInfoOf<Ch>& info, const tm* t, int depth);

// Expands a whole narrow format into out: plain characters are widened and copied, and each
// conversion goes to writeConversion with its own modifier.
template <class Ch>
void subFormat(basic_string<Ch>& out, const ctype<Ch>& ct, const char* f, const TimeInfoOf<Ch>& info, const tm* t,
               int depth) {
    // The depth grows by one for each conversion taken from a format. A date format that contained
    // %x would be expanded at depths 0 to 8 and stop at 9, so the recursion ends.
    if (depth > kMaxNesting) return;
    while (*f != '\0') {
        if (*f != '%') {
            out.push_back(static_cast<Ch>(static_cast<unsigned char>(*f++)));
            continue;
        }
        ++f;
        char modifier = 0;
        if (*f == '#') {
            modifier = '#';
            ++f;
        }
        if (*f == '\0') return; // a trailing '%' or "%#" ends the expansion
        writeConversion(out, ct, *f++, modifier, info, t, depth + 1);
    }
}

template <class Ch>
void writeConversion(basic_string<Ch>& out, const ctype<Ch>& ct, char format, char modifier,
                     const TimeInfoOf<Ch>& info, const tm* t, int depth) {
    const bool alt = modifier == '#';
    // Hours 0 and 12 both show as 12, and 13 shows as 1.
    const int hour12 = t->tm_hour % 12 == 0 ? 12 : t->tm_hour % 12;
    // Fields are used as they are, without range correction; the arithmetic
    // on them is done in long so that no field value can overflow it.
    auto twoDigits = [&](long v) {
        // The '#' modifier drops the leading zero: 7 is written as "7" instead of "07".
        if (alt && v >= 0 && v <= 9)
            appendNumber(out, v);
        else
            appendTwo(out, "%02ld", v);
    };
    switch (format) {
    case '%': out.push_back(Ch('%')); break;
    // The range is checked here and not left to appendName, because the table also holds the full
    // names: a tm_wday of 8 would otherwise be written as "Monday".
    case 'a': appendName(out, info.dayname_, t->tm_wday < 0 || t->tm_wday > 6 ? -1 : t->tm_wday); break;
    case 'A': appendName(out, info.dayname_, t->tm_wday < 0 || t->tm_wday > 6 ? -1 : t->tm_wday + 7); break;
    case 'b':
    case 'h': appendName(out, info.monthname_, t->tm_mon < 0 || t->tm_mon > 11 ? -1 : t->tm_mon); break;
    case 'B': appendName(out, info.monthname_, t->tm_mon < 0 || t->tm_mon > 11 ? -1 : t->tm_mon + 12); break;
    case 'c':
        // With '#' the long form of the format is expanded. The modifier itself is not passed on
        // to the conversions inside it.
        subFormat(out, ct, (alt ? info.long_date_time_format_ : info.date_time_format_).c_str(), info, t, depth);
        break;
    case 'x':
        subFormat(out, ct, (alt ? info.long_date_format_ : info.date_format_).c_str(), info, t, depth);
        break;
    case 'X': subFormat(out, ct, info.time_format_.c_str(), info, t, depth); break;
    // D follows the locale's date format, just as x does without a modifier; it is not a fixed
    // month/day/year form.
    case 'D': subFormat(out, ct, info.date_format_.c_str(), info, t, depth); break;
    case 'T': subFormat(out, ct, "%H:%M:%S", info, t, depth); break;
    case 'R': subFormat(out, ct, "%H:%M", info, t, depth); break;
    case 'r': subFormat(out, ct, "%I:%M:%S %p", info, t, depth); break;
    case 'd': twoDigits(t->tm_mday); break;
    case 'H': twoDigits(t->tm_hour); break;
    case 'M': twoDigits(t->tm_min); break;
    case 'S': twoDigits(t->tm_sec); break;
    case 'm': twoDigits(t->tm_mon + 1L); break;
    case 'I': twoDigits(hour12); break;
    case 'e': appendTwo(out, "%2ld", t->tm_mday); break;
    case 'C': {
        // The century, as the C library writes it.
        const long year = t->tm_year + 1900L;
        long century = year / 100;
        // Division truncates toward zero, so a negative year that is not a whole century is moved
        // down by one: year -50 gives 0 and then -1.
        if (year < 0 && year % 100 != 0) --century;
        // Only 0 to 9 get a leading zero; a negative century is written with its sign and no
        // padding.
        if (century >= 0 && century <= 9) out.push_back(Ch('0'));
        appendNumber(out, century);
        break;
    }
    case 'k': appendTwo(out, "%2ld", t->tm_hour); break;
    case 'l': appendTwo(out, "%2ld", hour12); break;
    // Hours 0 to 11 divide to 0 and 12 to 23 to 1, the positions of the AM and PM texts. The range
    // check comes first because -1 / 12 is also 0.
    case 'p': appendName(out, info.am_pm_, t->tm_hour < 0 || t->tm_hour > 23 ? -1 : t->tm_hour / 12); break;
    case 'Y': appendNumber(out, t->tm_year + 1900L); break;
    case 'y': appendNumber(out, (t->tm_year + 1900L) % 100); break;
    case 'j': appendNumber(out, t->tm_yday + 1L); break;
    // Weeks start on Sunday, and days before the first Sunday are in week 0. In 2005, Saturday 1
    // January gives (0 - 6 + 7) / 7 = 0 and Sunday 2 January gives (1 - 0 + 7) / 7 = 1.
    case 'U': appendNumber(out, (static_cast<long>(t->tm_yday) - t->tm_wday + 7) / 7); break;
    case 'W':
        // Weeks start on Monday, so Sunday has to count as day 7 of its week, which turns the
        // general formula into (yday + 1) / 7. In 2005, Sunday 2 January gives 2 / 7 = 0 and
        // Monday 3 January gives (2 - 1 + 8) / 7 = 1.
        appendNumber(out, t->tm_wday == 0 ? (t->tm_yday + 1L) / 7
                                          : (static_cast<long>(t->tm_yday) - t->tm_wday + 8) / 7);
        break;
    // Turns Sunday from 0 into 7 and leaves Monday to Saturday at 1 to 6.
    case 'u': appendNumber(out, (t->tm_wday + 6L) % 7 + 1); break;
    case 'w': appendNumber(out, t->tm_wday); break;
    case 'G': appendNumber(out, weekBasedYear(t)); break;
    // The added 100 keeps the result within 0 to 99 for negative years too: -1 becomes 99.
    case 'g': appendNumber(out, (weekBasedYear(t) % 100 + 100) % 100); break;
    case 's': {
        // mktime normalises the structure it is given, so it works on a copy and the caller's
        // fields stay as they were. It reads the fields as local time.
        tm copy = *t;
        appendNumber(out, static_cast<long>(mktime(&copy)));
        break;
    }
    case 'n': out.push_back(Ch('\n')); break;
    case 't': out.push_back(Ch('\t')); break;
    // An unknown letter writes nothing, not even the letter itself.
    default: break;
    }
}

} // namespace

// Fills the tables that the writer and the reader share. The formats are plain narrow strings for
// both character types; the names are widened one by one.
template <class Ch>
time_init<Ch>::time_init(allocator& a) : timeinfo_(a), dateorder_(time_base::no_order) {
    timeinfo_.time_format_.assign("%H:%M:%S");
    timeinfo_.date_format_.assign("%m/%d/%y");
    timeinfo_.date_time_format_.assign("%m/%d/%y");
    for (size_t i = 0; i < 14; ++i) assignNarrow(timeinfo_.dayname_[i], kDayNames[i]);
    for (size_t i = 0; i < 24; ++i) assignNarrow(timeinfo_.monthname_[i], kMonthNames[i]);
    assignNarrow(timeinfo_.am_pm_[0], "AM");
    assignNarrow(timeinfo_.am_pm_[1], "PM");
}

template class time_init<char>;
template class time_init<wchar_t>;

// Takes the letters after the first three '%' signs and looks them up as a group: "%m/%d/%y" gives
// "mdy". The comparison is exact, so a capital letter or a modifier in one of the three places
// yields no_order.
time_base::dateorder getDateOrder(const char* format) {
    char letters[3];
    const char* p = format;
    for (int i = 0; i < 3; ++i) {
        p = std::strchr(p, '%');
        // The end of the string is tested before the step of two below, which would otherwise move
        // past the terminator.
        if (p == nullptr || p[1] == '\0') return time_base::no_order;
        letters[i] = p[1];
        if (letters[i] == '%') return time_base::no_order;
        p += 2;
    }
    const struct {
        const char* letters;
        time_base::dateorder order;
    } orders[] = {{"dmy", time_base::dmy}, {"mdy", time_base::mdy}, {"ymd", time_base::ymd}, {"ydm", time_base::ydm}};
    for (const auto& o : orders)
        if (std::memcmp(letters, o.letters, 3) == 0) return o.order;
    return time_base::no_order;
}

// The writer's way in: one conversion at depth 0, from which any composite format unfolds.
template <class Ch>
void writeFormattedTime(basic_string<Ch>& out, const ctype<Ch>& ct, char format, char modifier,
                        const TimeInfoOf<Ch>& info, const tm* t) {
    writeConversion(out, ct, format, modifier, info, t, 0);
}

// The template is defined in this source file, so the two character types that other sources may
// link against are instantiated here.
template void writeFormattedTime<char>(basic_string<char>&, const ctype<char>&, char, char, const Time_Info&,
                                       const tm*);
template void writeFormattedTime<wchar_t>(basic_string<wchar_t>&, const ctype<wchar_t>&, char, char,
                                          const WTime_Info&, const tm*);

namespace {

// Matches the input against a table of at most 24 names; returns the index
// of the longest name that matched whole, or n when none did.
template <class It, class Ch, size_t N>
size_t findMatch(It& first, It& last, const FixedSizeStringArray<basic_string<Ch>, N>& names, size_t from,
                 size_t n) {
    // n must not exceed 24, the size of the month table, which getName searches whole.
    bool candidate[24];
    size_t remaining = 0;
    for (size_t i = 0; i < n; ++i) {
        // Empty names are left out from the start: they have no character to compare, and
        // name[pos] below relies on pos being inside the name.
        candidate[i] = names[from + i].size() != 0;
        if (candidate[i]) ++remaining;
    }
    size_t best = n;
    if (remaining == 0) return best;
    // The input is read once and cannot be rewound, so all names are compared side by side, one
    // character at a time. With "Mondx" and the full day table, "Mon" is recorded as best at its
    // last letter, "Monday" stays in play through d and drops out at x. The result is "Mon", with
    // the d already consumed and the x left unread.
    for (size_t pos = 0; first != last; ++pos) {
        const Ch c = *first;
        // A name that ended on c keeps c, also when a later name of the
        // table drops out on it as the last candidate.
        bool matched = false;
        for (size_t i = 0; i < n; ++i) {
            if (!candidate[i]) continue;
            const basic_string<Ch>& name = names[from + i];
            // pos is within the name, because a candidate is retired as soon as its last character
            // has matched.
            if (name[pos] != c) {
                candidate[i] = false;
                if (--remaining == 0) {
                    if (matched) ++first;
                    return best;
                }
                continue;
            }
            matched = true;
            if (pos + 1 == name.size()) {
                candidate[i] = false;
                best = i;
                if (--remaining == 0) {
                    ++first;
                    return best;
                }
            }
        }
        // Candidates are still left at this point, and each of them matched c, so c is consumed.
        ++first;
    }
    // The input ran out while longer names were still possible; the longest one completed so far
    // counts.
    return best;
}

// Lowers a field that the reader adjusts also after a failed read, when it
// still holds the caller's value: the lowest int stays where it is.
void lowerField(int& field, int by) { field = field < INT_MIN + by ? INT_MIN : field - by; }

// Raises a field that may hold any int (the caller's value, or one read up
// to the largest int): the largest int stays where it is.
void raiseField(int& field, int by) { field = field > INT_MAX - by ? INT_MAX : field + by; }

template <class It, class Ch>
bool readNumber(It& first, It& last, int& field, allocator& a) {
    return getDecimalInteger<It, int, Ch>(first, last, field, a);
}

} // namespace

// Parses the input against a narrow format; returns the position in the
// format where the parse stopped (the format's end on success).
template <class It, class Ch>
const char* getFormattedTime(allocator& a, It& first, It& last, const char* format, const char* format_end, Ch*,
                             const TimeInfoOf<Ch>& info, const ios_base&, IosIostate& err, tm* t) {
    const char* f = format;
    // Input that ends early leaves f short of format_end, which parseFormat treats as a failure.
    while (first != last && f != format_end) {
        if (*f != '%') {
            // The character is taken before it is compared, so on a mismatch it is already gone
            // from the input. Blanks get no special treatment and have to match exactly as well.
            const Ch c = *first;
            ++first;
            if (c != static_cast<Ch>(static_cast<unsigned char>(*f))) return f;
            ++f;
            continue;
        }
        const char* letter = f + 1;
        if (letter != format_end && *letter == '#') ++letter;
        if (letter == format_end) return format_end; // a trailing '%' or "%#" ends the parse
        size_t index;
        switch (*letter) {
        case 'a':
            // Only the short names are searched, so "Monday" read with %a consumes "Mon" and
            // leaves "day" for the rest of the format.
            if ((index = findMatch(first, last, info.dayname_, 0, 7)) == 7) return letter;
            t->tm_wday = static_cast<int>(index);
            break;
        case 'A':
            // The search starts at row 7, but the index returned counts from there, so it is
            // already a tm_wday value.
            if ((index = findMatch(first, last, info.dayname_, 7, 7)) == 7) return letter;
            t->tm_wday = static_cast<int>(index);
            break;
        case 'b':
            if ((index = findMatch(first, last, info.monthname_, 0, 12)) == 12) return letter;
            t->tm_mon = static_cast<int>(index);
            break;
        case 'B':
            if ((index = findMatch(first, last, info.monthname_, 12, 12)) == 12) return letter;
            t->tm_mon = static_cast<int>(index);
            break;
        case 'd':
            // The number is stored before it is checked, so a day of 32 stays in tm_mday although
            // the parse fails.
            if (!readNumber<It, Ch>(first, last, t->tm_mday, a) || t->tm_mday < 1 || t->tm_mday > 31) {
                err = err | ios_base::failbit;
                return letter;
            }
            break;
        // Both hour forms store the number as read; a later %p turns a twelve-hour value into a
        // 24-hour one.
        case 'H':
        case 'I':
            if (!readNumber<It, Ch>(first, last, t->tm_hour, a)) return letter;
            break;
        case 'M':
            if (!readNumber<It, Ch>(first, last, t->tm_min, a)) return letter;
            break;
        case 'S':
            if (!readNumber<It, Ch>(first, last, t->tm_sec, a)) return letter;
            break;
        case 'j':
            if (!readNumber<It, Ch>(first, last, t->tm_yday, a)) return letter;
            break;
        case 'm': {
            // Months are written from 1 but stored from 0, so the value is lowered before the
            // check: "12" becomes 11 and passes, "0" becomes -1 and fails.
            const bool ok = readNumber<It, Ch>(first, last, t->tm_mon, a);
            lowerField(t->tm_mon, 1);
            if (!ok || t->tm_mon < 0 || t->tm_mon > 11) {
                err = err | ios_base::failbit;
                return letter;
            }
            break;
        }
        case 'Y': {
            const bool ok = readNumber<It, Ch>(first, last, t->tm_year, a);
            // tm_year counts from 1900: "2024" is stored as 124.
            lowerField(t->tm_year, 1900);
            if (!ok) return letter;
            break;
        }
        case 'y':
            if (!readNumber<It, Ch>(first, last, t->tm_year, a)) return letter;
            break;
        case 'p':
            if ((index = findMatch(first, last, info.am_pm_, 0, 2)) == 2) return letter;
            if (index == 1 && t->tm_hour != 12) raiseField(t->tm_hour, 12);
            if (index == 0 && t->tm_hour == 12) t->tm_hour = 0;
            break;
        default:
            // Other letters consume no input and count as read. Composite ones such as T are not
            // expanded here, so a format used for reading has to spell them out, as "%H:%M:%S"
            // does.
            break;
        }
        // Continues from letter and not from f, so that a '#' before it is skipped too.
        f = letter + 1;
    }
    return f;
}

} // namespace impl

// ---- time writer -----------------------------------------------------------

template <class Ch, class It>
It time_put<Ch, It>::do_put(It s, ios_base& str, Ch, const tm* t, char format, char modifier) const {
    // The text is built in full with the facet's own allocator, and only then copied to the output
    // iterator.
    basic_string<Ch> text(*this->p_ma_);
    // The names and formats come from this facet, but the ctype comes from the stream's locale,
    // which must therefore contain one.
    impl::writeFormattedTime(text, use_facet<ctype<Ch>>(str.ios_locale_), format, modifier, this->timeinfo_, t);
    for (size_t i = 0; i < text.size(); ++i) {
        *s = text[i];
        ++s;
    }
    return s;
}

template class time_put<char>;
template class time_put<wchar_t>;

// ---- time reader -----------------------------------------------------------

namespace {

// Runs one format over the input and turns the stopping place into stream state. Success means
// that the whole format was used up; the state collected on the way is not consulted, and err is
// overwritten in either case.
template <class Ch, class It>
void parseFormat(allocator& a, It& b, It& e, ios_base& s, impl::IosIostate& err, tm* t,
                 const basic_string<char>& format, const impl::TimeInfoOf<Ch>& info, bool eof_on_success) {
    impl::IosIostate state = ios_base::goodbit;
    const char* end = format.c_str() + format.size();
    const char* stop = impl::getFormattedTime(a, b, e, format.c_str(), end, static_cast<Ch*>(nullptr), info, s,
                                              state, t);
    if (stop == end) {
        err = ios_base::goodbit;
        // Only callers that ask for it learn that a successful read also reached the end of the
        // input: do_get_time does, do_get_date does not.
        if (eof_on_success && b == e) err = ios_base::eofbit;
        return;
    }
    err = ios_base::failbit;
    if (b == e) err = err | ios_base::eofbit;
}

// Reads a day or month name into field, which keeps its old value when nothing matches.
template <class Ch, class It, size_t N>
void getName(It& b, It& e, impl::IosIostate& err, int& field,
             const impl::FixedSizeStringArray<basic_string<Ch>, N>& names, size_t modulo) {
    // All N names are searched at once, so short and full forms are both accepted.
    const size_t index = impl::findMatch(b, e, names, 0, N);
    if (index == N) {
        err = ios_base::failbit;
        if (b == e) err = err | ios_base::eofbit;
        return;
    }
    // The modulo folds full names onto short ones: "May" matches rows 4 and 16, the later one
    // wins, and 16 % 12 is 4.
    field = static_cast<int>(index % modulo);
    err = ios_base::goodbit;
}

} // namespace

template <class Ch, class It>
It time_get<Ch, It>::do_get_time(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const {
    parseFormat<Ch>(*this->p_ma_, b, e, s, err, t, this->timeinfo_.time_format_, this->timeinfo_, true);
    return b;
}

template <class Ch, class It>
It time_get<Ch, It>::do_get_date(It b, It e, ios_base& s, impl::IosIostate& err, tm* t) const {
    parseFormat<Ch>(*this->p_ma_, b, e, s, err, t, this->timeinfo_.date_format_, this->timeinfo_, false);
    return b;
}

template <class Ch, class It>
It time_get<Ch, It>::do_get_weekday(It b, It e, ios_base&, impl::IosIostate& err, tm* t) const {
    getName(b, e, err, t->tm_wday, this->timeinfo_.dayname_, 7);
    return b;
}

template <class Ch, class It>
It time_get<Ch, It>::do_get_monthname(It b, It e, ios_base&, impl::IosIostate& err, tm* t) const {
    getName(b, e, err, t->tm_mon, this->timeinfo_.monthname_, 12);
    return b;
}

template <class Ch, class It>
It time_get<Ch, It>::do_get_year(It b, It e, ios_base&, impl::IosIostate& err, tm* t) const {
    // Empty input is reported before tm_year is touched; past this point the field is lowered even
    // when the read fails.
    if (b == e) {
        err = ios_base::failbit | ios_base::eofbit;
        return b;
    }
    const bool ok = impl::getDecimalInteger<It, int, Ch>(b, e, t->tm_year, *this->p_ma_);
    impl::lowerField(t->tm_year, 1900);
    err = ok ? ios_base::goodbit : ios_base::failbit;
    // Reaching the end is reported after success and failure alike, so a year that ends the input
    // gives eofbit alone.
    if (b == e) err = err | ios_base::eofbit;
    return b;
}

template class time_get<char>;
template class time_get<wchar_t>;

} // namespace ubxc
