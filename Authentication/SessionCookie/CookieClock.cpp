// The system clock of the cookie registry.
#include "Authentication/SessionCookie/CookieClock.hpp"

#include "Grundix/System/SystemTime.hpp"

namespace Authentication::SessionCookie {

namespace {

class SystemCookieClock : public CookieClock {
public:
    uint64_t nowSeconds() const override { return System::getSystemMilliTimeLocal() / 1000; }
};

} // namespace

CookieClock::~CookieClock() = default;

const CookieClock& CookieClock::system() {
    static const SystemCookieClock clock;
    return clock;
}

} // namespace Authentication::SessionCookie
