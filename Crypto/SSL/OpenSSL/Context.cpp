// The OpenSSL TLS context: building the SSL_CTX from the configuration and
// making engines.
#include "Crypto/SSL/OpenSSL/Context.hpp"

#include <cstdio>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/OpenSSL/Engine.hpp"
#include "ubx/base/stdexcept.hpp"

namespace Crypto::SSL::OpenSSL {

namespace {

using Provider::OpenSSLRAW::SSL_CTX;

const char* const kDefaultCipherList = "HIGH:!aNULL:!eNULL:!3DES:!MD5:!RC4";
const char* const kSelfSignedSubject = "CN=ZRN";
constexpr int kFileTypePEM = 1;
constexpr int kVerifyNone = 0;
constexpr int kVerifyPeer = 1;
// SSL_OP_ALL | SSL_OP_NO_SSLv3 | SSL_OP_NO_COMPRESSION |
// SSL_OP_CIPHER_SERVER_PREFERENCE, as OpenSSL 3 numbers them.
constexpr uint64_t kContextOptions = 0x80000850ULL | 0x02000000ULL | 0x00020000ULL | 0x00400000ULL;
constexpr int kCtrlOptions = 32;        // the option word before OpenSSL 1.1
constexpr int kCtrlSetMinProtocol = 123; // SSL_CTRL_SET_MIN_PROTO_VERSION
constexpr long kTLS12 = 0x0303;
// The cipher list test cuts its expected list at the same 100 names.
constexpr int kMaxTracedCiphers = 100;

// Building the message allocates and can itself throw, so callers free their SSL_CTX before they
// call this. A null text counts as empty.
[[noreturn]] void throwCreateContext(const char* prefix, const char* text) {
    ubxc::basic_string<char> message(Crypto::getAllocator());
    message.append(prefix);
    message.append(text != nullptr ? text : "");
    ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorSSLCreateContext());
    error << ubxc::msgarg_text("ErrorText", message.c_str());
    ubxc::tThrow(error);
}

// Tests by opening for reading, so a file that exists but may not be read counts as missing, as
// does a null or empty name.
bool fileExists(const char* name) {
    if (name == nullptr || name[0] == '\0') return false;
    std::FILE* file = std::fopen(name, "r");
    if (file == nullptr) return false;
    std::fclose(file);
    return true;
}

} // namespace

extern "C" int verify_callback(int ok, Provider::OpenSSLRAW::X509_STORE_CTX*) { return ok; }

Context::Context(Configuration* configuration, ContextType type, ubxc::allocator& allocator)
    : Crypto::SSL::Context(configuration, type, allocator), m_Handle(nullptr),
      m_API(Provider::OpenSSL::getInstance()) {
    m_hKeyStore = X509::CertificateStore::createInstance(Provider::ProviderTypes::TypeOpenSSL,
                                                         ContextHelper::getKeyStoreName(*configuration, type),
                                                         allocator);
    // The key store is made before this check, so an error from making it would surface instead of
    // this one.
    if (type == SMART_DATA_ACCESS) {
        ubxc::tThrow(ubxc::runtime_error(__FILE__, __LINE__, "Feature not supported: System PKI not possible with OpenSSL!"));
    }
    m_hTrustStore = X509::CertificateStore::createInstance(Provider::ProviderTypes::TypeOpenSSL,
                                                           ContextHelper::getTrustStoreName(*configuration, type),
                                                           allocator);
}

Context::~Context() {
    if (m_Handle != nullptr) m_API.SSL_CTX_free(m_Handle);
}

void Context::getErrorDescription(ubxc::basic_string<char>& text) { m_API.getErrorDescription(text); }

// Takes over the SSL_CTX: it is freed on both paths, and the caller must not touch it afterwards.
// Fetching the error text can throw, hence the catch that frees before passing the exception on.
void Context::failWithOpenSSLError(SSL_CTX* context) {
    ubxc::basic_string<char> text(getAllocator());
    try {
        m_API.getErrorDescription(text);
    } catch (...) {
        m_API.SSL_CTX_free(context);
        throw;
    }
    m_API.SSL_CTX_free(context);
    throwCreateContext("", text.c_str());
}

// Has to run before loadKeyStore, which reads the file that the new certificate is stored in. A
// valid own certificate already in the store is left alone.
void Context::createSelfSignedCertificateIfWanted() {
    // A store without a name is reported by the key store check below.
    if (m_hKeyStore->getName()[0] == '\0' || m_hKeyStore->getOwnCertificate().is_valid()) return;
    if (ContextHelper::createSelfSignedCertificate(*m_hConfiguration, m_ContextType)) {
        m_hKeyStore->createSelfSignedCertificate(kSelfSignedSubject);
    }
}

// Fails in two ways. A missing file frees the SSL_CTX and throws; a file OpenSSL rejects returns
// false with the SSL_CTX still alive, and initialize() then hands it to failWithOpenSSLError.
bool Context::loadKeyStore(SSL_CTX* context) {
    const char* name = m_hKeyStore->getName();
    if (!fileExists(name)) {
        m_API.SSL_CTX_free(context);
        throwCreateContext("SSL key store cannot be found: ", name);
    }
    // One PEM file supplies both the chain and the key. The chain goes first because OpenSSL
    // checks a private key against the certificate already set.
    return m_API.SSL_CTX_use_certificate_chain_file(context, name) != 0 &&
           m_API.SSL_CTX_use_PrivateKey_file(context, name, kFileTypePEM) != 0;
}

// The loaded argument is the key store's result and is passed through. With a rejected key store
// and a missing but required trust store, the error thrown is the one about the trust store.
bool Context::loadTrustStore(SSL_CTX* context, bool loaded) {
    const char* name = m_hTrustStore->getName();
    if (fileExists(name)) {
        // Returns before another OpenSSL call, so the error text still describes the key store.
        if (!loaded) return false;
        if (m_API.SSL_CTX_load_verify_locations(context, name, nullptr) == 0) return false;
        // These are the CA names an acceptor sends when it asks for a client certificate. The
        // SSL_CTX takes over the list, so it is not freed here.
        m_API.SSL_CTX_set_client_CA_list(context, m_API.SSL_load_client_CA_file(name));
        return true;
    }
    if (ContextHelper::certificateVerificationRequired(*m_hConfiguration, m_ContextType)) {
        m_API.SSL_CTX_free(context);
        throwCreateContext("SSL trust store cannot be found: ", name);
    }
    return loaded;
}

bool Context::setProtocolAndCiphers(SSL_CTX* context) {
    // The options word of OpenSSL 1.0 (SSL_CTX_ctrl command 32) no longer
    // exists: OpenSSL 1.1 and later take the options through their own call.
    if (m_API.SSL_CTX_set_options != nullptr) {
        m_API.SSL_CTX_set_options(context, kContextOptions);
    } else if (m_API.SSL_CTX_ctrl(context, kCtrlOptions, static_cast<long>(kContextOptions), nullptr) == 0) {
        return false;
    }
    // TLS 1.2 at least.
    if (m_API.SSL_CTX_ctrl(context, kCtrlSetMinProtocol, kTLS12, nullptr) == 0) return false;
    const char* suites = ContextHelper::getSSLCipherSuites(*m_hConfiguration, m_ContextType);
    if (suites == nullptr || suites[0] == '\0') suites = kDefaultCipherList;
    // Unknown names in the string are skipped; the call fails only when no suite at all can be
    // selected.
    return m_API.SSL_CTX_set_cipher_list(context, suites) != 0;
}

// SSL_get_cipher_list needs an SSL object, so a temporary one is made. If that fails, only the
// trace line is lost and the context is still built.
void Context::traceCipherList(SSL_CTX* context) {
    if (!TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) return;
    Provider::OpenSSLRAW::SSL* ssl = m_API.SSL_new(context);
    if (ssl == nullptr) return;
    ubxc::basic_string<char> list(getAllocator());
    try {
        for (int i = 0; i < kMaxTracedCiphers; ++i) {
            const char* name = m_API.SSL_get_cipher_list(ssl, i);
            if (name == nullptr) break;
            if (i > 0) list.append(":");
            list.append(name);
        }
    } catch (...) {
        // Appending can run out of memory; the SSL is freed here and the SSL_CTX by the catch in
        // initialize().
        m_API.SSL_free(ssl);
        throw;
    }
    m_API.SSL_free(ssl);
    CRYPTO_TRACE(Diagnose::Trace_Info, "cipher-suites used: ", list.c_str());
}

void Context::initialize() {
    // Built once: the engines made from the SSL_CTX keep using it, and a
    // second one would be left behind.
    if (m_Handle != nullptr) return;
    if (!m_API.isInitialized()) Provider::OpenSSL::throwInitError();
    createSelfSignedCertificateIfWanted();
    // Both methods negotiate the version; the lower limit is set later in setProtocolAndCiphers.
    const Provider::OpenSSLRAW::SSL_METHOD* method =
        m_API.TLS_method != nullptr ? m_API.TLS_method() : m_API.SSLv23_method();
    SSL_CTX* context = method != nullptr ? m_API.SSL_CTX_new(method) : nullptr;
    if (context == nullptr) ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorSSLCreateContextGeneric()));

    bool loaded = loadKeyStore(context);
    // Runs even when the key store was rejected, so that a missing trust store is still reported.
    loaded = loadTrustStore(context, loaded);
    if (!loaded) failWithOpenSSLError(context);
    const bool verify = ContextHelper::certificateVerificationRequired(*m_hConfiguration, m_ContextType);
    m_API.SSL_CTX_set_verify(context, verify ? kVerifyPeer : kVerifyNone, &verify_callback);
    if (!setProtocolAndCiphers(context)) failWithOpenSSLError(context);
    try {
        traceCipherList(context);
    } catch (...) {
        m_API.SSL_CTX_free(context);
        throw;
    }
    // Set last: a throw in an earlier step leaves m_Handle null, so the destructor does not free
    // the SSL_CTX a second time and a later initialize() starts afresh.
    m_Handle = context;
}

EngineHndl Context::createEngine(Engine::Type type, ubxc::allocator& allocator) {
    ContextHndl self(this);
    EngineHndl engine;
    OpenSSL::Engine* created = nullptr;
    if (type == Engine::TypeInitiator) {
        engine = impl::createCounted<EngineHndl, OpenSSL::Initiator>(allocator, self, allocator);
    } else if (type == Engine::TypeAcceptor) {
        engine = impl::createCounted<EngineHndl, OpenSSL::Acceptor>(allocator, self, allocator);
    }
    // A type that is neither initiator nor acceptor leaves the handle empty, and so ends in the
    // same exception as an engine whose initialize() returns false.
    created = static_cast<OpenSSL::Engine*>(engine.get());
    if (created == nullptr || !created->initialize()) {
        ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorSSLCreateEngine()));
    }
    return engine;
}

} // namespace Crypto::SSL::OpenSSL
