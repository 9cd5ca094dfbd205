// The server's id of one result set (cursor), paired with the client
// connection id of the physical connection that received it.
#pragma once

#include <cstdint>
#include <cstring>

#include "ubx/iosfwd.hpp"

namespace Communication::Protocol {
using ResultSetIDType = unsigned char[8];
}

namespace KELDOR {

// A value type; copyable and ordered. The eight id bytes are never
// interpreted, only compared. An id is valid only on the physical
// connection it came from: after a reconnect that replaced that physical
// connection it is stale (Connection::isValidForConnection).
struct ResultSetID {
    ResultSetID() = default;
    // The nil id (eight zero bytes) of the given client connection.
    explicit ResultSetID(int cstamp) : m_cstamp(cstamp) {}
    ResultSetID(const Communication::Protocol::ResultSetIDType& id, int cstamp) : m_cstamp(cstamp) {
        std::memcpy(m_resultsetid, id, sizeof m_resultsetid);
    }

    const unsigned char* data() const { return m_resultsetid; }
    const Communication::Protocol::ResultSetIDType& id() const { return m_resultsetid; }
    int32_t getClientConnectionID() const { return m_cstamp; }
    void setClientConnectionID(int32_t cstamp) { m_cstamp = cstamp; }
    bool isNil() const {
        static const unsigned char zero[8] = {};
        return std::memcmp(m_resultsetid, zero, sizeof zero) == 0;
    }

    // By the id bytes as unsigned bytes from the first, then by the
    // client connection id; the maps of result set ids rest on it.
    bool operator<(const ResultSetID& other) const {
        const int c = std::memcmp(m_resultsetid, other.m_resultsetid, sizeof m_resultsetid);
        return c != 0 ? c < 0 : m_cstamp < other.m_cstamp;
    }
    bool operator==(const ResultSetID& other) const {
        return m_cstamp == other.m_cstamp && std::memcmp(m_resultsetid, other.m_resultsetid, sizeof m_resultsetid) == 0;
    }

    unsigned char m_resultsetid[8] = {};
    int32_t m_cstamp = 0;
};

// Trace form: RESULT[<16 upper-case hex digits>:<client connection id>].
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const ResultSetID& id);

}  // namespace KELDOR
