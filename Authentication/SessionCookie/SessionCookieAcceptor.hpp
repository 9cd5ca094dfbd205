// Authentication::MethodSessionCookie::Acceptor: the server half of the
// session-cookie logon. The authentication request carries the 32 cookie
// characters and the client id "pid@host"; it is accepted when the cookie's
// hash is registered for the injected logon name and that connection and
// has not expired. The connect request stamps the cookie's last connect.
// Every failure looks the same to the client; the reason goes to the trace.
#pragma once

#include "Authentication/SessionCookie/MethodSessionCookie.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"

namespace Authentication {

class MethodSessionCookie::Acceptor : public MethodSessionCookie {
public:
    explicit Acceptor(ubxc::allocator& allocator);
    ~Acceptor() override;

    bool evaluate(const void* inputData, size_t inputLength, void*& outputData, size_t& outputLength,
                  Manager::Status& out_status) override;

    // Splits the request's cookie field; false unless it holds exactly 32
    // cookie characters, then the process id up to the first "@" at or after
    // position 32, then the host.
    bool parseAuthRequest(const void* inputData, size_t inputLength, ubxc::basic_string<char>& clientCookie,
                          ubxc::basic_string<char>& clientPid, ubxc::basic_string<char>& clientHostname);
    bool handleAuthRequest(const void* inputData, size_t inputLength);
    bool handleConnectRequest();

private:
    bool writeReply();

    SessionCookie::Cookie m_sessionCookie;
};

} // namespace Authentication
