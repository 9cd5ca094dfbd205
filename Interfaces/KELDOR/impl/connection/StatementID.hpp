// The server's ids of a prepared statement and of a result set, each with
// the client connection id of the physical connection that holds it.
#pragma once

#include <cstdint>
#include <cstring>

#include "Interfaces/KELDOR/impl/connection/ResultSetID.hpp"

namespace KELDOR {

struct StatementID {
    unsigned char m_statementid[8] = {};
    int32_t m_cstamp = 0;
};

}  // namespace KELDOR
