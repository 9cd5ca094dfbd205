// This side's own principal: the acceptor searches this host's names for a
// keytab entry "zrn@<canonical host>", the initiator takes the principal of
// its default credential. The answer is cached per credential usage, so an
// acceptor and an initiator in one process each keep their own.
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cstdlib>
#include <new>

#include "Authentication/Common/Trace.hpp"
#include "Authentication/GSS/Manager.hpp"
#include "Authentication/GSS/ObjectCreation.hpp"
#include "ubx/ext/map.hpp"

namespace Authentication::GSS {

namespace {

// Releases the exclusive hold of the principal cache on every way out.
struct HostPrincipalExclusiveHold {
    Synchronization::ReadWriteLock& lock;
    ~HostPrincipalExclusiveHold() { lock.unlockExclusive(); }
};

// The report of a host whose principal has no usable keytab entry.
void traceMissingKeytabEntry(Error& gssError, const ubxc::string& canonical) {
    if (!TRACE_AUTHENTICATION.isTraceOn(Diagnose::Trace_Info)) return;
    try {
        ubxc::string subject("Kerberos: Cannot get keytab entry for host: ", getAllocator());
        subject.append(canonical);
        subject.append("; ");
        gssError.trace(Diagnose::Trace_Info, subject.c_str(), __FILE__, __LINE__);
    } catch (const std::bad_alloc&) {
    }
}

// getCanonicalHostname, telling a shortage of memory for the name apart
// from a host that does not resolve.
bool resolveCanonicalHostname(const ubxc::string& host, ubxc::string& cname, bool& shortOfMemory) {
    shortOfMemory = false;
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    hints.ai_family = AF_INET;
    addrinfo* answer = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &answer) != 0) return false;
    const char* canonical = nullptr;
    for (addrinfo* entry = answer; entry != nullptr; entry = entry->ai_next)
        if (entry->ai_canonname != nullptr) canonical = entry->ai_canonname;
    // Without memory for the name the host counts as one that does not
    // resolve, and the caller learns why.
    bool stored = true;
    try {
        if (canonical != nullptr) {
            cname.assign(canonical);
            AUTH_TRACE(Trace_Info, "Kerberos: Retrieved canonical name ", canonical, " for host ", host.c_str());
        } else {
            cname.clear();
            for (size_t i = 0; i < host.size(); ++i) {
                const char c = host[i];
                cname += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            }
            AUTH_TRACE(Trace_Warning, "Kerberos: Could not retrieve canonical name for host ", host.c_str());
        }
    } catch (const std::bad_alloc&) {
        cname.clear();
        stored = false;
        shortOfMemory = true;
    }
    ::freeaddrinfo(answer);
    return stored;
}

} // namespace

bool ProviderGSSAPI::getCanonicalHostname(const ubxc::string& host, ubxc::string& cname) {
    bool shortOfMemory = false;
    return resolveCanonicalHostname(host, cname, shortOfMemory);
}

ubxc::smart_ptr<Credential> ProviderGSSAPI::findHostCredential(const OidSet& mechs, const unsigned int& usage,
                                                               Error& gssError, bool* shortOfMemory) {
    ubxc::smart_ptr<Credential> found;
    if (usage != GSS_C_ACCEPT) return found;
    // Without memory for the identifiers the mechanism gate and the names
    // would go wrong quietly, and the caller would take the default
    // credential for this host's: the shortage is reported instead.
    Oid kerberos(OID_KERBEROS5);
    Oid spnego(OID_SPNEGO);
    Oid hostBased(OID_NT_HOSTBASED_SERVICE);
    // A credential found before the shortage is still the first one found.
    auto endWithShortage = [&] {
        if (found) return found;
        gssError.reportShortage();
        if (shortOfMemory != nullptr) *shortOfMemory = true;
        return ubxc::smart_ptr<Credential>();
    };
    if (kerberos.empty() || spnego.empty() || hostBased.empty()) return endWithShortage();
    if (!(kerberos.containedIn(mechs) || spnego.containedIn(mechs))) return found;
    auto hosts = Manager::getInstance()->getHostnames();
    if (!hosts || hosts->empty()) {
        AUTH_TRACE(Trace_Warning, "Kerberos: No hostnames!");
        return found;
    }
    // Canonical names already tried; without memory for the list a name may
    // be tried twice, which only repeats the lookup.
    ubxc::set<ubxc::string> tried(getAllocator());
    for (const ubxc::string& host : *hosts) {
        ubxc::string canonical(getAllocator());
        bool noRoomForName = false;
        if (!resolveCanonicalHostname(host, canonical, noRoomForName)) {
            if (noRoomForName) return endWithShortage();
            continue;
        }
        try {
            if (!tried.insert(canonical).second) continue;
        } catch (const std::bad_alloc&) {
        }
        ubxc::string spn(getAllocator());
        try {
            spn.assign("zrn@");
            spn.append(canonical);
        } catch (const std::bad_alloc&) {
            return endWithShortage();
        }
        ubxc::smart_ptr<Name> name = createNameFromServicePrincipalName(spn, hostBased, kerberos, gssError);
        if (!name) continue;
        ubxc::smart_ptr<Credential> credential = createCredential(name, -1, mechs, usage, gssError);
        if (credential) {
            if (found)
                AUTH_TRACE(Trace_Warning, "Kerberos: Multiple valid keytab entries!");
            else
                found = credential;
        } else {
            traceMissingKeytabEntry(gssError, canonical);
        }
    }
    return found;
}

void ProviderGSSAPI::getNameAndTypeFromCanonicalHostname(const OidSet& mechs, const unsigned int& usage,
                                                         Error& gssError, ubxc::string& servicePrincipalName,
                                                         ubxc::smart_ptr<Oid>& nameType) {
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
            bool shortOfMemory = false;
            ubxc::smart_ptr<Credential> credential = findHostCredential(mechs, usage, gssError, &shortOfMemory);
            if (shortOfMemory) return;
            if (!credential) {
                // Without memory for the empty name the default credential
                // would be refused as one asked for no name.
                ubxc::smart_ptr<Name> noName;
                if (!createGssObject<Name>(noName)) {
                    gssError.reportShortage();
                    return;
                }
                credential = Manager::getInstance()->createCredential(noName, -1, mechs, usage, gssError);
                AUTH_TRACE(Trace_Error, "Kerberos: Using empty Service Principal Name!");
                if (!credential) return;
            }
            ubxc::smart_ptr<Name> name = credential->getName(gssError);
            if (!name) return;
            if (!createGssObject<Name>(cached, *name)) {
                gssError.reportShortage();
                return;
            }
            if (slot != nullptr) *slot = cached;
        }
    }
    try {
        cached->toString(servicePrincipalName);
        cached->getNameType(nameType);
    } catch (const std::bad_alloc&) {
        servicePrincipalName.clear();
        nameType.reset();
        gssError.reportShortage();
    }
}

} // namespace Authentication::GSS
