// The C locale for the C library calls whose texts and decisions must not
// follow the locale an application has set (numbers, error texts, case).
#pragma once

#include <locale.h>

namespace ubxc::impl {

// The C locale, made once and kept for the life of the process; a null
// handle when it cannot be made.
locale_t cLocale();

// Puts the calling thread in the C locale while it lives (uselocale), so
// that the C library's printf and strtod families, its character classes
// and its error texts answer inside it as in the C locale. Other threads
// and the process's locale are not touched.
class CLocaleScope {
public:
    CLocaleScope();
    ~CLocaleScope();
    CLocaleScope(const CLocaleScope&) = delete;
    CLocaleScope& operator=(const CLocaleScope&) = delete;

private:
    locale_t previous_;
};

}  // namespace ubxc::impl
