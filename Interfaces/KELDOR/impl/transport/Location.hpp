// One server endpoint of the landscape (host name and SQL port) with what
// the topology says about it and every name under which it is known; and
// the host-and-port key that the location manager maps to systems.
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Synchronization/SpinLock.hpp"
#include "Encoding/EncodedString.hpp"
#include "api/Communication/Protocol/ProtocolCodes.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

using VolumeID = uint32_t;
constexpr VolumeID UnknownVolume = 0xFFFFFFFFu;

// Lower-cases the ASCII letters of s, whatever the locale; other bytes stay.
void lowerBytes(ubxc::basic_string<char>& s);

struct TransportTesting;

// An endpoint: host name and port; ordered by port, then host bytes. A
// plain pair that locations read and update in place.
struct HostPort {
    explicit HostPort(ubxc::allocator& allocator) : host(allocator), port(0) {}
    HostPort(const ubxc::basic_string<char>& h, unsigned short p, ubxc::allocator& allocator)
        : host(h.c_str(), h.size(), allocator), port(p) {}
    HostPort(const char* h, unsigned short p, ubxc::allocator& allocator) : host(h, allocator), port(p) {}
    HostPort(const char* b, const char* e, unsigned short p, ubxc::allocator& allocator) : host(b, e, allocator), port(p) {}
    HostPort(const HostPort& other) : host(other.host.c_str(), other.host.size(), other.getAllocator()), port(other.port) {}
    HostPort(const HostPort& other, ubxc::allocator& allocator)
        : host(other.host.c_str(), other.host.size(), allocator), port(other.port) {}
    HostPort& operator=(const HostPort& other) {
        host.assign(other.host.c_str(), other.host.size());
        port = other.port;
        return *this;
    }

    bool operator<(const HostPort& o) const;
    bool operator==(const HostPort& o) const { return port == o.port && host.size() == o.host.size() && host == o.host; }

    const ubxc::basic_string<char>& getHost() const { return host; }
    void setHost(const ubxc::basic_string<char>& h) { host.assign(h.c_str(), h.size()); }
    unsigned short getPort() const { return port; }
    void setPort(unsigned short p) { port = p; }
    ubxc::allocator& getAllocator() const { return host.get_allocator(); }
    void lowerHostName() { lowerBytes(host); }
    // ":port" appended as ASCII unless the port is 0.
    void appendPortIfNotEmpty(EncodedString& connectString) const;

    ubxc::basic_string<char> host;
    unsigned short port;
};

// How a location reports each name it gains or loses to its owner.
class HostPortUpdateCallback {
public:
    virtual ~HostPortUpdateCallback() = default;
    virtual void addHost(const HostPort& hostport) = 0;
    virtual void removeHost(const HostPort& hostport) = 0;
};

// Shared by counted pointers; `update`, `updateFromInitial` and
// `updateNetworkAddress` hold the location's own spin lock and call the
// callback under it. Connects, their errors and traces and the requests of
// a session read the names under the same lock (`isSameTarget`,
// `getPrimaryNetworkHost`, `copyHostNameUsedForConnect`, `copyNames`,
// printing), since they run outside the location manager's lock; the
// accessors that return references are for the location manager alone.
class Location {
public:
    using NameSet = ubxc::set<ubxc::basic_string<char>>;

    // The names and port as one moment holds them.
    struct Names {
        explicit Names(ubxc::allocator& allocator) : host(allocator), networkHost(allocator), networkAddress(allocator) {}
        ubxc::basic_string<char> host;
        ubxc::basic_string<char> networkHost;
        ubxc::basic_string<char> networkAddress;
        unsigned short port = 0;
        bool master = false;
    };

    // One host of a connect string (no local-host names).
    Location(const char* namebegin, const char* nameend, unsigned short port, ubxc::allocator& allocator);
    // One topology row; reports its names through callback.
    Location(VolumeID volumeid, const unsigned char* namebegin, const unsigned char* nameend, unsigned short port,
             const unsigned char* tenantbegin, const unsigned char* tenantend, bool master, bool standby,
             double loadfactor, Communication::Protocol::ServiceType servicetype, HostPortUpdateCallback* callback,
             ubxc::allocator& allocator);
    // A master location from a server name alone.
    Location(const EncodedString& servername, const EncodedString& serverdb, ubxc::allocator& allocator);

    const ubxc::basic_string<char>& getHostNameUsedForConnect() const {
        return m_network_host.empty() ? m_primaryHostPort.host : m_network_host;
    }
    ubxc::basic_string<char> copyHostNameUsedForConnect(ubxc::allocator& allocator) const;
    void getPrimaryNetworkHost(EncodedString& connectString) const;
    // Copies the names into `names`, under the lock.
    void copyNames(Names& names) const;
    void getPrimaryLocationString(EncodedString& connectString) const;
    bool isSameTarget(const HostPort& hostport);
    bool update(const unsigned char* host, int hostlength, int port, const unsigned char* tenant, int tenantlength,
                bool master, bool standby, double loadfactor, Communication::Protocol::ServiceType serviceType,
                HostPortUpdateCallback* callback);
    void updateFromInitial(const Location& l, HostPortUpdateCallback* callback);
    void updateNetworkAddress(const ubxc::basic_string<char>& networkaddress, HostPortUpdateCallback* callback);
    void getAlternativeHostNames(ubxc::basic_string<char>& fill_str) const;
    void checkLocalHost();
    bool isNetworkAddressSet() const { return !m_networkaddress.empty(); }

    const HostPort& getPrimaryHostPort() const { return m_primaryHostPort; }
    const ubxc::basic_string<char>& getHost() const { return m_primaryHostPort.host; }
    unsigned short getPort() const { return m_primaryHostPort.port; }
    void setPort(unsigned short port) { m_primaryHostPort.port = port; }
    const ubxc::basic_string<char>& getNetworkHost() const { return m_network_host; }
    const ubxc::basic_string<char>& getNetworkAddress() const { return m_networkaddress; }
    VolumeID getVolumeID() const { return volumeid; }
    void setVolumeID(VolumeID v) { volumeid = v; }
    const NameSet& getAlternativeNames() const { return m_alternative_hostnames; }
    const ubxc::basic_string<char>& getTenant() const { return tenant; }
    bool isUsable() const { return usable; }
    bool isReachable() const { return reachable; }
    bool isMaster() const { return master; }
    bool isStandby() const { return standby; }
    double getLoadFactor() const { return loadfactor; }
    Communication::Protocol::ServiceType getServiceType() const { return servicetype; }
    // A connect to it succeeded, or its system is tried afresh.
    void markReachable() { reachable = true; }
    // Not to be tried first (a standby, or a connect that failed).
    void markUnreachable() { reachable = false; }

private:
    friend struct TransportTesting;

    ubxc::basic_string<char> tenant;
    bool updated = false;
    bool usable = true;
    // Marked by the connect sequence of any connection of the location
    // manager, read by the others' choice of where to connect.
    std::atomic<bool> reachable{true};
    bool master = false;
    bool standby = false;
    int32_t connections = 0;
    double loadfactor = 1.0;
    bool topologypart = true;
    Communication::Protocol::ServiceType servicetype = Communication::Protocol::ServiceType_IndexServer;
    VolumeID volumeid = UnknownVolume;
    HostPort m_primaryHostPort;
    ubxc::basic_string<char> m_network_host;
    NameSet m_alternative_hostnames;
    ubxc::basic_string<char> m_networkaddress;
    // The network address was registered with the owner as a name of its
    // own; an address that was already a name (a host list that gives the
    // server's address) stays registered under that name when it changes.
    bool m_networkaddressRegistered = false;
    // Former addresses: still names of the location, but no longer
    // registered with the owner; registered again when they come back.
    NameSet m_formerAddresses;
    mutable Synchronization::impl::SpinLock m_alternative_hostnames_lock;

    void reportNames(HostPortUpdateCallback* callback, bool add, unsigned short port);
};

using LocationPtr = ubxc::smart_ptr<Location>;
using LocationList = ubxc::vector<LocationPtr>;

// "host:port", and " [network host]" when one is set; read under the lock.
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const Location& l);
// The elements separated by ", "; an empty pointer prints "NULL".
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LocationList& list);

}  // namespace KELDOR
