// The registered error codes of the secure user store. Each accessor
// SecureStore__ERR_<name>() builds and registers its code on the first call.
#pragma once

#include "ubx/base/error_code.hpp"

UBXC_DECLARE_ERROR(SecureStore, SECSTORE_SYSTEM_CALL_FAILED);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_DIRECTORY_UNAVAILABLE);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_INVALID_KEY);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_GETAPI_INITIALIZATION_FAILED);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_SECURESTORE_CALL_FAILED);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_MUST_BE_ADMIN);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_USE_SUDO_FOR_IMPERSONATION);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_RNG_FAILED);
// The command line of the store's maintenance utility; defined, never raised
// by the library.
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_USER_OPTION_NEEDS_VALUE);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_UNKNOWN_OPTION);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_UNKNOWN_COMMAND);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_KEY_MISSING);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_ENV_MISSING);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_USERNAME_MISSING);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_TOO_MANY_ARGUMENTS);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_INVALID_CHAR_IN_KEY);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_HOST_OPTION_NEEDS_VALUE);
UBXC_DECLARE_ERROR(SecureStore, SECSTORE_HOST_OPTION_INVALID_WIN32);
// The two of the password prompt.
UBXC_DECLARE_ERROR(GetPassword, SECSTORE_PASSWORD_MISSING);
UBXC_DECLARE_ERROR(GetPassword, GETPASSWD_SYSTEM_CALL_FAILED);

namespace SecureStore {
// Raises ERR_SECSTORE_SYSTEM_CALL_FAILED with the argument "call" and the
// system error rc as "sysrc" and "sysmsg"; rc 0 stands for the calling
// thread's current system error.
[[noreturn]] void throwSysCallFailed(const char* call, int rc);
} // namespace SecureStore
