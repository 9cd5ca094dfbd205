// The session cookie value and its hashed form.
#include "Authentication/SessionCookie/Cookie.hpp"

#include "Authentication/Common/Buffer.hpp"
#include "Crypto/Primitive/MAC.hpp"

namespace Authentication::SessionCookie {

// All characters zero: a cookie shorter than an array is read as text.
Cookie::Cookie() : _cookie{}, _hashed_cookie{} {}

Cookie::~Cookie() { clear(); }

void Cookie::clear() {
    Common::wipeBytes(_cookie, sizeof _cookie);
    Common::wipeBytes(_hashed_cookie, sizeof _hashed_cookie);
}

void SessionCookieManager::hashCookie(Cookie& cookie) {
    Crypto::Primitive::SHA256 sha(m_Allocator);
    unsigned char digest[32];
    sha.initialize();
    sha.update(cookie.getCookie(), Cookie::CookieLength);
    sha.final(digest, sizeof digest);
    static const char hex[] = "0123456789abcdef";
    char* out = cookie.getHashedCookie();
    for (size_t i = 0; i < sizeof digest; ++i) {
        out[2 * i] = hex[digest[i] >> 4];
        out[2 * i + 1] = hex[digest[i] & 15];
    }
    out[Cookie::HashedCookieLength] = 0;
    Common::wipeBytes(digest, sizeof digest);
}

} // namespace Authentication::SessionCookie
