// The per-connection configuration.
#include "Crypto/Configuration/ClientConfiguration.hpp"

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto {

// Builds the settings of one client connection from the process-wide defaults and creates TLS
// contexts from them. The constructor reads the defaults through guarded getters, so it throws
// when their external set is not valid, and it turns certificate verification on whatever the
// defaults say. The defaults' validity flag is not taken over: the external set must be marked
// valid here before newContext can read the provider.
ClientConfiguration::ClientConfiguration(ubxc::allocator& allocator)
    : Configuration(allocator), m_contextMutex("Crypto/SSL/CreateClientContext", ubxc::vola_component_last) {
    ConfigurationHndl defaults = Configuration::getConfiguration();
    setExternalKeyStoreName(defaults->getExternalKeyStoreName());
    setExternalTrustStoreName(defaults->getExternalTrustStoreName());
    setProviderType(defaults->getProviderType());
    setExternalCertificateVerificationRequired(true);
    setExternalCreateSelfSignedCertificate(defaults->getExternalCreateSelfSignedCertificate());
}

// The mutex is not copied; each copy locks its own. The validity flags do come along, so a copy of
// a valid configuration can create contexts at once.
ClientConfiguration::ClientConfiguration(const ClientConfiguration& other, ubxc::allocator& allocator)
    : Configuration(other, allocator), m_contextMutex("Crypto/SSL/CreateClientContext", ubxc::vola_component_last) {}

ConfigurationHndl ClientConfiguration::copy(ubxc::allocator& allocator) {
    return impl::createCounted<ConfigurationHndl, ClientConfiguration>(allocator, *this, allocator);
}

// Writes trace records only; no setting is read again.
void ClientConfiguration::reconfigure() {
    CRYPTO_TRACE(Diagnose::Trace_Interface, "virtual void Crypto::ClientConfiguration::reconfigure() this=",
                 static_cast<const void*>(this));
    CRYPTO_TRACE(Diagnose::Trace_Interface, "virtual void Crypto::ClientConfiguration::reconfigure() exit");
}

SSL::ContextHndl ClientConfiguration::newContext(SSL::ContextType type) {
    // Held until the context is created and initialized, so requests on one configuration run one
    // after another.
    Synchronization::LockedScope<Synchronization::Mutex, false> scope(m_contextMutex);
    return createContext(type, getAllocator());
}

SSL::ContextHndl ClientConfiguration::getInternalSSLContext() {
    ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "Not Possible!"));
}

SSL::ContextHndl ClientConfiguration::getSystemPKISSLContext() {
    ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "Not Possible!"));
}

} // namespace Crypto
