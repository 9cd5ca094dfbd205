// Definitions of the shared trace flag file's registered error codes.
#include "Interfaces/KELDOR/impl/trace/TraceErrorCodes.hpp"

#include "Grundix/Diagnose/Errors.hpp"

// Two codes are registered here; the helper below puts the first into a foundation exception.
UBXC_DEFINE_ERROR(KELDOR, KELDOR_TRACESHM_CANNOT_OPEN_FILE, 200302, "Cannot open shared memory file $file$, rc=$sysrc$:$sysmsg$")
UBXC_DEFINE_ERROR(KELDOR, KELDOR_TRACESHM_ALREADY_ATTACHED, 200303, "Shared memory is already attached")

namespace KELDOR {
void throwTraceFileCannotOpen(const char* path, const char* call, int rc) {
    // The code goes in first, then exactly one of call name or path, then rc, because tThrow ends
    // the function.
    ubxc::exception e(__FILE__, __LINE__, KELDOR__ERR_KELDOR_TRACESHM_CANNOT_OPEN_FILE());
    if (call != nullptr) e << ubxc::msgarg_text("call", call);
    else e << ubxc::msgarg_text("file", path);
    e << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(e);
}
} // namespace KELDOR
