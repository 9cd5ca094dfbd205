// The microsecond clock, the time-zone offset and timestamp text.
#include "Grundix/Timer.hpp"

#include <sys/time.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <new>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/System/SystemTime.hpp"
#include "ubx/ext/buffer_stream.hpp"
#include "ubx/ext/itoa.hpp"
#include "ubx/ext/time.hpp"
#include "ubx/locale.hpp"

namespace Grundix {

// Reads the wall clock in microseconds and turns such values into timestamp text and back. The
// clock is reached through function pointers that start at the initial functions; the first
// reading installs the gettimeofday functions under a mutex and then reads again through Timer.
// Formatting takes microseconds since 1970 in UTC and writes them in local time or UTC, cut to the
// buffer. Parsing goes the other way in three steps, date, time and zone, and throws the timestamp
// error for text it refuses.
std::atomic<Timer::MicroTimerFunc> Timer::s_fMicroTimer{&TimerImpl::initialMicroTimer};
std::atomic<Timer::MicroTimerFunc> Timer::s_fHiPerfTimer{&TimerImpl::initialHiPerfTimer};
std::atomic<Timer::ConvertFunc> Timer::s_fHiPerfTimerConvert{nullptr};
// -1 means not computed yet. A computed offset is a multiple of 1000, so it cannot be mistaken for
// the marker.
std::atomic<int64_t> Timer::s_TimeZone{-1};

namespace {

const char* const kTimerSourceFile = "Grundix/impl/Timer.cpp";
constexpr uint64_t kMicrosPerDay = 86400000000ull;

// Built on first use in static storage and never destroyed.
Synchronization::SystemMutex& timerMutex() {
    alignas(Synchronization::SystemMutex) static unsigned char storage[sizeof(Synchronization::SystemMutex)];
    // Initialization of a local static runs once even when threads race to the first reading. What
    // is static here is just a pointer, so no destructor runs at exit and threads still reading
    // then can lock the mutex.
    static Synchronization::SystemMutex* const mutex = new (storage) Synchronization::SystemMutex();
    return *mutex;
}

// Installs the gettimeofday clock once; the reading pointer goes last.
void installClock() {
    Synchronization::LockedScope<Synchronization::SystemMutex, true> lock(timerMutex());
    // Threads that started in an initial function together queue at the lock; those after the
    // first find the pointer replaced and leave. The lock orders these accesses, so a relaxed load
    // is enough.
    if (Timer::s_fMicroTimer.load(std::memory_order_relaxed) != &TimerImpl::initialMicroTimer) return;
    Timer::s_fHiPerfTimer.store(&TimerImpl::gettimeofday_MicroTimer, std::memory_order_relaxed);
    Timer::s_fHiPerfTimerConvert.store(&TimerImpl::identityConvert, std::memory_order_relaxed);
    // This pointer doubles as the mark that installation is done. Release order lets a thread that
    // loads it with acquire also see the two stores above; storing it first could expose a null
    // convert function.
    Timer::s_fMicroTimer.store(&TimerImpl::gettimeofday_MicroTimer, std::memory_order_release);
}

// Writes value right-aligned in width characters, filled with the
// stream's fill character.
void writeField(ubxc::ostream& os, unsigned long value, ubxc::streamsize width) {
    // The width is set anew for every number, while the fill character stays as the caller chose
    // it.
    os.width(width);
    os << value;
}

// The line is the caller's, which tells the checks apart, and the message argument is the whole
// text as passed in, not the part that failed.
[[noreturn]] void rejectTimestamp(int line, const char* text) {
    ubxc::exception e(kTimerSourceFile, line, Basis__ERR_BASE_TIMESTAMP());
    e << ubxc::msgarg_text("timestamp", text);
    ubxc::tThrow(e);
}

// Values too large are held at UINT_MAX instead of being cast down: with a 64-bit long, 4294967297
// would otherwise turn into 1 and pass for January.
unsigned readNumber(const char* p, const char** end) {
    const unsigned long v = ubxc::strtoint<unsigned long, char>(p, end, 10);
    return v > UINT_MAX ? UINT_MAX : static_cast<unsigned>(v);
}

// Leading zeros are lost in the parsed number, so the digit count is what separates "0102", one
// hour and two minutes, from a two-digit hour.
size_t countDigits(const char* from, const char* to) {
    size_t n = 0;
    for (; from < to; ++from)
        if (*from >= '0' && *from <= '9') ++n;
    return n;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

uint64_t TimerImpl::gettimeofday_MicroTimer() {
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    // This is the adjustable system clock, so a later reading can be smaller than an earlier one.
    return static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
}

uint64_t TimerImpl::initialMicroTimer() {
    installClock();
    return Timer::microTimer();
}

// Either kind of reading may come first, since each installs the whole set. Passing through the
// lock also makes the new pointers visible here when another thread installed them.
uint64_t TimerImpl::initialHiPerfTimer() {
    installClock();
    return Timer::hiPerfTimer();
}

int64_t Timer::getTimer() { return static_cast<int64_t>(::time(nullptr)); }

void Timer::initializeTimezone() {
    // Widened before multiplying because the product exceeds 32 bits: an offset of 5:30 hours is
    // 19800000 before and 19800000000 after.
    s_TimeZone.store(static_cast<int64_t>(System::timeZoneDelta()) * 1000, std::memory_order_relaxed);
}

int64_t Timer::timeZone() {
    // No lock is taken: threads arriving together may each compute the offset and store it. Later
    // changes of the zone go unnoticed until initializeTimezone is called again.
    if (s_TimeZone.load(std::memory_order_relaxed) == -1) initializeTimezone();
    return s_TimeZone.load(std::memory_order_relaxed);
}

// The flags hold three independent groups: zone, form and precision. The result is always the
// caller's buffer, also when the text was cut.
char* Timer::formatTimestamp(uint64_t usec, char* buffer, size_t bufSize, int flags) {
    if (bufSize == 0) return buffer; // no room even for the terminator
    // The stream keeps the last byte for the terminator, drops what does not
    // fit and terminates the text when it goes out of scope.
    ubxc::buffer_stream<1> text(buffer, bufSize, ubxc::ios_base::goodbit);
    ubxc::ostream& os = text.getStream();
    // Zero stands for "no time", so the first instant of 1970 itself has no text.
    if (usec == 0) {
        os << "<none>";
        return buffer;
    }
    // Digits without grouping, whatever the global locale is.
    os.imbue(ubxc::locale::classic());
    const int zone = flags & TF_ZONE_MASK;
    const int form = flags & TF_FORM_MASK;
    const int precision = flags & TF_PREC_MASK;
    const time_t seconds = static_cast<time_t>(usec / 1000000u);
    const unsigned long fraction = static_cast<unsigned long>(usec % 1000000u);
    struct tm fields;
    std::memset(&fields, 0, sizeof fields);
    if (zone != 0)
        ::gmtime_r(&seconds, &fields);
    else
        ::localtime_r(&seconds, &fields);

    // Together with the widths this keeps columns fixed: February becomes "02", and a fraction of
    // 1 becomes "000001" rather than "1", which would read as a tenth of a second.
    os.fill('0');
    writeField(os, static_cast<unsigned long>(fields.tm_year + 1900), 4);
    os << '-';
    writeField(os, static_cast<unsigned long>(fields.tm_mon + 1), 2);
    os << '-';
    writeField(os, static_cast<unsigned long>(fields.tm_mday), 2);
    os << (form == TF_FORM_ISO ? 'T' : ' ');
    writeField(os, static_cast<unsigned long>(fields.tm_hour), 2);
    os << ':';
    writeField(os, static_cast<unsigned long>(fields.tm_min), 2);
    os << ':';
    writeField(os, static_cast<unsigned long>(fields.tm_sec), 2);
    if (precision == TF_PREC_USEC) {
        os << '.';
        writeField(os, fraction, 6);
    } else if (precision == TF_PREC_MSEC) {
        os << '.';
        // Cut, not rounded: 999999 gives 999, so no carry into the seconds already written can
        // arise.
        writeField(os, fraction / 1000, 3);
    }
    if (form == TF_FORM_ISO || form == TF_FORM_LONG) {
        if (zone != 0) {
            os << 'Z';
        } else {
            // The offset in force at the written local time, so that the
            // text names the same instant also across a daylight-saving change.
            (void)timeZone();
            const int64_t offset = static_cast<int64_t>(fields.tm_gmtoff) * 1000000;
            // The sign is written separately and the magnitude divided, which keeps hours and
            // minutes positive: -12600 seconds become '-', 3 and 30, hence "-03:30".
            const uint64_t magnitude = static_cast<uint64_t>(offset < 0 ? -offset : offset);
            os << (offset < 0 ? '-' : '+');
            writeField(os, static_cast<unsigned long>(magnitude / 3600000000u), 2);
            os << ':';
            writeField(os, static_cast<unsigned long>(magnitude % 3600000000u / 60000000u), 2);
        }
    } else if (zone == TF_ZONE_UTC) {
        // The short form marks UTC alone; its local times carry no zone.
        os << 'Z';
    }
    return buffer;
}

// Returns microseconds since 1970 in UTC; text without a zone is taken as UTC, not as local time.
// Every refusal throws through rejectTimestamp, so there is no error value to test for.
uint64_t Timer::parseTimestamp(const char* text) {
    const char* p = text;
    const char* end = nullptr;

    // Date: Y-M-D (separators '-' or ':') or YYMMDD directly followed by 'T'.
    unsigned year = 0, month = 0, day = 0;
    const unsigned long first = ubxc::strtoint<unsigned long, char>(p, &end, 10);
    if (end != p && (*end == '-' || *end == ':')) {
        year = static_cast<unsigned>(first % 65536u);
        month = readNumber(end + 1, &end);
        if (*end != '-' && *end != ':') rejectTimestamp(__LINE__, text);
        day = readNumber(end + 1, &end);
    } else if (end == text + 6 && countDigits(text, end) == 6 && *end == 'T') {
        // For example 700102 splits into 70, 1 and 2.
        year = static_cast<unsigned>(first / 10000);
        month = static_cast<unsigned>(first / 100 % 100);
        day = static_cast<unsigned>(first % 100);
    } else {
        rejectTimestamp(__LINE__, text);
    }
    const ubxc::time_date date(year, month, day);
    uint64_t result = static_cast<uint64_t>(date.sc_) * kMicrosPerDay;
    p = end;
    if (*p == '\0') return result;
    if (*p != 'T' && *p != ' ') rejectTimestamp(__LINE__, text);
    ++p;

    // Time: compact (hh, hhmm, hhmmss), with colons, or a lone hour.
    uint64_t hours = 0, minutes = 0, seconds = 0, micros = 0;
    const char* numberStart = p;
    const unsigned long number = ubxc::strtoint<unsigned long, char>(p, &end, 10);
    p = end;
    bool fractionAllowed = true;
    if (*p == 'Z' || *p == '+' || *p == '-' || *p == ',' || *p == '.') {
        // The number's meaning follows from how many digits were written: "010203" parses as 10203
        // and yields 1, 2 and 3, while an odd count such as "010" is ambiguous and refused.
        switch (countDigits(numberStart, p)) {
        case 2: hours = number; break;
        case 4: hours = number / 100; minutes = number % 100; break;
        case 6: hours = number / 10000; minutes = number / 100 % 100; seconds = number % 100; break;
        default: rejectTimestamp(__LINE__, text);
        }
    } else if (*p == ':') {
        hours = number;
        minutes = ubxc::strtoint<unsigned long, char>(p + 1, &end, 10);
        p = end;
        if (*p == ':') {
            seconds = ubxc::strtoint<unsigned long, char>(p + 1, &end, 10);
            p = end;
        }
    } else {
        hours = number;
        fractionAllowed = false;
    }
    if (fractionAllowed && (*p == '.' || *p == ',')) {
        ++p;
        unsigned digits = 0;
        for (; isDigit(*p); ++p, ++digits) {
            // A seventh digit is refused rather than rounded away.
            if (digits == 6) rejectTimestamp(__LINE__, text);
            micros = micros * 10 + static_cast<uint64_t>(*p - '0');
        }
        // Scales a shorter fraction up to microseconds: ",25" has two digits, so 25 becomes
        // 250000.
        for (unsigned i = digits; i < 6; ++i) micros *= 10;
    }
    result += micros + ((hours * 60 + minutes) * 60 + seconds) * 1000000u;

    // Zone: none, 'Z', or a signed offset.
    int64_t offset = 0;
    if (*p == 'Z') {
        if (p[1] != '\0') rejectTimestamp(__LINE__, text);
    } else if (*p == '+' || *p == '-') {
        const int64_t sign = *p == '-' ? -1 : 1;
        const char* digitsStart = p + 1;
        const unsigned long value = ubxc::strtoint<unsigned long, char>(digitsStart, &end, 10);
        p = end;
        uint64_t offHours = 0, offMinutes = 0;
        // An offset that ends the text has no colon to separate its parts, so two or four digits
        // are required: "+0100" is one hour, "+1" is refused.
        if (*p == '\0') {
            const size_t n = countDigits(digitsStart, p);
            if (n == 2) {
                offHours = value;
            } else if (n == 4) {
                offHours = value / 100;
                offMinutes = value % 100;
            } else {
                rejectTimestamp(__LINE__, text);
            }
        } else {
            offHours = value;
            if (*p == ':') {
                offMinutes = ubxc::strtoint<unsigned long, char>(p + 1, &end, 10);
                p = end;
            }
            // A 'Z' behind a numeric offset is accepted and changes nothing.
            if (*p == 'Z') ++p;
            if (*p != '\0') rejectTimestamp(__LINE__, text);
        }
        offset = sign * static_cast<int64_t>((offHours * 60 + offMinutes) * 60000000u);
    } else if (*p != '\0') {
        rejectTimestamp(__LINE__, text);
    }
    // UTC is local time minus the offset; a time before the epoch has no
    // unsigned representation and is refused.
    if (offset > 0 && static_cast<uint64_t>(offset) > result) rejectTimestamp(__LINE__, text);
    // A negative offset wraps when cast, and subtracting it modulo 2^64 adds its magnitude: 12:00
    // with -05:30 gives 17:30.
    return result - static_cast<uint64_t>(offset);
}

} // namespace Grundix
