// The operating-system layer's error codes and the system-error helpers:
// the calling thread's error number, its text, and the message argument that
// attaches a return code to an exception as "sysrc" and "sysmsg".
//
// Every code is defined by one accessor <area>__<name>() that builds and
// registers the code on its first call (a guarded function-local static), so
// the registry knows a code only after its accessor ran once. All functions
// here may be called from any thread.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "ubx/base/error_code.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/iosfwd.hpp"

namespace Diagnose {

// An operating-system return code: the C library's errno value.
using SysRC = int32_t;

constexpr SysRC SYSRC_OK = 0;
constexpr SysRC SYSRC_PATH_NOT_FOUND = ENOENT;
constexpr SysRC SYSRC_NO_DEV_OR_ADDR = ENXIO;
constexpr SysRC SYSRC_ALREADY_EXISTS = EEXIST;
constexpr SysRC SYSRC_ENTRY_NOT_FOUND = ENODATA;

// The errno of the calling thread, unchanged.
SysRC getSystemError();

// Writes the text of rc into buffer, always terminated within bufferSize
// bytes (bufferSize must be at least 1): "[no error]" for 0, the C library's
// text, or "[unknown error code <rc>]" when the library does not know rc.
void getSystemErrorMessage(int rc, char* buffer, size_t bufferSize);

} // namespace Diagnose

namespace ubxc {

// A system return code to attach to an exception or write to a stream.
struct msgarg_sysrc {
    explicit msgarg_sysrc(Diagnose::SysRC rc) : m_RC(rc) {}
    Diagnose::SysRC m_RC;
};

// Attaches "sysrc" (the code as a signed number) and then "sysmsg" (its text).
exception& operator<<(exception& e, const msgarg_sysrc& rc);

// Writes the code (unsigned 32-bit on a hexadecimal or octal sink, signed
// decimal otherwise), " (", its text and ")".
void write_sysrc(impl::text_sink& out, const msgarg_sysrc& rc, bool unsigned_number);
// The same on a stream, in the stream's base (hexadecimal and octal show the
// unsigned 32-bit value).
basic_ostream<char>& operator<<(basic_ostream<char>& os, const msgarg_sysrc& rc);

} // namespace ubxc

// The codes, in number order.
UBXC_DECLARE_ERROR(FileAccess, FILE_GENERIC_ERROR);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_GENERIC);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_INIT);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_LOCK);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_UNLOCK);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_LOCKED_BY_OTHER);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_TIMEDLOCK);
UBXC_DECLARE_ERROR(Synchronization, SYS_MTX_RECURSIVELOCK);
UBXC_DECLARE_ERROR(Synchronization, SYS_SEM_GENERIC);
UBXC_DECLARE_ERROR(Synchronization, SYS_SEM_INIT);
UBXC_DECLARE_ERROR(Synchronization, SYS_SEM_DESTROY);
UBXC_DECLARE_ERROR(Synchronization, SYS_SEM_WAIT);
UBXC_DECLARE_ERROR(Synchronization, SYS_SEM_SIGNAL);
UBXC_DECLARE_ERROR(Synchronization, SYS_CONDVAR_INIT);
UBXC_DECLARE_ERROR(Synchronization, SYS_CONDVAR_DESTROY);
UBXC_DECLARE_ERROR(Synchronization, SYS_CONDVAR_WAIT);
UBXC_DECLARE_ERROR(Synchronization, SYS_CONDVAR_SIGNAL);
UBXC_DECLARE_ERROR(Synchronization, MUTEX_LOCKED_UNEXPECTED);
UBXC_DECLARE_ERROR(Synchronization, RWLOCK_NOTINTEND);
UBXC_DECLARE_ERROR(Synchronization, RWLOCK_NOTEXCLUSIVE);
UBXC_DECLARE_ERROR(Synchronization, RWLOCK_LOCKED_UNEXPECTED);
UBXC_DECLARE_ERROR(Synchronization, RWLOCK_NOTENOUGH_SHARED);
UBXC_DECLARE_ERROR(Synchronization, RWLOCK_TOOMANY_SHARED);
UBXC_DECLARE_ERROR(Synchronization, SYS_RW_LOCK);
UBXC_DECLARE_ERROR(Synchronization, SYS_RW_LOCKED_UNEXPECTED);
UBXC_DECLARE_ERROR(Synchronization, SYS_EVENT_LOCK);
UBXC_DECLARE_ERROR(Execution, EXEC_THREAD_JOIN_ERR);
UBXC_DECLARE_ERROR(System, SYS_GENERIC);
UBXC_DECLARE_ERROR(System, SYS_MEMORYMAP_OPEN_ERR);
UBXC_DECLARE_ERROR(System, SYS_MEMORYMAP_FLUSH_ERR);
UBXC_DECLARE_ERROR(System, SYS_MEMORYMAP_FLUSHINVALID_ERR);
UBXC_DECLARE_ERROR(Basis, BASE_CRASH);
UBXC_DECLARE_ERROR(Basis, BASE_CRASH_DETAIL);
UBXC_DECLARE_ERROR(Basis, BASE_TIMESTAMP);
UBXC_DECLARE_ERROR(Diagnose, DIAGNOSE_FILE_CANNOT_OPEN);
UBXC_DECLARE_ERROR(Diagnose, DIAGNOSE_DUP_TOPIC_ERROR);
UBXC_DECLARE_ERROR(Diagnose, DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR);
UBXC_DECLARE_ERROR(Diagnose, DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR);
UBXC_DECLARE_ERROR(Diagnose, DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR);
