// Credentials: acquired for a name, imported from exported base16 text,
// made by impersonation or in-process constrained delegation, and the
// holder of one thread's delegated credential.
#pragma once

#include <memory>
#include <string>

#include "Authentication/GSS/Name.hpp"

namespace Authentication::GSS {

class Credential {
public:
    virtual std::shared_ptr<Name> getName(Error& gssError) = 0;
    virtual void exportCredential(std::string& credStr, Error& gssError) = 0;
    virtual ~Credential();
};

class CredentialGSSAPI : public Credential {
public:
    // Acquires a credential for targetName (its default when the name has no handle).
    CredentialGSSAPI(const std::shared_ptr<Name>& targetName, int lifetime, const OidSet& mechs,
                     const unsigned int& usage, Error& gssError);
    // Imports the base16 text of an exported credential.
    CredentialGSSAPI(const std::string& token, int lifetime, const OidSet& mechs, const unsigned int& usage,
                     Error& gssError);
    // Impersonation of userName on the strength of impersonator.
    CredentialGSSAPI(const std::shared_ptr<Credential>& impersonator, const std::shared_ptr<Name>& userName,
                     int lifetime, const OidSet& mechs, const unsigned int& usage, Error& gssError);
    // Constrained delegation: an in-process exchange from userCredential to
    // the impersonator's own name; keeps the delegated credential.
    CredentialGSSAPI(const std::shared_ptr<Credential>& impersonator, const std::shared_ptr<Credential>& userCredential,
                     int lifetime, const OidSet& mechs, const unsigned int& usage, Error& gssError);
    ~CredentialGSSAPI() override;

    std::shared_ptr<Name> getName(Error& gssError) override;
    void exportCredential(std::string& credStr, Error& gssError) override;
    gss_cred_id_t handle() const { return m_CredentialHandle; }

private:
    gss_cred_id_t m_CredentialHandle = nullptr;
};

// Upper-case base16 of the octets.
void encodeBase16(std::string& output, const unsigned char* input, size_t length);
// Appends the octets of the text; false for odd length or a non-hex character.
bool decodeBase16(const std::string& token, std::string& decoded);
bool decodeBase16Char(char c, unsigned char& value);

// One thread's delegated credential, installed in the manager's slot for
// the thread that creates it; cleanup (or destruction) clears that slot.
class DelegatedCredentialHandle {
public:
    explicit DelegatedCredentialHandle(const std::shared_ptr<Credential>& credential) : m_credential(credential) {}
    virtual ~DelegatedCredentialHandle();
    // Exports the credential; a successful export consumes it.
    void exportCredential(std::string& credStr, Error& gssError);
    void cleanup();
    std::shared_ptr<Credential> credential() const { return m_credential; }

private:
    std::shared_ptr<Credential> m_credential;
};

} // namespace Authentication::GSS
