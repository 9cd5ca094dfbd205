// Starting, using and stopping the test program's Kerberos realm.
#include "tests/support/KerberosRealm.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

#include "tests/support/TestEnvironment.hpp"

namespace keldor::test {

namespace {

std::string kdcScript() { return std::string(sourceDir()) + "/tests/kdc/kdc.py"; }

}  // namespace

KerberosRealm::KerberosRealm() {
    char pattern[] = "/tmp/keldor-kdc-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        ADD_FAILURE() << "no scratch directory for the realm";
        return;
    }
    std::string dir = pattern;
    runCommand(std::string(pythonPath()) + " " + kdcScript() + " start " + dir + " >/dev/null");
    std::ifstream env(dir + "/env");
    std::string line;
    while (std::getline(env, line)) {
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        m_env[line.substr(0, eq)] = line.substr(eq + 1);
        ::setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
    }
    if (m_env.empty()) {
        ADD_FAILURE() << "the realm did not start";
        return;
    }
    // A server starter forks its servers with its own environment, which
    // lacks the realm's keytab and configuration: this program's servers
    // start through the harness, which inherits them.
    ::unsetenv("KELDOR_TEST_SERVER_STARTER");
    m_dir = dir;
}

KerberosRealm::~KerberosRealm() {
    if (m_dir.empty()) return;
    runCommand(std::string(pythonPath()) + " " + kdcScript() + " stop " + m_dir);
    runCommand("rm -rf " + m_dir);
}

KerberosRealm& KerberosRealm::shared() {
    static KerberosRealm realm;
    return realm;
}

std::string KerberosRealm::value(const std::string& key) const {
    auto it = m_env.find(key);
    return it == m_env.end() ? std::string() : it->second;
}

void KerberosRealm::kinit(bool forwardable) {
    runCommand(std::string("echo Alice-Secret-1 | /usr/bin/kinit ") + (forwardable ? "-f " : "-F ") + user() +
               " >/dev/null");
}

}  // namespace keldor::test
