// Locations: construction from a connect string, a topology row or a
// server name; topology updates; the names under which an endpoint is known.
#include "Interfaces/KELDOR/impl/transport/Location.hpp"

#include <cstdio>
#include <cstring>
#include <sys/utsname.h>

#include "Grundix/StringFunctions.hpp"
#include "Interfaces/KELDOR/impl/runtime/SpinGuard.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

namespace {

// Keeps the port of one server endpoint and the names under which it is known, and tells the owner
// through a callback which names come and go. A location starts from a connect string, a topology
// row or a server name. Later a topology row can rename it, a connect string's host can lend it
// further names, and the peer address is followed as it changes. The set of alternative names is
// what target checks search and what reports to the owner walk, so each change has to keep set,
// address flag and former addresses in step.
bool sameBytes(const ubxc::basic_string<char>& s, const void* bytes, size_t length) {
    return s.size() == length && (length == 0 || std::memcmp(s.c_str(), bytes, length) == 0);
}

void appendAscii(EncodedString& target, const ubxc::basic_string<char>& text) {
    target.set(text.c_str(), static_cast<long long>(text.size()), KELDOR_StringEncodingType::Ascii);
}

}  // namespace

// Host names compare without case in ASCII only: the C library's tolower
// follows the locale (a Turkish one lowers 'I' to a byte outside ASCII), and
// a name so changed no longer resolves.
void lowerBytes(ubxc::basic_string<char>& s) {
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') s[i] = static_cast<char>(s[i] - 'A' + 'a');
}

// The port decides first, so port 1 with host "z" sorts before port 2 with "a". With equal bytes
// over the common length the shorter host comes first, "db1" before "db10"; without that last step
// a map would take the two for one key.
bool HostPort::operator<(const HostPort& o) const {
    if (port != o.port) return port < o.port;
    size_t n = host.size() < o.host.size() ? host.size() : o.host.size();
    int c = n ? std::memcmp(host.c_str(), o.host.c_str(), n) : 0;
    if (c != 0) return c < 0;
    return host.size() < o.host.size();
}

void HostPort::appendPortIfNotEmpty(EncodedString& connectString) const {
    if (port == 0) return;
    // The longest text, ":65535", needs 7 bytes with its terminating zero, so nothing is cut off
    // and n is the true length.
    char text[20];
    int n = std::snprintf(text, sizeof text, ":%d", static_cast<int>(port));
    connectString.append(text, KELDOR_StringEncodingType::Ascii, n);
}

// The volume id stays UnknownVolume, which updateFromInitial requires of the location it takes
// names from. Without a callback no name is reported here.
Location::Location(const char* namebegin, const char* nameend, unsigned short port, ubxc::allocator& allocator)
    : tenant(allocator), m_primaryHostPort(namebegin, nameend, port, allocator), m_network_host(allocator),
      m_alternative_hostnames(allocator), m_networkaddress(allocator), m_formerAddresses(allocator) {
    // Lower-cased before it is copied, so that primary host, network host and name set hold the
    // same spelling.
    m_primaryHostPort.lowerHostName();
    m_network_host = m_primaryHostPort.host;
    m_alternative_hostnames.insert(m_primaryHostPort.host);
}

Location::Location(VolumeID volumeid_, const unsigned char* namebegin, const unsigned char* nameend,
                   unsigned short port_, const unsigned char* tenantbegin, const unsigned char* tenantend,
                   bool master_, bool standby_, double loadfactor_, Communication::Protocol::ServiceType servicetype_,
                   HostPortUpdateCallback* callback, ubxc::allocator& allocator)
    : tenant(reinterpret_cast<const char*>(tenantbegin), reinterpret_cast<const char*>(tenantend), allocator),
      master(master_), standby(standby_), loadfactor(loadfactor_), servicetype(servicetype_), volumeid(volumeid_),
      m_primaryHostPort(reinterpret_cast<const char*>(namebegin), reinterpret_cast<const char*>(nameend), port_,
                        allocator),
      m_network_host(allocator), m_alternative_hostnames(allocator), m_networkaddress(allocator), m_formerAddresses(allocator) {
    m_primaryHostPort.lowerHostName();
    m_network_host = m_primaryHostPort.host;
    m_alternative_hostnames.insert(m_primaryHostPort.host);
    // Has to run before the report, or the owner would not hear of the local names it may add.
    checkLocalHost();
    reportNames(callback, true, port_);
}

// The port stays 0, so connect strings get no ":port", and the network host stays empty, so
// connects use the primary host. A null buffer leaves the host name empty. The second parameter is
// not used.
Location::Location(const EncodedString& servername, const EncodedString&, ubxc::allocator& allocator)
    : tenant(allocator), master(true), topologypart(false), m_primaryHostPort(allocator), m_network_host(allocator),
      m_alternative_hostnames(allocator), m_networkaddress(allocator), m_formerAddresses(allocator) {
    const char* name = servername.buffer();
    if (name != nullptr) m_primaryHostPort.host.assign(name, std::strlen(name));
    m_primaryHostPort.lowerHostName();
    m_alternative_hostnames.insert(m_primaryHostPort.host);
    checkLocalHost();
}

// The port is a parameter because a rename reports the old names under the old port and the new
// ones under the new. The callback must not be null, and the updating methods call this with the
// lock held.
void Location::reportNames(HostPortUpdateCallback* callback, bool add, unsigned short port) {
    for (NameSet::const_iterator it = m_alternative_hostnames.begin(); it != m_alternative_hostnames.end(); ++it) {
        HostPort hp(*it, port, m_primaryHostPort.getAllocator());
        if (add) callback->addHost(hp);
        else callback->removeHost(hp);
    }
}

// Copies while the guard is alive; a returned reference could be read after the lock is gone,
// while a topology row assigns the name.
ubxc::basic_string<char> Location::copyHostNameUsedForConnect(ubxc::allocator& allocator) const {
    SpinGuard guard(m_alternative_hostnames_lock);
    const ubxc::basic_string<char>& name = getHostNameUsedForConnect();
    return ubxc::basic_string<char>(name.c_str(), name.size(), allocator);
}

void Location::getPrimaryNetworkHost(EncodedString& connectString) const {
    SpinGuard guard(m_alternative_hostnames_lock);
    appendAscii(connectString, getHostNameUsedForConnect());
    m_primaryHostPort.appendPortIfNotEmpty(connectString);
}

void Location::copyNames(Names& names) const {
    SpinGuard guard(m_alternative_hostnames_lock);
    names.host.assign(m_primaryHostPort.host.c_str(), m_primaryHostPort.host.size());
    names.networkHost.assign(m_network_host.c_str(), m_network_host.size());
    names.networkAddress.assign(m_networkaddress.c_str(), m_networkaddress.size());
    names.port = m_primaryHostPort.port;
    names.master = master;
}

void Location::getPrimaryLocationString(EncodedString& connectString) const {
    SpinGuard guard(m_alternative_hostnames_lock);
    appendAscii(connectString, m_primaryHostPort.host);
    m_primaryHostPort.appendPortIfNotEmpty(connectString);
}

// Asked by connects outside the location manager's lock: the names are
// read under the lock that a topology row holds while it renames them.
bool Location::isSameTarget(const HostPort& hostport) {
    SpinGuard guard(m_alternative_hostnames_lock);
    // The same host with another port is another target. The primary host is stored in lower case
    // and compared by bytes, so "DB1" does not match "db1".
    if (hostport.port != m_primaryHostPort.port) return false;
    if (hostport.host == m_primaryHostPort.host || hostport.host == m_network_host) return true;
    return m_alternative_hostnames.count(hostport.host) != 0;
}

bool Location::update(const unsigned char* host, int hostlength, int port_, const unsigned char* tenant_,
                      int tenantlength, bool master_, bool standby_, double loadfactor_,
                      Communication::Protocol::ServiceType serviceType_, HostPortUpdateCallback* callback) {
    SpinGuard guard(m_alternative_hostnames_lock);
    const unsigned short newPort = static_cast<unsigned short>(port_);
    // A negative length counts as empty; cast directly it would become a huge size_t.
    const size_t hostBytes = hostlength > 0 ? static_cast<size_t>(hostlength) : 0;
    const size_t tenantBytes = tenantlength > 0 ? static_cast<size_t>(tenantlength) : 0;
    if (sameBytes(m_primaryHostPort.host, host, hostBytes) && sameBytes(tenant, tenant_, tenantBytes) &&
        master_ == master && loadfactor_ == loadfactor && port_ == static_cast<int>(m_primaryHostPort.port))
        return false;
    tenant.assign(reinterpret_cast<const char*>(tenant_), tenantBytes);
    loadfactor = loadfactor_;
    master = master_;
    standby = standby_;
    servicetype = serviceType_;
    ubxc::basic_string<char> lowered(reinterpret_cast<const char*>(host), hostBytes, tenant.get_allocator());
    lowerBytes(lowered);
    // A row that changes only tenant, master flag, load factor or the case of the host, such as
    // "DB1" for "db1", ends here. Going on would drop the peer address and the names taken from a
    // connect string.
    if (lowered == m_primaryHostPort.host && newPort == m_primaryHostPort.port) {
        m_primaryHostPort.port = newPort;
        return true;
    }
    // Must come before the set is cleared and the port changes: the report walks this set, and the
    // owner knows the names under the old port.
    reportNames(callback, false, m_primaryHostPort.port);
    m_alternative_hostnames.clear();
    m_primaryHostPort.host = lowered;
    m_alternative_hostnames.insert(m_primaryHostPort.host);
    // Forgets the old host's address. Otherwise the same address arriving again would be taken as
    // unchanged by updateNetworkAddress and would not be put back into the names.
    m_networkaddress.clear();
    m_networkaddressRegistered = false;
    m_formerAddresses.clear();
    m_network_host = m_primaryHostPort.host;
    // The set now holds just the new host. newPort is passed because the member still has the old
    // port.
    reportNames(callback, true, newPort);
    m_primaryHostPort.port = newPort;
    return true;
}

void Location::updateFromInitial(const Location& l, HostPortUpdateCallback* callback) {
    // Names are taken only from a location without a volume id, as one built from a connect string
    // is.
    if (l.volumeid != UnknownVolume) return;
    SpinGuard guard(m_alternative_hostnames_lock);
    // From now on connects use the name given by the source, while the primary host keeps its own.
    m_network_host = l.m_primaryHostPort.host;
    // A name of the host list is one of the location's own names, also when
    // it is or was a peer address.
    for (NameSet::const_iterator it = l.m_alternative_hostnames.begin(); it != l.m_alternative_hostnames.end(); ++it) {
        m_alternative_hostnames.insert(*it);
        m_formerAddresses.erase(*it);
    }
    // The address is now a name in its own right. With the flag false, a later change of address
    // does not remove it from the owner.
    if (l.m_alternative_hostnames.count(m_networkaddress) != 0) m_networkaddressRegistered = false;
    // Reports the whole set, including names reported before, so the callback has to accept
    // repeats.
    if (callback != nullptr) reportNames(callback, true, m_primaryHostPort.port);
}

void Location::updateNetworkAddress(const ubxc::basic_string<char>& networkaddress, HostPortUpdateCallback* callback) {
    SpinGuard guard(m_alternative_hostnames_lock);
    if (networkaddress == m_networkaddress) return;
    ubxc::allocator& a = m_primaryHostPort.getAllocator();
    // The old address is withdrawn from the owner but stays in the name set, so isSameTarget still
    // matches it. It is noted as a former address so that its return can be told from a name known
    // all along.
    if (m_networkaddressRegistered && m_alternative_hostnames.count(m_networkaddress) != 0) {
        m_formerAddresses.insert(m_networkaddress);
        callback->removeHost(HostPort(m_networkaddress, m_primaryHostPort.port, a));
    }
    m_networkaddress = networkaddress;
    const bool newName = m_alternative_hostnames.insert(networkaddress).second;
    // Going from address A to B and back to A, the insert finds A already present, but erase finds
    // it among the former addresses, so it is registered again. A host name that was there from
    // the start is in neither case: the flag stays false and the owner is not called.
    m_networkaddressRegistered = newName || m_formerAddresses.erase(networkaddress) != 0;
    if (m_networkaddressRegistered) callback->addHost(HostPort(networkaddress, m_primaryHostPort.port, a));
}

// Appends to what fill_str already holds. The ";" goes before each name but the first, so none
// trails and an empty set adds nothing.
void Location::getAlternativeHostNames(ubxc::basic_string<char>& fill_str) const {
    bool first = true;
    for (NameSet::const_iterator it = m_alternative_hostnames.begin(); it != m_alternative_hostnames.end(); ++it) {
        if (!first) fill_str.append(";");
        fill_str.append(it->c_str(), it->size());
        first = false;
    }
}

void Location::checkLocalHost() {
    utsname names;
    if (uname(&names) != 0) return;
    // Compares the whole node name without case, so a short host name does not match a node name
    // that carries a domain. When uname fails, the names stay as they are.
    if (Grundix::strcasecmp(names.nodename, m_primaryHostPort.host.c_str()) != 0) return;
    ubxc::allocator& a = m_primaryHostPort.getAllocator();
    m_alternative_hostnames.insert(ubxc::basic_string<char>("localhost", a));
    m_alternative_hostnames.insert(ubxc::basic_string<char>("127.0.0.1", a));
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const Location& l) {
    // Prints from a copy, so the spin lock is released before the stream is written to.
    Location::Names names(l.getPrimaryHostPort().getAllocator());
    l.copyNames(names);
    os << names.host.c_str() << ":" << static_cast<unsigned>(names.port);
    if (!names.networkHost.empty()) os << " [" << names.networkHost.c_str() << "]";
    return os;
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LocationList& list) {
    for (size_t i = 0; i < list.size(); ++i) {
        if (i) os << ", ";
        if (list[i]) os << *list[i];
        else os << "NULL";
    }
    return os;
}

}  // namespace KELDOR
