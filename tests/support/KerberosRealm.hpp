// A private Kerberos realm for one test program: tests/kdc/kdc.py creates
// TEST.LOCAL in a scratch directory and runs MIT's KDC on loopback; the
// realm's variables (KRB5_CONFIG, KRB5CCNAME holding alice's ticket,
// KRB5_KTNAME with the zrn/localhost keytab, ...) are set in this process's
// environment, so the GSS-API library and every server started afterwards
// use it. The KDC is stopped when the object goes.
#pragma once

#include <map>
#include <string>

namespace keldor::test {

class KerberosRealm {
public:
    KerberosRealm();
    ~KerberosRealm();
    // One realm for the whole test program, started on first use and
    // stopped when the program ends.
    static KerberosRealm& shared();
    KerberosRealm(const KerberosRealm&) = delete;
    KerberosRealm& operator=(const KerberosRealm&) = delete;

    bool running() const { return !m_dir.empty(); }
    const std::string& dir() const { return m_dir; }
    // "alice@TEST.LOCAL", the principal of the ticket in the cache.
    std::string user() const { return value("KELDOR_KDC_USER"); }
    std::string otherUser() const { return value("KELDOR_KDC_OTHER_USER"); }
    std::string value(const std::string& key) const;
    std::string path(const std::string& name) const { return m_dir + "/" + name; }
    // A new ticket for alice in the default cache: forwardable (kinit -f) or not (kinit -F).
    void kinit(bool forwardable);

private:
    std::string m_dir;
    std::map<std::string, std::string> m_env;
};

}  // namespace keldor::test
