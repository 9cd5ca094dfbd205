// Test-only access to a statement's state where a test needs a state that
// no execution in the test produces.
#pragma once

#include "Interfaces/KELDOR/impl/statement/Statement.hpp"

namespace KELDOR {

struct StatementTesting {
    // The figures getWorkloadReplayContext reports, to be filled directly.
    static WorkloadReplayContext& workloadReplayContext(Statement& s) { return s.m_workloadReplayContext; }
};

}  // namespace KELDOR
