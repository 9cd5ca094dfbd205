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
