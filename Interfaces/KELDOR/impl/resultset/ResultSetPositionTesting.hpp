// Test-only access to a result set's position, for the tests of a read at
// a position no navigation in the test reaches.
#pragma once

#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"

namespace KELDOR {

struct ResultSetPositionTesting {
    static void setPositionState(ResultSet& rs, ResultSet::PositionState state) { rs.m_positionstate = state; }
};

}  // namespace KELDOR
