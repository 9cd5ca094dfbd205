// Authentication::MethodGSS::AbstractGSSAcceptor: the server-side base of
// the acceptors that run a GSS-API exchange (the Kerberos method and raw
// SPNEGO). It establishes the accepting security context on first use with
// this host's default accept credential, reads the authenticated initiator's
// name out of the established context, and keeps the external name the
// server expects the client to prove.
//
// One acceptor serves one conversation on one thread; no lock.
#pragma once

#include "Authentication/Kerberos/MethodGSS.hpp"

namespace Authentication {

class MethodGSS::AbstractGSSAcceptor : public MethodGSS {
public:
    ~AbstractGSSAcceptor() override;
    // The external user name the client must prove; always true.
    bool setExternalName(const void* pData, size_t length) override;

    const ubxc::string& getExternalName() const { return m_ExternalName; }
    const ubxc::string& getUserFromGssContext() const { return m_UserFromGssContext; }

protected:
    explicit AbstractGSSAcceptor(ubxc::allocator& allocator);

    // Creates the accepting context once; true when it exists afterwards.
    bool establishContext();
    // Reads the initiator's name from the context into m_UserFromGssContext.
    bool retrieveUserFromGssContext();

    ubxc::string m_UserPrincipalName;
    ubxc::string m_UserFromGssContext;
    ubxc::string m_ExternalName;
};

// A block of the framework's allocator, returned there when it goes.
struct GssOutputBlock {
    void* data = nullptr;
    size_t length = 0;
    GssOutputBlock() = default;
    GssOutputBlock(const GssOutputBlock&) = delete;
    GssOutputBlock& operator=(const GssOutputBlock&) = delete;
    ~GssOutputBlock();
};

}  // namespace Authentication
