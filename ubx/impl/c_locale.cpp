// The C locale for the C library calls whose texts must not follow the
// application's locale.
#include "ubx/impl/c_locale.hpp"

namespace ubxc::impl {

locale_t cLocale() {
    static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
    return c;
}

// Without a C locale object (never with glibc, which hands out its built-in
// one) the thread keeps the locale it has.
CLocaleScope::CLocaleScope() : previous_(cLocale() != locale_t{} ? uselocale(cLocale()) : locale_t{}) {}

CLocaleScope::~CLocaleScope() {
    if (previous_ != locale_t{}) uselocale(previous_);
}

}  // namespace ubxc::impl
