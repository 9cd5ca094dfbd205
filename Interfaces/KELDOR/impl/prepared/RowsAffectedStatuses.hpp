// Row statuses of a range of rows from the rows-affected part of one
// Execute reply.
#pragma once

#include "api/Communication/Protocol/Segment.hpp"

namespace KELDOR {

class Error;
class Statement;

// Rows `begin` to `end - 1` of the statement's row status array take the
// values of the segment's rows-affected part in order, through
// Statement::setRowStatus (which swaps the server's -3 failed / -2
// uncounted pair and adds to the rows-affected count). Without the part
// every row of the range is KELDOR_EXECUTE_FAILED. Rows that the part has
// no value for were not confirmed by the server: they are
// KELDOR_EXECUTE_FAILED too, and `error` (the statement's) gets
// KELDOR_ERR_INVALID_ROWCOUNT_RETURNED_II (-10915) with the count received
// and the count expected; false then, else true. The range must lie within
// the row status array.
bool applyRowsAffected(Statement& statement, Error& error,
                       const Communication::Protocol::ReplySegment& segment, long long begin,
                       long long end);

}  // namespace KELDOR
