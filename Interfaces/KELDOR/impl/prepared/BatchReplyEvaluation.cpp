// The reply to one Execute request of an array execution: the row statuses
// of the request's rows from the RowsAffected part, the check that the
// server counted every row sent, and the write-LOB exchange for LOB data
// that the request could not hold.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowsAffectedStatuses.hpp"

namespace KELDOR {

KELDOR_Retcode PreparedStatement::evalBatchReply(ReplyPacket& replypacket, long long inputcursor,
                                                 long long firstrecord, bool lobtruncated,
                                                 bool& breakexecution, bool handlelobwrite) {
    TracedCall call(m_connection->getEnvironment(), "PreparedStatement::evalBatchReply");
    traceBatchArgument(call, "inputcursor", inputcursor);
    traceBatchArgument(call, "firstrecord", firstrecord);
    const long long rowsinrequest = inputcursor - firstrecord;
    Communication::Protocol::ReplySegment replysegment = replypacket.GetFirstSegment();
    long long claimed = 0;
    long long carried = 0;
    const bool hasCounts = countRowsAffected(replysegment, claimed, carried);
    // Rows the server did not count stay failed: the request is refused as
    // a whole unless the part claims and carries one value per row sent.
    const bool countsEveryRow = hasCounts && claimed == rowsinrequest && carried >= claimed;
    const long long count = claimed != rowsinrequest ? claimed : carried;
    auto refuseCount = [&]() {
        m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II,
                                static_cast<int>(count), static_cast<int>(rowsinrequest));
        return clearParamForReturn(KELDOR_NOT_OK);
    };
    const int64_t rowsaffectedBefore = rowsAffectedCount();
    if (m_error) {
        // The server's errors are in the error object; its counts say which rows they hit.
        if (!countsEveryRow) {
            breakexecution = true;
            return call.result(hasCounts ? refuseCount() : clearParamForReturn(KELDOR_NOT_OK));
        }
        applyRowsAffected(*this, m_error, replysegment, firstrecord, inputcursor);
        if (!lobtruncated) return call.result(KELDOR_OK);
        // The server opened no LOB of a failed row.
        for (long long row = firstrecord; row < inputcursor; ++row) {
            if (rowStatusAt(static_cast<size_t>(row)) != KELDOR_EXECUTE_FAILED) continue;
            clearWriteLOBs(row + 1);
            // A refused row waiting for data at execution loses the LOB its
            // pieces were going to.
            if (row == m_paramdata.inputcursor) m_paramdata.lastwritelob = nullptr;
        }
        return call.result(writeCountedBatchLOBs(replypacket, firstrecord, inputcursor, true,
                                                 handlelobwrite, rowsaffectedBefore));
    }

    addWorkloadReplayFigures(replysegment);
    addServerProcessingTime(serverProcessingTimeOf(replysegment));

    if (!lobtruncated) {
        // A reply without errors counts the rows it ran; one without the
        // counts was damaged on the way.
        if (!hasCounts) {
            m_error.setRuntimeError(*this, KELDOR_ERR_INVALID_REPLYPACKET);
            return call.result(clearParamForReturn(KELDOR_NOT_OK));
        }
        if (!countsEveryRow) return call.result(refuseCount());
        applyRowsAffected(*this, m_error, replysegment, firstrecord, inputcursor);
        if (handlelobwrite) setIdsOfLastRowBinaryLOBs(replypacket);
        return call.result(KELDOR_OK);
    }
    // LOB data of the request's last row follows in write-LOB requests; a
    // server that counts the rows only after it sends no counts yet.
    if (!hasCounts || claimed == 0)
        return call.result(writeBatchLOBsBeforeCount(replypacket, inputcursor, firstrecord,
                                                     breakexecution, handlelobwrite));
    if (!countsEveryRow) return call.result(refuseCount());
    applyRowsAffected(*this, m_error, replysegment, firstrecord, inputcursor);
    return call.result(writeCountedBatchLOBs(replypacket, firstrecord, inputcursor, false,
                                             handlelobwrite, rowsaffectedBefore));
}

}  // namespace KELDOR
