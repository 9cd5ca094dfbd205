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

bool routingOff(DistributionMode mode, bool isUpdateCommand, bool distributeUpdates) {
    return mode <= DistributionMode_Connection || (isUpdateCommand && !distributeUpdates);
}

unsigned elementAt(const ubxc::set<unsigned>& volumeIds, unsigned position) {
    auto it = volumeIds.begin();
    for (unsigned i = 0; i < position; ++i) ++it;
    return *it;
}

}  // namespace

ClientConnectionID Connection::getPrimaryConnection() {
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
        updatePrimaryConnection(chosen);
    }
    return m_transaction.primaryConnection;
}

bool Connection::updatePrimaryConnection(ClientConnectionID connectionId) {
    if (connectionId == m_transaction.primaryConnection) return false;
    m_transaction.primaryConnection = connectionId;
    m_physical_connections.signalChangeOfPrimarySession();
    return true;
}

ClientConnectionID Connection::selectPhysicalConnection(unsigned volumeId, bool isUpdateCommand, Error& error) {
    TracedCall call(m_environment, "Connection::selectPhysicalConnection");
    RequestHold hold(*this);
    if (routingOff(m_distributionmode, isUpdateCommand, m_distribute_update_statements) || volumeId == UnknownVolume)
        return getPrimaryConnection();
    const ClientConnectionID id = getOrOpenConnection(volumeId);
    if (id == 0) return getPrimaryConnection();
    return joinToCurrentTransaction(id, isUpdateCommand, error);
}

ClientConnectionID Connection::selectPhysicalConnection(const ubxc::set<unsigned>& volumeIds, unsigned& locationIndex,
                                                        bool isUpdateCommand, Error& error) {
    RequestHold hold(*this);
    if (routingOff(m_distributionmode, isUpdateCommand, m_distribute_update_statements) || volumeIds.empty())
        return getPrimaryConnection();
    switch (m_partitionselectionstrategy) {
    case STRATEGY_ROUNDROBIN: return selectPhysicalConnectionRoundRobin(volumeIds, locationIndex, isUpdateCommand, error);
    case STRATEGY_SELECTONE: return selectPhysicalConnectionSelectOne(volumeIds, locationIndex, isUpdateCommand, error);
    default: return selectPhysicalConnectionFirstFit(volumeIds, locationIndex, isUpdateCommand, error);
    }
}

ClientConnectionID Connection::selectPhysicalConnectionRoundRobin(const ubxc::set<unsigned>& volumeIds,
                                                                  unsigned& locationIndex, bool isUpdateCommand,
                                                                  Error& error) {
    const unsigned size = static_cast<unsigned>(volumeIds.size());
    if (locationIndex == 0xFFFFFFFFu) nextRandomLocationIndex(locationIndex, volumeIds);
    else if (locationIndex >= size) locationIndex = 0;
    const unsigned volume = elementAt(volumeIds, locationIndex);
    if (++locationIndex >= size) locationIndex = 0;
    return selectPhysicalConnection(volume, isUpdateCommand, error);
}

ClientConnectionID Connection::selectPhysicalConnectionSelectOne(const ubxc::set<unsigned>& volumeIds,
                                                                 unsigned& locationIndex, bool isUpdateCommand,
                                                                 Error& error) {
    if (locationIndex >= volumeIds.size()) nextRandomLocationIndex(locationIndex, volumeIds);
    return selectPhysicalConnection(elementAt(volumeIds, locationIndex), isUpdateCommand, error);
}

ClientConnectionID Connection::selectPhysicalConnectionFirstFit(const ubxc::set<unsigned>& volumeIds, unsigned&,
                                                                bool isUpdateCommand, Error& error) {
    for (auto it = volumeIds.begin(); it != volumeIds.end(); ++it) {
        const ClientConnectionID id = m_physical_connections.getConnectionByVolumeID(*it);
        if (id != 0 && m_physical_connections.isValid(id))
            return selectPhysicalConnection(*it, isUpdateCommand, error);
    }
    for (auto it = volumeIds.begin(); it != volumeIds.end(); ++it)
        if (openConnection(*it, error) != 0) return selectPhysicalConnection(*it, isUpdateCommand, error);
    return getPrimaryConnection();
}

bool Connection::getAllPhysicalConnections(ClientConnectionIDSet& connections, const ubxc::set<unsigned>& volumeIds,
                                           bool isUpdateCommand, Error& err) {
    TracedCall call(m_environment, "Connection::getAllPhysicalConnections");
    RequestHold hold(*this);
    connections.clear();
    if (routingOff(m_distributionmode, isUpdateCommand, m_distribute_update_statements) || volumeIds.empty()) {
        connections.insert(getPrimaryConnection());
        return true;
    }
    auto it = volumeIds.begin();
    ClientConnectionID id = selectPhysicalConnection(*it, isUpdateCommand, err);
    if (id == 0) return false;
    connections.insert(id);
    if (volumeIds.size() > 1 && m_transaction.token.isEmpty() && xaStart(err) != KELDOR_OK) {
        connections.clear();
        return false;
    }
    for (++it; it != volumeIds.end(); ++it) {
        id = selectPhysicalConnection(*it, isUpdateCommand, err);
        if (id == 0) {
            connections.clear();
            return false;
        }
        connections.insert(id);
    }
    return true;
}

void Connection::nextLocationIndex(unsigned& locationIndex, const ubxc::set<unsigned>& volumeIds) {
    if (++locationIndex >= volumeIds.size()) locationIndex = 0;
}

void Connection::nextRandomLocationIndex(unsigned& locationIndex, const ubxc::set<unsigned>& volumeIds) {
    std::lock_guard<std::mutex> guard(m_rng_lock);
    locationIndex = m_rng.uRand0() % static_cast<unsigned>(volumeIds.size());
}

void Connection::getRandomVolumeID(unsigned& volumeId, const ubxc::vector<unsigned>& volumeIds) {
    std::lock_guard<std::mutex> guard(m_rng_lock);
    volumeId = volumeIds[m_rng.uRand0() % static_cast<unsigned>(volumeIds.size())];
}

}  // namespace KELDOR
