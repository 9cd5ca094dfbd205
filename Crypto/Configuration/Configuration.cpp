// The crypto configuration: settings, guarded getters, the validation of a
// new external or internal set, the protocol range from words, and the
// context factory.
#include "Crypto/Configuration/Configuration.hpp"

#include <cstring>
#include <new>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/ClientConfiguration.hpp"
#include "Crypto/Configuration/DefaultConfiguration.hpp"
#include "Crypto/SSL/Ciphrax/Context.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Grundix/Diagnose/Assert.hpp"

namespace Crypto {

// Keeps the TLS settings in an external and an internal set that share one provider and one error
// text, and turns them into TLS contexts. Values come in through single setters or through the
// setNew...Configuration calls, which interpret the provider word, check that the stores come in
// pairs and mark the set valid or refused. A refusal only stores its reason; a guarded getter
// raises it later through throwInvalid. createContext without an explicit provider reads such a
// getter, so one set must be valid first.
const char* const Configuration::cSslEncrypt = "ENCRYPT";
const char* const Configuration::cSslDatabaseReplicationConnection = "sslDatabaseReplication";
const char* const Configuration::cSslCryptoProviderIniStr = "sslCryptoProvider";
const char* const Configuration::cSslExternalKeyStoreNameIniStr = "sslKeyStore";
const char* const Configuration::cSslExternalTrustStoreNameIniStr = "sslTrustStore";
const char* const Configuration::cSslExternalValidateCertificateIniStr = "sslValidateCertificate";
const char* const Configuration::cSslHostNameInCertificate = "sslHostNameInCertificate";
const char* const Configuration::cSslExternalCreateSelfSignedCertificateIniStr = "sslCreateSelfSignedCertificate";
const char* const Configuration::cSslMinProtocolVersionIniStr = "sslMinProtocolVersion";
const char* const Configuration::cSslMaxProtocolVersionIniStr = "sslMaxProtocolVersion";
const char* const Configuration::cSslExternalCipherSuitesIniStr = "sslCipherSuites";
const char* const Configuration::cSslExternalEnforceSsl = "sslEnforce";
const char* const Configuration::cSslExternalBlindCAResponseIniStr = "sslBlindCAResponse";
// The internal set has its own store and verification names but no provider name, because both
// sets use the single provider field.
const char* const Configuration::cSslInternalKeyStoreNameIniStr = "sslInternalKeyStore";
const char* const Configuration::cSslInternalTrustStoreNameIniStr = "sslInternalTrustStore";
const char* const Configuration::cSslInternalValidateCertificateIniStr = "sslInternalValidateCertificate";
const char* const Configuration::cKvltInstancePathToKeyFile = "kvlt_key_file_path";
const char* const Configuration::cKvltSystemPkiPathToKeyFile = "kvlt_systempki_key_file_path";
const char* const Configuration::cRytFipsEnabled = "ryt_fips_enabled";

namespace {

// Null and "" both count as not given, which the pairing rules in setNewConfiguration build on.
bool isEmpty(const char* text) { return text == nullptr || *text == '\0'; }
// Makes a possibly null pointer fit for streaming and for assigning to a string.
const char* printable(const char* text) { return text != nullptr ? text : ""; }

} // namespace

// Both sets start invalid with an empty reason, so the guarded getters throw until a set is marked
// valid. Internal certificate verification starts on and external verification starts off. The
// protocol range starts as TLS10 up to the highest available.
Configuration::Configuration(ubxc::allocator& allocator)
    : ubxc::allocated_refcounted(allocator), m_ProviderType(Provider::Provider::None),
      m_ExternalKeyStoreName(allocator), m_ExternalTrustStoreName(allocator), m_TargetPrincipalName(allocator),
      m_bExternalCertificateVerificationRequired(false), m_bExternalCreateSelfSignedCertificate(false),
      m_exceptionMsg(allocator), m_isExternalValid(false), m_InternalKeyStoreName(allocator),
      m_InternalTrustStoreName(allocator), m_bInternalCertificateVerificationRequired(true),
      m_isInternalValid(false), m_SystemPKIKeyStoreName(allocator), m_PathToKVLTKeyFiles(allocator),
      m_PathToSystemPkiKVLTKeyFiles(allocator), m_bExternalEnforceSSL(false), m_ExternalSSLCipherSuites(allocator),
      m_InternalSSLCipherSuites(allocator), m_minSSLVersion(SSL::TLS10), m_maxSSLVersion(SSL::HIGHEST_AVAILABLE),
      m_blindCAResponse(false), m_bFipsEnabled(false) {}

// Each string is rebuilt from its characters with the new allocator, so the copy does not depend
// on the memory of the source. Validity flags and the stored reason are copied too: a copy of a
// refused configuration throws the same text.
Configuration::Configuration(const Configuration& other, ubxc::allocator& allocator)
    : ubxc::allocated_refcounted(allocator), m_ProviderType(other.m_ProviderType),
      m_ExternalKeyStoreName(other.m_ExternalKeyStoreName.c_str(), allocator),
      m_ExternalTrustStoreName(other.m_ExternalTrustStoreName.c_str(), allocator),
      m_TargetPrincipalName(other.m_TargetPrincipalName.c_str(), allocator),
      m_bExternalCertificateVerificationRequired(other.m_bExternalCertificateVerificationRequired),
      m_bExternalCreateSelfSignedCertificate(other.m_bExternalCreateSelfSignedCertificate),
      m_exceptionMsg(other.m_exceptionMsg.c_str(), allocator), m_isExternalValid(other.m_isExternalValid),
      m_InternalKeyStoreName(other.m_InternalKeyStoreName.c_str(), allocator),
      m_InternalTrustStoreName(other.m_InternalTrustStoreName.c_str(), allocator),
      m_bInternalCertificateVerificationRequired(other.m_bInternalCertificateVerificationRequired),
      m_isInternalValid(other.m_isInternalValid),
      m_SystemPKIKeyStoreName(other.m_SystemPKIKeyStoreName.c_str(), allocator),
      m_PathToKVLTKeyFiles(other.m_PathToKVLTKeyFiles.c_str(), allocator),
      m_PathToSystemPkiKVLTKeyFiles(other.m_PathToSystemPkiKVLTKeyFiles.c_str(), allocator),
      m_bExternalEnforceSSL(other.m_bExternalEnforceSSL),
      m_ExternalSSLCipherSuites(other.m_ExternalSSLCipherSuites.c_str(), allocator),
      m_InternalSSLCipherSuites(other.m_InternalSSLCipherSuites.c_str(), allocator),
      m_minSSLVersion(other.m_minSSLVersion), m_maxSSLVersion(other.m_maxSSLVersion),
      m_blindCAResponse(other.m_blindCAResponse), m_bFipsEnabled(other.m_bFipsEnabled) {}

// --- Static entry points

ConfigurationHndl Configuration::create(ubxc::allocator& allocator) {
    // The first allocator is for createCounted, the second is the argument of the
    // ClientConfiguration constructor. That constructor reads the default configuration, so this
    // call can also fail with the default's stored reason.
    return impl::createCounted<ConfigurationHndl, ClientConfiguration>(allocator, allocator);
}

ConfigurationHndl Configuration::getConfiguration() { return DefaultConfiguration::getInstance(false); }

ConfigurationHndl Configuration::getConfigurationHndl() {
    ConfigurationHndl handle = DefaultConfiguration::getConfigurationHndl();
    // An empty handle is turned into an exception here, so callers can use the result without
    // testing it.
    if (!handle.is_valid()) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Crypto configuration not initialized!");
        ubxc::tThrow(InitializationException("Crypto configuration not initialized!", __FILE__, __LINE__, nullptr));
    }
    return handle;
}

ConfigurationHndl Configuration::copyWithoutLock(ubxc::allocator&) {
    // There is no general implementation; a derived class that is to support this call must
    // override it. The function has no return value to give after the assertion.
    Diagnose::AssertError::triggerAssertNotImplemented(__FILE__, __LINE__);
}

// --- Contexts

SSL::ContextHndl Configuration::createContext(Provider::Provider::Type ptype, SSL::ContextType ctype,
                                              ubxc::allocator& allocator) {
    if (ptype == Provider::Provider::TypeOpenSSL) {
        // The handle owns the context before initialize runs, so a context whose initialization
        // throws is released on the way out.
        SSL::ContextHndl context =
            impl::createCounted<SSL::ContextHndl, SSL::OpenSSL::Context>(allocator, this, ctype, allocator);
        context->initialize();
        return context;
    }
    if (ptype == Provider::Provider::TypeCiphrax) {
        SSL::ContextHndl context =
            impl::createCounted<SSL::ContextHndl, SSL::Ciphrax::Context>(allocator, this, ctype, allocator);
        context->initialize();
        return context;
    }
    // Reached for Provider::None and any other type without a context class. Callers must be ready
    // for an empty handle as well as for exceptions.
    return SSL::ContextHndl();
}

SSL::ContextHndl Configuration::createContext(SSL::ContextType type, ubxc::allocator& allocator) {
    // The guarded getter throws when neither set is valid. A valid set alone does not guarantee a
    // context: if the provider is still None, the result is the empty handle.
    return createContext(getProviderType(), type, allocator);
}

// --- Guarded getters

void Configuration::throwInvalid(const char* getter) const {
    // The getter's name goes into the trace record only; the exception carries just the stored
    // reason. That reason is empty when the set was never refused but simply not yet marked valid.
    CRYPTO_TRACE(Diagnose::Trace_Error, "Configuration::", getter, ": ", m_exceptionMsg.c_str());
    ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorSSLConfiguration());
    error << ubxc::msgarg_text("ErrorText", m_exceptionMsg.c_str());
    ubxc::tThrow(error);
}

Provider::Provider::Type Configuration::getProviderType() const {
    // The provider belongs to both sets, so one valid set is enough. The store getters below each
    // insist on their own set.
    if (!m_isExternalValid && !m_isInternalValid) throwInvalid("getProviderType");
    return m_ProviderType;
}

const char* Configuration::getExternalKeyStoreName() const {
    if (!m_isExternalValid) throwInvalid("getExternalKeyStoreName");
    // The pointer leads into the member string, so it must not be used after the next change of
    // that name or after the configuration is gone.
    return m_ExternalKeyStoreName.c_str();
}

const char* Configuration::getExternalTrustStoreName() const {
    if (!m_isExternalValid) throwInvalid("getExternalTrustStoreName");
    return m_ExternalTrustStoreName.c_str();
}

const char* Configuration::getInternalKeyStoreName() const {
    if (!m_isInternalValid) throwInvalid("getInternalKeyStoreName");
    return m_InternalKeyStoreName.c_str();
}

const char* Configuration::getInternalTrustStoreName() const {
    if (!m_isInternalValid) throwInvalid("getInternalTrustStoreName");
    return m_InternalTrustStoreName.c_str();
}

// --- Setters

#define CONFIG_TRACE_SETTER(name, value) CRYPTO_TRACE(Diagnose::Trace_Debug, name "=", value)

void Configuration::setProviderType(Provider::Provider::Type type) {
    CONFIG_TRACE_SETTER("setProviderType", static_cast<int>(type));
    // Replaces the provider for both sets and leaves their validity flags alone.
    m_ProviderType = type;
}

// Generates a string setter that traces under its own name through #setter. A null value is stored
// as "", so passing null clears the setting, and no validity flag changes.
#define CONFIG_STRING_SETTER(setter, field)                   \
    void Configuration::setter(const char* value) {           \
        CONFIG_TRACE_SETTER(#setter, printable(value));       \
        field.assign(printable(value));                       \
    }
CONFIG_STRING_SETTER(setExternalKeyStoreName, m_ExternalKeyStoreName)
CONFIG_STRING_SETTER(setExternalTrustStoreName, m_ExternalTrustStoreName)
CONFIG_STRING_SETTER(setInternalKeyStoreName, m_InternalKeyStoreName)
CONFIG_STRING_SETTER(setInternalTrustStoreName, m_InternalTrustStoreName)
CONFIG_STRING_SETTER(setSystemPKIKeyStoreName, m_SystemPKIKeyStoreName)
CONFIG_STRING_SETTER(setExternalSSLCipherSuites, m_ExternalSSLCipherSuites)
CONFIG_STRING_SETTER(setInternalSSLCipherSuites, m_InternalSSLCipherSuites)
#undef CONFIG_STRING_SETTER

void Configuration::setTargetPrincipalName(const char* name) {
    CONFIG_TRACE_SETTER("setTargetPrincipalName", printable(name));
    // An empty name, unlike a null one, is stored and so clears the previous name.
    if (name != nullptr) m_TargetPrincipalName.assign(name);
}

void Configuration::setPathToKVLTKeyFiles(const ubxc::basic_string<char>& path) {
    CONFIG_TRACE_SETTER("setPathToKVLTKeyFiles", path.c_str());
    m_PathToKVLTKeyFiles.assign(path.c_str());
}

void Configuration::setPathToSystemPkiKVLTKeyFiles(const ubxc::basic_string<char>& path) {
    CONFIG_TRACE_SETTER("setPathToSystemPkiKVLTKeyFiles", path.c_str());
    m_PathToSystemPkiKVLTKeyFiles.assign(path.c_str());
}

// Generates a flag setter in the same way; the value is stored as given and takes no part in the
// validity of a set.
#define CONFIG_FLAG_SETTER(setter, field)          \
    void Configuration::setter(bool value) {       \
        CONFIG_TRACE_SETTER(#setter, value);       \
        field = value;                             \
    }
CONFIG_FLAG_SETTER(setExternalCertificateVerificationRequired, m_bExternalCertificateVerificationRequired)
CONFIG_FLAG_SETTER(setInternalCertificateVerificationRequired, m_bInternalCertificateVerificationRequired)
CONFIG_FLAG_SETTER(setExternalCreateSelfSignedCertificate, m_bExternalCreateSelfSignedCertificate)
CONFIG_FLAG_SETTER(setExternalEnforceSSL, m_bExternalEnforceSSL)
CONFIG_FLAG_SETTER(setRytFipsEnabled, m_bFipsEnabled)
#undef CONFIG_FLAG_SETTER

void Configuration::setBlindCAResponse(bool blind) { m_blindCAResponse = blind; }

void Configuration::setSSLVersions(SSL::ProtocolVersion min, SSL::ProtocolVersion max) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "setSSLVersions min=", static_cast<int>(min), ", max=", static_cast<int>(max));
    // Stores the range as given. The comparison of the two ends is made in the overload that takes
    // words, before it calls this one.
    m_minSSLVersion = min;
    m_maxSSLVersion = max;
}

void Configuration::setSSLVersions(const ubxc::basic_string<char>& minWord, const ubxc::basic_string<char>& maxWord) {
    struct Word {
        const char* text;
        SSL::ProtocolVersion version;
    };
    // The tables differ on purpose of use: "SSL30" is accepted only as a minimum and "MAX" only as
    // a maximum. The comparison is exact, so "tls12" in lower case is an unknown word.
    static const Word kMinWords[] = {{"SSL30", SSL::SSL30}, {"TLS10", SSL::TLS10}, {"TLS11", SSL::TLS11}, {"TLS12", SSL::TLS12}};
    static const Word kMaxWords[] = {
        {"TLS10", SSL::TLS10}, {"TLS11", SSL::TLS11}, {"TLS12", SSL::TLS12}, {"MAX", SSL::HIGHEST_AVAILABLE}};
    // Returns true and fills out on a match; on a miss out keeps its value. The count passed in
    // must equal the number of entries in the table.
    auto find = [](const Word* words, size_t count, const char* text, SSL::ProtocolVersion& out) {
        for (size_t i = 0; i < count; ++i) {
            if (std::strcmp(words[i].text, text) == 0) {
                out = words[i].version;
                return true;
            }
        }
        return false;
    };
    SSL::ProtocolVersion min = SSL::TLS10, max = SSL::HIGHEST_AVAILABLE;
    // An unknown word does not fail the call; it is traced and only that end takes its default.
    // For example "abc" with "TLS12" gives TLS10 to TLS12, because the maximum is still looked up
    // on its own.
    if (!find(kMinWords, 4, minWord.c_str(), min)) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "invalid SSL min Version (", minWord.c_str(), ") - using default (TLS10)");
        min = SSL::TLS10;
    }
    if (!find(kMaxWords, 4, maxWord.c_str(), max)) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "invalid SSL max Version (", maxWord.c_str(), ") - using default (MAX)");
        max = SSL::HIGHEST_AVAILABLE;
    }
    if (max < min) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "SSL Version configuration is not valid (", static_cast<int>(min), " - ",
                     static_cast<int>(max), ") - using defaults (TLS10 - MAX)");
        return;
    }
    // With two enum arguments this picks the other overload, which stores the range. "TLS11" with
    // "MAX" arrives as TLS11 and HIGHEST_AVAILABLE.
    setSSLVersions(min, max);
}

void Configuration::setExternalValid() {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "setExternalValid");
    // Only the flag changes. A reason left from an earlier refusal stays stored, but the external
    // store getters no longer look at it.
    m_isExternalValid = true;
}

void Configuration::setInternalValid() {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "setInternalValid");
    m_isInternalValid = true;
}

void Configuration::setExternalInvalid(const ubxc::basic_string<char>& exceptionMsg) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "setExternalInvalid");
    m_isExternalValid = false;
    // Both sets write this one text, so after two refusals the later reason is the one reported
    // for either set.
    m_exceptionMsg.assign(exceptionMsg.c_str());
}

void Configuration::setInternalInvalid(const ubxc::basic_string<char>& exceptionMsg) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "setInternalInvalid");
    m_isInternalValid = false;
    m_exceptionMsg.assign(exceptionMsg.c_str());
}

// --- A new external or internal set

struct Configuration::SetRules {
    // One record of this type describes how a set differs from the other, so that
    // setNewConfiguration can serve both. The records are filled by position, so a change of field
    // order must be repeated in kExternal and kInternal.
    const char* infoPrefix;
    const char* deprecatedWarning;
    // Whether the library's own load error is added to the refusal when the provider is not
    // available.
    bool withLoadError;
    // The reason given when a key store comes without a provider or without a trust store.
    const char* keyWithoutTrust;
    // The reason given when a trust store comes without its key store.
    const char* trustWithoutKey;
    // Pointers to member functions, called on this, direct the shared steps to the fields and the
    // flag of the right set.
    void (Configuration::*setKeyStore)(const char*);
    void (Configuration::*setTrustStore)(const char*);
    void (Configuration::*setValid)();
    void (Configuration::*setInvalid)(const ubxc::basic_string<char>&);
};

// Works through provider, key store and trust store in that order and stops at the first refusal.
// What was stored before a refusal is not rolled back; the set is marked invalid instead. With
// "openssl", "k" and "t" all three are stored and the set becomes valid; with "openssl", "k" and
// null the provider and "k" are stored and the set is refused.
void Configuration::setNewConfiguration(const SetRules& rules, const char* typeName, const char* keyStoreName,
                                        const char* trustStoreName) {
    CRYPTO_TRACE(Diagnose::Trace_Info, rules.infoPrefix, printable(typeName), ", keyStoreName=",
                 printable(keyStoreName), ", trustStoreName=", printable(trustStoreName));
    ubxc::basic_string<char> reason(getAllocator());
    // Appends rather than assigns, so a reason can be started by the caller and finished here. It
    // does not end the calling function, so a return must follow wherever more steps come after
    // it.
    auto refuse = [&](const char* text) {
        reason.append(text);
        (this->*rules.setInvalid)(reason);
    };

    // True only when this call names a usable provider. One set by an earlier call does not count
    // for the pairing rules, so two stores with a null typeName are refused.
    bool providerSet = false;
    if (!isEmpty(typeName)) {
        if (std::strcmp(typeName, "openssl") == 0) {
            setProviderType(Provider::Provider::TypeOpenSSL);
            providerSet = true;
        } else if (std::strcmp(typeName, "qevcrypto") == 0 || std::strcmp(typeName, "ciphrax") == 0) {
            // Only two words reach this branch, so the first letter is enough to tell the
            // deprecated one. Both go on to use the same provider.
            if (typeName[0] == 'q') CRYPTO_TRACE(Diagnose::Trace_Warning, rules.deprecatedWarning);
            ubxc::basic_string<char> loadError(getAllocator());
            bool loaded = false;
            // A library that is too old to be used is reported like a
            // missing one, with its own error text. The version check's
            // exception arrives as its base class (it has no re-throw of
            // its own).
            try {
                Provider::Provider* ciphrax = Provider::Provider::getInstance(Provider::Provider::TypeCiphrax);
                loaded = ciphrax->initialize();
                // Fetched after success as well, but read only when loaded is false.
                loadError.assign(printable(ciphrax->getLoadErrorFromCryptoLib()));
            } catch (const Crypto::Exception& outdated) {
                // If initialize threw, loaded is still false and the refusal below follows with
                // this text.
                loadError.assign(printable(outdated.what()));
            }
            // For the external set an empty load error gives "crypto provider 'ciphrax' not
            // available: unknown"; the internal set's text ends at "available".
            if (!loaded) {
                reason.assign("crypto provider 'ciphrax' not available");
                if (rules.withLoadError) {
                    reason.append(": ");
                    reason.append(loadError.empty() ? "unknown" : loadError.c_str());
                }
                (this->*rules.setInvalid)(reason);
                return;
            }
            // Set only once the library has loaded, so a failed load leaves the previous provider
            // in place.
            setProviderType(Provider::Provider::TypeCiphrax);
            providerSet = true;
        } else {
            reason.assign("unknown crypto provider '");
            reason.append(typeName);
            // Adds the closing quote and refuses: for "foo" the reason reads "unknown crypto
            // provider 'foo'".
            refuse("'");
            return;
        }
    }
    if (!isEmpty(keyStoreName)) {
        (this->*rules.setKeyStore)(keyStoreName);
        // A key store needs both a provider named in this call and a trust store. Past this block,
        // a key store that was given implies that both are present.
        if (!providerSet || isEmpty(trustStoreName)) {
            refuse(rules.keyWithoutTrust);
            return;
        }
    }
    // With no stores given the set is valid, whether or not a provider was named. Store names from
    // earlier calls are left as they are.
    if (isEmpty(keyStoreName) && trustStoreName == nullptr) {
        (this->*rules.setValid)();
        return;
    }
    // Only an empty, non-null trust store without a key store gets here, since the other cases
    // have returned above. It is treated as not given and does not overwrite the stored name.
    if (isEmpty(trustStoreName)) {
        (this->*rules.setValid)();
        return;
    }
    (this->*rules.setTrustStore)(trustStoreName);
    // A trust store is present by now, so the refusal is for one without a key store, as with
    // "openssl", null and "t". The trust store name has been stored by then, but its getter throws
    // until the set is valid.
    if (providerSet && !isEmpty(keyStoreName)) {
        (this->*rules.setValid)();
    } else {
        refuse(rules.trustWithoutKey);
    }
}

void Configuration::setNewExternalConfiguration(const char* typeName, const char* externalKeyStoreName,
                                                const char* externalTrustStoreName) {
    // Built once on the first call and then shared, which is possible because it holds only
    // constant texts and member pointers and nothing of a single configuration.
    static const SetRules kExternal = {
        "Setting external SSL configuration: type=",
        "Setting external SSL configuration: 'qevcrypto' is deprecated, using 'ciphrax' instead",
        true,
        "sslCryptoProvider and sslTrustStoreName must be set if sslKeyStoreName is specified",
        "sslCryptoProvider and sslKeyStoreName must be set if sslTrustStoreName is specified",
        &Configuration::setExternalKeyStoreName,
        &Configuration::setExternalTrustStoreName,
        &Configuration::setExternalValid,
        &Configuration::setExternalInvalid};
    setNewConfiguration(kExternal, typeName, externalKeyStoreName, externalTrustStoreName);
}

void Configuration::setNewInternalConfiguration(const char* typeName, const char* internalKeyStoreName,
                                                const char* internalTrustStoreName) {
    // Differs from the external rules in its texts, its target fields and in leaving out the load
    // error.
    static const SetRules kInternal = {
        "Setting internal SSL configuration: type=",
        "Setting internal SSL configuration: 'qevcrypto' is deprecated, using 'ciphrax' instead",
        false,
        "sslCryptoProvider and sslInternalTrustStoreName must be set if sslInternalKeyStoreName is specified",
        "sslCryptoProvider and sslInternalKeyStoreName must be set if sslInternalTrustStoreName is specified",
        &Configuration::setInternalKeyStoreName,
        &Configuration::setInternalTrustStoreName,
        &Configuration::setInternalValid,
        &Configuration::setInternalInvalid};
    // A provider word given here also replaces the one chosen for the external set, so the last
    // accepted word decides for both.
    setNewConfiguration(kInternal, typeName, internalKeyStoreName, internalTrustStoreName);
}

} // namespace Crypto
