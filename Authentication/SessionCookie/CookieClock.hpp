// The clock by which the cookie registry ages and expires session cookies;
// tests inject a clock of their own.
#pragma once

#include <cstdint>

namespace Authentication::SessionCookie {

class CookieClock {
public:
    virtual ~CookieClock();
    // Whole seconds since 1970 on the local system clock (the scale of the
    // catalog's cookie times).
    virtual uint64_t nowSeconds() const = 0;

    // The local system clock; lives as long as the process.
    static const CookieClock& system();
};

} // namespace Authentication::SessionCookie
