// The server's ids of a prepared statement and of a result set, each with
// the client connection id of the physical connection that holds it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

struct StatementID {
    unsigned char m_statementid[8] = {};
    int32_t m_cstamp = 0;
};

// "STATEMENT[" 16 upper-case hex digits ":" stamp "] ".
ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const StatementID& id);

// 8 id bytes as 16 upper-case hexadecimal digits in storage order.
struct traceidbytes {
    const unsigned char (&bytes)[8];
};

inline ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const traceidbytes& v) {
    static const char digits[] = "0123456789ABCDEF";
    char hex[17];
    for (int i = 0; i < 8; ++i) {
        hex[2 * i] = digits[v.bytes[i] >> 4];
        hex[2 * i + 1] = digits[v.bytes[i] & 0x0F];
    }
    hex[16] = '\0';
    return s << hex;
}

}  // namespace KELDOR
