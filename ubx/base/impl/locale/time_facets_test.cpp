// The classic time writer against strftime and the time reader against
// strptime in the C locale, with the text forms of this system.
#include "ubx/base/locale/time.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <ctime>
#include <string>

#include "tests/support/CLocale.hpp"
#include "tests/support/Tm.hpp"
#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/locale/messages.hpp"

namespace {

using keldor::test::CollectBuf;
using keldor::test::SourceBuf;
using keldor::test::TestIos;
using ubxc::ios_base;

// State bits as plain numbers, so that a reader's state can be compared as an int. A read that
// fails because the input ran out carries both, 4 | 2 = 6.
constexpr int kFail = 4, kEof = 2;

using keldor::test::makeTm;

// Writes a single conversion of t through the time_put facet of the stream's locale and returns
// the text collected. A modifier of 0 stands for none. The limit caps how many characters the
// buffer takes, and failed, when given, receives the state of the iterator that put returned.
template <class Ch = char>
std::basic_string<Ch> put(const tm& t, char letter, char modifier = 0, size_t limit = size_t(-1),
                          bool* failed = nullptr) {
    TestIos s;
    CollectBuf<Ch> buf(limit);
    const auto& tp = ubxc::use_facet<ubxc::time_put<Ch>>(s.getloc());
    auto it = tp.put(ubxc::ostreambuf_iterator<Ch>(&buf), s, Ch(' '), &t, letter, modifier);
    if (failed) *failed = it.failed();
    return buf.text;
}

// Returns the text strftime gives for f. A result that does not fit into 128 bytes with its
// terminator makes strftime return 0, so the string comes back empty. The locale scope must stay
// alive across the strftime call, since %a, %B or %p depend on the locale set at that moment.
std::string strftimeOf(const tm& t, const char* f) {
    char buf[128];
    tm copy = t;
    const keldor::test::CLocaleScope cLocale;  // the classic writer's oracle
    size_t n = strftime(buf, sizeof buf, f, &copy);
    return std::string(buf, n);
}

TEST(TimePut, AgreesWithStrftimeInTheCLocale) {
    const tm dates[] = {makeTm(2005, 3, 7, 0, 30, 5),  makeTm(2005, 1, 1, 9, 0, 0),  makeTm(2007, 12, 31, 12, 0, 0),
                        makeTm(2000, 2, 29, 23, 59, 59), makeTm(1999, 10, 10, 13, 7, 8), makeTm(2021, 1, 3, 7, 0, 0),
                        makeTm(1970, 1, 1, 0, 0, 0),   makeTm(2024, 12, 30, 18, 45, 1)};
    // Letters whose text equals the C library's.
    const char same[] = "aAbBhdHMSmIeklpYuwGnt%C";
    // Letters this system writes without leading zeros.
    const char unfilled[] = "yjUWg";
    for (const tm& t : dates) {
        for (const char* l = same; *l; ++l) {
            // Builds the format for a single letter: 'a' becomes "%a", and the closing '%' of the
            // list becomes "%%", which writes one percent sign.
            const char f[] = {'%', *l, 0};
            EXPECT_EQ(put(t, *l), strftimeOf(t, f)) << *l << " " << strftimeOf(t, "%F %T");
        }
        for (const char* l = unfilled; *l; ++l) {
            const char f[] = {'%', *l, 0};
            // Compared as numbers, because the padding differs: for 7 March 2005 the day of the
            // year is "66" here and "066" from strftime.
            EXPECT_EQ(std::stol(put(t, *l)), std::stol(strftimeOf(t, f))) << *l << " " << strftimeOf(t, "%F");
        }
        // mktime normalizes the tm it is given, so it works on a copy and the later comparisons
        // still see t unchanged. With tm_isdst at -1 mktime finds out itself whether daylight
        // saving time applies.
        tm local = t;
        local.tm_isdst = -1;
        EXPECT_EQ(put(t, 's'), std::to_string(static_cast<long>(mktime(&local))));
        EXPECT_EQ(put(t, 'T'), strftimeOf(t, "%T"));
        EXPECT_EQ(put(t, 'R'), strftimeOf(t, "%R"));
        EXPECT_EQ(put(t, 'r'), strftimeOf(t, "%r"));
        EXPECT_EQ(put(t, 'X'), strftimeOf(t, "%X"));
    }
}

TEST(TimePut, TextFormsOfTheClassicTables) {
    // One conversion with its exact text. The '#' modifier drops the leading zero ("05" becomes
    // "5") and leaves c and x empty. The week-based year differs from the calendar year near New
    // Year: Saturday 1 January 2005 still belongs to the last week of 2004, so G gives 2004 and g
    // gives 4, while Monday 31 December 2007 already lies in week 1 of 2008. Sunday is 7 for u and
    // 0 for w.
    struct Case {
        tm t;
        char letter;
        char modifier;
        const char* text;
    } cases[] = {
        {makeTm(2005, 3, 7), 'c', 0, "03/07/5"},    {makeTm(2005, 3, 7), 'x', 0, "03/07/5"},
        {makeTm(2005, 3, 7), 'c', '#', ""},         {makeTm(2005, 3, 7), 'x', '#', ""},
        {makeTm(2005, 3, 7), 'D', 0, "03/07/5"},    {makeTm(2000, 6, 1), 'y', 0, "0"},
        {makeTm(2005, 1, 1), 'j', 0, "1"},          {makeTm(2005, 3, 5), 'd', 0, "05"},
        {makeTm(2005, 3, 5), 'd', '#', "5"},        {makeTm(2005, 10, 5), 'm', '#', "10"},
        {makeTm(2005, 1, 1, 0, 30), 'I', 0, "12"},  {makeTm(2005, 1, 1, 9), 'I', '#', "9"},
        {makeTm(2005, 1, 1, 0, 30), 'l', 0, "12"},  {makeTm(2005, 1, 1, 7), 'k', 0, " 7"},
        {makeTm(2005, 1, 1, 12), 'p', 0, "PM"},     {makeTm(2005, 1, 1, 0), 'p', 0, "AM"},
        {makeTm(2005, 1, 1), 'G', 0, "2004"},       {makeTm(2005, 1, 1), 'g', 0, "4"},
        {makeTm(2007, 12, 31), 'G', 0, "2008"},     {makeTm(2005, 3, 6), 'u', 0, "7"},
        {makeTm(2005, 3, 6), 'w', 0, "0"},          {makeTm(2005, 3, 6), 'V', 0, ""},
        {makeTm(2005, 3, 6), 'Z', 0, ""},           {makeTm(2005, 3, 6), 'E', 0, ""},
        {makeTm(2005, 3, 6, 1, 2, 3), 'X', '#', "01:02:03"},
    };
    for (const Case& c : cases) EXPECT_EQ(put(c.t, c.letter, c.modifier), c.text) << c.letter << c.modifier;
    // Weekday 9, month -3 and hour 30 have no entry in the name tables. The writer must produce no
    // text for them rather than index outside a table.
    tm wild = makeTm(2005, 3, 6);
    wild.tm_wday = 9;
    wild.tm_mon = -3;
    wild.tm_hour = 30;
    EXPECT_EQ(put(wild, 'a'), "");
    EXPECT_EQ(put(wild, 'A'), "");
    EXPECT_EQ(put(wild, 'B'), "");
    EXPECT_EQ(put(wild, 'p'), "");
    // A day of three digits is cut to the width of the field: 123 gives "12".
    wild.tm_mday = 123;
    EXPECT_EQ(put(wild, 'd'), "12");
    EXPECT_EQ(put<wchar_t>(makeTm(2005, 3, 7), 'A'), L"Monday");
    EXPECT_EQ(put<wchar_t>(makeTm(2005, 3, 7, 14), 'r'), L"02:00:00 PM");
    // The buffer takes a single character, so "March" stops after its M and the iterator that put
    // returns has to report the failure.
    bool failed = false;
    EXPECT_EQ(put(makeTm(2005, 3, 7), 'B', 0, 1, &failed), "M");
    EXPECT_TRUE(failed);
}

// Fields are taken as they are; values at the ends of int are computed
// without overflow (the two-digit forms keep the first two characters).
TEST(TimePut, FieldsAtTheEndsOfIntAreComputedWithoutOverflow) {
    // The month is written as tm_mon + 1, here 2147483648, which no int holds; its first two
    // characters are "21".
    tm t = makeTm(2005, 3, 7);
    t.tm_mon = INT_MAX;
    t.tm_yday = INT_MIN;
    t.tm_wday = 3;
    EXPECT_EQ(put(t, 'm'), "21");
    // The usual week formula, (tm_yday + 7 - tm_wday) / 7, gives (-2147483648 + 7 - 3) / 7 =
    // -306783377 after truncation toward zero.
    EXPECT_EQ(put(t, 'U'), "-306783377");
    // Counting from Monday turns weekday 3 into 2, so the dividend is -2147483643, which truncates
    // to the same week number.
    EXPECT_EQ(put(t, 'W'), "-306783377");
}

TEST(TimeTables, DateOrderOfFormats) {
    using ubxc::time_base;
    // An order is reported just for formats that hold a plain %d, %m and two-digit %y in one of
    // the four known sequences. A four-digit %Y, a missing field, an escaped "%%", a modifier as
    // in %Ey, or a lone '%' at the end gives no_order.
    struct Case {
        const char* format;
        time_base::dateorder order;
    } cases[] = {{"%d.%m.%y", time_base::dmy}, {"%m/%d/%y", time_base::mdy}, {"%y-%m-%d", time_base::ymd},
                 {"%y/%d/%m", time_base::ydm}, {"%Y-%m-%d", time_base::no_order}, {"%d.%m.%Y", time_base::no_order},
                 {"%d.%m", time_base::no_order}, {"", time_base::no_order}, {"%%%d%m", time_base::no_order},
                 {"%Ey%m%d", time_base::no_order}, {"%d.%m.%", time_base::no_order}};
    for (const Case& c : cases) EXPECT_EQ(ubxc::impl::getDateOrder(c.format), c.order) << c.format;
    const auto& tg = ubxc::use_facet<ubxc::time_get<char>>(ubxc::locale::classic());
    EXPECT_EQ(tg.date_order(), time_base::no_order);
}

// What a read leaves behind: the filled tm, the state bits as an int, and the input that was not
// consumed. Checking the rest shows whether a reader took one character too many or too few.
struct Parsed {
    tm t;
    int state;
    std::string rest;
};

// Selects the time_get member that parse calls.
enum class Getter { time, date, weekday, monthname, year };

// Runs one time_get member over the input and returns all it changed. Fields the member does not
// touch keep their starting values, which are zero except for the year 100, unless the caller
// passes its own tm in initial.
template <class Ch = char>
Parsed parse(Getter g, const std::basic_string<Ch>& input, const tm* initial = nullptr) {
    TestIos s;
    SourceBuf<Ch> buf(input);
    const auto& tg = ubxc::use_facet<ubxc::time_get<Ch>>(s.getloc());
    ubxc::impl::IosIostate err = ios_base::goodbit;
    tm t{};
    // A year other than zero makes it visible whether a failed year read left the field alone or
    // still lowered it by 1900.
    t.tm_year = 100;
    if (initial) t = *initial;
    // The default-constructed iterator marks the end of input; it compares equal to b once the
    // buffer is used up.
    const ubxc::istreambuf_iterator<Ch> b(&buf), e;
    switch (g) {
    case Getter::time: tg.get_time(b, e, s, err, &t); break;
    case Getter::date: tg.get_date(b, e, s, err, &t); break;
    case Getter::weekday: tg.get_weekday(b, e, s, err, &t); break;
    case Getter::monthname: tg.get_monthname(b, e, s, err, &t); break;
    case Getter::year: tg.get_year(b, e, s, err, &t); break;
    }
    // Has to be taken after the read, since the iterators consume straight from the buffer. Wide
    // input is narrowed character by character, which keeps ASCII text intact.
    std::basic_string<Ch> rest = buf.rest();
    return {t, static_cast<int>(err), std::string(rest.begin(), rest.end())};
}

TEST(TimeGet, NamesByLongestMatch) {
    // A value of -1 means that the field is not checked. "Marc!" shows that a name may stop
    // anywhere past its abbreviation: "Mar" is complete, the c still fits "March", and the '!'
    // stays unread. "Dez" fails at the z, after D and e are already consumed. "Su" could still
    // become a name when the input ends, so it fails with the end bit set as well.
    struct Case {
        Getter g;
        const char* input;
        int value;
        int state;
        const char* rest;
    } cases[] = {
        {Getter::weekday, "Sunday", 0, 0, ""},       {Getter::weekday, "Sun,", 0, 0, ","},
        {Getter::weekday, "Su", -1, kFail | kEof, ""},  {Getter::weekday, "sunday", -1, kFail, "sunday"},
        {Getter::weekday, "Wednesday!", 3, 0, "!"},     {Getter::monthname, "May", 4, 0, ""},
        {Getter::monthname, "Marc!", 2, 0, "!"},        {Getter::monthname, "December 5", 11, 0, " 5"},
        {Getter::monthname, "Dez", -1, kFail, "z"},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.g, std::string(c.input));
        const int got = c.g == Getter::weekday ? p.t.tm_wday : p.t.tm_mon;
        if (c.value >= 0) {
            EXPECT_EQ(got, c.value) << c.input;
        }
        EXPECT_EQ(p.state, c.state) << c.input;
        EXPECT_EQ(p.rest, c.rest) << c.input;
    }
}

// A name that ends on the character at which a later name of the table
// drops out ("Jun" and "Jul", "Mar" and "May" among the abbreviated month
// names) keeps that character: the format goes on behind the whole name.
TEST(TimeGet, ANameEndingWhereALaterNameDropsOutIsConsumedWhole) {
    TestIos s;
    // A facet of its own, because the date format is about to be replaced; the classic locale's
    // facet is shared and must keep its format.
    ubxc::time_get<char> tg(0, ubxc::impl::Locale::locale_allocator());
    tg.timeinfo_.date_format_.assign("%b %d");
    for (const char* input : {"Jun 05", "Mar 07", "Jul 31", "May 1"}) {
        SourceBuf<char> buf{std::string(input)};
        ubxc::impl::IosIostate err = ios_base::goodbit;
        tm t{};
        // For "Jun 05" the name must end exactly behind the n, so that the blank in the format
        // meets the blank in the input. One character too few or too many would make the %d behind
        // it fail.
        tg.get_date(ubxc::istreambuf_iterator<char>(&buf), ubxc::istreambuf_iterator<char>(), s, err, &t);
        tm expect{};
        // strptime returns null when the text does not match. The assertion then ends the test, so
        // a half-filled expect is never compared.
        ASSERT_NE(strptime(input, "%b %d", &expect), nullptr) << input;
        EXPECT_EQ(static_cast<int>(err), 0) << input;
        EXPECT_EQ(t.tm_mon, expect.tm_mon) << input;
        EXPECT_EQ(t.tm_mday, expect.tm_mday) << input;
    }
}

TEST(TimeGet, DatesTimesAndYearsAgreeWithStrptime) {
    // A row with a null format checks the state alone. The failing rows cover a month above 12, a
    // day of 0, input that ends too early (both bits) and a wrong separator (fail bit alone). A
    // time that uses up the input reports the end, while a complete date reports nothing.
    struct Case {
        Getter g;
        const char* input;
        const char* format; // strptime's format for the same text, or null when it must fail
        int state;
    } cases[] = {
        {Getter::date, "03/07/05", "%m/%d/%y", 0},   {Getter::date, "12/31/99x", "%m/%d/%y", 0},
        {Getter::date, "13/07/05", nullptr, kFail}, {Getter::date, "03/00/05", nullptr, kFail},
        {Getter::date, "03/07", nullptr, kFail | kEof},
        {Getter::time, "13:05:09", "%H:%M:%S", kEof}, {Getter::time, "07:00:59 ", "%H:%M:%S", 0},
        {Getter::time, "13:05", nullptr, kFail | kEof}, {Getter::time, "13-05-09", nullptr, kFail},
    };
    for (const Case& c : cases) {
        Parsed p = parse(c.g, std::string(c.input));
        EXPECT_EQ(p.state, c.state) << c.input;
        if (c.format == nullptr) continue;
        tm expect{};
        ASSERT_NE(strptime(c.input, c.format, &expect), nullptr) << c.input;
        // A time read must leave day and month at the zeros that parse started with.
        EXPECT_EQ(p.t.tm_mday, c.g == Getter::date ? expect.tm_mday : 0) << c.input;
        EXPECT_EQ(p.t.tm_mon, c.g == Getter::date ? expect.tm_mon : 0) << c.input;
        EXPECT_EQ(p.t.tm_hour, expect.tm_hour) << c.input;
        EXPECT_EQ(p.t.tm_min, expect.tm_min) << c.input;
        EXPECT_EQ(p.t.tm_sec, expect.tm_sec) << c.input;
        // Two-digit years are kept as written: 05 is the year 1905.
        if (c.g == Getter::date) {
            // Skips the six characters of "03/07/" to reach the year digits; atoi stops at the x
            // of "99x".
            EXPECT_EQ(p.t.tm_year, std::atoi(c.input + 6)) << c.input;
        }
    }
    // The number read is lowered by 1900: "2005" gives 105, and "05" gives -1895 because no
    // century is added. Text without digits still lowers the caller's 100 to -1800, while empty
    // input leaves it at 100. The blank behind "1999 " stops the read before the end of input is
    // met.
    struct YearCase {
        const char* input;
        int year;
        int state;
    } years[] = {{"2005", 105, kEof}, {"05", -1895, kEof}, {"", 100, kFail | kEof}, {"ab", 100 - 1900, kFail},
                 {"1999 ", 99, 0}};
    for (const YearCase& c : years) {
        Parsed p = parse(Getter::year, std::string(c.input));
        EXPECT_EQ(p.t.tm_year, c.year) << c.input;
        EXPECT_EQ(p.state, c.state) << c.input;
    }
    Parsed wide = parse<wchar_t>(Getter::time, std::wstring(L"23:59:58"));
    EXPECT_EQ(wide.t.tm_hour, 23);
    EXPECT_EQ(wide.t.tm_sec, 58);
    EXPECT_EQ(wide.state, kEof);
    Parsed wname = parse<wchar_t>(Getter::weekday, std::wstring(L"Friday"));
    EXPECT_EQ(wname.t.tm_wday, 5);
}

// The year and the month are lowered also after a failed read; a caller's
// value near the lowest int stops there instead of wrapping around.
TEST(TimeGet, LoweringAfterAFailedReadStopsAtTheLowestInt) {
    // Five above the lowest int leaves no room for subtracting 1900, and a month at the lowest int
    // leaves none for subtracting 1.
    tm low{};
    low.tm_year = INT_MIN + 5;
    low.tm_mon = INT_MIN;
    // No digit is read, so the lowering works on the caller's own value.
    Parsed year = parse(Getter::year, std::string("ab"), &low);
    EXPECT_EQ(year.t.tm_year, INT_MIN);
    EXPECT_EQ(year.state, kFail);
    Parsed date = parse(Getter::date, std::string("ab"), &low);
    EXPECT_EQ(date.t.tm_mon, INT_MIN);
    EXPECT_EQ(date.state, kFail);
}

// A locale's time format may put the marker before the hour ("%p %I"), so
// the afternoon marker meets whatever hour the caller's tm holds, or an hour
// read up to the largest int: raising it stops there instead of wrapping.
TEST(TimeGet, AfternoonMarkerStopsAtTheLargestInt) {
    // The afternoon marker adds 12 unless the hour is 12, and the morning marker turns 12 into 0.
    // With INT_MAX = 2147483647, the hour 2147483635 reaches the largest int exactly, 2147483634
    // ends one below it, and INT_MAX - 5 is held at the largest int.
    struct Case {
        const char* format;
        const char* input;
        int hour;      // the caller's hour
        int expected;  // the hour read
    } cases[] = {
        {"%p", "PM", INT_MAX - 5, INT_MAX},
        {"%p", "PM", INT_MAX - 12, INT_MAX},
        {"%p", "PM", 11, 23},
        {"%p", "PM", 12, 12},
        {"%p", "AM", 12, 0},
        {"%I %p", "2147483647 PM", 0, INT_MAX},
        {"%I %p", "2147483635 PM", 0, INT_MAX},
        {"%I %p", "2147483634 PM", 0, INT_MAX - 1},
    };
    for (const Case& c : cases) {
        ubxc::time_get<char> reader(0, ubxc::impl::Locale::locale_allocator());
        reader.timeinfo_.time_format_.assign(c.format);
        TestIos s;
        SourceBuf<char> buf{std::string(c.input)};
        const ubxc::istreambuf_iterator<char> b(&buf), e;
        ubxc::impl::IosIostate err = ios_base::goodbit;
        tm t{};
        // Set before the read, because a format of "%p" alone never stores an hour and works on
        // this one.
        t.tm_hour = c.hour;
        reader.get_time(b, e, s, err, &t);
        EXPECT_EQ(t.tm_hour, c.expected) << c.format << " " << c.input;
        EXPECT_EQ(static_cast<int>(err), kEof) << c.format << " " << c.input;
    }
}

TEST(Messages, TheClassicFacetsHaveNoCatalogs) {
    const auto& m = ubxc::use_facet<ubxc::messages<char>>(ubxc::locale::classic());
    EXPECT_EQ(m.open(ubxc::basic_string<char>("any", ubxc::impl::Locale::locale_allocator()),
                     ubxc::locale::classic()),
              -1);
    ubxc::basic_string<char> result("old", ubxc::impl::Locale::locale_allocator());
    // Without a catalog, get must hand back the default text whatever number it is given, and
    // close must accept the same numbers.
    for (int cat : {-1, 0, 7}) {
        m.get(result, cat, 1, 2, ubxc::basic_string<char>("fallback", ubxc::impl::Locale::locale_allocator()));
        EXPECT_EQ(std::string(result.c_str()), "fallback");
        m.close(cat);
    }
    const auto& w = ubxc::use_facet<ubxc::messages<wchar_t>>(ubxc::locale::classic());
    EXPECT_EQ(w.open(ubxc::basic_string<char>("any", ubxc::impl::Locale::locale_allocator()),
                     ubxc::locale::classic()),
              -1);
    ubxc::basic_string<wchar_t> wresult(ubxc::impl::Locale::locale_allocator());
    w.get(wresult, -1, 1, 1, ubxc::basic_string<wchar_t>(L"wide", ubxc::impl::Locale::locale_allocator()));
    EXPECT_EQ(std::wstring(wresult.c_str()), L"wide");
}

} // namespace
