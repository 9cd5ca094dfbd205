// The stand-in's TLS layer: contexts, connections over memory buffers,
// server name, peer certificates, cipher suites and the TLS error record.
// Connections run OpenSSL over two memory BIOs, as the client expects.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/standins/qevcrypto/ossl.hpp"
#include "tests/standins/qevcrypto/pse.hpp"
#include "tests/standins/qevcrypto/standin.hpp"

using namespace Crypto::Provider::CiphraxRAW;
using namespace qevstandin;

// Puts the library's TLS calls on top of OpenSSL, reached through the function table that ossl()
// returns. A context collects protocol versions, credentials, verify mode and ciphers; a
// connection made from it then needs its two buffers and its side before the handshake. No socket
// is touched here: the caller carries the bytes between the buffers and the peer. After a call
// that returns an error, SSL_check_last_io turns OpenSSL's state into a cause and, for real
// failures, fills the per-thread error record that the SSL_API functions hand out.
extern "C" void aux_free_Certificate(Certificate** certificate);

namespace {

// Library TLS error codes.
constexpr int kTlsVerifyFailed = 9;
constexpr int kTlsFailure = 100;
constexpr int kTlsNoPse = 101;

// A successful call does not reset the record: it stays until the next failure on the same thread
// overwrites it or qevstandinClearTlsError runs.
thread_local int t_TlsError = 0;
thread_local std::string t_TlsText;

// Records a TLS failure with OpenSSL's pending errors behind text.
void tlsFail(int code, const std::string& text) {
    // Code and text are stored before the table is checked, so the failure is on record even when
    // OpenSSL is not available.
    t_TlsError = code;
    t_TlsText = text + "\n";
    SslTable* t = ossl();
    if (t == nullptr) return;
    // ERR_get_error removes each entry it returns, so the loop also empties the thread's queue.
    // Entries left there would turn up behind the text of a later, unrelated failure.
    for (unsigned long e = t->ERR_get_error(); e != 0; e = t->ERR_get_error()) {
        char line[256];
        t->ERR_error_string_n(e, line, sizeof line);
        t_TlsText += line;
        t_TlsText += "\n";
    }
}

// Belongs to its connection, which frees the list and the certificate in SSL_free.
struct PeerList {
    Certificate* peer;
};

// The wrapper around an OpenSSL BIO. Once owned_by_ssl is set, the OpenSSL connection frees the
// inner BIO, and freeing it here as well would be a double free.
struct Bio {
    void* bio;
    bool owned_by_ssl;
};

struct Context {
    void* ctx;
    uint32_t flags;
};

// The buffers stay null until SSL_set_bio, and peers stays null until the certificates are first
// asked for. From SSL_set_bio on, the connection owns both Bio wrappers.
struct Connection {
    void* ssl;
    Bio* read;
    Bio* write;
    int type;
    int verify;
    PeerList* peers;
};


int versionOf(uint32_t bit) {
    switch (bit) {
    case 0x40:
    case 0x80:
        return 0x301;
    case 0x100:
        return 0x302;
    case 0x200:
        return 0x303;
    }
    return 0;
}

// The OpenSSL cipher string for one of the library's suite texts.
std::string cipherString(const char* text) {
    // Texts in the library's own notation need translating; this one also drops plain RSA key
    // exchange, PSK and SRP.
    if (std::strcmp(text, "PFS:HIGH::EC_HIGH") == 0) return "HIGH:!aNULL:!kRSA:!PSK:!SRP";
    if (std::strcmp(text, "HIGH") == 0) return "HIGH:!aNULL";
    // Other texts go to OpenSSL unchanged, so one that selects nothing is refused in
    // SSL_CTX_set_default_cipher_suites.
    return text;
}

} // namespace

// --- Contexts

// Contexts made and not yet freed, for tests of the callers' error paths.
int g_LiveContexts = 0;

QEV_EXPORT int qevstandin_live_contexts() { return g_LiveContexts; }

// The two integers are ignored. TLS_method serves both sides, and SSL_set_type picks the side
// later for each connection.
QEV_EXPORT int SSL_CTX_new(Context** context, int, int) {
    SslTable* t = ossl();
    if (t == nullptr || context == nullptr) return 0;
    void* ctx = t->SSL_CTX_new(t->TLS_method());
    if (ctx == nullptr) {
        tlsFail(kTlsFailure, "SSL_CTX_new failed");
        return 0;
    }
    *context = new Context{ctx, 0};
    ++g_LiveContexts;
    return 1;
}

QEV_EXPORT void SSL_CTX_free(Context* context) {
    if (context == nullptr) return;
    // OpenSSL counts the references to its context, so connections already made from it keep
    // working; they hold no pointer to this wrapper.
    ossl()->SSL_CTX_free(context->ctx);
    delete context;
    --g_LiveContexts;
}

QEV_EXPORT int SSL_CTX_set_protocol_version_flags(Context* context, uint32_t flags) {
    if (context == nullptr) return 0;
    context->flags = flags;
    int lowest = 0;
    int highest = 0;
    // The bits are visited in ascending order, so the first one set gives the lower bound and the
    // last one the upper. Flags 0x300 give 0x302 to 0x303.
    for (uint32_t bit : {0x40u, 0x80u, 0x100u, 0x200u}) {
        if ((flags & bit) == 0) continue;
        if (lowest == 0) lowest = versionOf(bit);
        highest = versionOf(bit);
    }
    // OpenSSL reads a bound of 0 as no limit. Flags 0x102 thus keep the minimum 0x302 and leave
    // the maximum open.
    if (flags & 0x02) highest = 0; // as high as available
    SslTable* t = ossl();
    // OpenSSL offers these two settings as macros over SSL_CTX_ctrl, not as functions, so the
    // command numbers are spelled out here.
    constexpr int kSetMinProto = 123, kSetMaxProto = 124;
    return t->SSL_CTX_ctrl(context->ctx, kSetMinProto, lowest, nullptr) == 1 &&
                   t->SSL_CTX_ctrl(context->ctx, kSetMaxProto, highest, nullptr) == 1
               ? 1
               : 0;
}

QEV_EXPORT int SSL_CTX_set_default_pse_by_name(Context* context, const char* name, const char*, int, void*) {
    if (context == nullptr) return 0;
    Profile* profile = nullptr;
    const int code = loadProfile(name, profile);
    if (code != kPseOk) {
        tlsFail(kTlsNoPse, std::string("cannot load PSE ") + (name != nullptr ? name : "(null)") + " (code " +
                               std::to_string(code) + ")");
        return 0;
    }
    SslTable* t = ossl();
    bool ok = true;
    // A profile without its own certificate and key is accepted too: the context then only gets
    // the trusted certificates.
    if (profile->own != nullptr && profile->key != nullptr) {
        ok = t->SSL_CTX_use_certificate(context->ctx, profile->own) == 1 &&
             t->SSL_CTX_use_PrivateKey(context->ctx, profile->key) == 1;
    }
    void* store = t->SSL_CTX_get_cert_store(context->ctx);
    // The first certificate that is refused clears ok, and the remaining ones are no longer added.
    for (void* trusted : profile->trusted) ok = ok && t->X509_STORE_add_cert(store, trusted) == 1;
    // OpenSSL took its own references to the certificates and the key, so the profile can go
    // before the result is looked at, on both paths.
    freeProfile(profile);
    if (!ok) {
        tlsFail(kTlsNoPse, "PSE not usable for TLS");
        return 0;
    }
    return 1;
}

QEV_EXPORT int SSL_CTX_set_default_verify_mode(Context* context, int mode) {
    if (context == nullptr) return 0;
    // Only mode 3 switches on the check, with a peer certificate required; any other mode becomes
    // 0, in which a client's handshake goes on whatever the check finds.
    ossl()->SSL_CTX_set_verify(context->ctx, mode == 3 ? 3 : 0, nullptr);
    return 1;
}

QEV_EXPORT int SSL_CTX_set_default_cipher_suites(Context* context, const char* text) {
    if (context == nullptr || text == nullptr) return 0;
    // This list governs TLS 1.2 and below; OpenSSL keeps the TLS 1.3 suites in a separate list
    // that this call does not change.
    if (ossl()->SSL_CTX_set_cipher_list(context->ctx, cipherString(text).c_str()) != 1) {
        tlsFail(kTlsFailure, std::string("no cipher suite matches ") + text);
        return 0;
    }
    return 1;
}

QEV_EXPORT int SSL_CTX_get_default_cipher_suites(Context* context, const void** suites, int* count) {
    if (context == nullptr || suites == nullptr || count == nullptr) return 0;
    SslTable* t = ossl();
    void* stack = t->SSL_CTX_get_ciphers(context->ctx);
    const int n = stack != nullptr ? t->OPENSSL_sk_num(stack) : 0;
    int written = 0;
    // On entry *count is the room in suites, on return the number written. With 30 suites and room
    // for 10, the first 10 are stored and the call still succeeds. The entries remain OpenSSL's.
    for (int i = 0; i < n && written < *count; ++i) suites[written++] = t->OPENSSL_sk_value(stack, i);
    *count = written;
    return 1;
}

QEV_EXPORT int SSL_CIPHER_SUITE_get_name_info(const void* suite, const char** name) {
    if (suite == nullptr || name == nullptr) return 0;
    *name = ossl()->SSL_CIPHER_get_name(suite);
    return *name != nullptr ? 1 : 0;
}

// --- Memory buffers

int g_LiveBios = 0;

QEV_EXPORT int qevstandin_live_bios() { return g_LiveBios; }

QEV_EXPORT int BIO_new(Bio** bio, int) {
    SslTable* t = ossl();
    if (t == nullptr || bio == nullptr) return 0;
    void* created = t->BIO_new(t->BIO_s_mem());
    if (created == nullptr) return 0;
    *bio = new Bio{created, false};
    ++g_LiveBios;
    return 1;
}

QEV_EXPORT int BIO_free_all(Bio* bio) {
    if (bio == nullptr) return 0;
    // An attached BIO is left to the OpenSSL connection; only the wrapper goes.
    if (!bio->owned_by_ssl) ossl()->BIO_free_all(bio->bio);
    delete bio;
    --g_LiveBios;
    return 1;
}

QEV_EXPORT int BIO_write(Bio* bio, const void* data, int length) {
    if (bio == nullptr || length < 0) return -1;
    if (length == 0) return 0;
    return ossl()->BIO_write(bio->bio, data, length);
}

QEV_EXPORT int BIO_read(Bio* bio, void* buffer, int size) {
    if (bio == nullptr || size <= 0) return -1;
    // An empty memory BIO returns -1 and asks for a retry instead of reporting an end, which is
    // how a connection that has run out of input comes to want more.
    return ossl()->BIO_read(bio->bio, buffer, size);
}

QEV_EXPORT int BIO_pending_read(Bio* bio, int* pending) {
    if (bio == nullptr || pending == nullptr) return 0;
    constexpr int kCtrlPending = 10;
    *pending = static_cast<int>(ossl()->BIO_ctrl(bio->bio, kCtrlPending, 0, nullptr));
    return 1;
}

// --- Connections

QEV_EXPORT int SSL_new(Connection** connection, Context* context) {
    if (connection == nullptr || context == nullptr) return 0;
    void* ssl = ossl()->SSL_new(context->ctx);
    if (ssl == nullptr) {
        tlsFail(kTlsFailure, "SSL_new failed");
        return 0;
    }
    *connection = new Connection{ssl, nullptr, nullptr, 0, -1, nullptr};
    return 1;
}

QEV_EXPORT int SSL_free(Connection* connection) {
    if (connection == nullptr) return 0;
    ossl()->SSL_free(connection->ssl); // frees both OpenSSL BIOs
    // The wrappers are deleted here without BIO_free_all, so the live count is lowered by hand, by
    // one for each that is attached. The caller must not free attached buffers itself.
    g_LiveBios -= (connection->read != nullptr) + (connection->write != nullptr);
    delete connection->read;
    delete connection->write;
    if (connection->peers != nullptr) {
        aux_free_Certificate(&connection->peers->peer);
        delete connection->peers;
    }
    delete connection;
    return 1;
}

thread_local bool t_FailNextSetBio = false;

// Makes the calling thread's next SSL_set_bio refuse (a test hook).
QEV_EXPORT void qevstandin_fail_next_set_bio() { t_FailNextSetBio = true; }

QEV_EXPORT int SSL_set_bio(Connection* connection, Bio* read, Bio* write) {
    // The refusal comes before anything is attached, so both buffers still belong to the caller,
    // who has to free them. The flag is cleared first, so only one call is refused.
    if (t_FailNextSetBio) {
        t_FailNextSetBio = false;
        tlsFail(kTlsFailure, "SSL_set_bio refused");
        return 0;
    }
    if (connection == nullptr || read == nullptr || write == nullptr) return 0;
    // From here the OpenSSL connection owns both inner BIOs, and the flags set next keep
    // BIO_free_all from freeing them.
    ossl()->SSL_set_bio(connection->ssl, read->bio, write->bio);
    read->owned_by_ssl = write->owned_by_ssl = true;
    connection->read = read;
    connection->write = write;
    return 1;
}

QEV_EXPORT int SSL_set_type(Connection* connection, int type) {
    // Type 2 is the client side and 3 the server side; anything else is refused and leaves the
    // connection as it was.
    if (connection == nullptr || (type != 2 && type != 3)) return 0;
    connection->type = type;
    if (type == 2) {
        ossl()->SSL_set_connect_state(connection->ssl);
    } else {
        ossl()->SSL_set_accept_state(connection->ssl);
    }
    return 1;
}

QEV_EXPORT int SSL_set_verify_mode(Connection* connection, int mode) {
    if (connection == nullptr) return 0;
    connection->verify = mode;
    // Replaces, for this connection alone, the mode it took over from its context.
    ossl()->SSL_set_verify(connection->ssl, mode == 3 ? 3 : 0, nullptr);
    return 1;
}

// Control 256 sets the server name of a client connection.
QEV_EXPORT int SSL_ctrl(Connection* connection, int code, const int64_t* length, const char* name) {
    if (connection == nullptr || code != 256 || length == nullptr || name == nullptr || *length <= 0) return 0;
    constexpr int kCtrlSetHostName = 55;
    // The name comes with a length and need not end in a null byte, while OpenSSL expects a
    // terminated text. It keeps its own copy, so host may go at return.
    const std::string host(name, static_cast<size_t>(*length));
    return ossl()->SSL_ctrl(connection->ssl, kCtrlSetHostName, 0, const_cast<char*>(host.c_str())) == 1 ? 1 : 0;
}

namespace {
// Serves both sides, since SSL_set_type has already fixed the role. With memory buffers it usually
// takes several calls: a negative result often just means the peer's answer is not in the read
// buffer yet, and the caller exchanges bytes and calls again.
int handshake(Connection* connection) {
    if (connection == nullptr) return -1;
    const int rc = ossl()->SSL_do_handshake(connection->ssl);
    return rc == 1 ? 1 : rc;
}
} // namespace

QEV_EXPORT int SSL_connect(Connection* connection) { return handshake(connection); }
QEV_EXPORT int SSL_accept(Connection* connection) { return handshake(connection); }

// A write failure for tests of the callers: the calling thread's next
// SSL_write protects nothing and returns -1, and the SSL_check_last_io that
// follows it reports cause (or fails itself when cause is negative).
thread_local bool t_FailNextWrite = false;
// Set by the write that was made to fail and used up by the next check. After
// qevstandin_fail_next_write(5), SSL_write returns -1, SSL_check_last_io gives cause 5, and later
// calls reach OpenSSL again.
thread_local bool t_ForcedCausePending = false;
thread_local int t_ForcedCause = 0;

QEV_EXPORT void qevstandin_fail_next_write(int cause) {
    t_FailNextWrite = true;
    t_ForcedCause = cause;
}

QEV_EXPORT int SSL_write(Connection* connection, const void* data, int length) {
    if (connection == nullptr) return -1;
    if (t_FailNextWrite) {
        t_FailNextWrite = false;
        t_ForcedCausePending = true;
        return -1;
    }
    return ossl()->SSL_write(connection->ssl, data, length);
}

QEV_EXPORT int SSL_read(Connection* connection, void* buffer, int size) {
    if (connection == nullptr) return -1;
    return ossl()->SSL_read(connection->ssl, buffer, size);
}

// The cause of the last failed call: 0 none, 1 connection lost, 2 close
// notify, 4 should read, 5 should write, 6 failure. A failed certificate
// check is recorded as TLS error 9.
QEV_EXPORT int SSL_check_last_io(Connection* connection, int rc, int* cause) {
    if (connection == nullptr || cause == nullptr) return 0;
    // OpenSSL never saw the forced failure, so it must not be asked about it. The pending mark
    // belongs to the thread, not to one connection.
    if (t_ForcedCausePending) {
        t_ForcedCausePending = false;
        if (t_ForcedCause < 0) return 0;
        *cause = t_ForcedCause;
        return 1;
    }
    SslTable* t = ossl();
    // SSL_get_error looks at the thread's error queue as well as at rc, so it has to run on the
    // thread of the failed call and before tlsFail empties the queue.
    switch (t->SSL_get_error(connection->ssl, rc)) {
    case kSslErrorNone:
        *cause = 0;
        break;
    case kSslErrorWantRead:
        *cause = 4;
        break;
    case kSslErrorWantWrite:
        *cause = 5;
        break;
    case kSslErrorZeroReturn:
        *cause = 2;
        break;
    case kSslErrorSyscall:
        *cause = 1;
        tlsFail(kTlsFailure, "connection lost");
        break;
    default: {
        *cause = 6;
        // A verdict other than 0 decides the code: 9 with the reason for the rejection, otherwise
        // the general 100.
        const long verdict = t->SSL_get_verify_result(connection->ssl);
        if (verdict != 0) {
            tlsFail(kTlsVerifyFailed, std::string("certificate verification failed: ") +
                                          t->X509_verify_cert_error_string(verdict));
        } else {
            tlsFail(kTlsFailure, "TLS protocol failure");
        }
    }
    }
    return 1;
}

QEV_EXPORT int SSL_shutdown(Connection* connection, int* state) {
    if (connection == nullptr) return 0;
    // OpenSSL returns 0 when its close notify is out but the peer's has not come, and 1 when both
    // are done. Both count as success here, and state tells them apart.
    const int rc = ossl()->SSL_shutdown(connection->ssl);
    if (state != nullptr) *state = rc;
    if (rc < 0) {
        tlsFail(kTlsFailure, "shutdown failed");
        return 0;
    }
    return 1;
}

QEV_EXPORT int SSL_get_peer_certificates(Connection* connection, PeerList** list) {
    if (connection == nullptr || list == nullptr) return 0;
    // The list is built once and handed out again on later calls. It stays the connection's and is
    // valid until SSL_free. A missing certificate is not remembered, so a later call asks again.
    if (connection->peers == nullptr) {
        void* x509 = ossl()->SSL_get1_peer_certificate(connection->ssl);
        if (x509 == nullptr) return 0;
        Certificate* peer = wrapCertificate(x509);
        if (peer == nullptr) {
            // SSL_get1_peer_certificate gave a reference of our own, which the wrapper would have
            // taken over; without a wrapper it must be returned here.
            ossl()->X509_free(x509);
            return 0;
        }
        connection->peers = new PeerList{peer};
    }
    *list = connection->peers;
    return 1;
}

QEV_EXPORT Certificate* aux_get_Certificate_n_from_Certificates(const PeerList* list, int n) {
    // Positions start at 1, and the list holds one certificate, so any other n gives null. No
    // reference is added: the result lives as long as the list.
    return list != nullptr && n == 1 ? list->peer : nullptr;
}

QEV_EXPORT int SSL_get_cipher_suite_used(Connection* connection, const void** suite) {
    if (connection == nullptr || suite == nullptr) return 0;
    *suite = ossl()->SSL_get_current_cipher(connection->ssl);
    return *suite != nullptr ? 1 : 0;
}

// --- The TLS error record

QEV_EXPORT int SSL_API_get_last_error(int* code) {
    if (code == nullptr) return 0;
    *code = t_TlsError;
    return 1;
}

QEV_EXPORT int SSL_API_print_error(Bio* bio, int) {
    if (bio == nullptr) return 0;
    // This is the BIO_write defined above, which takes the wrapper, not OpenSSL's function of the
    // same name. Printing leaves the text in place, so it can be printed again.
    if (!t_TlsText.empty()) BIO_write(bio, t_TlsText.data(), static_cast<int>(t_TlsText.size()));
    return 1;
}

QEV_EXPORT int SSL_API_cleanup() { return 1; }

// The TLS record is cleared with the general one.
void qevstandinClearTlsError() {
    // Only the calling thread's code and text are reset; OpenSSL's own error queue and the test
    // hooks keep their state.
    t_TlsError = 0;
    t_TlsText.clear();
}
