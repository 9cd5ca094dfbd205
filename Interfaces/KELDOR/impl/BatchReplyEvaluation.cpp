// The reply to one Execute request of an array execution: the row statuses
// of the request's rows from the RowsAffected part, the check that the
// server counted every row sent.
#include "Interfaces/KELDOR/impl/BatchRowBookkeeping.hpp"
#include "Interfaces/KELDOR/impl/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/ResultSetReplyContents.hpp"
#include "Interfaces/KELDOR/impl/RowsAffectedStatuses.hpp"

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
    if (m_error) {
        // The server's errors are in the error object; its counts say which rows they hit.
        if (!countsEveryRow) {
            breakexecution = true;
            return call.result(hasCounts ? refuseCount() : clearParamForReturn(KELDOR_NOT_OK));
        }
        applyRowsAffected(*this, m_error, replysegment, firstrecord, inputcursor);
        return call.result(KELDOR_OK);
    }

    m_workloadReplayContext.retrieveWorkloadReplayContext(replysegment, true);
    m_serverProcessingTime += serverProcessingTimeOf(replysegment);

    // Requests of this client carry no LOB data that follows in write-LOB
    // requests (LOB parameters are refused when the rows are filled), so
    // lobtruncated never holds here and every row must be counted now.
    (void)lobtruncated;
    (void)handlelobwrite;
    if (!hasCounts) return call.result(clearParamForReturn(KELDOR_NOT_OK));
    if (!countsEveryRow) return call.result(refuseCount());
    applyRowsAffected(*this, m_error, replysegment, firstrecord, inputcursor);
    return call.result(KELDOR_OK);
}

}  // namespace KELDOR
