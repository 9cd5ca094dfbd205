// The GSS provider: the one place that opens the system's GSS-API library,
// fills the function table, answers which mechanisms it implements and
// creates names, contexts and credentials over it.
#pragma once

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Context.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/string.hpp"

namespace Authentication::GSS {

class DelegatedCredentialHandle;

class Provider {
public:
    virtual ~Provider();
    virtual ubxc::smart_ptr<Name> createNameFromServicePrincipalName(const ubxc::string& spn, const Oid& type,
                                                                     const Oid& mechanism, Error& gssError) = 0;
    virtual void getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage,
                                                     Error& gssError, ubxc::string& servicePrincipalName,
                                                     ubxc::smart_ptr<Oid>& nameType) = 0;
    virtual ubxc::smart_ptr<Credential> createCredential(const ubxc::smart_ptr<Name>& targetName, int lifetime,
                                                         const OidSet& mechs, const unsigned int& usage,
                                                         Error& gssError) = 0;
    virtual ubxc::smart_ptr<Credential> createDelegateCredentialForUser(const ubxc::smart_ptr<Name>& userName,
                                                                        int lifetime, const OidSet& mechs,
                                                                        const unsigned int& usage,
                                                                        Error& gssError) = 0;
    virtual ubxc::smart_ptr<Credential> createDelegateCredentialFromToken(const ubxc::string& token,
                                                                          const OidSet& mechs,
                                                                          const unsigned int& usage,
                                                                          Error& gssError) = 0;
    virtual ubxc::smart_ptr<Context> createInitiatorContext(const ubxc::smart_ptr<Name>& target, const Oid& mechanism,
                                                            int lifetime, Error& gssError) = 0;
    virtual ubxc::smart_ptr<Context> createAcceptorContext(const ubxc::smart_ptr<Credential>& credential,
                                                           const Oid& mechanism, Error& gssError) = 0;
    virtual void getDisplayStatusMinor(const Oid* mechanism, uint32_t status, ubxc::string& text) = 0;
    virtual void getDisplayStatusMajor(const Oid* mechanism, uint32_t status, ubxc::string& text) = 0;
    virtual OidSet getAssignedMechs() = 0;
    virtual ubxc::smart_ptr<Context> getInitDelegationContext(const ubxc::string& service, const ubxc::string& host) = 0;

    // A provider over the library file pName, restricted to pMechanism when
    // given; empty on every failure.
    static ubxc::smart_ptr<Provider> createProvider(const char* pName, const Oid* pMechanism, Error& gssError);
    // Kerberos 5 over the system library: "libgssapi_krb5.so.2", else the bare name.
    static ubxc::smart_ptr<Provider> createDefaultProvider(Error& gssError);

    // The function table; only a loaded provider is ever handed out.
    GSS_API* table() const { return m_pCallInterface; }

protected:
    GSS_API* m_pCallInterface = nullptr;
};

class ProviderGSSAPI : public Provider {
public:
    ProviderGSSAPI(const char* pName, Error& gssError);
    ProviderGSSAPI(const char* pName, const Oid* pMechanism, Error& gssError);
    ~ProviderGSSAPI() override;

    ubxc::smart_ptr<Name> createNameFromServicePrincipalName(const ubxc::string& spn, const Oid& type,
                                                             const Oid& mechanism, Error& gssError) override;
    void getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage, Error& gssError,
                                             ubxc::string& servicePrincipalName,
                                             ubxc::smart_ptr<Oid>& nameType) override;
    ubxc::smart_ptr<Credential> createCredential(const ubxc::smart_ptr<Name>& targetName, int lifetime,
                                                 const OidSet& mechs, const unsigned int& usage,
                                                 Error& gssError) override;
    ubxc::smart_ptr<Credential> createDelegateCredentialForUser(const ubxc::smart_ptr<Name>& userName, int lifetime,
                                                                const OidSet& mechs, const unsigned int& usage,
                                                                Error& gssError) override;
    ubxc::smart_ptr<Credential> createDelegateCredentialFromToken(const ubxc::string& token, const OidSet& mechs,
                                                                  const unsigned int& usage,
                                                                  Error& gssError) override;
    ubxc::smart_ptr<Context> createInitiatorContext(const ubxc::smart_ptr<Name>& target, const Oid& mechanism,
                                                    int lifetime, Error& gssError) override;
    ubxc::smart_ptr<Context> createAcceptorContext(const ubxc::smart_ptr<Credential>& credential,
                                                   const Oid& mechanism, Error& gssError) override;
    void getDisplayStatusMinor(const Oid* mechanism, uint32_t status, ubxc::string& text) override;
    void getDisplayStatusMajor(const Oid* mechanism, uint32_t status, ubxc::string& text) override;
    OidSet getAssignedMechs() override;
    ubxc::smart_ptr<Context> getInitDelegationContext(const ubxc::string& service, const ubxc::string& host) override;

    // Opens the library (unless this provider has it open) and fills the
    // function table (unless it is filled); a library that lacks a required
    // entry leaves no table.
    bool loadLibrary(Error& gssError);
    bool releaseLibrary(Error& gssError);
    // What the library implements; null only when there was no memory for
    // the copy.
    OidSet getImplementedMechs(Error& gssError);
    bool isLoaded() const { return m_LibraryHandle != nullptr && m_pCallInterface != nullptr; }
    // The canonical name of host (IPv4 resolver); false when it does not resolve.
    static bool getCanonicalHostname(const ubxc::string& host, ubxc::string& cname);
    // Trace texts of library descriptors: "NULL", or "lgth:" with the octet
    // count and each octet in base 2; a set as "set lgth:" and its members.
    static ubxc::string& printOIDDesc(const gss_OID_desc* oid, ubxc::string& res, ubxc::allocator& alloc);
    static ubxc::string& printOIDSetDesc(const gss_OID_set_desc* set, ubxc::string& res, ubxc::allocator& alloc);

private:
    // Loads the library and fixes the assigned mechanisms (all implemented
    // ones without pMechanism).
    void open(const char* pName, const Oid* pMechanism, Error& gssError);
    // Looks the entries up in the open library; false at the first required
    // one it lacks.
    bool fillTable(GSS_API& table);
    // SPNEGO (unless mechanism is SPNEGO), then mechanism; false without memory.
    bool assignMechanism(const Oid& mechanism);
    void displayStatus(const Oid* mechanism, uint32_t status, int type, ubxc::string& text);
    // The acceptor credential of this host's principal, or empty; a lookup
    // that could not run for want of memory sets *shortOfMemory as well.
    ubxc::smart_ptr<Credential> findHostCredential(const OidSet& mechs, const unsigned int& usage, Error& gssError,
                                                   bool* shortOfMemory = nullptr);

    OidSet m_pAssignedMechs;
    bool m_UnloadLibraryOnRelease = true;
    // The principal found per credential usage (0 both, 1 initiate, 2 accept),
    // guarded by m_rwlock.
    static constexpr unsigned int kCachedUsages = 3;
    ubxc::smart_ptr<Name> m_pDefaultName[kCachedUsages];
    Synchronization::ReadWriteLock m_rwlock{"Authentication/GSS/Provider", ubxc::vola_component(7)};
    void* m_LibraryHandle = nullptr;
    ubxc::string m_LibraryName{getAllocator()};
};

} // namespace Authentication::GSS
