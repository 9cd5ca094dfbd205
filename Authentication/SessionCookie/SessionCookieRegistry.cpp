// The registry operations of the session-cookie manager: cookie creation,
// and registration, validation, ageing and time stamps through the cookie
// registry over the installed catalog.
#include "Authentication/SessionCookie/Cookie.hpp"

#include "Authentication/Configuration/DefaultConfiguration.hpp"
#include "Authentication/SessionCookie/CookieRegistry.hpp"
#include "Authentication/Common/Buffer.hpp"
#include "Crypto/Provider/Provider.hpp"

namespace Authentication::SessionCookie {

namespace {

// The registry over the catalog installed now.
CookieRegistry registry() {
    // Built anew for each operation, so a catalog or configuration installed in between takes
    // effect at the next call. The catalog pointer may be null and is passed on as it is.
    DefaultConfigurationHndl configuration = DefaultConfiguration::getConfiguration();
    return CookieRegistry(Catalog::AbstractCatalogInfo::getInstance(), CookieClock::system(),
                          {configuration->getCookieValidityTime(), configuration->getCookieMaximumLifetime()});
}

} // namespace

// Fills only the clear text. hashCookie has to run before registerCookie, which reads the hashed
// form.
bool SessionCookieManager::createCookie(Cookie& cookie) {
    static const char digits[] = "0123456789abcdef";
    Crypto::Provider::Provider* provider = Crypto::Provider::Provider::getInstance();
    if (provider == nullptr) return false;
    // Each random byte becomes two hex digits, so 16 bytes yield the 32 characters.
    unsigned char random[Cookie::CookieLength / 2];
    provider->getRandomBytes(random, sizeof random);
    char* text = cookie.getCookie();
    for (size_t i = 0; i < sizeof random; ++i) {
        // The high half comes first: 0xA7 becomes "a7".
        text[2 * i] = digits[random[i] >> 4];
        text[2 * i + 1] = digits[random[i] & 0x0F];
    }
    // Written at index 32, so the cookie's buffer needs room for 33 characters.
    text[Cookie::CookieLength] = '\0';
    // These bytes are the cookie in binary form and must not stay on the stack.
    Common::wipeBytes(random, sizeof random);
    return true;
}

bool SessionCookieManager::registerCookie(const ubxc::basic_string<char>& user,
                                          const ubxc::basic_string<char>& clientHost, int64_t clientPid,
                                          Cookie& cookie) {
    // Only the hash goes to the registry; the cookie's clear text stays with the caller.
    return registry().registerCookie(user, clientHost, clientPid, cookie.getHashedCookie());
}

bool SessionCookieManager::deregisterCookie(const Cookie& cookie) {
    return registry().deregisterCookie(cookie.getHashedCookie());
}

bool SessionCookieManager::validateCookie(const ubxc::basic_string<char>& user,
                                          const ubxc::basic_string<char>& clientHost, int64_t clientPid,
                                          Cookie& cookie) {
    return registry().validateCookie(user, clientHost, clientPid, cookie.getHashedCookie());
}

void SessionCookieManager::ageCookies(unsigned olderThanSeconds) {
    registry().ageCookies(olderThanSeconds);
}

bool SessionCookieManager::updateLastConnectTime(const Cookie& cookie) {
    return registry().updateLastConnectTime(cookie.getHashedCookie());
}

bool SessionCookieManager::updateSessionEndTime(const char* hashedCookie) {
    // Takes the hash itself, so a session can be ended without the clear cookie.
    return registry().updateSessionEndTime(hashedCookie);
}

} // namespace Authentication::SessionCookie
