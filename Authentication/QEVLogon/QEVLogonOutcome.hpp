// What a logon-ticket logon learned: the ticket manager's error codes, the
// authentication record it fills, and the outcome record that the
// logon-ticket acceptor owns and the host reads after the logon.
#pragma once

#include "Authentication/Manager/Method.hpp"
#include "Authentication/QEVLogon/MethodQEVLogon.hpp"
#include "ubx/string.hpp"

namespace Authentication::QEVLogon {

enum ErrorCode { OK = 0, FAILURE = 1 };

// Filled by the logon-ticket manager.
struct AuthenticationInfo {
    using String = ubxc::basic_string<char>;
    explicit AuthenticationInfo(ubxc::allocator& allocator)
        : username(allocator), systemId(allocator), client(allocator), dbUserExists(false) {}

    String username;
    String systemId;
    String client;
    bool dbUserExists;
};

}  // namespace Authentication::QEVLogon

namespace Authentication {

class MethodQEVLogonInfo : public MethodInfo {
public:
    // The message on allocator, the record's strings on "Authentication".
    explicit MethodQEVLogonInfo(ubxc::allocator& allocator);
    ~MethodQEVLogonInfo() override;

    QEVLogon::AuthenticationInfo& getAuthenticationInfo() { return m_info; }
    QEVLogon::ErrorCode getErrorCode() const { return m_errorCode; }
    void setErrorCode(QEVLogon::ErrorCode code) { m_errorCode = code; }
    QEVLogon::LogonType getTicketType() const { return m_assertionType; }
    void setTicketType(QEVLogon::LogonType type) { m_assertionType = type; }
    const char* getErrorMessage() const { return m_errorMessage.c_str(); }
    // The manager writes its message here.
    ubxc::basic_string<char>& getErrorMessageRef() { return m_errorMessage; }
    // Copies the text; null empties the message.
    void setErrorMessage(const char* text);

private:
    QEVLogon::ErrorCode m_errorCode;
    QEVLogon::LogonType m_assertionType;
    QEVLogon::AuthenticationInfo m_info;
    ubxc::basic_string<char> m_errorMessage;
    ubxc::allocator& m_alloc;
};

}  // namespace Authentication
