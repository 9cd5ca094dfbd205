// Credentials: acquired for a name, imported from exported base16 text,
// made by impersonation or in-process constrained delegation, and the
// holder of one thread's delegated credential.
#pragma once

#include "Authentication/GSS/Name.hpp"

namespace Authentication::GSS {

class Credential {
public:
    virtual ubxc::smart_ptr<Name> getName(Error& gssError) = 0;
    virtual void exportCredential(ubxc::string& credStr, Error& gssError) = 0;
    virtual ~Credential();
};

class CredentialGSSAPI : public Credential {
public:
    // Acquires a credential for targetName (its default when the name has no handle).
    CredentialGSSAPI(const ubxc::smart_ptr<Name>& targetName, int lifetime, const OidSet& mechs,
                     const unsigned int& usage, Error& gssError);
    // Imports the base16 text of an exported credential.
    CredentialGSSAPI(const ubxc::string& token, int lifetime, const OidSet& mechs, const unsigned int& usage,
                     Error& gssError);
    // Impersonation of userName on the strength of impersonator.
    CredentialGSSAPI(const ubxc::smart_ptr<Credential>& impersonator, const ubxc::smart_ptr<Name>& userName,
                     int lifetime, const OidSet& mechs, const unsigned int& usage, Error& gssError);
    // Constrained delegation: an in-process exchange from userCredential to
    // the impersonator's own name; keeps the delegated credential.
    CredentialGSSAPI(const ubxc::smart_ptr<Credential>& impersonator, const ubxc::smart_ptr<Credential>& userCredential,
                     int lifetime, const OidSet& mechs, const unsigned int& usage, Error& gssError);
    ~CredentialGSSAPI() override;

    ubxc::smart_ptr<Name> getName(Error& gssError) override;
    void exportCredential(ubxc::string& credStr, Error& gssError) override;
    gss_cred_id_t handle() const { return m_CredentialHandle; }

private:
    // Whether the borrowed set of mechs found no memory: the library would
    // read the missing set as its default mechanisms and acquire for those.
    // Reports the shortage when so.
    static bool setShortOfMemory(GssMechSet& set, const OidSet& mechs, Error& gssError);

    gss_cred_id_t m_CredentialHandle = nullptr;
};

// Upper-case base16 of the octets; ubxc::bad_alloc propagates, and a length
// whose text the string cannot hold raises the string's length error.
void encodeBase16(ubxc::string& output, const unsigned char* input, size_t length);
// encodeBase16 of the buffer's octets; a null buffer, or one without
// octets, gives the empty text.
void gssBufferToString(ubxc::string& res, const gss_buffer_desc* buff);
// Appends the octets of the text; false for odd length or a non-hex
// character; ubxc::bad_alloc propagates.
bool decodeBase16(const ubxc::string& token, ubxc::string& decoded);
bool decodeBase16Char(char c, unsigned char& value);

// One thread's delegated credential, installed in the manager's slot for
// the thread that creates it; cleanup (or destruction) on that thread
// clears the slot while it still holds this handle's credential.
class DelegatedCredentialHandle {
public:
    explicit DelegatedCredentialHandle(const ubxc::smart_ptr<Credential>& credential) : m_credential(credential) {}
    DelegatedCredentialHandle(const DelegatedCredentialHandle&) = delete;
    DelegatedCredentialHandle& operator=(const DelegatedCredentialHandle&) = delete;
    virtual ~DelegatedCredentialHandle();
    // Exports the credential; a successful export consumes it.
    void exportCredential(ubxc::string& credStr, Error& gssError);
    void cleanup();
    ubxc::smart_ptr<Credential> credential() const { return m_credential; }

private:
    ubxc::smart_ptr<Credential> m_credential;
};

} // namespace Authentication::GSS
