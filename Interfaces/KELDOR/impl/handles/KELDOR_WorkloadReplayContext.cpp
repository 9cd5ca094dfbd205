// The exported workload replay handle: a read-only view of the figures a
// statement, result set or table reader keeps; 0 without them.
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"

#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementHandleSupport.hpp"
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"

using KELDOR::handles::isNull;

namespace {
// A figure of the handle's context; 0 for a null handle or one without.
template <class Figure>
int64_t workloadFigure(const KELDOR_WorkloadReplayContext* handle, Figure figure) {
    if (isNull(handle) || handle->m_workloadReplayContext == nullptr) return 0;
    return (handle->m_workloadReplayContext->*figure)();
}
}  // namespace

int64_t KELDOR_WorkloadReplayContext::getCpuTime() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getCpuTime);
}
int64_t KELDOR_WorkloadReplayContext::getWaitTime() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getWaitTime);
}
int64_t KELDOR_WorkloadReplayContext::getMemoryUsed() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getMemoryUsed);
}
int64_t KELDOR_WorkloadReplayContext::getNetworkSendingTime() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getNetworkSendingTime);
}
int64_t KELDOR_WorkloadReplayContext::getNetworkReceivingTime() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getNetworkReceivingTime);
}
int64_t KELDOR_WorkloadReplayContext::getLockWaitDuration() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getLockWaitDuration);
}
int64_t KELDOR_WorkloadReplayContext::getCompileTime() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getCompileTime);
}
int64_t KELDOR_WorkloadReplayContext::getStatementDependencyWaitTime() {
    return workloadFigure(this, &KELDOR::WorkloadReplayContext::getStatementDependencyWaitTime);
}

// The view is read-only towards the application, but clearing the figures
// is the one change it may ask for.
void KELDOR_WorkloadReplayContext::clear() {
    if (isNull(this) || m_workloadReplayContext == nullptr) return;
    const_cast<KELDOR::WorkloadReplayContext*>(m_workloadReplayContext)->clear();
}

namespace KELDOR::handles {

KELDOR_WorkloadReplayContext* makeWorkloadReplayHandle(ubxc::allocator& allocator, ConnectionItem& owner,
                                                       const WorkloadReplayContext* context) {
    KELDOR_WorkloadReplayContext* handle =
        makeHandle<KELDOR_WorkloadReplayContext>(allocator, [](KELDOR_WorkloadReplayContext&) { return true; });
    if (handle == nullptr) {
        owner.applicationCheckError().addMemoryAllocationFailed(1);
        return nullptr;
    }
    handle->m_workloadReplayContext = context;
    return handle;
}

}  // namespace KELDOR::handles
