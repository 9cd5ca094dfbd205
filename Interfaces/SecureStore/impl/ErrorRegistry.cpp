// The secure user store's registered error codes and the helper that raises
// a failed system call.
#include "Interfaces/SecureStore/impl/ErrorRegistry.hpp"

#include "Grundix/Diagnose/Errors.hpp"
#include "ubx/base/exception.hpp"

// Registers numbered errors with their message templates and turns a failed system call into a
// thrown exception. Each definition ties a component and a symbol to a code and a text, and the
// $name$ parts of the text are placeholders for arguments attached to the exception. The helper at
// the end does this for the system call error, attaching the call's name and its return code.
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_SYSTEM_CALL_FAILED, 91001, "System call '$call$' failed, rc=$sysrc$:$sysmsg$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_DIRECTORY_UNAVAILABLE, 91002,
                  "File $dir$ exists and is not a directory, cannot read or store profile data")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_INVALID_KEY, 91003, "Invalid secure store key")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_GETAPI_INITIALIZATION_FAILED, 91004,
                  "API initialization failed for read access of secure store")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_SECURESTORE_CALL_FAILED, 91005, "Secure store call failed: $msg$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_MUST_BE_ADMIN, 91006, "Administrative privileges required")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_USE_SUDO_FOR_IMPERSONATION, 91007,
                  "Impersonation not supported, use sudo on this platform")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_RNG_FAILED, 91008, "Random number generator failed")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_USER_OPTION_NEEDS_VALUE, 91101, "Option -u needs an argument")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_UNKNOWN_OPTION, 91102, "Unknown option $option$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_UNKNOWN_COMMAND, 91104, "Unknown command $command$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_KEY_MISSING, 91105, "Profile key missing for command $command$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_ENV_MISSING, 91106,
                  "Connection environment argument missing for command $command$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_USERNAME_MISSING, 91107, "Username argument missing for command $command$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_TOO_MANY_ARGUMENTS, 91108, "Too many arguments for command $command$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_INVALID_CHAR_IN_KEY, 91109, "Invalid character in connection profile key $key$")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_HOST_OPTION_NEEDS_VALUE, 91111, "Option -H needs an argument")
UBXC_DEFINE_ERROR(SecureStore, SECSTORE_HOST_OPTION_INVALID_WIN32, 91113, "Option -H is invalid for Windows")
UBXC_DEFINE_ERROR(GetPassword, SECSTORE_PASSWORD_MISSING, 91112,
                  "Password argument missing for command $command$ in non-interactive mode")
UBXC_DEFINE_ERROR(GetPassword, GETPASSWD_SYSTEM_CALL_FAILED, 91201, "System call '$call$' failed, rc=$sysrc$:$sysmsg$")

namespace SecureStore {

// Passing 0 as rc means the code has to be fetched from the system: with call "open", rc 0 and a
// pending system error 2, the message starts "System call 'open' failed, rc=2:".
void throwSysCallFailed(const char* call, int rc) {
    // Fetched before the exception is built, because later library calls could overwrite the
    // pending system error.
    if (rc == 0) rc = Diagnose::getSystemError();
    // The file and line recorded are those of this helper, so the call text is what tells callers
    // apart.
    ubxc::exception e(__FILE__, __LINE__, SecureStore__ERR_SECSTORE_SYSTEM_CALL_FAILED());
    // The name "call" must match $call$ in the template.
    e << ubxc::msgarg_text("call", call) << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(e);
}

} // namespace SecureStore
