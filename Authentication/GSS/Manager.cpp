// The process-wide GSS manager and each thread's delegated credential.
#include "Authentication/GSS/Manager.hpp"

#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "Authentication/GSS/TraceScope.hpp"

namespace Authentication::GSS {

namespace {

// The thread's delegated credential: the handle that installed it (only
// compared, never followed) and a counted reference to the credential, so
// a handle destroyed elsewhere never leaves the slot dangling. The slot
// holds the credential, so no other credential can share its address: the
// two together name the installation that a handle may clear.
struct DelegationSlot {
    // Serves as an identity only; the handle may already be gone, so it must not be dereferenced.
    const DelegatedCredentialHandle* owner = nullptr;
    ubxc::smart_ptr<Credential> credential;
};
// Each thread sees its own slot, so a handle released on another thread is compared with that
// thread's slot and leaves the installing thread's delegation as it is.
thread_local DelegationSlot t_delegation;

} // namespace

// A provider that cannot be created leaves m_pProvider null and the process running; the methods
// below test for that and give empty results. The details in scratch are dropped, only the trace
// line remains.
Manager::Manager() {
    Error scratch(getAllocator());
    m_pProvider = Provider::createDefaultProvider(scratch);
    if (!m_pProvider) AUTH_TRACE(Trace_Error, "Failed to initialize Kerberos!");
}

// Concurrent first callers wait until the one instance is built. Code reached from the constructor
// must not call this or callInterface(), because re-entering the initialization of a static is
// undefined.
Manager* Manager::getInstance() {
    // Built once, never destroyed: the library stays open for the process.
    static Manager* instance = new Manager();
    return instance;
}

// Returns a bare pointer after the local reference is gone; the table stays usable because the
// manager, which is never destroyed, holds the provider. Null means that no provider was loaded.
GSS_API* callInterface() {
    ubxc::smart_ptr<Provider> provider = Manager::getInstance()->getProvider();
    return provider ? provider->table() : nullptr;
}

// The provider test must come first, as the right side dereferences it.
bool Manager::isAssigned(const Oid& mechanism) {
    return m_pProvider && mechanism.containedIn(m_pProvider->getAssignedMechs());
}

// The result points into the caller's set and lasts only as long as that set. The methods below
// use it as a yes or no: one assigned mechanism is enough, and the whole set then goes on to the
// provider, unassigned entries included.
const Oid* Manager::firstAssigned(const OidSet& mechs) {
    if (!m_pProvider || !mechs) return nullptr;
    for (const Oid& oid : *mechs)
        if (isAssigned(oid)) return &oid;
    return nullptr;
}

OidSet Manager::getProvidedMechanisms() {
    if (!m_pProvider) return {};
    OidSet result = m_pProvider->getAssignedMechs();
    if (result && TRACE_AUTHENTICATION.getActiveLevel() > 6)
        for (const Oid& oid : *result) AUTH_TRACE(Trace_Debug, "getMechs: provided mechanism=", oid.toString().c_str());
    return result;
}

ubxc::smart_ptr<Name> Manager::createNameFromServicePrincipalName(const ubxc::string& spn, const Oid& type,
                                                                  const Oid& mechanism, Error& gssError) {
    // An unassigned mechanism gives an empty result and leaves gssError with whatever it held
    // before, so callers must go by the result and not by the error.
    if (!isAssigned(mechanism)) return {};
    return m_pProvider->createNameFromServicePrincipalName(spn, type, mechanism, gssError);
}

ubxc::smart_ptr<Context> Manager::createInitiatorContext(const ubxc::smart_ptr<Name>& target, const Oid& mechanism,
                                                         int lifetime, Error& gssError) {
    if (!isAssigned(mechanism)) return {};
    return m_pProvider->createInitiatorContext(target, mechanism, lifetime, gssError);
}

ubxc::smart_ptr<Context> Manager::createAcceptorContext(const ubxc::smart_ptr<Credential>& credential,
                                                        const Oid& mechanism, Error& gssError) {
    // Only the provider is required here; the mechanism is passed on without being compared with
    // the assigned ones.
    if (!m_pProvider) return {};
    return m_pProvider->createAcceptorContext(credential, mechanism, gssError);
}

ubxc::smart_ptr<Credential> Manager::createCredential(const ubxc::smart_ptr<Name>& targetName, int lifetime,
                                                      const OidSet& mechs, const unsigned int& usage,
                                                      Error& gssError) {
    if (!m_pProvider) {
        AUTH_TRACE(Trace_Debug, "no provider!");
        return {};
    }
    // Also catches a null set, for which firstAssigned returns null; gssError is not touched.
    if (firstAssigned(mechs) == nullptr) return {};
    return m_pProvider->createCredential(targetName, lifetime, mechs, usage, gssError);
}

ubxc::smart_ptr<Credential> Manager::createDelegateCredentialForUser(const ubxc::smart_ptr<Name>& userName,
                                                                     int lifetime, const OidSet& mechs,
                                                                     const unsigned int& usage, Error& gssError) {
    if (!m_pProvider) {
        AUTH_TRACE(Trace_Debug, "no provider!");
        return {};
    }
    if (firstAssigned(mechs) == nullptr) return {};
    return m_pProvider->createDelegateCredentialForUser(userName, lifetime, mechs, usage, gssError);
}

void Manager::getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage, Error& gssError,
                                                  ubxc::string& servicePrincipalName,
                                                  ubxc::smart_ptr<Oid>& nameType) {
    // Cleared first so that every early return leaves both outputs empty.
    servicePrincipalName.clear();
    nameType.reset();
    if (!m_pProvider || !mechs) return;
    // The provider is asked once per assigned mechanism, each time with the whole set, and clears
    // the outputs itself, so the last answer stands. With SPNEGO and Kerberos both assigned it is
    // asked twice; the second answer normally comes from its cache for that usage.
    for (const Oid& oid : *mechs)
        if (isAssigned(oid))
            m_pProvider->getNameAndTypeFromCanonicalHostname(mechs, usage, gssError, servicePrincipalName, nameType);
    if (TRACE_AUTHENTICATION.isTraceOn(Diagnose::Trace_Info))
        AUTH_TRACE(Trace_Info, "Kerberos: Using Service Principal Name ", servicePrincipalName.c_str(),
                   " with name type: ", nameType ? nameType->toString().c_str() : "");
}

namespace {

// The host name list as arguments of an entry record.
void traceHostnameArgs(GssTraceScope& scope, const Manager* manager, const char* listName, const char* sizeName,
                       const HostNames& hosts) {
    if (!scope.isActive()) return;
    scope.arg("this", static_cast<const void*>(manager));
    scope.arg(listName, static_cast<const void*>(hosts.get()));
    // A null list is recorded by its pointer alone; it has no size or entries to read.
    if (!hosts) return;
    scope.arg(sizeName, static_cast<unsigned long>(hosts->size()));
    for (const ubxc::string& host : *hosts) scope.arg("*it", host.c_str());
}

} // namespace

// The order of the names matters: findHostCredential tries them in turn and keeps the first
// credential it finds. With a null or empty list it finds none, and the acceptor falls back to the
// default credential.
void Manager::setHostnames(const HostNames& hosts) {
    GssTraceScope scope("Authentication::GSS::Manager::setHostnames", __FILE__, __LINE__);
    traceHostnameArgs(scope, this, "hosts.get()", "hosts->size()", hosts);
    m_pHostnames = hosts;
}

HostNames Manager::getHostnames() const {
    GssTraceScope scope("Authentication::GSS::Manager::getHostnames", __FILE__, __LINE__);
    traceHostnameArgs(scope, this, "m_pHostnames.get()", "m_pHostnames->size()", m_pHostnames);
    return m_pHostnames;
}

ubxc::smart_ptr<DelegatedCredentialHandle> Manager::installHandle(const ubxc::smart_ptr<Credential>& credential,
                                                                  Error& gssError) {
    ubxc::smart_ptr<DelegatedCredentialHandle> handle;
    if (!createGssObject<DelegatedCredentialHandle>(handle, credential)) {
        gssError.reportShortage();
        // Without a handle nobody could release the new delegation, so none is installed, and the
        // thread's earlier one is dropped as well rather than used in its place.
        cleanupDelegation();
        return handle;
    }
    installDelegation(handle.get(), credential);
    return handle;
}

// Overwrites the slot without telling the previous handle. After installing "00" and then "01",
// the owner is the second handle, so the end of the first no longer matches in releaseDelegation
// and changes nothing.
void Manager::installDelegation(DelegatedCredentialHandle* handle, const ubxc::smart_ptr<Credential>& credential) {
    t_delegation.owner = handle;
    t_delegation.credential = credential;
}

ubxc::smart_ptr<DelegatedCredentialHandle> Manager::setDelegatedCredential(const OidSet& mechs,
                                                                           const unsigned int& usage,
                                                                           Error& gssError,
                                                                           const ubxc::string& token) {
    if (!m_pProvider) {
        gssError.assign(nullptr, "No GSS Provider.");
        cleanupDelegation();
        return {};
    }
    // This exit differs from the other failures: the thread's earlier delegation and gssError both
    // stay as they were, while a missing provider or a refused token clears the slot.
    if (firstAssigned(mechs) == nullptr) return {};
    ubxc::smart_ptr<Credential> credential = m_pProvider->createDelegateCredentialFromToken(token, mechs, usage, gssError);
    if (!credential) {
        cleanupDelegation();
        return {};
    }
    return installHandle(credential, gssError);
}

void Manager::releaseDelegation(const DelegatedCredentialHandle* handle) {
    // No handle installed nothing, even where the slot's owner is null too.
    if (handle == nullptr) return;
    // Both must match. A new handle may be allocated at the address of a destroyed one, so the
    // address alone does not prove that this handle made the current installation.
    if (t_delegation.owner != handle || t_delegation.credential.get() != handle->credential().get()) return;
    t_delegation.owner = nullptr;
    t_delegation.credential.reset();
}

// The caller gets its own counted reference, which outlasts a later clearing of the slot; it is
// empty if this thread has no delegation.
ubxc::smart_ptr<Credential> Manager::getDelegatedCredential() { return t_delegation.credential; }

void Manager::cleanupDelegation() {
    t_delegation.owner = nullptr;
    t_delegation.credential.reset();
}

void Manager::exportDelegatedCredential(ubxc::string& credStr, Error& gssError) {
    if (!t_delegation.credential) {
        gssError.assign(nullptr, "No Delegated credential.");
        return;
    }
    t_delegation.credential->exportCredential(credStr, gssError);
    // A successful export ends the delegation, so a second call reports "No Delegated credential."
    // After a failure the slot is kept and the export can be repeated. The test reads only
    // gssError, so exportCredential has to set it on success too.
    if (gssError.getMajor() == 0) cleanupDelegation();
}

ubxc::smart_ptr<Context> Manager::getInitDelegationContext(const ubxc::string& service, const ubxc::string& host) {
    // Needs a delegation installed on the calling thread; there is no error argument, so an empty
    // result is the only sign that one is missing.
    if (!m_pProvider || !getDelegatedCredential()) return {};
    return m_pProvider->getInitDelegationContext(service, host);
}

} // namespace Authentication::GSS
