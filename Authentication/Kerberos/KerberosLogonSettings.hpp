// What the Kerberos logon of the current thread aims at: the host the
// connection was made to (the service principal is derived from it), an
// optional explicit service principal, and whether the user's credential
// may be delegated to the server (off unless asked for).
#pragma once

#include <string>

namespace Authentication {

struct KerberosLogonSettings {
    // The host connected to; the service principal is "zrn@" and this host.
    std::string targetHost;
    // A host-based service name ("service@host") used instead, when set.
    std::string servicePrincipal;
    bool delegation = false;

    // The settings of the calling thread's logon (empty when none is set).
    static const KerberosLogonSettings& current();
    // The host-based service name to authenticate the server as; empty when
    // neither a principal nor a host is known.
    std::string targetPrincipal() const;
};

// Installs settings for the calling thread for the lifetime of the scope.
class KerberosLogonScope {
public:
    explicit KerberosLogonScope(const KerberosLogonSettings& settings);
    ~KerberosLogonScope();
    KerberosLogonScope(const KerberosLogonScope&) = delete;
    KerberosLogonScope& operator=(const KerberosLogonScope&) = delete;

private:
    KerberosLogonSettings m_previous;
};

} // namespace Authentication
