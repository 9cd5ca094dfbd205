// Crypto::DefaultConfiguration: the process-wide crypto configuration,
// built once on first use from the user's home directory and environment
// variables. It chooses the default provider (the Ciphrax library when
// "SECUDIR" is set and the library loads, OpenSSL otherwise) and the
// default key and trust stores, and caches the external and internal TLS
// contexts it builds.
//
// Lock order: the context lock, then the init mutex, then the
// configuration mutex. The settings are written only while the object is
// built under the init mutex and only read afterwards.
#pragma once

#include "Crypto/Configuration/Configuration.hpp"
#include "Grundix/Synchronization/ReadWriteLock.hpp"

namespace Crypto {

class DefaultConfiguration : public Configuration {
public:
    // The process-wide configuration, built or completed when needed.
    static ConfigurationHndl getInstance(bool tryFips);
    // Under the configuration mutex: the current handle (empty before the
    // first build).
    static ConfigurationHndl getConfigurationHndl();
    static void setConfigurationHndl(ConfigurationHndl& config);
    // Builds or completes the configuration from the environment; called
    // with the init mutex held.
    static ConfigurationHndl initialize(bool tryFips);

    explicit DefaultConfiguration(ubxc::allocator& allocator);
    DefaultConfiguration(const DefaultConfiguration& other, ubxc::allocator& allocator);
    ~DefaultConfiguration() override;

    ConfigurationHndl copy(ubxc::allocator& allocator) override;
    ConfigurationHndl copyWithoutLock(ubxc::allocator& allocator) override;
    void reconfigure() override;
    void cleanup() override;
    SSL::ContextHndl getExternalSSLContext() override;
    SSL::ContextHndl getDatabaseReplicationSSLContext() override;
    SSL::ContextHndl getHttpsSSLContext() override;
    SSL::ContextHndl getInternalSSLContext() override;
    SSL::ContextHndl getSystemPKISSLContext() override;
    virtual void cleanupWithoutLock();

private:
    // The cached context of field, built as type on first request.
    SSL::ContextHndl cachedContext(SSL::ContextHndl& field, SSL::ContextType type);

    Synchronization::ReadWriteLock m_contextRwLock;
    SSL::ContextHndl m_hExternalContext;
    SSL::ContextHndl m_hInternalContext;
};

} // namespace Crypto
