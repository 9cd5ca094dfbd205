// Registration, validation and ageing of session cookies.
#include "Authentication/SessionCookie/CookieRegistry.hpp"

#include "Authentication/Common/Trace.hpp"
#include "ubx/base/ubx_except.hpp"

namespace Authentication::SessionCookie {

// Decides whether a hashed cookie may still log on a given user, host and process, and removes
// cookies that have outlived their use. Records live in the catalog; the registry adds the rules
// on top and passes registration, removal and time stamps straight through. Validation looks the
// record up, compares the connection, then applies the two time limits, and the first failure ends
// it. Ageing walks all records and shares the maximum-lifetime rule with validation. A null
// catalog makes the operations answer false, and ageing merely logs it.
CookieRegistry::CookieRegistry(Catalog::AbstractCatalogInfo* catalog, const CookieClock& clock,
                               CookieLifetimes lifetimes)
    : m_pCatalog(catalog), m_Clock(clock), m_Lifetimes(lifetimes) {}

bool CookieRegistry::registerCookie(const String& user, const String& clientHost, int64_t clientPid,
                                    const char* hashedCookie) {
    AUTH_TRACE(Trace_Info, "Cookie: create cookie (", hashedCookie, ") for user=", user.c_str(),
                   ", host=", clientHost.c_str(), ", PID=", clientPid);
    if (m_pCatalog == nullptr) return false;
    return m_pCatalog->addCookie(user, clientHost, clientPid, hashedCookie);
}

bool CookieRegistry::deregisterCookie(const char* hashedCookie) {
    AUTH_TRACE(Trace_Debug, "Cookie: delete cookie (", hashedCookie, ")");
    if (m_pCatalog == nullptr) return false;
    return m_pCatalog->removeCookie(hashedCookie);
}

bool CookieRegistry::validateCookie(const String& user, const String& clientHost, int64_t clientPid,
                                    const char* hashedCookie) {
    AUTH_TRACE(Trace_Debug, "Cookie: validate cookie (", hashedCookie, ") for user=", user.c_str(),
                   ", host=", clientHost.c_str(), ", PID=", clientPid);
    if (m_pCatalog == nullptr) return false;
    // The strings the catalog fills use the allocator of the caller's user string.
    ubxc::allocator& allocator = user.get_allocator();
    String registeredUser(allocator), registeredHost(allocator);
    int64_t registeredPid = 0;
    uint64_t lastConnect = 0, sessionEnd = 0;
    if (!m_pCatalog->getCookieInfo(hashedCookie, registeredUser, registeredHost, registeredPid, lastConnect,
                                   sessionEnd)) {
        AUTH_TRACE(Trace_Info, "Unable to find SessionCookie in catalog!");
        return false;
    }
    // Runs after the null check above, which matchesConnection relies on when it calls the
    // catalog.
    if (!matchesConnection(hashedCookie, user, clientHost, clientPid, registeredUser, registeredHost, registeredPid))
        return false;
    if (expiredAfterSessionEnd(lastConnect, sessionEnd)) {
        AUTH_TRACE(Trace_Info, "Cookie is expired!");
        return false;
    }
    uint64_t createTime = 0;
    // A creation time that cannot be read refuses the cookie just like one that is too old.
    if (!m_pCatalog->getCookieCreateTime(hashedCookie, createTime) || pastMaximumLifetime(createTime)) {
        AUTH_TRACE(Trace_Info, "Cookie is past its maximum lifetime!");
        return false;
    }
    AUTH_TRACE(Trace_Debug, "Cookie: validated cookie ", hashedCookie, " [", registeredPid, ",",
                   registeredHost.c_str(), ",", lastConnect, ",", sessionEnd, "] for user=", registeredUser.c_str());
    return true;
}

// Needs a non-null catalog. User names are compared in upper case as the catalog forms it; host
// and process id must match exactly.
bool CookieRegistry::matchesConnection(const char* hashedCookie, const String& user, const String& clientHost,
                                       int64_t clientPid, const String& registeredUser, const String& registeredHost,
                                       int64_t registeredPid) {
    // Copies, because upperString changes its argument in place and the originals are const.
    String givenUpper(user, user.get_allocator()), registeredUpper(registeredUser, registeredUser.get_allocator());
    m_pCatalog->upperString(givenUpper);
    m_pCatalog->upperString(registeredUpper);
    const bool sameUser = givenUpper.size() == registeredUpper.size() && givenUpper == registeredUpper;
    const bool sameHost = clientHost == registeredHost;
    if (sameUser && sameHost && clientPid == registeredPid) return true;
    AUTH_TRACE(Trace_Info, "Cookie ", hashedCookie, " is not valid for this connection! Expected: ",
                   " [", registeredPid, ",", registeredHost.c_str(), ",", registeredUpper.c_str(), "], found : ", " [",
                   clientPid, ",", clientHost.c_str(), ",", givenUpper.c_str(), "]");
    return false;
}

bool CookieRegistry::expiredAfterSessionEnd(uint64_t lastConnect, uint64_t sessionEnd) const {
    // Only a session that has ended with no connect since can expire.
    if (lastConnect >= sessionEnd) return false;
    // Signed, so that a session end in the future gives a negative elapsed time, which is not
    // expired, instead of a huge unsigned one.
    const int64_t elapsed = static_cast<int64_t>(m_Clock.nowSeconds()) - static_cast<int64_t>(sessionEnd);
    // In 64 bits: a large setting must not wrap round to a short validity.
    const int64_t validity = static_cast<int64_t>(m_Lifetimes.validityAfterSessionEnd) * 60;
    // The limit itself is still valid: with 180 minutes, 10800 seconds pass and 10801 do not.
    return elapsed > validity;
}

bool CookieRegistry::pastMaximumLifetime(uint64_t createTime) const {
    // A cookie of unknown age cannot be shown to be within its lifetime.
    if (createTime == 0) return true;
    const uint64_t now = m_Clock.nowSeconds();
    // A creation time ahead of the clock counts as within the lifetime; without this test the
    // unsigned subtraction below would wrap to a huge age.
    if (now < createTime) return false;
    return now - createTime > static_cast<uint64_t>(m_Lifetimes.maximumLifetime) * 60;
}

// Works in two steps: it removes records by the time rules, then has the catalog run
// updateSessionCookies, even if the listing failed.
void CookieRegistry::ageCookies(uint32_t olderThanSeconds) {
    AUTH_TRACE(Trace_Debug, "ageCookies is called with: ", olderThanSeconds);
    if (m_pCatalog != nullptr && !m_pCatalog->isCatalogAvailable()) {
        AUTH_TRACE(Trace_Info, "Catalog no longer available!");
        return;
    }
    const uint64_t now = m_Clock.nowSeconds();
    // Keeps the unsigned subtraction below from wrapping: at time 1000, an age of 1001 is refused
    // while 1000 gives threshold 0. This comes before the null check, so the error is raised
    // without a catalog too.
    if (olderThanSeconds > now)
        ubxc::impl::timeOverflowError(__FILE__, __LINE__, "ageCookies: threshold before 1970",
                                      static_cast<long>(olderThanSeconds));
    const uint64_t threshold = now - olderThanSeconds;

    if (m_pCatalog == nullptr) {
        AUTH_TRACE(Trace_Error, "Error in ageCookies!");
        return;
    }
    // The list is separate from the catalog, so removing records there does not disturb the loop.
    ubxc::vector<cookieStruct> cookies(ubxc::allocator::internal_global_allocator());
    if (!m_pCatalog->searchAllCookies(cookies)) {
        AUTH_TRACE(Trace_Error, "Error in ageCookies!");
    } else {
        for (const cookieStruct& record : cookies) {
            // Strictly below the threshold: at time 1000 with an age of 60, a session ended at 939
            // goes and one ended at 940 stays. The validity setting plays no part here.
            const bool endedLongAgo = record.sessionEnd != 0 && record.lastConnect < record.sessionEnd &&
                                      record.sessionEnd < threshold;
            // The test for 0 comes first because pastMaximumLifetime calls an unknown age too old;
            // validation refuses such a cookie, but ageing keeps its record.
            const bool tooOld = record.createTime != 0 && pastMaximumLifetime(record.createTime);
            if (endedLongAgo || tooOld) m_pCatalog->removeCookie(record.cookie);
        }
    }
    if (!m_pCatalog->updateSessionCookies())
        AUTH_TRACE(Trace_Error, "Error in ageCookies when searching for garbage-cookies!");
}

bool CookieRegistry::updateLastConnectTime(const char* hashedCookie) {
    if (m_pCatalog == nullptr) return false;
    return m_pCatalog->updateCookieLastConnectTime(hashedCookie);
}

bool CookieRegistry::updateSessionEndTime(const char* hashedCookie) {
    if (m_pCatalog == nullptr) return false;
    return m_pCatalog->updateCookieSessionEndTime(hashedCookie);
}

} // namespace Authentication::SessionCookie
