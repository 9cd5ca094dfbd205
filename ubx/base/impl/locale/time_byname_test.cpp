// Times written through the time writer of named locales, next to the C
// library's strftime for the same locale.
#include <gtest/gtest.h>
#include <locale.h>
#include <time.h>

#include <string>
#include <vector>

#include "tests/support/Tm.hpp"
#include "ubx/base/impl/locale/facet_testing.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/locale/time.hpp"

namespace {

using keldor::test::CollectBuf;
using keldor::test::TestIos;

using keldor::test::namedLocale;

using keldor::test::makeTm;

std::string put(const ubxc::locale& loc, const tm& t, char letter) {
    TestIos s;
    s.ios_locale_ = loc;
    CollectBuf<char> buf;
    ubxc::use_facet<ubxc::time_put<char>>(loc).put(ubxc::ostreambuf_iterator<char>(&buf), s, ' ', &t, letter, 0);
    return buf.text;
}

std::string strftimeOf(locale_t l, const tm& t, const char* format) {
    char out[256];
    tm copy = t;
    return std::string(out, strftime_l(out, sizeof out, format, &copy, l));
}

TEST(NamedTimePut, NamesAndLocaleFormatsAgreeWithStrftime) {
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
        locale_t l = newlocale(LC_ALL_MASK, name, nullptr);
        ASSERT_NE(l, nullptr);
        for (const tm& t : dates) {
            for (const char* c = letters; *c != '\0'; ++c) {
                const char format[] = {'%', *c, '\0'};
                EXPECT_EQ(put(loc, t, *c), strftimeOf(l, t, format)) << format << " " << strftimeOf(l, t, "%F %T");
            }
        }
        freelocale(l);
    }
}

} // namespace
