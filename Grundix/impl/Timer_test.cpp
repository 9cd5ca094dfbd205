// The microsecond clock and timestamp text, with Python's datetime as the
// oracle for local times under several time zones.
#include "Grundix/Timer.hpp"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Grundix/Diagnose/Errors.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/ScopedEnv.hpp"

namespace {

using Grundix::Timer;

// Exercises the clock's installation, the timestamp text and the parser, using fixed UTC texts, a
// Python oracle for local times and tables of accepted and refused input. Most formatting goes
// through a helper that hands formatTimestamp a heap buffer of exactly the stated size. Tests that
// depend on a zone set TZ through a scoped object, and the cached zone offset is shared static
// state that a test changing it has to put back.
std::string format(uint64_t usec, int flags, size_t size = 64) {
    std::vector<char> buffer(size);
    return Timer::formatTimestamp(usec, buffer.data(), size, flags);
}

TEST(GrundixTimer, ClockIsInstalledOnceAndAgreesWithGettimeofday) {
    std::vector<std::thread> threads;
    std::vector<uint64_t> readings(4);
    // Several threads take their reading at once so that more than one may meet the initial
    // function; whichever installs the clock, all must return a real time.
    for (size_t i = 0; i < readings.size(); ++i)
        threads.emplace_back([&readings, i] { readings[i] = Timer::microTimer(); });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(&Grundix::TimerImpl::gettimeofday_MicroTimer, Timer::s_fMicroTimer.load());
    EXPECT_EQ(&Grundix::TimerImpl::gettimeofday_MicroTimer, Timer::s_fHiPerfTimer.load());
    EXPECT_EQ(&Grundix::TimerImpl::identityConvert, Timer::s_fHiPerfTimerConvert.load());
    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    // Taken after the threads were joined, so it bounds their readings from above; the minute of
    // slack below allows for a slow machine.
    const uint64_t now = static_cast<uint64_t>(tv.tv_sec) * 1000000u + static_cast<uint64_t>(tv.tv_usec);
    for (uint64_t r : readings) {
        EXPECT_LE(r, now);
        EXPECT_GT(r + 60000000u, now);
    }
    EXPECT_LE(now, Timer::hiPerfTimer());
    // The convert function is the identity because the high-performance clock already counts
    // microseconds.
    EXPECT_EQ(5u, Timer::s_fHiPerfTimerConvert.load()(5));
    const int64_t seconds = Timer::getTimer();
    EXPECT_LE(seconds - 60, static_cast<int64_t>(now / 1000000u));
}

// Flags left out select the value 0 of their group, which gives microseconds when no precision is
// named. The stamp ending in 999999 is the last microsecond of a leap day and must print .999 in
// milliseconds, without rounding into March.
TEST(GrundixTimer, FormatInUtc) {
    struct Case {
        uint64_t usec;
        int flags;
        const char* expected;
    } cases[] = {
        {0, Timer::TF_ZONE_UTC | Timer::TF_FORM_ISO, "<none>"},
        {1000000, Timer::TF_ZONE_UTC | Timer::TF_FORM_ISO | Timer::TF_PREC_USEC, "1970-01-01T00:00:01.000000Z"},
        {1000000, Timer::TF_ZONE_UTC | Timer::TF_FORM_LONG | Timer::TF_PREC_MSEC, "1970-01-01 00:00:01.000Z"},
        {1000000, Timer::TF_ZONE_UTC | Timer::TF_FORM_SHORT | Timer::TF_PREC_SEC, "1970-01-01 00:00:01Z"},
        {1709251199999999ull, Timer::TF_ZONE_UTC | Timer::TF_FORM_ISO, "2024-02-29T23:59:59.999999Z"},
        {1709251199999999ull, Timer::TF_ZONE_UTC | Timer::TF_FORM_LONG | Timer::TF_PREC_MSEC,
         "2024-02-29 23:59:59.999Z"},
        {253402300799000000ull, Timer::TF_ZONE_UTC | Timer::TF_PREC_SEC, "9999-12-31 23:59:59Z"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, format(c.usec, c.flags)) << c.usec;
}

TEST(GrundixTimer, FormatCutsToTheBuffer) {
    const int flags = Timer::TF_ZONE_UTC | Timer::TF_FORM_ISO;
    // One byte holds the terminator alone.
    EXPECT_EQ("", format(1000000, flags, 1));
    EXPECT_EQ("1970-01", format(1000000, flags, 8));
    EXPECT_EQ("<no", format(0, flags, 4));

    // Cuts inside a number and inside its fill, the buffer's last byte
    // against a guard page: the text is the start of the full text and the
    // terminator lands on the last byte.
    keldor::test::ScopedEnv tz("TZ", "Asia/Kathmandu");
    const int local = Timer::TF_ZONE_LOCAL | Timer::TF_FORM_ISO;
    const std::string full = format(1000000, flags);
    const std::string fullLocal = format(1000000, local);
    // The zone's offset in 1970 was +05:30, so this also shows that the offset belongs to the
    // written instant and not to the present day.
    ASSERT_EQ("1970-01-01T05:30:01.000000+05:30", fullLocal);
    struct Case {
        int flags;
        const std::string& full;
        size_t size;
    } cases[] = {
        {flags, full, 3},       {flags, full, 6},       {flags, full, 22},      {flags, full, 25},
        {flags, full, 27},      {flags, full, 28},      {local, fullLocal, 29}, {local, fullLocal, 32},
        {local, fullLocal, 33}, {local, fullLocal, 34},
    };
    for (const Case& c : cases) {
        keldor::test::GuardPageBuffer buffer(c.size);
        char* text = reinterpret_cast<char*>(buffer.data());
        EXPECT_EQ(text, Timer::formatTimestamp(1000000, text, c.size, c.flags));
        EXPECT_EQ(c.full.substr(0, c.size - 1), text) << c.size;
    }
}

TEST(GrundixTimer, FormatLocalAgainstPython) {
    // Zones and stamps are repeated inside the Python program and its lines are read back in loop
    // order, so both lists must change together and keep the same order.
    const char* zones[] = {"UTC", "America/New_York", "Asia/Kolkata", "Asia/Kathmandu", "America/St_Johns",
                           "Australia/Adelaide", "Pacific/Chatham"};
    // The stamps include November and July 2023 and 2024 dates, which differ in daylight saving, a
    // leap day, and a second count just beyond the signed 32-bit range.
    const uint64_t stamps[] = {1000000ull, 1700000000123456ull, 1719835200500000ull, 951782400000001ull,
                               2147483648999999ull};
    // Python gets whole seconds and has the microseconds put in afterwards, which avoids rounding
    // through a floating-point timestamp.
    std::ostringstream program;
    program << "import datetime, zoneinfo\n"
            << "for tz in " << "['UTC','America/New_York','Asia/Kolkata','Asia/Kathmandu','America/St_Johns',"
            << "'Australia/Adelaide','Pacific/Chatham']:\n"
            << "  for us in [1000000, 1700000000123456, 1719835200500000, 951782400000001, 2147483648999999]:\n"
            << "    d = datetime.datetime.fromtimestamp(us // 1000000, zoneinfo.ZoneInfo(tz))"
            << ".replace(microsecond=us % 1000000)\n"
            << "    print(d.isoformat(timespec='microseconds'))\n";
    std::istringstream expected(keldor::test::runPython(program.str()));
    for (const char* zone : zones) {
        keldor::test::ScopedEnv tz("TZ", zone);
        for (uint64_t usec : stamps) {
            std::string line;
            // Stops the test if the oracle printed fewer lines than expected, since later
            // comparisons would be meaningless.
            ASSERT_TRUE(std::getline(expected, line));
            EXPECT_EQ(line, format(usec, Timer::TF_ZONE_LOCAL | Timer::TF_FORM_ISO)) << zone;
            // The long form differs only in the blank between date and time.
            std::string longForm = line;
            // Index 10 is the 'T' behind the ten characters of the date.
            longForm[10] = ' ';
            EXPECT_EQ(longForm, format(usec, Timer::TF_ZONE_LOCAL | Timer::TF_FORM_LONG)) << zone;
            // The short form has no zone in local time.
            EXPECT_EQ(longForm.substr(0, 19), format(usec, Timer::TF_ZONE_LOCAL | Timer::TF_PREC_SEC)) << zone;
            // What is written reads back as the same instant (the date type
            // starts in 1970, so a local date before it is out of range).
            if (line.compare(0, 4, "1970") >= 0) {
                // Skipped for instance for New York at stamp 1000000, which is still 1969 there.
                // Text comparison is enough because years have four digits.
                EXPECT_EQ(usec, Timer::parseTimestamp(line.c_str())) << line;
            }
        }
    }
}

TEST(GrundixTimer, TimeZoneOffsetIsComputedOnce) {
    const int64_t first = Timer::timeZone();
    EXPECT_NE(-1, first);
    EXPECT_EQ(0, first % 1000000);
    keldor::test::ScopedEnv tz("TZ", "Asia/Kolkata");
    // The zone has changed but the cached value has not; the explicit call below is what refreshes
    // it.
    EXPECT_EQ(first, Timer::timeZone());
    Timer::initializeTimezone();
    // 5.5 hours times 3600 seconds times 1000000.
    EXPECT_EQ(19800000000ll, Timer::timeZone());
    // Puts the old offset back for tests that run later in this process.
    Timer::s_TimeZone.store(first);
}

TEST(GrundixTimer, Parse) {
    struct Case {
        const char* text;
        uint64_t usec;
    } cases[] = {
        {"1970-01-02", 86400000000ull},
        {"1970:01:02", 86400000000ull},
        {"1970-01-01T01:02:03Z", 3723000000ull},
        {"1970-01-01 010203.5+0100", 123500000ull},
        {"1970-01-01T12:00-05:30", 63000000000ull},
        {"700102T00", 86400000000ull},
        {"700102T01", 90000000000ull},
        {"1970-01-01T0102Z", 3720000000ull},
        {"1970-01-01T01", 3600000000ull},
        {"1970-01-01T01:02", 3720000000ull},
        {"1970-01-01T01:02:03,25", 3723250000ull},
        {"1970-01-01T01:02:03.000001Z", 3723000001ull},
        {"1970-01-01T010203+01", 123000000ull},
        {"1970-01-01T010203-01", 7323000000ull},
        {"1970-01-01T02:00+01:30Z", 1800000000ull},
        {"1970-01-01T02:00+1:30", 1800000000ull},
        {"2024-02-29T23:59:59.999999Z", 1709251199999999ull},
        {"70-01-02", 86400000000ull},
    };
    for (const Case& c : cases) {
        // Catching inside the loop reports a refused row and still runs the rest.
        try {
            EXPECT_EQ(c.usec, Timer::parseTimestamp(c.text)) << c.text;
        } catch (const ubxc::exception& e) {
            ADD_FAILURE() << c.text << " rejected";
        }
    }
}

TEST(GrundixTimer, ParseRejects) {
    const char* texts[] = {
        "1970-01-01T01:02:03.1234567", // seven fraction digits
        "1970-01-01T010Z",             // three-digit compact time
        "1970-01-01T01:02:03x",        // unknown character at the end
        "1970-01-01x",
        "19700101",
        "1970/01/01",
        "700102 00",                   // the six-digit form needs 'T'
        "1970-01",
        "1970-01-01T01Zx",
        "1970-01-01T010203+1",         // the offset needs two or four digits at the end
        "1970-01-01T010203+123",
        "1970-01-01T01:00+01:00x",
        "1970-01-01T00:00+01:00",      // before the epoch
        "",
    };
    for (const char* text : texts) {
        try {
            Timer::parseTimestamp(text);
            // Reached just when no exception was thrown, so an accepted text fails the test.
            ADD_FAILURE() << text << " accepted";
        } catch (const ubxc::exception& e) {
            EXPECT_TRUE(e.is_identified_by(Basis__ERR_BASE_TIMESTAMP())) << text;
            // The error must carry the complete input, even where the fault was found at its end.
            EXPECT_STREQ(text, e.get_msgarg_by_name("timestamp"));
        }
    }
}

} // namespace
