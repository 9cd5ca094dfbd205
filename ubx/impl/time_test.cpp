// Time values against std::chrono, Python's datetime, glibc's gmtime, timegm
// and strftime, and fixtures for the layouts, the packed form and the parsers.
#include "ubx/ext/time.hpp"

#include "tests/support/CLocale.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/TestEnvironment.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ubxc::time_date;
using ubxc::time_day;
using ubxc::time_diff;
using ubxc::time_stamp;

// The day-number range reaches one day further: kLastDay + 1 (10000-01-01) is still accepted as a
// plain number, and kLastDay + 2 throws.
constexpr std::uint32_t kLastDay = 2932896;  // 9999-12-31

// Packs the stamp by hand: whole seconds above bit 24, the fraction below it in units of 2^-24
// second. Writing tm_ directly passes by the range checks of the constructors, which lets tests
// build stamps beyond the accepted range. The fraction must stay below 2^24, or its bits would mix
// into the seconds.
time_stamp stampOf(std::uint64_t seconds, std::uint32_t fraction = 0) {
    time_stamp t;
    t.tm_ = seconds << 24 | fraction;
    return t;
}

// Turns a null result into the text "(null)", so that success and failure can both be compared as
// strings. The length passed on must not exceed the 64 bytes of the local buffer.
std::string format(const time_stamp& t, ubxc::time_formats f, unsigned length = 64) {
    char buf[64];
    const char* r = t.c_str(buf, length, f);
    return r == nullptr ? "(null)" : r;
}

std::string format(const time_diff& t, ubxc::time_formats f, unsigned length = 64) {
    char buf[64];
    const char* r = t.c_str(buf, length, f);
    return r == nullptr ? "(null)" : r;
}

// Walks the whole day range once. The ASSERT forms stop at the first wrong day; otherwise one
// calendar error could print millions of failures.
TEST(TimeCalendarTest, EveryDayMatchesStdChrono) {
    using namespace std::chrono;
    for (std::uint32_t n = 0; n <= kLastDay + 1; ++n) {
        const year_month_day ymd{sys_days{days{n}}};
        const time_date d(n);
        unsigned short y, m, dd;
        // The call returns the month as well as filling the three references, so this checks the
        // return value; m itself is covered by the round trip below.
        ASSERT_EQ(d.year_month_day(y, m, dd), static_cast<unsigned>(ymd.month())) << n;
        ASSERT_EQ(y, static_cast<int>(ymd.year())) << n;
        ASSERT_EQ(dd, static_cast<unsigned>(ymd.day())) << n;
        ASSERT_EQ(d.week_day(), weekday{sys_days{days{n}}}.iso_encoding()) << n;
        const auto jan1 = sys_days{ymd.year() / January / 1};
        ASSERT_EQ(d.day_of_year(), static_cast<unsigned>((sys_days{days{n}} - jan1).count() + 1)) << n;
        // The round trip leaves out the last day of the loop because the three-number constructor
        // refuses years above 9999.
        if (n <= kLastDay) {
            ASSERT_EQ(time_date(y, m, dd).sc_, n);
        }
    }
}

TEST(TimeCalendarTest, DaysWeekdaysAndLeapYearsMatchPythonDatetime) {
    keldor::test::ClassicOStringStream program;
    // The days added to the regular steps of 997 surround the places where the arithmetic changes:
    // 47482 is where civilFromDays switches to its cycle computation, and 47540 and 47541 are 28
    // February and 1 March 2100, with no leap day between them.
    program << "import datetime, calendar\n"
               "base = datetime.date(1970, 1, 1).toordinal()\n"
               "days = list(range(0, "
            << kLastDay + 1
            << ", 997)) + [0, 1, 47481, 47482, 47540, 47541, 2932896]\n"
               "for n in days:\n"
               "    d = datetime.date.fromordinal(base + n)\n"
               "    print(n, d.year, d.month, d.day, d.isoweekday())\n"
               "print('leap', ' '.join(str(y) for y in range(1970, 10000) if calendar.isleap(y)))\n";
    keldor::test::ClassicIStringStream in(keldor::test::runPython(program.str()));
    std::string word;
    int rows = 0;
    // The word "leap" ends the day rows and is consumed here, so that the stream then holds
    // nothing but the leap years read further down.
    while (in >> word && word != "leap") {
        const std::uint32_t n = static_cast<std::uint32_t>(std::stoul(word));
        unsigned y, m, d, wd;
        ASSERT_TRUE(in >> y >> m >> d >> wd);
        const time_date date(n);
        EXPECT_EQ(date.year(), y) << n;
        EXPECT_EQ(date.month(), m) << n;
        EXPECT_EQ(date.day(), d) << n;
        EXPECT_EQ(date.week_day(), wd) << n;
        EXPECT_EQ(time_date(y, m, d).sc_, n);
        ++rows;
    }
    // The script prints 2942 stepped days and 7 extra ones, 2949 rows in all. Without this check
    // an empty or cut output would skip the comparisons in the loop unnoticed.
    EXPECT_GT(rows, 2900);
    std::vector<unsigned> leapYears;
    for (unsigned y; in >> y;) leapYears.push_back(y);
    std::vector<unsigned> ours;
    for (unsigned y = 1970; y <= 9999; ++y) {
        // 31 December is day 366 in leap years only, so the day of the year exposes the leap rule
        // without calling it directly.
        if (time_date(y, 12, 31).day_of_year() == 366) ours.push_back(y);
    }
    EXPECT_EQ(ours, leapYears);
}

TEST(TimeCalendarTest, Fixtures) {
    EXPECT_EQ(time_date(0u).week_day(), 4u);  // a Thursday
    EXPECT_EQ(time_date(0u).week_since_epoch(), 0u);
    EXPECT_EQ(time_date(4u).week_since_epoch(), 1u);  // Monday 1970-01-05
    EXPECT_EQ(time_date(2100, 1, 1).sc_, 47482u);
    // Days are not checked against the length of the month; daysFromCivil just adds day - 1 to the
    // start of the month. Here that is 47482 + 31 + 28 = 47541, which is 1 March 2100. The two
    // lines below show the same carry in a leap year and in a common one.
    EXPECT_EQ(time_date(2100, 2, 29).sc_, time_date(2100, 3, 1).sc_);
    EXPECT_EQ(time_date(2024, 2, 31).sc_, time_date(2024, 3, 2).sc_);
    EXPECT_EQ(time_date(2023, 2, 31).sc_, time_date(2023, 3, 3).sc_);
    EXPECT_EQ(time_date(99, 1, 1).sc_, time_date(1999, 1, 1).sc_);
    EXPECT_EQ(time_date(9999, 12, 31).sc_, kLastDay);
    EXPECT_EQ(time_date(kLastDay + 1).year(), 10000u);
    // A year below 100 has 1900 added first, so 69 becomes 1969 and fails the lower limit of 1970.
    EXPECT_THROW(time_date(69, 1, 1), ubxc::overflow_error);
    EXPECT_THROW(time_date(10000, 1, 1), ubxc::overflow_error);
    EXPECT_THROW(time_date(2000, 13, 1), ubxc::overflow_error);
    EXPECT_THROW(time_date(2000, 0, 1), ubxc::overflow_error);
    // Year and month pass their checks here, and the surplus day gives day number kLastDay + 2.
    // The error therefore comes from the constructor's own range check and has a different type
    // from the four above.
    EXPECT_THROW(time_date(9999, 12, 33), ubxc::time_overflow_error);
    EXPECT_THROW(time_date(kLastDay + 2), ubxc::time_overflow_error);

    // The stamp's month and day check the day number; year and weekday do not.
    const time_stamp beyond = stampOf(std::uint64_t{kLastDay + 2} * 86400);
    EXPECT_THROW(beyond.month(), ubxc::time_overflow_error);
    EXPECT_EQ(beyond.year(), 10000u);
    // Day 3 is Sunday, 4 January 1970, three days after the Thursday of day 0; Sunday counts as 7,
    // not 0.
    EXPECT_EQ(stampOf(86400 * 3 + 5).week_day(), 7u);
}

// The broken-down time of `seconds` by gmtime, and its text by strftime.
struct GlibcTime {
    // A constructor cannot use the ASSERT macros, which return from the enclosing function, so a
    // failed conversion is recorded with EXPECT and tm keeps its zero initialisation.
    explicit GlibcTime(std::uint64_t seconds) {
        const std::time_t t = static_cast<std::time_t>(seconds);
        EXPECT_NE(gmtime_r(&t, &tm), nullptr);
    }
    std::string strf(const char* f) const {
        char buf[64];
        std::strftime(buf, sizeof buf, f, &tm);
        return std::string(buf);
    }
    std::tm tm{};
};

// Every layout of a stamp against strftime, and its weekday and day of
// the year against gmtime.
void expectLayoutsOf(const time_stamp& stamp, const GlibcTime& glibc) {
    // The stamp must hold whole seconds: with a fraction of a microsecond or more, c_str appends a
    // point and six digits that the strftime patterns do not produce.
    EXPECT_EQ(format(stamp, ubxc::ISO), glibc.strf("%Y-%m-%d %H:%M:%S"));
    EXPECT_EQ(format(stamp, ubxc::JIS), glibc.strf("%Y-%m-%d-%H.%M.%S"));
    EXPECT_EQ(format(stamp, ubxc::USA), glibc.strf("%m/%d/%Y-%H.%M.%S"));
    EXPECT_EQ(format(stamp, ubxc::EUR), glibc.strf("%d.%m.%Y-%H.%M.%S"));
    EXPECT_EQ(format(stamp, ubxc::QUIB), glibc.strf("%Y%m%d-%H%M%S"));
    // Ordered from Sunday because tm_wday counts from 0 for Sunday, while the library's own table
    // begins with Monday.
    static const char* const dayNames[] = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
    EXPECT_EQ(format(stamp, ubxc::WEUR), dayNames[glibc.tm.tm_wday] + glibc.strf("%d.%m.%Y-%H.%M.%Sh"));
    EXPECT_EQ(stamp.week_day(), glibc.tm.tm_wday == 0 ? 7u : static_cast<unsigned>(glibc.tm.tm_wday));
    EXPECT_EQ(stamp.day_of_year(), static_cast<unsigned>(glibc.tm.tm_yday + 1));
}

// Seconds through gmtime and strftime, and back through timegm.
TEST(TimeStampTest, LayoutsMatchStrftimeAndSecondsMatchTimegm) {
    // The fixed seed gives the same sequence on every run, so a failure can be repeated.
    std::mt19937_64 gen(1970);
    // Besides the edges of a minute and a day, the list holds 2000-02-29 (951782400), 2100-01-01
    // (4102444800) and the last second of 9999.
    std::vector<std::uint64_t> seconds = {0, 59, 86399, 86400, 951782400, 4102444800, 253402300799};
    for (int i = 0; i < 3000; ++i) seconds.push_back(gen() % 253402300800);
    for (std::uint64_t s : seconds) {
        SCOPED_TRACE(s);
        const GlibcTime glibc(s);
        // timegm takes a pointer to a modifiable tm and may normalise its fields, so it gets a
        // copy and the reference value stays intact.
        std::tm tm = glibc.tm;
        auto strf = [&](const char* f) { return glibc.strf(f); };
        const time_stamp stamp{s};
        expectLayoutsOf(stamp, glibc);

        // Reading the ISO text back gives the seconds timegm gives.
        const std::string iso = strf("%Y-%m-%d %H:%M:%S");
        EXPECT_EQ(time_stamp(iso.c_str()).tm_ >> 24, static_cast<std::uint64_t>(timegm(&tm)));
        const std::string compact = strf("%Y%m%d%H%M%S");
        // After the year this text has a run of 10 characters, which str2datetime takes as the
        // form without a separator, with the hour at position 8.
        EXPECT_EQ(time_stamp(compact.c_str()).tm_ >> 24, s);
        const std::string eur = strf("%d.%m.%Y %H:%M:%S");
        // The leading field is a day, at most 31 and so below 1970, which sends the text to
        // dayMonthYear; the rest after one separator goes to readTimeText.
        EXPECT_EQ(time_stamp(eur.c_str()).tm_ >> 24, s);
        EXPECT_EQ(time_stamp(strf("%Y-%m-%d").c_str(), strf("%H:%M:%S").c_str()).tm_ >> 24, s);
        EXPECT_EQ(time_date(strf("%Y%m%d").c_str()).sc_, s / 86400);
        EXPECT_EQ(time_date(strf("%m/%d/%Y").c_str()).sc_, s / 86400);
    }
}

// The first and last days of the range in every layout: day 2932897
// (10000-01-01), which the range checks accept, takes one fifth year digit.
TEST(TimeStampTest, TheEdgesOfTheRangeFormatAsStrftime) {
    for (std::uint64_t day : {std::uint64_t{0}, std::uint64_t{kLastDay}, std::uint64_t{kLastDay} + 1}) {
        for (std::uint64_t second : {std::uint64_t{0}, std::uint64_t{86399}}) {
            const std::uint64_t s = day * 86400 + second;
            SCOPED_TRACE(s);
            // stampOf is needed here because the constructor from seconds rejects every second of
            // 10000-01-01.
            expectLayoutsOf(stampOf(s), GlibcTime(s));
        }
    }
    EXPECT_EQ(format(stampOf(std::uint64_t{kLastDay + 1} * 86400), ubxc::ISO), "10000-01-01 00:00:00");
}

TEST(TimeStampTest, FormatFixtures) {
    // 2024-03-05 06:07:08 and half a second; 5 March 2024 is a Tuesday.
    const time_stamp t = stampOf(1709618828, 1u << 23);
    // The fraction 2^23 is half of 2^24, and 2^23 x 10^6 / 2^24 gives the 500000 microseconds
    // shown.
    EXPECT_EQ(format(t, ubxc::ISO), "2024-03-05 06:07:08.500000");
    EXPECT_EQ(format(t, ubxc::EUR), "05.03.2024-06.07.08.500000");
    EXPECT_EQ(format(t, ubxc::USA), "03/05/2024-06.07.08.500000");
    EXPECT_EQ(format(t, ubxc::QUIB), "20240305-060708.500000");
    // The "h" stands before the fraction because time2string finishes the time with it and c_str
    // appends the microseconds afterwards.
    EXPECT_EQ(format(t, ubxc::WEUR), "Di05.03.2024-06.07.08h.500000");
    // One microsecond is about 16.78 units: 16 x 10^6 / 2^24 truncates to 0, which drops the
    // fraction from the text altogether, while 17 units give 1.
    EXPECT_EQ(format(stampOf(0, 16), ubxc::ISO), "1970-01-01 00:00:00");  // below a microsecond
    EXPECT_EQ(format(stampOf(0, 17), ubxc::ISO), "1970-01-01 00:00:00.000001");

    const time_stamp inf(ubxc::time_inf);
    // The text has 13 characters, and its terminator makes 14 the smallest length that works.
    EXPECT_EQ(format(inf, ubxc::ISO, 14), "infinite-time");
    EXPECT_EQ(format(inf, ubxc::ISO, 13), "(null)");
    EXPECT_EQ(format(time_stamp(ubxc::time_max), ubxc::ISO), "9999-12-31 23:59:59");

    // Room: the plain text needs 20 bytes, with the fraction 27.
    EXPECT_EQ(format(stampOf(1709618828), ubxc::ISO, 20), "2024-03-05 06:07:08");
    EXPECT_EQ(format(stampOf(1709618828), ubxc::ISO, 19), "(null)");
    EXPECT_EQ(format(t, ubxc::ISO, 27), "2024-03-05 06:07:08.500000");
    for (unsigned length = 0; length < 27; ++length) {
        // Against a guard page: the fraction is checked for room like every
        // other field, so nothing is written past the buffer.
        keldor::test::GuardPageBuffer guarded(length);
        // For lengths 20 to 26 the date and time fit and have already been written when the room
        // for the fraction is found lacking. A null result therefore does not mean that the buffer
        // is unchanged.
        EXPECT_EQ(t.c_str(reinterpret_cast<char*>(guarded.data()), length, ubxc::ISO), nullptr) << length;
    }
}

TEST(TimeDiffTest, Formats) {
    // 90061 seconds are one day, one hour, one minute and one second; a difference has no day
    // field, so the day shows up as 24 more hours.
    EXPECT_EQ(format(time_diff(std::int64_t{-90061}), ubxc::ISO), "-25:01:01");
    EXPECT_EQ(format(time_diff(std::int64_t{360000}), ubxc::ISO), "100:00:00");
    EXPECT_EQ(format(time_diff(std::int64_t{360000}), ubxc::ISO, 3), "(null)");
    // WEUR puts a sign on positive differences too; the other layouts write one only for negative
    // values.
    EXPECT_EQ(format(time_diff(std::int64_t{3723}), ubxc::WEUR), "+01.02.03h");
    EXPECT_EQ(format(time_diff(std::int64_t{-3723}), ubxc::QUIB), "-010203");
    EXPECT_EQ(format(time_diff(std::int64_t{0}), ubxc::EUR), "00.00.00");
    // The smallest difference is recognised before any arithmetic and has its own text of 12
    // characters, so 13 bytes are enough in every layout.
    EXPECT_EQ(format(time_diff(ubxc::duration_min), ubxc::ISO, 13), "duration_min");
    EXPECT_EQ(format(time_diff(ubxc::duration_min), ubxc::ISO, 12), "(null)");
    // This is 2^38 - 1 seconds, the largest count the constructor accepts: 76354974 hours and 543
    // seconds, which are 9:03.
    EXPECT_EQ(format(time_diff(std::int64_t{274877906943}), ubxc::ISO), "76354974:09:03");
    // The fraction never shows; negative fractions count toward zero.
    time_diff half;
    half.td_ = -(std::int64_t{3} << 23);  // -1.5 s
    // Division truncates -1.5 to -1, whereas an arithmetic right shift by 24 would round down and
    // show two seconds.
    EXPECT_EQ(format(half, ubxc::ISO), "-00:00:01");
    // Hours beyond the buffer: cut and terminated, but reported as failure.
    char buf[4];
    EXPECT_EQ(ubxc::impl::time2string(3600 * 12345, buf, 4, ubxc::ISO), nullptr);
    EXPECT_STREQ(buf, "123");

    EXPECT_THROW(time_diff(std::int64_t{1} << 38), ubxc::time_overflow_error);
    EXPECT_THROW(time_diff(-(std::int64_t{1} << 38) - 1), ubxc::time_overflow_error);
    // The limits are not symmetric: -2^38 seconds is accepted and is the very value that prints as
    // "duration_min", while +2^38 is refused.
    EXPECT_EQ(time_diff(-(std::int64_t{1} << 38)).td_, ubxc::impl::kMinDiff);
}

TEST(TimeStampTest, PackedDecimal) {
    // Expects exactly eight values, one for each byte of data_, and does not set align_.
    // Comparisons of packed stamps therefore cover only the eight data bytes.
    auto bcd = [](std::initializer_list<unsigned> bytes) {
        ubxc::BCDTimeStamp b;
        int i = 0;
        for (unsigned v : bytes) b.data_[i++] = static_cast<unsigned char>(v);
        return b;
    };
    // 2024-03-05 06:07:08 in the nibble order of the packed form.
    const ubxc::BCDTimeStamp packed = bcd({0x02, 0x02, 0x40, 0x30, 0x50, 0x60, 0x70, 0x8C});
    // After a leading zero nibble come four digits of the year and two each for month, day, hour,
    // minute and second; the last nibble holds the sign. Fields thus straddle bytes: the 4 of 2024
    // shares the byte 0x40 with the first digit of the month.
    EXPECT_EQ(time_stamp(packed).tm_ >> 24, 1709618828u);
    const ubxc::BCDTimeStamp back = stampOf(1709618828, 12345);
    // The fraction of 12345 units is lost, since the packed form has no place for anything below a
    // second.
    EXPECT_EQ(std::memcmp(back.data_, packed.data_, 8), 0);
    const ubxc::BCDTimeStamp inf = time_stamp(ubxc::time_inf);
    EXPECT_EQ(std::memcmp(inf.data_, bcd({0, 0, 0, 0, 0, 0, 0, 0x0C}).data_, 8), 0);

    // The year is judged before the other fields: one below 1970 gives zero whatever the rest of
    // the stamp holds.
    EXPECT_EQ(time_stamp(bcd({0x01, 0x96, 0x91, 0x23, 0x12, 0x35, 0x95, 0x9C})).tm_, 0u);  // 1969
    EXPECT_EQ(time_stamp(bcd({0x09, 0x99, 0x91, 0x23, 0x12, 0x35, 0x95, 0x9C})).tm_,
              time_stamp(ubxc::time_max).tm_);
    // 2024-02-31 lands on 2024-03-02.
    EXPECT_EQ(time_stamp(bcd({0x02, 0x02, 0x40, 0x23, 0x10, 0x00, 0x00, 0x0C})).days(),
              time_date(2024, 3, 2).sc_);
    const ubxc::BCDTimeStamp bad[] = {
        bcd({0x02, 0x02, 0x41, 0x30, 0x10, 0x00, 0x00, 0x0C}),  // month 13
        bcd({0x02, 0x02, 0x40, 0x10, 0x00, 0x00, 0x00, 0x0C}),  // day 0
        bcd({0x02, 0x02, 0x40, 0x13, 0x22, 0x40, 0x00, 0x0C}),  // hour 24
        bcd({0x02, 0x02, 0x40, 0x13, 0x21, 0x36, 0x00, 0x0C}),  // minute 60
        bcd({0x02, 0x02, 0x40, 0x13, 0x21, 0x35, 0x96, 0x0C}),  // second 60
        bcd({0x02, 0x02, 0x40, 0x1A, 0x10, 0x00, 0x00, 0x0C}),  // a nibble above 9
        bcd({0x02, 0x0F, 0x40, 0x11, 0x10, 0x00, 0x00, 0x0C}),  // ... in the year
    };
    // A nibble above 9 makes its whole field read as -1. For the year that has to be caught before
    // the comparison with 1970, or the last entry would quietly become stamp zero instead of an
    // error.
    for (const auto& b : bad) EXPECT_THROW(time_stamp{b}, ubxc::time_conversion_error);

    // Every day's packed form reads back to the same day.
    for (std::uint32_t n = 0; n <= kLastDay; n += 37) {
        // Adding n % 86400 varies the time of day along with the date. There is no fraction, so
        // the complete tm_ can be compared after packing.
        const time_stamp t = stampOf(std::uint64_t{n} * 86400 + n % 86400);
        ASSERT_EQ(time_stamp(static_cast<ubxc::BCDTimeStamp>(t)).tm_, t.tm_) << n;
    }
}

TEST(TimeStampTest, Arithmetic) {
    // Every microsecond count written and formatted comes back exactly.
    for (std::uint64_t us = 0; us < 1000000; ++us) {
        time_stamp t = stampOf(1000);
        t.add_micros(us);
        ASSERT_EQ(t.tm_ >> 24, 1000u);
        // This is the truncating conversion c_str uses. It works because add_micros rounds up: for
        // 1 microsecond it adds (2 x 2^24 - 1) / 10^6 = 33 units, which read back as 1, while a
        // plain 2^24 / 10^6 = 16 would read back as 0.
        ASSERT_EQ(((t.tm_ & 0xFFFFFF) * 1000000) >> 24, us);
    }
    // Counts whose scaled value does not fit 64 bits are added correctly.
    time_stamp t = stampOf(time_date(2024, 1, 1).sc_ * std::uint64_t{86400});
    t.add_micros(std::uint64_t{100} * 86400 * 1000000 + 250000);
    EXPECT_EQ(format(t, ubxc::ISO), "2024-04-10 00:00:00.250000");
    time_stamp end = stampOf(ubxc::impl::kMaxSeconds - 1);
    end.add_micros(999998);
    EXPECT_EQ(format(end, ubxc::ISO), "9999-12-31 23:59:58.999998");
    // The stamp is 16777199 units into its second, 17 short of the next one. One more microsecond
    // needs 33 units and would pass the maximum.
    EXPECT_THROW(end.add_micros(1), ubxc::time_overflow_error);
    // The range is checked before tm_ is changed, so a rejected addition leaves the stamp as it
    // was.
    EXPECT_EQ(format(end, ubxc::ISO), "9999-12-31 23:59:58.999998");
    // Even a count of 0 adds (2^24 - 1) / 10^6 = 16 units, and the maximum has no room for them.
    EXPECT_THROW(time_stamp(ubxc::time_max).add_micros(0), ubxc::time_overflow_error);
    time_stamp far;
    far.add_micros(std::uint64_t{1} << 50);  // (2^50 + 1) x 2^24 needs 75 bits
    EXPECT_EQ(far.tm_ >> 24, 1125899906u);
    EXPECT_EQ(((far.tm_ & 0xFFFFFF) * 1000000) >> 24, 842624u);
    // Both counts exceed the limit in whole seconds alone. That comparison comes first in
    // add_micros, so the largest count is refused before its seconds are shifted, which would
    // overflow 64 bits.
    for (std::uint64_t huge : {~std::uint64_t{0}, std::uint64_t{253402300800} * 1000000}) {
        time_stamp z;
        EXPECT_THROW(z.add_micros(huge), ubxc::time_overflow_error) << huge;
        EXPECT_EQ(z.tm_, 0u);
    }

    time_stamp s = stampOf(100);
    s -= time_diff(std::int64_t{40});
    EXPECT_EQ(s.tm_ >> 24, 60u);
    s -= time_diff(std::int64_t{-40});
    EXPECT_EQ(s.tm_ >> 24, 100u);
    // 100 - 101 seconds wraps round to a huge unsigned value, so the single comparison with the
    // maximum also catches results before 1970.
    EXPECT_THROW(s -= time_diff(std::int64_t{101}), ubxc::time_overflow_error);
    EXPECT_EQ(s.tm_ >> 24, 100u);
    time_stamp top(ubxc::time_max);
    EXPECT_THROW(top -= time_diff(std::int64_t{-1}), ubxc::time_overflow_error);

    // The six zero hex digits at the end are the empty 24-bit fraction; the digits before them are
    // the seconds.
    EXPECT_EQ(time_stamp(std::uint64_t{253402300799}).tm_, 0x3AFFF4417F000000u);
    EXPECT_THROW(time_stamp(std::uint64_t{253402300800}), ubxc::time_overflow_error);
}

TEST(TimeParseTest, TimeTexts) {
    // The length of the run of time characters selects the form. Fewer than two characters give 0,
    // up to four a plain number ("1234" is 1234 seconds), six without separators hhmmss. Seconds
    // are read only from eight characters on, so "1:02:03" with seven gives 3720. The run ends at
    // the first other character, which is why "xyz" is ignored.
    struct Case {
        const char* text;
        long seconds;
    } cases[] = {
        {"12:34:56", 45296}, {"123456", 45296}, {"59", 59},     {"12:34", 45240},
        {"1:02:03", 3720},   {"7", 0},          {"", 0},        {"abc", 0},
        {"24:00:00", 86400}, {"0:00", 0},       {"1234", 1234}, {"12.34.56xyz", 45296},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(time_day(c.text).sc_, static_cast<std::uint32_t>(c.seconds));
        EXPECT_EQ(time_diff(c.text).td_ >> 24, c.seconds);
    }
    EXPECT_THROW(time_day("24:00:01"), ubxc::time_overflow_error);
    EXPECT_EQ(time_diff("-12:00:00").td_ >> 24, -43200);
    // The constructor removes the sign before the text is measured, and the hour field may then be
    // three digits wide.
    EXPECT_EQ(time_diff("+100:00:00").td_ >> 24, 360000);
    EXPECT_THROW(time_diff("99999999999:00"), ubxc::time_overflow_error);
    // The digit loop stops accumulating once the value reaches 10^11, so at most twelve digits
    // count. Multiplied by 3600 that still fits a 64-bit long and lands far outside the range, so
    // endless digits end in the range error.
    EXPECT_THROW(time_diff("-999999999999999999999999999999:00"), ubxc::time_overflow_error);
    EXPECT_THROW(time_day("999999999999999999999999999999"), ubxc::time_overflow_error);
    EXPECT_THROW(time_stamp("2024-01-01 999999999999999999999999:00:00"), ubxc::time_overflow_error);
    EXPECT_THROW(time_day(nullptr), ubxc::null_pointer);
    EXPECT_THROW(time_diff(static_cast<const char*>(nullptr)), ubxc::null_pointer);
}

// A time of day lies in 0 to 86400 seconds: a text read as a negative
// number of seconds is out of range too, not a huge unsigned count.
TEST(TimeParseTest, NegativeTimesOfDayAreOutOfRange) {
    // The minus sign belongs to the time characters and widens the hour field by one. In
    // "-12:34:56" it applies to the hours alone: -43200 + 2040 + 56 = -41104, still negative and
    // so refused.
    for (const char* text : {"-5", "-1:00:00", "-12:34:56"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(time_day{text}, ubxc::time_overflow_error);
    }
    EXPECT_EQ(time_day("-0:00").sc_, 0u);
}

TEST(TimeParseTest, DateAndDateTimeTexts) {
    // A point puts the day first and a slash the month. 1.1.1900 counts as 1970 because this form
    // does not check the year and firstDayOfYear gives 0 for anything earlier.
    struct DateCase {
        const char* text;
        unsigned y, m, d;
    } dates[] = {
        {"2024-03-05", 2024, 3, 5},  {"2024-3-5", 2024, 3, 5},   {"20240305", 2024, 3, 5},
        {"05.03.2024", 2024, 3, 5},  {"03/05/2024", 2024, 3, 5}, {"5.3.2024", 2024, 3, 5},
        {"31.02.2023", 2023, 3, 3},  {"1.1.1900", 1970, 1, 1},
    };
    for (const DateCase& c : dates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(time_date(c.text).sc_, time_date(c.y, c.m, c.d).sc_);
    }
    EXPECT_EQ(time_date("2024").sc_, 2024u);    // another run length: the number is the day
    EXPECT_EQ(time_date("202403").sc_, 2024u);
    // A bad month raises the general overflow error, as in the three-number constructor; only a
    // day number out of range raises the time overflow error.
    EXPECT_THROW(time_date("05.13.2024"), ubxc::overflow_error);
    EXPECT_THROW(time_date("2024-13-01"), ubxc::overflow_error);
    EXPECT_THROW(time_date("05,03,2024"), ubxc::time_conversion_error);
    // 33 December 9999 is day kLastDay + 2, one past the range, while the 32nd below is the last
    // number accepted.
    EXPECT_THROW(time_date("33.12.9999"), ubxc::time_overflow_error);
    EXPECT_EQ(time_date("32.12.9999").sc_, kLastDay + 1);
    EXPECT_THROW(time_date(static_cast<const char*>(nullptr)), ubxc::null_pointer);

    // The hyphen in "20240305-060708" makes the run after the year 11 characters instead of 10,
    // which moves the hour to position 9. In the ISO form any single character may separate the
    // fields, hence the "T". A day.month.year text may end after the date and then means midnight.
    struct StampCase {
        const char* text;
        std::uint64_t seconds;
    } stamps[] = {
        {"2024-03-05 06:07:08", 1709618828},
        {"2024-3-5T6:7:8", 1709618828},
        {"20240305060708", 1709618828},
        {"20240305-060708", 1709618828},
        {"05.03.2024 06:07:08", 1709618828},
        {"03/05/2024-06:07:08", 1709618828},
        {"05.03.2024", 1709596800},
        {"05.03.2024 06:07", 1709618820},
        {"2024030506070", 0},  // run of 9: not a form
    };
    for (const StampCase& c : stamps) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(time_stamp(c.text).tm_ >> 24, c.seconds);
    }
    EXPECT_THROW(time_stamp("05?03.2024"), ubxc::time_conversion_error);
    // The time fields have no limits of their own; 23:59:60 simply adds up to one second more than
    // the maximum.
    EXPECT_THROW(time_stamp("9999-12-31 23:59:60"), ubxc::time_overflow_error);
    EXPECT_THROW(time_stamp("9999-12-31", "24:00:00"), ubxc::time_overflow_error);
    EXPECT_EQ(time_stamp("9999-12-31", "23:59:59").tm_, time_stamp(ubxc::time_max).tm_);
    EXPECT_THROW(time_stamp(static_cast<const char*>(nullptr)), ubxc::null_pointer);
    EXPECT_THROW(time_stamp("2024-01-01", nullptr), ubxc::null_pointer);
}

// Texts that end before the fields of their form are rejected, and no parser
// reads past a text's terminator: each text sits right before a guard page.
TEST(TimeParseTest, ShortTextsAreRejectedWithoutReadingPastTheirEnd) {
    auto guarded = [](const char* text) {
        // The count includes the terminator, which makes it the last readable byte before the
        // guard page.
        const std::size_t n = std::strlen(text) + 1;
        auto buf = std::make_unique<keldor::test::GuardPageBuffer>(n);
        std::memcpy(buf->data(), text, n);
        return buf;
    };
    const char* shortStamps[] = {"2024-", "2024-03", "2024-03-05", "2024-03-05 06", "2024-03-05 06:07",
                                 "05.", "05.03", "05.03.", "3/", "12345"};
    for (const char* text : shortStamps) {
        SCOPED_TRACE(text);
        auto buf = guarded(text);
        const char* p = reinterpret_cast<const char*>(buf->data());
        // A date alone is too short in the ISO form, although "05.03.2024" is a complete stamp.
        // "12345" fails differently: its first four digits are read as 1234, and the 5 is then no
        // known separator.
        EXPECT_ANY_THROW(time_stamp{p});
    }
    const char* shortDates[] = {"2024-", "2024-03", "05.", "05.03", "3/5"};
    for (const char* text : shortDates) {
        SCOPED_TRACE(text);
        auto buf = guarded(text);
        EXPECT_ANY_THROW(time_date{reinterpret_cast<const char*>(buf->data())});
    }
    const char* shortTimes[] = {"12345", "1:", "12:", "123:", "12:34:5"};
    for (const char* text : shortTimes) {
        SCOPED_TRACE(text);
        auto buf = guarded(text);
        const char* p = reinterpret_cast<const char*>(buf->data());
        // Both outcomes pass: "12:" reads as 12 seconds, while "12345" is rejected. What counts is
        // that neither touches the guard page; an exception of another type would still fail the
        // test.
        try {
            (void)time_day(p);
        } catch (const ubxc::time_conversion_error&) {
        }
        try {
            (void)time_diff(p);
        } catch (const ubxc::time_conversion_error&) {
        }
    }
    // With five digits the hour field takes the whole text, which leaves no place for the minutes
    // that a text of this length must have.
    EXPECT_THROW(time_day("12345"), ubxc::time_conversion_error);
    EXPECT_EQ(time_day("12:34:5").sc_, 45240u);  // seven characters: no seconds
}

// The errors carry the registered numbers callers identify them by.
TEST(TimeErrorsTest, CarryTheirNumbers) {
    // Returns 0 when nothing is thrown, which matches none of the expected numbers, so a missing
    // error fails the comparison.
    auto number = [](auto&& f) {
        try {
            f();
        } catch (const ubxc::exception& e) {
            return e.error_no();
        }
        return 0;
    };
    EXPECT_EQ(number([] { (void)time_day("24:00:01"); }), 1000025);                  // time overflow
    EXPECT_EQ(number([] { (void)time_date("05,03,2024"); }), 1000026);               // time conversion
    EXPECT_EQ(number([] { (void)time_stamp("2024-03-05"); }), 1000026);
    EXPECT_EQ(number([] { (void)time_date(2024, 13, 1); }), 1000024);                // integer overflow
    EXPECT_EQ(number([] { (void)time_date(static_cast<const char*>(nullptr)); }), 1000021);
}

}  // namespace
