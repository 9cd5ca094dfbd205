// The session-cookie logon: a reconnect proves itself with the cookie of an
// earlier logon followed by the client identifier; the check is the server's.
#pragma once

#include "Authentication/Manager/SimpleMethod.hpp"

namespace Authentication {

class MethodSessionCookie : public SimpleMethod {
public:
    class Initiator;
    class Acceptor; // the server side's

    MethodType getType() const override { return TypeSessionCookie; }
    const char* getMethodName() const override { return "SessionCookie"; }
    const char* getMethodNameForView() const override { return "SESSIONCOOKIE"; }
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }

protected:
    explicit MethodSessionCookie(ubxc::allocator& allocator) : SimpleMethod(allocator) {}
};

class MethodSessionCookie::Initiator : public MethodSessionCookie {
public:
    // The logon name arrives later through setLogonName.
    Initiator(const void* logonName, size_t length, ubxc::allocator& allocator);
    ~Initiator() override;
    // The cookie followed by the client identifier; kept until destruction,
    // then wiped.
    bool setPlainVerifier(const void* data, size_t length) override;
    bool setPlainVerifier(const char* text) override;
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  Manager::Status& status) override;

private:
    Common::Buffer m_cookie;
};

} // namespace Authentication
