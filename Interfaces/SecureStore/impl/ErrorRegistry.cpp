// The secure user store's registered error codes and the helper that raises
// a failed system call.
#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"

#include "Grundix/Diagnose/Errors.hpp"
#include "ubx/base/exception.hpp"

UBXC_DEFINE_ERROR(SecureStore, SECSTORE_SYSTEM_CALL_FAILED, 91001, "System call '$call$' failed, rc=$sysrc$:$sysmsg$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_DIRECTORY_UNAVAILABLE, 91002,
                  "File $dir$ exists and is not a directory, cannot read or store profile data")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_USE_SUDO_FOR_IMPERSONATION, 91007,
                  "Impersonation not supported, use sudo on this platform")

namespace SecureStore {

void throwSysCallFailed(const char* call, int rc) {
    if (rc == 0) rc = Diagnose::getSystemError();
    ubxc::exception e(__FILE__, __LINE__, SecureStore__ERR_SECSTORE_SYSTEM_CALL_FAILED());
    e << ubxc::msgarg_text("call", call) << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(e);
}

} // namespace SecureStore
