// The trace form of a LOB locator.
#include "Interfaces/KELDOR/impl/lob/LocatorID.hpp"

#include "ubx/ostream.hpp"

namespace KELDOR {

// The connection id appears twice: as the last eight hex digits and, after the colon, as a number.
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LocatorID& id) {
    static const char digits[] = "0123456789ABCDEF";
    char text[25];
    unsigned char bytes[12];
    std::memcpy(bytes, id.m_locatorid, 8);
    const uint32_t cid = static_cast<uint32_t>(id.m_clientconnectionid);
    // Shifts fix the order as lowest byte first on every host: id 258 becomes 02010000.
    for (int i = 0; i < 4; ++i) bytes[8 + i] = static_cast<unsigned char>(cid >> (8 * i));
    for (int i = 0; i < 12; ++i) {
        text[2 * i] = digits[bytes[i] >> 4];
        text[2 * i + 1] = digits[bytes[i] & 0xF];
    }
    // Streaming text as a C string needs this terminator.
    text[24] = '\0';
    return os << "LOCATOR[" << text << ":" << id.m_clientconnectionid << "]";
}

}  // namespace KELDOR
