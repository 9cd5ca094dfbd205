// Locales built by name and by combination: where each category comes
// from, the names they carry, and their errors.
#include <gtest/gtest.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ubx/base/impl/locale/locale_catalog.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/locale/collate.hpp"
#include "ubx/base/locale/facets_byname.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using keldor::test::expandedMessage;
using keldor::test::ScopedEnv;
using ubxc::locale;

const char* const C = "C";
const char* const DE = "de_DE.UTF-8";

// Implementations built by name or combination are never freed; keeping
// them reachable tells the leak checker so, while a failed construction
// that leaves anything behind is still reported.
std::mutex keptLock;
std::vector<ubxc::impl::Locale*>* const kept = new std::vector<ubxc::impl::Locale*>;

locale keep(const locale& l) {
    std::lock_guard<std::mutex> guard(keptLock);
    kept->push_back(l.impl_);
    return l;
}

std::string nameOf(const locale& l) { return l.name().c_str(); }

char decimalPointOf(const locale& l) { return ubxc::use_facet<ubxc::numpunct<char>>(l).decimal_point(); }

bool isAlpha(const locale& l, char c) { return ubxc::use_facet<ubxc::ctype<char>>(l).is(ubxc::ctype_base::alpha, c); }

// Lower-case a sorts before upper-case B by the German rules, after it by
// character codes.
bool collatesByLanguage(const locale& l) {
    return ubxc::use_facet<ubxc::collate<char>>(l).compare("a", "a" + 1, "B", "B" + 1) < 0;
}

std::string errorOf(void (*make)()) {
    try {
        make();
    } catch (const ubxc::runtime_error& e) {
        return expandedMessage(e);
    }
    return "no error";
}

TEST(NamedLocale, CIsTheClassicLocale) {
    const locale c = keep(locale("C"));
    EXPECT_EQ(c.impl_, locale::classic().impl_);
    EXPECT_TRUE(c == locale::classic());
}

TEST(NamedLocale, NullNamesAreRefused) {
    const std::string expected = "Invalid null locale name";
    EXPECT_NE(errorOf([] { locale l(static_cast<const char*>(nullptr)); }).find(expected), std::string::npos);
    EXPECT_NE(errorOf([] { locale l(locale::classic(), nullptr, locale::all); }).find(expected), std::string::npos);
    EXPECT_NE(errorOf([] { locale l(locale::classic(), "*", locale::all); }).find(expected), std::string::npos);
}

TEST(NamedLocale, UnknownNamesFailOnTheFirstCategory) {
    EXPECT_NE(errorOf([] { locale l("xx_NOWHERE.UTF-8"); })
                  .find("Locale error: Unable to create facet ctype from name 'xx_NOWHERE.UTF-8'"),
              std::string::npos);
    EXPECT_NE(errorOf([] { locale l(locale::classic(), "xx_NOWHERE", locale::numeric); })
                  .find("Unable to create facet numpunct from name 'xx_NOWHERE'"),
              std::string::npos);
}

TEST(NamedLocale, AFailedConstructionGivesBackTheFacetsItMade) {
    KELDOR_REQUIRE_LOCALE(DE);
    // ctype is made by name before numeric fails.
    const uint64_t before = ubxc::impl::catalogCountCtype(DE);
    EXPECT_NE(errorOf([] {
                  locale l("LC_CTYPE=de_DE.UTF-8;LC_TIME=C;LC_NUMERIC=xx_NOWHERE;LC_COLLATE=C;LC_MONETARY=C;"
                           "LC_MESSAGES=C");
              }).find("Unable to create facet numpunct from name 'xx_NOWHERE'"),
              std::string::npos);
    EXPECT_EQ(ubxc::impl::catalogCountCtype(DE), before);
    KELDOR_REQUIRE_LOCALE("fr_FR.UTF-8");
    const locale de = keep(locale(DE));
    const uint64_t held = ubxc::impl::catalogCountCtype(DE);
    const uint64_t french = ubxc::impl::catalogCountCtype("fr_FR.UTF-8");
    EXPECT_NE(errorOf([] {
                  locale l(keep(locale(DE)), "LC_CTYPE=fr_FR.UTF-8;LC_TIME=C;LC_NUMERIC=xx_NOWHERE;LC_COLLATE=C;"
                                             "LC_MONETARY=C;LC_MESSAGES=C",
                           locale::all);
              }).find("numpunct"),
              std::string::npos);
    // The base's facets stay; only what the failed construction made goes.
    EXPECT_EQ(ubxc::impl::catalogCountCtype(DE), held + 2);
    EXPECT_EQ(ubxc::impl::catalogCountCtype("fr_FR.UTF-8"), french);
    EXPECT_TRUE(isAlpha(de, 'a'));
}

TEST(NamedLocale, EveryCategoryOfTheNamedLocale) {
    KELDOR_REQUIRE_LOCALE(DE);
    const locale de = keep(locale(DE));
    EXPECT_EQ(nameOf(de), DE);
    EXPECT_EQ(decimalPointOf(de), ',');
    EXPECT_TRUE(collatesByLanguage(de));
    EXPECT_FALSE(collatesByLanguage(locale::classic()));
    EXPECT_NE(dynamic_cast<ubxc::ctype_byname<char>*>(de.getFacet_(ubxc::ctype<char>::id)), nullptr);
    EXPECT_NE(dynamic_cast<ubxc::ctype_byname<wchar_t>*>(de.getFacet_(ubxc::ctype<wchar_t>::id)), nullptr);
    // The wide conversion exists for "C" only, so its slot stays empty.
    EXPECT_EQ(de.getFacet_(ubxc::codecvt<wchar_t, char, mbstate_t>::id), nullptr);
    // Number formatting and parsing are the classic facets.
    for (size_t index : {10u, 11u, 23u, 24u}) {
        const locale::id id(index);
        EXPECT_EQ(de.getFacet_(id), locale::classic().getFacet_(id)) << index;
    }
    // Monetary punctuation, time tables and message catalogs by name; money
    // formatting and parsing are the classic facets.
    EXPECT_EQ((ubxc::use_facet<ubxc::moneypunct<char, false>>(de).decimal_point()), ',');
    EXPECT_EQ((ubxc::use_facet<ubxc::moneypunct<wchar_t, true>>(de).frac_digits()), 2);
    EXPECT_NE(dynamic_cast<ubxc::time_get_byname<wchar_t>*>(de.getFacet_(ubxc::time_get<wchar_t>::id)), nullptr);
    EXPECT_STREQ(ubxc::use_facet<ubxc::time_put<char>>(de).timeinfo_.monthname_[12 + 2].c_str(), "M\xC3\xA4rz");
    EXPECT_NE(dynamic_cast<ubxc::messages_byname<char>*>(de.getFacet_(ubxc::messages<char>::id)), nullptr);
    EXPECT_NE(dynamic_cast<ubxc::messages_byname<wchar_t>*>(de.getFacet_(ubxc::messages<wchar_t>::id)), nullptr);
    for (size_t index : {8u, 9u, 21u, 22u}) {
        const locale::id id(index);
        EXPECT_EQ(de.getFacet_(id), locale::classic().getFacet_(id)) << index;
    }
    // Two locales of the same name are equal.
    EXPECT_TRUE(keep(locale(DE)) == de);
}

TEST(NamedLocale, EmptyNameTakesTheEnvironmentsDefault) {
    KELDOR_REQUIRE_LOCALE(DE);
    ScopedEnv all("LC_ALL", DE);
    const locale l = keep(locale(""));
    EXPECT_EQ(nameOf(l), DE);
    EXPECT_EQ(decimalPointOf(l), ',');
}

TEST(NamedLocale, CompositeNamesGiveEachCategoryItsPart) {
    KELDOR_REQUIRE_LOCALE(DE);
    const std::string composite =
        "LC_CTYPE=C;LC_TIME=C;LC_NUMERIC=de_DE.UTF-8;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C";
    const locale l = keep(locale(composite.c_str()));
    EXPECT_EQ(nameOf(l), composite);
    EXPECT_EQ(decimalPointOf(l), ',');
    EXPECT_FALSE(collatesByLanguage(l));
}

TEST(NamedLocale, BaseWithCategoriesByName) {
    KELDOR_REQUIRE_LOCALE(DE);
    const locale same = keep(locale(locale::classic(), DE, locale::none));
    EXPECT_EQ(nameOf(same), C);
    EXPECT_NE(same.impl_, locale::classic().impl_);
    EXPECT_EQ(same.impl_->facets_vec_.size(), locale::classic().impl_->facets_vec_.size());

    const locale ctypeOnly = keep(locale(locale::classic(), "de_DE.UTF-8", locale::ctype));
    EXPECT_EQ(nameOf(ctypeOnly),
              "LC_CTYPE=de_DE.UTF-8;LC_TIME=C;LC_NUMERIC=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C");
    EXPECT_NE(dynamic_cast<ubxc::ctype_byname<char>*>(ctypeOnly.getFacet_(ubxc::ctype<char>::id)), nullptr);
    EXPECT_EQ(decimalPointOf(ctypeOnly), '.');
    // Slots of a category that could not take a named facet keep the base's.
    EXPECT_EQ(ctypeOnly.getFacet_(ubxc::codecvt<wchar_t, char, mbstate_t>::id),
              locale::classic().getFacet_(ubxc::codecvt<wchar_t, char, mbstate_t>::id));

    const locale everything = keep(locale(locale::classic(), DE, locale::all));
    EXPECT_EQ(nameOf(everything), DE);
    EXPECT_EQ(decimalPointOf(everything), ',');

    // Going back to C in every category gives the base's name again.
    const locale back = keep(locale(everything, C, locale::all));
    EXPECT_EQ(nameOf(back), C);
    EXPECT_EQ(decimalPointOf(back), '.');
    EXPECT_EQ(back.getFacet_(ubxc::numpunct<char>::id), locale::classic().getFacet_(ubxc::numpunct<char>::id));

    // A composite base: the replaced category's part changes, the others are
    // read back from the base's name.
    const locale numeric = keep(locale(ctypeOnly, DE, locale::numeric));
    EXPECT_EQ(nameOf(numeric),
              "LC_CTYPE=de_DE.UTF-8;LC_TIME=C;LC_NUMERIC=de_DE.UTF-8;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C");
    EXPECT_EQ(decimalPointOf(numeric), ',');
    EXPECT_TRUE(isAlpha(numeric, 'a'));
}

TEST(NamedLocale, CombinedLocalesTakeEachCategoryFromTheRightSource) {
    KELDOR_REQUIRE_LOCALE(DE);
    const locale de = keep(locale(DE));
    const locale& c = locale::classic();

    const locale all = keep(locale(c, de, locale::all));
    EXPECT_EQ(nameOf(all), DE);
    EXPECT_EQ(decimalPointOf(all), ',');

    const locale numericFromDe = keep(locale(c, de, locale::numeric));
    EXPECT_EQ(nameOf(numericFromDe),
              "LC_CTYPE=C;LC_TIME=C;LC_NUMERIC=de_DE.UTF-8;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C");
    EXPECT_EQ(decimalPointOf(numericFromDe), ',');
    EXPECT_EQ(numericFromDe.getFacet_(ubxc::ctype<char>::id), c.getFacet_(ubxc::ctype<char>::id));
    EXPECT_EQ(numericFromDe.getFacet_(ubxc::numpunct<wchar_t>::id), de.getFacet_(ubxc::numpunct<wchar_t>::id));
    EXPECT_FALSE(collatesByLanguage(numericFromDe));

    const locale collateFromDe = keep(locale(c, de, locale::collate | locale::ctype));
    EXPECT_TRUE(collatesByLanguage(collateFromDe));
    EXPECT_EQ(decimalPointOf(collateFromDe), '.');
    EXPECT_EQ(collateFromDe.getFacet_(ubxc::ctype<wchar_t>::id), de.getFacet_(ubxc::ctype<wchar_t>::id));
    // A facet the second locale lacks leaves the first one's in place.
    EXPECT_EQ(collateFromDe.getFacet_(ubxc::codecvt<wchar_t, char, mbstate_t>::id),
              c.getFacet_(ubxc::codecvt<wchar_t, char, mbstate_t>::id));

    const locale none = keep(locale(de, c, locale::none));
    EXPECT_EQ(nameOf(none), DE);

    const locale nameless = keep(locale(locale::copyNameLessLocale_(c.impl_)));
    EXPECT_EQ(nameOf(keep(locale(de, nameless, locale::ctype))), "*");
    EXPECT_EQ(nameOf(keep(locale(nameless, de, locale::all))), "*");
}

TEST(NamedLocale, ConstructionsInSeveralThreadsShareTheCatalogsObjects) {
    KELDOR_REQUIRE_LOCALE(DE);
    constexpr int threads = 6;
    constexpr int perThread = 5;
    const uint64_t before = ubxc::impl::catalogCountNumeric(DE);
    std::atomic<bool> wrong{false};
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int i = 0; i < perThread; ++i) {
                const locale l = keep(locale(DE));
                if (decimalPointOf(l) != ',' || !collatesByLanguage(l)) wrong = true;
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_FALSE(wrong.load());
    // Each named locale's two punctuation facets hold one reference each to
    // the one shared numeric object.
    EXPECT_EQ(ubxc::impl::catalogCountNumeric(DE), before + 2u * threads * perThread);
}

} // namespace
