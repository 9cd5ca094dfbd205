// The logon-ticket outcome record.
#include "Authentication/QEVLogon/QEVLogonOutcome.hpp"

#include "Authentication/Common/Trace.hpp"

namespace Authentication {

// Starts the record as FAILURE with an empty message, so a logon that stops before the ticket
// manager sets a code does not read as a success.
MethodQEVLogonInfo::MethodQEVLogonInfo(ubxc::allocator& allocator)
    : m_errorCode(QEVLogon::FAILURE),
      m_assertionType(QEVLogon::QEVLOGON),
      m_info(Authentication::getAllocator()),
      m_errorMessage(allocator),
      m_alloc(allocator) {}

MethodQEVLogonInfo::~MethodQEVLogonInfo() = default;

void MethodQEVLogonInfo::setErrorMessage(const char* text) {
    if (text == nullptr)
        m_errorMessage.clear();
    else
        m_errorMessage.assign(text);
}

}  // namespace Authentication
