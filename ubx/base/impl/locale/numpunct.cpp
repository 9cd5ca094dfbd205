// The classic numeric punctuation facets.
#include "ubx/base/locale/numpunct.hpp"

namespace ubxc {

template <class Char>
numpunct<Char>::numpunct(size_t) {}

// The facet owns no storage of its own, because every value it hands out is a literal or a
// constant table below.
template <class Char>
numpunct<Char>::~numpunct() {}

template <class Char>
Char numpunct<Char>::do_decimal_point() const {
    return Char('.');
}

template <class Char>
Char numpunct<Char>::do_thousands_sep() const {
    return Char(',');
}

template <class Char>
void numpunct<Char>::do_grouping(basic_string<char>& out) const {
    // The length passed is zero, so out ends up empty whatever it held before. By the standard's
    // rules an empty grouping leaves digits ungrouped.
    out.assign("", static_cast<size_t>(0));
}

namespace {
// Spelt as single characters so that one definition serves both char and wchar_t; the closing 0
// lets the one-argument assign find the end.
template <class Char>
constexpr Char kTrue[] = {'t', 'r', 'u', 'e', 0};
template <class Char>
constexpr Char kFalse[] = {'f', 'a', 'l', 's', 'e', 0};
} // namespace

template <class Char>
void numpunct<Char>::do_truename(basic_string<Char>& out) const {
    out.assign(kTrue<Char>);
}

template <class Char>
void numpunct<Char>::do_falsename(basic_string<Char>& out) const {
    out.assign(kFalse<Char>);
}

template class numpunct<char>;
template class numpunct<wchar_t>;

} // namespace ubxc
