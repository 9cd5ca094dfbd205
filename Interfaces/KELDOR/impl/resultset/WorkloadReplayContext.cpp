// Reading the workload replay figures from the option rows of a reply's
// workload replay context parts, and combining contexts.
#include "Interfaces/KELDOR/impl/resultset/WorkloadReplayContext.hpp"

#include "api/Communication/Protocol/ProtocolCodes.hpp"

namespace KELDOR {

namespace {

using namespace Communication::Protocol;

constexpr int FigureCount = 8;
constexpr int FirstFigureKey = WorkloadReplayContext_CpuTime;
static_assert(WorkloadReplayContext_StatementDependencyWaitTime == FirstFigureKey + FigureCount - 1);

// The bytes of an option's value behind its key and type bytes, from the
// type byte; -1 when the option cannot be stepped over.
long valueLength(const Part& part, unsigned option) {
    switch (part.getInt1(static_cast<int>(option + 1))) {
    case TypeCode_INT: return 4;
    case TypeCode_BIGINT:
    case TypeCode_DOUBLE: return 8;
    case TypeCode_BOOLEAN: return 1;
    case TypeCode_STRING:
    case TypeCode_BSTRING: {
        if (!part.holds(option + 2, 2)) return -1;
        const short length = part.getInt2(static_cast<int>(option + 2));
        return length < 0 ? -1 : 2 + length;
    }
    default: return -1;
    }
}

// The figure of the option at `option`, 0 when its value is cut off. A
// figure typed INT is its 4 bytes; any other is read as the 8-byte integer
// behind the type byte. (Reading an INT as 8 bytes would take in the first
// bytes of the next option.)
int64_t figureAt(const Part& part, unsigned option) {
    const int value = static_cast<int>(option + 2);
    if (part.getInt1(static_cast<int>(option + 1)) == TypeCode_INT)
        return part.holds(option, 6) ? part.getInt4(value) : 0;
    return part.holds(option, 10) ? part.getInt8(value) : 0;
}

// Walks the option rows of one part, storing the figures it carries.
void readFigures(const Part& part, int64_t (&figures)[FigureCount]) {
    const int rows = part.getArgumentCount();
    unsigned position = 0;
    for (int row = 0; row < rows; ++row) {
        if (!part.holds(position, 2)) return;
        const short options = part.getInt2(static_cast<int>(position));
        position += 2;
        for (short i = 0; i < options; ++i) {
            if (!part.holds(position, 2)) return;
            const int key = part.getInt1(static_cast<int>(position));
            if (key >= FirstFigureKey && key < FirstFigureKey + FigureCount)
                figures[key - FirstFigureKey] = figureAt(part, position);
            const long length = valueLength(part, position);
            if (length < 0 || !part.holds(position + 2, static_cast<unsigned long>(length))) return;
            position += 2 + static_cast<unsigned>(length);
        }
    }
}

} // namespace

WorkloadReplayContext& WorkloadReplayContext::operator+=(const WorkloadReplayContext& other) {
    m_cpuTime += other.m_cpuTime;
    m_waitTime += other.m_waitTime;
    m_memoryUsed += other.m_memoryUsed;
    m_networkSendingTime += other.m_networkSendingTime;
    m_networkReceivingTime += other.m_networkReceivingTime;
    m_lockWaitDuration += other.m_lockWaitDuration;
    m_compileTime += other.m_compileTime;
    m_statementDependencyWaitTime += other.m_statementDependencyWaitTime;
    return *this;
}

void WorkloadReplayContext::retrieveWorkloadReplayContext(Communication::Protocol::ReplySegment& segment, bool add) {
    if (segment.isEmpty()) return;
    int64_t figures[FigureCount] = {};
    for (auto part = segment.begin(); !part.atEnd(); ++part) {
        if (part->getPartKind() == PartKind_WorkloadReplayContext) readFigures(*part, figures);
    }
    WorkloadReplayContext read;
    int64_t* fields[FigureCount] = {&read.m_cpuTime,          &read.m_waitTime,
                                    &read.m_memoryUsed,       &read.m_networkSendingTime,
                                    &read.m_networkReceivingTime, &read.m_lockWaitDuration,
                                    &read.m_compileTime,      &read.m_statementDependencyWaitTime};
    for (int i = 0; i < FigureCount; ++i) *fields[i] = figures[i];
    if (add) *this += read;
    else *this = read;
}

} // namespace KELDOR
