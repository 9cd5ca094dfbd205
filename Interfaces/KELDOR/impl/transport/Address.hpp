// One resolved socket address (IPv4 or IPv6) in a single allocation, with
// its numeric, canonical and trace text forms.
#pragma once

#include <cstddef>
#include <sys/socket.h>

#include "ubx/base/utility.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace Network {

// Process-wide network start-up hook; nothing to do on this platform.
void initialize();

// Holds at most one socket address. Not shared between threads.
class Address {
public:
    enum Protocol { PROT_TCPIP = 0, PROT_UDP = 1, PROT_TCPIP6 = 2, PROT_UDP6 = 3, PROT_ANYTCPIP = 4 };

    // Header of the one block that holds it and the socket address bytes.
    struct AddrInfo {
        sockaddr* m_pAddress;
        const char* m_pHostName;
        unsigned long long m_Size;
        Protocol m_Protocol;
        bool m_IsServer;
    };

    // An empty address whose blocks come from `allocator` (may be null
    // until the address is assigned from another).
    explicit Address(ubxc::allocator* allocator = nullptr) : m_pAddr(nullptr), m_allocator(allocator) {}
    // Resolves host and port; resolution failures are thrown (89001, 89002, 89007).
    Address(Protocol protocol, const char* host, unsigned short port, ubxc::allocator* allocator);
    Address(const Address& other);
    Address& operator=(const Address& other);
    ~Address() { clear(); }

    void assign(Protocol protocol, const char* host, const char* service, bool server);
    void assign(Protocol protocol, const sockaddr* address, size_t size);
    void assign(const Address& other);
    void clear();

    bool isEmpty() const { return m_pAddr == nullptr; }
    int getFamily() const;
    unsigned short getPort() const;
    Protocol getProtocol() const { return m_pAddr ? m_pAddr->m_Protocol : PROT_TCPIP; }
    const sockaddr* getSockAddr() const { return m_pAddr ? m_pAddr->m_pAddress : nullptr; }
    size_t getSize() const { return m_pAddr ? static_cast<size_t>(m_pAddr->m_Size) : 0; }

    // Numeric text; the empty string for an empty address.
    void getAddressName(ubxc::basic_string<char>& name) const;
    // What the resolver answers for the address, lower-cased; false when it fails.
    bool getCanonicalName(ubxc::basic_string<char>& hostname) const;
    // "a.b.c.d/port_tcp", "*" for the any-address, "(invalid)" when empty.
    void toStream(ubxc::basic_ostream<char>& os) const;

private:
    AddrInfo* m_pAddr;
    ubxc::allocator* m_allocator;
};

}  // namespace Network
