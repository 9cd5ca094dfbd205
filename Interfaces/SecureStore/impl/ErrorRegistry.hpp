// The registered error codes of the secure user store. Each accessor
// SecureStore__ERR_<name>() builds and registers its code on the first call.
#pragma once

#include "ubx/base/error_code.hpp"

UBXC_DECLARE_ERROR(SecureStore, SECSTORE_SYSTEM_CALL_FAILED);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_DIRECTORY_UNAVAILABLE);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_USE_SUDO_FOR_IMPERSONATION);

namespace SecureStore {
// Raises ERR_SECSTORE_SYSTEM_CALL_FAILED with the argument "call" and the
// system error rc as "sysrc" and "sysmsg"; rc 0 stands for the calling
// thread's current system error.
[[noreturn]] void throwSysCallFailed(const char* call, int rc);
} // namespace SecureStore
