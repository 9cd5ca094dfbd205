// The server's id of one LOB value: 8 locator bytes and the client
// connection id of the physical connection that delivered them.
#pragma once

#include <cstdint>
#include <cstring>

#include "ubx/iosfwd.hpp"

namespace KELDOR {

struct LocatorID {
    LocatorID() = default;
    LocatorID(const unsigned char* id, int32_t clientconnectionid) : m_clientconnectionid(clientconnectionid) {
        std::memcpy(m_locatorid, id, sizeof m_locatorid);
    }

    // All 8 id bytes are zero; the client connection id is not looked at.
    bool isNil() const {
        static const unsigned char zero[8] = {};
        return std::memcmp(m_locatorid, zero, sizeof m_locatorid) == 0;
    }
    bool sameId(const LocatorID& other) const {
        return std::memcmp(m_locatorid, other.m_locatorid, sizeof m_locatorid) == 0;
    }
    bool operator==(const LocatorID& other) const {
        return sameId(other) && m_clientconnectionid == other.m_clientconnectionid;
    }
    bool operator!=(const LocatorID& other) const { return !(*this == other); }

    unsigned char m_locatorid[8] = {};
    int32_t m_clientconnectionid = 0;
};

// "LOCATOR[<24 hex digits>:<client connection id>]".
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& os, const LocatorID& id);

}  // namespace KELDOR
