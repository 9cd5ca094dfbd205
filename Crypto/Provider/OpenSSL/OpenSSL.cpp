// The OpenSSL binding: loading libssl by name, resolving the entry points
// (with the OpenSSL 3 equivalents of the names it no longer exports),
// start-up, the locking callbacks and the error-queue text.
#include "Crypto/Provider/OpenSSL/OpenSSL.hpp"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Execution/Thread.hpp"
#include "Grundix/Synchronization/Mutex.hpp"
#include "ubx/impl/c_locale.hpp"

namespace Crypto::Provider {

// Set once by initialize and kept from then on, even if no library could be loaded, because the
// object also carries the error texts that the static getters report.
OpenSSL* OpenSSL::s_pCryptoLib = nullptr;

namespace {

// Tried in this order; "libssl.so" comes last, through load without a name.
const char* const CRYPTO_PROVIDER_OPENSSL_LIBSSL_NAMES[] = {
    "libssl.so.3",     "libssl.so.10",    "libssl.so.1.1.0", "libssl.so.1.0.2", "libssl.so.1.0.1",
    "libssl.so.1.0.0", "libssl.so.0.9.9", "libssl.so.0.9.8", "libssl.so.0.9.7"};
const char* const kDefaultLibName = "libssl.so";
const char* const kCannotLoad = "Cannot load libssl.so.0.9.8 or libssl.so.*.*.* or libssl.so";

// --- Stand-ins for the names OpenSSL 3 no longer exports.

using InitSslFunction = int (*)(uint64_t, const OpenSSLRAW::OPENSSL_INIT_SETTINGS*);
InitSslFunction s_OpenSSLInitSsl = nullptr;

// Keeps the convention of SSL_library_init, where 1 is success; without a resolved function it
// reports 0.
int compatLibraryInit() { return s_OpenSSLInitSsl != nullptr ? s_OpenSSLInitSsl(0, nullptr) : 0; }
// OpenSSL 3 loads its error strings itself.
void compatLoadErrorStrings() {}
// OpenSSL 3 guards its own data: no locks, no callbacks.
int compatNumLocks() { return 0; }
// With zero locks reported and this call doing nothing, createLocks creates none and the locking
// callback is never installed in OpenSSL 3.
void compatSetLockingCallback(OpenSSLRAW::LockingCallback) {}
void compatSetIdCallback(OpenSSLRAW::IdCallback) {}
void compatRandCleanup() {}

// A row fills either openssl3Name or adapter. The name is considered first, so an adapter next to
// a name would never be used.
struct Compat {
    const char* name;
    const char* openssl3Name; // the same function under its OpenSSL 3 name
    void* adapter;            // or a stand-in of ours
};

// SSL_library_init has to stay in the first row, since lookUpEquivalent recognises it by its
// position. An equivalent must also be callable with the old function's parameters, because the
// address is cast to the old type unchecked.
const Compat kCompat[] = {
    {"SSL_library_init", nullptr, reinterpret_cast<void*>(&compatLibraryInit)},
    {"SSL_load_error_strings", nullptr, reinterpret_cast<void*>(&compatLoadErrorStrings)},
    {"SSLeay_version", "OpenSSL_version", nullptr},
    {"SSLv23_method", "TLS_method", nullptr},
    {"SSL_state", "SSL_get_state", nullptr},
    {"SSL_get_peer_certificate", "SSL_get1_peer_certificate", nullptr},
    {"X509_STORE_get_by_subject", "X509_STORE_CTX_get_by_subject", nullptr},
    {"X509_set_notBefore", "X509_set1_notBefore", nullptr},
    {"X509_set_notAfter", "X509_set1_notAfter", nullptr},
    {"CRYPTO_num_locks", nullptr, reinterpret_cast<void*>(&compatNumLocks)},
    {"CRYPTO_set_locking_callback", nullptr, reinterpret_cast<void*>(&compatSetLockingCallback)},
    {"CRYPTO_set_id_callback", nullptr, reinterpret_cast<void*>(&compatSetIdCallback)},
    {"RAND_cleanup", nullptr, reinterpret_cast<void*>(&compatRandCleanup)},
    {"EVP_PKEY_bits", "EVP_PKEY_get_bits", nullptr},
    {"EVP_dss1", "EVP_sha1", nullptr},
    {"EVP_MD_CTX_create", "EVP_MD_CTX_new", nullptr},
    {"EVP_MD_CTX_destroy", "EVP_MD_CTX_free", nullptr},
    {"EVP_CIPHER_CTX_init", "EVP_CIPHER_CTX_reset", nullptr},
    {"EVP_CIPHER_CTX_cleanup", "EVP_CIPHER_CTX_reset", nullptr},
    {"sk_new_null", "OPENSSL_sk_new_null", nullptr},
    {"sk_pop_free", "OPENSSL_sk_pop_free", nullptr},
    {"sk_free", "OPENSSL_sk_free", nullptr},
    {"sk_num", "OPENSSL_sk_num", nullptr},
    {"sk_value", "OPENSSL_sk_value", nullptr},
    {"sk_push", "OPENSSL_sk_push", nullptr},
    {"ASN1_STRING_data", "ASN1_STRING_get0_data", nullptr},
};

// The name's OpenSSL 3 equivalent in handle, or our stand-in; null when
// there is none.
void* lookUpEquivalent(void* handle, const char* name) {
    for (const Compat& c : kCompat) {
        if (std::strcmp(c.name, name) != 0) continue;
        // A null from here is final and makes the entry point count as missing.
        if (c.openssl3Name != nullptr) return ::dlsym(handle, c.openssl3Name);
        if (&c == &kCompat[0]) {
            s_OpenSSLInitSsl = reinterpret_cast<InitSslFunction>(::dlsym(handle, "OPENSSL_init_ssl"));
            if (s_OpenSSLInitSsl == nullptr) return nullptr;
        }
        return c.adapter;
    }
    return nullptr;
}

// --- The init mutex "Crypto/Provider/OpenSSL".

alignas(Synchronization::Mutex) unsigned char s_MutexSpace[sizeof(Synchronization::Mutex)];
Synchronization::Mutex* s_pInitMutex = nullptr;
bool s_InitMutexCreated = false;

// Builds the mutex in static raw storage, so no destructor runs at program exit and late callers
// can still lock it.
void createInitMutex(void*) {
    s_pInitMutex = new (s_MutexSpace) Synchronization::Mutex("Crypto/Provider/OpenSSL", ubxc::vola_component_system);
}

Synchronization::Mutex& initMutex() {
    Execution::runOnceUnchecked(&createInitMutex, nullptr, s_InitMutexCreated);
    return *s_pInitMutex;
}

} // namespace

// Loads nothing; the object starts with a null table and no error, and tryLoad does the rest.
OpenSSL::OpenSSL(ubxc::allocator& allocator)
    : m_hSSL(nullptr), m_hEAY(nullptr), m_IsInitialized(false), m_Allocator(allocator), m_SSLLibName(allocator),
      m_EAYLibName(allocator), m_LoadError(nullptr), m_DlError(nullptr), m_CryptoLocks(allocator) {
    clearTable();
}

void OpenSSL::clearTable() {
#define OPENSSL_CLEAR_MEMBER(ret, name, args) name = nullptr;
    OPENSSL_ENTRY_POINTS(OPENSSL_CLEAR_MEMBER)
    OPENSSL_OPTIONAL_ENTRY_POINTS(OPENSSL_CLEAR_MEMBER)
#undef OPENSSL_CLEAR_MEMBER
}

// Returns the object even if loading failed, so callers have to check for that themselves. Until a
// load succeeds, each call tries again under the mutex, which means up to ten names: the nine in
// the table and then the default.
OpenSSL& OpenSSL::getInstance() {
    Synchronization::Mutex& mutex = initMutex();
    Synchronization::LockedScope<Synchronization::Mutex, false> scope(mutex);
    if (s_pCryptoLib == nullptr) {
        initialize();
    } else if (!s_pCryptoLib->m_IsInitialized) {
        s_pCryptoLib->tryLoad();
    }
    return *s_pCryptoLib;
}

// Expects the caller to hold the init mutex, as getInstance does. The pointer is set before
// tryLoad, so that a failed load still leaves an object to ask for the reason.
void OpenSSL::initialize() {
    ubxc::allocator& allocator = Crypto::getAllocator();
    void* block = allocator.allocate(sizeof(OpenSSL));
    s_pCryptoLib = new (block) OpenSSL(allocator);
    s_pCryptoLib->tryLoad();
}

// False means that this call loaded nothing, which includes the case that a library was already
// loaded; load answers true there.
bool OpenSSL::tryLoad() {
    if (m_IsInitialized) return false;
    // Each attempt resets the error of the one before, so after a complete failure the texts
    // describe the last name. If one library opens but lacks a symbol and no later name opens, the
    // final report is the cannot-load text.
    for (const char* name : CRYPTO_PROVIDER_OPENSSL_LIBSSL_NAMES) {
        const bool loaded = load(name, nullptr);
        CRYPTO_TRACE(Diagnose::Trace_Info, "Tried to load OpenSSL from: ", name, " (", loaded ? "true" : "false", ")");
        if (loaded) return true;
    }
    const bool loaded = load(nullptr, nullptr);
    CRYPTO_TRACE(Diagnose::Trace_Info, "Tried to load OpenSSL from: ", kDefaultLibName, " (",
                 loaded ? "true" : "false", ")");
    return loaded;
}

// The success flag is shared by a whole run of look-ups: after the first miss it is false, and the
// remaining calls return null without searching. So one missing name is traced, not a long list.
// The requested name wins over its equivalent, which keeps older libraries on their own functions.
void* OpenSSL::getProcAddress(void* handle, const char* name, bool& success, bool trace) {
    if (!success) return nullptr;
    void* address = ::dlsym(handle, name);
    if (address == nullptr) address = lookUpEquivalent(handle, name);
    if (address != nullptr) return address;
    m_LoadError = "Unresolved symbol";
    success = false;
    if (trace) CRYPTO_TRACE(Diagnose::Trace_Error, "Function ", name, " not found!");
    return nullptr;
}

bool OpenSSL::resolveTable(bool& success) {
    // TLS_method is optional: looked up only when the first three were found,
    // silently, and its absence keeps the load going.
    int position = 0;
// The separate flag named optional absorbs a miss, so success stays true for the entries that
// follow. Position counts from 0, so TLS_method has to be the fourth entry of the list; anywhere
// else its look-up would be skipped.
#define OPENSSL_RESOLVE_MEMBER(ret, name, args)                                                  \
    if (std::strcmp(#name, "TLS_method") == 0) {                                                 \
        if (success && position == 3) {                                                          \
            bool optional = true;                                                                \
            name = reinterpret_cast<ret(*) args>(getProcAddress(m_hSSL, #name, optional, false)); \
        }                                                                                        \
    } else {                                                                                     \
        name = reinterpret_cast<ret(*) args>(getProcAddress(m_hSSL, #name, success, true));      \
    }                                                                                            \
    ++position;
    OPENSSL_ENTRY_POINTS(OPENSSL_RESOLVE_MEMBER)
#undef OPENSSL_RESOLVE_MEMBER
#define OPENSSL_RESOLVE_OPTIONAL(ret, name, args) name = reinterpret_cast<ret(*) args>(::dlsym(m_hSSL, #name));
    if (success) { OPENSSL_OPTIONAL_ENTRY_POINTS(OPENSSL_RESOLVE_OPTIONAL) }
#undef OPENSSL_RESOLVE_OPTIONAL
    // A missing optional entry point leaves its message behind; only a
    // missing required one counts.
    if (success) m_LoadError = nullptr;
    return success;
}

bool OpenSSL::createLocks() {
    const int n = CRYPTO_num_locks();
    for (int i = 0; i < n; ++i) {
        void* block = m_Allocator.allocateNoThrow(sizeof(Synchronization::ReadWriteLock));
        if (block == nullptr) {
            CRYPTO_TRACE(Diagnose::Trace_Warning, "Out of memory while creating OpenSSL Crypto lock");
            return false;
        }
        auto* lock = new (block) Synchronization::ReadWriteLock();
        try {
            m_CryptoLocks.push_back(lock);
        } catch (const ubxc::exception&) {
            // The vector did not take the pointer, so nothing else would destroy this lock. It
            // came from placement new, hence the explicit destructor call before the block is
            // returned.
            lock->~ReadWriteLock();
            m_Allocator.deallocate(block);
            CRYPTO_TRACE(Diagnose::Trace_Warning, "Out of memory while creating OpenSSL Crypto lock");
            return false;
        }
    }
    CRYPTO_TRACE(Diagnose::Trace_Debug, "Created ", n, " read-write locks for OpenSSL Crypto library");
    return true;
}

// A null name selects the default library, and the second parameter is ignored. The order matters:
// open, resolve the table, run OpenSSL's start-up, create the locks, install the callbacks, and
// only then set the flag.
bool OpenSSL::load(const char* sslLibName, const char*) {
    if (m_IsInitialized) return true;
    // Closes the handle that an earlier attempt left open when it failed after dlopen, for example
    // on an unresolved symbol.
    uninitialize();
    const char* name = sslLibName != nullptr ? sslLibName : kDefaultLibName;
    try {
        m_SSLLibName.assign(name);
        m_EAYLibName.assign(name);
    } catch (const ubxc::exception&) {
        m_LoadError = "Out of memory";
        return false;
    }
    // RTLD_NOW binds the library's undefined functions here, so an unusable library fails now and
    // not in the middle of a later call.
    m_hSSL = ::dlopen(name, RTLD_NOW);
    if (m_hSSL == nullptr) {
        m_LoadError = kCannotLoad;
        // The loader's text in English, as the library's other reports.
        const ubxc::impl::CLocaleScope cLocale;
        m_DlError = ::dlerror();
        return false;
    }
    // One handle serves both libraries, because dlsym also searches the dependencies of libssl,
    // among them libcrypto.
    m_hEAY = m_hSSL;
    m_LoadError = nullptr;
    m_DlError = nullptr;
    bool success = true;
    if (!resolveTable(success)) return false;
    SSL_library_init();
    SSL_load_error_strings();
    PKCS12_PBE_add();
    if (!createLocks()) return false;
    // Installed after the locks exist and after the start-up calls. The callback goes through
    // getInstance, which takes the mutex that a getInstance call leading here still holds.
    CRYPTO_set_locking_callback(&openssl_crypto_locking_callback);
    CRYPTO_set_id_callback(&openssl_crypto_id_callback);
    // Set last, since the locking callback and getVersion rely on this flag to know that locks and
    // table are ready.
    m_IsInitialized = true;
    return true;
}

bool OpenSSL::uninitialize() {
    if (m_hSSL != nullptr) {
        // Null if resolving stopped before this entry was reached. The call has to come before
        // dlclose, which may unmap the function.
        if (EVP_PBE_cleanup != nullptr) EVP_PBE_cleanup();
        ::dlclose(m_hSSL);
        m_hSSL = nullptr;
        m_hEAY = nullptr;
    }
    m_LoadError = nullptr;
    m_DlError = nullptr;
    m_IsInitialized = false;
    return true;
}

const char* OpenSSL::getLoadError() { return s_pCryptoLib != nullptr ? s_pCryptoLib->m_LoadError : nullptr; }

const char* OpenSSL::getDlError() { return s_pCryptoLib != nullptr ? s_pCryptoLib->m_DlError : nullptr; }

const char* OpenSSL::getVersion() const { return m_IsInitialized ? SSLeay_version(0) : nullptr; }

// Needs a non-null m_LoadError, which both callers check. An unresolved symbol gives just that
// text; a failed dlopen adds the loader's message in brackets.
void OpenSSL::buildErrorText(ubxc::basic_string<char>& text) const {
    text.assign(m_LoadError);
    if (m_DlError != nullptr) {
        text.append(" [");
        text.append(m_DlError);
        text.append("]");
    }
}

// Throws on both paths, so control never returns to the caller. The generic error is for the case
// that no load error is recorded.
void OpenSSL::throwInitError() {
    if (s_pCryptoLib != nullptr && s_pCryptoLib->m_LoadError != nullptr) {
        ubxc::basic_string<char> text(Crypto::getAllocator());
        s_pCryptoLib->buildErrorText(text);
        ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorOpenSSLNotAvailable());
        error << ubxc::msgarg_text("ErrorText", text.c_str());
        ubxc::tThrow(error);
    }
    ubxc::tThrow(ubxc::exception(__FILE__, __LINE__, Crypto__ErrorOpenSSLNotAvailableGeneric()));
}

void OpenSSL::traceError() {
    if (!TRACE_CRYPTO.isTraceOn(Diagnose::Trace_Warning)) return;
    ubxc::basic_string<char> text(m_Allocator);
    if (m_LoadError != nullptr) buildErrorText(text);
    CRYPTO_TRACE(Diagnose::Trace_Warning, "Loading of OpenSSL failed! (", text.c_str(), ")");
}

// Reads until the queue is empty, so old errors do not turn up in a later report. The result is
// the oldest entry's code, or 0 with an empty text if there was none; the text is replaced on each
// pass and ends up describing the newest entry.
unsigned long OpenSSL::getErrorDescription(ubxc::basic_string<char>& text) {
    text.assign("");
    unsigned long first = 0;
    for (;;) {
        const char* file = nullptr;
        const char* data = nullptr;
        int line = 0;
        int flags = 0;
        const unsigned long code = ERR_get_error_line_data(&file, &line, &data, &flags);
        if (code == 0) break;
        if (first == 0) first = code;
        char entry[512];
        char reason[256];
        const char* detail = data;
        // The extra data may be printed only if its flag marks it as text; otherwise the reason is
        // derived from the code.
        if ((flags & 2) == 0 || data == nullptr) {
            ERR_error_string_n(code, reason, sizeof reason);
            detail = reason;
        }
        std::snprintf(entry, sizeof entry, "error code: %lu, file:%s, line:%d - %s\n", code,
                      file != nullptr ? file : "", line, detail);
        text.assign(entry);
    }
    return first;
}

// Bit 1 of mode asks for locking, its absence for unlocking; 8 selects exclusive and 4 shared
// access. So 9 (1 + 8) locks exclusively, 5 (1 + 4) locks shared, and 10 (2 + 8) releases an
// exclusive lock. Numbers outside the created locks are ignored.
void OpenSSL::crypto_locking_callback(int mode, int n, const char*, int) {
    if (!m_IsInitialized || n < 0 || static_cast<size_t>(n) >= m_CryptoLocks.size()) return;
    Synchronization::ReadWriteLock& lock = *m_CryptoLocks[static_cast<size_t>(n)];
    const bool read = (mode & 4) != 0;
    const bool write = (mode & 8) != 0;
    if ((mode & 1) != 0) {
        if (write) {
            lock.lockExclusive();
        } else if (read) {
            lock.lockShared(1);
        }
    } else {
        if (write) {
            lock.unlockExclusive();
        } else if (read) {
            lock.unlockShared(1);
        }
    }
}

// A plain C function, as OpenSSL's callback type requires; it finds the object through getInstance
// and so passes the init mutex on each call.
extern "C" void openssl_crypto_locking_callback(int mode, int n, const char* file, int line) {
    OpenSSL::getInstance().crypto_locking_callback(mode, n, file, line);
}

// OpenSSL tells threads apart by this number, so two threads running at the same time must not
// share one.
extern "C" unsigned long openssl_crypto_id_callback() {
    return static_cast<unsigned long>(Execution::Thread::getCurrentThreadID());
}

} // namespace Crypto::Provider
