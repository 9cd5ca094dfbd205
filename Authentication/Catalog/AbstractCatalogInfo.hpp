// The catalog interface of the acceptor side and its process-wide slot: the
// hosting server installs its user and session-cookie catalog here, and the
// acceptors reach it only through this interface.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Authentication/SessionCookie/CookieRecord.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/string.hpp"

namespace Authentication::Catalog {

// The host's catalog. Every bool result means success or a yes answer. The
// implementation serialises its own records: the acceptors call it from any
// thread without a lock. Cookies are only ever passed in hashed form.
class AbstractCatalogInfo {
public:
    using String = ubxc::basic_string<char>;

    virtual ~AbstractCatalogInfo();

    virtual bool isCatalogAvailable() = 0;
    virtual bool isUserValid(const String& user) = 0;
    virtual bool updateSessionCookies() = 0;
    virtual bool searchAllCookies(ubxc::vector<SessionCookie::cookieStruct>& cookies) = 0;
    virtual bool getCookieInfo(const char* hashedCookie, String& user, String& host, int64_t& clientPid,
                               uint64_t& lastConnect, uint64_t& sessionEnd) = 0;
    virtual bool addCookie(const String& user, const String& host, int64_t clientPid, const char* hashedCookie) = 0;
    virtual bool removeCookie(const char* hashedCookie) = 0;
    virtual bool updateCookieLastConnectTime(const char* hashedCookie) = 0;
    virtual bool updateCookieSessionEndTime(const char* hashedCookie) = 0;
    // Upper case in place.
    virtual void upperString(String& text) = 0;
    virtual bool getX509UserMapping(const String& subject, const String& issuer, String& user) = 0;
    virtual bool isX509Activated(const String& user) = 0;
    virtual bool isQevLogonTicketActivated(const String& user) = 0;
    virtual bool isAssertionTicketActivated(const String& user) = 0;
    virtual bool getUserFromEMail(const String& email, String& user) = 0;
    virtual bool isJWTActivated(const String& user) = 0;
    virtual bool getJWTProviderAndUsernameClaim(const String& issuer, String& claim, int64_t& providerId) = 0;
    virtual bool getJWTMapping(int64_t providerId, const String& externalName, String& user) = 0;
    virtual void getPasswordLayoutInfo(size_t& layout) = 0;
    // When the cookie was registered (seconds since 1970): the registry
    // refuses a cookie older than the configured maximum lifetime.
    virtual bool getCookieCreateTime(const char* hashedCookie, uint64_t& createTime) = 0;

    // The installed catalog, or null when the host has installed none.
    static AbstractCatalogInfo* getInstance();
    // Takes ownership of handle, allocated from alloc; the catalog held
    // before is destroyed and freed with its own allocator. Installing the
    // catalog already held changes nothing. Call while no logon runs.
    static void setCatalogInfoHandle(AbstractCatalogInfo* handle, ubxc::allocator& alloc);
    // Empties the slot and destroys the catalog it held.
    static void resetCatalogInfoHandle();
};

} // namespace Authentication::Catalog
