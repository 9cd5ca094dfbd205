// The ordered list of locations a connect tries: the host list, the
// system's known locations, unreachable and unknown ones last, rotated per
// connect when connection routing is on.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/runtime/SpinGuard.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

using Communication::Protocol::DistributionMode;


// Puts together the locations a connect will try, in order. getLocationsList parses the preferred
// hosts, then SystemInfo::getLocations merges in what the system knows, sends doubtful entries
// back and finally may rotate the list. The order matters: rotation works on the finished list,
// including the unreachable entries at its end. m_nextlocation carries the rotation from one
// connect to the next, and getLocationsList holds m_systems_lock while it is read and advanced.
bool knownAndReachable(const LocationPtr& l) { return l->isReachable() && l->getVolumeID() != UnknownVolume; }

const void* identity(const LocationPtr& l) { return static_cast<const void*>(l.get()); }

// "locations passed in:" or "locations returned:", and with the call trace
// one line per entry.
void traceList(ubxc::basic_ostream<char>* os, unsigned flags, const char* title, const LocationList& locations) {
    if (os == nullptr) return;
    *os << title << ubxc::endl;
    if ((flags & TRACE_CALL) == 0) return;
    for (size_t i = 0; i < locations.size(); ++i) *os << "l=" << identity(locations[i]) << ubxc::endl;
}

// Entries that are unreachable or of unknown volume go behind the others,
// both groups keeping their order.
void unknownLast(LocationList& locations, ubxc::basic_ostream<char>* os) {
    LocationList later(locations.get_allocator());
    // Counts the known entries not yet passed, which serves the trace alone. In [U, K] it is 1 at
    // U, so the move is reported; in [K, U] it is 0 and nothing is.
    size_t knownAfter = 0;
    for (size_t i = 0; i < locations.size(); ++i)
        if (knownAndReachable(locations[i])) ++knownAfter;
    size_t kept = 0;
    for (size_t i = 0; i < locations.size(); ++i) {
        if (knownAndReachable(locations[i])) {
            // Compacts in place: kept never runs ahead of i, so only slots already read are
            // overwritten. [U, K1, K2] becomes K1, K2 in the first two slots, and U is written
            // back behind them.
            locations[kept++] = locations[i];
            --knownAfter;
            continue;
        }
        // Only an entry that some known one overtakes really moves.
        if (os != nullptr && knownAfter > 0)
            *os << "moving unreachable or unknown location " << identity(locations[i]) << " to end " << ubxc::endl;
        later.push_back(locations[i]);
    }
    for (size_t i = 0; i < later.size(); ++i) locations[kept + i] = later[i];
}

}  // namespace

void LocationManager::getLocationsList(unsigned systemIndex, const EncodedString& preferredHost,
                                       LocationList& locations, DistributionMode distributionmode,
                                       bool avoidSlaveFirstConnection) {
    TracedCall call(m_tracing, "LocationManager::getLocationsList");
    if (ubxc::basic_ostream<char>* os = call.arguments()) {
        *os << "systemIndex=" << systemIndex << ubxc::endl << "preferredHost="
            << traceencodedstring{preferredHost.encoding(), preferredHost.buffer(),
                                  static_cast<uint64_t>(preferredHost.length()), static_cast<uint64_t>(-1)}
            << ubxc::endl << "avoidSlaveFirstConnection=" << avoidSlaveFirstConnection << ubxc::endl;
    }
    SpinGuard guard(m_systems_lock);
    // With avoidSlaveFirstConnection the preferred hosts are not parsed, and the list grows from
    // what the caller passed in and the system's own locations.
    if (!avoidSlaveFirstConnection) {
        ubxc::basic_string<char> text(m_allocator);
        preferredHost.convert(text, KELDOR_StringEncodingType::Ascii);
        parseLocations(locations, text, 0);
    }
    // For an index without a system the list stays as it is, with no reordering or rotation.
    if (SystemInfo* s = systemAt(systemIndex)) s->getLocations(locations, distributionmode, avoidSlaveFirstConnection);
}

void LocationManager::SystemInfo::getLocations(LocationList& locations, DistributionMode distributionmode,
                                               bool avoidSlaveFirstConnection) {
    const bool connectionRoutingEnabled = distributionmode == Communication::Protocol::DistributionMode_Connection ||
                                          distributionmode == Communication::Protocol::DistributionMode_Statement_Connection;
    TracedCall call(m_manager->m_tracing, "LocationManager::SystemInfo::getLocations");
    unsigned flags = 0;
    ubxc::basic_ostream<char>* os = m_manager->flagStream(TRACE_DEBUG, flags);
    traceList(os, flags, "locations passed in:", locations);
    // Held apart until unknownLast has run, so that these end up even behind reachable entries of
    // unknown volume.
    LocationList unreachableLocationsToAdd(locations.get_allocator());
    for (size_t i = 0; i < m_locations.size(); ++i) {
        const LocationPtr& current = m_locations[i];
        if (!current) continue;
        // The list size stands for "not found", as no valid index can equal it.
        size_t found = locations.size();
        for (size_t j = 0; j < locations.size(); ++j) {
            if (current->isSameTarget(locations[j]->getPrimaryHostPort())) {
                found = j;
                break;
            }
        }
        if (found < locations.size()) {
            // The system's own object replaces the equivalent entry, so the checks that follow use
            // the state recorded there.
            locations[found] = current;
            if (!current->isReachable()) {
                if (os != nullptr) *os << "moving unreachable location " << identity(current) << " to end " << ubxc::endl;
                locations.erase(locations.begin() + static_cast<long>(found));
                unreachableLocationsToAdd.push_back(current);
            } else if (current->isMaster() && avoidSlaveFirstConnection) {
                if (os != nullptr)
                    *os << "moving master location " << identity(current) << " to begining for K9 mode " << ubxc::endl;
                locations.erase(locations.begin() + static_cast<long>(found));
                locations.insert(locations.begin(), current);
            }
            // A location already in the list skips the role and service filters below, so a slave
            // named by the host list stays even without connection routing.
            continue;
        }
        // Without connection routing, only masters and standbys are added from the system's own
        // knowledge.
        if (!connectionRoutingEnabled && !current->isMaster() && !current->isStandby()) continue;
        if (current->getServiceType() != Communication::Protocol::ServiceType_IndexServer) continue;
        if (!current->isReachable()) {
            unreachableLocationsToAdd.push_back(current);
        } else if (current->isMaster() && avoidSlaveFirstConnection) {
            if (os != nullptr)
                *os << "adding master location " << identity(current) << " to begining for K9 mode " << ubxc::endl;
            locations.insert(locations.begin(), current);
        } else {
            if (os != nullptr) *os << "adding master or standby location " << identity(current) << " to end" << ubxc::endl;
            locations.push_back(current);
        }
    }
    unknownLast(locations, os);
    for (size_t i = 0; i < unreachableLocationsToAdd.size(); ++i) locations.push_back(unreachableLocationsToAdd[i]);
    // A list shorter than two has no order to change, and in the avoidSlaveFirstConnection case
    // rotation would undo the move of the master to the front.
    if (!avoidSlaveFirstConnection && connectionRoutingEnabled && locations.size() >= 2) rotate(locations);
    traceList(os, flags, "locations returned:", locations);
}

// Turns the list so that it starts at m_nextlocation, then advances that index. With [A, B, C] and
// index 1 the result is [B, C, A] and the next index 2. The list must not be empty, since an entry
// is read unconditionally.
void LocationManager::SystemInfo::rotate(LocationList& locations) {
    const size_t n = locations.size();
    size_t k = m_nextlocation;
    // The index may have run past the end on the previous call, or the list may be shorter this
    // time; both start over at 0.
    if (k >= n) {
        k = 0;
        m_nextlocation = 0;
    }
    // Steps over one standby as the starting point: [S, B, C] at index 0 becomes [B, C, S] with
    // next index 2. If the standby is the last entry, the list keeps its order and the next call
    // starts at 1.
    if (locations[k]->isStandby()) {
        ++k;
        m_nextlocation = static_cast<unsigned>(k);
        if (k >= n) {
            m_nextlocation = 1;
            return;
        }
    }
    if (k == 0) {
        m_nextlocation = 1;
        return;
    }
    LocationList rotated(locations.get_allocator());
    // The modulo wraps past the end: for k = 2 and n = 3 the indexes read are 2, 0, 1.
    for (size_t i = 0; i < n; ++i) rotated.push_back(locations[(k + i) % n]);
    for (size_t i = 0; i < n; ++i) locations[i] = rotated[i];
    m_nextlocation = static_cast<unsigned>(k + 1);
}

}  // namespace KELDOR
