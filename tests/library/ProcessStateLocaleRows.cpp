// Rows of the process-state sweep for the foundation's locales: the classic
// and global locales built at load time, the facet identifiers, the
// catalog of the C library's named locales, the message catalog
// identifiers, and the C locale behind long double text.
#include <nl_types.h>
#include <stdlib.h>

#include <atomic>
#include <clocale>
#include <cmath>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "ProcessStateRows.hpp"
#include "ubx/base/locale/codecvt.hpp"
#include "ubx/base/locale/collate.hpp"
#include "ubx/base/locale/facets_byname.hpp"
#include "ubx/base/locale/messages.hpp"
#include "ubx/base/locale/money.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"
#include "ubx/base/locale/numpunct.hpp"
#include "ubx/base/locale/time.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/impl/strtod.hpp"
#include "ubx/locale.hpp"
#include "ubx/sstream.hpp"
#include "tests/support/GlobalAllocator.hpp"

namespace keldor::test::state {

namespace {

// Has three threads at a time build locales, open message catalogs and read long double text, and
// compares the results with fixed texts or with the C library. Each row function prepares its
// input, adds steps to the RowRun and calls run.go() once; the catalog row then checks the
// collected identifiers. A step hands back an empty string on success and otherwise a text naming
// what went wrong. addLocaleRows registers the functions with the state they reach, and facetIds
// puts together the long list for the first of them.
std::string str(int n) { return std::to_string(n); }

using keldor::test::alloc;

// Asks for the facet and throws the reference away; only whether use_facet throws matters. Turning
// the library's exception into false lets the caller report which locale lacks which facet,
// instead of failing with the exception's own text.
template <class Facet>
bool has(const ubxc::locale& loc) {
    try {
        (void)ubxc::use_facet<Facet>(loc);
        return true;
    } catch (const ubxc::exception&) {
        return false;
    }
}

// Every standard facet of the default, the classic and a named locale,
// used on several threads while they build locales by name and combine
// them; numbers written through each come out as the C locale writes
// them.
void localesAndFacets(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("user " + str(t), [t](int round) {
            const ubxc::locale byDefault;
            // A default-constructed locale is a copy of the global one, so this holds only as long
            // as nothing in the process replaces the global locale.
            if (!(byDefault == ubxc::locale::classic())) return std::string("the global locale is not the classic one");
            // Each thread builds "C.utf8" in rounds 0 to 3 and "C" from then on, so both names are
            // looked up while other threads do the same.
            const ubxc::locale named(round < 4 ? "C.utf8" : "C");
            // Takes the classic locale and replaces its numeric and ctype categories with those of
            // the named one; the other categories stay classic.
            const ubxc::locale combined(ubxc::locale::classic(), named, ubxc::locale::numeric | ubxc::locale::ctype);
            // The two arrays run in parallel: names[k] describes all[k] in the messages. Index 0
            // must stay the default locale, because the wide codecvt test below applies to that
            // index alone.
            const ubxc::locale* const all[] = {&byDefault, &named, &combined};
            const char* const names[] = {"the default locale", "the named locale", "the combined locale"};
            for (size_t k = 0; k < 3; ++k) {
                const ubxc::locale* loc = all[k];
                const std::string where = names[k];
                if (!has<ubxc::ctype<char>>(*loc)) return where + " has no ctype<char>";
                if (!has<ubxc::ctype<wchar_t>>(*loc)) return where + " has no ctype<wchar_t>";
                if (!has<ubxc::codecvt<char, char, mbstate_t>>(*loc)) return where + " has no codecvt<char, char, mbstate_t>";
                // A named locale converts wide text only for "C".
                if (k == 0 && !has<ubxc::codecvt<wchar_t, char, mbstate_t>>(*loc)) return where + " has no codecvt<wchar_t, char, mbstate_t>";
                if (!has<ubxc::collate<char>>(*loc)) return where + " has no collate<char>";
                if (!has<ubxc::collate<wchar_t>>(*loc)) return where + " has no collate<wchar_t>";
                if (!has<ubxc::numpunct<char>>(*loc)) return where + " has no numpunct<char>";
                if (!has<ubxc::numpunct<wchar_t>>(*loc)) return where + " has no numpunct<wchar_t>";
                if (!has<ubxc::num_get<char>>(*loc)) return where + " has no num_get<char>";
                if (!has<ubxc::num_get<wchar_t>>(*loc)) return where + " has no num_get<wchar_t>";
                // The narrow num_put is not asked for here, but the numbers written to the narrow
                // stream below go through it.
                if (!has<ubxc::num_put<wchar_t>>(*loc)) return where + " has no num_put<wchar_t>";
                // The bool picks the local (false) or the international (true) currency format.
                // They are separate facets with separate identifiers, so both are tried for each
                // character type.
                if (!has<ubxc::moneypunct<char, false>>(*loc)) return where + " has no moneypunct<char, false>";
                if (!has<ubxc::moneypunct<char, true>>(*loc)) return where + " has no moneypunct<char, true>";
                if (!has<ubxc::moneypunct<wchar_t, false>>(*loc)) return where + " has no moneypunct<wchar_t, false>";
                if (!has<ubxc::moneypunct<wchar_t, true>>(*loc)) return where + " has no moneypunct<wchar_t, true>";
                if (!has<ubxc::money_get<char>>(*loc)) return where + " has no money_get<char>";
                if (!has<ubxc::money_get<wchar_t>>(*loc)) return where + " has no money_get<wchar_t>";
                if (!has<ubxc::money_put<char>>(*loc)) return where + " has no money_put<char>";
                if (!has<ubxc::money_put<wchar_t>>(*loc)) return where + " has no money_put<wchar_t>";
                if (!has<ubxc::time_get<char>>(*loc)) return where + " has no time_get<char>";
                if (!has<ubxc::time_get<wchar_t>>(*loc)) return where + " has no time_get<wchar_t>";
                if (!has<ubxc::time_put<char>>(*loc)) return where + " has no time_put<char>";
                if (!has<ubxc::time_put<wchar_t>>(*loc)) return where + " has no time_put<wchar_t>";
                if (!has<ubxc::messages<char>>(*loc)) return where + " has no messages<char>";
                if (!has<ubxc::messages<wchar_t>>(*loc)) return where + " has no messages<wchar_t>";
                ubxc::basic_ostringstream<char> os(alloc());
                os.imbue(*loc);
                os << 1234567 << ' ' << 0.5 << ' ' << t;
                // Thread 2 must get "1234567 0.5 2" from all three locales: no thousands
                // separators and a point as the decimal mark.
                if (std::string(os.c_str()) != "1234567 0.5 " + str(t)) return "formatted \"" + std::string(os.c_str()) + "\"";
            }
            // A facet identifier of the program's own, numbered on first use.
            ubxc::locale::id own;
            // Numbers up to s_max_ belong to the standard facets. A fresh identifier is made each
            // round, so the shared counter keeps moving while the threads draw from it.
            if (own.getIndex() <= ubxc::locale::id::s_max_) return std::string("a program's identifier took a standard number");
            return std::string();
        });
    }
    run.go();
}

// Message catalogs opened on several threads: every identifier is new.
void messageCatalogs(RowRun& run) {
    const std::string message = run.scratch.path("row.msg"), catalog = run.scratch.path("row.cat");
    // Message 1 of set 1 with the text "one". The unnamed stream closes the file at the end of the
    // statement, before gencat reads it.
    std::ofstream(message) << "$set 1\n1 one\n";
    const std::string command = "LC_ALL=C.UTF-8 gencat " + catalog + " " + message + " >/dev/null 2>&1";
    // Leaves the function on failure, so no thread starts without a catalog to open.
    ASSERT_EQ(std::system(command.c_str()), 0) << "gencat could not build a message catalog";
    static std::vector<int> opened[3];
    for (int t = 0; t < 3; ++t) {
        run.add("opener " + str(t), [t, catalog](int) {
            ubxc::messages_byname<char> facet("C", 0, alloc());
            const int id = facet.open(ubxc::basic_string<char>(catalog.c_str(), alloc()), ubxc::locale::classic());
            if (id <= 0) return std::string("the catalog did not open");
            // Recorded before the catalog is closed and kept for the whole run. An identifier
            // handed out again after a close would therefore count as a duplicate too.
            opened[t].push_back(id);
            ubxc::basic_string<char> text(alloc());
            // The last argument is the text to fall back on. It differs from the stored "one", so
            // a failed lookup can't pass for a good one.
            facet.get(text, id, 1, 1, ubxc::basic_string<char>("none", alloc()));
            // Closed before the text is compared, so a mismatch doesn't return with the catalog
            // still open.
            facet.close(id);
            if (std::string(text.c_str()) != "one") return "message \"" + std::string(text.c_str()) + "\"";
            return std::string();
        });
    }
    run.go();
    EXPECT_TRUE(allDistinct(opened)) << "two catalogs got the same identifier";
}

// Long double text read through the C locale (the subnormal range, which
// the C library's reader takes) on several threads.
void longDoubleText(RowRun& run) {
    for (int t = 0; t < 3; ++t) {
        run.add("reader " + str(t), [t](int round) {
            // The exponent runs from 4940 to 4948 and differs between threads in the same round:
            // in round 8, thread 0 reads 3.6e-4948 and thread 2 reads 3.6e-4941, since 10 % 9 is
            // 1.
            const std::string text = "3.6e-" + str(4940 + (t + round) % 9);
            const long double got = ubxc::strtold(text.c_str());
            // A C locale made for this step alone, so the expected value depends neither on the
            // global locale nor on the one the library keeps. It is freed before the comparison,
            // which may return early.
            locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
            const long double expected = strtold_l(text.c_str(), nullptr, c);
            freelocale(c);
            if (got != expected) return "read " + text + " differently from the C library";
            return std::string();
        });
    }
    run.go();
}

// Returns the item names for the facet row: a fixed list of locale statics, followed by one
// identifier per facet. The facets are spelled with their default iterator arguments, and with
// __mbstate_t for mbstate_t, because the names must match those the sweep finds.
std::vector<std::string> facetIds() {
    const char* const facets[] = {
        "ctype<char>", "ctype<wchar_t>", "codecvt<char, char, __mbstate_t>", "codecvt<wchar_t, char, __mbstate_t>",
        "collate<char>", "collate<wchar_t>", "numpunct<char>", "numpunct<wchar_t>", "messages<char>", "messages<wchar_t>",
        "moneypunct<char, false>", "moneypunct<char, true>", "moneypunct<wchar_t, false>", "moneypunct<wchar_t, true>",
        "num_get<char, ubxc::istreambuf_iterator<char, ubxc::char_traits<char> > >",
        "num_get<wchar_t, ubxc::istreambuf_iterator<wchar_t, ubxc::char_traits<wchar_t> > >",
        "num_put<char, ubxc::ostreambuf_iterator<char, ubxc::char_traits<char> > >",
        "num_put<wchar_t, ubxc::ostreambuf_iterator<wchar_t, ubxc::char_traits<wchar_t> > >",
        "money_get<char, ubxc::istreambuf_iterator<char, ubxc::char_traits<char> > >",
        "money_get<wchar_t, ubxc::istreambuf_iterator<wchar_t, ubxc::char_traits<wchar_t> > >",
        "money_put<char, ubxc::ostreambuf_iterator<char, ubxc::char_traits<char> > >",
        "money_put<wchar_t, ubxc::ostreambuf_iterator<wchar_t, ubxc::char_traits<wchar_t> > >",
        "time_get<char, ubxc::istreambuf_iterator<char, ubxc::char_traits<char> > >",
        "time_get<wchar_t, ubxc::istreambuf_iterator<wchar_t, ubxc::char_traits<wchar_t> > >",
        "time_put<char, ubxc::ostreambuf_iterator<char, ubxc::char_traits<char> > >",
        "time_put<wchar_t, ubxc::ostreambuf_iterator<wchar_t, ubxc::char_traits<wchar_t> > >",
    };
    std::vector<std::string> items = {
        "ubxc::locale::id::getIndex()::counter",
        "ubxc::impl::getClassicLocale()::UbxCLASSIC_LOCALE",
        "ubxc::impl::getGlobalLocale()::UbxGLOBAL_LOCALE",
        "ubxc::(anonymous namespace)::ubxGetCLocalePtr()::p_locale",
        "ubxc::(anonymous namespace)::ubxClassicLocaleInitialitzer",
        "ubxc::(anonymous namespace)::ubxGlobalLocaleInitialitzer",
        "ubxc::(anonymous namespace)::ubxIosInit",
        "ubxc::impl::(anonymous namespace)::registryCtype()::r",
        "ubxc::impl::(anonymous namespace)::registryCodecvt()::r",
        "ubxc::impl::(anonymous namespace)::registryCollate()::r",
        "ubxc::impl::(anonymous namespace)::registryNumeric()::r",
        "ubxc::impl::(anonymous namespace)::registryMonetary()::r",
        "ubxc::impl::(anonymous namespace)::registryTime()::r",
        "ubxc::impl::(anonymous namespace)::registryMessages()::r",
    };
    // "ctype<char>" becomes "ubxc::ctype<char>::id". A facet added to the library needs an entry
    // in the array above, or its identifier stays unlisted and the sweep fails.
    for (const char* facet : facets) items.push_back(std::string("ubxc::") + facet + "::id");
    return items;
}

}  // namespace

// The first row covers many statics at once, because building and using a locale reaches them
// together; the other two have a single item each.
void addLocaleRows(std::vector<Row>& rows) {
    rows.push_back({"locales and their facets", facetIds(), localesAndFacets});
    rows.push_back({"message catalog identifiers", {"ubxc::impl::(anonymous namespace)::s_count_"}, messageCatalogs});
    rows.push_back({"long double text in the C locale", {"ubxc::impl::cLocale()::c"}, longDoubleText});
}

}  // namespace keldor::test::state
