// The server's ids of a prepared statement and of a result set, each with
// the client connection id of the physical connection that holds it.
#pragma once

#include <cstdint>
#include <cstring>

namespace KELDOR {

struct StatementID {
    unsigned char m_statementid[8] = {};
    int32_t m_cstamp = 0;
};

struct ResultSetID {
    unsigned char m_resultsetid[8] = {};
    int32_t m_cstamp = 0;
    // By the id bytes as unsigned bytes, then by the stamp.
    bool operator<(const ResultSetID& other) const {
        const int c = std::memcmp(m_resultsetid, other.m_resultsetid, sizeof m_resultsetid);
        return c != 0 ? c < 0 : m_cstamp < other.m_cstamp;
    }
};

}  // namespace KELDOR
