// The resource figures the server reported for a statement, result set or
// table reader while a workload is captured for replay.
#pragma once

#include <stdint.h>

#include "KELDOR_Api.hpp"

namespace KELDOR {
class WorkloadReplayContext;
}  // namespace KELDOR

// Read-only view; 0 for every figure when it has no context.
class KELDOR_API KELDOR_WorkloadReplayContext {
public:
    KELDOR_WorkloadReplayContext() : m_workloadReplayContext(0) {}

    int64_t getCpuTime();
    int64_t getWaitTime();
    int64_t getMemoryUsed();
    int64_t getNetworkSendingTime();
    int64_t getNetworkReceivingTime();
    int64_t getLockWaitDuration();
    int64_t getCompileTime();
    int64_t getStatementDependencyWaitTime();
    void clear();

    const KELDOR::WorkloadReplayContext* m_workloadReplayContext;
};
