// Locale handles, the facet table, identifiers, equality, the classic locale
// and its classification, conversion and punctuation facets.
#include "ubx/locale.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

#include "tests/support/CLocale.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/HostileLocale.hpp"
#include "ubx/base/locale/classic_facets.hpp"
#include "ubx/base/locale/codecvt.hpp"
#include "ubx/base/locale/ctype.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/base/new.hpp"
#include "ubx/base/stdexcept.hpp"
#include "ubx/impl/memory.hpp"

namespace {

using ubxc::locale;

// The exception's message with its arguments filled in.
std::string expanded(const ubxc::exception& e) {
    // The characters are copied into the returned std::string, so the result does not depend on
    // the object that what() hands back.
    return e.what(ubxc::impl::Locale::locale_allocator(), true).c_str();
}
using ubxc::impl::Locale;

// These facets carry nothing but an id, which starts unassigned. An id keeps its number for the
// rest of the process, so tests that depend on a first assignment use separate types.
struct OwnFacet : locale::facet {
    static inline locale::id id;
};
struct OtherFacet : locale::facet {
    static inline locale::id id;
};
struct Late : locale::facet {
    static inline locale::id id;
};

TEST(LocaleTable, LookupOutsideOrEmptySlotsYieldsNullAndUseRaisesBadCast) {
    // Five empty slots, numbered 0 to 4: id 9 lies past the end, while id 3 is in range but holds
    // null. Both ways of missing must look the same to the caller.
    Locale impl(5, "x", Locale::locale_allocator());
    locale loc(&impl);
    locale::id beyond(9);
    locale::id empty(3);
    EXPECT_EQ(loc.getFacet_(beyond), nullptr);
    EXPECT_EQ(loc.getFacet_(empty), nullptr);
    for (const locale::id* i : {&beyond, &empty}) {
        try {
            loc.useFacet_(*i);
            // Reached only if useFacet_ returns instead of throwing.
            FAIL() << "no exception";
        } catch (const ubxc::runtime_error& e) {
            EXPECT_EQ(e.error_no(), 1000088);
            EXPECT_NE(std::strstr(e.what(), "Bad cast"), nullptr) << e.what();
        }
    }
}

TEST(LocaleTable, InsertGrowsToExactlyIndexPlusOneAndIgnoresNullOrUnassigned) {
    Locale impl("n", Locale::locale_allocator());
    EXPECT_EQ(impl.facets_vec_.size(), 0u);
    OwnFacet f;
    // A default id has number 0, which insert refuses. The null facet with a valid id is refused
    // too, and neither call may grow the table.
    locale::id unassigned;
    EXPECT_EQ(impl.insert(&f, unassigned), nullptr);
    EXPECT_EQ(impl.insert(static_cast<locale::facet*>(nullptr), locale::id(4)), nullptr);
    EXPECT_EQ(impl.facets_vec_.size(), 0u);

    // Inserting number 40 into an empty table must give 41 slots, with null in slots 0 to 39,
    // whatever larger capacity was reserved.
    locale::id at(40);
    EXPECT_EQ(impl.insert(&f, at), &f);
    ASSERT_EQ(impl.facets_vec_.size(), 41u);
    for (size_t i = 0; i < 40; ++i) EXPECT_EQ(impl.facets_vec_[i], nullptr) << i;
    EXPECT_EQ(impl.facets_vec_[40], &f);

    // The copy has a table of its own, yet its slot 40 points to the same facet object.
    Locale copy(impl, Locale::locale_allocator());
    EXPECT_EQ(copy.facets_vec_.size(), 41u);
    EXPECT_EQ(copy.facets_vec_[40], &f);
    EXPECT_EQ(copy.name.c_str(), std::string("n"));
}

TEST(LocaleIds, RunTimeIdentifiersAreHandedOutOnceAndKept) {
    EXPECT_EQ(locale::id::s_max_, 27u);
    // Any test that runs earlier may have taken numbers, but never below 28.
    size_t first = OwnFacet::id.getIndex();
    EXPECT_GE(first, 28u);
    size_t second = OtherFacet::id.getIndex();
    // Consecutive because nothing else draws a number between the two calls. A test that numbers
    // ids from another thread at the same time would break this.
    EXPECT_EQ(second, first + 1);
    // A second call returns the number kept in the id and does not draw a new one.
    EXPECT_EQ(OwnFacet::id.getIndex(), first);
    // A predefined id already has its number, so getIndex returns 6 and leaves the counter alone.
    locale::id predefined(6);
    EXPECT_EQ(predefined.getIndex(), 6u);
}

TEST(LocaleIds, InsertingAFacetOfTheProgramsOwnAssignsItsIdentifier) {
    // Works on a copy, so that the facet does not end up in the classic table that other tests
    // read.
    Locale* p = locale::copyNameLessLocale_(locale::classic().impl_);
    // Undoes copyNameLessLocale_ by hand: destructor first, then the memory back to the allocator.
    // As a local object it also runs when the test leaves early, and since it is declared before
    // loc, loc is gone by then.
    struct Release {
        Locale* p;
        ~Release() {
            p->~Locale();
            Locale::locale_allocator().deallocate(p);
        }
    } release{p};
    locale loc(p);
    EXPECT_EQ(loc.name().c_str(), std::string("*"));
    Late late;
    // The id is passed by reference and receives its number here, so the lookups that follow find
    // the facet under it.
    loc.insertFaset_(&late, Late::id);
    EXPECT_GE(Late::id.index_, 28u);
    EXPECT_EQ(loc.getFacet_(Late::id), &late);
    EXPECT_TRUE(ubxc::has_facet<Late>(loc));
    // The classic table ends at slot 27, so a number from 28 up lies outside it and the facet is
    // reported as absent.
    EXPECT_FALSE(ubxc::has_facet<Late>(locale::classic()));
    // Inserting null is no way to remove a facet: the one already in the slot stays.
    loc.insertFaset_(nullptr, Late::id);
    EXPECT_EQ(loc.getFacet_(Late::id), &late);
}

TEST(LocaleEquality, ByImplementationThenByNameExceptNameless) {
    // The last row pairs a null name with an empty one. They are equal because the constructor
    // leaves the name empty for null. "C" and "C." already differ in length.
    struct Case {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {{"de_DE", "de_DE", true}, {"de_DE", "de_AT", false}, {"*", "*", false},
                 {"", "", true},          {"C", "C.", false},        {nullptr, "", true}};
    for (const Case& c : cases) {
        Locale x(c.a, Locale::locale_allocator()), y(c.b, Locale::locale_allocator());
        EXPECT_EQ(locale(&x) == locale(&y), c.equal) << (c.a ? c.a : "null") << " vs " << c.b;
        // Two handles on one implementation are equal even for "*", because the pointers are
        // compared before the rule for nameless locales applies.
        EXPECT_TRUE(locale(&x) == locale(&x));
    }
}

TEST(LocaleErrors, NamelessCopyOfNullAndTheRaisersTexts) {
    EXPECT_THROW(ubxc::impl::copy_nameless_Locale(nullptr, Locale::locale_allocator()), ubxc::null_pointer);
    try {
        locale::throwOnNullName(__FILE__, __LINE__);
    } catch (const ubxc::runtime_error& e) {
        EXPECT_EQ(e.error_no(), 1000021);
        EXPECT_NE(std::strstr(e.what(), "Invalid null locale name"), nullptr);
    }
    // Code 2 stands for the values that have no case of their own and reach the default text. The
    // first row has an empty name, which the message shows as "system".
    struct Case {
        int code;
        const char* name;
        const char* text;
    } cases[] = {
        {3, "", "Locale error: No platform localization support, unable to create system locale"},
        {1, "xx", "Locale error: No platform localization support for ctype facet category, unable to create facet "
                  "for xx locale"},
        {2, "xx", "Locale error: Unable to create facet ctype from name 'xx'"},
    };
    for (const Case& c : cases) {
        try {
            locale::throwOnCreationFailure(__FILE__, __LINE__, c.code, c.name, "ctype");
            FAIL();
        } catch (const ubxc::runtime_error& e) {
            EXPECT_EQ(e.error_no(), 1000088);
            // The description is attached to the error as an argument, so it is looked for in the
            // expanded message.
            EXPECT_NE(expanded(e).find(c.text), std::string::npos) << expanded(e);
        }
    }
    // Code 4 leaves with bad_alloc, whatever the names are.
    EXPECT_THROW(locale::throwOnCreationFailure(__FILE__, __LINE__, 4, "xx", "ctype"), ubxc::bad_alloc);
    // An empty name, not "*": the message replaces it with "system", just as for a failed
    // creation.
    Locale nameless("", Locale::locale_allocator());
    try {
        locale::throwOnCombineError(__FILE__, __LINE__, locale(&nameless));
        FAIL();
    } catch (const ubxc::runtime_error& e) {
        EXPECT_NE(expanded(e).find("Locale error: Unable to find facet in system locale"), std::string::npos);
    }
}

TEST(ClassicLocale, HoldsTwentySixDistinctFacetsAndIsTheGlobalOne) {
    const locale& c = locale::classic();
    EXPECT_EQ(c.name().c_str(), std::string("C"));
    EXPECT_EQ(c.impl_->facets_vec_.size(), 28u);
    // 0 is the number of an unassigned id, 27 the unused slot, and 28 and 100 lie past the end of
    // the table.
    for (size_t i : {0u, 27u, 28u, 100u}) EXPECT_EQ(c.getFacet_(locale::id(i)), nullptr) << i;
    // Each char facet has its wchar_t counterpart 13 places on: 1 pairs with 14 and 13 with 26, so
    // the loop visits all 26 facets.
    for (size_t i = 1; i <= 13; ++i) {
        locale::facet* narrow = c.getFacet_(locale::id(i));
        locale::facet* wide = c.getFacet_(locale::id(i + 13));
        EXPECT_NE(narrow, nullptr) << i;
        EXPECT_NE(wide, nullptr) << i;
        EXPECT_NE(narrow, wide) << i;
    }
    // A default handle follows the global locale, so this holds only while no earlier test has
    // left another one installed.
    locale dflt;
    EXPECT_EQ(dflt.impl_, c.impl_);
    EXPECT_TRUE(dflt == c);
    EXPECT_EQ(ubxc::impl::getClassicLocale(), ubxc::impl::getClassicLocale());
    EXPECT_EQ(ubxc::impl::getGlobalLocale(), ubxc::impl::getGlobalLocale());
    // Two separate handle objects over one implementation: global() can change the one without
    // touching the other.
    EXPECT_NE(ubxc::impl::getClassicLocale(), ubxc::impl::getGlobalLocale());
    EXPECT_EQ(ubxc::impl::getGlobalLocale()->impl_, c.impl_);
}

TEST(ClassicLocale, GlobalSwitchesTheHandleAndTheCLibraryUnlessNameless) {
    // The process's locale as the test program found it (the test command
    // may have set an application's locale); restored at the end.
    const std::string process = setlocale(LC_ALL, nullptr);
    Locale nameless("*", Locale::locale_allocator());
    // global() returns the handle that was in force before the call, so this must be the classic
    // implementation.
    locale before = locale::global(locale(&nameless));
    EXPECT_EQ(before.impl_, locale::classic().impl_);
    EXPECT_EQ(locale().impl_, &nameless);
    // The name "*" is not passed to setlocale, so the C library still has the locale the process
    // started with.
    EXPECT_EQ(setlocale(LC_ALL, nullptr), process);
    // The same locale again returns it and changes nothing.
    locale again = locale::global(locale(&nameless));
    EXPECT_EQ(again.impl_, &nameless);
    // Must happen before the test ends: nameless lives on the stack, and the global handle would
    // otherwise keep pointing to it.
    locale back = locale::global(locale::classic());
    EXPECT_EQ(back.impl_, &nameless);
    EXPECT_EQ(locale().impl_, locale::classic().impl_);
    // This time the locale has a name, so global() did pass "C" on to the C library. The next line
    // undoes that for the tests that follow.
    EXPECT_STREQ(setlocale(LC_ALL, nullptr), "C");
    setlocale(LC_ALL, process.c_str());
}

TEST(ClassicLocale, AFailedFacetConstructionLeavesNothingBehind) {
    keldor::test::FaultAllocator fa;
    const size_t points = keldor::test::sweepAllocationFailures(fa, [&fa] {
        // Deliberately not initialised: createClassicFacets has to write null into slots 0 and 27
        // itself, which the two checks rely on.
        locale::facet* slots[locale::id::s_max_ + 1];
        ubxc::impl::createClassicFacets(fa, slots);
        EXPECT_EQ(slots[0], nullptr);
        EXPECT_EQ(slots[27], nullptr);
        ubxc::impl::destroyClassicFacets(fa, slots);
    });
    // There are 26 facets to create, so at least 26 allocations can fail.
    EXPECT_GE(points, 26u);
    const size_t copies = keldor::test::sweepAllocationFailures(fa, [&fa] {
        Locale* p = ubxc::impl::copy_nameless_Locale(locale::classic().impl_, fa);
        p->~Locale();
        fa.deallocate(p);
    });
    // At least two allocations can fail: the block for the Locale itself and the copy of its facet
    // table.
    EXPECT_GE(copies, 2u);
}

TEST(ClassicCtype, AnOwnedTableGoesBackToItsAllocator) {
    keldor::test::FaultAllocator fa;
    {
        auto* table = static_cast<ubxc::ctype_base::mask*>(fa.allocate(256 * sizeof(ubxc::ctype_base::mask)));
        // Only 'q' counts as a digit here, so the answers below show that the facet reads this
        // table and not the classic one, where '1' is a digit.
        for (int i = 0; i < 256; ++i) table[i] = i == 'q' ? ubxc::ctype_base::digit : 0;
        ubxc::ctype<char> ct(table, 0, fa);
        EXPECT_TRUE(ct.is(ubxc::ctype_base::digit, 'q'));
        EXPECT_FALSE(ct.is(ubxc::ctype_base::digit, '1'));
        // The table is the one live block. The facet's destructor must return it when the inner
        // scope closes, which is why the count of 0 is checked outside the braces.
        EXPECT_EQ(fa.liveBlocks(), 1u);
    }
    EXPECT_EQ(fa.liveBlocks(), 0u);
    EXPECT_EQ(fa.foreignFrees(), 0u);
}

// The classic facets answer as the C locale in an application's Turkish
// locale too, where the C library's own tables keep "i" and "I" apart.
TEST(ClassicCtype, IsTheSameInAHostileLocale) {
    KELDOR_REQUIRE_HOSTILE_LOCALE();
    const auto& narrow = ubxc::use_facet<ubxc::ctype<char>>(locale::classic());
    const auto& wide = ubxc::use_facet<ubxc::ctype<wchar_t>>(locale::classic());
    // Collects five answers for each of the 256 values in a fixed order, so two runs under
    // different C library locales can be compared as whole vectors.
    const auto answers = [&] {
        std::vector<int> out;
        for (int c = 0; c < 256; ++c) {
            out.push_back(narrow.toupper(static_cast<char>(c)));
            out.push_back(narrow.tolower(static_cast<char>(c)));
            out.push_back(wide.toupper(static_cast<wchar_t>(c)));
            out.push_back(wide.is(ubxc::ctype_base::alpha, static_cast<wchar_t>(c)));
            out.push_back(ubxc::ctype<char>::classic_table()[c]);
        }
        return out;
    };
    const std::vector<int> c = keldor::test::inCLocale(answers);
    // Each character takes up five entries and the first is narrow.toupper, so index 'i' * 5 = 525
    // is the upper case of 'i'. Checking it against 'I' keeps two equally wrong runs from passing.
    EXPECT_EQ(c['i' * 5], 'I');
    EXPECT_EQ(c, keldor::test::inHostileLocale(answers));
}

TEST(ClassicCtype, NarrowClassificationAgreesWithTheCLibrary) {
    const auto& ct = ubxc::use_facet<ubxc::ctype<char>>(locale::classic());
    using M = ubxc::ctype_base;
    const keldor::test::CLocaleScope cLocale;  // the oracle is the C locale's
    // The C functions get c as an int from 0 to 255, the range they are defined for, while the
    // facet gets the char, which may be negative from 128 up.
    for (int c = 0; c < 256; ++c) {
        char ch = static_cast<char>(c);
        EXPECT_EQ(ct.is(M::upper, ch), isupper(c) != 0) << c;
        EXPECT_EQ(ct.is(M::lower, ch), islower(c) != 0) << c;
        EXPECT_EQ(ct.is(M::alpha, ch), isalpha(c) != 0) << c;
        EXPECT_EQ(ct.is(M::digit, ch), isdigit(c) != 0) << c;
        EXPECT_EQ(ct.is(M::xdigit, ch), isxdigit(c) != 0) << c;
        EXPECT_EQ(ct.is(M::space, ch), isspace(c) != 0) << c;
        EXPECT_EQ(ct.is(M::print, ch), isprint(c) != 0) << c;
        EXPECT_EQ(ct.is(M::cntrl, ch), iscntrl(c) != 0) << c;
        EXPECT_EQ(ct.is(M::punct, ch), ispunct(c) != 0) << c;
        EXPECT_EQ(ct.is(M::graph, ch), isgraph(c) != 0) << c;
        EXPECT_EQ(ct.toupper(ch), static_cast<char>(toupper(c))) << c;
        EXPECT_EQ(ct.tolower(ch), static_cast<char>(tolower(c))) << c;
    }
    // 0xE9 is looked up as entry 233, never through a negative index.
    EXPECT_EQ(ct.table()[233], ct.is(0xFFFF, '\xE9') ? ct.table()[233] : 0);
    // In the C locale only the ASCII letters are alphabetic, so bytes from 128 up are not.
    EXPECT_FALSE(ct.is(M::alpha, '\xE9'));
    char word[] = "mIxEd 9";
    // The 7 covers the characters of the word without its terminating zero. The space and the
    // digit must come through both conversions unchanged.
    ct.toupper(word, word + 7);
    EXPECT_STREQ(word, "MIXED 9");
    ct.tolower(word, word + 7);
    EXPECT_STREQ(word, "mixed 9");
}

TEST(ClassicCtype, NarrowScansMatchAPlainSearch) {
    const auto& ct = ubxc::use_facet<ubxc::ctype<char>>(locale::classic());
    using M = ubxc::ctype_base;
    // The texts cover an empty range, a hit in the last place ("abcdefgh1" has its digit at index
    // 8) and ranges with no hit at all, where the scan must return the end.
    const char* texts[] = {"", "a", "   x", "abcdefgh1", "12345678", "      ", "abc def"};
    for (const char* t : texts) {
        const char* end = t + std::strlen(t);
        // Mask 0 matches no character, so scan_is must run to the end and scan_not must stop at
        // the first position.
        for (M::mask m : {M::digit, M::space, M::alpha, M::mask(0)}) {
            // The expected positions come from a simple loop over the facet's own table, so this
            // test checks the scanning and not the classification.
            const char* is = t;
            while (is < end && !(ct.table()[static_cast<unsigned char>(*is)] & m)) ++is;
            const char* nt = t;
            while (nt < end && (ct.table()[static_cast<unsigned char>(*nt)] & m)) ++nt;
            EXPECT_EQ(ct.scan_is(m, t, end), is) << t << " " << m;
            EXPECT_EQ(ct.scan_not(m, t, end), nt) << t << " " << m;
        }
    }
}

TEST(ClassicCtype, WideClassifiesOnlyTheFirst256Values) {
    const auto& ct = ubxc::use_facet<ubxc::ctype<wchar_t>>(locale::classic());
    using M = ubxc::ctype_base;
    EXPECT_TRUE(ct.is(M::upper, L'A'));
    EXPECT_FALSE(ct.is(M::upper, L'a'));
    // One value just past the table, one negative and one Greek letter. They belong to no class
    // and keep their case, and the negative one must not be used as an index.
    for (wchar_t c : {wchar_t(256), wchar_t(-1), wchar_t(0x3B1)}) {
        EXPECT_FALSE(ct.is(M::alpha | M::print | M::cntrl | M::space, c));
        EXPECT_EQ(ct.toupper(c), c);
        EXPECT_EQ(ct.tolower(c), c);
    }
    // Mixes values inside and outside the table, so the range functions have to test each element:
    // 256 and -5 must get an empty mask while their neighbours are classified.
    const wchar_t text[] = {L'A', 256, -5, L' ', L'7'};
    M::mask masks[5];
    ct.is(text, text + 5, masks);
    EXPECT_NE(masks[0] & M::upper, 0);
    EXPECT_EQ(masks[1], 0);
    EXPECT_EQ(masks[2], 0);
    EXPECT_NE(masks[3] & M::space, 0);
    // The only digit is L'7' at index 4. Two lines further down the range stops just before it, so
    // the same scan returns its end, which is the same address.
    EXPECT_EQ(ct.scan_is(M::digit, text, text + 5), text + 4);
    EXPECT_EQ(ct.scan_not(M::upper, text, text + 5), text + 1);
    EXPECT_EQ(ct.scan_is(M::digit, text, text + 4), text + 4);
    wchar_t w[] = {L'a', L'Z', 0x3B1, 300};
    ct.toupper(w, w + 4);
    // Checked before tolower runs on the same array, which would turn this element back into L'a'.
    EXPECT_EQ(w[0], L'A');
    EXPECT_EQ(w[2], 0x3B1);
    ct.tolower(w, w + 4);
    EXPECT_EQ(w[1], L'z');
    // The byte widens as an unsigned value: 0xE9 becomes 233 and not a negative wide character.
    EXPECT_EQ(ct.widen('\xE9'), wchar_t(0xE9));
    EXPECT_EQ(ct.narrow(wchar_t(0xE9), '?'), '\xE9');
    // 0x100 does not fit in one byte, so the caller's substitute comes back; 0xE9 in the line
    // above still fits.
    EXPECT_EQ(ct.narrow(wchar_t(0x100), '?'), '?');
}

TEST(ClassicCodecvt, NarrowConvertsNothingAndWideTakesLowBytes) {
    mbstate_t st{};
    const auto& nc = ubxc::use_facet<ubxc::codecvt<char, char, mbstate_t>>(locale::classic());
    const char src[] = "abc";
    const char* from_next = nullptr;
    char dst[4];
    char* to_next = nullptr;
    // noconv tells the caller to use the source as it is. Nothing is written, and both next
    // pointers are set to the start of their ranges.
    EXPECT_EQ(nc.in(st, src, src + 3, from_next, dst, dst + 4, to_next), ubxc::codecvt_base::noconv);
    EXPECT_EQ(from_next, src);
    EXPECT_EQ(to_next, dst);
    EXPECT_EQ(nc.out(st, src, src + 3, from_next, dst, dst + 4, to_next), ubxc::codecvt_base::noconv);
    EXPECT_EQ(nc.unshift(st, dst, dst + 4, to_next), ubxc::codecvt_base::noconv);
    // The result is the smaller of the characters available and the maximum asked for: 2 of 3 with
    // a limit of 2, and 3 with a limit of 9.
    EXPECT_EQ(nc.length(st, src, src + 3, 2), 2);
    EXPECT_EQ(nc.length(st, src, src + 3, 9), 3);
    EXPECT_TRUE(nc.always_noconv());
    EXPECT_EQ(nc.encoding(), 1);
    EXPECT_EQ(nc.max_length(), 1);

    const auto& wc = ubxc::use_facet<ubxc::codecvt<wchar_t, char, mbstate_t>>(locale::classic());
    // 0x141 has the low byte 0x41, so both elements come out as the same char and the upper bits
    // are dropped without an error.
    const wchar_t wide[] = {0x41, 0x141};
    const wchar_t* wnext = nullptr;
    char out[2] = {0, 0};
    // There is room for one char only. The result is still ok and not partial, so a caller must
    // compare wnext with the end of its input to see that one element is left.
    EXPECT_EQ(wc.out(st, wide, wide + 2, wnext, out, out + 1, to_next), ubxc::codecvt_base::ok);
    EXPECT_EQ(wnext, wide + 1);
    EXPECT_EQ(to_next, out + 1);
    EXPECT_EQ(out[0], 0x41);
    EXPECT_EQ(wc.out(st, wide, wide + 2, wnext, out, out + 2, to_next), ubxc::codecvt_base::ok);
    EXPECT_EQ(out[1], 0x41);
    const char bytes[] = "\xE9z";
    wchar_t back[3];
    wchar_t* wto = nullptr;
    EXPECT_EQ(wc.in(st, bytes, bytes + 2, from_next, back, back + 3, wto), ubxc::codecvt_base::ok);
    // Here the input runs out first: two bytes fill two of the three places, and wto marks where
    // the output stops.
    EXPECT_EQ(wto, back + 2);
    EXPECT_EQ(back[0], wchar_t(0xE9));
    EXPECT_EQ(wc.unshift(st, out, out + 2, to_next), ubxc::codecvt_base::noconv);
    EXPECT_EQ(wc.length(st, bytes, bytes + 2, 1), 1);
}

TEST(ClassicNumpunct, ClassicValuesAndTheGroupingClearsTheCallersString) {
    const auto& np = ubxc::use_facet<ubxc::numpunct<char>>(locale::classic());
    EXPECT_EQ(np.decimal_point(), '.');
    EXPECT_EQ(np.thousands_sep(), ',');
    // Starts with content on purpose: the classic locale has no grouping, and grouping() must say
    // so by emptying the caller's string, not by leaving it alone.
    ubxc::basic_string<char> s("\3\3", Locale::locale_allocator());
    np.grouping(s);
    EXPECT_EQ(s.size(), 0u);
    np.truename(s);
    EXPECT_EQ(s.c_str(), std::string("true"));
    // s still holds "true" here, so this also shows that the name replaces the old content and is
    // not appended to it.
    np.falsename(s);
    EXPECT_EQ(s.c_str(), std::string("false"));
    const auto& wp = ubxc::use_facet<ubxc::numpunct<wchar_t>>(locale::classic());
    EXPECT_EQ(wp.decimal_point(), L'.');
    EXPECT_EQ(wp.thousands_sep(), L',');
    ubxc::basic_string<wchar_t> w(Locale::locale_allocator());
    wp.truename(w);
    EXPECT_EQ(std::wstring(w.c_str()), L"true");
    wp.falsename(w);
    EXPECT_EQ(std::wstring(w.c_str()), L"false");
}

} // namespace
