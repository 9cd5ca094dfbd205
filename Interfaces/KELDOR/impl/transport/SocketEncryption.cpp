// The hand-over of a socket channel to TLS: the crypto configuration from
// the URL's "ssl" arguments, the TLS filter over the socket and its
// handshake.
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Filter.hpp"
#include "Interfaces/KELDOR/impl/transport/SocketCommunication.hpp"

namespace KELDOR {

namespace {

constexpr unsigned int kNoTimeout = 0xFFFFFFFFu;

// The configuration of an encrypted connection to host, from the URL.
Crypto::ConfigurationHndl encryptionSettings(const ConnectionURI& uri, const char* host, bool replication,
                                              ubxc::allocator& allocator) {
    Crypto::ConfigurationHndl configuration = Crypto::Configuration::create(allocator);
    if (replication) {
        configuration->setProviderType(Crypto::Provider::Provider::TypeCiphrax);
        configuration->setExternalCertificateVerificationRequired(true);
        configuration->setExternalCreateSelfSignedCertificate(false);
        configuration->setTargetPrincipalName(host);
        configuration->setExternalValid();
        return configuration;
    }
    using Keys = Crypto::Configuration;
    configuration->setNewExternalConfiguration(uri.getArgument(Keys::cSslCryptoProviderIniStr),
                                               uri.getArgument(Keys::cSslExternalKeyStoreNameIniStr),
                                               uri.getArgument(Keys::cSslExternalTrustStoreNameIniStr));
    if (uri.getBooleanArgument(Keys::cSslExternalValidateCertificateIniStr, true)) {
        configuration->setExternalCertificateVerificationRequired(true);
        const char* expected = uri.getArgument(Keys::cSslHostNameInCertificate);
        configuration->setTargetPrincipalName(expected != nullptr ? expected : host);
    } else {
        configuration->setExternalCertificateVerificationRequired(false);
    }
    if (uri.getBooleanArgument(Keys::cSslExternalCreateSelfSignedCertificateIniStr, false)) {
        configuration->setExternalCreateSelfSignedCertificate(true);
    }
    return configuration;
}

} // namespace

void SocketCommunication::startEncryption(const support::StopWatch& stopwatch) {
    const bool replication = m_uri.getBooleanArgument(Crypto::Configuration::cSslDatabaseReplicationConnection, false);
    Crypto::SSL::Filter* filter = nullptr;
    {
        Crypto::ConfigurationHndl configuration = encryptionSettings(m_uri, m_host.c_str(), replication, m_allocator);
        filter = Crypto::SSL::Filter::create(m_socket, Crypto::SSL::Filter::TypeInitiator,
                                             replication ? Crypto::SSL::DATABASE_REPLICATION : Crypto::SSL::EXTERNAL,
                                             configuration, m_allocator);
    }
    // Owned by the channel from here: a failed handshake destroys it with
    // the socket.
    m_ssl = filter;
    // Each read of the handshake runs under the time left, and so does the
    // handshake as a whole: a peer that feeds it slowly cannot stretch it.
    Network::SimpleClientSocket& socket = m_socket->socket();
    filter->setTimeout(stopwatch.hasTimeout() ? stopwatch.timeLeft() : kNoTimeout);
    socket.setOverallLimit(stopwatch.hasTimeout() ? stopwatch.timeLeft() : kNoTimeout);
    try {
        filter->connect();
    } catch (...) {
        socket.setOverallLimit(kNoTimeout);
        throw;
    }
    socket.setOverallLimit(kNoTimeout);
    filter->setTimeout(kNoTimeout);
    m_stream = filter;
}

} // namespace KELDOR
