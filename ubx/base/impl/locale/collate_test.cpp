// Classic and named collation facets; the named ones against strcoll_l and
// strxfrm_l of the same C-library locale.
#include "ubx/base/locale/collate.hpp"

#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "ubx/base/impl/locale/named_locale_testing.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

using ubxc::collate;
using ubxc::collate_byname;
using ubxc::impl::Locale;
using keldor::test::expandedMessage;

// Reduces a comparison result to -1, 0 or 1, because the C library functions promise only the sign
// and not the size of their results.
int sign(int v) { return (v > 0) - (v < 0); }

TEST(ClassicCollate, ComparesCodesAndHashes) {
    collate<char> c;
    // The pairs cover a difference at the last character, a prefix on either side, two empty
    // ranges and equal text. The byte 0xE4 is there for the unsigned comparison: 228 is above 'z'
    // at 122, whereas a signed char would be negative and sort first.
    struct Case {
        const char* a;
        const char* b;
        int expected;
    } const cases[] = {
        {"abc", "abd", -1}, {"ab", "abc", -1}, {"abc", "ab", 1}, {"", "", 0}, {"\xE4", "z", 1}, {"same", "same", 0},
    };
    for (const Case& k : cases)
        EXPECT_EQ(c.compare(k.a, k.a + strlen(k.a), k.b, k.b + strlen(k.b)), k.expected) << k.a << " / " << k.b;
    const char ab[] = "ab";
    // Traced through do_hash: 0 * 5 + 97 is 97 after 'a', then 97 * 5 + 98 is 583 after 'b'.
    EXPECT_EQ(c.hash(ab, ab + 2), 97 * 5 + 98);
    EXPECT_EQ(c.hash(ab, ab), 0);
    ubxc::basic_string<char> key(Locale::locale_allocator());
    c.transform(key, ab, ab + 2);
    EXPECT_STREQ(key.c_str(), "ab");

    collate<wchar_t> w;
    const wchar_t low[] = L"a";
    const wchar_t high[] = L"\u20AC";
    // The code 0x20AC is far above 'a' at 0x61, so the first range is the lesser.
    EXPECT_EQ(w.compare(low, low + 1, high, high + 1), -1);
    // Wide characters hash by their signed 32-bit value.
    const wchar_t negative[] = {static_cast<wchar_t>(-1)};
    EXPECT_EQ(w.hash(negative, negative + 1), -1);
}

TEST(NamedCollate, FollowsTheLocalesRules) {
    KELDOR_REQUIRE_LOCALE("de_DE.UTF-8");
    const keldor::test::OwnedCLocale l("de_DE.UTF-8");
    collate_byname<char> c("de_DE.UTF-8", 0, Locale::locale_allocator());
    collate<char> classic;
    // Lower-case a before upper-case B, unlike the code order.
    EXPECT_LT(c.compare("a", "a" + 1, "B", "B" + 1), 0);
    // In code order 'a' is 97 and 'B' is 66, so the classic facet gives the opposite answer for
    // the same pair.
    EXPECT_GT(classic.compare("a", "a" + 1, "B", "B" + 1), 0);

    // The words mix case, umlauts in UTF-8 and an empty string. Both loops run over the whole
    // list, so each pair is tried in both orders and each word is also compared with itself.
    std::vector<std::string> words = {"Zebra", "apfel", "\xC3\x84pfel", "Apfel", "b\xC3\xBCro", "Buero", "", "z"};
    for (const std::string& x : words) {
        for (const std::string& y : words) {
            const int ours = c.compare(x.data(), x.data() + x.size(), y.data(), y.data() + y.size());
            EXPECT_EQ(sign(ours), sign(strcoll_l(x.c_str(), y.c_str(), l))) << x << " / " << y;
            // Sort keys order as compare does.
            ubxc::basic_string<char> kx(Locale::locale_allocator()), ky(Locale::locale_allocator());
            c.transform(kx, x.data(), x.data() + x.size());
            c.transform(ky, y.data(), y.data() + y.size());
            // The keys are compared bytewise with strcmp, which is the purpose of a sort key:
            // plain byte order has to reproduce the locale's order.
            EXPECT_EQ(sign(strcmp(kx.c_str(), ky.c_str())), sign(ours)) << x << " / " << y;
        }
    }
    ubxc::basic_string<char> key(Locale::locale_allocator());
    const std::string word = "B\xC3\xBCro";
    c.transform(key, word.data(), word.data() + word.size());
    // With size 0, strxfrm_l writes nothing and returns the key's length; the added 1 makes room
    // for the terminator. The comparison further down then covers the exact bytes of the key, not
    // only its order.
    std::vector<char> theirs(strxfrm_l(nullptr, word.c_str(), 0, l) + 1);
    strxfrm_l(theirs.data(), word.c_str(), theirs.size(), l);
    EXPECT_EQ(std::string(key.c_str(), key.size()), std::string(theirs.data()));
    // The key starts with old content to show that transforming an empty range replaces it instead
    // of leaving it in place.
    key.assign("old");
    c.transform(key, word.data(), word.data());
    EXPECT_TRUE(key.empty());

    collate_byname<wchar_t> w("de_DE.UTF-8", 0, Locale::locale_allocator());
    const std::wstring wa = L"\u00E4rger";
    const std::wstring wb = L"Zorn";
    EXPECT_EQ(sign(w.compare(wa.data(), wa.data() + wa.size(), wb.data(), wb.data() + wb.size())),
              sign(wcscoll_l(wa.c_str(), wb.c_str(), l)));
    ubxc::basic_string<wchar_t> wkey(Locale::locale_allocator());
    w.transform(wkey, wa.data(), wa.data() + wa.size());
    // For wide keys only the length is compared with the C library's. It also shows that the
    // terminator isn't counted in the key.
    EXPECT_EQ(wkey.size(), wcsxfrm_l(nullptr, wa.c_str(), 0, l));
}

TEST(NamedCollate, CLocaleAgreesInSignWithTheClassicFacet) {
    collate_byname<char> named("C", 0, Locale::locale_allocator());
    collate<char> classic;
    const char* words[] = {"abc", "abd", "ab", "", "B", "a"};
    // Only the named result goes through sign(), because the classic facet already returns exactly
    // -1, 0 or 1.
    for (const char* x : words)
        for (const char* y : words)
            EXPECT_EQ(sign(named.compare(x, x + strlen(x), y, y + strlen(y))),
                      classic.compare(x, x + strlen(x), y, y + strlen(y)));
}

TEST(NamedCollate, ConstructionErrors) {
    try {
        collate_byname<char> c(nullptr, 0, Locale::locale_allocator());
        // This is reached only if the constructor didn't throw. FAIL records the failure and
        // leaves the test, so the catch block below is not involved.
        FAIL() << "a null name was accepted";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(expandedMessage(e).find("Invalid null locale name"), std::string::npos);
    }
    try {
        // The wide facet is used here, so the two error cases between them cover both character
        // types. The expected message carries the facet's name as well as the locale name that was
        // asked for.
        collate_byname<wchar_t> c("xx_NOWHERE.UTF-8", 0, Locale::locale_allocator());
        FAIL() << "an unknown name was accepted";
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(expandedMessage(e).find("Locale error: Unable to create facet collate from name 'xx_NOWHERE.UTF-8'"),
                  std::string::npos)
            << expandedMessage(e);
    }
}

} // namespace
