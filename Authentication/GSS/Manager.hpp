// The process-wide GSS manager: creates the one provider, keeps this host's
// names for the acceptor's principal lookup, gates operations on the
// provider's mechanisms and keeps each thread's delegated credential.
#pragma once

#include "Authentication/GSS/Provider.hpp"

namespace Authentication::GSS {

// This host's names for the acceptor's principal lookup.
using HostNames = ubxc::smart_ptr<ubxc::vector<ubxc::string>>;

class Manager {
public:
    static Manager* getInstance();

    ubxc::smart_ptr<Provider> getProvider() const { return m_pProvider; }
    // The provider's assigned mechanisms; null without a provider.
    OidSet getProvidedMechanisms();
    ubxc::smart_ptr<Name> createNameFromServicePrincipalName(const ubxc::string& spn, const Oid& type,
                                                             const Oid& mechanism, Error& gssError);
    ubxc::smart_ptr<Context> createInitiatorContext(const ubxc::smart_ptr<Name>& target, const Oid& mechanism,
                                                    int lifetime, Error& gssError);
    ubxc::smart_ptr<Context> createAcceptorContext(const ubxc::smart_ptr<Credential>& credential,
                                                   const Oid& mechanism, Error& gssError);
    ubxc::smart_ptr<Credential> createCredential(const ubxc::smart_ptr<Name>& targetName, int lifetime,
                                                 const OidSet& mechs, const unsigned int& usage, Error& gssError);
    ubxc::smart_ptr<Credential> createDelegateCredentialForUser(const ubxc::smart_ptr<Name>& userName, int lifetime,
                                                                const OidSet& mechs, const unsigned int& usage,
                                                                Error& gssError);
    void getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage, Error& gssError,
                                             ubxc::string& servicePrincipalName, ubxc::smart_ptr<Oid>& nameType);
    HostNames getHostnames() const;
    void setHostnames(const HostNames& hosts);

    // Imports token and installs it as the calling thread's delegated credential.
    ubxc::smart_ptr<DelegatedCredentialHandle> setDelegatedCredential(const OidSet& mechs, const unsigned int& usage,
                                                                      Error& gssError, const ubxc::string& token);
    // The calling thread's delegated credential (a counted reference), or empty.
    ubxc::smart_ptr<Credential> getDelegatedCredential();
    void cleanupDelegation();
    void exportDelegatedCredential(ubxc::string& credStr, Error& gssError);
    ubxc::smart_ptr<Context> getInitDelegationContext(const ubxc::string& service, const ubxc::string& host);
    ubxc::smart_ptr<DelegatedCredentialHandle> setupDelegationForUser(const ubxc::string& user, Error& gssError);

    // For the handle: the slot of the calling thread.
    // A handle for credential, installed for the calling thread; empty
    // (the shortage reported, the slot cleared) without memory for it.
    ubxc::smart_ptr<DelegatedCredentialHandle> installHandle(const ubxc::smart_ptr<Credential>& credential,
                                                             Error& gssError);
    static void installDelegation(DelegatedCredentialHandle* handle, const ubxc::smart_ptr<Credential>& credential);
    // Clears the calling thread's slot when it holds what handle installed:
    // a handle of an older delegation leaves a newer one in place, and a
    // null handle leaves it alone.
    static void releaseDelegation(const DelegatedCredentialHandle* handle);

    // A manager over a given provider (tests); the process-wide one uses the default.
    explicit Manager(const ubxc::smart_ptr<Provider>& provider) : m_pProvider(provider) {}

private:
    Manager();
    bool isAssigned(const Oid& mechanism);
    const Oid* firstAssigned(const OidSet& mechs);

    ubxc::smart_ptr<Provider> m_pProvider;
    HostNames m_pHostnames;
};

// The function table of the process-wide provider, or null.
GSS_API* callInterface();

} // namespace Authentication::GSS
