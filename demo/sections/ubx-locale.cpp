// Demo: the classic locale and its facets: numbers written and read with
// correctly rounded digits, a monetary amount and a date in the classic
// formats.
#include <cstdio>
#include <ctime>

#include "DemoSection.hpp"
#include "ubx/base/locale/money.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"
#include "ubx/base/locale/time.hpp"
#include "ubx/sstream.hpp"

namespace {

// Serves a constant text to the numeric reader.
class TextBuf : public ubxc::basic_streambuf<char> {
public:
    // The text is not copied and has to outlive the buffer. setg takes pointers to non-const
    // characters, hence the cast, but nothing here writes through them.
    explicit TextBuf(const char* text) {
        char* p = const_cast<char*>(text);
        setg(p, p, p + std::char_traits<char>::length(text));
    }
};

ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

// Calls the facet directly instead of operator<<, with flags, precision and width set by hand. The
// fill character is '*', so padding can be seen in the output.
template <class V>
void show(const char* what, V value, ubxc::impl::IosFmtflags flags, long precision, long width = 0) {
    ubxc::basic_ostringstream<char> os(heap());
    os.flags_ = flags;
    os.precision_ = precision;
    os.width_ = width;
    const auto& np = ubxc::use_facet<ubxc::num_put<char>>(os.getloc());
    np.put(ubxc::ostreambuf_iterator<char>(os.rdbuf()), os, '*', value);
    std::printf("  %-38s %s\n", what, os.c_str());
}

// The string stream is never read from or written to. It lends the facet its flags and its locale,
// while the characters come from the TextBuf.
void showRead(const char* text, ubxc::impl::IosFmtflags flags) {
    ubxc::basic_ostringstream<char> os(heap());
    os.flags_ = flags;
    TextBuf buf(text);
    const auto& ng = ubxc::use_facet<ubxc::num_get<char>>(os.getloc());
    ubxc::impl::IosIostate err = ubxc::ios_base::goodbit;
    // An iterator built without a buffer marks the end of input.
    const ubxc::istreambuf_iterator<char> in(&buf), end;
    // Both results start at -1, which none of the texts stands for, so it is visible whether get
    // stored a value.
    long long whole = -1;
    double real = -1;
    // The fixed flag serves here as the switch between reading a double and reading a long long.
    if (flags & ubxc::ios_base::fixed)
        ng.get(in, end, os, err, real);
    else
        ng.get(in, end, os, err, whole);
    // Reading up to the end of the text may set the end-of-file bit as well, so the fail bit is
    // picked out and err is not compared as a whole.
    const bool fail = err & ubxc::ios_base::failbit;
    if (flags & ubxc::ios_base::fixed)
        std::printf("  read \"%s\" as double: %.17g%s\n", text, real, fail ? " (failbit)" : "");
    else
        std::printf("  read \"%s\" as long long: %lld%s\n", text, whole, fail ? " (failbit)" : "");
}

void run() {
    const ubxc::locale& c = ubxc::locale::classic();
    std::printf("  classic locale \"%s\" with %zu facet slots (its 26 facets fill slots 1 to 26;\n"
                "  slots 0 and 27 stay empty)\n",
                c.name().c_str(), c.impl_->facets_vec_.size());
    using ubxc::ios_base;
    // Internal adjustment pads between sign and digits: the three characters of -42 grow to 8 as
    // -*****42.
    show("-42, width 8, internal:", -42L, ios_base::dec | ios_base::internal, 6, 8);
    show("255, hex, showbase, uppercase:", 255UL, ios_base::hex | ios_base::showbase | ios_base::uppercase, 6);
    // General form with 6 significant digits cannot show all seven, so the number is rounded to
    // 1.23457e+06.
    show("1234567 in general form:", 1234567.0, ios_base::dec, 6);
    // The digits past the seventeenth decimal are those of the double nearest to 0.1:
    // 0.1000000000000000055511151.
    show("0.1 with 25 decimals:", 0.1, ios_base::fixed, 25);
    show("2/3 with 3 digits, scientific:", 2.0 / 3, ios_base::scientific, 3);
    show("pointer 0x1234:", reinterpret_cast<const void*>(0x1234), ios_base::dec, 6);
    showRead("0x1F", static_cast<ubxc::impl::IosFmtflags>(0));
    // The number has 20 digits and exceeds the largest long long, 9223372036854775807, so this is
    // the overflow case. The line before it has no base set and takes hexadecimal from the prefix,
    // giving 31.
    showRead("99999999999999999999", ios_base::dec);
    showRead("4.9406564584124654e-324", ios_base::fixed);

    ubxc::basic_ostringstream<char> os(heap());
    const auto& mp = ubxc::use_facet<ubxc::money_put<char>>(os.getloc());
    mp.put(ubxc::ostreambuf_iterator<char>(os.rdbuf()), false, os, ' ', ubxc::basic_string<char>("-123456", heap()));
    std::printf("  amount -123456 in the classic monetary format: \"%s\"\n"
                "  (no minus: the classic negative sign is empty, as in the C library's \"C\" locale)\n",
                os.c_str());

    tm t{};
    // tm counts years from 1900 and months from 0, so 2 is March. Minutes and seconds stay zero
    // from the initialisation.
    t.tm_year = 2005 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 7;
    // Monday, counted from Sunday as 0. Formatting does not work out the weekday from the date, so
    // it has to be set to match.
    t.tm_wday = 1;
    t.tm_hour = 14;
    ubxc::basic_ostringstream<char> ts(heap());
    const auto& tp = ubxc::use_facet<ubxc::time_put<char>>(ts.getloc());
    // The four conversions append to one stream, so a blank is put after each and a full stop
    // after the last.
    for (char letter : {'A', 'B', 'c', 'r'}) {
        tp.put(ubxc::ostreambuf_iterator<char>(ts.rdbuf()), ts, ' ', &t, letter);
        ts.rdbuf()->sputc(letter == 'r' ? '.' : ' ');
    }
    std::printf("  7 March 2005, 14:00 as %%A %%B %%c %%r: %s\n"
                "  (%%c is %%m/%%d/%%y here, and %%y is the year modulo 100 with no leading zero: 5)\n",
                ts.c_str());
}

keldor::demo::DemoSectionRegistration reg("Foundation locale", &run, 135);

} // namespace
