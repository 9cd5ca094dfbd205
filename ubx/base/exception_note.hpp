// What a shortage took from an exception: the note on one of its messages,
// and whether the exception still carries its number.
#pragma once

#include "ubx/base/exception.hpp"

namespace ubxc {

// What a shortage took from the node (an argument, the message), in the
// words its printed line uses; null when nothing was lost.
const char* degradation_note(const exception_node& node);

// Whether the exception carries a number of its own, unlike the empty
// exception: one that lost its whole message to a shortage still does, and
// its fallback text (what()) names the loss.
bool carries_number(const exception& ex);

} // namespace ubxc
