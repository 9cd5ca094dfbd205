// The acceptor side's session-cookie registry on top of the host's catalog:
// registration, validation, ageing, deregistration and the time stamps of
// cookies, all by their hashed form (the catalog never sees a cookie).
//
// A registry holds only pointers and settings: build one for each use. It
// takes no lock; the catalog serialises its own records.
#pragma once

#include <cstdint>

#include "Authentication/Catalog/AbstractCatalogInfo.hpp"
#include "Authentication/SessionCookie/CookieClock.hpp"
#include "ubx/string.hpp"

namespace Authentication::SessionCookie {

// How long cookies stay valid, in minutes.
struct CookieLifetimes {
    // After the end of the last session that used the cookie, when nobody
    // connected since.
    uint32_t validityAfterSessionEnd;
    // After registration, whatever the cookie's sessions do.
    uint32_t maximumLifetime;
};

class CookieRegistry {
public:
    using String = ubxc::basic_string<char>;

    // catalog may be null (then every operation that needs it fails); clock
    // must outlive the registry.
    CookieRegistry(Catalog::AbstractCatalogInfo* catalog, const CookieClock& clock, CookieLifetimes lifetimes);

    bool registerCookie(const String& user, const String& clientHost, int64_t clientPid, const char* hashedCookie);
    bool deregisterCookie(const char* hashedCookie);
    // True when the cookie is registered for this user (any letter case),
    // host and process, and has not expired.
    bool validateCookie(const String& user, const String& clientHost, int64_t clientPid, const char* hashedCookie);
    // Removes cookies of sessions that ended more than olderThanSeconds ago
    // with no connect since, and cookies past their maximum lifetime. Throws
    // the foundation's time-range error when olderThanSeconds reaches back
    // before 1970.
    void ageCookies(uint32_t olderThanSeconds);
    bool updateLastConnectTime(const char* hashedCookie);
    bool updateSessionEndTime(const char* hashedCookie);

private:
    bool matchesConnection(const char* hashedCookie, const String& user, const String& clientHost, int64_t clientPid,
                           const String& registeredUser, const String& registeredHost, int64_t registeredPid);
    bool expiredAfterSessionEnd(uint64_t lastConnect, uint64_t sessionEnd) const;
    bool pastMaximumLifetime(uint64_t createTime) const;

    Catalog::AbstractCatalogInfo* m_pCatalog;
    const CookieClock& m_Clock;
    CookieLifetimes m_Lifetimes;
};

} // namespace Authentication::SessionCookie
