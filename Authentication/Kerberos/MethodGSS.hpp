// "GSS": the Kerberos 5 logon through the system's GSS-API library. The
// client asks for the service principal stating its own principal, runs
// the security context exchange toward the server it connected to (with
// mutual authentication) and receives a session cookie with the CONNECT
// reply.
#pragma once

#include "Authentication/Common/Token.hpp"
#include "Authentication/GSS/Context.hpp"
#include "Authentication/GSS/Error.hpp"
#include "Authentication/Manager/Method.hpp"

namespace Authentication {

extern const char METHOD_NAME_GSS[];
extern const char METHOD_VIEW_NAME_GSS[];

class MethodGSS : public Method {
public:
    enum InternalStatus {
        INITIAL = 0,
        REJECTED = 1,
        SERVICE_PRINCIPAL_NAME_REQUESTED = 2,
        CONTINUE = 3,
        COMPLETE = 4,
        ESTABLISHED = 5,
        AUTHENTICATED = 6,
        GSSERROR = 7
    };
    static const char* internalStatusText(InternalStatus status);

    class AbstractGSSInitiator;
    class Initiator;
    class AbstractGSSAcceptor;
    class Acceptor;
    class SpnegoInternalAcceptor;

    ~MethodGSS() override;
    MethodType getType() const override { return TypeGSSAPI; }
    const char* getMethodName() const override { return METHOD_NAME_GSS; }
    const char* getMethodNameForView() const override { return METHOD_VIEW_NAME_GSS; }
    bool isApplicableVerifier(const void*, size_t) override { return false; }
    bool isApplicableToken(const void* data, size_t length) override;
    bool isApplicableToken(const Common::Buffer& buffer) override {
        return isApplicableToken(buffer.m_pData, buffer.m_Length);
    }
    bool isCompleted() override { return m_InternalStatus == COMPLETE; }
    bool isAuthenticated() override { return m_InternalStatus == AUTHENTICATED; }
    void setClientHostName(const char* text) override;
    void setClientPid(const char* text) override;
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }
    bool setHashedVerifier(const void*, size_t) override { return true; }
    bool getHashedVerifier(void*&, size_t&) override { return false; }
    bool checkVerifier() override { return false; }
    bool setDatabaseName(const char*) override { return true; }
    bool setDatabaseName(const void*, size_t) override { return true; }
    bool setMechanism(const GSS::Oid& oid) override;
    void getError(ubxc::string& text) override;
    bool failedForShortage() const override { return m_Error.reportsShortage(); }

    InternalStatus getInternalStatus() const { return m_InternalStatus; }

protected:
    explicit MethodGSS(ubxc::allocator& allocator);

    // A token over field's bytes, read in place, positioned after its
    // mechanism; null unless the mechanism is this method's.
    ubxc::smart_ptr<Token> tokenOfOwnMechanism(const Common::Buffer& field);

    InternalStatus m_InternalStatus;
    ubxc::smart_ptr<Codec> m_pCodec;
    GSS::Error m_Error;
    ubxc::smart_ptr<GSS::Context> m_pContext;
    ubxc::smart_ptr<GSS::Oid> m_pMechanism;
    ubxc::string m_clientHostName;
    ubxc::string m_clientPid;
};

class MethodGSS::AbstractGSSInitiator : public MethodGSS {
public:
    bool setPlainVerifier(const void*, size_t) override { return true; }
    bool setPlainVerifier(const char*) override { return true; }
    // Creates the initiator context toward the service principal with the
    // flags of this logon; true when one exists.
    bool establishContext(const GSS::Oid& nameType, const ubxc::string& servicePrincipalName);
    // The flags the context asks the library for.
    unsigned int getRequestedFlags() const;

protected:
    explicit AbstractGSSInitiator(ubxc::allocator& allocator) : MethodGSS(allocator) {}

    ubxc::smart_ptr<GSS::Name> m_servicePrincipalName;
    bool m_delegation = false;
};

class MethodGSS::Initiator : public MethodGSS::AbstractGSSInitiator {
public:
    Initiator(const void* logonName, size_t length, ubxc::allocator& allocator);
    ~Initiator() override;
    // An exported credential (base16 text) to log on with; empty keeps the
    // default credential cache.
    bool setPlainVerifier(const void* data, size_t length) override;
    bool setPlainVerifier(const char* text) override;
    bool evaluate(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                  Manager::Status& status) override;
    const unsigned char* getSessionCookieStr() const override;

private:
    bool evaluateStep(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                      Manager::Status& status);
    bool initTokenCredential();
    void getClientName(ubxc::string& principalName, ubxc::smart_ptr<GSS::Oid>& nameType);
    bool createServicePrincipalNameRequest(ubxc::smart_ptr<Token>& token);
    bool parseInput(const void* input, size_t length, ubxc::smart_ptr<Token>& token, Token::Type& type);
    bool parseServicePrincipalNameReply(ubxc::smart_ptr<Token>& token, ubxc::string& logonName);
    bool createUnestablishedRequest(ubxc::smart_ptr<Token>& token, Manager::Status& status);
    bool processGssToken(ubxc::smart_ptr<Token>& token, Token::Type type, Manager::Status& status);
    bool createOutputToken(ubxc::smart_ptr<Token>& token, void*& output, size_t& outputLength,
                           Manager::Status& status);
    bool failure(Manager::Status& status);
    // Wipes and empties the verifier text.
    void wipeToken();
    // At full debug: the received session cookie's hashed form.
    void traceCookie();

    ubxc::string m_sessionCookie;
    ubxc::string m_token;
    ubxc::smart_ptr<GSS::DelegatedCredentialHandle> m_userCredential;
};

// Whether the GSS-API library offers Kerberos 5.
bool isKerberosAvailable();

} // namespace Authentication
