// Authentication::Manager::Acceptor: the server half of one logon
// conversation. It builds the list of method acceptors that the
// configuration marks active, takes each request of the client, hands the
// initial offers to the first acceptor that accepts one, runs the follow-up
// and connect requests through that acceptor, and exposes the replies, the
// logon name, the external names the client presented and the client's
// operating-system user.
//
// Calling order: initialize; per request setInputToken, then (first request)
// getExternalNames, setExternalName, setLogonName, setHashedVerifier, then
// evaluate or evaluateConnectRequest, then getOutputToken; at the end
// isAuthenticated and getLogonName. One conversation on one thread; no lock.
#pragma once

#include "Authentication/Manager/Manager.hpp"
#include "ubx/ext/vector.hpp"

namespace Authentication {

class Manager::Acceptor : public Manager {
public:
    using String = ubxc::basic_string<char>;

    Acceptor(ubxc::allocator& allocator, bool qevLogonForcedActivation);
    ~Acceptor() override;

    bool initialize(bool unused) override;
    Type getType() const override { return TypeAcceptor; }
    bool isAuthenticated() override;

    bool setInputToken(const void* inputData, size_t inputLength);
    // The number of collected external names; when not 0, names becomes a
    // copy of them.
    size_t getExternalNames(ubxc::vector<String>& names);
    bool setExternalName(const void* data, size_t length);
    bool setHashedVerifier(const void* pData, size_t length);
    bool evaluate(Status& status);
    bool evaluateConnectRequest(Status& status, const char* clientOsUserName, const char* clientHostName,
                                const char* clientPid);
    // The reply of the last evaluation; owned by the method acceptor that
    // made it, valid until that acceptor is next handed a payload.
    bool getOutputToken(void*& outputData, size_t& outputLength);
    const String& getClientOsUserName() const { return m_ClientOsUserName; }

private:
    bool beforeFirstRequest() const;
    // Splits the request into the logon name and the offers; false when it
    // is refused.
    bool takeRequest(const void* inputData, size_t inputLength);
    // Reads the external names of the offers in the payload; false when the
    // payload cannot be copied for that.
    bool collectExternalNames();
    bool evaluateInitialRequest(Status& status);
    bool evaluateFollowUpRequest(Status& status);
    void takeOverLogonName(Method& method);
    void settleAfterInitialRequest(Method& method, Status status);

    String m_ClientHostName;
    String m_ClientPid;
    String m_ClientOsUserName;
    ubxc::vector<String> m_ExternalNames;
    bool m_QevLogonForcedActivation;
};

} // namespace Authentication
