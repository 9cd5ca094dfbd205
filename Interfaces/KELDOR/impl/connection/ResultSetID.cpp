// The trace forms of a result set id and a statement id.
#include "Interfaces/KELDOR/impl/connection/StatementID.hpp"

#include "ubx/ostream.hpp"

namespace KELDOR {

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const ResultSetID& id) {
    return s << "RESULT[" << traceidbytes{id.m_resultsetid} << ":" << id.m_cstamp << "]";
}

ubxc::basic_ostream<char>& operator<<(ubxc::basic_ostream<char>& s, const StatementID& id) {
    return s << "STATEMENT[" << traceidbytes{id.m_statementid} << ":" << id.m_cstamp << "] ";
}

}  // namespace KELDOR
