// The process's microsecond clock, the local time-zone offset, and the
// formatting and parsing of timestamps in microseconds since the epoch.
//
// The clock is installed once, on its first reading, behind the timer
// mutex; the reading pointer is published last, so a thread that sees the
// installed clock also sees its converter. After that a reading is one
// indirect call and takes no lock. All members may be used from any thread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace Grundix {

class Timer {
public:
    using MicroTimerFunc = uint64_t (*)();
    using ConvertFunc = uint64_t (*)(uint64_t delta);

    // Timestamp flags: zone, form and precision fields of one int.
    enum {
        TF_ZONE_MASK = 0x00F,
        TF_ZONE_LOCAL = 0,
        TF_ZONE_UTC = 1,
        TF_ZONE_FIRST = 0,
        TF_ZONE_LAST = 1,
        TF_ZONE_DELTA = 1,
        TF_FORM_MASK = 0x0F0,
        TF_FORM_SHORT = 0,
        TF_FORM_LONG = 0x10,
        TF_FORM_ISO = 0x20,
        TF_FORM_FIRST = 0,
        TF_FORM_LAST = 0x10,
        TF_FORM_DELTA = 0x10,
        TF_PREC_MASK = 0xF00,
        TF_PREC_USEC = 0,
        TF_PREC_MSEC = 0x100,
        TF_PREC_SEC = 0x200,
        TF_PREC_FIRST = 0,
        TF_PREC_LAST = 0x200,
        TF_PREC_DELTA = 0x100
    };

    // Microseconds since the epoch; starts as the installing clock.
    static std::atomic<MicroTimerFunc> s_fMicroTimer;
    // High-performance ticks (microseconds here) and their converter, null
    // until the clock is installed.
    static std::atomic<MicroTimerFunc> s_fHiPerfTimer;
    static std::atomic<ConvertFunc> s_fHiPerfTimerConvert;
    // Local time minus UTC in microseconds; -1 until computed.
    static std::atomic<int64_t> s_TimeZone;

    // The current time through the installed clock.
    static uint64_t microTimer() { return s_fMicroTimer.load(std::memory_order_acquire)(); }
    static uint64_t hiPerfTimer() { return s_fHiPerfTimer.load(std::memory_order_acquire)(); }

    // Seconds since the epoch.
    static int64_t getTimer();
    // Computes s_TimeZone from the offset in force now; later offset changes
    // (daylight saving) are not seen.
    static void initializeTimezone();
    // The time-zone offset, computed on first need.
    static int64_t timeZone();

    // Writes usec ("<none>" for 0) as date, time, optional fraction and zone
    // into buffer, cut to bufSize - 1 characters and terminated; bufSize
    // must be at least 1. Returns buffer.
    static char* formatTimestamp(uint64_t usec, char* buffer, size_t bufSize, int flags);
    // Reads a date with optional time and zone; returns microseconds since
    // the epoch (UTC). Raises ERR_BASE_TIMESTAMP for any text it does not
    // accept, also for a time before the epoch.
    static uint64_t parseTimestamp(const char* text);
};

// The clocks behind the pointers.
class TimerImpl {
public:
    static uint64_t initialMicroTimer();
    static uint64_t initialHiPerfTimer();
    static uint64_t gettimeofday_MicroTimer();
    static uint64_t identityConvert(uint64_t delta) { return delta; }
};

} // namespace Grundix
