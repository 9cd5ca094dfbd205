// The Ciphrax library binding: finding and loading the library, start-up
// with the FIPS setting and the version check, resolving the entry points,
// the error texts and the trace callbacks.
#include "Crypto/Provider/Ciphrax/CiphraxLib.hpp"

#include <dirent.h>
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoErrors.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Crypto/Configuration/Configuration.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "Grundix/Synchronization/Mutex.hpp"
#include "Grundix/System/Environment.hpp"
#include "ubx/impl/c_locale.hpp"

namespace Crypto::Provider {

// Loads a crypto library at run time and keeps one process-wide object with its entry points.
// getInstance creates that object, or retries it, under a mutex; tryload picks the file and load
// opens it, starts it, resolves the remaining functions and finishes the setup, passing one
// success flag through the steps. Their order is fixed, because later steps call functions
// resolved by earlier ones. m_IsInitialized is set at the very end and lets later callers skip the
// mutex. Failures reported through fail stay in m_ErrorText, where throwInitError picks them up.
std::atomic<CiphraxLib*> CiphraxLib::s_pCryptoLib{nullptr};

namespace {

const char* const kLibraryFile = "libqevcrypto.so";
const char* const kFipsActive = "FIPS_140_2_CRYPTO_KERNEL_ACTIVE";
const char* const kFipsVersion = "FIPS_140_2_CRYPTO_KERNEL_VERSION";
// The constant does not fit a signed 32-bit int and becomes -1609564126, the form in which it can
// be compared with the int result of qevcr_init.
constexpr int kFipsNotPossible = static_cast<int>(0xA0100022u);

alignas(Synchronization::Mutex) unsigned char s_CiphraxInitMutexSpace[sizeof(Synchronization::Mutex)];
Synchronization::Mutex* s_pCiphraxInitMutex = nullptr;
bool s_CiphraxInitMutexCreated = false;

// Placement new into static storage means that no destructor runs for the mutex at process exit,
// so late callers still find it intact.
void createCiphraxInitMutex(void*) {
    s_pCiphraxInitMutex =
        new (s_CiphraxInitMutexSpace) Synchronization::Mutex("Crypto/Ciphrax_init", ubxc::vola_component_last);
}

Synchronization::Mutex& ciphraxInitMutex() {
    Execution::runOnceUnchecked(&createCiphraxInitMutex, nullptr, s_CiphraxInitMutexCreated);
    return *s_pCiphraxInitMutex;
}

// For entry points that may be absent: a miss gives null without a trace record and without
// touching a success flag, unlike getProcAddress.
template <class Function>
Function lookUp(void* handle, const char* name) {
    return reinterpret_cast<Function>(::dlsym(handle, name));
}

} // namespace

// success is shared by a series of calls and is only ever cleared here, so the caller sets it to
// true before the first one. If qevcr_get_version is missing, for instance, qevcr_init and
// qevcr_done also come back null even when the library has them, and nobody can call into a
// half-resolved library.
void* getProcAddress(void* handle, const char* name, bool& success) {
    void* address = ::dlsym(handle, name);
    if (address == nullptr) {
        success = false;
        CRYPTO_TRACE(Diagnose::Trace_Error, "Function ", name, " not found!");
    }
    return success ? address : nullptr;
}

CiphraxLib::CiphraxLib(ubxc::allocator& allocator)
    : cryptolib_f_list(nullptr), m_hLib(nullptr), m_IsInitialized(false), m_Allocator(allocator),
      m_LibraryName(allocator), m_FipsVersion(allocator), m_SecudirName(allocator), m_ErrorText(allocator),
      m_pVersionInfo(nullptr) {
#define CIPHRAX_CLEAR_MEMBER(ret, name, args, optional) name = nullptr;
#define CIPHRAX_CLEAR_TLS_MEMBER(name) name = nullptr;
    // Expands to one null assignment per table entry. Code such as uninitialize and
    // setRYTTraceLevel tests these pointers before anything has been resolved, so they must not
    // start out indeterminate.
    CIPHRAX_ENTRY_POINTS(CIPHRAX_CLEAR_MEMBER, CIPHRAX_CLEAR_TLS_MEMBER)
#undef CIPHRAX_CLEAR_MEMBER
#undef CIPHRAX_CLEAR_TLS_MEMBER
}

CiphraxLib& CiphraxLib::getInstance() {
    CiphraxLib* lib = s_pCryptoLib.load(std::memory_order_acquire);
    // The pointer alone is not enough, because the object is published before it is loaded. The
    // acquire load in isInitialized pairs with the release store in finishLoad, so a caller that
    // sees true also sees the resolved entry points.
    if (lib != nullptr && lib->isInitialized()) return *lib;
    Synchronization::LockedScope<Synchronization::Mutex, false> scope(ciphraxInitMutex());
    // Read again under the mutex, since another thread may have created or loaded the binding
    // while this one waited.
    lib = s_pCryptoLib.load(std::memory_order_acquire);
    if (lib == nullptr) {
        initialize();
    } else if (!lib->isInitialized()) {
        lib->tryload();
    }
    // The reference may be to a binding that failed to load; callers have to check isInitialized
    // before using an entry point.
    return *s_pCryptoLib.load(std::memory_order_acquire);
}

void CiphraxLib::initialize() {
    ubxc::allocator& allocator = Crypto::getAllocator();
    void* block = allocator.allocate(sizeof(CiphraxLib));
    CiphraxLib* lib = new (block) CiphraxLib(allocator);
    // Stored before loading, so that a failed or throwing tryload still leaves an object whose
    // error text can be read and which the next getInstance retries instead of allocating another.
    s_pCryptoLib.store(lib, std::memory_order_release);
    lib->tryload();
}

bool CiphraxLib::tryload() {
    if (isInitialized()) return true;
    // A retry must reset the name, because an earlier attempt may have left the full installation
    // path here. A name without a slash makes dlopen use its search path.
    m_LibraryName.assign(kLibraryFile);
    // This call stands outside the try block below, so its exceptions reach the caller of
    // getInstance; a ubxc::exception from the second attempt only turns into false.
    if (load(nullptr)) return true;

    const char* installation = System::Environment::getenv("VOLA_INSTALLATION_PATH");
    const char* sid = System::Environment::getenv("SID");
    const char* instance = System::Environment::getenv("INSTANCE_NUMBER");
    if (installation == nullptr || sid == nullptr || instance == nullptr) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "not all environments variables are set for installer bypass");
        return false;
    }
    try {
        // With INSTANCE_NUMBER "00" this gives "ZRN00", and the path is joined from the
        // installation, the SID, "ZRN00", "exe" and the library file.
        ubxc::basic_string<char> instanceDir("ZRN", m_Allocator);
        instanceDir.append(instance);
        ubxc::basic_string<char> path(m_Allocator);
        FileAccess::joinPath(installation, sid, path);
        FileAccess::joinPath(path, instanceDir, path);
        FileAccess::joinPath(path, "exe", path);
        FileAccess::joinPath(path, kLibraryFile, path);
        m_LibraryName.assign(path.c_str());
        return load(nullptr);
    } catch (const ubxc::exception&) {
        CRYPTO_TRACE(Diagnose::Trace_Info, "cannot load RYT via installer bypass");
        return false;
    }
}

// Each call overwrites the previous text, so after two failed attempts the later one is reported.
// Success does not clear it: a text may remain from the loader path although the installation path
// then worked.
void CiphraxLib::fail(const char* text, int line) {
    m_ErrorText.assign(text);
    traceRecord(TRACE_CRYPTO, Diagnose::Trace_Error, __FILE__, line, text);
}

// Opening the directory is the test, so a missing path, a plain file and a directory without read
// permission all count as not found. Only the error text is set; the trace record is left to the
// caller.
bool CiphraxLib::isSecudir(const char* name) {
    DIR* dir = ::opendir(name);
    if (dir != nullptr) {
        ::closedir(dir);
        return true;
    }
    m_ErrorText.assign("SECUDIR ");
    m_ErrorText.append(name);
    m_ErrorText.append(" not found");
    return false;
}

// A null argument means the SECUDIR environment variable. The directory name is settled before the
// library is opened, so without one dlopen is not even tried.
bool CiphraxLib::load(const char* secudirName) {
    if (isInitialized()) return true;
    const char* secudir = secudirName != nullptr ? secudirName : System::Environment::getenv("SECUDIR");
    if (secudir == nullptr) {
        fail("SECUDIR unknown or default SECUDIR not found in environment", __LINE__);
        return false;
    }
    try {
        m_SecudirName.assign(secudir);
    } catch (const ubxc::exception&) {
        fail("Out of memory", __LINE__);
        return false;
    }
    if (m_hLib == nullptr) {
        // RTLD_NOW resolves all undefined functions at once, so a missing dependency fails here
        // with a loader text and not later in the middle of a call.
        m_hLib = ::dlopen(m_LibraryName.c_str(), RTLD_NOW);
        if (m_hLib == nullptr) {
            // The loader's text in English, as the library's other reports.
            const ubxc::impl::CLocaleScope cLocale;
            const char* reason = ::dlerror();
            ubxc::basic_string<char> text("Cannot load CiphraxLib", m_Allocator);
            if (reason != nullptr) {
                text.append(": ");
                text.append(reason);
            }
            fail(text.c_str(), __LINE__);
            return false;
        }
    }
    bool success = true;
    if (!startLibrary(success)) return false;
    resolveRemaining(success);
    return finishLoad(success);
}

// Returns false only when no version information could be obtained; an unsupported version throws
// instead.
bool CiphraxLib::startLibrary(bool& success) {
    int fips = 0;
    qevcr_set_property_int = lookUp<decltype(qevcr_set_property_int)>(m_hLib, "qevcr_set_property_int");
    if (qevcr_set_property_int != nullptr) {
        // Fails with the configuration's exception when there is none yet.
        fips = Crypto::Configuration::getConfigurationHndl()->rytFipsEnabled() ? 1 : 0;
        // The FIPS setting has to be handed over before qevcr_init, whose result tells whether
        // that mode could be enabled.
        qevcr_set_property_int(kFipsActive, fips);
    }
    qevcr_get_version = reinterpret_cast<decltype(qevcr_get_version)>(getProcAddress(m_hLib, "qevcr_get_version", success));
    qevcr_init = reinterpret_cast<decltype(qevcr_init)>(getProcAddress(m_hLib, "qevcr_init", success));
    qevcr_done = reinterpret_cast<decltype(qevcr_done)>(getProcAddress(m_hLib, "qevcr_done", success));
    int rc = 0;
    // Reset because the pointer decides below whether the start worked; a value from an earlier
    // attempt would hide a new failure.
    m_pVersionInfo = nullptr;
    if (success) {
        rc = qevcr_init();
        if (rc == 0) {
            success = qevcr_get_version(&m_pVersionInfo) == 0;
        } else {
            success = false;
        }
    }
    // Covers a missing entry point, a failed qevcr_init and a version query that filled in
    // nothing. When an entry point is missing, rc is still 0 and the general text is chosen.
    if (m_pVersionInfo == nullptr) {
        fail(rc == kFipsNotPossible ? "FIPS 140-2 mode can not be enabled. Error during CiphraxLib initialization"
                                    : "Error during CiphraxLib initialization!",
             __LINE__);
        // Closes the handle, which load needs to be null before it opens a file. Otherwise the
        // attempt with the installation path would keep using the library that has just failed.
        uninitialize();
        return false;
    }
    // A missing version string becomes empty, fails the prefix test and is refused like an
    // outdated library.
    const char* version = m_pVersionInfo->printable_version != nullptr ? m_pVersionInfo->printable_version : "";
    if (std::strncmp(version, "Ciphrax", 7) != 0) {
        ubxc::basic_string<char> text("Outdated qevcryptolib version found. Your version ", m_Allocator);
        text.append(version);
        text.append(" of qevcrypto lib is out-of-maintenance and no longer supported. Please install a current "
                    "version of qevcrypto lib/CiphraxLib");
        fail(text.c_str(), __LINE__);
        m_pVersionInfo = nullptr;
        ubxc::tThrow(Crypto::CryptoLibInvalidException(m_ErrorText.c_str(), __FILE__, __LINE__));
    }
    CRYPTO_TRACE(Diagnose::Trace_Info, "Loaded Ciphrax version (", version, ")");
    readFipsState(success, fips, 0);
    return true;
}

void CiphraxLib::readFipsState(bool& success, int fips, int rc) {
    qevcr_set_property_string = lookUp<decltype(qevcr_set_property_string)>(m_hLib, "qevcr_set_property_string");
    qevcr_get_property_int = lookUp<decltype(qevcr_get_property_int)>(m_hLib, "qevcr_get_property_int");
    // Asks the library for the kernel's actual state instead of relying on the configured value.
    // If one of the three functions is missing, the kernel counts as off, and rc keeps the 0
    // passed in, so no query error is reported.
    if (qevcr_set_property_int != nullptr && qevcr_get_property_int != nullptr &&
        qevcr_set_property_string != nullptr) {
        rc = qevcr_get_property_int(kFipsActive, &fips);
    } else {
        fips = 0;
    }
    if (rc != 0) fail("Error during query of FIPS 140-2 status in CiphraxLib", __LINE__);
    qevcr_get_property_string = lookUp<decltype(qevcr_get_property_string)>(m_hLib, "qevcr_get_property_string");
    if (success && fips == 1 && qevcr_get_property_string != nullptr) {
        char buffer[64] = {};
        // Passing 63 for a zeroed buffer of 64 bytes keeps the last byte as terminator even when
        // the version fills the rest.
        if (qevcr_get_property_string(kFipsVersion, buffer, 63) == 0) {
            m_FipsVersion.assign(buffer);
            CRYPTO_TRACE(Diagnose::Trace_Info, "Enabled FIPS 140-2 crypto kernel in CiphraxLib version (", buffer, ")");
        } else {
            CRYPTO_TRACE(Diagnose::Trace_Error, "Error during query of FIPS 140-2 version in CiphraxLib");
        }
    } else {
        m_FipsVersion.assign("");
        CRYPTO_TRACE(Diagnose::Trace_Info, "Disabled FIPS 140-2 crypto kernel in CiphraxLib");
        success = true;
    }
}

void CiphraxLib::resolveRemaining(bool& success) {
    // The entry points resolved by startLibrary and readFipsState are
    // skipped here; qevcr_config is optional.
#define CIPHRAX_RESOLVE_MEMBER(ret, name, args, optional)                                              \
    if (std::strcmp(#name, "qevcr_config") == 0) {                                                      \
        name = lookUp<decltype(name)>(m_hLib, #name);                                                   \
    } else if (!(optional) && std::strcmp(#name, "qevcr_get_version") != 0 &&                           \
               std::strcmp(#name, "qevcr_init") != 0 && std::strcmp(#name, "qevcr_done") != 0) {       \
        name = reinterpret_cast<decltype(name)>(getProcAddress(m_hLib, #name, success));                \
    }
#define CIPHRAX_RESOLVE_TLS_MEMBER(name) name = reinterpret_cast<CiphraxRAW::TLSEntryPoint>(getProcAddress(m_hLib, #name, success));
    // Expands to one lookup per table entry. Entries marked optional keep what the earlier steps
    // found, or null, while each missing required one is traced, so a single run names them all.
    CIPHRAX_ENTRY_POINTS(CIPHRAX_RESOLVE_MEMBER, CIPHRAX_RESOLVE_TLS_MEMBER)
#undef CIPHRAX_RESOLVE_MEMBER
#undef CIPHRAX_RESOLVE_TLS_MEMBER

    if (cryptolib_get_f_list != nullptr && cryptolib_f_list == nullptr) {
        char* err = nullptr;
        // Fetched only while the pointer is null, so a repeated load does not replace a list that
        // uninitialize still has to release. A failure is traced but does not fail the load.
        const int rc = cryptolib_get_f_list(2, "en_US", &cryptolib_f_list, &err, "QEV VOLA DB", nullptr);
        if (rc < 0) {
            CRYPTO_TRACE(Diagnose::Trace_Error, "Failed to initialize CiphraxLib function list (rc=", rc,
                         ", err=", err != nullptr ? err : "", ")");
        }
    }
}

bool CiphraxLib::finishLoad(bool success) {
    if (qevcr_get_version == nullptr) {
        if (!isSecudir(m_SecudirName.c_str())) {
            CRYPTO_TRACE(Diagnose::Trace_Error, "isSecudir failed!");
            return false;
        }
    } else if (success && qevcr_config != nullptr) {
        if (qevcr_set_secudir(m_SecudirName.c_str()) != 0) {
            success = false;
            ubxc::basic_string<char> text(m_Allocator);
            getLastErrorText(text);
            CRYPTO_TRACE(Diagnose::Trace_Error, text.c_str());
        }
    }
    // The order of the test matters: after a missed entry point SSL_API_startup may be null, and a
    // false success keeps it from being called.
    if (success && SSL_API_startup() == 1) {
        if (Qevcryptolib_RegisterTraceCallback(&CiphraxLib::getTraceLevel, &CiphraxLib::trace) != 0) {
            fail("Cannot register CiphraxLib TraceCallback", __LINE__);
            return false;
        }
        CRYPTO_TRACE(Diagnose::Trace_Info, "CiphraxLib initialized successfully");
        // The last step of loading, because from here on other threads use the binding without the
        // mutex.
        m_IsInitialized.store(true, std::memory_order_release);
        return true;
    }
    ubxc::basic_string<char> text("Cannot initialize CiphraxLib ", m_Allocator);
    text.append(m_LibraryName.c_str());
    text.append(": SSL startup failed");
    fail(text.c_str(), __LINE__);
    return false;
}

// The list's release function, the callback removal and qevcr_done all run code inside the
// library, so they must come before dlclose unmaps it. The null tests allow a call after a start
// that resolved only part of the table.
bool CiphraxLib::uninitialize() {
    if (cryptolib_f_list != nullptr) {
        cryptolib_f_list->release(cryptolib_f_list);
        cryptolib_f_list = nullptr;
    }
    if (Qevcryptolib_UnregisterTraceCallback != nullptr) Qevcryptolib_UnregisterTraceCallback();
    if (qevcr_done != nullptr) qevcr_done();
    if (m_hLib != nullptr) ::dlclose(m_hLib);
    m_hLib = nullptr;
    m_IsInitialized.store(false, std::memory_order_release);
    return true;
}

void CiphraxLib::throwInitError() {
    CiphraxLib* lib = s_pCryptoLib.load(std::memory_order_acquire);
    const char* text = lib == nullptr ? "not initialized"
                       : !lib->m_ErrorText.empty() ? lib->m_ErrorText.c_str()
                                                   : "unknown error";
    ubxc::exception error(__FILE__, __LINE__, Crypto__ErrorQEVCryptoLibNotAvailable());
    error << ubxc::msgarg_text("ErrorText", text);
    ubxc::tThrow(error);
}

const char* CiphraxLib::getVersion() const {
    return isInitialized() && m_pVersionInfo != nullptr ? m_pVersionInfo->printable_version : nullptr;
}

void CiphraxLib::getLastErrorText(ubxc::basic_string<char>& text) {
    // Assigned before the library allocates its message, so running out of memory here leaves
    // nothing to free.
    text.assign("Unknown error");
    const int code = th_last_error();
    if (code == 0) return;
    // The error code was read first, since aux_free_error below discards the record. The result
    // has the form "message (ErrCode: 12)".
    char* message = aux_sprint_error(nullptr, nullptr, 3);
    char number[32];
    std::snprintf(number, sizeof number, "%d", code);
    // The library's text and error record are freed also when the copy
    // runs out of memory.
    try {
        text.assign(message != nullptr ? message : "");
        text.append(" (ErrCode: ");
        text.append(number);
        text.append(")");
    } catch (...) {
        aux_free_String(&message);
        aux_free_error();
        throw;
    }
    aux_free_String(&message);
    aux_free_error();
}

// Reduces the trace levels to the library's 1, 2, 3 and 5; 4 is not produced, though trace accepts
// it. There is no value for off, so Trace_None still lets errors through. A value outside the
// enumerators is reported and treated as errors only.
int CiphraxLib::convertTraceLevel(Diagnose::TraceLevel level) {
    switch (level) {
    case Diagnose::Trace_Default:
    case Diagnose::Trace_None:
    case Diagnose::Trace_Undefined:
    case Diagnose::Trace_Fatal:
    case Diagnose::Trace_Error:
        return 1;
    case Diagnose::Trace_Warning:
        return 2;
    case Diagnose::Trace_Info:
        return 3;
    case Diagnose::Trace_Interface:
    case Diagnose::Trace_Debug:
    case Diagnose::Trace_InterfaceFull:
    case Diagnose::Trace_FullDebug:
        return 5;
    }
    traceRecord(TRACE_RYT, Diagnose::Trace_Error, __FILE__, __LINE__, "wrong trace level: ", static_cast<int>(level));
    return 1;
}

void CiphraxLib::setRYTTraceLevel(Diagnose::TraceLevel level) {
    // Does nothing before the library is loaded. Afterwards the library can also ask for the level
    // itself through the getTraceLevel callback.
    if (Qevcryptolib_SetTraceLevel != nullptr) Qevcryptolib_SetTraceLevel(convertTraceLevel(level));
}

int CiphraxLib::getTraceLevel() { return convertTraceLevel(static_cast<Diagnose::TraceLevel>(TRACE_RYT.getActiveLevel())); }

// Called by the library for its own messages and always returns the level it was given. A level
// outside 1 to 5 writes no record.
int CiphraxLib::trace(int level, const char* module, const char* position, const char* text) {
    Diagnose::TraceLevel recordLevel;
    switch (level) {
    case 1:
        recordLevel = Diagnose::Trace_Error;
        break;
    case 2:
        recordLevel = Diagnose::Trace_Warning;
        break;
    case 3:
        recordLevel = Diagnose::Trace_Info;
        break;
    case 4:
    case 5:
        recordLevel = Diagnose::Trace_Debug;
        break;
    default:
        return level;
    }
    // Any of the three texts may be null and is then written as empty, so a record without a
    // module or position starts with "[|] ".
    traceRecord(TRACE_RYT, recordLevel, __FILE__, __LINE__, "[", module != nullptr ? module : "", "|",
                position != nullptr ? position : "", "] ", text != nullptr ? text : "");
    return level;
}

} // namespace Crypto::Provider
