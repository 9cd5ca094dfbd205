// The binding to the C library's locale objects and the shared catalog of
// category objects, checked against glibc's own answers for the same locale.
#include "ubx/base/impl/locale/locale_catalog.hpp"

#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <string.h>
#include <time.h>

#include <atomic>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using keldor::test::ScopedEnv;

// localeconv() of a locale, read on this thread only.
struct lconv conventionsOf(locale_t l) {
    // uselocale changes the locale of the calling thread alone, so the old one is put back before
    // returning and other threads never notice.
    locale_t old = uselocale(l);
    // The copy is shallow. localeconv may reuse its own struct on the next call, but the strings
    // still belong to the locale object, which must outlive the result.
    struct lconv result = *localeconv();
    uselocale(old);
    return result;
}

TEST(LocaleBinding, DefaultNamesComeFromTheEnvironmentInOrder) {
    struct Case {
        const char* all;
        const char* numeric;
        const char* lang;
        const char* expected;
    } const cases[] = {
        {"", nullptr, "de_DE.UTF-8", "de_DE.UTF-8"},
        {nullptr, nullptr, nullptr, "C"},
        {"fr_FR.UTF-8", "de_DE.UTF-8", "xx", "fr_FR.UTF-8"},
        {nullptr, "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.UTF-8"},
        {"", "", "", "C"},
    };
    // The three settings live for one pass of the loop, so no row sees those of the row before. An
    // empty variable counts as not set: the first row passes over the empty LC_ALL and ends at
    // LANG.
    for (const Case& c : cases) {
        ScopedEnv all("LC_ALL", c.all);
        ScopedEnv numeric("LC_NUMERIC", c.numeric);
        ScopedEnv lang("LANG", c.lang);
        char buffer[UBX_LOCALE_NAME_BUFFER];
        EXPECT_STREQ(UbxLocale_numeric_default(buffer), c.expected);
    }
}

TEST(LocaleBinding, ExtractTakesOneCategoryOfACompositeName) {
    const char* composite = "LC_CTYPE=C;LC_TIME=C;LC_NUMERIC=de_DE;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C";
    char buffer[UBX_LOCALE_NAME_BUFFER];
    EXPECT_STREQ(UbxLocale_extract_numeric_name("fr_FR", buffer, nullptr), "fr_FR");
    EXPECT_STREQ(UbxLocale_extract_numeric_name(composite, buffer, nullptr), "de_DE");
    // LC_MESSAGES is the last part and has no semicolon after it, so the end of the string has to
    // end a value too.
    EXPECT_STREQ(UbxLocale_extract_messages_name(composite, buffer, nullptr), "C");
    // A missing category gives null and not "C"; the catalog passes this on as a null handle.
    EXPECT_EQ(UbxLocale_extract_numeric_name("LC_CTYPE=C;LC_TIME=C", buffer, nullptr), nullptr);
    // A value longer than the buffer is cut to 255 characters.
    const std::string longValue = "LC_TIME=" + std::string(400, 'x');
    // The value has 400 characters and the buffer 256 places, one of which goes to the terminator:
    // 255 remain.
    EXPECT_EQ(strlen(UbxLocale_extract_time_name(longValue.c_str(), buffer, nullptr)), 255u);
}

TEST(LocaleBinding, CreateReportsUnknownNamesAndTheMissingWideConversion) {
    int error = 0;
    EXPECT_EQ(UbxLocale_numeric_create("xx_NOWHERE.UTF-8", nullptr, &error), nullptr);
    EXPECT_EQ(error, 2);
    // Cleared so that the 2 left by the numeric failure cannot be mistaken for a result of the
    // calls below.
    error = 0;
    // This handle is the number 1 and not an address, so it is compared as an integer and must
    // never be dereferenced.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(UbxLocale_codecvt_create("C", nullptr, &error)), 1u);
    EXPECT_EQ(UbxLocale_codecvt_create("en_US", nullptr, &error), nullptr);
    EXPECT_EQ(error, 3);
}

// The digit-group separator the facets can use: the C library's when it is
// one byte, else none.
char oneByteSeparator(const char* s) { return s[0] != '\0' && s[1] == '\0' ? s[0] : '\0'; }

TEST(LocaleBinding, NumericAndMonetaryDataAgreeWithLocaleconv) {
    for (const char* name : {"C", "de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.ISO-8859-1"}) {
        // "C" exists in every C library and needs no check; the others depend on what is installed
        // on the machine.
        if (strcmp(name, "C") != 0) KELDOR_REQUIRE_LOCALE(name);
        SCOPED_TRACE(name);
        const keldor::test::OwnedCLocale all(name);
        ASSERT_NE(all.get(), nullptr);
        // The strings in lc point into the data of `all`, which is declared first in the loop body
        // and so outlives every comparison below.
        const struct lconv lc = conventionsOf(all.get());
        int error = 0;
        UbxLocale_numeric* numeric = UbxLocale_numeric_create(name, nullptr, &error);
        UbxLocale_monetary* monetary = UbxLocale_monetary_create(name, nullptr, &error);
        ASSERT_NE(numeric, nullptr);
        ASSERT_NE(monetary, nullptr);

        EXPECT_EQ(UbxLocale_decimal_point(numeric), lc.decimal_point[0]);
        // A separator of several bytes (fr_FR's narrow no-break space) is
        // no one character: none, and no grouping.
        const char separator = oneByteSeparator(lc.thousands_sep);
        EXPECT_EQ(UbxLocale_thousands_sep(numeric), separator);
        // The detour through unsigned char keeps a separator byte above 127 positive: 0xA0 has to
        // widen to 160, not to -96 where char is signed.
        EXPECT_EQ(UbxWLocale_thousands_sep(numeric), wchar_t(static_cast<unsigned char>(separator)));
        // Without a usable separator the grouping has to be empty as well, even if the C library
        // gives group sizes. Otherwise a facet would form groups with nothing to put between them.
        EXPECT_STREQ(UbxLocale_grouping(numeric), separator == '\0' ? "" : lc.grouping);
        // The expected words are the yes and no strings of the locale, which are message data and
        // not numeric data, so the full locale is asked for them.
        EXPECT_STREQ(UbxLocale_true(numeric), nl_langinfo_l(YESSTR, all.get()));
        EXPECT_STREQ(UbxLocale_false(numeric), nl_langinfo_l(NOSTR, all.get()));

        EXPECT_STREQ(UbxLocale_int_curr_symbol(monetary), lc.int_curr_symbol);
        EXPECT_STREQ(UbxLocale_currency_symbol(monetary), lc.currency_symbol);
        // In "C" the monetary decimal point is an empty string, so its first byte, and the
        // expected answer, is the null character.
        EXPECT_EQ(UbxLocale_mon_decimal_point(monetary), lc.mon_decimal_point[0]);
        const char monSeparator = oneByteSeparator(lc.mon_thousands_sep);
        EXPECT_EQ(UbxLocale_mon_thousands_sep(monetary), monSeparator);
        EXPECT_EQ(UbxWLocale_mon_thousands_sep(monetary), wchar_t(static_cast<unsigned char>(monSeparator)));
        EXPECT_STREQ(UbxLocale_mon_grouping(monetary), monSeparator == '\0' ? "" : lc.mon_grouping);
        EXPECT_STREQ(UbxLocale_positive_sign(monetary), lc.positive_sign);
        EXPECT_STREQ(UbxLocale_negative_sign(monetary), lc.negative_sign);
        // glibc says CHAR_MAX for "C"; the binding reports no fraction digits.
        const bool isC = strcmp(name, "C") == 0;
        EXPECT_EQ(UbxLocale_frac_digits(monetary), isC ? 0 : lc.frac_digits);
        EXPECT_EQ(UbxLocale_int_frac_digits(monetary), isC ? 0 : lc.int_frac_digits);
        // The positions are nl_langinfo's bytes: "unspecified" is -1 there
        // and CHAR_MAX in localeconv.
        auto unspecifiedAsMax = [](char c) { return c == '\xFF' ? char(127) : c; };
        // In "C", for example, the binding gives the byte 0xFF, which the helper turns into 127,
        // the CHAR_MAX that localeconv reports. Specified values such as 0 and 1 pass through
        // unchanged.
        EXPECT_EQ(unspecifiedAsMax(UbxLocale_p_cs_precedes(monetary)), lc.p_cs_precedes);
        EXPECT_EQ(unspecifiedAsMax(UbxLocale_p_sep_by_space(monetary)), lc.p_sep_by_space);
        EXPECT_EQ(unspecifiedAsMax(UbxLocale_n_sep_by_space(monetary)), lc.n_sep_by_space);
        EXPECT_EQ(unspecifiedAsMax(UbxLocale_n_sign_posn(monetary)), lc.n_sign_posn);
        // Here both sides are the raw nl_langinfo byte, so an unspecified position compares equal
        // without being mapped.
        EXPECT_EQ(UbxLocale_p_sign_posn(monetary), nl_langinfo_l(P_SIGN_POSN, all.get())[0]);

        char buffer[UBX_LOCALE_NAME_BUFFER];
        EXPECT_STREQ(UbxLocale_numeric_name(numeric, buffer), name);
        // These handles come straight from the create functions and are unknown to the catalog, so
        // they are destroyed here and not released.
        UbxLocale_numeric_destroy(numeric);
        UbxLocale_monetary_destroy(monetary);
    }
}

TEST(LocaleBinding, TimeNamesAgreeWithStrftime) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    const keldor::test::OwnedCLocale all("de_DE.UTF-8");
    int error = 0;
    UbxLocale_time* time = UbxLocale_time_create("de_DE.UTF-8", nullptr, &error);
    ASSERT_NE(time, nullptr);
    auto formatted = [&](const char* format, int month, int day) {
        // The fields need not form a real date: %B and %b read only the month, %A and %a only the
        // weekday. The day is 1 because days of the month count from 1, and the year 126 counts
        // from 1900.
        struct tm t = {};
        t.tm_mon = month;
        t.tm_wday = day;
        t.tm_mday = 1;
        t.tm_year = 126;
        t.tm_hour = 15;
        char out[64];
        strftime_l(out, sizeof out, format, &t, all.get());
        return std::string(out);
    };
    for (int m = 0; m < 12; ++m) {
        // The right side is a std::string, so the characters are compared and not the pointers.
        EXPECT_EQ(UbxLocale_full_monthname(time, m), formatted("%B", m, 0));
        EXPECT_EQ(UbxLocale_abbrev_monthname(time, m), formatted("%b", m, 0));
    }
    for (int d = 0; d < 7; ++d) {
        EXPECT_EQ(UbxLocale_full_dayofweek(time, d), formatted("%A", 0, d));
        EXPECT_EQ(UbxLocale_abbrev_dayofweek(time, d), formatted("%a", 0, d));
    }
    EXPECT_STREQ(UbxLocale_d_fmt(time), nl_langinfo_l(D_FMT, all.get()));
    EXPECT_STREQ(UbxLocale_d_t_fmt(time), nl_langinfo_l(D_T_FMT, all.get()));
    // Indexes outside the week or the year read nothing.
    EXPECT_STREQ(UbxLocale_full_dayofweek(time, 7), "");
    EXPECT_STREQ(UbxLocale_full_monthname(time, -1), "");
    UbxLocale_time_destroy(time);
}

TEST(LocaleBinding, WideningAndOneByteConversion) {
    int error = 0;
    UbxLocale_time* time = UbxLocale_time_create("C", nullptr, &error);
    // Four places hold three letters and the terminator: "January" is cut to "Jan", while "May"
    // just fits.
    wchar_t buffer[4];
    EXPECT_EQ(std::wstring(UbxWLocale_full_monthname(time, 0, buffer, 4)), L"Jan");
    EXPECT_EQ(std::wstring(UbxWLocale_full_monthname(time, 4, buffer, 4)), L"May");
    UbxLocale_time_destroy(time);

    UbxLocale_codecvt* conv = UbxLocale_codecvt_create("C", nullptr, &error);
    char byte = 0;
    // Only the low byte of the character is kept, so 0x20AC becomes 0xAC. The result 1 is the
    // number of bytes written, not a sign that the character could be represented.
    EXPECT_EQ(UbxWLocale_wctomb(conv, &byte, 1, 0x20AC, nullptr), 1);
    EXPECT_EQ(static_cast<unsigned char>(byte), 0xAC);
    wchar_t wide = 0;
    const char e9 = '\xE9';
    // The byte is negative where char is signed. It has to widen to 0xE9 without its sign being
    // extended into the upper bits.
    EXPECT_EQ(UbxWLocale_mbtowc(conv, &wide, &e9, 1, nullptr), 1);
    EXPECT_EQ(wide, 0xE9);
}

TEST(LocaleBinding, ClassificationAgreesWithTheCLibrary) {
    KELDOR_REQUIRE_LOCALE("de_DE.ISO-8859-1");
    const keldor::test::OwnedCLocale l("de_DE.ISO-8859-1");
    int error = 0;
    UbxLocale_ctype* ctype = UbxLocale_ctype_create("de_DE.ISO-8859-1", nullptr, &error);
    ASSERT_NE(ctype, nullptr);
    const unsigned short* table = UbxLocale_ctype_table(ctype);
    for (int c = 0; c < 256; ++c) {
        // isalpha_l promises only some nonzero value for a letter, so its answer is turned into
        // the mask bit before comparing.
        EXPECT_EQ(table[c] & 0x0400, isalpha_l(c, l) ? 0x0400 : 0) << c;
        EXPECT_EQ(UbxLocale_toupper(ctype, c), toupper_l(c, l)) << c;
    }
    // Three classes are asked for and two come back: 0x0400 and 0x0200 together are 0x0600, and
    // 0x0100 is dropped because the letter is not in that class.
    EXPECT_EQ(UbxWLocale_ctype(ctype, L'\u00E4', 0x0400 | 0x0200 | 0x0100), 0x0400 | 0x0200);
    EXPECT_EQ(UbxWLocale_ctype(ctype, L'7', 0x0400), 0);
    EXPECT_EQ(UbxWLocale_toupper(ctype, L'\u00E4'), towupper_l(L'\u00E4', l));
    UbxLocale_ctype_destroy(ctype);
}

TEST(LocaleBinding, CountedCollationWorksChunkByChunk) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    const keldor::test::OwnedCLocale l("de_DE.UTF-8");
    int error = 0;
    UbxLocale_collate* coll = UbxLocale_collate_create("de_DE.UTF-8", nullptr, &error);
    ASSERT_NE(coll, nullptr);
    // Comparison functions promise only the sign of their result, not its size, so both answers
    // are reduced to -1, 0 or 1.
    auto sign = [](int v) { return (v > 0) - (v < 0); };

    // Short texts: the C library's answer for the whole texts.
    const char* words[] = {"a", "B", "b", "\xC3\xA4pfel", "Apfel", "zebra", ""};
    // All 49 ordered pairs are compared, including each word with itself and with the empty text.
    // The words are far shorter than 63 characters, so one chunk holds the whole text and
    // strcoll_l is a fair reference.
    for (const char* x : words)
        for (const char* y : words)
            EXPECT_EQ(sign(UbxLocale_strcmp(coll, x, strlen(x), y, strlen(y))), sign(strcoll_l(x, y, l)))
                << x << " / " << y;

    // 100-character texts that differ at position 70 are decided in the
    // second chunk.
    std::string s1(100, 'a');
    std::string s2(100, 'a');
    // The first chunk covers positions 0 to 62 and is equal in both texts. The second holds the
    // remaining 37 characters, with the difference at its index 7.
    s2[70] = 'b';
    EXPECT_LT(UbxLocale_strcmp(coll, s1.data(), s1.size(), s2.data(), s2.size()), 0);
    // 63 characters against the same plus one more: an empty chunk against
    // a one-character chunk.
    std::string t1(63, 'q');
    std::string t2 = t1 + "r";
    // The first 63 characters are equal and decide nothing, so the expected sign is that of the
    // leftovers, an empty text against "r".
    EXPECT_EQ(sign(UbxLocale_strcmp(coll, t1.data(), t1.size(), t2.data(), t2.size())), sign(strcoll_l("", "r", l)));
    EXPECT_EQ(UbxLocale_strcmp(coll, "", 0, "", 0), 0);

    // Counted transforms match strxfrm_l, also for texts that are not
    // terminated in place.
    const std::string text = "\xC3\x84rger im B\xC3\xBCro";
    // The trailer follows the text with no terminator between them, so a function that ignored the
    // count would transform it too and give a longer result.
    const std::string padded = text + "TRAILER";
    // With a null destination and size 0, strxfrm_l only measures. The length leaves out the
    // terminator, hence the one extra place in both vectors below.
    const size_t expected = strxfrm_l(nullptr, text.c_str(), 0, l);
    EXPECT_EQ(UbxLocale_strxfrm(coll, nullptr, 0, padded.data(), text.size()), expected);
    std::vector<char> ours(expected + 1);
    std::vector<char> theirs(expected + 1);
    EXPECT_EQ(UbxLocale_strxfrm(coll, ours.data(), ours.size(), padded.data(), text.size()), expected);
    strxfrm_l(theirs.data(), text.c_str(), theirs.size(), l);
    EXPECT_EQ(std::string(ours.data()), std::string(theirs.data()));
    // Filled beforehand so that the terminator written for an empty source can be seen; the count
    // 0 also means that nothing of "abc" is used.
    char empty[4] = "xyz";
    EXPECT_EQ(UbxLocale_strxfrm(coll, empty, sizeof empty, "abc", 0), 0u);
    EXPECT_EQ(empty[0], '\0');

    const std::wstring w1 = L"\u00E4rger";
    const std::wstring w2 = L"Zorn";
    // Both texts fit into one chunk, so the answer of wcscoll_l for the whole texts applies.
    EXPECT_EQ(sign(UbxWLocale_strcmp(coll, w1.data(), w1.size(), w2.data(), w2.size())),
              sign(wcscoll_l(w1.c_str(), w2.c_str(), l)));
    EXPECT_EQ(UbxWLocale_strxfrm(coll, nullptr, 0, w1.data(), w1.size()), wcsxfrm_l(nullptr, w1.c_str(), 0, l));
    UbxLocale_collate_destroy(coll);
}

TEST(LocaleBinding, MessageCatalogsAnswerLikeCatgets) {
    keldor::test::ScratchDirectory dir("keldor-catalog-");
    const std::string source = dir.path("greet.msg");
    const std::string catalog = dir.path("greet.cat");
    {
        // The stream is closed at the end of this block, so the source file is complete on disk
        // before gencat reads it.
        std::ofstream out(source);
        out << "$set 1\n1 Hallo Welt\n2 Auf Wiedersehen\n";
    }
    // gencat takes the catalog to write first and the message source second.
    const std::string cmd = "gencat " + catalog + " " + source + " >/dev/null 2>&1";
    // A missing gencat also ends the shell with a nonzero status, so the test is skipped on such
    // machines and does not fail.
    if (system(cmd.c_str()) != 0) GTEST_SKIP() << "gencat could not build a message catalog";
    nl_catd cat = UbxLocale_catopen(nullptr, catalog.c_str());
    // catopen reports failure with the value -1 and not with null.
    ASSERT_NE(cat, reinterpret_cast<nl_catd>(-1));
    EXPECT_STREQ(UbxLocale_catgets(nullptr, cat, 1, 2, "none"), "Auf Wiedersehen");
    // Set 1 has no message 9, so the default text comes back.
    EXPECT_STREQ(UbxLocale_catgets(nullptr, cat, 1, 9, "none"), "none");
    EXPECT_EQ(UbxLocale_catclose(nullptr, cat), 0);
}

// ---- the catalog ----------------------------------------------------------

// A use of a numeric handle of the catalog, given back when the test ends,
// also when an assertion or an exception ends it early.
class NumericUse {
public:
    explicit NumericUse(const char* name) {
        const char* resolved = name;
        char buffer[UBX_LOCALE_NAME_BUFFER];
        // The call overwrites `resolved`, which may then point into `buffer`. Both end with the
        // constructor, so only the handle and the error code are kept.
        m_handle = ubxc::impl::acquireNumeric(resolved, buffer, nullptr, &m_error);
    }
    ~NumericUse() { release(); }
    // A copy would release the same handle a second time and take a user away from someone else.
    NumericUse(const NumericUse&) = delete;
    NumericUse& operator=(const NumericUse&) = delete;
    void release() {
        if (m_handle != nullptr) ubxc::impl::releaseNumeric(m_handle);
        // Clearing the handle makes a second call do nothing, so a test may release early and
        // still leave the object to its destructor.
        m_handle = nullptr;
    }
    UbxLocale_numeric* get() const { return m_handle; }
    int32_t error() const { return m_error; }

private:
    UbxLocale_numeric* m_handle = nullptr;
    // acquireNumeric first sets the code to 0 and later stores only the codes of the create
    // function, so a remaining -1 would mean that it never ran.
    int32_t m_error = -1;
};

TEST(LocaleCatalog, SharesOneHandlePerNameAndDestroysItWithTheLastUser) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    // The table exists only while the numeric category has users, so this also requires that
    // nothing else in the process holds a numeric handle at this point.
    ASSERT_FALSE(ubxc::impl::catalogHasTableNumeric());
    {
        NumericUse first("de_DE.UTF-8");
        ASSERT_NE(first.get(), nullptr);
        EXPECT_EQ(first.error(), 0);
        NumericUse second("de_DE.UTF-8");
        ASSERT_EQ(second.get(), first.get());
        EXPECT_EQ(ubxc::impl::catalogCountNumeric("de_DE.UTF-8"), 2u);
        first.release();
        EXPECT_EQ(ubxc::impl::catalogCountNumeric("de_DE.UTF-8"), 1u);
        EXPECT_EQ(UbxLocale_decimal_point(second.get()), ',');
    }
    // The end of the block released the second use: the count went from 1 to 0, the handle was
    // destroyed, its entry erased, and the table, now empty, destroyed with it.
    EXPECT_FALSE(ubxc::impl::catalogHasTableNumeric());
}

TEST(LocaleCatalog, ReleaseFindsAHandleWhoseRecordedNameDiffers) {
    // The C library records "POSIX" as "C": releasing the "POSIX" handle
    // must neither take a user from the "C" entry (destroying a handle still
    // in use) nor leave its own entry behind.
    {
        NumericUse classic("C");
        ASSERT_NE(classic.get(), nullptr);
        NumericUse other("POSIX");
        ASSERT_NE(other.get(), nullptr);
        // Entries are keyed by the resolved name that was asked for, so "POSIX" and "C" get
        // separate handles even though the C library gives both the same recorded name.
        ASSERT_NE(other.get(), classic.get());
        char buffer[UBX_LOCALE_NAME_BUFFER];
        EXPECT_STREQ(UbxLocale_numeric_name(other.get(), buffer), "C");
        // The release walks the table until it meets this very handle. The count of "POSIX" falls
        // from 1 to 0 and its entry goes, while "C" keeps its one user.
        other.release();
        EXPECT_EQ(ubxc::impl::catalogCountNumeric("POSIX"), 0u);
        EXPECT_EQ(ubxc::impl::catalogCountNumeric("C"), 1u);
        EXPECT_EQ(UbxLocale_decimal_point(classic.get()), '.');
    }
    EXPECT_FALSE(ubxc::impl::catalogHasTableNumeric());
}

TEST(LocaleCatalog, FailedNamesLeaveNoEntry) {
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    const char* name = "xx_NOWHERE.UTF-8";
    EXPECT_EQ(ubxc::impl::acquireNumeric(name, buffer, nullptr, &error), nullptr);
    EXPECT_EQ(error, 2);
    // The entry is inserted before the locale is created, so a failed creation has to erase it
    // again, and the table too when nothing else is in it.
    EXPECT_FALSE(ubxc::impl::catalogHasTableNumeric());
    // A composite name without the category: null without an error code.
    const char* partial = "LC_CTYPE=C;LC_TIME=C";
    // The name fails to resolve before the lock is taken or a table made. Callers must therefore
    // test the handle: the code is 0 here just as on success.
    EXPECT_EQ(ubxc::impl::acquireNumeric(partial, buffer, nullptr, &error), nullptr);
    EXPECT_EQ(error, 0);
    const char* wide = "de_DE.UTF-8";
    // The wide conversion resolves its name as the ctype category does, so this name gets as far
    // as the create function, which refuses anything but "C".
    EXPECT_EQ(ubxc::impl::acquireCodecvt(wide, buffer, nullptr, &error), nullptr);
    EXPECT_EQ(error, 3);
}

TEST(LocaleCatalog, ResolvesEmptyAndCompositeNames) {
    KELDOR_REQUIRE_LOCALE("fr_FR.UTF-8");
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    {
        ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
        const char* name = "";
        UbxLocale_ctype* h = ubxc::impl::acquireCtype(name, buffer, nullptr, &error);
        ASSERT_NE(h, nullptr);
        EXPECT_STREQ(name, "fr_FR.UTF-8");
        ubxc::impl::releaseCtype(h);
    }
    const char* plain = "C";
    UbxLocale_collate* c = ubxc::impl::acquireCollate(plain, buffer, nullptr, &error);
    const char* composite = "LC_CTYPE=fr_FR.UTF-8;LC_TIME=C;LC_NUMERIC=C;LC_COLLATE=C;LC_MONETARY=C;LC_MESSAGES=C";
    // Only the collate part counts, so this name resolves to "C", finds the existing entry and
    // raises its count to 2. The buffer is used again, so `plain`, which may point into it, must
    // not be read after this call.
    UbxLocale_collate* shared = ubxc::impl::acquireCollate(composite, buffer, nullptr, &error);
    EXPECT_EQ(shared, c);
    EXPECT_STREQ(composite, "C");
    ubxc::impl::releaseCollate(shared);
    ubxc::impl::releaseCollate(c);

    const char* conv = "C";
    UbxLocale_codecvt* one = ubxc::impl::acquireCodecvt(conv, buffer, nullptr, &error);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(one), 1u);
    // The handle 1 is counted in a table like a real object, so it too has to be released once.
    ubxc::impl::releaseCodecvt(one);
}

TEST(LocaleCatalog, ThreadsShareOneObjectPerName) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    constexpr int threads = 8;
    constexpr int rounds = 200;
    std::atomic<UbxLocale_numeric*> seen{nullptr};
    std::atomic<bool> mismatch{false};
    // One holder keeps the entry alive, so every acquire must share it.
    char buffer[UBX_LOCALE_NAME_BUFFER];
    int32_t error = 0;
    const char* name = "de_DE.UTF-8";
    UbxLocale_numeric* holder = ubxc::impl::acquireNumeric(name, buffer, nullptr, &error);
    // Checked before any thread starts: a fatal failure returns from the test, and destroying a
    // thread that is still joinable would end the program.
    ASSERT_NE(holder, nullptr);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int r = 0; r < rounds; ++r) {
                // The buffer, the name and the error code are all written by the acquire, so every
                // round has its own on the thread's stack.
                char b[UBX_LOCALE_NAME_BUFFER];
                int32_t e = 0;
                const char* n = "de_DE.UTF-8";
                UbxLocale_numeric* h = ubxc::impl::acquireNumeric(n, b, nullptr, &e);
                if (h != holder) mismatch = true;
                seen = h;
                ubxc::impl::releaseNumeric(h);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_FALSE(mismatch.load());
    // The 8 threads made 1600 acquires and as many releases, which cancel out and leave only the
    // holder's use.
    EXPECT_EQ(ubxc::impl::catalogCountNumeric("de_DE.UTF-8"), 1u);
    ubxc::impl::releaseNumeric(holder);
    EXPECT_FALSE(ubxc::impl::catalogHasTableNumeric());

    // Without a holder, entries come and go while threads race; at the end
    // nothing stays behind.
    pool.clear();
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (int r = 0; r < rounds / 4; ++r) {
                char b[UBX_LOCALE_NAME_BUFFER];
                int32_t e = 0;
                const char* n = "de_DE.UTF-8";
                UbxLocale_numeric* h = ubxc::impl::acquireNumeric(n, b, nullptr, &e);
                // Addresses cannot be compared here, since the object may be destroyed and made
                // anew between rounds, so its data is checked. The null test comes first to keep a
                // null handle from being read.
                if (h == nullptr || UbxLocale_decimal_point(h) != ',') mismatch = true;
                ubxc::impl::releaseNumeric(h);
            }
        });
    }
    for (std::thread& t : pool) t.join();
    EXPECT_FALSE(mismatch.load());
    // After 400 rounds the last release has found a count of 0 and removed both entry and table; a
    // lost or doubled count would show here.
    EXPECT_FALSE(ubxc::impl::catalogHasTableNumeric());
}

} // namespace
