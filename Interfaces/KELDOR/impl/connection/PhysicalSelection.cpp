// Which physical connection carries a request: the primary one, or with
// statement distribution the one of a volume chosen by the partition
// selection strategy, opened on demand and joined to the transaction.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/connection/RequestHold.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

using namespace Communication::Protocol;

namespace {

// The mode test relies on the order of the enum: DistributionMode_Connection and whatever sorts
// below it keep requests on the primary connection. Above it, reads are routed, and updates only
// when distributeUpdates is set, so with it off a read may go to a volume's connection while an
// update stays on the primary.
bool routingOff(DistributionMode mode, bool isUpdateCommand, bool distributeUpdates) {
    return mode <= DistributionMode_Connection || (isUpdateCommand && !distributeUpdates);
}

// The arguments of a selection in its call trace.
void traceSelection(TracedCall& call, const unsigned* volumeId, const unsigned* locationIndex, bool isUpdateCommand) {
    ubxc::basic_ostream<char>* os = call.arguments();
    if (os == nullptr) return;
    if (volumeId != nullptr) *os << "volumeId=" << *volumeId << ubxc::endl;
    if (locationIndex != nullptr) *os << "locationIndex=" << *locationIndex << ubxc::endl;
    *os << "isUpdateCommand=" << (isUpdateCommand ? 1 : 0) << ubxc::endl;
}

// Steps from begin(), so the cost grows with position, and position must be below the set's size
// or the iterator runs past the end. For a set that iterates as 3, 5, 9, position 2 steps twice
// and gives 9.
unsigned elementAt(const ubxc::set<unsigned>& volumeIds, unsigned position) {
    auto it = volumeIds.begin();
    for (unsigned i = 0; i < position; ++i) ++it;
    return *it;
}

}  // namespace

// Picks a primary only when none is recorded and no transaction is open; inside a transaction the
// recorded id is returned as it stands, even if it is 0. The selection methods call this with
// their own RequestHold taken, so the hold has to nest within one thread.
ClientConnectionID Connection::getPrimaryConnection() {
    TracedCall call(m_environment, "Connection::getPrimaryConnection");
    RequestHold hold(*this);
    if (m_transaction.state == NO_TRANSACTION && m_transaction.primaryConnection == 0) {
        ClientConnectionID chosen = 0;
        ubxc::smart_ptr<ConnectionMap> snapshot = m_physical_connections.getConnectionsRef();
        if (snapshot) {
            for (auto it = snapshot->begin(); it != snapshot->end(); ++it) {
                if (!it->second->isAbandoned()) {
                    chosen = it->first;
                    break;
                }
            }
        }
        // If no connection was usable, chosen is still 0 and equals the recorded value, so this
        // call changes and signals nothing and the caller gets 0.
        updatePrimaryConnection(chosen);
    }
    return call.result(m_transaction.primaryConnection);
}

bool Connection::updatePrimaryConnection(ClientConnectionID connectionId) {
    TracedCall call(m_environment, "Connection::updatePrimaryConnection");
    if (ubxc::basic_ostream<char>* os = call.arguments()) *os << "connectionId=" << connectionId << ubxc::endl;
    // The change signal goes out only for a real change; setting the same id again returns false.
    if (connectionId == m_transaction.primaryConnection) return call.result(false);
    m_transaction.primaryConnection = connectionId;
    m_physical_connections.signalChangeOfPrimarySession();
    return call.result(true);
}

ClientConnectionID Connection::selectPhysicalConnection(unsigned volumeId, bool isUpdateCommand, Error& error) {
    TracedCall call(m_environment, "Connection::selectPhysicalConnection");
    traceSelection(call, &volumeId, nullptr, isUpdateCommand);
    RequestHold hold(*this);
    if (routingOff(m_distributionmode, isUpdateCommand, m_distribute_update_statements) || volumeId == UnknownVolume)
        return call.result(getPrimaryConnection());
    const ClientConnectionID id = getOrOpenConnection(volumeId);
    // A volume without a connection is no failure here: the request falls back to the primary
    // connection.
    if (id == 0) return call.result(getPrimaryConnection());
    return call.result(joinToCurrentTransaction(id, isUpdateCommand, error));
}

// locationIndex is the caller's position in volumeIds, kept between calls. Round robin advances
// it, select-one holds on to it, and first fit only traces it.
ClientConnectionID Connection::selectPhysicalConnection(const ubxc::set<unsigned>& volumeIds, unsigned& locationIndex,
                                                        bool isUpdateCommand, Error& error) {
    TracedCall call(m_environment, "Connection::selectPhysicalConnection");
    traceSelection(call, nullptr, &locationIndex, isUpdateCommand);
    RequestHold hold(*this);
    // The empty check also protects the strategies below, which take a remainder by the set's size
    // and dereference an element of it.
    if (routingOff(m_distributionmode, isUpdateCommand, m_distribute_update_statements) || volumeIds.empty())
        return call.result(getPrimaryConnection());
    switch (m_partitionselectionstrategy) {
    case STRATEGY_ROUNDROBIN:
        return call.result(selectPhysicalConnectionRoundRobin(volumeIds, locationIndex, isUpdateCommand, error));
    case STRATEGY_SELECTONE:
        return call.result(selectPhysicalConnectionSelectOne(volumeIds, locationIndex, isUpdateCommand, error));
    default: return call.result(selectPhysicalConnectionFirstFit(volumeIds, locationIndex, isUpdateCommand, error));
    }
}

ClientConnectionID Connection::selectPhysicalConnectionRoundRobin(const ubxc::set<unsigned>& volumeIds,
                                                                  unsigned& locationIndex, bool isUpdateCommand,
                                                                  Error& error) {
    TracedCall call(m_environment, "Connection::selectPhysicalConnectionRoundRobin");
    traceSelection(call, nullptr, &locationIndex, isUpdateCommand);
    const unsigned size = static_cast<unsigned>(volumeIds.size());
    // An index of 0xFFFFFFFF gets a random start, so that callers do not all begin at the first
    // volume; another index beyond the set, as after the set shrank, restarts at 0.
    if (locationIndex == 0xFFFFFFFFu) nextRandomLocationIndex(locationIndex, volumeIds);
    else if (locationIndex >= size) locationIndex = 0;
    const unsigned volume = elementAt(volumeIds, locationIndex);
    // Advanced before the selection, so the next call moves on even if this one fails. With three
    // volumes and index 2, this call uses position 2 and leaves 0.
    if (++locationIndex >= size) locationIndex = 0;
    return call.result(selectPhysicalConnection(volume, isUpdateCommand, error));
}

ClientConnectionID Connection::selectPhysicalConnectionSelectOne(const ubxc::set<unsigned>& volumeIds,
                                                                 unsigned& locationIndex, bool isUpdateCommand,
                                                                 Error& error) {
    TracedCall call(m_environment, "Connection::selectPhysicalConnectionSelectOne");
    traceSelection(call, nullptr, &locationIndex, isUpdateCommand);
    // Draws once and then stays with that position while it fits the set; 0xFFFFFFFF is out of
    // range too and so leads to the first draw.
    if (locationIndex >= volumeIds.size()) nextRandomLocationIndex(locationIndex, volumeIds);
    return call.result(selectPhysicalConnection(elementAt(volumeIds, locationIndex), isUpdateCommand, error));
}

ClientConnectionID Connection::selectPhysicalConnectionFirstFit(const ubxc::set<unsigned>& volumeIds,
                                                                unsigned& locationIndex, bool isUpdateCommand,
                                                                Error& error) {
    TracedCall call(m_environment, "Connection::selectPhysicalConnectionFirstFit");
    traceSelection(call, nullptr, &locationIndex, isUpdateCommand);
    // The first pass looks for a volume that already has a valid connection, so that a new one is
    // opened only when none has.
    for (auto it = volumeIds.begin(); it != volumeIds.end(); ++it) {
        const ClientConnectionID id = m_physical_connections.getConnectionByVolumeID(*it);
        if (id != 0 && m_physical_connections.isValid(id))
            return call.result(selectPhysicalConnection(*it, isUpdateCommand, error));
    }
    // Opens in set order and stops at the first success. The id comes from
    // selectPhysicalConnection, not from openConnection, because that call also joins the
    // connection to the transaction.
    for (auto it = volumeIds.begin(); it != volumeIds.end(); ++it)
        if (openConnection(*it, error) != 0) return call.result(selectPhysicalConnection(*it, isUpdateCommand, error));
    return call.result(getPrimaryConnection());
}

// On success connections holds each id once, so volumes that share a connection or fall back to
// the primary add one entry. On failure it is left empty, never partly filled.
bool Connection::getAllPhysicalConnections(ClientConnectionIDSet& connections, const ubxc::set<unsigned>& volumeIds,
                                           bool isUpdateCommand, Error& err) {
    TracedCall call(m_environment, "Connection::getAllPhysicalConnections");
    traceSelection(call, nullptr, nullptr, isUpdateCommand);
    RequestHold hold(*this);
    connections.clear();
    if (routingOff(m_distributionmode, isUpdateCommand, m_distribute_update_statements) || volumeIds.empty()) {
        connections.insert(getPrimaryConnection());
        return call.result(true);
    }
    auto it = volumeIds.begin();
    ClientConnectionID id = selectPhysicalConnection(*it, isUpdateCommand, err);
    if (id == 0) return call.result(false);
    connections.insert(id);
    // The transaction needs its token before further connections are selected. The test counts
    // volumes, not connections, so it applies even if they all turn out to share one.
    if (volumeIds.size() > 1 && m_transaction.token.isEmpty() && xaStart(err) != KELDOR_OK) {
        connections.clear();
        return call.result(false);
    }
    for (++it; it != volumeIds.end(); ++it) {
        id = selectPhysicalConnection(*it, isUpdateCommand, err);
        if (id == 0) {
            connections.clear();
            return call.result(false);
        }
        connections.insert(id);
    }
    return call.result(true);
}

// Wraps at the end: with three volumes, 1 becomes 2 and 2 becomes 0. 0xFFFFFFFF overflows to 0 as
// well.
void Connection::nextLocationIndex(unsigned& locationIndex, const ubxc::set<unsigned>& volumeIds) {
    if (++locationIndex >= volumeIds.size()) locationIndex = 0;
}

// volumeIds must not be empty, since the remainder would divide by zero. With three volumes a draw
// of 7 gives index 1.
void Connection::nextRandomLocationIndex(unsigned& locationIndex, const ubxc::set<unsigned>& volumeIds) {
    std::lock_guard<std::mutex> guard(m_rng_lock);
    locationIndex = m_rng.uRand0() % static_cast<unsigned>(volumeIds.size());
}

void Connection::getRandomVolumeID(unsigned& volumeId, const ubxc::vector<unsigned>& volumeIds) {
    // The same mutex as in nextRandomLocationIndex, because both draw from m_rng. Here too the
    // list must not be empty.
    std::lock_guard<std::mutex> guard(m_rng_lock);
    volumeId = volumeIds[m_rng.uRand0() % static_cast<unsigned>(volumeIds.size())];
}

}  // namespace KELDOR
