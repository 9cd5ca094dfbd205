// Named classification, punctuation and conversion facets against the C
// library's answers for the same locale.
#include "ubx/base/locale/facets_byname.hpp"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <string>

#include "ubx/base/impl/locale/named_locale_test_support.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using keldor::test::expandedMessage;
using ubxc::codecvt_base;
using ubxc::ctype_base;
using ubxc::impl::Locale;

ubxc::allocator& alloc() { return Locale::locale_allocator(); }

TEST(NamedCtype, NarrowTablesAreTheLocales) {
    KELDOR_REQUIRE_LOCALE("de_DE.ISO-8859-1");
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.ISO-8859-1", nullptr);
    ubxc::ctype_byname<char> latin("de_DE.ISO-8859-1");
    EXPECT_TRUE(latin.is(ctype_base::alpha, '\xE9'));
    EXPECT_TRUE(latin.is(ctype_base::lower, '\xE9'));
    EXPECT_EQ(latin.toupper('\xE9'), '\xC9');
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        EXPECT_EQ(latin.is(ctype_base::alpha, ch), isalpha_l(c, l) != 0) << c;
        EXPECT_EQ(latin.is(ctype_base::space, ch), isspace_l(c, l) != 0) << c;
        EXPECT_EQ(latin.is(ctype_base::punct, ch), ispunct_l(c, l) != 0) << c;
        EXPECT_EQ(static_cast<unsigned char>(latin.tolower(ch)), tolower_l(c, l)) << c;
    }
    char text[] = "gr\xFC\xDF" "e";
    latin.toupper(text, text + 5);
    EXPECT_STREQ(text, "GR\xDC\xDF" "E");
    freelocale(l);

    ubxc::ctype_byname<char> c("C");
    ubxc::ctype<char> classic;
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(c.table()[k], classic.table()[k]) << k;
        EXPECT_EQ(c.toupper(static_cast<char>(k)), classic.toupper(static_cast<char>(k))) << k;
    }
}

TEST(NamedCtype, WideClassesAndCaseOfTheLocale) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    locale_t l = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
    ubxc::ctype_byname<wchar_t> w("de_DE.UTF-8");
    const std::wstring text = L"\u00C4b 7.\u20AC\u03A9";
    ctype_base::mask masks[8];
    w.is(text.data(), text.data() + text.size(), masks);
    for (size_t i = 0; i < text.size(); ++i) {
        const wint_t c = static_cast<wint_t>(text[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ((masks[i] & ctype_base::alpha) != 0, iswalpha_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::upper) != 0, iswupper_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::digit) != 0, iswdigit_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::punct) != 0, iswpunct_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::space) != 0, iswspace_l(c, l) != 0);
        EXPECT_EQ(w.is(ctype_base::alpha | ctype_base::digit, text[i]),
                  iswalpha_l(c, l) != 0 || iswdigit_l(c, l) != 0);
        EXPECT_EQ(w.tolower(text[i]), static_cast<wchar_t>(towlower_l(c, l)));
    }
    const std::wstring spaces = L"  x";
    EXPECT_EQ(w.scan_not(ctype_base::space, spaces.data(), spaces.data() + 3), spaces.data() + 2);
    EXPECT_EQ(w.scan_not(ctype_base::space, L"   ", L"   " + 3), L"   " + 3);
    EXPECT_EQ(w.scan_is(ctype_base::digit, text.data(), text.data() + text.size()), text.data() + 3);
    std::wstring upper = L"stra\u00DFe \u00E4";
    w.toupper(&upper[0], upper.data() + upper.size());
    EXPECT_EQ(upper, L"STRA\u00DFE \u00C4");
    freelocale(l);
}

TEST(NamedNumpunct, PunctuationOfTheLocale) {
    struct Case {
        const char* name;
        char point;
        char separator;
        const char* grouping;
    } const cases[] = {
        {"C", '.', '\0', ""},
        {"de_DE.UTF-8", ',', '.', "\3\3"},
        // The narrow no-break space of the French separator: its first byte.
        {"fr_FR.UTF-8", ',', '\xE2', "\3"},
    };
    for (const Case& c : cases) {
        if (std::string(c.name) != "C") KELDOR_REQUIRE_LOCALE(c.name);
        SCOPED_TRACE(c.name);
        locale_t l = newlocale(LC_ALL_MASK, c.name, nullptr);
        ubxc::numpunct_byname<char> narrow(c.name);
        ubxc::numpunct_byname<wchar_t> wide(c.name);
        EXPECT_EQ(narrow.decimal_point(), c.point);
        EXPECT_EQ(narrow.thousands_sep(), c.separator);
        EXPECT_EQ(wide.decimal_point(), static_cast<wchar_t>(static_cast<unsigned char>(c.point)));
        EXPECT_EQ(wide.thousands_sep(), static_cast<wchar_t>(static_cast<unsigned char>(c.separator)));
        ubxc::basic_string<char> grouping(alloc());
        narrow.grouping(grouping);
        EXPECT_EQ(std::string(grouping.c_str()), std::string(c.grouping));
        EXPECT_EQ(std::string(grouping.c_str()), c.separator == '\0' ? "" : nl_langinfo_l(GROUPING, l));
        wide.grouping(grouping);
        EXPECT_EQ(std::string(grouping.c_str()), std::string(c.grouping));
        // The true and false names are the locale's yes and no strings.
        ubxc::basic_string<char> yes(alloc());
        narrow.truename(yes);
        EXPECT_STREQ(yes.c_str(), nl_langinfo_l(YESSTR, l));
        narrow.falsename(yes);
        EXPECT_STREQ(yes.c_str(), nl_langinfo_l(NOSTR, l));
        ubxc::basic_string<wchar_t> wyes(alloc());
        wide.truename(wyes);
        EXPECT_EQ(wyes.size(), strlen(nl_langinfo_l(YESSTR, l)));
        freelocale(l);
    }
}

TEST(NamedCodecvt, OneBytePerCharacterForC) {
    ubxc::codecvt_byname<wchar_t, char, mbstate_t> cv("C");
    mbstate_t st{};
    const char in[] = {'\x41', '\xE9', '\x42'};
    wchar_t out[3];
    const char* in_next = nullptr;
    wchar_t* out_next = nullptr;
    EXPECT_EQ(cv.in(st, in, in + 3, in_next, out, out + 3, out_next), codecvt_base::ok);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(out[1], 0xE9);
    EXPECT_EQ(out[2], 0x42);
    EXPECT_EQ(in_next, in + 3);
    EXPECT_EQ(out_next, out + 3);

    // Output stops where the destination ends.
    const wchar_t wide[] = {0x20AC, L'x', L'y'};
    char bytes[2];
    const wchar_t* from_next = nullptr;
    char* to_next = nullptr;
    EXPECT_EQ(cv.out(st, wide, wide + 3, from_next, bytes, bytes + 2, to_next), codecvt_base::ok);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xAC);
    EXPECT_EQ(from_next, wide + 2);
    EXPECT_EQ(to_next, bytes + 2);

    const char ten[10] = {};
    EXPECT_EQ(cv.length(st, ten, ten + 10, 4), 4);
    EXPECT_EQ(cv.length(st, ten, ten, 4), 0);
    EXPECT_EQ(cv.encoding(), 1);
    EXPECT_EQ(cv.max_length(), 1);
    EXPECT_FALSE(cv.always_noconv());
    char shift[4];
    char* shift_next = nullptr;
    EXPECT_EQ(cv.unshift(st, shift, shift + 4, shift_next), codecvt_base::noconv);
    EXPECT_EQ(shift_next, shift);

    ubxc::codecvt_byname<char, char, mbstate_t> identity("de_DE.UTF-8");
    EXPECT_TRUE(identity.always_noconv());
}

TEST(NamedFacets, ConstructionErrors) {
    auto message = [](auto make) -> std::string {
        try {
            make();
        } catch (const ubxc::runtime_error& e) {
            return expandedMessage(e);
        }
        return "no error";
    };
    const std::string nullName = "Invalid null locale name";
    const char* const none = nullptr;
    EXPECT_NE(message([none] { ubxc::ctype_byname<char> f(none); }).find(nullName), std::string::npos);
    EXPECT_NE(message([none] { ubxc::ctype_byname<wchar_t> f(none); }).find(nullName), std::string::npos);
    EXPECT_NE(message([none] { ubxc::numpunct_byname<char> f(none); }).find(nullName), std::string::npos);
    EXPECT_NE(message([none] { ubxc::codecvt_byname<char, char, mbstate_t> f(none); }).find(nullName),
              std::string::npos);
    EXPECT_NE(message([] { ubxc::ctype_byname<char> f("xx_NOWHERE"); })
                  .find("Locale error: Unable to create facet ctype from name 'xx_NOWHERE'"),
              std::string::npos);
    EXPECT_NE(message([] { ubxc::numpunct_byname<wchar_t> f("xx_NOWHERE"); })
                  .find("Unable to create facet numpunct from name 'xx_NOWHERE'"),
              std::string::npos);
    EXPECT_NE(message([] { ubxc::codecvt_byname<wchar_t, char, mbstate_t> f("de_DE.UTF-8"); })
                  .find("Locale error: No platform localization support, unable to create de_DE.UTF-8 locale"),
              std::string::npos);
}

} // namespace
