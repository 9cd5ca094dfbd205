// Amounts written through the monetary punctuation of named locales, next to
// the C library's strfmon for the same locale.
#include <gtest/gtest.h>
#include <locale.h>
#include <monetary.h>

#include <string>
#include <vector>

#include "ubx/base/impl/locale/facet_testing.hpp"
#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/locale/money.hpp"

namespace {

using keldor::test::CollectBuf;
using keldor::test::TestIos;
using ubxc::ios_base;

// The amount in the locale's national format, with the currency symbol,
// written by money_put of a locale made from the name.
std::string putLocal(const ubxc::locale& loc, long double units) {
    TestIos s;
    s.flags_ = ios_base::dec | ios_base::showbase;
    s.ios_locale_ = loc;
    CollectBuf<char> buf;
    ubxc::use_facet<ubxc::money_put<char>>(loc).put(ubxc::ostreambuf_iterator<char>(&buf), false, s, ' ', units);
    return buf.text;
}

using keldor::test::namedLocale;

std::string strfmonLocal(locale_t l, const char* format, double amount) {
    char out[128];
    const ssize_t n = strfmon_l(out, sizeof out, l, format, amount);
    return n < 0 ? std::string("<strfmon failed>") : std::string(out, static_cast<size_t>(n));
}

TEST(NamedMoneyPut, NationalFormatAgreesWithStrfmon) {
    // Amounts in the smallest unit of the currency (two fraction digits in
    // every locale here).
    const long double amounts[] = {123456789, -123456789, 5, -50, 100, 0, 1000};
    for (const char* name : {"de_DE.UTF-8", "de_DE.ISO-8859-1", "en_US.UTF-8", "fr_FR.UTF-8"}) {
        KELDOR_REQUIRE_LOCALE(name);
        SCOPED_TRACE(name);
        const ubxc::locale& loc = namedLocale(name);
        const keldor::test::OwnedCLocale l(name);
        ASSERT_NE(l.get(), nullptr);
        // fr_FR separates digit groups by a narrow no-break space of three
        // bytes, which no one character can stand for: the facets write no
        // grouping there, the C library's format without grouping (^).
        const char* format = std::string(name) == "fr_FR.UTF-8" ? "%^n" : "%n";
        for (long double units : amounts) {
            EXPECT_EQ(putLocal(loc, units), strfmonLocal(l, format, static_cast<double>(units) / 100)) << units;
        }
    }
}

} // namespace
