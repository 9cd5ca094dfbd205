// Test-only access to the figures of a workload replay context: sets them
// directly, where a test needs a context that no reply produced.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"

namespace KELDOR {

struct WorkloadReplayContextTesting {
    // Every figure, in declaration order, from `first` on, one more each.
    static void fill(WorkloadReplayContext& c, int64_t first) {
        c.m_cpuTime = first;
        c.m_waitTime = first + 1;
        c.m_memoryUsed = first + 2;
        c.m_networkSendingTime = first + 3;
        c.m_networkReceivingTime = first + 4;
        c.m_lockWaitDuration = first + 5;
        c.m_compileTime = first + 6;
        c.m_statementDependencyWaitTime = first + 7;
    }
};

}  // namespace KELDOR
