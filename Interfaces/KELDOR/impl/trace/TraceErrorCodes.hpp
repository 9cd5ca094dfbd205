// The registered error codes of the shared trace flag file, raised inside
// foundation exceptions. Each accessor KELDOR__ERR_<name>() builds and
// registers its code on the first call.
#pragma once

#include "ubx/base/error_code.hpp"

UBXC_DECLARE_ERROR(KELDOR, KELDOR_TRACESHM_CANNOT_OPEN_FILE);
UBXC_DECLARE_ERROR(KELDOR, KELDOR_TRACESHM_ALREADY_ATTACHED);

namespace KELDOR {
// Raises ERR_KELDOR_TRACESHM_CANNOT_OPEN_FILE for path with the system
// return code rc; with a call, "call" is attached instead of "file".
[[noreturn]] void throwTraceFileCannotOpen(const char* path, const char* call, int rc);
} // namespace KELDOR
