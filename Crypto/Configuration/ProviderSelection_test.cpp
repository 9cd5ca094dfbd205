// Which provider and stores the process-wide configuration chooses, and
// what a connection's provider word gives, for each environment: SECUDIR
// set or not, the Ciphrax library present, missing or too old, FIPS asked
// for or not. Each scenario runs in a fresh process (the configuration and
// the library bindings are process-wide), started from this program with
// only the scenario's environment.
#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Crypto::Configuration;
using Crypto::ConfigurationHndl;
using Crypto::Provider::Provider;

using Result = std::map<std::string, std::string>;

// The "@@" prefix lets runScenario pick these lines out of the test framework's own output. A
// value must not contain a line break, since the rest of it would be lost.
void report(const char* key, const std::string& value) { std::printf("@@%s=%s\n", key, value.c_str()); }
std::string text(const char* value) { return value != nullptr ? value : "(null)"; }

// The child: builds what the scenario names and reports it as "@@key=value"
// lines. It does nothing unless started by a scenario.
TEST(ConfigurationScenario, Run) {
    const char* kind = ::getenv("KELDOR_CRYPTO_SCENARIO");
    // In a normal run of the program the variable is absent and the test skips itself, so the
    // process-wide configuration is not built here.
    if (kind == nullptr) GTEST_SKIP() << "started only by the scenario table";
    // Only the presence of the variable counts, so even an empty value asks for FIPS.
    const bool fips = ::getenv("KELDOR_TRY_FIPS") != nullptr;
    // This has to be the first use of the configuration in the process, because the FIPS wish is
    // taken only when the object is created.
    ConfigurationHndl defaults = Crypto::DefaultConfiguration::getInstance(fips);
    report("provider", std::to_string(defaults->getProviderType()));
    report("extKey", defaults->getExternalKeyStoreName());
    report("extTrust", defaults->getExternalTrustStoreName());
    report("intKey", defaults->getInternalKeyStoreName());
    report("kvlt", defaults->getPathToKVLTKeyFiles().c_str());
    report("fips", defaults->rytFipsEnabled() ? "1" : "0");
    if (const char* word = ::getenv("KELDOR_PROVIDER_WORD")) {
        ConfigurationHndl client = Configuration::create(Crypto::getAllocator());
        // Without store names only the provider word is judged. An unusable word does not throw
        // here but at getProviderType below, and its error is then reported under the same key as
        // a success would be.
        client->setNewExternalConfiguration(word, nullptr, nullptr);
        try {
            report("client", std::to_string(client->getProviderType()));
        } catch (const ubxc::exception& e) {
            report("client", std::to_string(e.error_no()) + " " + text(e.get_msgarg_by_name("ErrorText")));
        }
    }
    if (::getenv("KELDOR_PROBE_OPENSSL") != nullptr) {
        // What a caller that needs OpenSSL gets: the provider, or the error.
        if (Provider::getInstance(Provider::TypeOpenSSL)->initialize()) {
            report("openssl", "loaded");
        } else {
            try {
                Crypto::Provider::OpenSSL::throwInitError();
            } catch (const ubxc::exception& e) {
                report("openssl", std::to_string(e.error_no()) + " " + text(e.get_msgarg_by_name("ErrorText")));
            }
        }
    }
    // Reports why the Ciphrax binding is not usable. In a process that never tried to load the
    // library this gives "300005 not initialized", which shows that no attempt was made without
    // SECUDIR.
    try {
        Crypto::Provider::CiphraxLib::throwInitError();
    } catch (const ubxc::exception& e) {
        report("ciphrax", std::to_string(e.error_no()) + " " + text(e.get_msgarg_by_name("ErrorText")));
    }
}

std::string selfPath() {
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
}

// Runs the child with exactly env (and PATH) and collects its report.
Result runScenario(const std::string& env) {
    // The text goes through a shell without quoting, so the values in env and the program's path
    // must not contain spaces or shell characters. The filter limits the child to the one scenario
    // test, which keeps it from starting the tables again.
    const std::string command = "env -i PATH=/usr/bin:/bin KELDOR_CRYPTO_SCENARIO=1 " + env + " " + selfPath() +
                                " --gtest_filter=ConfigurationScenario.Run";
    std::istringstream lines(keldor::test::runCommand(command));
    Result result;
    std::string line;
    while (std::getline(lines, line)) {
        // Searching backwards from position 0 can match only at the start of the line, so this is
        // a plain prefix test.
        if (line.rfind("@@", 0) != 0) continue;
        const size_t eq = line.find('=');
        // The first "=" ends the key and the value may contain more of them. In "@@fips=1" it is
        // at index 6, so the key is the 4 characters from index 2, "fips", and the value is "1".
        result[line.substr(2, eq - 2)] = line.substr(eq + 1);
    }
    return result;
}

// One child run. env holds shell words of the form NAME=value, and expected lists only the keys
// that matter for the case; anything else the child reports is not compared.
struct Scenario {
    const char* name;
    std::string env;
    Result expected;
};

TEST(ProviderSelectionTest, Table) {
    // The directory exists but is left empty: the cases need a SECUDIR that is set, not the PSE
    // files in it, since only their names are compared. It must outlive the child runs.
    const keldor::test::ScratchDirectory secudir("keldor-secudir-");
    const std::string& sd = secudir.path();
    // The variables through which the child finds the installed library. Cases that leave them out
    // are those where it must be missing or is not needed.
    const std::string installed = std::string("VOLA_INSTALLATION_PATH=") + KELDOR_QEVCRYPTO_ROOT +
                                  " SID=" KELDOR_QEVCRYPTO_SID " INSTANCE_NUMBER=" KELDOR_QEVCRYPTO_INSTANCE;
    // The password entry's home directory wins over HOME.
    const passwd* entry = ::getpwuid(::getuid());
    // The pointer is read on the next line, so the test has to stop here if there is no entry.
    ASSERT_NE(entry, nullptr);
    const std::string home = entry->pw_dir;
    const std::string openssl = std::to_string(Provider::TypeOpenSSL);
    const std::string ciphrax = std::to_string(Provider::TypeCiphrax);
    // This is the dynamic loader's own message behind a fixed prefix, so the comparison depends on
    // the loader's wording.
    const std::string missing = "Cannot load CiphraxLib: libqevcrypto.so: cannot open shared object file: No such "
                                "file or directory";
    const std::string outdated =
        "Outdated qevcryptolib version found. Your version QevCrypto_8.4 of qevcrypto lib is out-of-maintenance and "
        "no longer supported. Please install a current version of qevcrypto lib/CiphraxLib";
    // Some rows check more than their names say. The first sets a HOME that must lose against the
    // password entry. The third leaves DIR_GLOBAL empty, so QEV_DIR_GLOBAL supplies the path. The
    // fourth asks for "qevcrypto" and is refused under the name 'ciphrax'. The last shows that the
    // FIPS flag stays set although the provider falls back to OpenSSL.
    const Scenario scenarios[] = {
        {"no SECUDIR", "HOME=/home/h QEV_RETRIEVAL_PATH=/r DIR_GLOBAL=/g/ KELDOR_PROVIDER_WORD=openssl",
         {{"provider", openssl},
          {"extKey", home + "/.ssl/key.pem"},
          {"extTrust", home + "/.ssl/trust.pem"},
          {"intKey", "/r/ssl/key.pem"},
          {"kvlt", "/g/zrn/security/kvlt"},
          {"client", openssl},
          {"ciphrax", "300005 not initialized"}}},
        {"SECUDIR and the library", "SECUDIR=" + sd + " " + installed + " KELDOR_PROVIDER_WORD=ciphrax",
         {{"provider", ciphrax},
          {"extKey", sd + "/qevcli.pse"},
          {"extTrust", sd + "/qevcli.pse"},
          {"intKey", sd + "/qevsrv_internal.pse"},
          {"kvlt", "zrn/security/kvlt"},
          {"client", ciphrax}}},
        {"SECUDIR, library missing", "SECUDIR=" + sd + " QEV_DIR_GLOBAL=/q DIR_GLOBAL= KELDOR_PROVIDER_WORD=ciphrax",
         {{"provider", openssl},
          {"kvlt", "/q/zrn/security/kvlt"},
          {"client", "300001 crypto provider 'ciphrax' not available: " + missing},
          {"ciphrax", "300005 " + missing}}},
        {"library too old", "SECUDIR=" + sd + " " + installed + " QEVCRYPTO_STANDIN_VERSION=QevCrypto_8.4 "
                            "KELDOR_PROVIDER_WORD=qevcrypto",
         {{"provider", openssl},
          {"client", "300001 crypto provider 'ciphrax' not available: " + outdated},
          {"ciphrax", "300005 " + outdated}}},
        {"library present, no SECUDIR", installed + " KELDOR_PROVIDER_WORD=ciphrax",
         {{"provider", openssl},
          {"client", "300001 crypto provider 'ciphrax' not available: SECUDIR unknown or default SECUDIR not found "
                     "in environment"}}},
        {"FIPS asked of a library without it", "SECUDIR=" + sd + " " + installed + " KELDOR_TRY_FIPS=1",
         {{"provider", openssl},
          {"fips", "1"},
          {"ciphrax", "300005 FIPS 140-2 mode can not be enabled. Error during CiphraxLib initialization"}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Result got = runScenario(s.env);
        // The lookup adds an empty value for a key the child did not report, so a missing line, or
        // a child that failed to start, shows up as a mismatch.
        for (const auto& [key, value] : s.expected) EXPECT_EQ(got[key], value) << key;
    }
}

// OpenSSL that cannot be used: the loader finds a libssl under every name it
// tries first (through LD_LIBRARY_PATH), but the files are not libraries at
// all, or are libraries without OpenSSL's entry points.
TEST(ProviderSelectionTest, UnusableOpenSSL) {
    const keldor::test::ScratchDirectory dir("keldor-libssl-");
    const std::string& d = dir.path();
    // Both directories offer the names libssl.so.3 and libssl.so. In "empty" they are files of
    // zero length, which the loader rejects; in "foreign" they link to zlib, which loads but has
    // none of the symbols looked up.
    keldor::test::runCommand("mkdir " + d + "/empty " + d + "/foreign && touch " + d + "/empty/libssl.so.3 " + d +
                             "/empty/libssl.so && ln -s /lib/x86_64-linux-gnu/libz.so.1 " + d +
                             "/foreign/libssl.so.3 && ln -s /lib/x86_64-linux-gnu/libz.so.1 " + d + "/foreign/libssl.so");
    // The first two cases fail at different stages, loading and symbol lookup, under the same
    // error number. The last runs without LD_LIBRARY_PATH and shows that the probe succeeds when
    // the search path is not altered.
    const Scenario scenarios[] = {
        {"files that are not libraries", "KELDOR_PROBE_OPENSSL=1 LD_LIBRARY_PATH=" + d + "/empty",
         {{"openssl", "300002 Cannot load libssl.so.0.9.8 or libssl.so.*.*.* or libssl.so [" + d +
                          "/empty/libssl.so: file too short]"}}},
        {"a library without OpenSSL's names", "KELDOR_PROBE_OPENSSL=1 LD_LIBRARY_PATH=" + d + "/foreign",
         {{"openssl", "300002 Unresolved symbol"}}},
        {"the system's OpenSSL", "KELDOR_PROBE_OPENSSL=1",
         {{"openssl", "loaded"}}},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Result got = runScenario(s.env);
        for (const auto& [key, value] : s.expected) EXPECT_EQ(got[key], value) << key;
    }
}

} // namespace
