// The JWT authentication and outcome records.
#include "Authentication/JWT/JWTOutcome.hpp"

#include "Authentication/Common/Trace.hpp"

namespace Authentication::JWT {

// Starts both records empty, with the strings and the map on one allocator. A fresh outcome
// already reads ERR_JWT_AUTH_NONE while dbUserExists is false, so that code alone does not show
// that a logon passed.
AuthenticationInfo::AuthenticationInfo(ubxc::allocator& allocator)
    : lastErrorMessage(allocator),
      internalUserName(allocator),
      externalUserName(allocator),
      dbUserExists(false),
      jwtPayload(allocator),
      userInfo(allocator) {}

}  // namespace Authentication::JWT

namespace Authentication {

MethodJWTInfo::MethodJWTInfo()
    : m_info(Authentication::getAllocator()),
      m_errorCode(JWT::ERR_JWT_AUTH_NONE),
      m_errorMessage(nullptr) {}

MethodJWTInfo::~MethodJWTInfo() = default;

}  // namespace Authentication
