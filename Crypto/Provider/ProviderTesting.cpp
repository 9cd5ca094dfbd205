// How the provider tests reach loaded providers: the Ciphrax stand-in is
// found through the binding's installation-path search, with a temporary
// secure directory.
#include "Crypto/Provider/ProviderTesting.hpp"

#include <stdlib.h>

#include <gtest/gtest.h>

#include <string>

#include "Crypto/Configuration/Configuration.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test {

using Crypto::Provider::Provider;

void useCiphraxStandIn() {
    // One secure directory for the process, removed when the process ends.
    static const ScratchDirectory secudir("keldor-secudir-");
    // Set on every call: a setting that found no memory is made again.
    ::setenv("SECUDIR", secudir.path().c_str(), 1);
    ::setenv("VOLA_INSTALLATION_PATH", KELDOR_QEVCRYPTO_ROOT, 1);
    ::setenv("SID", KELDOR_QEVCRYPTO_SID, 1);
    ::setenv("INSTANCE_NUMBER", KELDOR_QEVCRYPTO_INSTANCE, 1);
}

std::vector<Provider::Type> testedProviders() { return {Provider::TypeOpenSSL, Provider::TypeCiphrax}; }

Provider* loadedProvider(Provider::Type type) {
    if (type == Provider::TypeCiphrax) useCiphraxStandIn();
    // The Ciphrax binding reads the FIPS setting of the default configuration.
    Crypto::Configuration::getConfiguration();
    Provider* provider = Provider::getInstance(type);
    if (provider == nullptr || !provider->initialize()) {
        ADD_FAILURE() << "provider " << type << " does not load: "
                      << (provider != nullptr && provider->getLoadErrorFromCryptoLib() != nullptr
                              ? provider->getLoadErrorFromCryptoLib()
                              : "");
        return nullptr;
    }
    return provider;
}

} // namespace keldor::test
