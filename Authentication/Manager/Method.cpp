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
    if (data == nullptr || length == 0) return false;
    ubxc::smart_ptr<Codec> payload = Codec::create(m_Allocator);
    if (!payload->assign(data, length)) return false;
    if (payload->getParameterCount() != 2) return false;
    Common::Buffer name;
    if (!payload->getParameter(name)) return false;
    return name.equals(getMethodName());
}

} // namespace Authentication
