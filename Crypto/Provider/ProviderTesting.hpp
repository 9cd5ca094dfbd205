// Shared by the provider tests: the providers to test and how a test
// process makes each of them loadable.
#pragma once

#include <vector>

#include "Crypto/Provider/Provider.hpp"

namespace keldor::test {

// The provider types every provider test runs on.
std::vector<Crypto::Provider::Provider::Type> testedProviders();

// Sets the environment under which the Ciphrax binding finds the
// stand-in library and a secure directory (once per process).
void useCiphraxStandIn();

// The provider of type with its library loaded (the test fails when it
// does not load).
Crypto::Provider::Provider* loadedProvider(Crypto::Provider::Provider::Type type);

} // namespace keldor::test
