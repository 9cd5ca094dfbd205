// Host dictionary: names of one host share one id; entries are only added.
#include "Interfaces/KELDOR/impl/transport/HostDictionary.hpp"

#include "Interfaces/KELDOR/impl/transport/Location.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

// Maps host names to numeric ids so that several names of one host can be recognised by their
// common id. One method draws a new id from a counter, the other ties a further name to an id that
// the caller already has. Names are lower-cased before they reach the map, for insertion as for
// lookup; otherwise "DB1" and "db1" would be two hosts.
ubxc::basic_string<char> lowered(const ubxc::basic_string<char>& name, ubxc::allocator& allocator) {
    ubxc::basic_string<char> copy(name.c_str(), name.size(), allocator);
    lowerBytes(copy);
    return copy;
}

}  // namespace

void HostDictionary::addHost(const ubxc::basic_string<char>& name) {
    ubxc::basic_string<char> key = lowered(name, hosts.get_allocator());
    if (hosts.count(key)) return;
    // Counted up before use, so the first id is 1. A known name has already returned and uses up
    // no number.
    ++hostIdCounter;
    hosts.insert(key, hostIdCounter);
}

void HostDictionary::addHostnameOfTopology(unsigned id, const ubxc::basic_string<char>& name) {
    ubxc::basic_string<char> key = lowered(name, hosts.get_allocator());
    if (hosts.count(key)) return;
    hosts.insert(key, id);
}

unsigned HostDictionary::getHostID(const ubxc::basic_string<char>& name) const {
    auto it = hosts.find(lowered(name, hosts.get_allocator()));
    return it == hosts.end() ? UnknownHost : it->second;
}

void HostDictionary::dumpHostMap(ubxc::basic_ostream<char>& os) const {
    os << "HostDictionary map:" << ubxc::endl;
    for (auto it = hosts.begin(); it != hosts.end(); ++it)
        os << "    " << it->first.c_str() << " maps to " << it->second << ubxc::endl;
}

}  // namespace KELDOR
