// A stand-in for the Ciphrax library, written from what the client expects
// of it, over OpenSSL 3. It reaches OpenSSL through a table of its own
// (libcrypto opened with local symbols), so its exported names, several of
// which OpenSSL also uses, never collide with OpenSSL's.
//
// Working: start-up and version ("Ciphrax ..."), FIPS properties (no FIPS
// kernel: asking for one makes start-up fail with 0xA0100022), the secure
// directory, trace callbacks, per-thread error codes and texts, random
// bytes, raw AES-256-CBC, certificate decoding and distinguished names.
// The TLS, certificate and personal-security-environment calls are in
// tls.cpp, certificates.cpp and pse.cpp.
//
// Test knob: "QEVCRYPTO_STANDIN_VERSION" replaces the printable version.
#include <dirent.h>
#include <dlfcn.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "tests/standins/qevcrypto/standin.hpp"

using namespace Crypto::Provider::CiphraxRAW;
using qevstandin::setError;

namespace {

// --- OpenSSL, reached through our own table.

struct OpenSSLTable {
    // Each member repeats the parameter list of the OpenSSL function it is named after. The
    // pointers come from dlsym by name, so the compiler cannot check them: a wrong signature here
    // still builds and misbehaves only when called.
    void* (*EVP_CIPHER_CTX_new)();
    void (*EVP_CIPHER_CTX_free)(void*);
    const void* (*EVP_aes_256_cbc)();
    int (*EVP_CipherInit_ex)(void*, const void*, void*, const unsigned char*, const unsigned char*, int);
    int (*EVP_CIPHER_CTX_set_padding)(void*, int);
    int (*EVP_CipherUpdate)(void*, unsigned char*, int*, const unsigned char*, int);
    int (*RAND_bytes)(unsigned char*, int);
    void* (*d2i_X509)(void**, const unsigned char**, long);
    void (*X509_free)(void*);
    void* (*X509_get_subject_name)(const void*);
    void* (*X509_get_issuer_name)(const void*);
    void* (*X509_NAME_dup)(const void*);
    void (*X509_NAME_free)(void*);
    int (*X509_NAME_cmp)(const void*, const void*);
    // True only once every symbol has been found. Static storage starts it as false.
    bool loaded;
};

OpenSSLTable g_OpenSSL;

// Fills g_OpenSSL on the first success and returns at once afterwards. If a symbol is missing,
// loaded stays false, so the next start-up tries again.
bool loadOpenSSL() {
    if (g_OpenSSL.loaded) return true;
    // RTLD_LOCAL keeps libcrypto's symbols out of the global lookup scope, and RTLD_NOW makes
    // unresolved references fail here instead of at a later call. On success the handle stays
    // open, because the table points into the library.
    void* handle = ::dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return false;
    bool ok = true;
    auto take = [&](auto& member, const char* name) {
        // decltype(member) is a reference to a function pointer, and the cast needs the plain
        // pointer type, so the reference is stripped first.
        member = reinterpret_cast<std::remove_reference_t<decltype(member)>>(::dlsym(handle, name));
        // One missing symbol makes the whole load fail, but the remaining ones are still looked
        // up.
        ok = ok && member != nullptr;
    };
    take(g_OpenSSL.EVP_CIPHER_CTX_new, "EVP_CIPHER_CTX_new");
    take(g_OpenSSL.EVP_CIPHER_CTX_free, "EVP_CIPHER_CTX_free");
    take(g_OpenSSL.EVP_aes_256_cbc, "EVP_aes_256_cbc");
    take(g_OpenSSL.EVP_CipherInit_ex, "EVP_CipherInit_ex");
    take(g_OpenSSL.EVP_CIPHER_CTX_set_padding, "EVP_CIPHER_CTX_set_padding");
    take(g_OpenSSL.EVP_CipherUpdate, "EVP_CipherUpdate");
    take(g_OpenSSL.RAND_bytes, "RAND_bytes");
    take(g_OpenSSL.d2i_X509, "d2i_X509");
    take(g_OpenSSL.X509_free, "X509_free");
    take(g_OpenSSL.X509_get_subject_name, "X509_get_subject_name");
    take(g_OpenSSL.X509_get_issuer_name, "X509_get_issuer_name");
    take(g_OpenSSL.X509_NAME_dup, "X509_NAME_dup");
    take(g_OpenSSL.X509_NAME_free, "X509_NAME_free");
    take(g_OpenSSL.X509_NAME_cmp, "X509_NAME_cmp");
    g_OpenSSL.loaded = ok;
    return ok;
}

// --- Library state

constexpr int kFipsNotPossible = static_cast<int>(0xA0100022u);
constexpr int kErrorNoMemory = 13;
constexpr int kErrorArgument = 22;
constexpr int kErrorCrypto = 5;
constexpr int kErrorNotSupported = 95;

// Each thread has its own code and text, so a failure in one thread does not replace what another
// is about to read. Code 0 means no error.
thread_local int t_LastError = 0;
thread_local char t_LastErrorText[256];

bool g_Started = false;
int g_FipsRequested = 0;
char g_Secudir[4096];
LevelCallback g_LevelCallback = nullptr;
TraceCallback g_TraceCallback = nullptr;
int g_TraceLevel = 1;
qevcr_version_info g_Version = {1, 0, 0, "Ciphrax stand-in 1.0 over OpenSSL 3"};

// Passes a message on only when both callbacks are set and its level does not exceed what the
// level callback returns at that moment. With a returned level of 2, a message of level 3 is
// dropped.
void trace(int level, const char* text) {
    if (g_TraceCallback != nullptr && g_LevelCallback != nullptr && level <= g_LevelCallback()) {
        g_TraceCallback(level, "qevcrypto", "standin", text);
    }
}

// The cipher object built inside the caller's area: the key and the
// direction; each call runs a fresh OpenSSL context over whole blocks.
struct AesObject {
    uint32_t magic;
    // 0 encrypts and 1 decrypts. OpenSSL's own flag is the other way round, so aesRun converts it.
    int direction;
    unsigned char key[32];
};
// Written by aes_crypt_init2 and compared in aesRun, so an area that was never initialised is
// refused before its key is used.
constexpr uint32_t kAesMagic = 0x41455321;

// Shared body of aes_encrypt and aes_decrypt. The caller's IV is read but not advanced, so a
// caller splitting a message over several calls must pass the last ciphertext block as the next
// IV.
int aesRun(void* secCipher, QEVCRYPTOLIB_OctetString* iv, QEVCRYPTOLIB_OctetString* in,
           QEVCRYPTOLIB_OctetString* out, int direction) {
    auto* object = static_cast<AesObject*>(secCipher);
    // An object prepared for one direction is refused in the other. Input must be whole blocks, as
    // no padding is added: 32 bytes pass, while 20 leave a remainder of 4 and fail.
    if (object == nullptr || object->magic != kAesMagic || object->direction != direction || iv == nullptr ||
        iv->noctets != 16 || in == nullptr || out == nullptr || in->noctets % 16 != 0) {
        return setError(kErrorArgument, "invalid AES argument");
    }
    // out->noctets is the buffer's capacity on entry and the number of bytes written on success.
    // With 32 bytes of input and a capacity of 64 it ends as 32.
    if (out->noctets < in->noctets) return setError(kErrorArgument, "output buffer too small");
    // Empty input succeeds with empty output and needs no OpenSSL context.
    if (in->noctets == 0) {
        out->noctets = 0;
        return 0;
    }
    void* ctx = g_OpenSSL.EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return setError(kErrorNoMemory, "out of memory");
    int written = 0;
    // Padding must be off before the update. Otherwise OpenSSL would hold back the last block when
    // decrypting, and there is no final call to fetch it. With padding off, the one update writes
    // as many bytes as it reads.
    const bool ok = g_OpenSSL.EVP_CipherInit_ex(ctx, g_OpenSSL.EVP_aes_256_cbc(), nullptr, object->key, iv->octets,
                                                direction == 0 ? 1 : 0) == 1 &&
                    g_OpenSSL.EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                    g_OpenSSL.EVP_CipherUpdate(ctx, out->octets, &written, in->octets,
                                               static_cast<int>(in->noctets)) == 1;
    g_OpenSSL.EVP_CIPHER_CTX_free(ctx);
    if (!ok) return setError(kErrorCrypto, "AES operation failed");
    out->noctets = static_cast<uint32_t>(written);
    return 0;
}

// Allocates through newText so that the copy is counted and can be released with aux_free_String.
// Returns null when memory runs out.
char* copyText(const char* text) {
    const size_t length = std::strlen(text);
    char* copy = qevstandin::newText(length + 1);
    if (copy != nullptr) std::memcpy(copy, text, length + 1);
    return copy;
}

void releaseList(CRYPTOLIB_F_LIST* list) { std::free(list); }

} // namespace

// Records the error for this thread and returns -1, so a caller can fail with a single return
// statement. Functions that need another result call it and then return their own code. Text
// beyond 255 characters is cut off.
int qevstandin::setError(int code, const char* text) {
    t_LastError = code;
    std::snprintf(t_LastErrorText, sizeof t_LastErrorText, "%s", text);
    return -1;
}

// Takes over x509 on success, with one reference for the caller. When it returns null the caller
// still owns x509 and must free it.
Certificate* qevstandin::wrapCertificate(void* x509) {
    auto* created = static_cast<Certificate*>(std::malloc(sizeof(Certificate)));
    if (created == nullptr) return nullptr;
    created->x509 = x509;
    created->refs = 1;
    // Both names point into the X509 and are not copies. They live only as long as the certificate
    // and must not go to aux_free_DName, which would free them on their own.
    created->subject.name = g_OpenSSL.X509_get_subject_name(x509);
    created->issuer.name = g_OpenSSL.X509_get_issuer_name(x509);
    return created;
}

// --- Start-up, version, properties

QEV_EXPORT int qevcr_set_property_int(const char* name, int value) {
    if (name != nullptr && std::strcmp(name, "FIPS_140_2_CRYPTO_KERNEL_ACTIVE") == 0) g_FipsRequested = value;
    return 0;
}

// The FIPS property reads as 0 even after it was set to 1, since the value reports what is active
// and not what was requested.
QEV_EXPORT int qevcr_get_property_int(const char* name, int* value) {
    if (name == nullptr || value == nullptr) return setError(kErrorArgument, "invalid property");
    if (std::strcmp(name, "FIPS_140_2_CRYPTO_KERNEL_ACTIVE") == 0) {
        *value = 0;
        return 0;
    }
    return setError(kErrorArgument, "unknown property");
}

QEV_EXPORT int qevcr_set_property_string(const char*, const char*) { return 0; }

QEV_EXPORT int qevcr_get_property_string(const char*, char*, int) {
    return setError(kErrorNotSupported, "no FIPS kernel");
}

QEV_EXPORT int qevcr_init() {
    // Checked before anything is loaded. This code is returned directly, without setError, so
    // th_last_error keeps its earlier value.
    if (g_FipsRequested != 0) return kFipsNotPossible;
    if (!loadOpenSSL()) return setError(kErrorCrypto, "libcrypto.so.3 not available");
    // The pointer from getenv is kept, not copied, so the variable must not be changed while the
    // version information is in use.
    if (const char* version = std::getenv("QEVCRYPTO_STANDIN_VERSION")) g_Version.printable_version = version;
    g_Started = true;
    return 0;
}

// Works only between qevcr_init and qevcr_done. The caller receives a pointer to the shared static
// record and must not free it.
QEV_EXPORT int qevcr_get_version(qevcr_version_info** info) {
    if (!g_Started || info == nullptr) return -1;
    *info = &g_Version;
    return 0;
}

// Only the started flag is reset. The OpenSSL table stays loaded, so a later qevcr_init does not
// open the library again.
QEV_EXPORT int qevcr_done() {
    g_Started = false;
    return 0;
}

QEV_EXPORT int qevcr_config() { return 0; }

QEV_EXPORT int qevcr_set_secudir(const char* directory) {
    // Opening the directory is the test that it exists and can be read. A null or unusable path
    // leaves the earlier setting unchanged.
    DIR* dir = directory != nullptr ? ::opendir(directory) : nullptr;
    if (dir == nullptr) return setError(kErrorArgument, "secure directory not found");
    ::closedir(dir);
    std::snprintf(g_Secudir, sizeof g_Secudir, "%s", directory);
    return 0;
}

QEV_EXPORT int cryptolib_get_f_list(int, const char*, CRYPTOLIB_F_LIST** list, char** err, const char*, void*) {
    auto* created = static_cast<CRYPTOLIB_F_LIST*>(std::malloc(sizeof(CRYPTOLIB_F_LIST)));
    if (created == nullptr) {
        // The message is a string literal, so the caller must not free it.
        if (err != nullptr) *err = const_cast<char*>("out of memory");
        return -1;
    }
    // The list carries its own release function, so the caller frees it with the allocator that
    // created it.
    created->release = &releaseList;
    *list = created;
    return 0;
}

// Here 1 means ready and 0 means not started, unlike the calls above where 0 is success.
QEV_EXPORT int SSL_API_startup() { return g_Started ? 1 : 0; }

// --- Trace

QEV_EXPORT int Qevcryptolib_RegisterTraceCallback(LevelCallback level, TraceCallback callback) {
    g_LevelCallback = level;
    g_TraceCallback = callback;
    // Sent after both callbacks are stored, so the new callback itself receives it if its level is
    // at least 3.
    trace(3, "trace callback registered");
    return 0;
}

QEV_EXPORT int Qevcryptolib_UnregisterTraceCallback() {
    g_LevelCallback = nullptr;
    g_TraceCallback = nullptr;
    return 0;
}

QEV_EXPORT void Qevcryptolib_SetTraceLevel(int level) { g_TraceLevel = level; }

// --- Errors and memory

QEV_EXPORT int th_last_error() { return t_LastError; }

// Returns a fresh copy that the caller releases with aux_free_String. The text is empty when no
// error is set.
QEV_EXPORT char* aux_sprint_error(void*, void*, int) { return copyText(t_LastError != 0 ? t_LastErrorText : ""); }

namespace {
// Counts of blocks handed out and not yet freed. They are atomic because texts and octets may be
// allocated and released in different threads.
std::atomic<int> g_LiveTexts{0};
std::atomic<int> g_LiveOctets{0};
} // namespace

// Every block from here must be released through aux_free_String, as a plain free would leave the
// count too high.
char* qevstandin::newText(size_t size) {
    char* text = static_cast<char*>(std::malloc(size));
    if (text != nullptr) ++g_LiveTexts;
    return text;
}

unsigned char* qevstandin::newOctets(size_t size) {
    auto* bytes = static_cast<unsigned char*>(std::malloc(size));
    if (bytes != nullptr) ++g_LiveOctets;
    return bytes;
}

void qevstandin::freeOctets(unsigned char* bytes) {
    if (bytes == nullptr) return;
    std::free(bytes);
    --g_LiveOctets;
}

QEV_EXPORT int qevstandin_live_texts() { return g_LiveTexts; }
QEV_EXPORT int qevstandin_live_octets() { return g_LiveOctets; }

// Clears the caller's pointer, so a second call with the same variable does nothing and the count
// falls only once.
QEV_EXPORT void aux_free_String(char** text) {
    if (text == nullptr || *text == nullptr) return;
    std::free(*text);
    --g_LiveTexts;
    *text = nullptr;
}

QEV_EXPORT void aux_free_error() {
    // TLS errors are held separately, so both must be cleared to leave this thread without an
    // error.
    qevstandinClearTlsError();
    t_LastError = 0;
    t_LastErrorText[0] = '\0';
}

// --- Random bytes and AES

QEV_EXPORT char* sec_random(int, int length, int) {
    if (length < 0) {
        setError(kErrorArgument, "negative length");
        return nullptr;
    }
    // The extra byte keeps the allocation non-empty for a length of 0. It is not set, so the
    // result is no terminated string and the caller must go by the length.
    char* bytes = qevstandin::newText(static_cast<size_t>(length) + 1);
    if (bytes == nullptr) {
        setError(kErrorNoMemory, "out of memory");
        return nullptr;
    }
    if (g_OpenSSL.RAND_bytes(reinterpret_cast<unsigned char*>(bytes), length) != 1) {
        aux_free_String(&bytes);
        setError(kErrorCrypto, "random generator failed");
        return nullptr;
    }
    return bytes;
}

// Builds the AesObject inside the caller's area, so there is nothing to free, but the area must
// outlive each use of secCipher. Only one combination is accepted: a 256-bit key, algorithm 12,
// padding 0 and mode 1.
QEV_EXPORT int aes_crypt_init2(void* area, uint32_t* size, QEVCRYPTOLIB_BitString* key, int algorithm, int padding,
                               int mode, int direction, void** secCipher) {
    if (area == nullptr || size == nullptr || *size < sizeof(AesObject) || key == nullptr || key->nbits != 256 ||
        algorithm != 12 || padding != 0 || mode != 1 || (direction != 0 && direction != 1) || secCipher == nullptr) {
        return setError(kErrorArgument, "invalid AES parameters");
    }
    auto* object = static_cast<AesObject*>(area);
    object->magic = kAesMagic;
    object->direction = direction;
    std::memcpy(object->key, key->bits, 32);
    *secCipher = object;
    return 0;
}

QEV_EXPORT int aes_encrypt(void* secCipher, QEVCRYPTOLIB_OctetString* iv, QEVCRYPTOLIB_OctetString* in,
                           QEVCRYPTOLIB_OctetString* out) {
    return aesRun(secCipher, iv, in, out, 0);
}

QEV_EXPORT int aes_decrypt(void* secCipher, QEVCRYPTOLIB_OctetString* iv, QEVCRYPTOLIB_OctetString* in,
                           QEVCRYPTOLIB_OctetString* out) {
    return aesRun(secCipher, iv, in, out, 1);
}

// --- Certificates and names

QEV_EXPORT int qevsecu_decode_cert(const unsigned char* der, uint32_t length, Certificate** certificate) {
    if (der == nullptr || certificate == nullptr) return setError(kErrorArgument, "invalid argument");
    // d2i_X509 moves the pointer it is given past the bytes it read, so it works on a copy.
    const unsigned char* p = der;
    void* x509 = g_OpenSSL.d2i_X509(nullptr, &p, static_cast<long>(length));
    if (x509 == nullptr) {
        setError(kErrorArgument, "not a DER certificate");
        return 1;
    }
    Certificate* created = qevstandin::wrapCertificate(x509);
    // Wrapping failed, so the X509 still belongs to this function.
    if (created == nullptr) {
        g_OpenSSL.X509_free(x509);
        setError(kErrorNoMemory, "out of memory");
        return 4;
    }
    *certificate = created;
    return 0;
}

QEV_EXPORT void aux_free_Certificate(Certificate** certificate) {
    if (certificate == nullptr || *certificate == nullptr) return;
    // Only the last holder frees the X509, and its subject and issuer names go with it. Other
    // holders just lose their own pointer.
    if (--(*certificate)->refs == 0) {
        g_OpenSSL.X509_free((*certificate)->x509);
        std::free(*certificate);
    }
    *certificate = nullptr;
}

// The certificate's own name objects, not copies.
QEV_EXPORT DName* aux_get_subject_of_Certificate(const Certificate* certificate) {
    return certificate != nullptr ? const_cast<DName*>(&certificate->subject) : nullptr;
}

QEV_EXPORT DName* aux_get_issuer_of_Certificate(const Certificate* certificate) {
    return certificate != nullptr ? const_cast<DName*>(&certificate->issuer) : nullptr;
}

QEV_EXPORT int aux_cmp_DName(const DName* a, const DName* b) {
    // Two null names are equal, and one null name differs from any other. Otherwise 0 means equal,
    // as in X509_NAME_cmp.
    if (a == nullptr || b == nullptr) return a == b ? 0 : 1;
    return g_OpenSSL.X509_NAME_cmp(a->name, b->name);
}

// For names that own both the wrapper and the X509_NAME inside it, such as those from
// aux_Name2DName.
QEV_EXPORT void aux_free_DName(DName** name) {
    if (name == nullptr || *name == nullptr) return;
    g_OpenSSL.X509_NAME_free((*name)->name);
    std::free(*name);
    *name = nullptr;
}

// Returns the same object, and each call needs a matching aux_free_Certificate.
QEV_EXPORT Certificate* aux_incr_ref_Certificate(Certificate* certificate) {
    if (certificate != nullptr) ++certificate->refs;
    return certificate;
}

// --- Calls the client resolves but that this stand-in does not offer.

#define QEV_NOT_OFFERED(name) \
    QEV_EXPORT int name() { return setError(kErrorNotSupported, #name " is not offered by the stand-in"); }
// Each line exports a function that reads no arguments, records code 95 with its own name in the
// text, and returns -1.
QEV_NOT_OFFERED(SSL_set_fd)
QEV_NOT_OFFERED(SSL_get_state)
QEV_NOT_OFFERED(SSL_get_nbio_state)
QEV_NOT_OFFERED(SSL_pending)
QEV_NOT_OFFERED(SSL_do_handshake)
QEV_NOT_OFFERED(BIO_free)
QEV_NOT_OFFERED(BIO_set_close_mode)
QEV_NOT_OFFERED(e_Certificate)
QEV_NOT_OFFERED(d_Certificate)
QEV_NOT_OFFERED(SsfPutCertificateResponse)
QEV_NOT_OFFERED(SsfGetCertificateRequest)
QEV_NOT_OFFERED(SsfRemoveCertificate)
QEV_NOT_OFFERED(SsfEncode)
QEV_NOT_OFFERED(SsfCertfromASN1)
QEV_NOT_OFFERED(qev_delete_memory_PSE)
QEV_NOT_OFFERED(qev_create_memory_PSE)
QEV_NOT_OFFERED(qev_create_named_memory_PSE)
QEV_NOT_OFFERED(qev_load_memory_PSE)
QEV_NOT_OFFERED(qev_save_memory_PSE)
QEV_NOT_OFFERED(qev_secin)
