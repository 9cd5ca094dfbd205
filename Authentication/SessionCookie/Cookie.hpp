// A session cookie (32 characters) and its hashed form (64 lower-case hex
// characters of its SHA-256). A plain value guarded by its holder; clear
// and destruction wipe both arrays, since the cookie logs a session on.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ubx/impl/memory.hpp"
#include "ubx/string.hpp"

namespace Authentication::SessionCookie {

class Cookie {
public:
    static constexpr size_t CookieLength = 32;
    static constexpr size_t HashedCookieLength = 64;

    Cookie();
    ~Cookie();
    Cookie(const Cookie&) = default;
    Cookie& operator=(const Cookie&) = default;

    char* getCookie() { return _cookie; }
    const char* getCookie() const { return _cookie; }
    char* getHashedCookie() { return _hashed_cookie; }
    const char* getHashedCookie() const { return _hashed_cookie; }
    // 32 when the first character is set, else 0.
    size_t getCookieLength() const { return _cookie[0] != 0 ? CookieLength : 0; }
    size_t getHashedCookieLength() const { return _hashed_cookie[0] != 0 ? HashedCookieLength : 0; }
    bool isCookieEmpty() const { return _cookie[0] == 0; }
    bool isHashedCookieEmpty() const { return _hashed_cookie[0] == 0; }
    // Wipes both forms.
    void clear();

private:
    char _cookie[CookieLength + 1];
    char _hashed_cookie[HashedCookieLength + 1];
};

// Fills cookies' hashed forms.
class SessionCookieManager {
public:
    explicit SessionCookieManager(ubxc::allocator& allocator) : m_Allocator(allocator) {}
    // The hashed form from the 32 cookie characters (empty or not).
    void hashCookie(Cookie& cookie);

    // The server side's registry over the installed catalog, by the hashed
    // cookie (SessionCookieRegistry.cpp). createCookie draws a new cookie;
    // the others answer false without a catalog.
    bool createCookie(Cookie& cookie);
    bool registerCookie(const ubxc::basic_string<char>& user, const ubxc::basic_string<char>& clientHost,
                        int64_t clientPid, Cookie& cookie);
    bool deregisterCookie(const Cookie& cookie);
    bool validateCookie(const ubxc::basic_string<char>& user, const ubxc::basic_string<char>& clientHost,
                        int64_t clientPid, Cookie& cookie);
    void ageCookies(unsigned olderThanSeconds);
    bool updateLastConnectTime(const Cookie& cookie);
    bool updateSessionEndTime(const char* hashedCookie);

private:
    ubxc::allocator& m_Allocator;
};

} // namespace Authentication::SessionCookie
