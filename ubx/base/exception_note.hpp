// The note that names what a shortage took from one message of an exception.
#pragma once

#include "ubx/base/exception.hpp"

namespace ubxc {

// What a shortage took from the node (an argument, the message), in the
// words its printed line uses; null when nothing was lost.
const char* degradation_note(const exception_node& node);

} // namespace ubxc
