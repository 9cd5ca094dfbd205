// Times written through the time writer of named locales, next to the C
// library's strftime for the same locale.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <time.h>

#include <string>
#include <vector>

#include "tests/support/FaultAllocator.hpp"
#include "tests/support/Tm.hpp"
#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/locale/time.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using keldor::test::CollectBuf;
using keldor::test::TestIos;

using keldor::test::namedLocale;

using keldor::test::makeTm;

// Runs the locale's time writer for one conversion letter without a modifier and returns what it
// wrote. The stream is given the same locale because do_put takes its ctype from the stream, not
// from the facet.
std::string put(const ubxc::locale& loc, const tm& t, char letter) {
    TestIos s;
    s.ios_locale_ = loc;
    CollectBuf<char> buf;
    ubxc::use_facet<ubxc::time_put<char>>(loc).put(ubxc::ostreambuf_iterator<char>(&buf), s, ' ', &t, letter, 0);
    return buf.text;
}

// strftime_l returns the length written without the closing null, and that length sizes the
// string. A result too long for the buffer returns 0 and so gives an empty string.
std::string strftimeOf(locale_t l, const tm& t, const char* format) {
    char out[256];
    tm copy = t;
    return std::string(out, strftime_l(out, sizeof out, format, &copy, l));
}

TEST(NamedTimePut, NamesAndLocaleFormatsAgreeWithStrftime) {
    // The hours cover midnight (0:30 is 12:30 on a twelve-hour clock), noon and the last second of
    // a day; the dates include a leap day, a year's end and single-digit values that need padding.
    const tm dates[] = {makeTm(2005, 3, 7, 0, 30, 5), makeTm(2007, 12, 31, 12, 0, 0), makeTm(2024, 2, 29, 23, 59, 59),
                        makeTm(2021, 8, 1, 7, 4, 9)};
    // Names, the locale's date and time formats and the fixed compositions
    // (not D, which here is the locale's date format); the locale's formats
    // here use only conversions whose text equals the C library's.
    const char letters[] = "aAbBhpxXTRr";
    for (const char* name : {"de_DE.UTF-8", "de_DE.ISO-8859-1", "fr_FR.UTF-8", "en_US.UTF-8"}) {
        KELDOR_REQUIRE_LOCALE(name);
        SCOPED_TRACE(name);
        const ubxc::locale& loc = namedLocale(name);
        const keldor::test::OwnedCLocale l(name);
        ASSERT_NE(l.get(), nullptr);
        for (const tm& t : dates) {
            for (const char* c = letters; *c != '\0'; ++c) {
                // One letter per format, so that a mismatch names the conversion that caused it.
                const char format[] = {'%', *c, '\0'};
                EXPECT_EQ(put(loc, t, *c), strftimeOf(l, t, format)) << format << " " << strftimeOf(l, t, "%F %T");
            }
        }
    }
}

} // namespace

namespace {

using keldor::test::expandedMessage;

// Tables made straight from a locale name hold the C library's names and
// formats, and the time category is given back once they are filled.
TEST(NamedTimeTables, ByNameHoldTheCLibraryNamesAndFormats) {
    const char* name = "de_DE.UTF-8";
    KELDOR_REQUIRE_LOCALE(name);
    const keldor::test::OwnedCLocale l(name);
    ASSERT_NE(l.get(), nullptr);
    // The count is compared with its value at the start and not with zero, since other locales in
    // the process may be using the same category.
    const uint64_t users = ubxc::impl::catalogCountTime(name);
    ubxc::allocator& a = ubxc::impl::Locale::locale_allocator();
    {
        // The inner block ends the life of both tables before the last count check, so that check
        // also covers their destructors.
        const ubxc::impl::time_init<char> narrow(name, a);
        const ubxc::impl::time_init<wchar_t> wide(name, a);
        // The count must be back while both tables are still alive: they need the category only
        // while they are filled.
        EXPECT_EQ(ubxc::impl::catalogCountTime(name), users);
        // Wide text is expected to hold the C library's bytes widened one at a time, not decoded.
        // In UTF-8 the second letter of the German March takes two bytes, so it shows up here as
        // two wide characters.
        auto same = [](const auto& text, const char* expected) {
            std::wstring widened;
            for (const char* p = expected; *p != '\0'; ++p) widened.push_back(static_cast<unsigned char>(*p));
            return std::wstring(text.begin(), text.end()) == widened;
        };
        // Both sides start the week at Sunday. The tables keep the short names at 0 to 6 and the
        // full names at 7 to 13.
        for (int d = 0; d < 7; ++d) {
            EXPECT_STREQ(narrow.timeinfo_.dayname_[d].c_str(), nl_langinfo_l(ABDAY_1 + d, l));
            EXPECT_STREQ(narrow.timeinfo_.dayname_[7 + d].c_str(), nl_langinfo_l(DAY_1 + d, l));
            EXPECT_TRUE(same(wide.timeinfo_.dayname_[7 + d], nl_langinfo_l(DAY_1 + d, l))) << d;
        }
        // The same layout for months: short names at 0 to 11, full names at 12 to 23.
        for (int m = 0; m < 12; ++m) {
            EXPECT_STREQ(narrow.timeinfo_.monthname_[m].c_str(), nl_langinfo_l(ABMON_1 + m, l));
            EXPECT_STREQ(narrow.timeinfo_.monthname_[12 + m].c_str(), nl_langinfo_l(MON_1 + m, l));
            EXPECT_TRUE(same(wide.timeinfo_.monthname_[12 + m], nl_langinfo_l(MON_1 + m, l))) << m;
        }
        EXPECT_STREQ(narrow.timeinfo_.am_pm_[1].c_str(), nl_langinfo_l(PM_STR, l));
        EXPECT_STREQ(narrow.timeinfo_.date_format_.c_str(), nl_langinfo_l(D_FMT, l));
        EXPECT_STREQ(narrow.timeinfo_.date_time_format_.c_str(), nl_langinfo_l(D_T_FMT, l));
        // The formats are narrow strings even in the wide tables; only the names take the wide
        // character type.
        EXPECT_STREQ(wide.timeinfo_.date_format_.c_str(), nl_langinfo_l(D_FMT, l));
        EXPECT_STREQ(narrow.timeinfo_.time_format_.c_str(), "%H:%M:%S") << "the locale's %T, spelt out";
    }
    EXPECT_EQ(ubxc::impl::catalogCountTime(name), users);
}

// Tables that run out of memory while they are filled give the category
// back and leave nothing allocated.
TEST(NamedTimeTables, ByNameThatRunsOutOfMemoryGivesTheCategoryBack) {
    const char* name = "de_DE.UTF-8";
    KELDOR_REQUIRE_LOCALE(name);
    const uint64_t users = ubxc::impl::catalogCountTime(name);
    keldor::test::FaultAllocator fa;
    int failures = 0;
    // The count is checked after every run of the callback, whether the construction threw or
    // succeeded.
    keldor::test::sweepAllocationFailures(fa, [&] {
        try {
            const ubxc::impl::time_init<wchar_t> tables(name, fa);
        } catch (const ubxc::bad_alloc& e) {
            ++failures;
            e.unregister_on_thread();
        }
        EXPECT_EQ(ubxc::impl::catalogCountTime(name), users);
    });
    // Without at least one failed construction the sweep would have shown nothing about the
    // clean-up.
    EXPECT_GT(failures, 0);
}

TEST(NamedTimeTables, ByNameConstructionErrors) {
    ubxc::allocator& a = ubxc::impl::Locale::locale_allocator();
    try {
        ubxc::impl::time_init<char> t(nullptr, a);
        FAIL() << "a null name was accepted";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(expandedMessage(e).find("Invalid null locale name"), std::string::npos) << expandedMessage(e);
    }
    try {
        ubxc::impl::time_init<wchar_t> t("xx_NOWHERE.UTF-8", a);
        FAIL() << "an unknown name was accepted";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(expandedMessage(e).find("Locale error: Unable to create facet time from name 'xx_NOWHERE.UTF-8'"),
                  std::string::npos)
            << expandedMessage(e);
    }
    // A name that cannot be opened must not leave a user counted for it.
    EXPECT_EQ(ubxc::impl::catalogCountTime("xx_NOWHERE.UTF-8"), 0u);
}

} // namespace
