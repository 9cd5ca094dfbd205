// The calling thread's Kerberos logon target and delegation setting.
#include "Authentication/Kerberos/KerberosLogonSettings.hpp"

namespace Authentication {

namespace {

// Keeps one settings record per thread. A scope copies the current record aside, installs its own
// and restores the copy when destroyed, so nested scopes must end in reverse order.
thread_local KerberosLogonSettings t_settings;

} // namespace

const KerberosLogonSettings& KerberosLogonSettings::current() { return t_settings; }

std::string KerberosLogonSettings::targetPrincipal() const {
    if (!servicePrincipal.empty()) return servicePrincipal;
    if (targetHost.empty()) return std::string();
    // Host "db1" gives "zrn@db1".
    return "zrn@" + targetHost;
}

KerberosLogonScope::KerberosLogonScope(const KerberosLogonSettings& settings) : m_previous(t_settings) {
    t_settings = settings;
}

KerberosLogonScope::~KerberosLogonScope() { t_settings = m_previous; }

} // namespace Authentication
