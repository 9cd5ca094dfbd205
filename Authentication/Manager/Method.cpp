// The logon method base: logon name handling and the two-field reply check.
#include "Authentication/Manager/Method.hpp"

#include <cstring>

#include "Authentication/Common/Trace.hpp"

namespace Authentication {

MethodInfo::~MethodInfo() = default;

Method::Method(ubxc::allocator& allocator)
    : m_pNext(nullptr), m_Allocator(allocator), m_pInfo(nullptr), m_LogonName(allocator) {}

Method::~Method() = default;

bool Method::setLogonName(const void* data, size_t length) {
    if (data == nullptr || length == 0) return false;
    const char* text = static_cast<const char*>(data);
    if (m_LogonName.size() == 0) {
        m_LogonName.assign(text, length);
        AUTH_TRACE(Trace_Debug, "set logon name=", m_LogonName.c_str());
        return true;
    }
    ubxc::string offered(text, length, m_Allocator);
    AUTH_TRACE(Trace_Debug, "comparing logon name=", offered.c_str(), " with existing logon name=",
               m_LogonName.c_str());
    return Common::Buffer(m_LogonName.data(), m_LogonName.size()).equals(data, length);
}

bool Method::setLogonName(const char* text) { return setLogonName(text, text ? std::strlen(text) : 0); }

bool Method::setLogonName(const ubxc::string& name) { return setLogonName(name.data(), name.size()); }

void Method::getLogonName(ubxc::string& name) const { name.assign(m_LogonName); }

bool Method::compareIgnoreCase(const ubxc::string& a, const ubxc::string& b) {
    return Common::Buffer(a.data(), a.size()).equals(Common::Buffer(b.data(), b.size()), false);
}

bool Method::isTwoFieldPayloadForThisMethod(const void* data, size_t length) {
    // Read in place, without memory of its own: a copy that found none would
    // answer "not this method", and the manager would hand the offer on.
    if (data == nullptr || length == 0 || !Codec::validateInputData(data, length)) return false;
    const auto* bytes = static_cast<const unsigned char*>(data);
    unsigned int count = 0;
    if (!CodecSQL::decodeParameterCount(bytes, count) || count != 2) return false;
    const unsigned char* name = bytes + 2;
    size_t nameLength = 0;
    if (!CodecSQL::extractLength(name, length - 2, nameLength)) return false;
    return Common::Buffer(name, nameLength).equals(getMethodName());
}

} // namespace Authentication
