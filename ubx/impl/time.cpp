// Calendar arithmetic, packed-decimal stamps, text layouts and parsing of the
// foundation library's time values.
#include "ubx/ext/time.hpp"

#include "ubx/ext/itoa.hpp"
#include "ubx/impl/digit.hpp"

#include <cstring>

namespace ubxc {

namespace {

// First day of each month in a year that begins on 1 March.
constexpr std::uint16_t mntTbl[14] = {0, 31, 61, 92, 122, 153, 184, 214, 245, 275, 306, 337, 367, 65535};

// Month index (0 March to 11 February) of each day counted from 1 March.
struct MonthIndexTable {
    std::uint8_t idx[368];
    constexpr MonthIndexTable() : idx{} {
        for (int d = 0; d < 368; ++d) {
            int i = 0;
            while (i < 11 && mntTbl[i + 1] <= d) ++i;
            idx[d] = static_cast<std::uint8_t>(i);
        }
    }
};
constexpr MonthIndexTable mtblIdx;

const char* const weekDay[7] = {"Mo", "Di", "Mi", "Do", "Fr", "Sa", "So"};

constexpr std::uint32_t kFourYearCycleEnd = 47482;  // 2100-01-01: the first common year divisible by 4

bool isLeap(unsigned y) { return !(y % 4 != 0 || (y >= 2100 && y % 100 == 0 && (y / 100) % 4 != 0)); }

// Day number of 1 January of year y (0 for years before 1970).
long firstDayOfYear(unsigned y) {
    if (y < 1970) return 0;
    if (y < 2100) return (1461L * y - 2878169) / 4;
    const long e = static_cast<long>(y) + 4799;
    return (e / 400) * 146097 + ((e / 100) % 4) * 36524 + ((e % 100) / 4) * 1461 + ((e % 100) % 4) * 365 -
           2472326;
}

// Throws the conversion error of a text that ends before its form does.
[[noreturn]] void shortText(const char* operation, const char* text) {
    tThrow(time_conversion_error(__FILE__, __LINE__, operation, static_cast<long>(std::strlen(text))));
}

// The characters that make up date and time texts: - . / 0-9 :
bool isTimeChar(char c) { return c >= 0x2D && c <= 0x3A; }
using impl::isDigit;

long runLength(const char* p) {
    long n = 0;
    while (isTimeChar(p[n])) ++n;
    return n;
}

// A field of at most w positions (all digits up to the first non-digit when
// w is 0): a leading sign takes one position, a field that does not begin
// with a digit is 0. Never reads past the terminator. *next receives the
// position after the field.
long a2long(const char* p, int w, const char** next = nullptr) {
    int used = 0;
    long sign = 1;
    if (*p == '-' || *p == '+') {
        sign = *p == '-' ? -1 : 1;
        ++p;
        ++used;
    }
    long value = 0;
    while (isDigit(*p) && (w == 0 || used < w)) {
        // Beyond this every field is out of range anyway; the cap keeps the
        // arithmetic from overflowing on endless digits.
        if (value < 100000000000L) value = value * 10 + (*p - '0');
        ++p;
        ++used;
    }
    if (next != nullptr) *next = p;
    return sign * value;
}

// All the digits at p (none gives 0); *next receives the first non-digit.
long allDigits(const char* p, const char** next) {
    long value = 0;
    for (; isDigit(*p); ++p) {
        if (value < 100000000000L) value = value * 10 + (*p - '0');
    }
    *next = p;
    return value;
}

// Steps over one separator character; a text that ends there is too short.
const char* skipSeparator(const char* p, const char* operation, const char* text) {
    if (*p == '\0') shortText(operation, text);
    return p + 1;
}

// Seconds of a time text: hh:mm:ss, hhmmss, hh:mm, or a plain number of
// seconds; see the layout rules in the header of time_day.
long readTimeText(const char* text, const char* operation) {
    const long len = runLength(text);
    if (len < 2) return 0;
    if (len == 6) {
        return (a2long(text, 2) * 60 + a2long(text + 2, 2)) * 60 + a2long(text + 4, 2);
    }
    int w = 0;  // unlimited when positions 1 to 6 are all digits
    for (int pos = 1; pos <= 6; ++pos) {
        if (!isDigit(text[pos])) {
            w = pos;
            break;
        }
    }
    const long hours = a2long(text, w);
    if (len <= 4) return hours;
    // The minute field, and the second field of eight or more characters,
    // follow the hour field's width (0 for an unlimited one) and must lie
    // inside the text.
    if (w + 1 >= len) shortText(operation, text);
    long value = (hours * 60 + a2long(text + w + 1, 2)) * 60;
    if (len >= 8) {
        if (w + 4 >= len) shortText(operation, text);
        value += a2long(text + w + 4, 2);
    }
    return value;
}

// Day number of a year, month and day as the three-number constructor
// computes it (year below 100 means 1900 + year), with its range checks.
long ymd2date(unsigned year, unsigned month, unsigned day) {
    std::uint16_t y = static_cast<std::uint16_t>(year);
    const std::uint16_t m = static_cast<std::uint16_t>(month);
    const std::uint16_t d = static_cast<std::uint16_t>(day);
    if (y < 100) y = static_cast<std::uint16_t>(y + 1900);
    if (y < 1970 || y > 9999 || m < 1 || m > 12) throwOverflow(__FILE__, __LINE__);
    return impl::daysFromCivil(y, m, static_cast<std::uint16_t>(d - 1));
}

struct LeadField {
    long n;             // the field of width 4 at the start
    const char* after;  // the first character after it
};

LeadField leadField(const char* text) {
    LeadField f;
    f.n = a2long(text, 4, &f.after);
    return f;
}

// The day.month.year and month/day/year forms; p is at the separator after
// the first number, *next receives the position after the year field.
long dayMonthYear(long first, const char* p, const char* text, const char* unknownFormat,
                  const char** next) {
    const char sep = *p;
    if (sep != '.' && sep != '/') {
        tThrow(time_conversion_error(__FILE__, __LINE__, unknownFormat, static_cast<unsigned char>(sep)));
    }
    const char* q;
    const long second = allDigits(p + 1, &q);
    q = skipSeparator(q, "str2date: date text too short", text);
    const long year = a2long(q, 4, next);
    if (*next == q) shortText("str2date: date text too short", text);
    const long day = sep == '.' ? first : second;
    const long month = sep == '.' ? second : first;
    if (month < 1 || month > 12) throwOverflow(__FILE__, __LINE__);
    // The year is not range-checked here: one before 1970 counts from 1970.
    return impl::daysFromCivil(static_cast<unsigned>(year < 0 ? 0 : year), static_cast<unsigned>(month),
                               static_cast<std::uint16_t>(day - 1));
}

// Day number of a date text.
long str2date(const char* text) {
    const LeadField lead = leadField(text);
    if (lead.n > 1969) {
        if (text[4] == '-') {
            const char* p;
            const long month = allDigits(text + 5, &p);
            p = skipSeparator(p, "str2date: date text too short", text);
            const char* end;
            const long day = allDigits(p, &end);
            return ymd2date(static_cast<unsigned>(lead.n), static_cast<unsigned>(month),
                            static_cast<unsigned>(day));
        }
        if (runLength(text + 4) != 4) return lead.n;
        return ymd2date(static_cast<unsigned>(lead.n), static_cast<unsigned>(a2long(text + 4, 2)),
                        static_cast<unsigned>(a2long(text + 6, 2)));
    }
    const char* end;
    return dayMonthYear(lead.n, lead.after, text, "str2date: unknown format for a date", &end);
}

// Seconds of a date and time text.
long str2datetime(const char* text) {
    static const char* const kShort = "str2datetime: date and time text too short";
    const LeadField lead = leadField(text);
    if (lead.n > 1969) {
        if (text[4] == '-') {
            long f[5];  // month, day, hour, minute, second
            const char* p = text + 5;
            for (int i = 0; i < 5; ++i) {
                f[i] = allDigits(p, &p);
                if (i < 4) p = skipSeparator(p, kShort, text);
            }
            const long days =
                ymd2date(static_cast<unsigned>(lead.n), static_cast<unsigned>(f[0]), static_cast<unsigned>(f[1]));
            return days * SEC_PER_DAY + f[2] * 3600 + f[3] * 60 + f[4];
        }
        const long run = runLength(text + 4);
        if (run != 10 && run != 11) return 0;
        const int t = run == 10 ? 8 : 9;
        const long days = ymd2date(static_cast<unsigned>(lead.n), static_cast<unsigned>(a2long(text + 4, 2)),
                                   static_cast<unsigned>(a2long(text + 6, 2)));
        return days * SEC_PER_DAY + a2long(text + t, 2) * 3600 + a2long(text + t + 2, 2) * 60 +
               a2long(text + t + 4, 2);
    }
    const char* end;
    const long days = dayMonthYear(lead.n, lead.after, text, "str2datetime: unknown format for a date", &end);
    if (*end == '\0') return days * SEC_PER_DAY;
    return days * SEC_PER_DAY + readTimeText(end + 1, kShort);
}

// Two zero-padded digits.
char* put2(char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
    return p + 2;
}

// A number's digits, without padding.
char* putDigits(char* p, unsigned v) {
    if (v >= 10) p = putDigits(p, v / 10);
    *p = static_cast<char>('0' + v % 10);
    return p + 1;
}

// The year, zero-padded to four digits; from 10000 on, as many as it has.
char* putYear(char* p, unsigned y) {
    if (y >= 10000) {
        p = putDigits(p, y / 10000);
        y %= 10000;
    }
    p = put2(p, y / 100);
    return put2(p, y % 100);
}

}  // namespace

void initializeTimeGlobalData() {}

namespace impl {

CivilDate civilFromDays(std::uint32_t days) {
    unsigned year;
    if (days < kFourYearCycleEnd) {
        year = 1970 + (4 * days + 2) / 1461;
    } else {
        // Julian Day Number plus 32044, split into 400-, 100-, 4- and 1-year
        // cycles of a year that begins on 1 March.
        const std::uint64_t j = std::uint64_t{days} + 2472632;
        const std::uint64_t p = j / 146097;
        std::uint64_t r = j % 146097;
        std::uint64_t c = r / 36524;
        if (c > 3) c = 3;
        r -= 36524 * c;
        const std::uint64_t f = r / 1461;
        r -= 1461 * f;
        std::uint64_t q = r / 365;
        if (q > 3) q = 3;
        r -= 365 * q;
        year = static_cast<unsigned>(400 * p + 100 * c + 4 * f + q - 4800);
        if (((111 * r + 41) / 3395 + 3) / 13 == 1) ++year;  // January or February
    }
    const unsigned t = static_cast<unsigned>(days - firstDayOfYear(year));
    const unsigned off = isLeap(year) ? 60 : 59;
    const unsigned index = t < off ? t + 306 : t - off;
    const unsigned i = mtblIdx.idx[index];
    CivilDate out;
    out.year = year;
    out.day = index - mntTbl[i] + 1;
    out.month = i < 10 ? i + 3 : i - 9;
    out.dayOfYear = t + 1;
    return out;
}

long daysFromCivil(unsigned year, unsigned month, std::uint16_t dayMinusOne) {
    const unsigned off = isLeap(year) ? 60 : 59;
    const long monthStart = month < 3 ? mntTbl[month + 9] - 306 : mntTbl[month - 3] + off;
    return firstDayOfYear(year) + dayMinusOne + monthStart;
}

char* date2string(unsigned int days, char* buf, int length, time_formats format) {
    const CivilDate d = civilFromDays(days);
    char text[24];
    char* p = text;
    switch (format) {
    case ISO:
    case JIS:
        p = putYear(p, d.year);
        *p++ = '-';
        p = put2(p, d.month);
        *p++ = '-';
        p = put2(p, d.day);
        break;
    case USA:
        p = put2(p, d.month);
        *p++ = '/';
        p = put2(p, d.day);
        *p++ = '/';
        p = putYear(p, d.year);
        break;
    case QUIB:
        p = putYear(p, d.year);
        p = put2(p, d.month);
        p = put2(p, d.day);
        break;
    case WEUR:
        std::memcpy(p, weekDay[(days + 3) % 7], 2);
        p += 2;
        [[fallthrough]];
    default:  // EUR and anything else
        p = put2(p, d.day);
        *p++ = '.';
        p = put2(p, d.month);
        *p++ = '.';
        p = putYear(p, d.year);
        break;
    }
    const long n = p - text;
    if (length <= 0 || n >= length) return nullptr;
    std::memcpy(buf, text, static_cast<std::size_t>(n));
    buf[n] = '\0';
    return buf + n;
}

char* time2string(long seconds, char* buf, int length, time_formats format) {
    if (length < 1 || seconds < 0) return nullptr;
    const unsigned long hours = static_cast<unsigned long>(seconds) / 3600;
    const unsigned rest = static_cast<unsigned>(seconds % 3600);
    char* p = buf;
    if (hours < 100) {
        if (length < 2) return nullptr;
        p = put2(p, static_cast<unsigned>(hours));
    } else {
        // Hours of 100 and more: all their digits, unpadded.
        char digits[24];
        const unsigned n = impl::write_integer(hours, digits, FmtFlags_dec, 0) - 1;
        if (n + 1 > static_cast<unsigned>(length)) {
            std::memcpy(buf, digits, static_cast<std::size_t>(length - 1));
            buf[length - 1] = '\0';
            return nullptr;
        }
        std::memcpy(p, digits, n);
        p += n;
    }
    const char sep = format == ISO ? ':' : format == QUIB ? '\0' : '.';
    const long need = (sep != '\0' ? 6 : 4) + (format == WEUR ? 1 : 0) + 1;
    if ((p - buf) + need > length) return nullptr;
    if (sep != '\0') *p++ = sep;
    p = put2(p, rest / 60);
    if (sep != '\0') *p++ = sep;
    p = put2(p, rest % 60);
    if (format == WEUR) *p++ = 'h';
    *p = '\0';
    return p;
}

}  // namespace impl

// time_date

time_date::time_date(unsigned int year, unsigned int month, unsigned int day) {
    const long days = ymd2date(year, month, day);
    if (days > static_cast<long>(impl::kMaxDayNumber)) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_date::time_date(int32_t, int32_t, int32_t)", days);
    }
    sc_ = static_cast<std::uint32_t>(days);
}

time_date::time_date(const char* text) {
    if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
    const long days = str2date(text);
    if (days < 0 || days > static_cast<long>(impl::kMaxDayNumber)) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_date::time_date(const char*)", days);
    }
    sc_ = static_cast<std::uint32_t>(days);
}

unsigned time_date::year_month_day(unsigned short& y, unsigned short& m, unsigned short& d) const {
    const impl::CivilDate c = impl::civilFromDays(sc_);
    y = static_cast<unsigned short>(c.year);
    m = static_cast<unsigned short>(c.month);
    d = static_cast<unsigned short>(c.day);
    return c.month;
}

// time_day

time_day::time_day(const char* text) {
    if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
    const long seconds = readTimeText(text, "time_day::time_day(const char*): text too short");
    // A leading "-" reads as a negative count, which the unsigned field
    // would turn into a huge one: it is out of range like one above a day.
    if (seconds < 0 || seconds > SEC_PER_DAY) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_day::time_day(const char*)", seconds);
    }
    sc_ = static_cast<std::uint32_t>(seconds);
}

// time_diff

time_diff::time_diff(const char* text) {
    if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
    long sign = 1;
    if (*text == '-' || *text == '+') sign = *text++ == '-' ? -1 : 1;
    const long seconds = sign * readTimeText(text, "time_diff::time_diff( const char*): text too short");
    if (seconds < impl::kMinDiffSeconds || seconds > impl::kMaxDiffSeconds) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_diff::time_diff( const char*)", seconds);
    }
    td_ = static_cast<std::int64_t>(static_cast<std::uint64_t>(seconds) << 24);
}

char* time_diff::c_str(char* buf, unsigned int length, time_formats format) const {
    if (td_ == impl::kMinDiff) {
        if (length < 13) return nullptr;
        std::memcpy(buf, "duration_min", 13);
        return buf;
    }
    const std::int64_t seconds = td_ / (std::int64_t{1} << 24);  // toward zero
    char* p = buf;
    if (seconds < 0 || format == WEUR) {
        if (length < 2) return nullptr;
        *p++ = seconds < 0 ? '-' : '+';
    }
    const long magnitude = seconds < 0 ? -seconds : seconds;
    const int room = static_cast<int>(length) - static_cast<int>(p - buf);
    return impl::time2string(magnitude, p, room, format) != nullptr ? buf : nullptr;
}

// time_stamp

time_stamp::time_stamp(const BCDTimeStamp& bcd) {
    unsigned nib[16];
    for (int i = 0; i < 8; ++i) {
        nib[2 * i] = bcd.data_[i] >> 4;
        nib[2 * i + 1] = bcd.data_[i] & 0xF;
    }
    auto number = [&](int first, int count) {
        unsigned v = 0;
        bool digits = true;
        for (int i = first; i < first + count; ++i) {
            digits = digits && nib[i] <= 9;
            v = v * 10 + nib[i];
        }
        return digits ? static_cast<long>(v) : -1L;
    };
    const long year = number(1, 4);
    const long month = number(5, 2), day = number(7, 2), hour = number(9, 2), minute = number(11, 2),
               second = number(13, 2);
    auto fail = [&]() {
        auto u = [](long v) { return static_cast<unsigned>(v < 0 ? 0 : v); };
        tThrow(time_conversion_error(__FILE__, __LINE__, u(second), u(minute), u(hour), u(day), u(month), u(year)));
    };
    if (year < 0) fail();
    if (year < 1970) {
        tm_ = 0;
        return;
    }
    if (year > 9999) {
        tm_ = impl::kMaxStamp;
        return;
    }
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 || minute < 0 || minute > 59 ||
        second < 0 || second > 59) {
        fail();
    }
    const long days = impl::daysFromCivil(static_cast<unsigned>(year), static_cast<unsigned>(month),
                                          static_cast<std::uint16_t>(day - 1));
    tm_ = static_cast<std::uint64_t>(days * SEC_PER_DAY + hour * 3600 + minute * 60 + second) << 24;
}

time_stamp::operator BCDTimeStamp() const {
    BCDTimeStamp out;
    out.align_ = 0;
    if (tm_ == impl::kInfiniteStamp) {
        out.data_[7] = bcd_plus;
        return out;
    }
    const std::uint64_t seconds = tm_ >> 24;
    const unsigned daySeconds = static_cast<unsigned>(seconds % SEC_PER_DAY);
    const impl::CivilDate d = impl::civilFromDays(static_cast<std::uint32_t>(seconds / SEC_PER_DAY));
    const unsigned h = daySeconds / 3600, m = daySeconds / 60 % 60, s = daySeconds % 60;
    const unsigned y = d.year;
    const unsigned nib[16] = {(y / 10000) & 0xF, y / 1000 % 10, y / 100 % 10, y / 10 % 10, y % 10,
                              d.month / 10,      d.month % 10,  d.day / 10,   d.day % 10,  h / 10,
                              h % 10,            m / 10,        m % 10,       s / 10,      s % 10,
                              bcd_plus};
    for (int i = 0; i < 8; ++i) out.data_[i] = static_cast<unsigned char>(nib[2 * i] << 4 | nib[2 * i + 1]);
    return out;
}

time_stamp::time_stamp(const char* text) {
    if (text == nullptr) throwNullPointer(__FILE__, __LINE__);
    const long seconds = str2datetime(text);
    if (static_cast<unsigned long>(seconds) > impl::kMaxSeconds) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::time_stamp(const char*)", seconds);
    }
    tm_ = static_cast<std::uint64_t>(seconds) << 24;
}

time_stamp::time_stamp(const char* dateText, const char* timeText) {
    if (dateText == nullptr || timeText == nullptr) throwNullPointer(__FILE__, __LINE__);
    const long seconds = str2date(dateText) * SEC_PER_DAY +
                         readTimeText(timeText, "time_stamp::time_stamp(const char*, const char*): text too short");
    if (static_cast<unsigned long>(seconds) > impl::kMaxSeconds) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::time_stamp(const char*, const char*)", seconds);
    }
    tm_ = static_cast<std::uint64_t>(seconds) << 24;
}

time_stamp& time_stamp::add_micros(std::uint64_t mcs) {
    // The fraction units are the largest count below (mcs + 1) x 2^24 / 10^6,
    // so that c_str, which truncates, writes back exactly mcs microseconds.
    // Whole seconds and the rest are scaled apart: (mcs + 1) x 2^24 would
    // overflow 64 bits for large counts.
    const std::uint64_t whole = mcs / 1000000;
    const std::uint64_t rest = mcs % 1000000;
    const std::uint64_t units = (((rest + 1) << 24) - 1) / 1000000;
    if (whole > impl::kMaxSeconds || tm_ > impl::kMaxStamp ||
        (whole << 24) + units > impl::kMaxStamp - tm_) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::add_micros(uint64_t mcs)", static_cast<long>(mcs));
    }
    tm_ += (whole << 24) + units;
    return *this;
}

time_stamp& time_stamp::operator-=(const time_diff& diff) {
    const std::uint64_t result = tm_ - static_cast<std::uint64_t>(diff.td_);
    if (result > impl::kMaxStamp) {
        impl::timeOverflowError(__FILE__, __LINE__, "time_stamp::operator-= (time_diff)", diff.td_);
    }
    tm_ = result;
    return *this;
}

char* time_stamp::c_str(char* buf, unsigned int length, time_formats format) const {
    if (tm_ == impl::kInfiniteStamp) {
        if (length < 14) return nullptr;
        std::memcpy(buf, "infinite-time", 14);
        return buf;
    }
    const int len = static_cast<int>(length);
    char* p = impl::date2string(days(), buf, len, format);
    if (p == nullptr || (p - buf) + 2 > len) return nullptr;
    *p++ = format == ISO ? ' ' : '-';
    p = impl::time2string(static_cast<long>((tm_ >> 24) % SEC_PER_DAY), p, len - static_cast<int>(p - buf), format);
    if (p == nullptr) return nullptr;
    const std::uint64_t micros = ((tm_ & 0xFFFFFF) * 1000000) >> 24;
    if (micros != 0) {
        // "." and six digits and the terminator: eight bytes.
        if ((p - buf) + 8 > len) return nullptr;
        *p++ = '.';
        impl::write_integer(static_cast<unsigned long>(micros), p, impl::FmtFlags_dec, 6);
        p[6] = '\0';
    }
    return buf;
}

}  // namespace ubxc
