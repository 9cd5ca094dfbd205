// The per-context-type choice of settings, and the names of context types.
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/Context.hpp"

namespace Crypto::SSL {

namespace {

// EXTERNAL, DATABASE_REPLICATION and HTTPS use the external settings.
bool usesExternalSettings(ContextType type) { return type == EXTERNAL || type == DATABASE_REPLICATION || type == HTTPS; }

} // namespace

// Returns string literals, so a caller may keep the pointer and must not free it.
const char* convertContextTypeToString(ContextType type) {
    switch (type) {
    case EXTERNAL: return "EXTERNAL";
    case INTERNAL: return "INTERNAL";
    // This text differs from the enumerator's name, so search traces for SYSTEMPKI.
    case SMART_DATA_ACCESS: return "SYSTEMPKI";
    case DATABASE_REPLICATION: return "DATABASE_REPLICATION";
    case HTTPS: return "HTTPS";
    }
    // Reached only by a value outside the enumeration, such as 7; without a default label,
    // compilers can warn when a new enumerator lacks a case.
    return "INVALID";
}

// SMART_DATA_ACCESS follows the internal flag here, although it has a key store setting of its
// own.
bool ContextHelper::certificateVerificationRequired(const Configuration& configuration, ContextType type) {
    return usesExternalSettings(type) ? configuration.externalCertificateVerificationRequired()
                                      : configuration.internalCertificateVerificationrequired();
}

const char* ContextHelper::getKeyStoreName(const Configuration& configuration, ContextType type) {
    if (type == INTERNAL) return configuration.getInternalKeyStoreName();
    if (type == SMART_DATA_ACCESS) return configuration.getSystemPKIKeyStoreName();
    // A new context type lands on the external store unless it gets its own branch above.
    return configuration.getExternalKeyStoreName();
}

const char* ContextHelper::getTrustStoreName(const Configuration& configuration, ContextType type) {
    if (type == INTERNAL) return configuration.getInternalTrustStoreName();
    if (type == SMART_DATA_ACCESS) return nullptr;
    return configuration.getExternalTrustStoreName();
}

// DATABASE_REPLICATION shares the external key store but yields false even with the setting on.
bool ContextHelper::createSelfSignedCertificate(const Configuration& configuration, ContextType type) {
    return (type == EXTERNAL || type == HTTPS) && configuration.getExternalCreateSelfSignedCertificate();
}

// The type is unnamed because it cannot affect the result, unlike in the key store choice.
const char* ContextHelper::getSSLCipherSuites(const Configuration& configuration, ContextType) {
    // Every context type takes the external suites.
    return configuration.getExternalSSLCipherSuites();
}

} // namespace Crypto::SSL
