// The process-wide default configuration: building it from the environment
// and its context cache.
#include "Crypto/Configuration/DefaultConfiguration.hpp"

#include <pwd.h>
#include <unistd.h>

#include <new>

#include "Crypto/Common/AllocatedObject.hpp"
#include "Crypto/Common/CryptoAllocator.hpp"
#include "Crypto/Common/CryptoExceptions.hpp"
#include "Crypto/Common/CryptoTrace.hpp"
#include "Grundix/Execution/Permanent.hpp"
#include "Grundix/IO/FileAccess/FileAccess.hpp"
#include "Grundix/Synchronization/Mutex.hpp"
#include "Grundix/System/Environment.hpp"

namespace Crypto {

namespace {

using MutexScope = Synchronization::LockedScope<Synchronization::Mutex, false>;

// The process-wide statics, built once into static storage and never
// destroyed.
struct Statics {
    // Guards only the handle below and is held just long enough to copy or replace it. The init
    // mutex is held for a whole build, and this one is taken inside it, never the other way round.
    Synchronization::Mutex configurationMutex{"Crypto/SSL/Configuration/DefaultConfiguration",
                                              ubxc::vola_component_last};
    Synchronization::Mutex initMutex{"Crypto/DefaultConfiguration", ubxc::vola_component_last};
    ConfigurationHndl configuration;
};
// constinit makes the compiler reject any dynamic initialization of this object, so code that runs
// during static initialization can already use it.
constinit Execution::Permanent<Statics> s_Statics;

Statics& statics() { return s_Statics.get(); }

// SECUDIR + "/" + file.
ubxc::basic_string<char> inSecudir(const char* secudir, const char* file, ubxc::allocator& allocator) {
    // The separator is added without a check: "/sec" and "qevcli.pse" give "/sec/qevcli.pse",
    // while "/sec/" would give a double slash.
    ubxc::basic_string<char> path(secudir, allocator);
    path.append("/");
    path.append(file);
    return path;
}

} // namespace

DefaultConfiguration::DefaultConfiguration(ubxc::allocator& allocator)
    : Configuration(allocator), m_contextRwLock("Crypto/SSL/CreateContext", ubxc::vola_component(7)) {}

// Only the base settings are copied. The copy has its own lock and starts without contexts, so it
// builds them itself on first request.
DefaultConfiguration::DefaultConfiguration(const DefaultConfiguration& other, ubxc::allocator& allocator)
    : Configuration(other, allocator), m_contextRwLock("Crypto/SSL/CreateContext", ubxc::vola_component(7)) {}

DefaultConfiguration::~DefaultConfiguration() {
    m_hExternalContext = SSL::ContextHndl();
    m_hInternalContext = SSL::ContextHndl();
}

ConfigurationHndl DefaultConfiguration::getConfigurationHndl() {
    Statics& s = statics();
    MutexScope scope(s.configurationMutex);
    // The returned handle is copied before the scope ends, so setConfigurationHndl cannot replace
    // the shared one in the middle of the copy.
    return s.configuration;
}

void DefaultConfiguration::setConfigurationHndl(ConfigurationHndl& config) {
    Statics& s = statics();
    MutexScope scope(s.configurationMutex);
    s.configuration = config;
}

// The init mutex covers both the check and the build, so of several first callers one builds while
// the others wait and then find the result. tryFips has an effect only when the call creates the
// object; later values are ignored.
ConfigurationHndl DefaultConfiguration::getInstance(bool tryFips) {
    MutexScope scope(statics().initMutex);
    ConfigurationHndl current = getConfigurationHndl();
    // A handle whose provider is still None belongs to a build that did not get as far as choosing
    // one, for example because of an exception. It is completed by initialize instead of being
    // returned.
    if (current.is_valid() && current->getProviderTypeNoThrow() != Provider::Provider::None) return current;
    return initialize(tryFips);
}

ConfigurationHndl DefaultConfiguration::initialize(bool tryFips) {
    ubxc::allocator& allocator = Crypto::getAllocator();
    ConfigurationHndl handle = getConfigurationHndl();
    // An object left by an unfinished build is reused, with the FIPS flag it was given at that
    // time.
    if (!handle.is_valid()) {
        // The FIPS flag is set before the handle is published: the Ciphrax
        // binding of another thread reads it as soon as it finds the handle.
        handle = impl::createCounted<ConfigurationHndl, DefaultConfiguration>(allocator, allocator);
        handle->setRytFipsEnabled(tryFips);
        setConfigurationHndl(handle);
    }
    Configuration& config = *handle;

    // The user's home directory: the password entry, else "HOME".
    const passwd* entry = ::getpwuid(::getuid());
    // HOME is asked only when the user has no password entry. An entry without a directory counts
    // as an empty path, which gives "/.ssl/key.pem".
    const char* home = entry != nullptr ? (entry->pw_dir != nullptr ? entry->pw_dir : "")
                                        : System::Environment::getenv("HOME");
    // With neither source the external store names are left as they are.
    if (home != nullptr) {
        ubxc::basic_string<char> key(home, allocator), trust(home, allocator);
        key.append("/.ssl/key.pem");
        trust.append("/.ssl/trust.pem");
        config.setExternalKeyStoreName(key.c_str());
        config.setExternalTrustStoreName(trust.c_str());
    }
    if (const char* retrieval = System::Environment::getenv("QEV_RETRIEVAL_PATH")) {
        ubxc::basic_string<char> key(retrieval, allocator), trust(retrieval, allocator);
        key.append("/ssl/key.pem");
        trust.append("/ssl/trust.pem");
        config.setInternalKeyStoreName(key.c_str());
        config.setInternalTrustStoreName(trust.c_str());
    }

    bool ciphrax = false;
    const char* secudir = System::Environment::getenv("SECUDIR");
    if (secudir != nullptr) {
        // A library that cannot be used (missing or outdated) leaves OpenSSL
        // as the default; the binding keeps the reason.
        try {
            // The library is tried only when SECUDIR is set. A null provider, a false result and a
            // Crypto::Exception all lead to OpenSSL, while other exceptions leave the build and
            // the next getInstance call goes on with it.
            Provider::Provider* provider = Provider::Provider::getInstance(Provider::Provider::TypeCiphrax);
            ciphrax = provider != nullptr && provider->initialize();
        } catch (const Crypto::Exception&) {
            ciphrax = false;
        }
    }
    // The PSE names replace the PEM names set above, so this block has to come after them. One
    // file serves as both key and trust store: qevcli.pse for external and qevsrv_internal.pse for
    // internal connections.
    if (ciphrax) {
        config.setProviderType(Provider::Provider::TypeCiphrax);
        const ubxc::basic_string<char> client = inSecudir(secudir, "qevcli.pse", allocator);
        const ubxc::basic_string<char> server = inSecudir(secudir, "qevsrv_internal.pse", allocator);
        config.setExternalKeyStoreName(client.c_str());
        config.setExternalTrustStoreName(client.c_str());
        config.setInternalKeyStoreName(server.c_str());
        config.setInternalTrustStoreName(server.c_str());
    } else {
        config.setProviderType(Provider::Provider::TypeOpenSSL);
    }
    // The guarded getters refuse until a set is marked valid, so this follows once the names and
    // the provider are in place.
    config.setExternalValid();
    config.setInternalValid();

    ubxc::basic_string<char> keyFiles(allocator);
    const char* globalDir = System::Environment::getGlobalDir();
    // The result string is also the input of the next two steps, so the path grows in place: "/g/"
    // becomes "/g/zrn/security/kvlt", and an empty global directory gives the relative
    // "zrn/security/kvlt".
    FileAccess::joinPath(globalDir != nullptr ? globalDir : "", "zrn", keyFiles);
    FileAccess::joinPath(keyFiles, "security", keyFiles);
    FileAccess::joinPath(keyFiles, "kvlt", keyFiles);
    config.setPathToKVLTKeyFiles(keyFiles);
    return handle;
}

ConfigurationHndl DefaultConfiguration::copy(ubxc::allocator& allocator) {
    // The first allocator provides the memory of the new object, the last one is passed on to its
    // copy constructor.
    return impl::createCounted<ConfigurationHndl, DefaultConfiguration>(allocator, *this, allocator);
}

// Equal to copy, which takes no lock itself.
ConfigurationHndl DefaultConfiguration::copyWithoutLock(ubxc::allocator& allocator) { return copy(allocator); }

// Looks first under the shared lock, so callers that find a context do not block each other, and
// takes the exclusive lock only to build one. field must be a member that m_contextRwLock guards.
SSL::ContextHndl DefaultConfiguration::cachedContext(SSL::ContextHndl& field, SSL::ContextType type) {
    m_contextRwLock.lockShared();
    if (field.is_valid()) {
        // The handle is copied before the lock is released, because cleanup may empty the field
        // right afterwards.
        SSL::ContextHndl cached = field;
        m_contextRwLock.unlockShared();
        return cached;
    }
    m_contextRwLock.unlockShared();
    m_contextRwLock.lockExclusive();
    try {
        // Checked again because another thread may have built the context between the two locks.
        // If createContext throws, the field stays empty and the next request tries again.
        if (!field.is_valid()) field = createContext(type, getAllocator());
    } catch (...) {
        m_contextRwLock.unlockExclusive();
        throw;
    }
    SSL::ContextHndl built = field;
    m_contextRwLock.unlockExclusive();
    return built;
}

SSL::ContextHndl DefaultConfiguration::getExternalSSLContext() { return cachedContext(m_hExternalContext, SSL::EXTERNAL); }

SSL::ContextHndl DefaultConfiguration::getInternalSSLContext() { return cachedContext(m_hInternalContext, SSL::INTERNAL); }

SSL::ContextHndl DefaultConfiguration::getSystemPKISSLContext() {
    return cachedContext(m_hInternalContext, SSL::SMART_DATA_ACCESS);
}

// HTTPS contexts are not cached: each call builds a new one, under the exclusive lock so that it
// does not overlap with other context builds or a cleanup of this object.
SSL::ContextHndl DefaultConfiguration::getHttpsSSLContext() {
    m_contextRwLock.lockExclusive();
    try {
        SSL::ContextHndl context = createContext(SSL::HTTPS, getAllocator());
        m_contextRwLock.unlockExclusive();
        return context;
    } catch (...) {
        m_contextRwLock.unlockExclusive();
        throw;
    }
}

// Not expected to be called on this class; it traces an error and returns an empty handle, which
// callers have to check for.
SSL::ContextHndl DefaultConfiguration::getDatabaseReplicationSSLContext() {
    CRYPTO_TRACE(Diagnose::Trace_Error,
                 "Reach unreachable code: DefaultConfiguration::getDatabaseReplicationSSLContext()");
    return SSL::ContextHndl();
}

void DefaultConfiguration::cleanup() {
    m_contextRwLock.lockExclusive();
    try {
        cleanupWithoutLock();
    } catch (...) {
        m_contextRwLock.unlockExclusive();
        throw;
    }
    m_contextRwLock.unlockExclusive();
}

// The caller must hold the context lock exclusively, as cleanup does. The emptied fields make the
// next request build its context anew, and the provider's file-based trust store is reset along
// with them.
void DefaultConfiguration::cleanupWithoutLock() {
    CRYPTO_TRACE(Diagnose::Trace_Info, "Resetting SSL contexts");
    m_hExternalContext = SSL::ContextHndl();
    m_hInternalContext = SSL::ContextHndl();
    if (Provider::Provider* provider = Provider::Provider::getInstance()) provider->resetFileBasedTrustStore();
}

// Drops the cached contexts only. The environment is not read again, so provider and store names
// stay as first built.
void DefaultConfiguration::reconfigure() {
    CRYPTO_TRACE(Diagnose::Trace_Interface, "virtual void Crypto::DefaultConfiguration::reconfigure() this=",
                 static_cast<const void*>(this));
    cleanup();
    CRYPTO_TRACE(Diagnose::Trace_Interface, "virtual void Crypto::DefaultConfiguration::reconfigure() exit");
}

} // namespace Crypto
