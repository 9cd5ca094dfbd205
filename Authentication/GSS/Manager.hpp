// The process-wide GSS manager: creates the one provider, keeps this host's
// names for the acceptor's principal lookup, gates operations on the
// provider's mechanisms and keeps each thread's delegated credential.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "Authentication/GSS/Provider.hpp"

namespace Authentication::GSS {

class Manager {
public:
    static Manager* getInstance();

    std::shared_ptr<Provider> getProvider() const { return m_pProvider; }
    // The provider's assigned mechanisms; null without a provider.
    OidSet getProvidedMechanisms();
    std::shared_ptr<Name> createNameFromServicePrincipalName(const std::string& spn, const Oid& type,
                                                             const Oid& mechanism, Error& gssError);
    std::shared_ptr<Context> createInitiatorContext(const std::shared_ptr<Name>& target, const Oid& mechanism,
                                                    int lifetime, Error& gssError);
    std::shared_ptr<Context> createAcceptorContext(const std::shared_ptr<Credential>& credential,
                                                   const Oid& mechanism, Error& gssError);
    std::shared_ptr<Credential> createCredential(const std::shared_ptr<Name>& targetName, int lifetime,
                                                 const OidSet& mechs, const unsigned int& usage, Error& gssError);
    std::shared_ptr<Credential> createDelegateCredentialForUser(const std::shared_ptr<Name>& userName, int lifetime,
                                                                const OidSet& mechs, const unsigned int& usage,
                                                                Error& gssError);
    void getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage, Error& gssError,
                                             std::string& servicePrincipalName, std::shared_ptr<Oid>& nameType);
    std::shared_ptr<std::vector<std::string>> getHostnames() const;
    void setHostnames(const std::shared_ptr<std::vector<std::string>>& hosts);

    // Imports token and installs it as the calling thread's delegated credential.
    std::shared_ptr<DelegatedCredentialHandle> setDelegatedCredential(const OidSet& mechs, const unsigned int& usage,
                                                                      Error& gssError, const std::string& token);
    // The calling thread's delegated credential (a counted reference), or empty.
    std::shared_ptr<Credential> getDelegatedCredential();
    void cleanupDelegation();
    void exportDelegatedCredential(std::string& credStr, Error& gssError);
    std::shared_ptr<Context> getInitDelegationContext(const std::string& service, const std::string& host);
    std::shared_ptr<DelegatedCredentialHandle> setupDelegationForUser(const std::string& user, Error& gssError);

    // For the handle: the slot of the calling thread.
    static void installDelegation(DelegatedCredentialHandle* handle, const std::shared_ptr<Credential>& credential);

    // A manager over a given provider (tests); the process-wide one uses the default.
    explicit Manager(std::shared_ptr<Provider> provider) : m_pProvider(std::move(provider)) {}

private:
    Manager();
    bool isAssigned(const Oid& mechanism);
    const Oid* firstAssigned(const OidSet& mechs);

    std::shared_ptr<Provider> m_pProvider;
    std::shared_ptr<std::vector<std::string>> m_pHostnames;
};

// The function table of the process-wide provider, or null.
GSS_API* callInterface();

} // namespace Authentication::GSS
