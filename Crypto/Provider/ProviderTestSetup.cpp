// How the provider tests reach loaded providers.
#include "Crypto/Provider/ProviderTestSetup.hpp"

#include <gtest/gtest.h>

namespace keldor::test {

using Crypto::Provider::Provider;

// Names OpenSSL as the only provider under test and loads a requested provider on demand,
// recording a test failure and returning null when it cannot be initialized.
std::vector<Provider::Type> testedProviders() { return {Provider::TypeOpenSSL}; }

Provider* loadedProvider(Provider::Type type) {
    Provider* provider = Provider::getInstance(type);
    if (provider == nullptr || !provider->initialize()) {
        ADD_FAILURE() << "provider " << type << " does not load";
        return nullptr;
    }
    return provider;
}

} // namespace keldor::test
