// The OpenSSL TLS engine: handshake steps, record protection, shutdown,
// server name indication and the peer's certificate.
#include "Crypto/SSL/OpenSSL/Engine.hpp"

#include <cstring>
#include <new>

#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/SSL/OpenSSL/Context.hpp"
#include "Crypto/X509/OpenSSL/Certificate.hpp"
#include "ubx/base/new.hpp"

namespace Crypto::SSL::OpenSSL {

namespace {

constexpr int kErrorNone = 0;
constexpr int kErrorSSL = 1;
constexpr int kWantRead = 2;
constexpr int kWantWrite = 3;
constexpr int kZeroReturn = 6;
constexpr int kVerifyPeerRequireCertificate = 3;
constexpr int kCtrlSetHostName = 55;
constexpr long kHostNameType = 0;
constexpr long kVerifyOk = 0;
constexpr unsigned long kReasonCertificateVerifyFailed = 134;

} // namespace

Engine::Engine(ContextHndl context, ubxc::allocator& allocator)
    : Crypto::SSL::Engine(allocator), m_Handle(nullptr), m_ReadBIO(nullptr), m_WriteBIO(nullptr),
      m_hContext(context), m_API(static_cast<Context*>(context.get())->getAPI()), m_AppData(nullptr),
      m_NetData(allocator), m_HandshakeStatus(Initializing), m_SslError(0) {}

Engine::~Engine() {
    if (m_Handle != nullptr) {
        m_API.SSL_free(m_Handle); // frees both BIOs
    } else {
        if (m_ReadBIO != nullptr) m_API.BIO_free_all(m_ReadBIO);
        if (m_WriteBIO != nullptr) m_API.BIO_free_all(m_WriteBIO);
    }
    if (m_AppData != nullptr) getAllocator().deallocate(m_AppData);
}

bool Engine::initialize() {
    m_ReadBIO = m_API.BIO_new(m_API.BIO_s_mem());
    if (m_ReadBIO == nullptr) return false;
    m_WriteBIO = m_API.BIO_new(m_API.BIO_s_mem());
    if (m_WriteBIO == nullptr) return false;
    m_Handle = m_API.SSL_new(static_cast<Context*>(m_hContext.get())->getHandle());
    if (m_Handle == nullptr) return false;
    m_API.SSL_set_bio(m_Handle, m_ReadBIO, m_WriteBIO);
    if (getType() == TypeInitiator) {
        m_API.SSL_set_connect_state(m_Handle);
        setSNIClientName();
    } else {
        if (ContextHelper::certificateVerificationRequired(*getConfiguration(), m_hContext->getContextType())) {
            m_API.SSL_set_verify(m_Handle, kVerifyPeerRequireCertificate, nullptr);
        }
        m_API.SSL_set_accept_state(m_Handle);
    }
    m_AppData = static_cast<unsigned char*>(getAllocator().allocate(kPacketBufferSize));
    m_NetData.reserve(kNetBufferSize);
    return true;
}

bool Engine::setSNIClientName() {
    const ubxc::basic_string<char>& host = getConfiguration()->getTargetPrincipalName();
    const char* version = m_API.getVersion();
    if (version != nullptr && std::strstr(version, "0.9.7") != nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Warning, "SSL SNI - deactivated for: ", version);
        return true;
    }
    if (host.empty() || std::strcmp(host.c_str(), "*") == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "SSL no hostname given - disable SNI support");
        return true;
    }
    if (m_API.SSL_ctrl(m_Handle, kCtrlSetHostName, kHostNameType, const_cast<char*>(host.c_str())) == 1) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "SNI set to: ", host.c_str());
    } else {
        traceError("initialize", "SSL_ctrl");
    }
    return true;
}

void Engine::traceError(const char* function, const char* opensslFunction) {
    ubxc::basic_string<char> text(getAllocator());
    getErrorDescription(text);
    CRYPTO_TRACE(Diagnose::Trace_Error, "OpenSSL error: ", function, "::", opensslFunction, " - ", text.c_str());
}

void Engine::getErrorDescription(ubxc::basic_string<char>& text) { m_SslError = m_API.getErrorDescription(text); }

void Engine::cleanErrorStack() { m_API.ERR_clear_error(); }

size_t Engine::collectOutput() {
    return m_NetData.drain([&](unsigned char* buffer, size_t room) {
        return m_API.BIO_read(m_WriteBIO, buffer, static_cast<int>(room));
    });
}

void Engine::failHandshake(const ubxc::impl::ErrorCodeImpl& code, const char* trace, const char* text) {
    m_HandshakeStatus = Failed;
    CRYPTO_TRACE(Diagnose::Trace_Info, roleName(), "::evaluate: ", trace, text);
    ubxc::exception error(__FILE__, __LINE__, code);
    error << ubxc::msgarg_text("ErrorText", text);
    ubxc::tThrow(error);
}

Engine::Result Engine::handshakeStep(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    output = nullptr;
    outputLength = 0;
    if (inputLength > 0 && m_API.BIO_write(m_ReadBIO, input, static_cast<int>(inputLength)) !=
                               static_cast<int>(inputLength)) {
        m_HandshakeStatus = Failed;
        return NotHandshaking;
    }
    const bool initiator = getType() == TypeInitiator;
    const int rc = initiator ? m_API.SSL_connect(m_Handle) : m_API.SSL_accept(m_Handle);
    if (rc == 1) {
        m_HandshakeStatus = Finished;
        const bool verify =
            ContextHelper::certificateVerificationRequired(*getConfiguration(), m_hContext->getContextType());
        const long verdict = m_API.SSL_get_verify_result(m_Handle);
        // Anything but "ok" fails (verdict 1, "unspecified", too).
        if (verify && verdict != kVerifyOk) {
            failHandshake(Crypto__ErrorSSLHandshake(), "certificate verification failed - ",
                          m_API.X509_verify_cert_error_string(verdict));
        }
        if (verify && initiator) {
            try {
                validateHostName();
            } catch (...) {
                m_HandshakeStatus = Failed;
                throw;
            }
        }
        outputLength = collectOutput();
        if (outputLength > 0) output = m_NetData.data();
        return Finished;
    }
    const int kind = m_API.SSL_get_error(m_Handle, rc);
    if (kind == kErrorNone || kind == kWantRead || kind == kWantWrite) {
        m_HandshakeStatus = NeedWrap;
        outputLength = collectOutput();
        if (outputLength > 0) output = m_NetData.data();
        return NeedWrap;
    }
    if (kind == kErrorSSL) {
        ubxc::basic_string<char> queue(getAllocator());
        getErrorDescription(queue);
        ubxc::basic_string<char> text(getAllocator());
        text.append("OpenSSL error: ");
        text.append(queue.c_str());
        if ((m_SslError & 0xFFF) == kReasonCertificateVerifyFailed) {
            // The queue says only that verification failed; the verification
            // result says why (expired, unknown issuer, ...).
            const char* reason = m_API.X509_verify_cert_error_string(m_API.SSL_get_verify_result(m_Handle));
            if (reason != nullptr) {
                while (!text.empty() && (text[text.size() - 1] == '\n' || text[text.size() - 1] == ' '))
                    text.erase(text.size() - 1, 1);
                text.append(" (");
                text.append(reason);
                text.append(")");
            }
            failHandshake(Crypto__ErrorSSLCertificateValidation(),
                          initiator ? "certificate verification failed in SSL connect - "
                                    : "certificate verification failed in SSL accept - ",
                          text.c_str());
        }
        failHandshake(Crypto__ErrorSSLHandshake(), initiator ? "SSL connect failed - " : "SSL accept failed - ",
                      text.c_str());
    }
    m_HandshakeStatus = Failed;
    m_API.ERR_clear_error();
    ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorSSLHandshakeGeneric()));
}

Engine::Result Engine::encrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    output = nullptr;
    outputLength = 0;
    if (inputLength > 0) {
        const int written = m_API.SSL_write(m_Handle, input, static_cast<int>(inputLength));
        if (written != static_cast<int>(inputLength)) {
            if (written <= 0 && m_API.SSL_get_error(m_Handle, written) == kWantRead) return NeedUnwrap;
            ubxc::basic_string<char> text(getAllocator());
            getErrorDescription(text);
            CRYPTO_TRACE(Diagnose::Trace_Error, "Engine::encrypt: SSL_write failed - ", text.c_str());
            ubxc::tThrow(Crypto::SSLException("SSL encryption routine error", 301140, __FILE__, __LINE__,
                                              static_cast<int32_t>(m_SslError)));
        }
    }
    outputLength = collectOutput();
    if (outputLength > 0) output = m_NetData.data();
    return Ok;
}

Engine::Result Engine::decrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    output = nullptr;
    outputLength = 0;
    if (inputLength > 0) m_API.BIO_write(m_ReadBIO, input, static_cast<int>(inputLength));
    const int n = m_API.SSL_read(m_Handle, m_AppData, static_cast<int>(kPacketBufferSize));
    if (n > 0) {
        output = m_AppData;
        outputLength = static_cast<size_t>(n);
        return Ok;
    }
    const int kind = m_API.SSL_get_error(m_Handle, n);
    if (kind == kWantRead) {
        // A record that only fed the protocol (a ticket, a renegotiation
        // request) may leave an answer to send.
        outputLength = collectOutput();
        if (outputLength == 0) return NeedUnwrap;
        output = m_NetData.data();
        return NeedWrap;
    }
    if (kind == kZeroReturn) return Closed;
    ubxc::basic_string<char> text(getAllocator());
    getErrorDescription(text);
    CRYPTO_TRACE(Diagnose::Trace_Error, "Engine::decrypt: SSL_read failed - ", text.c_str());
    ubxc::tThrow(Crypto::SSLException("SSL decryption routine error", 301141, __FILE__, __LINE__,
                                      static_cast<int32_t>(m_SslError)));
}

void Engine::shutdown(void*& output, size_t& outputLength) {
    if (m_Handle == nullptr || m_HandshakeStatus == Failed) return;
    const int rc = m_API.SSL_shutdown(m_Handle);
    if (rc < 0) {
        ubxc::basic_string<char> text(getAllocator());
        getErrorDescription(text);
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Engine::shutdown closing connection failed. (", rc, ") ",
                     text.c_str());
        return;
    }
    const size_t n = collectOutput();
    if (n > 0) {
        output = m_NetData.data();
        outputLength = n;
    }
    traceRecord(TRACE_CRYPTO, Diagnose::Trace_Debug, __FILE__, __LINE__,
                "Engine::shutdown closed SSL connection successful (", rc, ")");
}

X509::CertificateHndl Engine::getPeerCertificate() const {
    if (m_Handle == nullptr) return X509::CertificateHndl();
    Provider::OpenSSLRAW::X509* certificate = m_API.SSL_get_peer_certificate(m_Handle);
    if (certificate == nullptr) return X509::CertificateHndl();
    ubxc::allocator& allocator = getAllocator();
    void* block = allocator.allocateNoThrow(sizeof(X509::OpenSSL::Certificate));
    if (block == nullptr) {
        m_API.X509_free(certificate);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "certificate", false));
    }
    return X509::adoptReference<X509::Certificate>(new (block)
                                                       X509::OpenSSL::Certificate(allocator, certificate, m_API));
}

bool Engine::getCipherSuite(ubxc::basic_string<char>& suite) {
    if (m_Handle == nullptr) return false;
    const Provider::OpenSSLRAW::SSL_CIPHER* cipher = m_API.SSL_get_current_cipher(m_Handle);
    if (cipher == nullptr) return false;
    const char* name = m_API.SSL_CIPHER_get_name(cipher);
    if (name == nullptr) return false;
    suite.assign(standardCipherSuiteName(name));
    return true;
}

} // namespace Crypto::SSL::OpenSSL
