// The per-row results of an array execution: error padding, the trace of
// uncounted rows, and the row range of one request.
#include "Interfaces/KELDOR/impl/prepared/BatchRowBookkeeping.hpp"

#include "Interfaces/KELDOR/impl/errors/ErrorCode.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "ubx/base/new.hpp"

namespace KELDOR {

using Communication::Protocol::Part;

void padErrorsForFailedRows(ConnectionItem& citem, Error& error, const ubxc::vector<int>& rowstatus,
                            KELDOR_Retcode rc) {
    if (rc == KELDOR_NEED_DATA || rowstatus.empty()) return;
    uint64_t failedRows = 0;
    for (int status : rowstatus)
        if (status == KELDOR_EXECUTE_FAILED) ++failedRows;
    const uint64_t present = error.getErrorCount();
    // This return also guards the unsigned subtraction below, which would wrap if more errors than
    // failed rows were present. With statuses {1, F, F, N, F}, where F is a failed row, and one
    // error present, three rows failed and two errors are added.
    if (present >= failedRows) return;
    addAbortedRowErrors(citem, error, failedRows - present);
}

void addAbortedRowErrors(ConnectionItem& citem, Error& error, uint64_t count) {
    if (count == 0) return;
    ubxc::allocator& allocator = *citem.getAllocator();
    try {
        // One error object is built and copied `count` times into a reserved list. Building it,
        // the reserve and the hand-over all sit in the same try block, so running out of memory in
        // them ends in the counter below.
        const ErrorDetails aborted(citem, KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR);
        ErrorDetailsList padding(allocator);
        padding.reserve(static_cast<size_t>(count));
        for (uint64_t i = 0; i < count; ++i) padding.push_back(aborted);
        error.addErrorCollection(padding);
    } catch (const ubxc::bad_alloc&) {
        // Counted, if not stored: the application still sees one per row.
        error.addMemoryAllocationFailed(static_cast<size_t>(count));
    }
}

void traceRowsWithoutCount(ubxc::basic_ostream<char>& os, const ubxc::vector<int>& rowstatus) {
    for (size_t r = 0; r < rowstatus.size(); ++r) {
        const char* name = rowstatus[r] == KELDOR_SUCCESS_NO_INFO  ? "KELDOR_SUCCESS_NO_INFO"
                           : rowstatus[r] == KELDOR_EXECUTE_FAILED ? "KELDOR_EXECUTE_FAILED"
                                                                   : nullptr;
        if (name != nullptr)
            os << "AFFECTED BATCH ROW " << static_cast<unsigned long long>(r + 1) << " : " << name
               << ubxc::endl;
    }
}

void markBatchRequestRows(Communication::Protocol::ParametersPart& datapart, long long firstrecord,
                          long long endrow, long long rowarraysize, bool startsbatch) {
    // The batch's end is tested first, so a later request that also finishes the batch is marked
    // last and not next. A request that starts the batch without ending it gets no attribute here.
    if (endrow >= rowarraysize)
        datapart.setAttributes(Communication::Protocol::PartAttr_LastPacket);
    else if (!startsbatch)
        datapart.setAttributes(Communication::Protocol::PartAttr_NextPacket);
    const long long rows = (endrow < rowarraysize ? endrow : rowarraysize) - firstrecord;
    datapart.setArgumentCount(static_cast<int>(rows));
}

bool countRowsAffected(const Communication::Protocol::Segment& segment, long long& claimed,
                       long long& carried) {
    const Part part = segment.FindPart(Communication::Protocol::PartKind_RowsAffected);
    if (part.isEmpty()) return false;
    claimed = part.getArgumentCount();
    // The division drops an incomplete trailing value: 14 bytes carry 3 counts. Both outputs stay
    // untouched when the part is absent.
    carried = part.getBufferLength() / 4;
    return true;
}

std::uint64_t batchPacketGrowth(std::uint64_t current, std::uint64_t sizeToAdd,
                                std::uint64_t limit) {
    // Comparing with the room left avoids forming current + sizeToAdd, which could wrap, and this
    // return keeps limit - current from going below zero.
    if (current >= limit) return 0;
    return sizeToAdd < limit - current ? sizeToAdd : limit - current;
}

}  // namespace KELDOR
