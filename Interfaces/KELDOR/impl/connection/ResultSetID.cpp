// The trace form of a result set id.
#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"

#include "ubx/ostream.hpp"

namespace KELDOR {

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const ResultSetID& id) {
    static const char digits[] = "0123456789ABCDEF";
    char hex[2 * sizeof id.m_resultsetid + 1];
    for (std::size_t i = 0; i < sizeof id.m_resultsetid; ++i) {
        hex[2 * i] = digits[id.m_resultsetid[i] >> 4];
        hex[2 * i + 1] = digits[id.m_resultsetid[i] & 0x0F];
    }
    hex[sizeof hex - 1] = '\0';
    return s << "RESULT[" << hex << ":" << id.m_cstamp << "]";
}

}  // namespace KELDOR
