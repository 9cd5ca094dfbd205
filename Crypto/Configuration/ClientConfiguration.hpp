// Crypto::ClientConfiguration: the configuration of one encrypted client
// connection. It starts from the default configuration's provider and
// external stores and keeps no context cache: every request builds a new
// context under the configuration's own mutex.
#pragma once

#include "Crypto/Configuration/Configuration.hpp"
#include "Grundix/Synchronization/Mutex.hpp"

namespace Crypto {

class ClientConfiguration : public Configuration {
public:
    // Fetches the default configuration (building it on first use).
    explicit ClientConfiguration(ubxc::allocator& allocator);
    ClientConfiguration(const ClientConfiguration& other, ubxc::allocator& allocator);

    ConfigurationHndl copy(ubxc::allocator& allocator) override;
    void reconfigure() override;
    void cleanup() override {}
    SSL::ContextHndl getExternalSSLContext() override { return newContext(SSL::EXTERNAL); }
    SSL::ContextHndl getDatabaseReplicationSSLContext() override { return newContext(SSL::DATABASE_REPLICATION); }
    SSL::ContextHndl getHttpsSSLContext() override { return newContext(SSL::HTTPS); }
    // A client configuration serves no internal contexts: "Not Possible!".
    SSL::ContextHndl getInternalSSLContext() override;
    SSL::ContextHndl getSystemPKISSLContext() override;

private:
    SSL::ContextHndl newContext(SSL::ContextType type);

    Synchronization::Mutex m_contextMutex;
};

} // namespace Crypto
