// Name resolution and text forms of a socket address.
#include "Interfaces/KELDOR/impl/transport/Address.hpp"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/impl/c_locale.hpp"
#include "ubx/ostream.hpp"

namespace Network {

// Resolves a host and service into one IPv4 or IPv6 socket address and renders that address as
// text. The resolving assign asks getaddrinfo, picks one entry and passes its bytes to the raw
// assign, which stores a header and the bytes in a single block. One Address owns that block, so
// copies allocate their own and clear gives it back to the allocator it came from. The numeric and
// trace forms work on the stored bytes alone, while getCanonicalName asks the resolver again.
void initialize() {}

namespace {

// Sets at most three fields and leaves the rest alone, so the caller must zero the structure
// first.
void fillHints(Address::Protocol protocol, addrinfo& hints) {
    switch (protocol) {
    case Address::PROT_TCPIP: hints.ai_socktype = SOCK_STREAM; hints.ai_protocol = IPPROTO_TCP; hints.ai_family = AF_INET; break;
    case Address::PROT_UDP: hints.ai_socktype = SOCK_DGRAM; hints.ai_protocol = IPPROTO_UDP; hints.ai_family = AF_INET; break;
    case Address::PROT_TCPIP6: hints.ai_socktype = SOCK_STREAM; hints.ai_protocol = IPPROTO_TCP; hints.ai_family = AF_INET6; break;
    case Address::PROT_UDP6: hints.ai_socktype = SOCK_DGRAM; hints.ai_protocol = IPPROTO_UDP; hints.ai_family = AF_INET6; break;
    case Address::PROT_ANYTCPIP: hints.ai_socktype = SOCK_STREAM; hints.ai_protocol = IPPROTO_TCP; hints.ai_family = AF_UNSPEC; break;
    default: hints.ai_family = AF_INET; break;
    }
}

// The first result of the wanted family; without one, IPv4 before IPv6.
const addrinfo* chooseResult(const addrinfo* list, int family) {
    if (family != AF_UNSPEC) {
        for (const addrinfo* p = list; p; p = p->ai_next)
            if (p->ai_family == family) return p;
        return nullptr;
    }
    for (const addrinfo* p = list; p; p = p->ai_next)
        if (p->ai_family == AF_INET) return p;
    for (const addrinfo* p = list; p; p = p->ai_next)
        if (p->ai_family == AF_INET6) return p;
    return nullptr;
}

[[noreturn]] void throwLookupError(const char* host, int gairc) {
    // Saved before anything else runs, because the locale switch and the exception code may
    // overwrite errno, which holds the real cause when the resolver reports EAI_SYSTEM.
    const int err = errno;
    const char* shownHost = host ? host : "<local>";
    // The C library's texts in the C locale: the error goes to the trace,
    // whose texts do not follow the application's language.
    const ubxc::impl::CLocaleScope cLocale;
    if (gairc == EAI_SYSTEM) {
        char errtext[1024] = "unknown";
        // This form of strerror_r returns the text, which need not lie in errtext, so the returned
        // pointer is the one to use.
        const char* text = strerror_r(err, errtext, sizeof errtext);
        ubxc::exception e(__FILE__, __LINE__, Network__ERR_NETWORK_HOSTNAME_LOOKUP_SYSTEM_ERROR());
        e << ubxc::msgarg_text("host", shownHost) << ubxc::message_argument<int>("gairc", gairc)
          << ubxc::msgarg_text("gaimsg", gai_strerror(gairc)) << ubxc::message_argument<int>("errno", err)
          << ubxc::msgarg_text("errnomsg", text);
        ubxc::tThrow(e);
    }
    ubxc::exception e(__FILE__, __LINE__, Network__ERR_NETWORK_HOSTNAME_LOOKUP_ERROR());
    e << ubxc::msgarg_text("host", shownHost) << ubxc::message_argument<int>("gairc", gairc)
      << ubxc::msgarg_text("gaimsg", gai_strerror(gairc));
    ubxc::tThrow(e);
}

// Any family other than AF_INET is read as IPv6, so callers sort out other families beforehand.
void formatNumeric(const sockaddr* sa, char* out, size_t size) {
    if (sa->sa_family == AF_INET) {
        // The address is stored in network byte order, so b[0] is the leftmost number whatever the
        // byte order of the host.
        const unsigned char* b = reinterpret_cast<const unsigned char*>(&reinterpret_cast<const sockaddr_in*>(sa)->sin_addr);
        std::snprintf(out, size, "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    } else {
        const unsigned char* b = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr.s6_addr;
        unsigned g[8];
        // Joins two bytes into one group: 0x20 and 0x01 give 0x2001, printed as 2001. Runs of zero
        // groups are not shortened, so ::1 becomes 0:0:0:0:0:0:0:1; the longest text is 39
        // characters and fits the callers' 64 bytes.
        for (int i = 0; i < 8; ++i) g[i] = (unsigned(b[2 * i]) << 8) | b[2 * i + 1];
        std::snprintf(out, size, "%x:%x:%x:%x:%x:%x:%x:%x", g[0], g[1], g[2], g[3], g[4], g[5], g[6], g[7]);
    }
}

}  // namespace

// The pointer must be null before assign runs, since assign ends up in clear, which would
// otherwise free a garbage pointer.
Address::Address(Protocol protocol, const char* host, unsigned short port, ubxc::allocator* allocator)
    : m_pAddr(nullptr), m_allocator(allocator) {
    char service[11];
    std::snprintf(service, sizeof service, "%u", static_cast<unsigned>(port));
    assign(protocol, host, service, false);
}

Address::Address(const Address& other) : m_pAddr(nullptr), m_allocator(other.m_allocator) { assign(other); }

Address& Address::operator=(const Address& other) {
    if (this != &other) assign(other);
    return *this;
}

void Address::assign(Protocol protocol, const char* host, const char* service, bool server) {
    initialize();
    addrinfo hints;
    std::memset(&hints, 0, sizeof hints);
    fillHints(protocol, hints);
    // With a null host this flag asks for the wildcard address, to listen on all interfaces;
    // without it getaddrinfo answers with the loopback address.
    if (host == nullptr && server) hints.ai_flags |= AI_PASSIVE;
    addrinfo* list = nullptr;
    int rc = getaddrinfo(host, service, &hints, &list);
    if (rc != 0) throwLookupError(host, rc);
    const addrinfo* chosen = chooseResult(list, hints.ai_family);
    // The lookup can succeed and still hold no entry of a usable family. The list is freed here
    // because the throw skips the release further down.
    if (chosen == nullptr) {
        freeaddrinfo(list);
        ubxc::exception e(__FILE__, __LINE__, Network__ERR_NETWORK_ADDRESS_FAMILY_NOT_FOUND());
        e << ubxc::msgarg_text("host", host ? host : "<local>");
        ubxc::tThrow(e);
    }
    Protocol stored = protocol;
    // Stores the concrete protocol in place of PROT_ANYTCPIP, so that getProtocol tells the family
    // chosen and toStream finds its _tcp suffix.
    if (protocol == PROT_ANYTCPIP) stored = chosen->ai_family == AF_INET ? PROT_TCPIP : PROT_TCPIP6;
    // Allocating the block may throw, and the resolver's list has to be released on that path too.
    try {
        assign(stored, chosen->ai_addr, chosen->ai_addrlen);
    } catch (...) {
        freeaddrinfo(list);
        throw;
    }
    freeaddrinfo(list);
    // Must follow the raw assign, which resets the flag to false in the new block.
    m_pAddr->m_IsServer = server;
}

void Address::assign(Protocol protocol, const sockaddr* address, size_t size) {
    ubxc::allocator& a = m_allocator ? *m_allocator : ubxc::allocator::internal_global_allocator();
    // One allocation holds the header and, directly behind it, the address bytes, so a single
    // deallocate releases both.
    AddrInfo* block = static_cast<AddrInfo*>(a.allocate(sizeof(AddrInfo) + size));
    block->m_pAddress = reinterpret_cast<sockaddr*>(block + 1);
    block->m_pHostName = nullptr;
    block->m_Size = size;
    block->m_Protocol = protocol;
    block->m_IsServer = false;
    std::memcpy(block->m_pAddress, address, size);
    // The old block goes only after the new one is filled. A failed allocation therefore leaves
    // the previous address intact, and the source bytes may even lie in the old block.
    clear();
    m_allocator = &a;
    m_pAddr = block;
}

void Address::assign(const Address& other) {
    if (other.m_pAddr == nullptr) {
        clear();
        return;
    }
    size_t total = sizeof(AddrInfo) + static_cast<size_t>(other.m_pAddr->m_Size);
    // A non-empty source has an allocator, because both places that set m_pAddr also set
    // m_allocator. The copy adopts that allocator.
    AddrInfo* block = static_cast<AddrInfo*>(other.m_allocator->allocate(total));
    std::memcpy(block, other.m_pAddr, total);
    // The copied header still points into the other object's block, so the pointer is redirected
    // to the bytes behind this header.
    block->m_pAddress = reinterpret_cast<sockaddr*>(block + 1);
    // Runs before m_allocator changes, since the old block must return to the allocator that
    // supplied it.
    clear();
    m_pAddr = block;
    m_allocator = other.m_allocator;
}

void Address::clear() {
    if (m_pAddr != nullptr) {
        m_allocator->deallocate(m_pAddr);
        m_pAddr = nullptr;
    }
}

// Answers 0 for an empty address, which sends getPort to its default branch before it touches
// m_pAddr.
int Address::getFamily() const { return m_pAddr ? m_pAddr->m_pAddress->sa_family : 0; }

unsigned short Address::getPort() const {
    switch (getFamily()) {
    case AF_INET: return ntohs(reinterpret_cast<const sockaddr_in*>(m_pAddr->m_pAddress)->sin_port);
    case AF_INET6: return ntohs(reinterpret_cast<const sockaddr_in6*>(m_pAddr->m_pAddress)->sin6_port);
    default: return 0;
    }
}

void Address::getAddressName(ubxc::basic_string<char>& name) const {
    if (m_pAddr == nullptr) {
        name.clear();
        return;
    }
    int family = getFamily();
    if (family != AF_INET && family != AF_INET6) return;
    char text[64];
    formatNumeric(m_pAddr->m_pAddress, text, sizeof text);
    name = text;
}

bool Address::getCanonicalName(ubxc::basic_string<char>& hostname) const {
    if (m_pAddr == nullptr) return false;
    char host[1025];
    if (getnameinfo(m_pAddr->m_pAddress, static_cast<socklen_t>(m_pAddr->m_Size), host, sizeof host, nullptr, 0, 0) != 0)
        return false;
    // Lowers ASCII letters by hand, so the result does not depend on the current locale.
    for (char* p = host; *p; ++p)
        if (*p >= 'A' && *p <= 'Z') *p = static_cast<char>(*p - 'A' + 'a');
    hostname = host;
    return true;
}

void Address::toStream(ubxc::basic_ostream<char>& os) const {
    if (m_pAddr == nullptr) {
        os << "(invalid)";
        return;
    }
    const sockaddr* sa = m_pAddr->m_pAddress;
    bool any;
    if (sa->sa_family == AF_INET) {
        any = reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr == 0;
    } else if (sa->sa_family == AF_INET6) {
        static const in6_addr zero = IN6ADDR_ANY_INIT;
        any = std::memcmp(&reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, &zero, sizeof zero) == 0;
    } else {
        return;
    }
    char text[64] = "*";
    if (!any) formatNumeric(sa, text, sizeof text);
    const char* suffix = "_???";
    switch (m_pAddr->m_Protocol) {
    case PROT_TCPIP: case PROT_TCPIP6: suffix = "_tcp"; break;
    case PROT_UDP: case PROT_UDP6: suffix = "_udp"; break;
    default: break;
    }
    os << text << "/" << static_cast<unsigned>(getPort()) << suffix;
}

}  // namespace Network
