// The acceptor side's configuration record and its process-wide handle.
#include "Authentication/Configuration/DefaultConfiguration.hpp"

#include <new>

#include "Grundix/Execution/Context.hpp"
#include "Grundix/Execution/Permanent.hpp"
#include "Authentication/Common/Trace.hpp"
#include "Grundix/Synchronization/Mutex.hpp"

namespace Authentication {

const char* const DefaultConfiguration::cQevLogonTicketCreation = "QevLogonTicketCreation";
const char* const DefaultConfiguration::cQevLogonTrustStoreNameIniStr = "QevLogonTicketTrustStore";
const char* const DefaultConfiguration::cQevLogonDoesTrace = "QevLogonTicketTrace";
const char* const DefaultConfiguration::cQevLogonEnabledForNewUsers = "QevLogonTicketEnabledForNewUsers";
const char* const DefaultConfiguration::cSessionCookieValidityTime = "session_cookie_validity_time";
const char* const DefaultConfiguration::cSessionCookieMaximumLifetime = "session_cookie_maximum_lifetime";
const char* const DefaultConfiguration::cSessionCookieForKerberos = "session_cookie_for_kerberos";
const char* const DefaultConfiguration::cLastSuccessfulConnectUpdateInterval =
    "last_successful_connect_update_interval";
const char* const DefaultConfiguration::cAuthenticationMethods = "authentication_methods";

namespace {

using MutexScope = Synchronization::LockedScope<Synchronization::Mutex, false>;
using SharedScope = Synchronization::LockedScope<Synchronization::SharedLock, false>;
using ExclusiveScope = Synchronization::LockedScope<Synchronization::ExclusiveLock, false>;

// The configuration mutex and the process-wide handle, built once into
// static storage and never destroyed, so that objects released at process
// exit still find them.
struct Statics {
    Synchronization::Mutex configurationMutex{"Authentication/Configuration/DefaultConfiguration",
                                              ubxc::vola_component_last};
    DefaultConfigurationHndl configuration;
};
constinit Execution::Permanent<Statics> s_Statics;

Statics& statics() { return s_Statics.get(); }

// The types a fresh configuration accepts: SCRAM only with SHA-256.
const MethodType kDefaultActiveMethods[] = {TypeSCRAMSHA256, TypeSAML,          TypeQEVLogon, TypeGSSAPI,
                                            TypeSpnegoInternal, TypeX509Internal, TypeJWT,      TypeSessionCookie};

// Whether the calling context holds lock exclusively or in intent mode; a
// thread without a context holds no lock.
bool heldByCaller(const Synchronization::ReadWriteLock& lock) {
    Execution::Context* caller = Execution::Context::currentOrNull();
    return caller != nullptr && lock.owner() == caller;
}

// Replaces the contents of target by those of source.
void assignSet(DefaultConfiguration::MethodSet& target, const DefaultConfiguration::MethodSet& source) {
    target.clear();
    for (MethodType type : source) target.insert(type);
}

} // namespace

DefaultConfiguration::DefaultConfiguration(ubxc::allocator& allocator)
    : ubxc::allocated_refcounted(allocator),
      m_QevLogonTicketCreation(Assertion),
      m_QevLogonTrustStoreName(allocator),
      m_QevLogonDoesTrace(false),
      m_QevLogonEnabledForNewUsers(false),
      m_CookieValidityTime(180),
      m_CookieMaximumLifetime(cDefaultCookieMaximumLifetime),
      m_UseSessionCookieForKerberos(true),
      m_LastSuccessfulConnectUpdateInterval(5),
      m_reconfigureLock("Authentication/DefaultConfiguration/ReconfigureLock", ubxc::vola_component_last),
      m_activeAuthenticationMethods(allocator.smallSizeAllocator()) {
    for (MethodType type : kDefaultActiveMethods) m_activeAuthenticationMethods.insert(type);
}

DefaultConfigurationHndl DefaultConfiguration::create(ubxc::allocator& allocator) {
    void* block = allocator.allocate(sizeof(DefaultConfiguration));
    DefaultConfiguration* object;
    try {
        object = new (block) DefaultConfiguration(allocator);
    } catch (...) {
        allocator.deallocate(block);
        throw;
    }
    DefaultConfigurationHndl handle(object);
    object->release(); // the handle holds the only reference
    return handle;
}

DefaultConfigurationHndl DefaultConfiguration::getConfiguration() {
    Statics& s = statics();
    MutexScope scope(s.configurationMutex);
    if (!s.configuration.is_valid()) s.configuration = create(::Authentication::getAllocator());
    return s.configuration;
}

void DefaultConfiguration::setConfiguration(DefaultConfigurationHndl& config) {
    Statics& s = statics();
    MutexScope scope(s.configurationMutex);
    s.configuration = config;
}

bool DefaultConfiguration::isAuthenticationMethodActive(MethodType method) const {
    // No writer can be in while the caller holds the lock in either mode.
    if (heldByCaller(m_reconfigureLock)) return m_activeAuthenticationMethods.count(method) != 0;
    SharedScope scope(m_reconfigureLock);
    return m_activeAuthenticationMethods.count(method) != 0;
}

bool DefaultConfiguration::setAuthenticationMethodsActive(MethodSet& methods) {
    if (!heldByCaller(m_reconfigureLock)) {
        ExclusiveScope scope(m_reconfigureLock);
        exchangeActiveMethods(methods);
        return true;
    }
    if (!m_reconfigureLock.isLockedExclusive()) {
        AUTH_TRACE(Trace_Error, "active methods not changed: the caller holds the reconfigure lock in intent mode");
        return false;
    }
    exchangeActiveMethods(methods);
    return true;
}

void DefaultConfiguration::exchangeActiveMethods(MethodSet& methods) {
    // Each side keeps nodes from its own allocator.
    MethodSet previous(m_activeAuthenticationMethods, methods.get_allocator());
    assignSet(m_activeAuthenticationMethods, methods);
    assignSet(methods, previous);
}

void DefaultConfiguration::reconfigure() {}

} // namespace Authentication
