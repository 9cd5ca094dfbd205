// Demo: locales built by name and by combination over the C library's
// locale data: composite names, named classification and collation, and
// the punctuation of a named locale when one is installed.
#include <cstdio>

#include "DemoSection.hpp"
#include "ubx/base/locale/collate.hpp"
#include "ubx/base/locale/facets_byname.hpp"
#include "ubx/base/stdexcept.hpp"

namespace {

// The facets belong to the locale, so l has to stay alive while np and mp are in use. The currency
// symbol comes back through the argument and not as a return value.
void showNumeric(const ubxc::locale& l) {
    const auto& np = ubxc::use_facet<ubxc::numpunct<char>>(l);
    const auto& mp = ubxc::use_facet<ubxc::moneypunct<char, false>>(l);
    ubxc::basic_string<char> symbol(ubxc::impl::Locale::locale_allocator());
    mp.curr_symbol(symbol);
    // A locale without grouping may give a zero character as separator. Printed with %c it would
    // put a zero byte into the output, so a blank takes its place.
    std::printf("  \"%s\": decimal point '%c', thousands separator '%c', currency symbol \"%s\", %d fraction digits\n",
                l.name().c_str(), np.decimal_point(), np.thousands_sep() ? np.thousands_sep() : ' ', symbol.c_str(),
                mp.frac_digits());
}

void run() {
    const ubxc::locale utf8("C.UTF-8");
    std::printf("  locale(\"C.UTF-8\") is named \"%s\"\n", utf8.name().c_str());
    // Both facets classify the same wide character, so any difference in the line below comes from
    // the locale alone.
    const auto& wide = ubxc::use_facet<ubxc::ctype<wchar_t>>(utf8);
    const auto& classicWide = ubxc::use_facet<ubxc::ctype<wchar_t>>(ubxc::locale::classic());
    std::printf("  U+00E9 is a letter: %s in C.UTF-8, %s in the classic locale; upper case U+%04X\n",
                wide.is(ubxc::ctype_base::alpha, L'\u00E9') ? "yes" : "no",
                classicWide.is(ubxc::ctype_base::alpha, L'\u00E9') ? "yes" : "no",
                static_cast<unsigned>(wide.toupper(L'\u00E9')));

    // Everything but the ctype category comes from the classic locale. No single name describes
    // such a mixture, which is why its name is a composite one.
    const ubxc::locale mixed(ubxc::locale::classic(), utf8, ubxc::locale::ctype);
    std::printf("  classic locale with ctype from C.UTF-8:\n    \"%s\"\n", mixed.name().c_str());

    // The names are tried in turn until one can be built. A locale that is missing throws from its
    // constructor, is reported in the handler, and the loop goes on.
    for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "en_US.UTF-8"}) {
        try {
            const ubxc::locale named(name);
            showNumeric(named);
            const auto& coll = ubxc::use_facet<ubxc::collate<char>>(named);
            // By character code "a" is 97 and "B" is 66, so a plain comparison puts "a" after "B".
            // A dictionary order puts it before.
            std::printf("  \"a\" sorts %s \"B\" there (by character code: after)\n",
                        coll.compare("a", "a" + 1, "B", "B" + 1) < 0 ? "before" : "after");
            // One installed locale is enough. The hint after the loop is therefore reached only if
            // none of the three could be used.
            return;
        } catch (const ubxc::runtime_error&) {
            std::printf("  \"%s\" is not installed on this machine\n", name);
        }
    }
    std::printf("  (on Debian, enable one in /etc/locale.gen and run locale-gen to see its punctuation)\n");
}

} // namespace

// static keeps the name local to this file, as the object stands outside the unnamed namespace.
static keldor::demo::DemoSectionRegistration reg("Foundation named locales", &run, 136);
