// Tests of the clock functions: time zone distance, local and UTC
// milliseconds and time stamps.
#include "Grundix/System/SystemTime.hpp"
#include "ubx/ext/buffer_stream.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/ScopedEnv.hpp"

namespace {

// Runs the test body under a fixed POSIX time zone and restores the old one.
class FixedZone : public ::testing::Test {
protected:
    void use(const char* zone) { m_zone.set(zone); }
    keldor::test::ScopedEnv m_zone{"TZ", ::getenv("TZ")};
};

TEST(TimeZoneDelta, FromTheTwoBreakdowns) {
    struct Case {
        const char* what;
        // Weekday, hour and minute, first local and then UTC, with Sunday as 0. For Tuesday 20:00
        // against Wednesday 01:00 the day difference is -1, so (20 - 1 - 24) * 60 gives -300
        // minutes, or -18000000 ms.
        int lw, lh, lm, uw, uh, um;
        int32_t expected;
    } const cases[] = {
        {"two hours east, same day", 2, 14, 0, 2, 12, 0, 7200000},
        {"Saturday 23:30 UTC is Sunday 00:30 one hour east", 0, 0, 30, 6, 23, 30, 3600000},
        {"Monday 00:30 local, Sunday 23:30 UTC", 1, 0, 30, 0, 23, 30, 3600000},
        {"five hours west across midnight", 2, 20, 0, 3, 1, 0, -18000000},
        {"Saturday local, Sunday UTC (west)", 6, 22, 0, 0, 3, 0, -18000000},
        {"half-hour zone", 4, 5, 30, 4, 0, 0, 19800000},
        {"two days apart is impossible", 3, 1, 0, 1, 1, 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(System::timeZoneDelta(c.lw, c.lh, c.lm, c.uw, c.uh, c.um), c.expected) << c.what;
    }
}

TEST_F(FixedZone, DeltaAndLocalClockFollowTheZone) {
    struct Case {
        // A POSIX zone states what must be added to local time to reach UTC, so its sign is the
        // reverse of the delta: "XST-2" lies two hours east and gives 7200000, "YST+5" lies west
        // and gives -18000000.
        const char* zone;
        int32_t delta;
    } const cases[] = {{"UTC0", 0}, {"XST-2", 7200000}, {"YST+5", -18000000}, {"IST-5:30", 19800000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        use(c.zone);
        EXPECT_EQ(System::timeZoneDelta(), c.delta);
        // UTC is read first and carries milliseconds, while the local value drops them. Without a
        // delay between the calls the difference therefore lies between -999 and 0.
        const uint64_t utc = System::getSystemMilliTimeUTC();
        const uint64_t local = System::getSystemMilliTimeLocal();
        // The local clock has whole seconds; allow for a second boundary.
        const int64_t diff = static_cast<int64_t>(local) - static_cast<int64_t>(utc) - c.delta;
        EXPECT_LE(diff, 1000);
        EXPECT_GE(diff, -2000);
        EXPECT_EQ(local % 1000, 0u);
    }
}

TEST_F(FixedZone, LocalBreakdownMatchesTheCLibrary) {
    use("XST-2");
    System::DateTime dt;
    System::DateTime::getLocalDateTime(dt);
    // A second reading of the clock, which may already fall in a later second; hour, minute and
    // second are therefore not compared.
    const time_t now = ::time(nullptr);
    struct tm tm;
    ::localtime_r(&now, &tm);
    EXPECT_EQ(dt.Year, tm.tm_year + 1900);
    EXPECT_EQ(dt.Month, tm.tm_mon + 1);
    EXPECT_EQ(dt.Day, tm.tm_mday);
    EXPECT_EQ(dt.DayOfWeek, tm.tm_wday);
    EXPECT_EQ(dt.Milliseconds, 0);
}

TEST(SystemTime, MillisecondsAndTimeStampsAgree) {
    // time() reads the kernel's coarse clock, which can lag the fine clock
    // behind the milliseconds by a tick across a second boundary: allow one
    // second on either side.
    const uint64_t before = static_cast<uint64_t>(::time(nullptr)) - 1;
    const uint64_t ms = System::getSystemMilliTimeUTC();
    const ubxc::time_stamp ts = System::getSystemTimeUTC();
    const uint64_t after = static_cast<uint64_t>(::time(nullptr)) + 1;
    EXPECT_GE(ms / 1000, before);
    EXPECT_LE(ms / 1000, after);
    // The stamp holds its seconds above the low 24 bits, so the shift leaves a number comparable
    // with time().
    EXPECT_GE(ts.tm_ >> 24, before);
    EXPECT_LE(ts.tm_ >> 24, after);
}

TEST(DateTimeText, FixedWidthFieldsAndTheWeekday) {
    struct Case {
        // The fields run year, month, weekday, day, then the time, so {2024, 3, 2, 5} is Tuesday
        // the 5th. The weekday is printed from its field and not worked out from the date: 7 and
        // 15 both give "Sun". Widths are minimums: year 5 becomes 0005, while 12345 and 1234 ms
        // keep their digits.
        System::DateTime dt;
        const char* text;
    } const cases[] = {
        {{2024, 3, 2, 5, 7, 8, 9, 12}, "05.03.2024 07:08:09 012 Tue"},
        {{1999, 12, 7, 31, 23, 59, 59, 999}, "31.12.1999 23:59:59 999 Sun"},
        {{5, 1, 6, 1, 0, 0, 0, 0}, "01.01.0005 00:00:00 000 Sat"},
        {{12345, 1, 15, 1, 0, 0, 0, 1234}, "01.01.12345 00:00:00 1234 Sun"},
    };
    for (const Case& c : cases) {
        ubxc::buffer_stream<128> out(ubxc::ios_base::goodbit);
        out.getStream() << c.dt;
        EXPECT_STREQ(out.c_str(), c.text);
    }
}

TEST(DateTimeText, TheStreamsSettingsComeBack) {
    ubxc::buffer_stream<128> out(ubxc::ios_base::goodbit);
    ubxc::ostream& os = out.getStream();
    os.fill('*');
    // Settings that would spoil the date if they were used for it: hexadecimal, left-aligned,
    // filled with stars. The text must ignore them, and they must be in force again afterwards.
    os.flags(ubxc::ios_base::hex | ubxc::ios_base::left);
    os.precision(3);
    os << System::DateTime{2024, 3, 2, 5, 7, 8, 9, 12};
    EXPECT_EQ(os.fill(), '*');
    EXPECT_EQ(os.flags(), ubxc::ios_base::hex | ubxc::ios_base::left);
    EXPECT_EQ(os.precision(), 3);
    os.width(4);
    os << 255u;
    // 255 in hexadecimal is "ff", padded on the right to width 4 with the restored fill, hence
    // "ff**" straight after the date.
    EXPECT_STREQ(out.c_str(), "05.03.2024 07:08:09 012 Tueff**");

    // There is no buffer to take the text, although the stream starts in a good state; the
    // insertion must end in bad().
    ubxc::ostream unbuffered(nullptr, ubxc::ios_base::goodbit);
    unbuffered << System::DateTime{2024, 3, 2, 5, 7, 8, 9, 12};
    EXPECT_TRUE(unbuffered.bad());
}

} // namespace
