// One session-cookie record of the catalog, as the catalog lists it for
// ageing: the hashed cookie, its user and its time stamps.
#pragma once

#include <cstdint>

namespace Authentication::SessionCookie {

// Times are whole seconds since 1970 on the local system clock; 0 means
// "not set".
struct cookieStruct {
    char cookie[65];       // 64 lower-case hexadecimal digits of the SHA-256 and a terminator
    int64_t user_oid;      // the user's object id in the catalog
    uint64_t createTime;   // when the cookie was registered
    uint64_t lastConnect;  // last logon with the cookie
    uint64_t sessionEnd;   // end of the last session that used the cookie
};

} // namespace Authentication::SessionCookie
