// The numbering of logon method types (also what Method::getType returns).
#pragma once

namespace Authentication {

enum MethodType {
    TypeNone = 0,
    TypePlain = 1,
    TypeSCRAMMD5 = 2,
    TypeSCRAMSHA256 = 3,
    TypeGSSAPI = 4,
    TypeSAML = 5,
    TypeQEVLogon = 6,
    TypeSessionCookie = 7,
    TypeX509Internal = 8,
    TypeSpnegoInternal = 9,
    TypeJWT = 10
};

} // namespace Authentication
