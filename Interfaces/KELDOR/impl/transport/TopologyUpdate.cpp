// Topology rows applied to a system: update the location of a known volume,
// add one for a new volume, and let the topology location of the same
// endpoint take over a location that came from the user's host list.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/runtime/SpinGuard.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"

#include <cstring>

#include "ubx/base/new.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Applies one topology row to one system: under the systems lock it finds the system by index and
// passes the row's fields to the longer SystemInfo overload. That one first records in the host
// dictionary that two host names belong together, then lets the shorter overload change or append
// the entry for the volume, moves the caller's location over to that entry and ends with
// updateHosts. The order matters, because updateHosts matches host names only through the
// dictionary ids. `location` is input and output: on return it may refer to another entry than
// before.
bool LocationManager::updateTopology(unsigned systemindex, const TopologyUpdateRecord& r, LocationPtr& location) {
    TracedCall call(m_tracing, "LocationManager::updateTopology");
    unsigned flags = 0;
    if (location) {
        if (ubxc::basic_ostream<char>* os = flagStream(TRACE_SQL, flags)) *os << "UPDATE FOR LOCATION: " << true << ubxc::endl;
    }
    // Held until return, so finding the system and changing its location list happen under one
    // hold of the lock.
    SpinGuard guard(m_systems_lock);
    SystemInfo* s = systemAt(systemindex);
    // An index without a system gives false and leaves `location` as it was.
    if (s == nullptr) return call.result(false);
    return call.result(s->updateTopology(m_hostdictionary, r.volumeid, r.host, static_cast<int>(r.hostLength), r.port,
                                         r.tenant, static_cast<int>(r.tenantLength), r.isMaster, r.isStandby,
                                         r.loadFactor, r.serviceType, location));
}

// The result is that of the shorter overload, so a merge done by updateHosts alone doesn't show in
// it.
bool LocationManager::SystemInfo::updateTopology(HostDictionary& hostDict, VolumeID volumeid,
                                                 const unsigned char* host, int hostlength, int port,
                                                 const unsigned char* tenant, int tenantlength, bool master,
                                                 bool standby, double loadfactor,
                                                 Communication::Protocol::ServiceType serviceType,
                                                 LocationPtr& location) {
    TracedCall call(m_manager->m_tracing, "LocationManager::SystemInfo::updateTopology");
    // A row without a volume id names no endpoint. Matched by volume it
    // would find a host-list location (whose volume is unknown too),
    // rewrite that user's host and give the session another host's
    // location. It changes nothing; merging by the dictionary still runs.
    if (volumeid == UnknownVolume) {
        updateHosts(hostDict);
        return false;
    }
    ubxc::allocator& a = m_locations.get_allocator();
    // A negative length counts as empty; cast directly to size_t it would become a huge count.
    const size_t hostBytes = hostlength > 0 ? static_cast<size_t>(hostlength) : 0;
    unsigned flags = 0;
    ubxc::basic_ostream<char>* os = m_manager->flagStream(TRACE_DEBUG, flags);
    if (location && location->getVolumeID() == UnknownVolume) {
        ubxc::basic_string<char> topologyHost(reinterpret_cast<const char*>(host), hostBytes, a);
        if (os != nullptr)
            *os << "updateTopology volumeID for host " << topologyHost.c_str() << " was INVALID, now " << volumeid
                << ubxc::endl;
        const ubxc::basic_string<char>& locationHost = location->getHost();
        // Equal names need no mapping. Names that differ, such as "db1" in the location and
        // "db1.local" in the row, are tied together under the id of the location's host.
        if (!(locationHost.size() == topologyHost.size() && locationHost == topologyHost)) {
            unsigned id = hostDict.getHostID(locationHost);
            if (id == HostDictionary::UnknownHost) {
                hostDict.addHost(locationHost);
                // The id is looked up a second time because the first lookup ran before the host
                // was added.
                id = hostDict.getHostID(locationHost);
            }
            hostDict.addHostnameOfTopology(id, topologyHost);
            if (os != nullptr) {
                *os << "Adding/Updating mapping from hostid " << id << " to topology host " << topologyHost.c_str()
                    << " location host " << locationHost.c_str() << ubxc::endl;
                hostDict.dumpHostMap(*os);
            }
        }
    }
    bool updated = updateTopology(volumeid, host, hostlength, port, tenant, tenantlength, master, standby, loadfactor,
                                  serviceType);
    if (updated && location && location->getVolumeID() == UnknownVolume) {
        // Keeps the old entry at hand: `location` is overwritten two lines further on, while
        // updateFromInitial still has to read from the old one.
        LocationPtr oldLocation = location;
        removeLocation(location);
        location = getLocation(volumeid);
        if (location) {
            if (os != nullptr) *os << "call " << *location << ".updateFromInitial " << *oldLocation << ubxc::endl;
            location->updateFromInitial(*oldLocation, this);
        }
    }
    updateHosts(hostDict);
    return updated;
}

// Searches by volume id and skips null entries; the first match decides and returns what its
// update reports. Without a match a new location is appended and the result is true.
bool LocationManager::SystemInfo::updateTopology(VolumeID volumeid, const unsigned char* host, int hostlength, int port,
                                                 const unsigned char* tenant, int tenantlength, bool master,
                                                 bool standby, double loadfactor,
                                                 Communication::Protocol::ServiceType serviceType) {
    TracedCall call(m_manager->m_tracing, "LocationManager::SystemInfo::updateTopology");
    for (size_t i = 0; i < m_locations.size(); ++i) {
        const LocationPtr& l = m_locations[i];
        if (l && l->getVolumeID() == volumeid)
            return l->update(host, hostlength, port, tenant, tenantlength, master, standby, loadfactor, serviceType,
                             this);
    }
    const size_t hostBytes = hostlength > 0 ? static_cast<size_t>(hostlength) : 0;
    const size_t tenantBytes = tenantlength > 0 ? static_cast<size_t>(tenantlength) : 0;
    // Gives a null host or tenant of length 0 a valid address, so the constructor receives an
    // empty range.
    static const unsigned char none = 0;
    const unsigned char* h = host ? host : &none;
    const unsigned char* t = tenant ? tenant : &none;
    LocationPtr to_insert;
    try {
        new (to_insert, m_locations.get_allocator())
            Location(volumeid, h, h + hostBytes, static_cast<unsigned short>(port), t, t + tenantBytes, master,
                     standby, loadfactor, serviceType, this, m_locations.get_allocator());
    } catch (const ubxc::bad_alloc&) {
        // The list hasn't been touched at this point, so after the rethrow it still holds the same
        // entries.
        unsigned flags = 0;
        if (ubxc::basic_ostream<char>* os = m_manager->flagStream(TRACE_DEBUG, flags)) {
            *os << "Out of Memory while updating topology for host ";
            // Written by count, since the host comes as pointer and length, not as a terminated
            // string.
            os->write(reinterpret_cast<const char*>(h), static_cast<long>(hostBytes));
            *os << " with volume id " << volumeid << ubxc::endl;
        }
        throw;
    }
    if (standby) to_insert->markUnreachable();
    m_locations.push_back(to_insert);
    return true;
}

// Folds each location without a volume id into the first one in the list that has a volume id and
// the same host id, then removes it. Entries whose host the dictionary doesn't know stay.
void LocationManager::SystemInfo::updateHosts(const HostDictionary& hostDict) {
    TracedCall call(m_manager->m_tracing, "LocationManager::SystemInfo::updateHosts");
    size_t i = 0;
    while (i < m_locations.size()) {
        const LocationPtr& candidate = m_locations[i];
        if (candidate && candidate->getVolumeID() == UnknownVolume) {
            unsigned hostId = hostDict.getHostID(candidate->getHost());
            if (hostId != HostDictionary::UnknownHost) {
                for (size_t j = 0; j < m_locations.size(); ++j) {
                    const LocationPtr& known = m_locations[j];
                    if (known && known->getVolumeID() != UnknownVolume &&
                        hostDict.getHostID(known->getHost()) == hostId) {
                        // `candidate` and `known` are references to list elements, and erase
                        // shifts the elements behind the removed one. The copy keeps the entry for
                        // the merge, and neither reference is used after the erase.
                        LocationPtr merged = candidate;
                        unsigned flags = 0;
                        if (ubxc::basic_ostream<char>* os = m_manager->flagStream(TRACE_DEBUG, flags))
                            *os << "call " << *known << ".updateFromInitial " << *merged << ubxc::endl;
                        known->updateFromInitial(*merged, this);
                        m_locations.erase(m_locations.begin() + static_cast<long>(i));
                        // Reused as the sign that an entry was removed, tested after the inner
                        // loop.
                        hostId = HostDictionary::UnknownHost;
                        break;
                    }
                }
                // Goes on without advancing i, since the next entry has moved into this place:
                // with A, B, C and B removed at 1, C is now at 1.
                if (hostId == HostDictionary::UnknownHost) continue;
            }
        }
        ++i;
    }
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LocationManager::TopologyUpdateRecord& r) {
    char host[512];
    // Leaves one byte for the terminator: a host of 600 bytes is cut to 511.
    size_t n = r.hostLength < sizeof host - 1 ? r.hostLength : sizeof host - 1;
    if (n && r.host) std::memcpy(host, r.host, n);
    host[n] = 0;
    os << "TOPOLOGY UPDATE RECORD" << ubxc::endl << "  HOST: " << host << ubxc::endl << "  PORT: " << r.port
       << ubxc::endl << "  VOLUME ID: " << r.volumeid << ubxc::endl << "  MASTER: " << (r.isMaster ? "TRUE" : "FALSE")
       << ubxc::endl << "  STANDBY: " << (r.isStandby ? "TRUE" : "FALSE") << ubxc::endl
       << "  OWN: " << (r.isOwn ? "TRUE" : "FALSE") << ubxc::endl;
    return os;
}

}  // namespace KELDOR
