// Named classification, punctuation and conversion facets against the C
// library's answers for the same locale.
#include "ubx/base/locale/facets_byname.hpp"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <wctype.h>

#include <string.h>
#include <time.h>

#include <memory>
#include <string>

#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using keldor::test::expandedMessage;
using ubxc::codecvt_base;
using ubxc::ctype_base;
using ubxc::impl::Locale;

// The 256 byte values of a Latin-1 locale are checked against the C library's per-locale
// functions, then the facet named "C" is checked against the classic one. The second half needs no
// installed locale, since "C" is always available.
TEST(NamedCtype, NarrowTablesAreTheLocales) {
    KELDOR_REQUIRE_LOCALE("de_DE.ISO-8859-1");
    const keldor::test::OwnedCLocale l("de_DE.ISO-8859-1");
    ubxc::ctype_byname<char> latin("de_DE.ISO-8859-1");
    EXPECT_TRUE(latin.is(ctype_base::alpha, '\xE9'));
    EXPECT_TRUE(latin.is(ctype_base::lower, '\xE9'));
    EXPECT_EQ(latin.toupper('\xE9'), '\xC9');
    // The counter is an int so that it can reach 256 and end the loop. The C functions need the
    // value as 0 to 255, while the facet takes a char, which is negative from 128 up where char is
    // signed.
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        EXPECT_EQ(latin.is(ctype_base::alpha, ch), isalpha_l(c, l) != 0) << c;
        EXPECT_EQ(latin.is(ctype_base::space, ch), isspace_l(c, l) != 0) << c;
        EXPECT_EQ(latin.is(ctype_base::punct, ch), ispunct_l(c, l) != 0) << c;
        // Without the cast, a signed result such as 0xE9 would compare as -23 against the 233 that
        // tolower_l returns.
        EXPECT_EQ(static_cast<unsigned char>(latin.tolower(ch)), tolower_l(c, l)) << c;
    }
    // The literal is split before the last letter because a hex escape takes every hex digit that
    // follows: \xDF directly followed by e would be read as one escape.
    char text[] = "gr\xFC\xDF" "e";
    // The range form converts in place, and text + 5 stops before the terminator. 0xFC becomes
    // 0xDC, while the sharp s at 0xDF has no single-byte capital and stays as it is.
    latin.toupper(text, text + 5);
    EXPECT_STREQ(text, "GR\xDC\xDF" "E");

    ubxc::ctype_byname<char> c("C");
    ubxc::ctype<char> classic;
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(c.table()[k], classic.table()[k]) << k;
        EXPECT_EQ(c.toupper(static_cast<char>(k)), classic.toupper(static_cast<char>(k))) << k;
    }
}

// Classes, case mapping and scans of the wide facet are compared with the isw and tow functions
// for the same locale. The sample has seven characters, two of them beyond Latin-1 (the euro sign
// and the omega), so a byte table alone could not answer for it.
TEST(NamedCtype, WideClassesAndCaseOfTheLocale) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    const keldor::test::OwnedCLocale l("de_DE.UTF-8");
    ubxc::ctype_byname<wchar_t> w("de_DE.UTF-8");
    const std::wstring text = L"\u00C4b 7.\u20AC\u03A9";
    ctype_base::mask masks[8];
    // The range form writes one mask per character, so masks needs at least text.size() elements;
    // it has eight for seven characters.
    w.is(text.data(), text.data() + text.size(), masks);
    for (size_t i = 0; i < text.size(); ++i) {
        const wint_t c = static_cast<wint_t>(text[i]);
        SCOPED_TRACE(i);
        EXPECT_EQ((masks[i] & ctype_base::alpha) != 0, iswalpha_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::upper) != 0, iswupper_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::digit) != 0, iswdigit_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::punct) != 0, iswpunct_l(c, l) != 0);
        EXPECT_EQ((masks[i] & ctype_base::space) != 0, iswspace_l(c, l) != 0);
        // A combined mask asks whether the character is in at least one of the classes: the 7
        // matches through digit although it is no letter.
        EXPECT_EQ(w.is(ctype_base::alpha | ctype_base::digit, text[i]),
                  iswalpha_l(c, l) != 0 || iswdigit_l(c, l) != 0);
        EXPECT_EQ(w.tolower(text[i]), static_cast<wchar_t>(towlower_l(c, l)));
    }
    const std::wstring spaces = L"  x";
    // The scan returns the position of the first character outside the class, here the x at index
    // 2. When no character qualifies, the end pointer comes back.
    EXPECT_EQ(w.scan_not(ctype_base::space, spaces.data(), spaces.data() + 3), spaces.data() + 2);
    EXPECT_EQ(w.scan_not(ctype_base::space, L"   ", L"   " + 3), L"   " + 3);
    EXPECT_EQ(w.scan_is(ctype_base::digit, text.data(), text.data() + text.size()), text.data() + 3);
    // Case mapping is one character to one character, so the sharp s is left alone instead of
    // becoming two letters, and the length does not change.
    std::wstring upper = L"stra\u00DFe \u00E4";
    w.toupper(&upper[0], upper.data() + upper.size());
    EXPECT_EQ(upper, L"STRA\u00DFE \u00C4");
}

// Narrow and wide facets must give the same answers, so each case lists the narrow values once and
// the wide ones are derived by widening the byte. In a grouping string each byte is a group size
// as a number: "\3\3" means groups of three, not the digit 3.
TEST(NamedNumpunct, PunctuationOfTheLocale) {
    struct Case {
        const char* name;
        char point;
        char separator;
        const char* grouping;
    } const cases[] = {
        {"C", '.', '\0', ""},
        {"de_DE.UTF-8", ',', '.', "\3\3"},
        // The French separator, a narrow no-break space, takes three bytes
        // in UTF-8: no one character can stand for it, so there is none.
        {"fr_FR.UTF-8", ',', '\0', ""},
        {"de_DE.ISO-8859-1", ',', '.', "\3\3"},
    };
    for (const Case& c : cases) {
        // The "C" locale is exempt from the requirement because it exists without being installed.
        if (std::string(c.name) != "C") KELDOR_REQUIRE_LOCALE(c.name);
        SCOPED_TRACE(c.name);
        const keldor::test::OwnedCLocale l(c.name);
        ubxc::numpunct_byname<char> narrow(c.name);
        ubxc::numpunct_byname<wchar_t> wide(c.name);
        EXPECT_EQ(narrow.decimal_point(), c.point);
        EXPECT_EQ(narrow.thousands_sep(), c.separator);
        EXPECT_EQ(wide.decimal_point(), static_cast<wchar_t>(static_cast<unsigned char>(c.point)));
        EXPECT_EQ(wide.thousands_sep(), static_cast<wchar_t>(static_cast<unsigned char>(c.separator)));
        // The same string receives the narrow and then the wide grouping, so each call has to
        // replace the old contents, not append to them. Grouping is a char string for the wide
        // facet too, as it holds numbers and not text.
        ubxc::basic_string<char> grouping(Locale::locale_allocator());
        narrow.grouping(grouping);
        EXPECT_EQ(std::string(grouping.c_str()), std::string(c.grouping));
        // Without a usable separator the grouping must be empty whatever the C library reports.
        // Only a locale with a separator is compared with the raw GROUPING item.
        EXPECT_EQ(std::string(grouping.c_str()), c.separator == '\0' ? "" : nl_langinfo_l(GROUPING, l));
        wide.grouping(grouping);
        EXPECT_EQ(std::string(grouping.c_str()), std::string(c.grouping));
        // The true and false names are the locale's yes and no strings.
        ubxc::basic_string<char> yes(Locale::locale_allocator());
        narrow.truename(yes);
        EXPECT_STREQ(yes.c_str(), nl_langinfo_l(YESSTR, l));
        narrow.falsename(yes);
        EXPECT_STREQ(yes.c_str(), nl_langinfo_l(NOSTR, l));
        ubxc::basic_string<wchar_t> wyes(Locale::locale_allocator());
        wide.truename(wyes);
        // The wide name has one character for each byte of the narrow one, so its size is the byte
        // count and not the number of characters a reader would see.
        EXPECT_EQ(wyes.size(), strlen(nl_langinfo_l(YESSTR, l)));
    }
}

// The codecvt facet for "C" maps each byte to the wide character of the same value and back. It
// keeps no shift state, so one state object can serve all the calls here.
TEST(NamedCodecvt, OneBytePerCharacterForC) {
    ubxc::codecvt_byname<wchar_t, char, mbstate_t> cv("C");
    mbstate_t st{};
    // The middle byte is above 0x7F on purpose: it must widen to 0xE9, and sign extension would
    // make it a quite different value.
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
    // Three wide characters meet room for two bytes. The result is still ok, and from_next, left
    // at wide + 2, is what tells the caller that y remains. Only the low byte is kept, so 0x20AC
    // becomes 0xAC.
    EXPECT_EQ(cv.out(st, wide, wide + 3, from_next, bytes, bytes + 2, to_next), codecvt_base::ok);
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xAC);
    EXPECT_EQ(from_next, wide + 2);
    EXPECT_EQ(to_next, bytes + 2);

    const char ten[10] = {};
    // The length is the smaller of the bytes at hand and the maximum asked for: 4 of ten, and 0
    // for an empty range. The zero bytes count like any others and do not end the text.
    EXPECT_EQ(cv.length(st, ten, ten + 10, 4), 4);
    EXPECT_EQ(cv.length(st, ten, ten, 4), 0);
    EXPECT_EQ(cv.encoding(), 1);
    EXPECT_EQ(cv.max_length(), 1);
    EXPECT_FALSE(cv.always_noconv());
    char shift[4];
    char* shift_next = nullptr;
    // With no shift state there is nothing to write, so the result is noconv and shift_next stays
    // at the start of the buffer.
    EXPECT_EQ(cv.unshift(st, shift, shift + 4, shift_next), codecvt_base::noconv);
    EXPECT_EQ(shift_next, shift);

    // The char to char facet converts nothing, so it accepts a name that the wide codecvt facet
    // refuses in the ConstructionErrors test below.
    ubxc::codecvt_byname<char, char, mbstate_t> identity("de_DE.UTF-8");
    EXPECT_TRUE(identity.always_noconv());
}

TEST(NamedFacets, ConstructionErrors) {
    // Runs one construction and returns the text of its runtime_error. A construction that
    // succeeds gives "no error", which contains none of the phrases looked for, so the check on it
    // fails.
    auto message = [](auto make) -> std::string {
        try {
            make();
        } catch (const ubxc::runtime_error& e) {
            return expandedMessage(e);
        }
        return "no error";
    };
    const std::string nullName = "Invalid null locale name";
    // A variable of pointer type makes the constructors see a const char*, where a bare nullptr
    // would have a type of its own.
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
    // The name is a well-formed one, yet the outcome does not depend on whether it is installed:
    // UbxLocale_codecvt_create refuses all names but "C" and reports a platform error, hence the
    // different wording.
    EXPECT_NE(message([] { ubxc::codecvt_byname<wchar_t, char, mbstate_t> f("de_DE.UTF-8"); })
                  .find("Locale error: No platform localization support, unable to create de_DE.UTF-8 locale"),
              std::string::npos);
}

// ---- monetary punctuation and time tables ----------------------------------

using money_base = ubxc::money_base;

// Spells out the four fields of a pattern, using each as an index into names, so the field values
// must lie between 0 and 4. Fields 3, 4, 1, 2 give "sign value space symbol".
std::string patternOf(const money_base::pattern& p) {
    static const char* const names[] = {"none", "space", "symbol", "sign", "value"};
    std::string out;
    for (char f : p.field) out += std::string(out.empty() ? "" : " ") + names[static_cast<int>(f)];
    return out;
}

// A locale whose monetary category has a sign position of 4 with a
// preceding symbol, no monetary thousands separator but a grouping, and a
// currency symbol of 20 characters; its numeric category has a grouping
// without a thousands separator too.
const char* const kMonetaryDefinition = R"(comment_char %
escape_char /
LC_CTYPE
copy "de_DE"
END LC_CTYPE
LC_COLLATE
copy "de_DE"
END LC_COLLATE
LC_NUMERIC
decimal_point "<U002C>"
thousands_sep ""
grouping 3
END LC_NUMERIC
LC_TIME
copy "de_DE"
END LC_TIME
LC_MESSAGES
copy "de_DE"
END LC_MESSAGES
LC_MONETARY
int_curr_symbol "<U0045><U0055><U0052><U0020>"
currency_symbol "<U004C><U006F><U006E><U0067><U0043><U0075><U0072><U0072><U0065><U006E><U0063><U0079><U0053><U0079><U006D><U0062><U006F><U006C><U0021><U0021>"
mon_decimal_point "<U002C>"
mon_thousands_sep ""
mon_grouping 3
positive_sign ""
negative_sign "<U002D>"
int_frac_digits 3
frac_digits 2
p_cs_precedes 1
p_sep_by_space 0
n_cs_precedes 1
n_sep_by_space 1
p_sign_posn 4
n_sign_posn 4
END LC_MONETARY
)";

TEST(NamedMoneypunct, ValuesAgreeWithLocaleconv) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    const keldor::test::OwnedCLocale l("de_DE.UTF-8");
    // localeconv answers for the calling thread's current locale, so that is switched for one call
    // and then put back. The struct is copied because a later localeconv call may overwrite the
    // result; its string pointers are still read further down.
    locale_t old = uselocale(l);
    const struct lconv lc = *localeconv();
    uselocale(old);
    ubxc::moneypunct_byname<char, false> local("de_DE.UTF-8");
    ubxc::moneypunct_byname<char, true> intl("de_DE.UTF-8");
    ubxc::moneypunct_byname<wchar_t, false> wide("de_DE.UTF-8");
    EXPECT_EQ(local.decimal_point(), lc.mon_decimal_point[0]);
    EXPECT_EQ(local.thousands_sep(), lc.mon_thousands_sep[0]);
    EXPECT_EQ(wide.thousands_sep(), static_cast<wchar_t>(static_cast<unsigned char>(lc.mon_thousands_sep[0])));
    ubxc::basic_string<char> text(Locale::locale_allocator());
    local.grouping(text);
    EXPECT_STREQ(text.c_str(), lc.mon_grouping);
    local.curr_symbol(text);
    EXPECT_STREQ(text.c_str(), lc.currency_symbol);
    intl.curr_symbol(text);
    EXPECT_STREQ(text.c_str(), lc.int_curr_symbol);
    local.negative_sign(text);
    EXPECT_STREQ(text.c_str(), lc.negative_sign);
    EXPECT_EQ(local.frac_digits(), lc.frac_digits);
    EXPECT_EQ(intl.frac_digits(), lc.int_frac_digits);
    // The euro sign's three bytes become three wide characters.
    ubxc::basic_string<wchar_t> wtext(Locale::locale_allocator());
    wide.curr_symbol(wtext);
    // The size is asserted, not just expected, because the loop below uses it to index the C
    // library's string.
    ASSERT_EQ(wtext.size(), strlen(lc.currency_symbol));
    for (size_t i = 0; i < wtext.size(); ++i)
        EXPECT_EQ(wtext[i], static_cast<wchar_t>(static_cast<unsigned char>(lc.currency_symbol[i])));
    // de_DE: sign first, symbol after the value, separated by a space.
    EXPECT_EQ(patternOf(local.pos_format()), "sign value space symbol");
    EXPECT_EQ(patternOf(local.neg_format()), "sign value space symbol");
    EXPECT_EQ(patternOf(intl.pos_format()), "symbol sign value none");

    // For the exact name "C" the binding itself answers 0 fraction digits. C.UTF-8 does not match
    // that name, so its raw value passes the binding and has to become 0 further up.
    ubxc::moneypunct_byname<char, true> c("C");
    EXPECT_EQ(c.frac_digits(), 0);
    // C.UTF-8 reports the C library's "not available" (CHAR_MAX) as its
    // fraction digits, as C does: no fraction either.
    ubxc::moneypunct_byname<char, false> cUtf8Local("C.UTF-8");
    ubxc::moneypunct_byname<wchar_t, true> cUtf8Intl("C.UTF-8");
    EXPECT_EQ(cUtf8Local.frac_digits(), 0);
    EXPECT_EQ(cUtf8Intl.frac_digits(), 0);
    // The C library's "unspecified" sign position selects the default.
    EXPECT_EQ(patternOf(c.pos_format()), "symbol sign none value");
}

TEST(NamedMoneypunct, SignPositionFourAndTheEdgesOfTheCategory) {
    // The locale is built from the definition above, and the test is skipped where that cannot be
    // done.
    if (!keldor::test::TestLocales::instance().haveDefined("xx_MONEY.UTF-8", kMonetaryDefinition))
        GTEST_SKIP() << "test locale xx_MONEY.UTF-8 could not be generated with localedef";
    ubxc::moneypunct_byname<char, false> local("xx_MONEY.UTF-8");
    ubxc::moneypunct_byname<char, true> intl("xx_MONEY.UTF-8");
    ubxc::moneypunct_byname<wchar_t, false> wide("xx_MONEY.UTF-8");
    // Symbol precedence and sign position are the same for both signs. The spacing differs, 0 for
    // positive and 1 for negative amounts, which moves none from the end to between sign and
    // value.
    EXPECT_EQ(patternOf(local.pos_format()), "symbol sign value none");
    EXPECT_EQ(patternOf(local.neg_format()), "symbol sign none value");
    EXPECT_EQ(patternOf(intl.pos_format()), "symbol sign value none");
    EXPECT_EQ(patternOf(intl.neg_format()), "symbol sign value none");
    ubxc::basic_string<char> text(Locale::locale_allocator());
    local.grouping(text);
    // The definition sets a grouping of 3 but no separator, so the grouping is read as empty.
    EXPECT_TRUE(text.empty());
    local.curr_symbol(text);
    EXPECT_STREQ(text.c_str(), "LongCurrencySymbol!!");
    ubxc::basic_string<wchar_t> wtext(Locale::locale_allocator());
    wide.curr_symbol(wtext);
    // The narrow symbol arrives whole with its 20 characters, while the wide one is cut to 15,
    // which is what widenCopy leaves of it in a buffer of 16 elements.
    EXPECT_EQ(std::wstring(wtext.c_str()), L"LongCurrencySym");
    // The definition gives 3 international and 2 local fraction digits, so a mix-up of the two
    // would show here.
    EXPECT_EQ(intl.frac_digits(), 3);

    ubxc::numpunct_byname<char> numbers("xx_MONEY.UTF-8");
    EXPECT_EQ(numbers.decimal_point(), ',');
    EXPECT_EQ(numbers.thousands_sep(), '\0');
    numbers.grouping(text);
    EXPECT_TRUE(text.empty());
}

TEST(NamedMoneypunct, ConstructionErrors) {
    try {
        ubxc::moneypunct_byname<char, false> m("xx_NOWHERE");
        // FAIL records the failure and returns from the test, so an accepted name cannot pass
        // unnoticed.
        FAIL() << "an unknown name was accepted";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(expandedMessage(e).find("Unable to create facet moneypunct from name 'xx_NOWHERE'"),
                  std::string::npos);
    }
}

TEST(NamedTime, TablesAreTheLocalesNamesAndFormats) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    const keldor::test::OwnedCLocale l("de_DE.UTF-8");
    int error = 0;
    // Given back also when making a facet of it finds no memory.
    const std::unique_ptr<UbxLocale_time, void (*)(UbxLocale_time*)> data(
        UbxLocale_time_create("de_DE.UTF-8", nullptr, &error), &UbxLocale_time_destroy);
    ASSERT_NE(data, nullptr);
    // Both facets are built on the handle that data owns. As data is declared first, it is
    // destroyed last and outlives them.
    ubxc::time_put_byname<char> put(data.get(), 0, Locale::locale_allocator());
    ubxc::time_get_byname<wchar_t> get(data.get(), 0, Locale::locale_allocator());

    // Formats one field with the C library for comparison. The date need not be consistent: %B and
    // %b read only the month, %A only the weekday and %p only the hour.
    auto strftimeOf = [&](const char* format, int month, int day, int hour) {
        struct tm t = {};
        t.tm_mon = month;
        t.tm_wday = day;
        t.tm_mday = 1;
        t.tm_year = 126;
        t.tm_hour = hour;
        char out[64];
        strftime_l(out, sizeof out, format, &t, l);
        return std::string(out);
    };
    // The month table holds the abbreviated names at 0 to 11 and the full names at 12 to 23; the
    // weekday table likewise has its full names from 7 on.
    for (int m = 0; m < 12; ++m) {
        EXPECT_EQ(std::string(put.timeinfo_.monthname_[12 + m].c_str()), strftimeOf("%B", m, 0, 0));
        EXPECT_EQ(std::string(put.timeinfo_.monthname_[m].c_str()), strftimeOf("%b", m, 0, 0));
    }
    for (int d = 0; d < 7; ++d)
        EXPECT_EQ(std::string(put.timeinfo_.dayname_[7 + d].c_str()), strftimeOf("%A", 0, d, 0));
    EXPECT_EQ(std::string(put.timeinfo_.am_pm_[1].c_str()), strftimeOf("%p", 0, 0, 15));
    EXPECT_STREQ(put.timeinfo_.date_format_.c_str(), nl_langinfo_l(D_FMT, l));
    // "%T" is spelt out.
    EXPECT_STREQ(nl_langinfo_l(T_FMT, l), "%T");
    // The check above pins the C library's answer to the short form, so this one shows that the
    // facet stores the expansion and not the raw item.
    EXPECT_STREQ(put.timeinfo_.time_format_.c_str(), "%H:%M:%S");
    // %d.%m.%Y has an upper-case Y: no date order.
    EXPECT_EQ(get.date_order(), ubxc::time_base::no_order);
    // Wide names carry the bytes of the narrow text: M, 0xC3, 0xA4, r, z.
    const ubxc::basic_string<wchar_t>& march = get.timeinfo_.monthname_[12 + 2];
    ASSERT_EQ(march.size(), 5u);
    EXPECT_EQ(march[1], 0xC3);
    EXPECT_EQ(march[2], 0xA4);
}

} // namespace
