// Every database system that the connections of one environment reached:
// per system its locations, a map from host and port to system, and the
// host dictionary that ties user host names to the servers' own names.
#pragma once

#include "Grundix/Synchronization/SpinLock.hpp"
#include "Interfaces/KELDOR/impl/transport/HostDictionary.hpp"
#include "Interfaces/KELDOR/impl/transport/Location.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"

namespace KELDOR {

// Any thread may call any operation. Lock order: m_systems_lock, then a
// location's own lock, then m_systems_by_hostport_lock.
class LocationManager {
public:
    static constexpr unsigned INVALID_SYSTEM_INDEX = 0;

    // One topology row as the connection layer hands it over.
    struct TopologyUpdateRecord {
        VolumeID volumeid = UnknownVolume;
        const unsigned char* host = nullptr;
        uint32_t hostLength = 0;
        int32_t port = 0;
        const unsigned char* tenant = nullptr;
        uint32_t tenantLength = 0;
        bool isMaster = false;
        bool isStandby = false;
        double loadFactor = 1.0;
        Communication::Protocol::ServiceType serviceType = Communication::Protocol::ServiceType_IndexServer;
        bool isOwn = false;
    };

    // One system; callers hold m_systems_lock around everything but the callbacks.
    class SystemInfo : public HostPortUpdateCallback {
    public:
        SystemInfo(LocationManager* manager, ubxc::allocator& allocator)
            : m_sid(allocator), m_locations(allocator), m_manager(manager) {}

        void addHost(const HostPort& h) override;
        void removeHost(const HostPort& h) override;

        LocationPtr getLocation(VolumeID volumeid) const;
        void setLocations(const LocationList& locations);
        void removeLocation(const LocationPtr& l);
        void setReachable();
        VolumeID getMasterVolumeID() const;
        bool isHostAvailable() const;
        void getLocations(LocationList& locations, Communication::Protocol::DistributionMode distributionmode,
                          bool avoidSlaveFirstConnection);
        bool updateTopology(HostDictionary& hostDict, VolumeID volumeid, const unsigned char* host, int hostlength,
                            int port, const unsigned char* tenant, int tenantlength, bool master, bool standby,
                            double loadfactor, Communication::Protocol::ServiceType serviceType, LocationPtr& location);

        const ubxc::basic_string<char>& getSid() const { return m_sid; }
        const LocationList& getLocations() const { return m_locations; }
        LocationManager* getLocationManager() const { return m_manager; }
        void setSystemIndex(unsigned index) { m_index = index; }
        unsigned getNextLocation() const { return m_nextlocation; }

    private:
        ubxc::basic_string<char> m_sid;
        LocationList m_locations;
        unsigned m_nextlocation = 0;
        LocationManager* m_manager;
        unsigned m_index = 0;

        bool updateTopology(VolumeID volumeid, const unsigned char* host, int hostlength, int port,
                            const unsigned char* tenant, int tenantlength, bool master, bool standby,
                            double loadfactor, Communication::Protocol::ServiceType serviceType);
        void updateHosts(const HostDictionary& hostDict);
        void rotate(LocationList& locations);
    };

    explicit LocationManager(Runtime& runtime);
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // The system of a connect's host list, added when none of its hosts is known.
    unsigned getSystemIndex(const EncodedString& location, const EncodedString& sid);
    void getLocationsList(unsigned systemIndex, const EncodedString& preferredHost, LocationList& locations,
                          Communication::Protocol::DistributionMode distributionmode, bool avoidSlaveFirstConnection);
    bool updateTopology(unsigned systemindex, const TopologyUpdateRecord& updateRecord, LocationPtr& location);
    void getAddress(unsigned systemIndex, VolumeID volumeid, LocationPtr& location);
    void getAddressByIndex(unsigned systemIndex, int locationIndex, LocationPtr& location);
    void getAllLocations(unsigned systemIndex, LocationList& locations);
    bool isVerified(unsigned systemIndex);
    void setReachable(unsigned systemIndex);
    VolumeID getMasterVolumeID(unsigned systemIndex);
    bool isHostAvailable(unsigned systemIndex);
    void setRemoteAddress(unsigned systemindex, const LocationPtr& location, const ubxc::basic_string<char>& networkaddress);
    void reinitLocationCache();
    void dumpTopology(ubxc::basic_ostream<char>& os, unsigned systemindex);
    // Writes the system's table (and, with the debug trace, the host
    // dictionary) to the trace.
    void traceTopology(unsigned systemindex);
    unsigned systemCount();

    // Host list syntax: "host:port" segments separated by ";" or ",".
    static void parseLocations(LocationList& list, const ubxc::basic_string<char>& location, unsigned short default_port);

private:
    friend class SystemInfo;
    SystemInfo* systemAt(unsigned index) const;
    unsigned getSystemIndex(const LocationList& locations);
    unsigned addSystem(const LocationList& locations);
    unsigned addSystemLocked(const LocationList& locations);
    unsigned sharedEmptySystem() const;
    unsigned findSystemLocked(const LocationList& locations) const;
    // True while the calling thread's debug trace (flag 0x2) is on.
    bool debugTraceOn();
    // The trace stream for flag while the calling thread has it on, else
    // null; flags gets the thread's trace flags.
    ubxc::basic_ostream<char>* flagStream(TraceFlag flag, unsigned& flags);
    static void addLocationToList(LocationList& list, const char* b, const char* e, unsigned short default_port);
    void addHostPort(unsigned index, const HostPort& h);
    void removeHostPort(const HostPort& h);

    // Call tracing over the runtime's trace context: the manager belongs to
    // no connection.
    class Tracing : public TraceController {
    public:
        explicit Tracing(Runtime& runtime) : TraceController(runtime) {}
        bool traceError(int, Connection*) override { return false; }
    };

    Runtime& m_runtime;
    Tracing m_tracing;
    ubxc::allocator& m_allocator;
    ubxc::map<HostPort, unsigned> m_systems_by_hostport;
    ubxc::vector<SystemInfo*> m_systems;
    HostDictionary m_hostdictionary;
    Synchronization::impl::SpinLock m_systems_by_hostport_lock;
    Synchronization::impl::SpinLock m_systems_lock;
    // The one system shared by host lists without a usable entry.
    unsigned m_emptySystemIndex = INVALID_SYSTEM_INDEX;
};

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LocationManager::TopologyUpdateRecord& r);

}  // namespace KELDOR
