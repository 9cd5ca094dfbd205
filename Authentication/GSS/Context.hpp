// Security contexts: one GSS-API token exchange, as initiator or acceptor.
#pragma once

#include "Authentication/GSS/Credential.hpp"

namespace Authentication::GSS {

class Context {
public:
    virtual bool initSecContext(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                Error& gssError) = 0;
    virtual bool acceptSecContext(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                                  Error& gssError) = 0;
    virtual bool isEstablished(Error& gssError) = 0;
    virtual ubxc::smart_ptr<Name> getSrcName(Error& gssError) = 0;
    virtual ~Context();

    // The service flags requested from the library (RFC 2744 GSS_C_*_FLAG);
    // the caller sets them before the first step.
    void setFlags(OM_uint32 flags) { m_Flags = flags; }
    void addFlags(OM_uint32 flags) { m_Flags |= flags; }
    OM_uint32 getFlags() const { return m_Flags; }
    // The flags the library granted at the last initiator step.
    OM_uint32 getReturnedFlags() const { return m_ReturnedFlags; }

protected:
    Oid m_Mechanism;
    ubxc::smart_ptr<Name> m_pTargetName;
    OM_uint32 m_Flags = 0;
    OM_uint32 m_ReturnedFlags = 0;
};

class ContextGSSAPI : public Context {
public:
    // Initiator toward target; a Kerberos 5 initiator takes the thread's
    // delegated credential, if any.
    ContextGSSAPI(const ubxc::smart_ptr<Name>& target, const Oid& mechanism, int lifetime, Error& gssError);
    // Acceptor with the service credential.
    ContextGSSAPI(const ubxc::smart_ptr<Credential>& credential, const Oid& mechanism, Error& gssError);
    ~ContextGSSAPI() override;

    bool initSecContext(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                        Error& gssError) override;
    bool acceptSecContext(const void* input, size_t inputLength, void*& output, size_t& outputLength,
                          Error& gssError) override;
    bool isEstablished(Error& gssError) override;
    ubxc::smart_ptr<Name> getSrcName(Error& gssError) override;

private:
    // The function table when a provider and a library context exist; else
    // reports GSS_S_CALL_INACCESSIBLE_READ and gives null.
    GSS_API* established(Error& gssError);
    // False, with the shortage reported, when m_Mechanism got no memory for
    // its copy of mechanism.
    bool copiedMechanism(const Oid& mechanism, Error& gssError);

    ubxc::smart_ptr<Credential> m_pCredential;
    gss_ctx_id_t m_ContextHandle = nullptr;
    bool m_isSpnego = false;
};

} // namespace Authentication::GSS
