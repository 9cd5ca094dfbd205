// The physical connections of one logical connection, by client connection
// id and by server volume, published copy-on-write: readers take a counted
// snapshot of a map under the lock and look it up without the lock; writers
// build a changed copy and swap it in under the lock.
//
// The two empty maps are built once with the set and published by every
// clearing: published maps are never changed, so one empty map serves any
// number of clearings, and closing all sessions needs no memory.
#pragma once

#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "ubx/ext/map.hpp"

namespace KELDOR {

using PhysicalConnectionPtr = ubxc::smart_ptr<PhysicalConnection>;
using ConnectionMap = ubxc::map<int, PhysicalConnectionPtr>;
using VolumeMap = ubxc::map<unsigned, int>;
using ClientConnectionIDSet = ubxc::set<int>;

// Lock order: the set's lock before a physical connection's mutex.
class PhysicalConnectionSet {
public:
    static constexpr size_t DefaultPacketSize = 1048576;

    // owner (the logical connection) gives the runtime, the trace and the
    // error that an allocation failure is recorded in; it must outlive the set.
    PhysicalConnectionSet(ErrorOwner* owner, ubxc::allocator& allocator);
    ~PhysicalConnectionSet();
    PhysicalConnectionSet(const PhysicalConnectionSet&) = delete;
    PhysicalConnectionSet& operator=(const PhysicalConnectionSet&) = delete;

    // A new lock object from the runtime (after a fork); the old one is not deleted.
    void recreateSpinLock();
    void addConnection(const PhysicalConnectionPtr& connection);
    void addAnchorConnection(const PhysicalConnectionPtr& connection);
    void removeConnection(ClientConnectionID id);
    void closeAll();
    void breakAll();

    PhysicalConnectionPtr getConnection(ClientConnectionID id);
    bool isValid(ClientConnectionID id) const;
    VolumeID getVolumeID(ClientConnectionID id) const;
    ClientConnectionID getConnectionByVolumeID(VolumeID volume) const;
    ClientConnectionID getFirstAvailableConnection();
    void getClientConnectionIDs(ClientConnectionIDSet& ids);
    size_t getPacketSize() const;
    bool isConnected() const;
    void getAnchorConnectionLocationString(EncodedString& s);
    void signalChangeOfClientInfo();
    void signalChangeOfPrimarySession();
    ubxc::smart_ptr<ConnectionMap> getConnectionsRef() const;
    void distTrace(ubxc::basic_ostream<char>& os);

    ClientConnectionID getAnchorConnectionID() const { return m_anchor_connection; }
    VolumeID getAnchorVolumeID() const { return m_anchor_volume; }

private:
    ubxc::basic_ostream<char>* distributionStream() const;
    ubxc::smart_ptr<ConnectionMap> getConnectionsCopy(const ubxc::smart_ptr<ConnectionMap>& src);
    ubxc::smart_ptr<VolumeMap> getConnectionsByVolumeCopy(const ubxc::smart_ptr<VolumeMap>& src);
    void clearAllConnectionCollections();
    ubxc::smart_ptr<VolumeMap> volumeSnapshot() const;

    ubxc::smart_ptr<ConnectionMap> m_connections;
    ErrorOwner* m_owner;
    ClientConnectionID m_anchor_connection = 0;
    VolumeID m_anchor_volume = UnknownVolume;
    ubxc::smart_ptr<VolumeMap> m_connections_by_volume;
    ubxc::smart_ptr<ConnectionMap> m_empty_connections;
    ubxc::smart_ptr<VolumeMap> m_empty_connections_by_volume;
    bool m_broken = false;
    ubxc::allocator& m_allocator;
    Runtime::Spinlock* m_spinlock;
};

}  // namespace KELDOR
