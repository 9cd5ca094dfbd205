// The Ciphrax TLS context: key store selection, protocol version flags,
// library context set-up and engine creation.
#include "Crypto/SSL/Ciphrax/Context.hpp"

#include <cstring>

#include "Crypto/CertAdm/AbstractPSEStoreManager.hpp"
#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Crypto/SSL/Ciphrax/Engine.hpp"

namespace Crypto::SSL::Ciphrax {

using Provider::ciphraxCall;

namespace {

// Builds one TLS library context from the crypto configuration and makes initiator and acceptor
// engines from it. The constructor settles the key store: the caller's, an in-memory one from the
// PSE store manager, or a file-based one. initialize() then creates the library context and
// applies version flags, PSE, verification mode and cipher suites in turn. A library call refused
// during that set-up ends in fail(), which turns the library's error text into an exception.
// createEngine() needs a successful initialize() first, because m_Handle stays null until then.
constexpr int kMaxSuites = 100;

[[noreturn]] void throwCreateContext(const char* text) {
    ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorSSLCreateContext());
    error << ubxc::msgarg_text("ErrorText", text);
    ubxc::tThrow(error);
}

struct VersionBit {
    uint32_t minBit;
    const char* minText;
    uint32_t maxBit;
    const char* maxText;
};

// Indexed directly by ProtocolVersion, so the rows must keep the order of that enumeration, from
// SSL30 to HIGHEST_AVAILABLE. A version may set different bits as minimum and as maximum: SSL30
// gives 0x40 as minimum but 0x80, the TLS10 bit, as maximum.
const VersionBit kVersionBits[] = {
    {0x40, "Setting min SSL Version to SSL30", 0x80, "Setting max SSL Version to TLS10"},
    {0x80, "Setting min SSL Version to TLS10", 0x80, "Setting max SSL Version to TLS10"},
    {0x100, "Setting min SSL Version to TLS11", 0x100, "Setting max SSL Version to TLS11"},
    {0x200, "Setting min SSL Version to TLS12", 0x200, "Setting max SSL Version to TLS12"},
    {0x200, "Setting min SSL Version to TLS12", 0x02, "Setting max SSL Version to MAX"},
};

} // namespace

// m_Util is built from m_API, so m_API must stay declared before it. Without a given store the
// constructor itself can throw, as it does for DATABASE_REPLICATION when no in-memory store
// exists.
Context::Context(Configuration* configuration, ContextType type, X509::CertificateStoreHndl certStore,
                 ubxc::allocator& allocator)
    : Crypto::SSL::Context(configuration, type, allocator), m_Handle(nullptr),
      m_API(Provider::CiphraxLib::getInstance()), m_Util(allocator, m_API), m_hKeyStore(certStore) {
    if (!m_hKeyStore.is_valid()) initCertStoreFromPSE(type, configuration, allocator);
}

Context::Context(Configuration* configuration, ContextType type, ubxc::allocator& allocator)
    : Context(configuration, type, X509::CertificateStoreHndl(), allocator) {}

Context::~Context() {
    // A handle exists only after initialize() got past getAPI(), so the function table was loaded
    // when the handle was made.
    if (m_Handle != nullptr) ciphraxCall<void(void*)>(m_API.SSL_CTX_free, m_Handle);
}

Provider::CiphraxLib& Context::getAPI() const {
    if (!m_API.isInitialized()) Provider::CiphraxLib::throwInitError();
    return m_API;
}

// Only EXTERNAL and DATABASE_REPLICATION try an in-memory store. EXTERNAL falls back to the
// file-based PSE when there is no manager or it returns no store, while DATABASE_REPLICATION
// throws instead. The other types go straight to the file.
void Context::initCertStoreFromPSE(ContextType type, Configuration* configuration, ubxc::allocator& allocator) {
    ubxc::smart_ptr<CertAdm::AbstractPSEStoreManager>& manager = CertAdm::AbstractPSEStoreManager::getInstance();
    if (type == EXTERNAL && manager.get() != nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "PSE Store Manager initialized, try to obtain in-memory PSE store for SSL");
        m_hKeyStore = X509::CertificateStoreHndl(manager->getInMemCertStoreForPurpose(CertAdm::SSL).get());
    } else if (type == DATABASE_REPLICATION) {
        if (manager.get() != nullptr) {
            CRYPTO_TRACE(Diagnose::Trace_Info,
                         "PSE Store Manager initialized, try to obtain in-memory PSE store for DATABASE_REPLICATION");
            m_hKeyStore =
                X509::CertificateStoreHndl(manager->getInMemCertStoreForPurpose(CertAdm::DATABASE_REPLICATION).get());
        } else {
            CRYPTO_TRACE(Diagnose::Trace_Error,
                         "Ciphrax::Context(), no PSEStoreManager available for DATABASE_REPLICATION");
        }
        if (!m_hKeyStore.is_valid()) {
            CRYPTO_TRACE(Diagnose::Trace_Error,
                         "Ciphrax::Context(), no in-memory key store found for DATABASE_REPLICATION");
            throwCreateContext("no key store found for DATABASE_REPLICATION");
        }
    }
    if (m_hKeyStore.is_valid()) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "Got in-memory PSE store for SSL");
        return;
    }
    CRYPTO_TRACE(Diagnose::Trace_Info, "Trying file-based PSE");
    // EXTERNAL and HTTPS share the external key store name. DATABASE_REPLICATION cannot get here:
    // it has either returned with a store or thrown.
    const char* name = type == INTERNAL            ? configuration->getInternalKeyStoreName()
                       : type == SMART_DATA_ACCESS ? configuration->getSystemPKIKeyStoreName()
                                                   : configuration->getExternalKeyStoreName();
    m_hKeyStore = X509::CertificateStore::createInstance(Provider::ProviderTypes::TypeCiphrax, name, allocator);
}

// Combines a base value with one minimum bit and one maximum bit. With the blind CA response off,
// TLS10 to HIGHEST_AVAILABLE gives 0x2C | 0x80 | 0x02 = 0xAE; switching it on for type 2 adds
// 0x10.
uint32_t Context::createVersionFlags(int type) const {
    uint32_t flags = type == 2 && m_hConfiguration->getBlindCAResponse() ? 0x3C : 0x2C;
    ProtocolVersion minimum = TLS10;
    ProtocolVersion maximum = HIGHEST_AVAILABLE;
    m_hConfiguration->getSSLVersions(minimum, maximum);
    // The range check guards the table index; a minimum outside it adds no bit.
    if (minimum >= SSL30 && minimum <= HIGHEST_AVAILABLE) {
        flags |= kVersionBits[minimum].minBit;
        CRYPTO_TRACE(Diagnose::Trace_Info, kVersionBits[minimum].minText);
    }
    if (maximum >= SSL30 && maximum <= HIGHEST_AVAILABLE) {
        flags |= kVersionBits[maximum].maxBit;
        CRYPTO_TRACE(Diagnose::Trace_Info, kVersionBits[maximum].maxText);
    }
    return flags;
}

void Context::getErrorDescription(ubxc::basic_string<char>& text) {
    int code = 0;
    m_Util.getErrorDescription(text, code);
}

// Frees the context before building any string, since those allocations may throw and the callers
// do no cleanup of their own. Callers pass null when no context was created. The warning flag only
// changes the trace level; the exception is thrown either way.
void Context::fail(void* context, const char* prefix, bool warning) {
    if (context != nullptr) ciphraxCall<void(void*)>(m_API.SSL_CTX_free, context);
    ubxc::basic_string<char> description(getAllocator());
    getErrorDescription(description);
    ubxc::basic_string<char> text(prefix, getAllocator());
    text.append(description.c_str());
    CRYPTO_TRACE(warning ? Diagnose::Trace_Warning : Diagnose::Trace_Error, text.c_str());
    throwCreateContext(text.c_str());
}

void Context::traceCipherSuites(void* context) {
    ubxc::basic_string<char> text("SSL ", getAllocator());
    text.append(convertContextTypeToString(m_ContextType));
    text.append(" cipher-suites used: ");
    void* suites[kMaxSuites];
    // Goes in as the capacity of the array and is read back as the number of entries to visit.
    int count = kMaxSuites;
    if (ciphraxCall<int(void*, void**, int*)>(m_API.SSL_CTX_get_default_cipher_suites, context, suites, &count) == 1) {
        for (int i = 0; i < count; ++i) {
            const char* name = nullptr;
            // A suite whose name cannot be read is left out of the list; this text only feeds the
            // trace, so it does not stop the set-up.
            if (ciphraxCall<int(void*, const char**)>(m_API.SSL_CIPHER_SUITE_get_name_info, suites[i], &name) != 1) {
                continue;
            }
            text.append(name != nullptr ? name : "");
            if (i != count - 1) text.append(":");
        }
    }
    CRYPTO_TRACE(Diagnose::Trace_Info, text.c_str());
}

void Context::initialize() {
    // Built once: the engines made from the library context keep using it,
    // and a second one would be left behind.
    if (m_Handle != nullptr) return;
    const char* typeName = convertContextTypeToString(m_ContextType);
    CRYPTO_TRACE(Diagnose::Trace_Info, "Initializing SSL context for type ", typeName);
    Provider::CiphraxLib& api = getAPI();
    if (!m_hKeyStore.is_valid()) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "Error no key store");
        throwCreateContext("no key store");
    }
    // A store with an empty name is passed to the library as a null name, not as an empty string.
    const char* keyStoreName = m_hKeyStore->getName()[0] != '\0' ? m_hKeyStore->getName() : nullptr;
    CRYPTO_TRACE(Diagnose::Trace_Info, "SSL ", typeName, " using keystore ",
                 keyStoreName != nullptr ? keyStoreName : "");
    if (m_hKeyStore->getOwnCertificate().is_valid()) {
        CRYPTO_TRACE(Diagnose::Trace_Debug, "SSL ", typeName, " got own certificate from keystore");
    } else if ((m_ContextType == EXTERNAL || m_ContextType == HTTPS) &&
               m_hConfiguration->getExternalCreateSelfSignedCertificate()) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "Creating self-signed certificate");
        m_hKeyStore->createSelfSignedCertificate("CN=QEVCryptoAcceptor");
    }

    // Held in a local until every step has succeeded, so a failed set-up leaves m_Handle null and
    // each later failure path must free this context.
    void* context = nullptr;
    if (ciphraxCall<int(void**, int, int)>(api.SSL_CTX_new, &context, 768, 2) != 1) {
        fail(nullptr, "Error in api.SSL_CTX_new - ", false);
    }
    if (ciphraxCall<int(void*, uint32_t)>(api.SSL_CTX_set_protocol_version_flags, context, createVersionFlags(2)) !=
        1) {
        fail(context, "Error in api.SSL_CTX_set_protocol_version_flags - ", false);
    }
    if (ciphraxCall<int(void*, const char*, const char*, int, void*)>(api.SSL_CTX_set_default_pse_by_name, context,
                                                                      keyStoreName, nullptr, 0, nullptr) != 1) {
        // Traced as a warning, yet it still ends the set-up with an exception, for example when
        // the PSE cannot be loaded.
        fail(context, "Error in api.SSL_CTX_set_default_pse_by_name - ", true);
    }
    const bool verify = ContextHelper::certificateVerificationRequired(*m_hConfiguration, m_ContextType);
    if (ciphraxCall<int(void*, int)>(api.SSL_CTX_set_default_verify_mode, context, verify ? 3 : 0) != 1) {
        fail(context, "Error in api.SSL_CTX_set_default_verify_mode - ", false);
    }
    // This value survives only for a context type that the switch does not name.
    const char* suites = "HIGH";
    switch (m_ContextType) {
    case EXTERNAL:
    case SMART_DATA_ACCESS:
    case DATABASE_REPLICATION:
    case HTTPS:
        suites = m_hConfiguration->getExternalSSLCipherSuites();
        break;
    case INTERNAL:
        suites = m_hConfiguration->getInternalSSLCipherSuites();
        break;
    }
    // Catches a null or empty setting from the configuration; a non-empty but unknown suite name
    // goes to the library, whose refusal fails the set-up.
    if (suites == nullptr || *suites == '\0') suites = "PFS:HIGH::EC_HIGH";
    CRYPTO_TRACE(Diagnose::Trace_Debug, "SSL ", typeName, " cipher suites parameter used: ", suites);
    if (ciphraxCall<int(void*, const char*)>(api.SSL_CTX_set_default_cipher_suites, context, suites) != 1) {
        fail(context, "Error in api.SSL_CTX_set_default_cipher_suites - ", false);
    }
    if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) {
        // The trace allocates: running out of memory there must not leave
        // the library context behind.
        try {
            traceCipherSuites(context);
        } catch (...) {
            ciphraxCall<void(void*)>(api.SSL_CTX_free, context);
            throw;
        }
    }
    // From here the destructor owns the library context, and createEngine() accepts calls.
    m_Handle = context;
}

// Throws the same error for a context that is not initialized, an unknown engine type and an
// engine whose own initialize() returns false.
EngineHndl Context::createEngine(Engine::Type type, ubxc::allocator& allocator) {
    if (m_Handle == nullptr) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorSSLCreateEngine()));
    ContextHndl self(this);
    EngineHndl engine;
    if (type == Engine::TypeInitiator) {
        engine = impl::createCounted<EngineHndl, Ciphrax::Initiator>(allocator, self, allocator);
    } else if (type == Engine::TypeAcceptor) {
        engine = impl::createCounted<EngineHndl, Ciphrax::Acceptor>(allocator, self, allocator);
    }
    // An unknown type matches neither branch and leaves the handle empty, so validity must be
    // tested before the cast. The cast holds because both branches create Ciphrax engines.
    if (!engine.is_valid() || !static_cast<Ciphrax::Engine*>(engine.get())->initialize()) {
        ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorSSLCreateEngine()));
    }
    return engine;
}

} // namespace Crypto::SSL::Ciphrax
