// What a fetch reply carries besides rows: the server processing time of
// its statement context part (and the saturating sum of such times) and the
// result hashes of its workload replay context part.
#pragma once

#include <cstdint>

#include "api/Communication/Protocol/Segment.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// The server processing time (microseconds) that the segment's first
// statement context part reports; 0 when there is none or its value does
// not lie within the part.
int64_t serverProcessingTimeOf(const Communication::Protocol::ReplySegment& segment);

// total + time, held at the limits of int64_t: the times come from replies
// and may be anything, so a running total must never overflow.
int64_t addProcessingTime(int64_t total, int64_t time);

// Appends to `hashes` the result hash of every line of the segment's first
// workload replay context part that has one (the first in its line), each
// after a comma when `hashes` is not empty; a value cut off or of no
// length appends nothing but the comma. True when any line had one.
bool appendResultHashes(const Communication::Protocol::ReplySegment& segment, ubxc::string& hashes);

}  // namespace KELDOR
