// Location manager: systems from host lists, the host-and-port map, the
// per-system queries and the topology table.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/runtime/SpinGuard.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "api/Communication/Protocol/PacketTrace.hpp"
#include "ubx/iomanip.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// The map, the vector and the dictionary are all built on m_allocator, and members are initialized
// in the order of their declaration, so m_allocator must stay declared ahead of them.
LocationManager::LocationManager(Runtime& runtime)
    : m_runtime(runtime), m_tracing(runtime), m_allocator(runtime.global_allocator()), m_systems_by_hostport(m_allocator),
      m_systems(m_allocator), m_hostdictionary(m_allocator) {}

// m_systems holds raw pointers, so the systems have to be destroyed explicitly before the vector
// goes.
LocationManager::~LocationManager() { reinitLocationCache(); }

// System numbers start at 1 because 0 is INVALID_SYSTEM_INDEX: number 1 is m_systems[0], and
// number size() is the last valid one. Anything else gives null, which the callers treat as an
// unknown system. Callers hold m_systems_lock, also while they use the result, since
// reinitLocationCache destroys the objects.
LocationManager::SystemInfo* LocationManager::systemAt(unsigned index) const {
    if (index == INVALID_SYSTEM_INDEX || index > m_systems.size()) return nullptr;
    return m_systems[index - 1];
}

unsigned LocationManager::systemCount() {
    SpinGuard guard(m_systems_lock);
    return static_cast<unsigned>(m_systems.size());
}

// ------------------------------------------------------------ host lists

void LocationManager::addLocationToList(LocationList& list, const char* b, const char* e, unsigned short default_port) {
    // Empty segments, as between the two separators in "a:1;;b:2", add nothing.
    if (b == e) return;
    // The first colon ends the host name. An IPv6 literal such as "[::1]:30015" therefore leaves
    // ":1]:30015" as the port text, which converts to 0, and the entry is dropped.
    const char* colon = static_cast<const char*>(std::memchr(b, ':', static_cast<size_t>(e - b)));
    long portnumber = default_port;
    if (colon != nullptr) {
        // The copy ends with this segment and is null-terminated, as strtol needs. Characters
        // after the digits are ignored, so "30015x" gives 30015, and text without leading digits
        // gives 0.
        ubxc::basic_string<char> text(colon + 1, e, list.get_allocator());
        portnumber = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(text.c_str(), nullptr, 10)));
    }
    // Zero stands for a missing or unreadable port. The test comes before the narrowing to 16
    // bits, so 65536 passes here and is stored as port 0, and -1 is stored as 65535.
    if (portnumber == 0) return;
    LocationPtr location;
    new (location, list.get_allocator())
        Location(b, colon ? colon : e, static_cast<unsigned short>(portnumber), list.get_allocator());
    list.push_back(location);
}

void LocationManager::parseLocations(LocationList& list, const ubxc::basic_string<char>& location,
                                     unsigned short default_port) {
    const char* p = location.c_str();
    const char* end = p + location.size();
    while (p < end) {
        const char* sep = p;
        while (sep < end && *sep != ';' && *sep != ',') ++sep;
        addLocationToList(list, p, sep, default_port);
        if (sep == end) break;
        // Blanks are skipped only after a separator. A blank before one, as in "a:1 ,b:2", stays
        // in the segment and merely ends the number there. The cast keeps negative char values out
        // of isspace, which is undefined for them.
        p = sep + 1;
        while (p < end && std::isspace(static_cast<unsigned char>(*p))) ++p;
    }
}

// Converts the connect's host list to UTF-8, parses it and looks for a system that knows one of
// its hosts, adding one if there is none. With an empty host list the server is taken to be on
// localhost, at a port derived from the number after the slash in sid.
unsigned LocationManager::getSystemIndex(const EncodedString& location, const EncodedString& sid) {
    ubxc::basic_string<char> text(m_allocator);
    location.convert(text, KELDOR_StringEncodingType::UTF8);
    // Cuts the text at its first null character, so that the emptiness test and the parser's end
    // pointer agree with the C string.
    text.assign(text.c_str(), std::strlen(text.c_str()));
    if (text.empty()) {
        long sysno = 0;
        int port = 30015;
        const char* sidText = sid.buffer();
        const char* slash = sidText ? std::strchr(sidText, '/') : nullptr;
        if (slash != nullptr) {
            sysno = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(slash + 1, nullptr, 10)));
            // "ABC/07" gives 7 * 100 + 30015 = 30715, while "ABC" and "ABC/xy" both end at 30015.
            // The arithmetic is unsigned because a large number would overflow a signed int, which
            // is undefined.
            port = static_cast<int>(static_cast<uint32_t>(sysno) * 100u + 30015u);
        }
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "localhost:%d", port);
        text = buffer;
    }
    LocationList list(m_allocator);
    // With 0 as the default port, entries that name no port are dropped, so "hostA" alone yields
    // an empty list.
    parseLocations(list, text, 0);
    if (list.empty()) {
        // The guard ends with this block, before addSystem takes m_systems_lock itself. If there
        // is no shared empty system yet, the lookup below finds nothing for the empty list and
        // addSystem creates it.
        SpinGuard guard(m_systems_lock);
        if (unsigned shared = sharedEmptySystem()) return shared;
    }
    // This lookup takes only the map's lock, which is enough when the host is known. Its answer
    // may be outdated by the time addSystem runs, so addSystemLocked looks again under both locks.
    unsigned index = getSystemIndex(list);
    if (index == INVALID_SYSTEM_INDEX) index = addSystem(list);
    return index;
}

// Every host list without a usable entry shares one empty system, so that
// repeated attempts do not add a system each. Caller holds m_systems_lock.
unsigned LocationManager::sharedEmptySystem() const {
    // The number alone is not enough: a system that has received locations since it was remembered
    // no longer stands for unusable host lists, and a new one is added for them.
    SystemInfo* shared = systemAt(m_emptySystemIndex);
    return shared != nullptr && shared->getLocations().empty() ? m_emptySystemIndex : INVALID_SYSTEM_INDEX;
}

// The system of the first location whose host and port is known; caller
// holds m_systems_by_hostport_lock.
unsigned LocationManager::findSystemLocked(const LocationList& locations) const {
    // List order decides when the entries belong to different systems. Entries that are unknown
    // are passed over: with b:2 known, "x:9,y:9,b:2" still finds its system.
    for (size_t i = 0; i < locations.size(); ++i) {
        auto it = m_systems_by_hostport.find(locations[i]->getPrimaryHostPort());
        if (it != m_systems_by_hostport.end()) return it->second;
    }
    return INVALID_SYSTEM_INDEX;
}

unsigned LocationManager::getSystemIndex(const LocationList& locations) {
    TracedCall call(m_tracing, "LocationManager::getSystemIndex");
    unsigned index = INVALID_SYSTEM_INDEX;
    {
        SpinGuard guard(m_systems_by_hostport_lock);
        index = findSystemLocked(locations);
    }
    call.result(static_cast<long>(index));
    return index;
}

unsigned LocationManager::addSystem(const LocationList& locations) {
    TracedCall call(m_tracing, "LocationManager::addSystem");
    unsigned index = addSystemLocked(locations);
    // The locks of addSystemLocked are released by now, which traceTopology needs because it takes
    // m_systems_lock again. The table is also written when addSystemLocked found an existing
    // system.
    if (debugTraceOn()) traceTopology(index);
    return index;
}

unsigned LocationManager::addSystemLocked(const LocationList& locations) {
    // Both locks are held to the end, m_systems_lock first, as in reinitLocationCache. Taking them
    // in the opposite order anywhere could deadlock.
    SpinGuard guard(m_systems_lock);
    SpinGuard hostports(m_systems_by_hostport_lock);
    // Another connect with the same hosts may have added their system since
    // this one looked: the lookup and the addition are one step here.
    const unsigned known = locations.empty() ? sharedEmptySystem() : findSystemLocked(locations);
    if (known != INVALID_SYSTEM_INDEX) return known;
    SystemInfo* system = new (m_allocator.allocate(sizeof(SystemInfo))) SystemInfo(this, m_allocator);
    // Until push_back succeeds nothing else refers to the new system, so a failure has to destroy
    // and free it here. Afterwards m_systems owns it and reinitLocationCache releases it.
    try {
        system->setLocations(locations);
        m_systems.push_back(system);
    } catch (...) {
        system->~SystemInfo();
        m_allocator.deallocate(system);
        throw;
    }
    // The size after the push is the 1-based number that systemAt expects: the first system gets
    // 1.
    unsigned index = static_cast<unsigned>(m_systems.size());
    system->setSystemIndex(index);
    if (locations.empty()) m_emptySystemIndex = index;
    for (size_t i = 0; i < locations.size(); ++i) {
        const HostPort& key = locations[i]->getPrimaryHostPort();
        // None of these keys was in the map when findSystemLocked ran, so the test only catches a
        // host and port that the list itself repeats.
        if (m_systems_by_hostport.find(key) == m_systems_by_hostport.end()) m_systems_by_hostport.insert(key, index);
    }
    return index;
}

// The first registration wins: a host and port that already leads to a system keeps leading there.
// Only the map's lock is taken, because this is reached through SystemInfo::addHost, and
// setRemoteAddress passes the system on as callback while it holds m_systems_lock.
void LocationManager::addHostPort(unsigned index, const HostPort& h) {
    SpinGuard guard(m_systems_by_hostport_lock);
    if (m_systems_by_hostport.find(h) == m_systems_by_hostport.end()) m_systems_by_hostport.insert(h, index);
}

void LocationManager::removeHostPort(const HostPort& h) {
    SpinGuard guard(m_systems_by_hostport_lock);
    m_systems_by_hostport.erase(h);
}

// ------------------------------------------------------------ one system

void LocationManager::SystemInfo::addHost(const HostPort& h) { m_manager->addHostPort(m_index, h); }

void LocationManager::SystemInfo::removeHost(const HostPort& h) { m_manager->removeHostPort(h); }

// Returns the first location with this volume, or a null pointer. Null entries in the list are
// skipped.
LocationPtr LocationManager::SystemInfo::getLocation(VolumeID volumeid) const {
    for (size_t i = 0; i < m_locations.size(); ++i)
        if (m_locations[i] && m_locations[i]->getVolumeID() == volumeid) return m_locations[i];
    return LocationPtr();
}

// The system shares the Location objects with the caller's list. The argument must not be the
// system's own list, which the clear would empty before the copy.
void LocationManager::SystemInfo::setLocations(const LocationList& locations) {
    m_locations.clear();
    for (size_t i = 0; i < locations.size(); ++i) m_locations.push_back(locations[i]);
    // The old position counted entries of the previous list and could lie beyond the end of the
    // new one.
    m_nextlocation = 0;
}

void LocationManager::SystemInfo::removeLocation(const LocationPtr& l) {
    for (size_t i = 0; i < m_locations.size(); ++i) {
        // Entries are compared by object, not by host name, so another location with the same host
        // and port stays. The loop ends at once because the erase shifts the remaining entries.
        if (m_locations[i].get() == l.get()) {
            m_locations.erase(m_locations.begin() + static_cast<long>(i));
            return;
        }
    }
}

void LocationManager::SystemInfo::setReachable() {
    for (size_t i = 0; i < m_locations.size(); ++i)
        if (m_locations[i]) m_locations[i]->markReachable();
}

// Both conditions matter, since other services can be flagged as master too. With a statistics
// server as master on volume 2 and an index server as master on volume 3, the result is 3.
VolumeID LocationManager::SystemInfo::getMasterVolumeID() const {
    for (size_t i = 0; i < m_locations.size(); ++i) {
        const LocationPtr& l = m_locations[i];
        if (l && l->getServiceType() == Communication::Protocol::ServiceType_IndexServer && l->isMaster())
            return l->getVolumeID();
    }
    return UnknownVolume;
}

// One index server that is both reachable and usable is enough; it need not be the master.
bool LocationManager::SystemInfo::isHostAvailable() const {
    for (size_t i = 0; i < m_locations.size(); ++i) {
        const LocationPtr& l = m_locations[i];
        if (l && l->isReachable() && l->isUsable() &&
            l->getServiceType() == Communication::Protocol::ServiceType_IndexServer)
            return true;
    }
    return false;
}

// ------------------------------------------------------------ queries

bool LocationManager::isVerified(unsigned systemIndex) {
    SpinGuard guard(m_systems_lock);
    // This tells only that the number refers to a system at present, not that any of its hosts
    // answers.
    return systemAt(systemIndex) != nullptr;
}

void LocationManager::setReachable(unsigned systemIndex) {
    SpinGuard guard(m_systems_lock);
    if (SystemInfo* s = systemAt(systemIndex)) s->setReachable();
}

VolumeID LocationManager::getMasterVolumeID(unsigned systemIndex) {
    SpinGuard guard(m_systems_lock);
    SystemInfo* s = systemAt(systemIndex);
    return s ? s->getMasterVolumeID() : UnknownVolume;
}

bool LocationManager::isHostAvailable(unsigned systemIndex) {
    SpinGuard guard(m_systems_lock);
    SystemInfo* s = systemAt(systemIndex);
    return s ? s->isHostAvailable() : false;
}

void LocationManager::getAddress(unsigned systemIndex, VolumeID volumeid, LocationPtr& location) {
    TracedCall call(m_tracing, "LocationManager::getAddress");
    if (ubxc::basic_ostream<char>* os = call.arguments())
        *os << "systemIndex=" << systemIndex << ubxc::endl << "volumeid=" << volumeid << ubxc::endl;
    SpinGuard guard(m_systems_lock);
    // A known system without this volume sets location to null, whereas an unknown system leaves
    // the caller's value as it was.
    if (SystemInfo* s = systemAt(systemIndex)) location = s->getLocation(volumeid);
}

void LocationManager::getAddressByIndex(unsigned systemIndex, int locationIndex, LocationPtr& location) {
    TracedCall call(m_tracing, "LocationManager::getAddressByIndex");
    if (ubxc::basic_ostream<char>* os = call.arguments())
        *os << "systemIndex=" << systemIndex << ubxc::endl << "locationIndex=" << locationIndex << ubxc::endl;
    SpinGuard guard(m_systems_lock);
    SystemInfo* s = systemAt(systemIndex);
    // An index out of range leaves location unchanged. The sign is tested before the conversion to
    // size_t, which would turn a negative index into a huge one.
    if (s && locationIndex >= 0 && static_cast<size_t>(locationIndex) < s->getLocations().size())
        location = s->getLocations()[static_cast<size_t>(locationIndex)];
}

void LocationManager::getAllLocations(unsigned systemIndex, LocationList& locations) {
    SpinGuard guard(m_systems_lock);
    // The entries are appended; what the caller's list already holds stays in front of them.
    if (SystemInfo* s = systemAt(systemIndex))
        for (size_t i = 0; i < s->getLocations().size(); ++i) locations.push_back(s->getLocations()[i]);
}

void LocationManager::setRemoteAddress(unsigned systemindex, const LocationPtr& location,
                                       const ubxc::basic_string<char>& networkaddress) {
    TracedCall call(m_tracing, "LocationManager::setRemoteAddress");
    bool updated = false;
    {
        SpinGuard guard(m_systems_lock);
        SystemInfo* s = systemAt(systemindex);
        if (s && location && !networkaddress.empty()) {
            if (ubxc::basic_ostream<char>* os = call.arguments()) {
                *os << "l=" << static_cast<const void*>(location.get()) << ubxc::endl;
                *os << "networkaddress=" << networkaddress.c_str() << ubxc::endl;
            }
            // The system goes along as the callback for host and port changes, which take the
            // map's lock while m_systems_lock is held here. That fits the lock order and lets
            // getSystemIndex find the system by its peer address.
            location->updateNetworkAddress(networkaddress, s);
            updated = true;
        }
    }
    // The table is written with the lock released: it takes the lock itself.
    if (updated && debugTraceOn()) traceTopology(systemindex);
}

// Forgets all systems and starts numbering at 1 again, so a number obtained earlier becomes
// invalid or may come to mean a different system. The host dictionary keeps its contents.
void LocationManager::reinitLocationCache() {
    SpinGuard guard(m_systems_lock);
    SpinGuard hostports(m_systems_by_hostport_lock);
    m_systems_by_hostport.clear();
    for (size_t i = 0; i < m_systems.size(); ++i) {
        SystemInfo* s = m_systems[i];
        m_systems[i] = nullptr;
        if (s) {
            // The memory came from m_allocator through placement new, so the destructor call and
            // the deallocation are separate steps.
            s->~SystemInfo();
            m_allocator.deallocate(s);
        }
    }
    m_systems.clear();
    m_emptySystemIndex = INVALID_SYSTEM_INDEX;
}

// ------------------------------------------------------------ topology table

bool LocationManager::debugTraceOn() {
    if (!anyTraceEnabled()) return false;
    const Runtime::TaskTraceContext* task = m_runtime.getTaskTraceContext();
    return task != nullptr && (task->flags & TRACE_DEBUG) != 0;
}

// The flags are handed back even when the requested one is off and the result is null, so a caller
// can still test the others. They are 0 when tracing is off or the thread has no task context.
ubxc::basic_ostream<char>* LocationManager::flagStream(TraceFlag flag, unsigned& flags) {
    flags = 0;
    if (!anyTraceEnabled()) return nullptr;
    const Runtime::TaskTraceContext* task = m_runtime.getTaskTraceContext();
    if (task == nullptr) return nullptr;
    flags = task->flags;
    if ((flags & flag) == 0) return nullptr;
    Runtime::TraceContext* context = m_runtime.getTraceContext();
    return context != nullptr ? context->getTraceStream(flag) : nullptr;
}

// The table goes to the general stream while an external trace writer is
// installed, else to the SQL or the distribution trace, whichever is on;
// with the debug trace the host dictionary follows it.
void LocationManager::traceTopology(unsigned systemindex) {
    TracedCall call(m_tracing, "LocationManager::traceTopology");
    Runtime::TraceContext* context = m_runtime.getTraceContext();
    if (context == nullptr) return;
    // Without any trace enabled the flags stay 0, which rules out the SQL and distribution streams
    // but not the external writer, whose test does not look at them.
    const Runtime::TaskTraceContext* task = anyTraceEnabled() ? m_runtime.getTaskTraceContext() : nullptr;
    const unsigned flags = task != nullptr ? task->flags : 0;
    ubxc::basic_ostream<char>* os = nullptr;
    if (m_runtime.existsExternalTracewriter()) os = context->getTraceStream();
    else if ((flags & TRACE_SQL) != 0) os = context->getTraceStream(TRACE_SQL);
    else if ((flags & TRACE_DISTRIBUTION) != 0) os = context->getTraceStream(TRACE_DISTRIBUTION);
    if (os == nullptr) return;
    dumpTopology(*os, systemindex);
    if ((flags & TRACE_DEBUG) != 0) {
        // dumpTopology has released m_systems_lock on return, so it is taken anew for the
        // dictionary. Another thread may change the topology between the two parts. For an unknown
        // system the table is missing, but the dictionary is still written.
        SpinGuard guard(m_systems_lock);
        m_hostdictionary.dumpHostMap(*os);
    }
}

void LocationManager::dumpTopology(ubxc::basic_ostream<char>& os, unsigned systemindex) {
    SpinGuard guard(m_systems_lock);
    SystemInfo* s = systemAt(systemindex);
    if (s == nullptr) return;
    os << ubxc::endl << "TOPOLOGY OF SYSTEM " << s->getSid().c_str() << ubxc::endl
       << "VOLUME ID TENANT M S LOAD FACTOR SQLPORT SERVICE HOSTNAME (NETWORK HOST)[NETWORK ADDRESS]{ALTERNATIVE HOST NAMES}"
       << ubxc::endl << "-------------------------------------------------------------------------" << ubxc::endl;
    for (size_t i = 0; i < s->getLocations().size(); ++i) {
        const LocationPtr& l = s->getLocations()[i];
        if (!l) {
            os << " invalid entry found" << ubxc::endl;
            continue;
        }
        // The placeholder has nine characters, like the setw(9) column, to keep the rows aligned.
        // The blank tenant below likewise fills its six columns and the separator.
        if (l->getVolumeID() == UnknownVolume) os << "XXXXXXXXX ";
        else os << ubxc::setw(9) << l->getVolumeID() << " ";
        if (l->getTenant().empty()) os << "       ";
        else os << ubxc::setw(6) << l->getTenant().c_str() << " ";
        os << (l->isMaster() ? "X " : "  ") << (l->isStandby() ? "X " : "  ");
        os << ubxc::setw(11) << l->getLoadFactor() << " " << ubxc::setw(7)
           << static_cast<unsigned>(l->getPort()) << " ";
        os << ubxc::setw(7) << l->getServiceType() << " " << l->getHost().c_str();
        if (!l->getNetworkHost().empty()) os << "(" << l->getNetworkHost().c_str() << ")";
        if (!l->getNetworkAddress().empty()) os << "[" << l->getNetworkAddress().c_str() << "]";
        if (!l->getAlternativeNames().empty()) {
            ubxc::basic_string<char> names(m_allocator);
            l->getAlternativeHostNames(names);
            os << "{" << names.c_str() << "}";
        }
        // The object's address lets a row be matched with the "l=" lines that setRemoteAddress
        // writes to the call trace.
        os << " " << static_cast<const void*>(l.get());
        if (!l->isUsable()) os << " not usable";
        os << ubxc::endl;
    }
    os << ubxc::endl;
}

}  // namespace KELDOR
