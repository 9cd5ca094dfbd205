// The resource figures the server returns with a reply while a workload is
// captured for replay, held per statement, result set or batch.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/Segment.hpp"

namespace KELDOR {

class WorkloadReplayContext {
public:
    WorkloadReplayContext() = default;
    WorkloadReplayContext(const WorkloadReplayContext&) = default;
    WorkloadReplayContext& operator=(const WorkloadReplayContext&) = default;

    void clear() { *this = WorkloadReplayContext(); }
    WorkloadReplayContext& operator+=(const WorkloadReplayContext& other);

    // Reads the figures of one reply segment: adds them to these (add) or
    // replaces these by them, a figure the segment lacks counting as 0. An
    // empty segment changes nothing.
    void retrieveWorkloadReplayContext(Communication::Protocol::ReplySegment& segment, bool add);

    int64_t getCpuTime() const { return m_cpuTime; }
    int64_t getWaitTime() const { return m_waitTime; }
    int64_t getMemoryUsed() const { return m_memoryUsed; }
    int64_t getNetworkSendingTime() const { return m_networkSendingTime; }
    int64_t getNetworkReceivingTime() const { return m_networkReceivingTime; }
    int64_t getLockWaitDuration() const { return m_lockWaitDuration; }
    int64_t getCompileTime() const { return m_compileTime; }
    int64_t getStatementDependencyWaitTime() const { return m_statementDependencyWaitTime; }

private:
    // Sets figures directly for the tests of this folder.
    friend struct WorkloadReplayContextTesting;

    int64_t m_cpuTime = 0;
    int64_t m_waitTime = 0;
    int64_t m_memoryUsed = 0;
    int64_t m_networkSendingTime = 0;
    int64_t m_networkReceivingTime = 0;
    int64_t m_lockWaitDuration = 0;
    int64_t m_compileTime = 0;
    int64_t m_statementDependencyWaitTime = 0;
};

} // namespace KELDOR
