// What a JWT logon learned: the checker's error codes, the authentication
// record the checker fills, and the outcome record that the JWT acceptor
// owns and the host reads after the logon.
#pragma once

#include "Authentication/Manager/Method.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/string.hpp"

namespace Authentication::JWT {

enum ErrorCode {
    ERR_JWT_AUTH_NONE = 0,
    ERR_JWT_AUTH_DISABLED = 1,
    ERR_JWT_AUTH_MALFORMED_JSON = 2,
    ERR_JWT_AUTH_NO_JSON_SYNTAX = 3,
    ERR_JWT_AUTH_NO_JWT_STORE = 4,
    ERR_JWT_AUTH_CRYPTO_INIT_FAILED = 5,
    ERR_JWT_AUTH_JWT_SIGNATURE_NOT_VERIFIED = 6,
    ERR_JWT_AUTH_JWT_SIGNATURE_INVALID = 7,
    ERR_JWT_AUTH_INTERNAL_ERROR = 8,
    ERR_JWT_AUTH_JWT_VERSION_NOT_SUPPORTED = 9,
    ERR_JWT_AUTH_NO_USER_ATTRIBUTE = 10,
    ERR_JWT_AUTH_USER_ATTRIBUTE_NOT_FOUND = 11,
    ERR_JWT_AUTH_NOT_YET_VALID = 12,
    ERR_JWT_AUTH_EXPIRED = 13,
    ERR_JWT_AUTH_USER_JWT_NOT_ENABLED = 14,
    ERR_JWT_AUTH_DB_USER_DOES_NOT_EXIST = 15,
    ERR_JWT_AUTH_PROVIDED_DB_USER_DOES_NOT_EXIST = 16,
    ERR_JWT_AUTH_JWT_PROVIDER_DOES_NOT_EXIST = 17,
    ERR_JWT_AUTH_NO_JWT_MAPPING = 18,
    ERR_JWT_AUTH_PROVIDED_ID_DOES_NOT_MATCH = 19,
    ERR_JWT_AUTH_UNSUPPORTED_FEATURE = 20,
    ERR_JWT_AUTH_UNEVALUATED_CONDITION = 21,
    ERR_JWT_AUTH_UNADDRESSED_AUDIENCE = 22,
    ERR_JWT_AUTH_NOT_SIGNED = 23,
    ERR_JWT_AUTH_ISS_ATTRIBUTE_NOT_FOUND = 24,
    ERR_JWT_AUTH_CATALOG_NOT_AVAILABLE = 25
};

// Filled by the JWT checker.
struct AuthenticationInfo {
    using String = ubxc::basic_string<char>;
    explicit AuthenticationInfo(ubxc::allocator& allocator);

    String lastErrorMessage;
    String internalUserName;  // the database user
    String externalUserName;  // the identity inside the token
    bool dbUserExists;
    String jwtPayload;
    ubxc::map<String, String> userInfo;
};

}  // namespace Authentication::JWT

namespace Authentication {

class MethodJWTInfo : public MethodInfo {
public:
    // The record's strings on the "Authentication" allocator.
    MethodJWTInfo();
    ~MethodJWTInfo() override;

    JWT::AuthenticationInfo& getAuthenticationInfo() { return m_info; }
    JWT::ErrorCode getErrorCode() const { return m_errorCode; }
    void setErrorCode(JWT::ErrorCode code) { m_errorCode = code; }
    // The checker's text, not copied.
    const char* getErrorMessage() const { return m_errorMessage; }
    void setErrorMessage(const char* text) { m_errorMessage = text; }

private:
    JWT::AuthenticationInfo m_info;
    JWT::ErrorCode m_errorCode;
    const char* m_errorMessage;
};

}  // namespace Authentication
