// The SAML attribute values, authentication and outcome records.
#include "Authentication/SAML/SAMLOutcome.hpp"

#include "Authentication/Common/Trace.hpp"
#include "ubx/ostream.hpp"

namespace Authentication::SAML {

// Writes attribute values for traces and sets the starting state of the two SAML records. A space
// follows each value, the last one too, so an empty list ends right after "values: ".
ubxc::ostream& operator<<(ubxc::ostream& os, const AttributeValues& values) {
    os << "AttributeValues type: " << values.type.c_str() << ", " << values.values.size()
       << " values: ";
    for (const AttributeValues::String& value : values.values) os << value.c_str() << ' ';
    os << '\n';
    return os;
}

// dbUserExists starts true, so a checker that finds no such user has to clear it.
AuthenticationInfo::AuthenticationInfo(ubxc::allocator& allocator)
    : internalUserName(allocator),
      externalUserName(allocator),
      identityProviderName(allocator),
      entityId(allocator),
      destinationURL(allocator),
      sessionIndex(allocator),
      responseId(allocator),
      statusCode(allocator),
      statusMessage(allocator),
      nameIdFormat(allocator),
      authnContext(allocator),
      dbUserExists(true),
      assertion(allocator),
      userInfo(allocator),
      defaultConnectionAvailable(false) {}

}  // namespace Authentication::SAML

namespace Authentication {

// A fresh record already reads ERR_SAML_AUTH_NONE with a null message, so that code alone does not
// show that a checker ran.
MethodSAMLInfo::MethodSAMLInfo()
    : m_info(Authentication::getAllocator()),
      m_errorCode(SAML::ERR_SAML_AUTH_NONE),
      m_errorMessage(nullptr) {}

MethodSAMLInfo::~MethodSAMLInfo() = default;

}  // namespace Authentication
