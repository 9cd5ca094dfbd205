// The per-row results of an array execution: padding the error list to one
// error per failed row, the trace of rows without a count, the row count
// range and attributes of one request's parameters part, and its growth.
#pragma once

#include <cstdint>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionItem.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "api/Communication/Protocol/Segment.hpp"
#include "ubx/ext/vector.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

// Adds KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR to `error` (the error
// object of `citem`) until it holds at least one error per row whose status is
// KELDOR_EXECUTE_FAILED; the errors already there stay in front. Nothing
// happens for KELDOR_NEED_DATA. The padding goes in as one list, so a large
// batch costs one copy of the list, not one per row.
void padErrorsForFailedRows(ConnectionItem& citem, Error& error, const ubxc::vector<int>& rowstatus,
                            KELDOR_Retcode rc);

// Adds `count` errors KELDOR_ERR_EXECUTION_ABORTED_PREVIOUS_ERROR to `error`
// (the error object of `citem`), behind the errors already there.
void addAbortedRowErrors(ConnectionItem& citem, Error& error, std::uint64_t count);

// One SQL trace line for each row without a count of its own:
// "AFFECTED BATCH ROW <m> : KELDOR_SUCCESS_NO_INFO" or "... : KELDOR_EXECUTE_FAILED".
void traceRowsWithoutCount(ubxc::basic_ostream<char>& os, const ubxc::vector<int>& rowstatus);

// Writes the packet attributes and the row count of the request that holds
// rows firstrecord to endrow - 1 of a batch of rowarraysize rows: "last"
// when it ends with the batch's last row, else "next" unless it starts at
// row 0 (whose "first" the request set-up wrote). The count goes into the
// 16-bit field below 32767 rows, else -1 there and the count in the 32-bit field.
void markBatchRequestRows(Communication::Protocol::ParametersPart& datapart, long long firstrecord,
                          long long endrow, long long rowarraysize, bool startsbatch);

// The row counts of the segment's RowsAffected part: the number its header
// claims, and the number of 4-byte values its data really carries. False
// when the segment has no such part.
bool countRowsAffected(const Communication::Protocol::Segment& segment, long long& claimed,
                       long long& carried);

// The bytes a request packet of `current` bytes grows by when `sizeToAdd`
// are asked for: a growth that would pass `limit` stops at it, so a value
// that fits the largest packet still gets there; 0 once the packet is there.
std::uint64_t batchPacketGrowth(std::uint64_t current, std::uint64_t sizeToAdd,
                                std::uint64_t limit);

// One "name=value" line of a batch step's call trace.
template <class V>
void traceBatchArgument(TracedCall& call, const char* name, const V& value) {
    if (ubxc::basic_ostream<char>* s = call.arguments()) *s << name << "=" << value << ubxc::endl;
}

}  // namespace KELDOR
