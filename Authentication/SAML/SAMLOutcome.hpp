// What a SAML logon learned: the checker's error codes, the attribute values
// of the assertion with their trace form, the authentication record the
// checker fills, and the outcome record that the SAML acceptor owns and the
// host reads after the logon.
#pragma once

#include "Authentication/Manager/Method.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace Authentication::SAML {

enum ErrorCode {
    ERR_SAML_AUTH_NONE = 0,
    ERR_SAML_AUTH_DISABLED = 1,
    ERR_SAML_AUTH_MALFORMED_XML = 2,
    ERR_SAML_AUTH_NO_SAML_SYNTAX = 3,
    ERR_SAML_AUTH_NO_XML_SIGNATURE = 4,
    ERR_SAML_AUTH_CRYPTO_INIT_FAILED = 5,
    ERR_SAML_AUTH_XML_SIGNATURE_NOT_VERIFIED = 6,
    ERR_SAML_AUTH_XML_SIGNATURE_INVALID = 7,
    ERR_SAML_AUTH_INTERNAL_ERROR = 8,
    ERR_SAML_AUTH_SAML_VERSION_NOT_SUPPORTED = 9,
    ERR_SAML_AUTH_NO_SAML_SUBJECT = 10,
    ERR_SAML_AUTH_SAML_SUBJECT_NOT_NAMEID = 11,
    ERR_SAML_AUTH_NAMEID_FORMAT_NOT_SUPPORTED = 12,
    ERR_SAML_AUTH_NO_BEARER_CONFIRMATION = 13,
    ERR_SAML_AUTH_MISSING_NOTONORAFTER = 14,
    ERR_SAML_AUTH_ASSERTION_NOT_YET_VALID = 15,
    ERR_SAML_AUTH_ASSERTION_EXPIRED = 16,
    ERR_SAML_AUTH_NO_CONDITIONS_FOUND = 17,
    ERR_SAML_AUTH_SUBJECT_EMPTY = 18,
    ERR_SAML_AUTH_USER_SAML_NOT_ENABLED = 19,
    ERR_SAML_AUTH_DB_USER_DOES_NOT_EXIST = 20,
    ERR_SAML_AUTH_PROVIDED_DB_USER_DOES_NOT_EXIST = 21,
    ERR_SAML_AUTH_SAML_PROVIDER_DOES_NOT_EXIST = 22,
    ERR_SAML_AUTH_NO_SAML_MAPPING = 23,
    ERR_SAML_AUTH_PROVIDED_ID_DOES_NOT_MATCH = 24,
    ERR_SAML_AUTH_UNSUPPORTED_FEATURE = 25,
    ERR_SAML_AUTH_SAML_PROTOCOL_MESSAGE_NOT_SUPPORTED = 26,
    ERR_SAML_AUTH_SAML_RESPONSE_STATUS_INVALID = 27,
    ERR_SAML_AUTH_ENCRYPTED_ASSERTIONS_NOT_SUPPORTED = 28,
    ERR_SAML_AUTH_UNEXPECTED_NO_OF_ASSERTIONS = 29,
    ERR_SAML_AUTH_UNEVALUATED_CONDITION = 30,
    ERR_SAML_AUTH_UNADDRESSED_AUDIENCE = 31,
    ERR_SAML_AUTH_ASSERTION_NOT_SIGNED = 32
};

// The values of one assertion attribute.
struct AttributeValues {
    using String = ubxc::basic_string<char>;
    explicit AttributeValues(ubxc::allocator& allocator) : type(allocator), values(allocator) {}

    String type;
    ubxc::vector<String> values;
};

// Trace form: "AttributeValues type: T, 2 values: a b \n".
ubxc::ostream& operator<<(ubxc::ostream& os, const AttributeValues& values);

// Filled by the SAML checker.
struct AuthenticationInfo {
    using String = ubxc::basic_string<char>;
    explicit AuthenticationInfo(ubxc::allocator& allocator);

    String internalUserName;
    String externalUserName;
    String identityProviderName;
    String entityId;
    String destinationURL;
    String sessionIndex;
    String responseId;
    String statusCode;
    String statusMessage;
    String nameIdFormat;
    String authnContext;
    bool dbUserExists;  // starts true
    String assertion;
    ubxc::map<String, ubxc::smart_ptr<AttributeValues>> userInfo;
    bool defaultConnectionAvailable;
};

}  // namespace Authentication::SAML

namespace Authentication {

class MethodSAMLInfo : public MethodInfo {
public:
    // The record's strings on the "Authentication" allocator.
    MethodSAMLInfo();
    ~MethodSAMLInfo() override;

    SAML::AuthenticationInfo& getAuthenticationInfo() { return m_info; }
    SAML::ErrorCode getErrorCode() const { return m_errorCode; }
    void setErrorCode(SAML::ErrorCode code) { m_errorCode = code; }
    // The checker's text, not copied.
    const char* getErrorMessage() const { return m_errorMessage; }
    void setErrorMessage(const char* text) { m_errorMessage = text; }

private:
    SAML::AuthenticationInfo m_info;
    SAML::ErrorCode m_errorCode;
    const char* m_errorMessage;
};

}  // namespace Authentication
