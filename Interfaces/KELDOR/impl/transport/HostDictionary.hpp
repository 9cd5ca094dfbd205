// Groups the names of one server host: lower-cased host name to host id.
#pragma once

#include "ubx/ext/map.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// No lock of its own: the location manager serialises every call.
class HostDictionary {
public:
    static constexpr unsigned UnknownHost = 0xFFFFFFFFu;

    explicit HostDictionary(ubxc::allocator& allocator) : hosts(allocator) {}

    // Gives a name not yet known the next id; a known name keeps its id.
    void addHost(const ubxc::basic_string<char>& name);
    // Enters a further name for an existing id; a known name is never changed.
    void addHostnameOfTopology(unsigned id, const ubxc::basic_string<char>& name);
    unsigned getHostID(const ubxc::basic_string<char>& name) const;
    void dumpHostMap(ubxc::basic_ostream<char>& os) const;

private:
    unsigned hostIdCounter = 0;
    ubxc::map<ubxc::basic_string<char>, unsigned> hosts;
};

}  // namespace KELDOR
