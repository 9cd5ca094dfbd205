// Crypto::Configuration: the reference-counted record of the TLS and
// key-store settings from which TLS contexts are made: the provider, the
// key and trust stores, certificate verification, the host name the
// server's certificate must carry, cipher suites and the protocol range.
//
// Settings come in an external set (the client's own connections) and an
// internal set, each with a validity flag; a getter of a set that is not
// valid throws the reason stored when the set was refused (300001). The
// configuration has no lock of its own: it is filled by one thread before
// it is shared, and shared configurations are only read. Its two concrete
// forms are the process-wide DefaultConfiguration and the per-connection
// ClientConfiguration.
#pragma once

#include "Crypto/Provider/Provider.hpp"
#include "Crypto/SSL/Context.hpp"
#include "ubx/base/refcounted.hpp"
#include "ubx/string.hpp"

namespace Crypto {

class Configuration;
using ConfigurationHndl = ubxc::smartptr_handle<Configuration>;

class Configuration : public ubxc::allocated_refcounted {
public:
    // The names of the settings as connect properties and URL arguments.
    static const char* const cSslEncrypt;
    static const char* const cSslDatabaseReplicationConnection;
    static const char* const cSslCryptoProviderIniStr;
    static const char* const cSslExternalKeyStoreNameIniStr;
    static const char* const cSslExternalTrustStoreNameIniStr;
    static const char* const cSslExternalValidateCertificateIniStr;
    static const char* const cSslHostNameInCertificate;
    static const char* const cSslExternalCreateSelfSignedCertificateIniStr;
    static const char* const cSslMinProtocolVersionIniStr;
    static const char* const cSslMaxProtocolVersionIniStr;
    static const char* const cSslExternalCipherSuitesIniStr;
    static const char* const cSslExternalEnforceSsl;
    static const char* const cSslExternalBlindCAResponseIniStr;
    static const char* const cSslInternalKeyStoreNameIniStr;
    static const char* const cSslInternalTrustStoreNameIniStr;
    static const char* const cSslInternalValidateCertificateIniStr;
    static const char* const cKvltInstancePathToKeyFile;
    static const char* const cKvltSystemPkiPathToKeyFile;
    static const char* const cRytFipsEnabled;

    // A new client configuration from allocator.
    static ConfigurationHndl create(ubxc::allocator& allocator);
    // The process-wide default configuration, built on first use.
    static ConfigurationHndl getConfiguration();
    // The current process-wide handle, not building it; throws
    // InitializationException when there is none.
    static ConfigurationHndl getConfigurationHndl();

    virtual ConfigurationHndl copy(ubxc::allocator& allocator) = 0;
    virtual ConfigurationHndl copyWithoutLock(ubxc::allocator& allocator);
    virtual void reconfigure() = 0;
    virtual void cleanup() = 0;
    virtual SSL::ContextHndl getExternalSSLContext() = 0;
    virtual SSL::ContextHndl getDatabaseReplicationSSLContext() = 0;
    virtual SSL::ContextHndl getHttpsSSLContext() = 0;
    virtual SSL::ContextHndl getInternalSSLContext() = 0;
    virtual SSL::ContextHndl getSystemPKISSLContext() = 0;

    // A new TLS context of ctype for ptype; empty for other providers.
    SSL::ContextHndl createContext(Provider::Provider::Type ptype, SSL::ContextType ctype, ubxc::allocator& allocator);
    SSL::ContextHndl createContext(SSL::ContextType type, ubxc::allocator& allocator);

    // Guarded getters.
    Provider::Provider::Type getProviderType() const;
    const char* getExternalKeyStoreName() const;
    const char* getExternalTrustStoreName() const;
    const char* getInternalKeyStoreName() const;
    const char* getInternalTrustStoreName() const;

    // Plain getters.
    Provider::Provider::Type getProviderTypeNoThrow() const { return m_ProviderType; }
    const ubxc::basic_string<char>& getTargetPrincipalName() const { return m_TargetPrincipalName; }
    bool externalCertificateVerificationRequired() const { return m_bExternalCertificateVerificationRequired; }
    bool internalCertificateVerificationrequired() const { return m_bInternalCertificateVerificationRequired; }
    bool getExternalCreateSelfSignedCertificate() const { return m_bExternalCreateSelfSignedCertificate; }
    bool getExternalEnforceSSL() const { return m_bExternalEnforceSSL; }
    const char* getExternalSSLCipherSuites() const { return m_ExternalSSLCipherSuites.c_str(); }
    const char* getInternalSSLCipherSuites() const { return m_InternalSSLCipherSuites.c_str(); }
    const char* getSystemPKIKeyStoreName() const { return m_SystemPKIKeyStoreName.c_str(); }
    const ubxc::basic_string<char>& getPathToKVLTKeyFiles() const { return m_PathToKVLTKeyFiles; }
    const ubxc::basic_string<char>& getPathToSystemPkiKVLTKeyFiles() const { return m_PathToSystemPkiKVLTKeyFiles; }
    bool getBlindCAResponse() const { return m_blindCAResponse; }
    bool rytFipsEnabled() const { return m_bFipsEnabled; }
    bool isExternalValid() const { return m_isExternalValid; }
    bool isInternalValid() const { return m_isInternalValid; }
    void getSSLVersions(SSL::ProtocolVersion& min, SSL::ProtocolVersion& max) const {
        min = m_minSSLVersion;
        max = m_maxSSLVersion;
    }

    // Setters; each writes a Debug record with its name and the new value.
    void setProviderType(Provider::Provider::Type type);
    void setExternalKeyStoreName(const char* name);
    void setExternalTrustStoreName(const char* name);
    void setInternalKeyStoreName(const char* name);
    void setInternalTrustStoreName(const char* name);
    void setSystemPKIKeyStoreName(const char* name);
    void setExternalSSLCipherSuites(const char* suites);
    void setInternalSSLCipherSuites(const char* suites);
    // A null name keeps the previous one.
    void setTargetPrincipalName(const char* name);
    void setPathToKVLTKeyFiles(const ubxc::basic_string<char>& path);
    void setPathToSystemPkiKVLTKeyFiles(const ubxc::basic_string<char>& path);
    void setExternalCertificateVerificationRequired(bool required);
    void setInternalCertificateVerificationRequired(bool required);
    void setExternalCreateSelfSignedCertificate(bool create);
    void setExternalEnforceSSL(bool enforce);
    void setBlindCAResponse(bool blind);
    void setRytFipsEnabled(bool enabled);
    void setSSLVersions(SSL::ProtocolVersion min, SSL::ProtocolVersion max);
    // From the words "SSL30", "TLS10", "TLS11", "TLS12" and "MAX".
    void setSSLVersions(const ubxc::basic_string<char>& min, const ubxc::basic_string<char>& max);
    void setExternalValid();
    void setInternalValid();
    void setExternalInvalid(const ubxc::basic_string<char>& exceptionMsg);
    void setInternalInvalid(const ubxc::basic_string<char>& exceptionMsg);
    // Provider word ("openssl", "ciphrax", "qevcrypto") and stores, with the
    // pairing rules; a refusal is stored and thrown when the set is read.
    void setNewExternalConfiguration(const char* typeName, const char* externalKeyStoreName,
                                     const char* externalTrustStoreName);
    void setNewInternalConfiguration(const char* typeName, const char* internalKeyStoreName,
                                     const char* internalTrustStoreName);

protected:
    explicit Configuration(ubxc::allocator& allocator);
    Configuration(const Configuration& other, ubxc::allocator& allocator);

private:
    Configuration(const Configuration&) = delete;
    Configuration& operator=(const Configuration&) = delete;
    // The Error record and the ErrorSSLConfiguration exception of a getter
    // whose set is not valid.
    [[noreturn]] void throwInvalid(const char* getter) const;
    // Shared by the external and internal forms of setNew...Configuration.
    struct SetRules;
    void setNewConfiguration(const SetRules& rules, const char* typeName, const char* keyStoreName,
                             const char* trustStoreName);

    Provider::Provider::Type m_ProviderType;
    ubxc::basic_string<char> m_ExternalKeyStoreName;
    ubxc::basic_string<char> m_ExternalTrustStoreName;
    ubxc::basic_string<char> m_TargetPrincipalName;
    bool m_bExternalCertificateVerificationRequired;
    bool m_bExternalCreateSelfSignedCertificate;
    ubxc::basic_string<char> m_exceptionMsg;
    bool m_isExternalValid;
    ubxc::basic_string<char> m_InternalKeyStoreName;
    ubxc::basic_string<char> m_InternalTrustStoreName;
    bool m_bInternalCertificateVerificationRequired;
    bool m_isInternalValid;
    ubxc::basic_string<char> m_SystemPKIKeyStoreName;
    ubxc::basic_string<char> m_PathToKVLTKeyFiles;
    ubxc::basic_string<char> m_PathToSystemPkiKVLTKeyFiles;
    bool m_bExternalEnforceSSL;
    ubxc::basic_string<char> m_ExternalSSLCipherSuites;
    ubxc::basic_string<char> m_InternalSSLCipherSuites;
    SSL::ProtocolVersion m_minSSLVersion;
    SSL::ProtocolVersion m_maxSSLVersion;
    bool m_blindCAResponse;
    bool m_bFipsEnabled;
};

} // namespace Crypto
