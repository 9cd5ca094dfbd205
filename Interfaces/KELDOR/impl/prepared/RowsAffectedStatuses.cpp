// Row statuses of a range of rows from a rows-affected part.
#include "Interfaces/KELDOR/impl/prepared/RowsAffectedStatuses.hpp"

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/errors/ClientErrorCodes.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"

namespace KELDOR {

// Pairs rows with values by their offset from `begin` and writes every status before it reports a
// short part, so one error covers all unconfirmed rows.
bool applyRowsAffected(Statement& statement, Error& error,
                       const Communication::Protocol::ReplySegment& segment, long long begin,
                       long long end) {
    using namespace Communication::Protocol;
    const Part part = segment.isEmpty() ? Part() : segment.FindPart(PartKind_RowsAffected);
    if (part.isEmpty()) {
        if (ubxc::basic_ostream<char>* os = get_tracestream(&statement, TRACE_DEBUG))
            *os << "no rows affected part" << ubxc::endl;
        for (long long row = begin; row < end; ++row)
            statement.recordRowStatus(static_cast<size_t>(row), KELDOR_EXECUTE_FAILED);
        // True without touching `error`: here only the row statuses show the failure.
        return true;
    }
    // Only values that lie whole within the part count.
    long long values = part.getArgumentCount();
    // A negative count fails all rows and is reported as 0.
    if (values < 0) values = 0;
    // Four bytes per value: a count of 5 over 18 bytes leaves 4, which keeps getInt4 inside the
    // part.
    const long long held = static_cast<long long>(part.getBufferLength() / 4);
    if (values > held) values = held;
    for (long long row = begin; row < end; ++row) {
        // With `begin` 10, row 12 takes value 2, at byte offset 8.
        const long long k = row - begin;
        if (k < values) {
            statement.setRowStatus(row, part.getInt4(static_cast<int>(4 * k)));
        } else {
            statement.recordRowStatus(static_cast<size_t>(row), KELDOR_EXECUTE_FAILED);
        }
    }
    // Surplus values are ignored; an empty range never fails.
    if (end - begin > values) {
        error.setRuntimeError(statement, KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II,
                              static_cast<int>(values), static_cast<int>(end - begin));
        return false;
    }
    return true;
}

}  // namespace KELDOR
