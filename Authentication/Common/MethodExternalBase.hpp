// The ticket logons (JWT, SAML, logon ticket): the ticket is sent with an
// empty logon name, the server answers with the user it maps the ticket
// to, and the CONNECT reply carries a session cookie. Each concrete method
// adds its type, names and ticket prefix; a ticket is offered only to the
// method whose prefix it carries.
#pragma once

#include "Authentication/Manager/SimpleMethod.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"

namespace Authentication {

class MethodExternalBase : public SimpleMethod {
public:
    static const char* internalStatusText(InternalStatus status);

    ~MethodExternalBase() override;

    void setClientHostName(const char* text) override;
    void setClientPid(const char* text) override;
    // The ticket; kept until replaced or destroyed, then wiped.
    bool setPlainVerifier(const void* data, size_t length) override;
    bool setPlainVerifier(const char* text) override;
    const unsigned char* getSessionCookieStr() const override;
    bool getSessionCookie(SessionCookie::Cookie& cookie) const override;
    bool verifyTicketPrefix() const override;
    virtual const char* getTicketPrefix() const = 0;

    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  Manager::Status& status) override;

protected:
    explicit MethodExternalBase(ubxc::allocator& allocator);

private:
    bool processAuthReply(const void* input, size_t inputLength);
    bool processConnectReply(const void* input, size_t inputLength);
    // Opens m_pInCodec over a reply of two fields naming this method.
    bool openOwnReply(const void* input, size_t inputLength);

    Common::Buffer m_ticket;
    ubxc::smart_ptr<Codec> m_pOutCodec;
    ubxc::smart_ptr<Codec> m_pInCodec;
    ubxc::string m_clientHostName;
    ubxc::string m_clientPid;
    SessionCookie::Cookie m_sessionCookie;
};

} // namespace Authentication
