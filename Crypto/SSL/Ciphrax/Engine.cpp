// The Ciphrax TLS engine: initialisation, server name, handshake steps,
// record protection, shutdown, the peer's certificate and the handshake
// traces.
#include "Crypto/SSL/Ciphrax/Engine.hpp"

#include <cstdio>
#include <cstring>
#include <new>

#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Crypto/Provider/Ciphrax/CiphraxCall.hpp"
#include "Crypto/SSL/Ciphrax/Context.hpp"
#include "Crypto/X509/CiphraxCertificate.hpp"
#include "ubx/base/new.hpp"

namespace Crypto::SSL::Ciphrax {

using Provider::ciphraxCall;
using RawCertificate = Provider::CiphraxRAW::Certificate;

namespace {

// These values go unchanged into BIO_new, SSL_set_type and SSL_ctrl, so they have to match the
// library's own numbering and cannot be renumbered here.
constexpr int kMemoryBuffer = 1035;
constexpr int kTypeClient = 2;
constexpr int kTypeServer = 3;
constexpr int kCtrlServerName = 256;

// Results that SSL_check_last_io writes through its last argument. The record functions also
// handle the plain values 6 and 7, which have no name here, as failures. During a handshake
// everything except CauseNone, CauseRead and CauseWrite ends in failHandshake, including the two
// causes that encrypt and decrypt report as Closed.
enum Cause { CauseNone = 0, CauseLost = 1, CauseCloseNotify = 2, CauseRead = 4, CauseWrite = 5 };

// Decides which exception failHandshake raises: m_SslError 9 leads to the certificate validation
// error, while 1, the value set by the constructor, leads to the general handshake error.
bool verificationFailure(int code) { return code == 9 || code == 101 || code == 536872220 || code == 536872221; }

// The caller passes its own __FILE__ and __LINE__ so that the record points at the traced step
// rather than at this helper. Being a function, it has its arguments evaluated even when packet
// tracing is off.
template <class... Parts>
void tracePacket(const char* file, int line, const Parts&... parts) {
    traceRecord(TRACE_CRYPTO_SSL_PACKET, Diagnose::Trace_Debug, file, line, parts...);
}

} // namespace

// Creates no library objects; initialize() has to succeed before handshake or record calls. The
// static_cast is unchecked, so the context must really be a Ciphrax Context, and the function
// table is taken from it.
Engine::Engine(ContextHndl context, ubxc::allocator& allocator)
    : Crypto::SSL::Engine(allocator), m_Handle(nullptr), m_ReadBIO(nullptr), m_WriteBIO(nullptr),
      m_hContext(context), m_API(static_cast<Context*>(context.get())->getAPI()), m_AppData(nullptr),
      m_NetData(allocator), m_HandshakeStatus(Initializing), m_SslError(1), m_Util(allocator, m_API) {}

Engine::~Engine() {
    // After a complete initialize() the connection owns both buffer objects, so the pointers are
    // cleared to keep the two checks below from freeing them a second time. Those checks serve an
    // initialize() that stopped before a connection existed, for example when SSL_new failed.
    if (m_Handle != nullptr) {
        ciphraxCall<int(void*)>(m_API.SSL_free, m_Handle); // frees both buffer objects
        m_ReadBIO = m_WriteBIO = nullptr;
    }
    if (m_ReadBIO != nullptr) ciphraxCall<int(void*)>(m_API.BIO_free_all, m_ReadBIO);
    if (m_WriteBIO != nullptr) ciphraxCall<int(void*)>(m_API.BIO_free_all, m_WriteBIO);
    if (m_AppData != nullptr) getAllocator().deallocate(m_AppData);
}

// Builds the engine as a chain in which each step runs only if the one before returned 1. The
// first failure sets the message and skips the rest, so all failures share one trace and one
// return at the end.
bool Engine::initialize() {
    const char* failed = nullptr;
    if (ciphraxCall<int(void**, int)>(m_API.BIO_new, &m_ReadBIO, kMemoryBuffer) != 1) {
        failed = "Error during SSL Engine bio new read: ";
    } else if (ciphraxCall<int(void**, int)>(m_API.BIO_new, &m_WriteBIO, kMemoryBuffer) != 1) {
        failed = "Error during SSL Engine bio new write: ";
    } else if (ciphraxCall<int(void**, void*)>(m_API.SSL_new, &m_Handle,
                                               static_cast<Context*>(m_hContext.get())->getHandle()) != 1) {
        // A null handle sends the destructor down the path that frees the two buffer objects one
        // by one, since no connection has taken them over.
        m_Handle = nullptr;
        failed = "Error during SSL Engine new: ";
    } else if (ciphraxCall<int(void*, void*, void*)>(m_API.SSL_set_bio, m_Handle, m_ReadBIO, m_WriteBIO) != 1) {
        failed = "Error during SSL Engine set bio: ";
        // The connection did not take the buffer objects, so freeing it
        // later does not free them: they go now.
        ciphraxCall<int(void*)>(m_API.BIO_free_all, m_ReadBIO);
        ciphraxCall<int(void*)>(m_API.BIO_free_all, m_WriteBIO);
        m_ReadBIO = m_WriteBIO = nullptr;
    } else {
        const int type = getType();
        // The type test comes first, so an engine that is neither initiator nor acceptor fails
        // here without SSL_set_type being called. An initiator gets kTypeClient, an acceptor
        // kTypeServer.
        const bool typed = (type == TypeInitiator || type == TypeAcceptor) &&
                           ciphraxCall<int(void*, int)>(m_API.SSL_set_type, m_Handle,
                                                        type == TypeInitiator ? kTypeClient : kTypeServer) == 1;
        if (!typed) {
            failed = "Error during SSL Engine set type: ";
        } else {
            // Only the connecting side names the server it wants. The result is ignored, because a
            // missing or refused server name does not stop initialisation.
            if (type == TypeInitiator) setSNIClientName();
            // handshakeStep asks the same helper with the same arguments before it checks the host
            // name, so the library's verify mode and that check follow one setting. Keep the two
            // calls alike.
            const bool verify =
                ContextHelper::certificateVerificationRequired(*getConfiguration(), m_hContext->getContextType());
            // A verify mode that could not be set fails the whole initialisation, so the engine
            // does not report success with a mode other than the configured one.
            if (ciphraxCall<int(void*, int)>(m_API.SSL_set_verify_mode, m_Handle, verify ? 3 : 0) != 1) {
                failed = "Error during SSL Engine set verify mode: ";
            }
        }
    }
    if (failed != nullptr) {
        ubxc::basic_string<char> text(getAllocator());
        getErrorDescription(text);
        CRYPTO_TRACE(Diagnose::Trace_Error, failed, text.c_str());
        return false;
    }
    // Both working buffers are set up only after every library step succeeded. decrypt reads
    // plaintext into m_AppData, while outgoing protected bytes collect in m_NetData.
    m_AppData = static_cast<unsigned char*>(getAllocator().allocate(kPacketBufferSize));
    m_NetData.reserve(kNetBufferSize);
    return true;
}

// Returns true on every path: an empty name or "*" means there is no single host to announce, and
// a refusal by the library is only traced.
bool Engine::setSNIClientName() {
    const ubxc::basic_string<char>& host = getConfiguration()->getTargetPrincipalName();
    if (host.empty() || std::strcmp(host.c_str(), "*") == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "SSL no hostname given - disable SNI support");
        return true;
    }
    // The length is passed by address as a 64-bit value, so it needs a variable of exactly this
    // type that lives through the call.
    int64_t length = static_cast<int64_t>(host.size());
    if (ciphraxCall<int(void*, int, int64_t*, const char*)>(m_API.SSL_ctrl, m_Handle, kCtrlServerName, &length,
                                                            host.c_str()) == 1) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "SSL SNI set to: ", host.c_str());
    } else {
        CRYPTO_TRACE(Diagnose::Trace_Error, "SSL SNI deactivated: ", host.c_str());
    }
    return true;
}

void Engine::getErrorDescription(ubxc::basic_string<char>& text) { m_Util.getErrorDescription(text, m_SslError); }

void Engine::cleanErrorStack() { m_API.aux_free_error(); }

// Moves what the library has queued for the peer from m_WriteBIO into m_NetData and returns the
// byte count. The lambda is the data source: it gets a place to write and the room left there, and
// hands back BIO_read's result.
size_t Engine::readOutgoing() {
    return m_NetData.drain([&](unsigned char* buffer, size_t room) {
        return ciphraxCall<int(void*, void*, int)>(m_API.BIO_read, m_WriteBIO, buffer, static_cast<int>(room));
    });
}

// Changes output and outputLength only when it returns true, so callers set them to null and 0
// beforehand. The bytes stay in the engine's m_NetData, which the next drain uses again; they must
// be sent or copied before the engine is called again.
bool Engine::checkForDataToSend(void*& output, size_t& outputLength) {
    int pending = 0;
    if (ciphraxCall<int(void*, int*)>(m_API.BIO_pending_read, m_WriteBIO, &pending) == 1 && pending > 0) {
        const size_t count = readOutgoing();
        if (count > 0) {
            output = m_NetData.data();
            outputLength = count;
            tracePacket(__FILE__, __LINE__, "Engine::checkForDataToSend need to send data (", count, ")");
            return true;
        }
    }
    tracePacket(__FILE__, __LINE__, "Engine::checkForDataToSend no data to send");
    return false;
}

// --- Handshake

void Engine::failHandshake(const char* prefix) {
    // Set before anything can throw, so the engine still reads as failed once the exception has
    // left handshakeStep.
    m_HandshakeStatus = Failed;
    ubxc::basic_string<char> text(getAllocator());
    // The description is fetched before the trace below, because that trace calls into the library
    // again for the peer certificate. It also has to precede verificationFailure, since m_SslError
    // is an argument of this lookup.
    getErrorDescription(text);
    const bool initiator = getType() == TypeInitiator;
    if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) traceHandshakeFinished("failed to finish");
    const bool verification = verificationFailure(m_SslError);
    const char* what = verification ? (initiator ? ": certificate verification failed in SSL connect - "
                                                 : ": certificate verification failed in SSL accept - ")
                                    : (initiator ? ": SSL connect failed - " : ": SSL accept failed - ");
    CRYPTO_TRACE(Diagnose::Trace_Info, initiator ? "Initiator::evaluate " : prefix, typeName(), what, text.c_str());
    ubxc::exception error(__FILE__, __LINE__,
                          verification ? Crypto__ErrorSSLCertificateValidation() : Crypto__ErrorSSLHandshake());
    error << ubxc::msgarg_text("ErrorText", text.c_str());
    ubxc::tThrow(error);
}

// Runs one round of the handshake: feed the peer's bytes to m_ReadBIO, let SSL_connect or
// SSL_accept advance, then collect the reply from m_WriteBIO. The caller repeats this with each
// new input until the result is Finished or the handshake fails.
Engine::Result Engine::handshakeStep(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    const bool initiator = getType() == TypeInitiator;
    const char* prefix = initiator ? "Engine::Initiator::evaluate " : "Engine::Acceptor::evaluate ";
    if (initiator) {
        tracePacket(__FILE__, __LINE__, "ENTER Engine::Initiator::evaluate ", typeName(), ": inputLength=",
                    inputLength, ", outputLength=", outputLength);
    } else {
        tracePacket(__FILE__, __LINE__, prefix, typeName(), ": input length=", inputLength);
    }
    // Tested first because the trace looks up the key store, the own certificate and its names,
    // work that is wasted when the level is off.
    if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) traceHandshakeStart();
    output = nullptr;
    outputLength = 0;
    // Having no input is normal: an initiator's first step has nothing from the peer yet and goes
    // straight to SSL_connect, which produces the opening message.
    if (input != nullptr && inputLength != 0) {
        const int written =
            ciphraxCall<int(void*, const void*, int)>(m_API.BIO_write, m_ReadBIO, input, static_cast<int>(inputLength));
        if (initiator) tracePacket(__FILE__, __LINE__, prefix, typeName(), ": called BIO_write, got=", written);
        if (written != static_cast<int>(inputLength)) {
            // A handshake that lost bytes cannot go on: the failure state
            // keeps the filter from taking it for an established session.
            m_HandshakeStatus = Failed;
            CRYPTO_TRACE(Diagnose::Trace_Debug, prefix, typeName(), ": NOT HANDSHAKING");
            return NotHandshaking;
        }
    }
    const int rc = ciphraxCall<int(void*)>(initiator ? m_API.SSL_connect : m_API.SSL_accept, m_Handle);
    if (initiator) tracePacket(__FILE__, __LINE__, prefix, typeName(), ": called SSL_connect, rc=", rc);
    if (rc == 1) {
        if (initiator) {
            // Only the initiator compares the peer's certificate with a host name, and only if
            // verification is required. This happens before the status becomes Finished, so a
            // mismatch never shows up as an established session.
            const bool verify =
                ContextHelper::certificateVerificationRequired(*getConfiguration(), m_hContext->getContextType());
            CRYPTO_TRACE(Diagnose::Trace_Debug, "Engine::Initiator::evaluate: certificateVerificationRequired=",
                         verify ? "true" : "false");
            if (verify) {
                try {
                    validateHostName();
                } catch (...) {
                    // validateHostName reports a mismatch by throwing. The status is corrected and
                    // the same exception passed on; the pending output is not handed out in that
                    // case.
                    m_HandshakeStatus = Failed;
                    throw;
                }
            }
        }
        m_HandshakeStatus = Finished;
        if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Info)) traceHandshakeFinished("successfully finished");
    } else {
        int cause = 0;
        // rc alone does not tell a handshake waiting for more data from a broken one, so the
        // library is asked for the cause. If even that fails, the step ends without an exception
        // but with the status Failed.
        if (ciphraxCall<int(void*, int, int*)>(m_API.SSL_check_last_io, m_Handle, rc, &cause) != 1) {
            m_HandshakeStatus = Failed;
            CRYPTO_TRACE(Diagnose::Trace_Debug, prefix, typeName(), ": NOT HANDSHAKING");
            return NotHandshaking;
        }
        if (cause == CauseRead) {
            CRYPTO_TRACE(Diagnose::Trace_Debug, prefix, typeName(), ": handshake SHOULD READ");
        } else if (cause == CauseWrite) {
            CRYPTO_TRACE(Diagnose::Trace_Debug, prefix, typeName(), ": handshake SHOULD WRITE");
        } else if (cause == CauseNone) {
            CRYPTO_TRACE(Diagnose::Trace_Debug, prefix, typeName(),
                         initiator ? ": handshake NO SSL ERROR" : ": handshake OK");
        } else {
            CRYPTO_TRACE(Diagnose::Trace_Debug, prefix, typeName(), ": NOT HANDSHAKING");
            // Does not return: it sets Failed and throws, so the NeedWrap below is reached only
            // for the read, write and no-error causes.
            failHandshake(prefix);
        }
        m_HandshakeStatus = NeedWrap;
    }
    // Runs after success as well, since the last handshake message may still be queued. A Finished
    // result can therefore carry output that must be sent. The return value is not needed: without
    // data, output stays null and outputLength 0.
    checkForDataToSend(output, outputLength);
    tracePacket(__FILE__, __LINE__, initiator ? "LEAVE Engine::Initiator::evaluate " : "LEAVE Engine::Acceptor::evaluate ",
                typeName(), ": inputLength=", inputLength, ", outputLength=", outputLength);
    return m_HandshakeStatus;
}

// --- Records

void Engine::failRecord(const char* prefix, const char* message, int number, size_t inputLength, int code,
                        int cause) {
    // Common exit of encrypt (301140) and decrypt (301141); it always ends in a throw. The
    // argument names ErrorText and LAST_IO must match the $ErrorText$ and $LAST_IO$ placeholders
    // in the message.
    ubxc::basic_string<char> text(getAllocator());
    getErrorDescription(text);
    CRYPTO_TRACE(Diagnose::Trace_Error, prefix, typeName(), " input(", inputLength, ") != got(", code, ") \n",
                 text.c_str(), "\nSSL_check_last_io", cause);
    // Large enough for any 32-bit int: "-2147483648" needs 11 characters and the terminator.
    char causeText[16];
    std::snprintf(causeText, sizeof causeText, "%d", cause);
    Crypto::SSLException error(message, number, __FILE__, __LINE__, m_SslError);
    error << ubxc::msgarg_text("ErrorText", text.c_str()) << ubxc::msgarg_text("LAST_IO", causeText);
    ubxc::tThrow(error);
}

Engine::Result Engine::encrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    tracePacket(__FILE__, __LINE__, "ENTER Engine::encrypt ", typeName(), ": inputLength=", inputLength,
                ", outputLength=", outputLength);
    output = nullptr;
    outputLength = 0;
    const int code =
        ciphraxCall<int(void*, const void*, int)>(m_API.SSL_write, m_Handle, input, static_cast<int>(inputLength));
    int cause = 0;
    // With a positive code the library is not asked, so causeRead stays false and the function
    // goes on to collect the protected bytes.
    const bool causeRead =
        code <= 0 && ciphraxCall<int(void*, int, int*)>(m_API.SSL_check_last_io, m_Handle, code, &cause) == 1;
    if (causeRead) {
        switch (cause) {
        case 6:
        case 7:
            // There is no break because failRecord throws. If it ever returned, control would run
            // into the read and write cases below.
            failRecord("Engine::encrypt SSL_write  ", "SSL SSL_write failed: $ErrorText$ \nSSL_check_last_io: $LAST_IO$",
                       301140, inputLength, code, cause);
        case CauseRead:
        case CauseWrite:
            // The library cannot go on until data has moved. Queued bytes go out first (NeedWrap);
            // with nothing queued, the peer has to deliver something (NeedUnwrap). Neither result
            // means that input was accepted.
            if (checkForDataToSend(output, outputLength)) {
                tracePacket(__FILE__, __LINE__, "Engine::encrypt ", typeName(), ": SHOULD WRITE");
                return NeedWrap;
            }
            tracePacket(__FILE__, __LINE__, "Engine::encrypt ", typeName(), ": SHOULD READ");
            return NeedUnwrap;
        case CauseLost:
        case CauseCloseNotify:
            tracePacket(__FILE__, __LINE__, "Engine::encrypt connection lost or close notify");
            return Closed;
        default:
            tracePacket(__FILE__, __LINE__, "Engine::encrypt ", typeName(), " cause=", cause);
        }
    }
    // Bytes the library did not take were not protected: without a cause
    // that says what to do next, the write failed, and reporting it as done
    // would lose them.
    if (code <= 0 && inputLength > 0) {
        // For example, 100 bytes with code -1 and cause 0 pass the default case and end here. The
        // -1 in place of a cause records that SSL_check_last_io gave none. An empty input is
        // exempt and may finish with Ok.
        failRecord("Engine::encrypt SSL_write  ", "SSL SSL_write failed: $ErrorText$ \nSSL_check_last_io: $LAST_IO$",
                   301140, inputLength, code, causeRead ? cause : -1);
    }
    tracePacket(__FILE__, __LINE__, "Engine::encrypt ", typeName(), " called SSL_write, got=", code);
    // SSL_write leaves the protected records in m_WriteBIO; they reach the caller only through
    // this drain.
    const size_t count = readOutgoing();
    if (count > 0) {
        output = m_NetData.data();
        outputLength = count;
    }
    tracePacket(__FILE__, __LINE__, "LEAVE Engine::encrypt ", typeName(), ": inputLength=", inputLength,
                ", outputLength=", outputLength);
    return Ok;
}

// The result tells what output holds: with Ok it is plaintext in m_AppData, with NeedWrap it is
// protected bytes in m_NetData that must go to the peer. Both buffers belong to the engine.
Engine::Result Engine::decrypt(const void* input, size_t inputLength, void*& output, size_t& outputLength) {
    tracePacket(__FILE__, __LINE__, "ENTER Engine::decrypt ", typeName(), ": inputLength=", inputLength,
                ", outputLength=", outputLength);
    output = nullptr;
    outputLength = 0;
    const int written =
        ciphraxCall<int(void*, const void*, int)>(m_API.BIO_write, m_ReadBIO, input, static_cast<int>(inputLength));
    if (written != static_cast<int>(inputLength)) {
        CRYPTO_TRACE(Diagnose::Trace_Error, "BIO_write input(", inputLength, ") != got(", written, ")");
    }
    tracePacket(__FILE__, __LINE__, "Engine::decrypt ", typeName(), " called BIO_write, got=", written);
    const int code = ciphraxCall<int(void*, void*, int)>(m_API.SSL_read, m_Handle, m_AppData,
                                                         static_cast<int>(kPacketBufferSize));
    tracePacket(__FILE__, __LINE__, "Engine::decrypt ", typeName(), " called SSL_read, got=", code);
    int cause = 0;
    if (code > 0) {
        output = m_AppData;
        outputLength = static_cast<size_t>(code);
    } else if (ciphraxCall<int(void*, int, int*)>(m_API.SSL_check_last_io, m_Handle, code, &cause) == 1) {
        switch (cause) {
        case CauseLost:
            tracePacket(__FILE__, __LINE__, "Engine::decrypt connection lost");
            return Closed;
        case CauseCloseNotify:
            tracePacket(__FILE__, __LINE__, "Engine::decrypt close notify");
            return Closed;
        case CauseRead:
        case CauseWrite: {
            const char* which = cause == CauseRead ? "SHOULD_READ" : "SHOULD_WRITE";
            // Reading can make the library queue data of its own, which has to be sent before the
            // peer can continue. Only when nothing is queued is more input requested.
            if (checkForDataToSend(output, outputLength)) {
                tracePacket(__FILE__, __LINE__, "Engine::decrypt ", typeName(),
                            ": doing additional WRITE - SSL cause: ", which);
                return NeedWrap;
            }
            tracePacket(__FILE__, __LINE__, "Engine::decrypt ", typeName(), ": doing additional READ - SSL cause: ",
                        which);
            return NeedUnwrap;
        }
        case 6:
        case 7:
            // failRecord throws, so control does not fall into the default case.
            failRecord("Engine::decrypt SSL_read  ", "SSL SSL_read failed: $ErrorText$ \nSSL_check_last_io: $LAST_IO$",
                       301141, inputLength, code, cause);
        default:
            tracePacket(__FILE__, __LINE__, "Engine::decrypt ", typeName(), " cause=", cause);
        }
    }
    tracePacket(__FILE__, __LINE__, "LEAVE Engine::decrypt ", typeName(), ": inputLength=", inputLength,
                ", outputLength=", outputLength);
    return Ok;
}

// Does not throw by itself when closing fails, it only traces a warning. Output and outputLength
// are written only if there is something to send, so the caller must initialise them.
void Engine::shutdown(void*& output, size_t& outputLength) {
    CRYPTO_TRACE(Diagnose::Trace_Debug, "Engine::shutdown start");
    if (m_Handle == nullptr) return;
    int state = 0;
    if (ciphraxCall<int(void*, int*)>(m_API.SSL_shutdown, m_Handle, &state) == 1) {
        const bool data = checkForDataToSend(output, outputLength);
        CRYPTO_TRACE(Diagnose::Trace_Debug, "Engine::shutdown closed SSL connection successful (", state,
                     data ? ") - need to send data" : ") - no data to send");
        return;
    }
    if (TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Warning)) {
        ubxc::basic_string<char> text(getAllocator());
        getErrorDescription(text);
        CRYPTO_TRACE(Diagnose::Trace_Warning, "Engine::shutdown closing connection failed. (", m_SslError, ") ",
                     text.c_str());
    }
}

// --- Certificates and suite

X509::CertificateHndl Engine::getPeerCertificate() const {
    // Every failure here gives an empty handle rather than an exception, which lets the handshake
    // trace call this even after a failed handshake. Only running out of memory throws.
    if (m_Handle == nullptr) return X509::CertificateHndl();
    void* list = nullptr;
    if (ciphraxCall<int(void*, void**)>(m_API.SSL_get_peer_certificates, m_Handle, &list) != 1) {
        return X509::CertificateHndl();
    }
    RawCertificate* certificate =
        ciphraxCall<RawCertificate*(void*, int)>(m_API.aux_get_Certificate_n_from_Certificates, list, 1);
    if (certificate == nullptr) return X509::CertificateHndl();
    // The wrapper built below needs a reference of its own, apart from the one the list holds.
    ciphraxCall<RawCertificate*(RawCertificate*)>(m_API.aux_incr_ref_Certificate, certificate);
    ubxc::allocator& allocator = getAllocator();
    // The non-throwing allocation leaves a chance to give back the reference just taken; a throw
    // from inside the allocator would leak it.
    void* block = allocator.allocateNoThrow(sizeof(X509::Ciphrax::Certificate));
    if (block == nullptr) {
        m_API.aux_free_Certificate(&certificate);
        ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "certificate", false));
    }
    return X509::adoptReference<X509::Certificate>(new (block)
                                                       X509::Ciphrax::Certificate(allocator, certificate, m_API));
}

// Leaves suite unchanged when it returns false. The calls depend on their order: the name is
// looked up only if the first call delivered a suite.
bool Engine::getCipherSuite(ubxc::basic_string<char>& suite) {
    if (m_Handle == nullptr) return false;
    void* used = nullptr;
    const char* name = nullptr;
    if (ciphraxCall<int(void*, void**)>(m_API.SSL_get_cipher_suite_used, m_Handle, &used) != 1 ||
        ciphraxCall<int(void*, const char**)>(m_API.SSL_CIPHER_SUITE_get_name_info, used, &name) != 1 ||
        name == nullptr) {
        return false;
    }
    suite.assign(name);
    return true;
}

// --- Handshake traces

namespace {

// "DN=<subject>, issuer=<issuer>" or which of them is missing.
const char* describe(const X509::CertificateHndl& certificate, ubxc::basic_string<char>& subject,
                     ubxc::basic_string<char>& issuer) {
    // Returns null when both names are filled in, otherwise the word that the traces print. Both
    // principals are checked before either name is written, so the strings are never half filled.
    if (!certificate.is_valid()) return "no";
    X509::PrincipalHndl s = certificate->getSubject();
    if (!s.is_valid()) return "without subject";
    X509::PrincipalHndl i = certificate->getIssuer();
    if (!i.is_valid()) return "without issuer";
    s->getName(subject);
    i->getName(issuer);
    return nullptr;
}

} // namespace

void Engine::traceHandshakeStart() {
    X509::CertificateStoreHndl store = m_hContext->getKeyStore();
    // The store is optional; without one the trace shows an empty name and the case without an own
    // certificate. The handle stays in scope while storeName is used.
    const char* storeName = store.is_valid() ? store->getName() : "";
    X509::CertificateHndl own = store.is_valid() ? store->getOwnCertificate() : X509::CertificateHndl();
    ubxc::basic_string<char> subject(getAllocator());
    ubxc::basic_string<char> issuer(getAllocator());
    const char* missing = describe(own, subject, issuer);
    if (missing == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, typeName(), ": Starting handshake (DN=", subject.c_str(),
                     ", issuer=", issuer.c_str(), ", keystore=", storeName, ")");
    } else if (std::strcmp(missing, "no") == 0) {
        // "no" has its own wording; the other results are inserted as they are, giving for
        // instance "own cert without issuer".
        CRYPTO_TRACE(Diagnose::Trace_Info, typeName(), ": Starting handshake (no own cert, keystore=", storeName, ")");
    } else {
        CRYPTO_TRACE(Diagnose::Trace_Info, typeName(), ": Starting handshake (own cert ", missing, ", keystore=",
                     storeName, ")");
    }
}

// Used for both outcomes, with the wording passed in as result. It reports the peer's certificate,
// while the start trace reports the own one.
void Engine::traceHandshakeFinished(const char* result) {
    X509::CertificateStoreHndl store = m_hContext->getKeyStore();
    const char* storeName = store.is_valid() ? store->getName() : "";
    X509::CertificateHndl peer = getPeerCertificate();
    ubxc::basic_string<char> subject(getAllocator());
    ubxc::basic_string<char> issuer(getAllocator());
    const char* missing = describe(peer, subject, issuer);
    if (missing == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, typeName(), ": ", result, " finished handshake (DN=", subject.c_str(),
                     ", issuer=", issuer.c_str(), ", keystore=", storeName, ")");
    } else if (std::strcmp(missing, "no") == 0) {
        CRYPTO_TRACE(Diagnose::Trace_Info, typeName(), ": ", result, " finished handshake (no peer cert, keystore=",
                     storeName, ")");
    } else {
        CRYPTO_TRACE(Diagnose::Trace_Info, typeName(), ": ", result, " finished handshake (peer cert ", missing,
                     ", keystore=", storeName, ")");
    }
}

} // namespace Crypto::SSL::Ciphrax
