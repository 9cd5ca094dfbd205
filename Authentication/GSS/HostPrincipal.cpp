// This side's own principal: the acceptor searches this host's names for a
// keytab entry "zrn@<canonical host>", the initiator takes the principal of
// its default credential. The answer is cached per credential usage, so an
// acceptor and an initiator in one process each keep their own.
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <new>
#include <set>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"

namespace Authentication::GSS {

namespace {

// Releases the exclusive hold of the principal cache on every way out.
struct HostPrincipalExclusiveHold {
    Synchronization::ReadWriteLock& lock;
    ~HostPrincipalExclusiveHold() { lock.unlockExclusive(); }
};

} // namespace

bool ProviderGSSAPI::getCanonicalHostname(const std::string& host, std::string& cname) {
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) return false;
    const char* canonical = nullptr;
    for (addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next)
        if (entry->ai_canonname != nullptr) canonical = entry->ai_canonname;
    if (canonical != nullptr) {
        cname = canonical;
        AUTH_TRACE(Trace_Info, "Kerberos: Retrieved canonical name ", canonical, " for host ", host.c_str());
    } else {
        cname = host;
        for (char& c : cname)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        AUTH_TRACE(Trace_Warning, "Kerberos: Could not retrieve canonical name for host ", host.c_str());
    }
    ::freeaddrinfo(answer);
    return true;
}

std::shared_ptr<Credential> ProviderGSSAPI::findHostCredential(const OidSet& mechs, const unsigned int& usage,
                                                               Error& gssError) {
    std::shared_ptr<Credential> found;
    Oid kerberos(OID_KERBEROS5);
    if (usage != GSS_C_ACCEPT || !(kerberos.containedIn(mechs) || Oid(OID_SPNEGO).containedIn(mechs))) return found;
    auto hosts = Manager::getInstance()->getHostnames();
    if (!hosts || hosts->empty()) {
        AUTH_TRACE(Trace_Warning, "Kerberos: No hostnames!");
        return found;
    }
    std::set<std::string> tried;
    for (const std::string& host : *hosts) {
        std::string canonical;
        if (!getCanonicalHostname(host, canonical)) continue;
        if (!tried.insert(canonical).second) continue;
        std::shared_ptr<Name> name =
            createNameFromServicePrincipalName("zrn@" + canonical, Oid(OID_NT_HOSTBASED_SERVICE), kerberos, gssError);
        if (!name) continue;
        std::shared_ptr<Credential> credential = createCredential(name, -1, mechs, usage, gssError);
        if (credential) {
            if (found)
                AUTH_TRACE(Trace_Warning, "Kerberos: Multiple valid keytab entries!");
            else
                found = credential;
        } else {
            std::string subject = "Kerberos: Cannot get keytab entry for host: " + canonical + "; ";
            gssError.trace(Diagnose::Trace_Info, subject.c_str(), __FILE__, __LINE__);
        }
    }
    return found;
}

void ProviderGSSAPI::getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage,
                                                         Error& gssError, std::string& servicePrincipalName,
                                                         std::shared_ptr<Oid>& nameType) {
    servicePrincipalName.clear();
    nameType.reset();
    bool fullDebug = TRACE_AUTHENTICATION.getActiveLevel() >= Diagnose::Trace_FullDebug;
    if (fullDebug) {
        const char* config = std::getenv("KRB5_CONFIG");
        const char* keytab = std::getenv("KRB5_KTNAME");
        AUTH_TRACE(Trace_Debug, "Kerberos: Current value of KRB5_CONFIG: ", config ? config : "unset");
        AUTH_TRACE(Trace_Debug, "Kerberos: Current value of KRB5_KTNAME: ", keytab ? keytab : "unset");
    }
    // Usages outside the three of the GSS-API are answered afresh each time.
    ubxc::smart_ptr<Name>* slot = usage < kCachedUsages ? &m_pDefaultName[usage] : nullptr;
    ubxc::smart_ptr<Name> cached;
    if (slot != nullptr && !fullDebug) {
        m_rwlock.lockShared();
        cached = *slot;
        m_rwlock.unlockShared();
    }
    if (!cached) {
        // At most one thread computes; the others wait and read its answer.
        m_rwlock.lockExclusive();
        HostPrincipalExclusiveHold hold{m_rwlock};
        if (slot != nullptr && *slot && !fullDebug) {
            cached = *slot;
        } else {
            if (slot != nullptr) slot->reset();
            std::shared_ptr<Credential> credential = findHostCredential(mechs, usage, gssError);
            if (!credential) {
                credential = Manager::getInstance()->createCredential(std::make_shared<Name>(), -1, mechs, usage,
                                                                      gssError);
                AUTH_TRACE(Trace_Error, "Kerberos: Using empty Service Principal Name!");
                if (!credential) return;
            }
            std::shared_ptr<Name> name = credential->getName(gssError);
            if (!name) return;
            try {
                new (cached, getAllocator()) Name(*name);
            } catch (const std::bad_alloc&) {
                return;
            }
            if (slot != nullptr) *slot = cached;
        }
    }
    cached->toString(servicePrincipalName);
    cached->getNameType(nameType);
}

} // namespace Authentication::GSS
