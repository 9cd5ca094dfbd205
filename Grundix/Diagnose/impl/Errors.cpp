// The operating-system layer's error codes and the system-error helpers.
#include "Grundix/Diagnose/Errors.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ubx/impl/c_locale.hpp"
#include "ubx/ostream.hpp"

namespace Diagnose {

// Reads the calling thread's errno and leaves it as it is. Call it straight after the call that
// failed, since a library call in between may overwrite the value.
SysRC getSystemError() { return errno; }

// Fills the caller's buffer with a NUL-terminated text for rc, cut to bufferSize - 1 characters.
// Zero gets a fixed text, a code the C library knows gets the library's text, and any other code
// gets a bracketed text that carries the number.
void getSystemErrorMessage(int rc, char* buffer, size_t bufferSize) {
    // Without this check a size of 0 would make bufferSize - 1 wrap around to the largest size_t,
    // and the copies below would run past the buffer.
    if (buffer == nullptr || bufferSize == 0) return;
    // Copies stop one byte short; the last byte always receives the NUL.
    if (rc == 0) {
        ::strncpy(buffer, "[no error]", bufferSize - 1);
    } else {
        // The GNU form: the text may be placed in the buffer or in static
        // storage. In the C locale: the trace keeps its texts, and an unknown
        // code is told by the C locale's text, whatever the application's
        // language.
        const ubxc::impl::CLocaleScope cLocale;
        // Only the returned pointer tells where the text is. If it lies in static storage, the
        // buffer has not been filled and still needs the copy below.
        const char* text = ::strerror_r(rc, buffer, bufferSize);
        // The 14 characters compared include the blank before the number, so the test matches
        // whatever the number is: "Unknown error 123456" becomes "[unknown error code 123456]".
        // The new text is made from rc alone, so it does not matter that text may point into the
        // buffer being overwritten. A known text that already stands in the buffer is not copied,
        // as strncpy must not be given overlapping ranges.
        if (text == nullptr || ::strncmp(text, "Unknown error ", 14) == 0) {
            ::snprintf(buffer, bufferSize, "[unknown error code %d]", rc);
        } else if (text != buffer) {
            ::strncpy(buffer, text, bufferSize - 1);
        }
    }
    // strncpy writes no NUL when the source is longer than the count. With a size of 6, "[no
    // error]" is copied as the five characters "[no e" and the NUL goes to index 5. With a size of
    // 1 nothing is copied and this line alone makes the buffer a valid empty string.
    buffer[bufferSize - 1] = '\0';
}

} // namespace Diagnose

namespace ubxc {

// Attaches the code and its text to the exception as two named arguments. The names must match the
// placeholders $sysrc$ and $sysmsg$ in the templates at the end of the file: with code 22,
// "rc=$sysrc$: $sysmsg$" starts with "rc=22: ". The same exception is returned, so further
// arguments can be chained.
exception& operator<<(exception& e, const msgarg_sysrc& rc) {
    char text[256];
    Diagnose::getSystemErrorMessage(rc.m_RC, text, sizeof text);
    e << message_argument<long>("sysrc", static_cast<long>(rc.m_RC));
    e << msgarg_text("sysmsg", text);
    return e;
}

// Writes the code followed by its text in parentheses, such as "0 ([no error])". The flag changes
// only how the number is shown; the text is looked up with the signed code in both cases.
void write_sysrc(impl::text_sink& out, const msgarg_sysrc& rc, bool unsigned_number) {
    char text[256];
    Diagnose::getSystemErrorMessage(rc.m_RC, text, sizeof text);
    // The cast wraps modulo 2^32, so -1 is written as 4294967295 while its text still says
    // "[unknown error code -1]".
    if (unsigned_number)
        out.unsigned_number(static_cast<uint32_t>(rc.m_RC));
    else
        out.number(rc.m_RC);
    // The length is given by hand and has to stay equal to the number of characters in the
    // literal.
    out.write(" (", 2);
    out.text(text);
    out.put(')');
}

// Gives the same form as write_sysrc, but leaves the number to the stream's formatting, so there
// is no flag for unsigned output.
basic_ostream<char>& operator<<(basic_ostream<char>& os, const msgarg_sysrc& rc) {
    char text[256];
    Diagnose::getSystemErrorMessage(rc.m_RC, text, sizeof text);
    // The int inserter writes the code as its unsigned 32-bit value when the
    // stream's base is hexadecimal or octal.
    static_assert(sizeof(Diagnose::SysRC) == sizeof(int));
    return os << static_cast<int>(rc.m_RC) << " (" << text << ")";
}

} // namespace ubxc

// Each entry gives a module, a name, a number and a message template. Module and name form the
// accessor, as in Synchronization__ERR_SYS_MTX_LOCK(), and the number is the key by which
// error_no_to_text finds the template, so it has to be unique. A word between dollar signs is
// replaced by the exception argument of that name; renaming one means changing the code that
// supplies it too.
UBXC_DEFINE_ERROR(FileAccess, FILE_GENERIC_ERROR, 2000001, "Generic file error")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_GENERIC, 2010001, "Error in SystemMutex generic: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_INIT, 2010002, "Error in SystemMutex init: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_LOCK, 2010003, "Error in SystemMutex lock: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_UNLOCK, 2010004, "Error in SystemMutex unlock: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_LOCKED_BY_OTHER, 2010005,
                  "Error in SystemMutex locked by other thread/task $m_pOwner$ $m_lockCount$")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_TIMEDLOCK, 2010006,
                  "Error in TimedSystemMutex timedlock: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_MTX_RECURSIVELOCK, 2010007,
                  "Error in TimedSystemMutex the mutex is already locked by this thread")
UBXC_DEFINE_ERROR(Synchronization, SYS_SEM_GENERIC, 2010011, "Error in SystemSemaphore generic: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_SEM_INIT, 2010012, "Error in SystemSemaphore init: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_SEM_DESTROY, 2010013, "Error in SystemSemaphore destroy: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_SEM_WAIT, 2010014, "Error in SystemSemaphore wait: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_SEM_SIGNAL, 2010015, "Error in SystemSemaphore signal: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_CONDVAR_INIT, 2010016, "Error in SystemCondVariable init: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_CONDVAR_DESTROY, 2010017,
                  "Error in SystemCondVariable destroy: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_CONDVAR_WAIT, 2010018, "Error in SystemCondVariable wait: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_CONDVAR_SIGNAL, 2010019,
                  "Error in SystemCondVariable signal: rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, MUTEX_LOCKED_UNEXPECTED, 2010025,
                  "Error in Mutex destructor: locked unexpected lockCount=$lockCount$ owner=$owner$ "
                  "ownerName=$ownerName$")
UBXC_DEFINE_ERROR(Synchronization, RWLOCK_NOTINTEND, 2010043, "Error in RWLock not locked intend")
UBXC_DEFINE_ERROR(Synchronization, RWLOCK_NOTEXCLUSIVE, 2010044, "Error in RWLock not locked exclusive")
UBXC_DEFINE_ERROR(Synchronization, RWLOCK_LOCKED_UNEXPECTED, 2010046, "Error in RWLock destructor: locked unexpected")
UBXC_DEFINE_ERROR(Synchronization, RWLOCK_NOTENOUGH_SHARED, 2010047,
                  "Error in RWLock not enough shared locks to unlock")
UBXC_DEFINE_ERROR(Synchronization, RWLOCK_TOOMANY_SHARED, 2010048,
                  "Error in RWLock too many shared locks, counter overflow")
UBXC_DEFINE_ERROR(Synchronization, SYS_RW_LOCK, 2010080, "Error in SystemReadWriteLock rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Synchronization, SYS_RW_LOCKED_UNEXPECTED, 2010081,
                  "Error in SystemReadWriteLock locked unexpected $m_pOwner$ $m_Counter$")
UBXC_DEFINE_ERROR(Synchronization, SYS_EVENT_LOCK, 2010090, "Error in SystemEvent rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Execution, EXEC_THREAD_JOIN_ERR, 2040002, "Thread join error: $reason$; $condition$")
UBXC_DEFINE_ERROR(System, SYS_GENERIC, 2050001, "System error: $msg$, rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(System, SYS_MEMORYMAP_OPEN_ERR, 2050030, "Error open memory mapping $name$, rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(System, SYS_MEMORYMAP_FLUSH_ERR, 2050032,
                  "Error flush memory mapping $base$ $length$, rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(System, SYS_MEMORYMAP_FLUSHINVALID_ERR, 2050033,
                  "Error try to flush private or not writeable memory mapping $base$ , $length$ , $flags$")
UBXC_DEFINE_ERROR(Basis, BASE_CRASH, 2100002, "$reason$")
UBXC_DEFINE_ERROR(Basis, BASE_CRASH_DETAIL, 2100003, "$reason$ ($detail$)")
UBXC_DEFINE_ERROR(Basis, BASE_TIMESTAMP, 2100004, "Invaild or unknown timestamp format: $timestamp$")
UBXC_DEFINE_ERROR(Diagnose, DIAGNOSE_FILE_CANNOT_OPEN, 2120002, "Cannot open file $file$, rc=$sysrc$: $sysmsg$")
UBXC_DEFINE_ERROR(Diagnose, DIAGNOSE_DUP_TOPIC_ERROR, 2120003, "Duplicate Topic: $topic$")
UBXC_DEFINE_ERROR(Diagnose, DIAGNOSE_UNKNOWN_TRACE_LEVEL_ERROR, 2120004, "Unknown TraceLevel: $level$")
UBXC_DEFINE_ERROR(Diagnose, DIAGNOSE_UNKNOWN_TRACE_LEVEL_STR_ERROR, 2120005, "Unknown TraceLevel String: $level$")
UBXC_DEFINE_ERROR(Diagnose, DIAGNOSE_UNKNOWN_TRACE_TOPIC_ERROR, 2120006, "Unknown TraceTopic: $topic$")
