// Authentication::MethodGSS::Acceptor: the server half of the "GSS" logon
// (Kerberos 5 through the GSS-API). The client first asks for the service
// principal name stating the principal it will prove, which must be the
// external name the server expects; then context tokens are accepted until
// the context is established and the authenticated principal equals both;
// the established request is answered with the connect reply, which carries
// a new session cookie when the configuration asks for one and the catalog
// registered it. Principals are compared without regard to ASCII case.
//
// One acceptor serves one conversation on one thread; no lock.
#pragma once

#include "Authentication/Common/Token.hpp"
#include "Authentication/Kerberos/GSSAcceptorBase.hpp"
#include "Authentication/SessionCookie/Cookie.hpp"

namespace Authentication {

class MethodGSS::Acceptor : public MethodGSS::AbstractGSSAcceptor {
public:
    // With the Kerberos 5 mechanism and no cookie.
    explicit Acceptor(ubxc::allocator& allocator);
    ~Acceptor() override;

    // One step; the reply lives in the acceptor until its next payload.
    bool evaluate(const void* inputData, size_t inputLength, void*& outputData,
                  size_t& outputLength, Manager::Status& status) override;
    // The user principal name of a service principal name request offer.
    bool parseExternalName(const Common::Buffer& token, ubxc::string& name) override;

protected:
    // Removes every backslash that stands right before an at sign.
    static void unEscapeUsername(ubxc::string& name);

private:
    bool evaluateStep(const void* inputData, size_t inputLength, void*& outputData, size_t& outputLength,
                      Manager::Status& status);
    bool parseInputData(const void* inputData, size_t inputLength, ubxc::smart_ptr<Token>& token);
    bool checkUserPrincipalName(ubxc::smart_ptr<Token>& token);
    bool createServicePrincipalNameReply(ubxc::smart_ptr<Token>& token);
    void getServicePrincipalName(ubxc::string& name, ubxc::smart_ptr<GSS::Oid>& nameType);
    bool processGssToken(ubxc::smart_ptr<Token>& token, Token::Type requestType);
    bool validateAuthenticatedUserAgainstExternalUser();
    bool createConnectReply(ubxc::smart_ptr<Token>& token);
    bool createOutputData(ubxc::smart_ptr<Token>& token, void*& outputData, size_t& outputLength,
                          Manager::Status& status);
    // The mechanism's dotted text, written as a token's first field.
    bool writeMechanism(ubxc::smart_ptr<Token>& token);
    bool endInError(Manager::Status& status);

    SessionCookie::Cookie m_sessionCookie;
};

}  // namespace Authentication
