// The crash facility: the crash message, the end of the process, and the
// debug-break configuration and entry.
#include "Grundix/Crash.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <new>

#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Diagnose/CrashDumpCerr.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/System/Environment.hpp"
#include "ubx/base/stream_output.hpp"

namespace Grundix {

namespace {

// Names this file in the positions it reports about itself, independent of the path the compiler
// was given.
const char* const kCrashSourceFile = "Grundix/impl/Crash.cpp";

// Keeps the crash messages of several threads apart on standard error.
Synchronization::SystemMutex& crashMessageMutex() {
    // A function-local static is built on first use, so a crash during static initialization finds
    // a usable mutex.
    static Synchronization::SystemMutex m;
    return m;
}

// Compares addresses, not contents: a copy of a registered exception does not count as registered.
bool isRegisteredOnThread(const ubxc::exception& reason) {
    for (const ubxc::exception* e = ubxc::exception::get_first_registered(); e; e = e->get_next_registered())
        if (e == &reason) return true;
    return false;
}

// The crash message as a record of this layer's topic at level Error. The
// record is never closed (the process ends); each line reaches the handler
// through the flush that ends it.
void crashToTrace(const char* file, int line, const char* detail, const ubxc::exception& reason) {
    // Static storage with placement new means the record's destructor does not run and no heap is
    // needed while crashing. Being thread_local, it keeps two crashing threads from building
    // records in the same bytes.
    alignas(Diagnose::TraceStream) static thread_local unsigned char space[sizeof(Diagnose::TraceStream)];
    auto* record =
        new (space) Diagnose::TraceStream(Diagnose::TRACE_BASIS, Diagnose::Trace_Error, kCrashSourceFile, __LINE__);
    if (!record->isTraceActive()) return;
    writeCrashMessage(*record, file, line, detail, reason);
}

// raise returns if the signal is handled, ignored or blocked. SIGSEGV is then tried, and the loop
// repeats both so that control cannot get back to the caller.
[[noreturn]] void endProcess() {
    for (;;) {
        ::raise(SIGABRT);
        ::raise(SIGSEGV);
    }
}

// Wraps a plain text reason in an exception, so these crashes take the same path as the others.
// The exception may live on this stack frame because crashImpl ends the process.
[[noreturn]] void crashWithNew(const char* file, int line, const ubxc::error_code& code, const char* reason,
                               const char* detail, const void* caller) {
    ubxc::exception e(file, line, code, caller);
    e << ubxc::msgarg_text("reason", reason);
    if (detail != nullptr) e << ubxc::msgarg_text("detail", detail);
    crashImpl(file, line, detail, e);
}

} // namespace

void writeCrashMessage(ubxc::ostream& out, const char* file, int line, const char* detail,
                       const ubxc::exception& reason) {
    // For an unhandled exception the given file and line do not tell where it arose, so they are
    // left out, and so is the reason itself. The closing section may still print the exception
    // behind it.
    if (reason.is_identified_by(ubx__ERR_UBX_UNHANDLED_EXC())) {
        out << "Crash at unknown position" << ubxc::endl;
        if (detail != nullptr) out << "Detail: " << detail << ubxc::endl;
    } else {
        out << "Crash at " << file << ':' << line << ubxc::endl;
        out << "Reason:";
        if (detail != nullptr) out << ' ' << detail;
        out << ubxc::endl;
        out << reason;
        for (const ubxc::exception* e = ubxc::exception::get_first_registered(); e; e = e->get_next_registered()) {
            // An entry linked to itself would keep this loop from ending, so it raises an
            // assertion.
            if (e == e->get_next_registered())
                Diagnose::AssertError::triggerAssert("exc != exc->get_next_registered()", kCrashSourceFile, __LINE__);
            // The reason was printed in full above; the other exceptions registered on the thread
            // are listed as possible causes.
            if (e == &reason) continue;
            out << "Possible root cause: " << ubxc::endl;
            out << *e;
        }
    }
    const ubxc::exception* latest = ubxc::exception::get_first_registered();
    // Skipped when the newest registered exception is the reason, which would only repeat it. With
    // no registered exception but one in flight, the pending exception is dumped instead.
    if (ubxc::uncaught_exception() && latest != &reason) {
        out << "Uncaught exception detected (possibly root cause):" << ubxc::endl;
        if (latest != nullptr)
            out << *latest;
        else
            Diagnose::PendingException::dumpPendingException(out, nullptr);
    }
}

// Common end of all the overloads: it makes sure the reason is registered, writes the trace,
// optionally writes to standard error, and ends the process without returning.
void crashImpl(const char* file, int line, const char* detail, const ubxc::exception& reason) {
    ubxc::auto_object<ubxc::exception> copy;
    const ubxc::exception* registered = &reason;
    // An unregistered reason is copied and the copy registered. From here on *registered must be
    // used, because writeCrashMessage recognizes the reason in the thread's list by its address.
    if (!isRegisteredOnThread(reason)) {
        registered = &reason.copy(copy);
        registered->register_on_thread();
    }
    crashToTrace(file, line, detail, *registered);
    // The trace record is attempted in every case; the copy on standard error depends on the
    // debug-break option being other than DBR_OFF.
    if (getDebugBreakActive()) {
        Diagnose::CrashDumpCerr cerr;
        Synchronization::LockedScope<Synchronization::SystemMutex, true> lock(crashMessageMutex());
        cerr.stream() << ubxc::endl;
        writeCrashMessage(cerr, file, line, detail, *registered);
        // Death by signal skips the normal exit work, so buffered text has to be flushed here.
        cerr.stream().flush();
    }
    endProcess();
}

void crashImpl(const char* file, int line, const ubxc::exception& reason) { crashImpl(file, line, nullptr, reason); }

void crashImpl(const char* file, int line, const char* detail, const ubxc::bad_alloc& reason) {
    // The cast selects the general overload; without it the call would resolve to this same
    // function and recurse forever.
    crashImpl(file, line, detail, static_cast<const ubxc::exception&>(reason));
}

void crashImpl(const char* file, int line, const ubxc::bad_alloc& reason) {
    crashImpl(file, line, nullptr, static_cast<const ubxc::exception&>(reason));
}

// noinline keeps a real frame for this function, so return address 0 is the place that called
// crashImpl. The same holds for the two overloads below.
__attribute__((noinline)) void crashImpl(const char* file, int line, const char* detail, const std::exception& reason) {
    crashWithNew(file, line, Basis__ERR_BASE_CRASH_DETAIL(), reason.what(), detail, __builtin_return_address(0));
}

__attribute__((noinline)) void crashImpl(const char* file, int line, const std::exception& reason) {
    crashWithNew(file, line, Basis__ERR_BASE_CRASH(), reason.what(), nullptr, __builtin_return_address(0));
}

__attribute__((noinline)) void crashImpl(const char* file, int line, const char* reason) {
    crashWithNew(file, line, Basis__ERR_BASE_CRASH(), reason, nullptr, __builtin_return_address(0));
}

// Debug-break configuration.

std::atomic<bool> DebugConfiguration::s_IsInitialized{false};
// These atomics are constant-initialized, so static constructors in other files can query the
// option before this file's own loader has run.
std::atomic<DebugConfiguration::DebugBreakOption> DebugConfiguration::s_DebugBreakOption{DebugConfiguration::DBR_OFF};
std::atomic<bool> DebugConfiguration::s_HandleDebuggerActive{false};

// Only the first character decides, in either case: "true" and "1" give DBR_ON, "abort" gives
// DBR_ABORT, and anything starting with n gives DBR_ON_NOSTOP. Null, empty or unlisted text, such
// as "on" or "off", keeps the current option.
DebugConfiguration::DebugBreakOption DebugConfiguration::getDebugBreakOption(const char* text) {
    if (text != nullptr) {
        switch (text[0]) {
        case '0': case 'D': case 'd': case 'F': case 'f': return DBR_OFF;
        case '1': case 'E': case 'e': case 'T': case 't': case 'Y': case 'y': return DBR_ON;
        case 'A': case 'a': return DBR_ABORT;
        case 'N': case 'n': return DBR_ON_NOSTOP;
        default: break;
        }
    }
    return s_DebugBreakOption.load(std::memory_order_relaxed);
}

DebugConfiguration::DebugBreakOption DebugConfiguration::init() {
    const char* value = System::Environment::getenv("ZRN_DEBUG_BREAK");
    // The next name is tried only if the previous one is not set. A variable with unrecognized
    // text still hides those after it.
    if (value == nullptr) value = System::Environment::getenv("OMRA_DEBUG_BREAK");
    if (value == nullptr) value = System::Environment::getenv("VORN_DEBUG_BREAK");
    const DebugBreakOption option = getDebugBreakOption(value);
    s_DebugBreakOption.store(option, std::memory_order_relaxed);
    // Stored last and with release order, so a thread that sees true through an acquire load also
    // sees the option stored before it.
    s_IsInitialized.store(true, std::memory_order_release);
    return option;
}

void DebugConfiguration::setDebugBreakOption(DebugBreakOption option) {
    s_DebugBreakOption.store(option, std::memory_order_relaxed);
}

// Reads the option as it stands without triggering init; callers that need the environment's
// setting check s_IsInitialized first.
DebugConfiguration::DebugBreakOption DebugConfiguration::debugBreakOption() {
    return s_DebugBreakOption.load(std::memory_order_relaxed);
}

void DebugConfiguration::setHandleDebuggerActive(bool active) {
    if (!s_IsInitialized.load(std::memory_order_acquire)) init();
    s_HandleDebuggerActive.store(active, std::memory_order_relaxed);
}

// Any option except DBR_OFF counts as active, including DBR_ABORT and DBR_ON_NOSTOP.
bool getDebugBreakActive() {
    if (!DebugConfiguration::s_IsInitialized.load(std::memory_order_acquire)) DebugConfiguration::init();
    return DebugConfiguration::debugBreakOption() != DebugConfiguration::DBR_OFF;
}

bool getDebugBreakAborts() {
    if (!DebugConfiguration::s_IsInitialized.load(std::memory_order_acquire)) DebugConfiguration::init();
    return DebugConfiguration::debugBreakOption() == DebugConfiguration::DBR_ABORT;
}

void setDebugBreakActive(bool active) {
    if (!active) {
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_OFF);
        return;
    }
    // Must come before the option is set, since a later first init could overwrite it from the
    // environment.
    if (!DebugConfiguration::s_IsInitialized.load(std::memory_order_acquire)) DebugConfiguration::init();
    // Switching on keeps a configured DBR_ABORT instead of weakening it to DBR_ON; DBR_ON_NOSTOP
    // does become DBR_ON.
    if (DebugConfiguration::debugBreakOption() != DebugConfiguration::DBR_ABORT)
        DebugConfiguration::setDebugBreakOption(DebugConfiguration::DBR_ON);
}

namespace {

// Reads the option at load time.
struct DebugConfigurationLoader {
    // Does nothing if another static constructor has already caused the option to be read.
    DebugConfigurationLoader() {
        if (!DebugConfiguration::s_IsInitialized.load(std::memory_order_acquire)) DebugConfiguration::init();
    }
} g_debugConfigurationLoader;

} // namespace

namespace impl {

DebugBreakHelper::DebugBreakState DebugBreakHelper::debugBreakPrepare() {
    // Flushed before anything else, so pending trace output is out before the process stops or
    // aborts, and also when the break is inactive.
    Diagnose::TraceStream::flushTrace();
    if (!getDebugBreakActive()) return BREAK_CONTINUE;
    Diagnose::CrashDumpCerr cerr;
    const char* executable = System::Environment::getExecutable(false);
    cerr.stream() << "DEBUGBREAK: Process " << (executable != nullptr ? executable : "") << " with PID "
                  << System::ProcessInformation::getProcessID();
    if (getDebugBreakAborts()) {
        cerr.stream() << " stopped on breakpoint. Aborting (ZRN_DEBUG_BREAK set to abort)." << ubxc::endl;
        return BREAK_STOP_ABORT;
    }
    cerr.stream() << " stopped on breakpoint, you can attach debugger now." << ubxc::endl;
    return BREAK_STOP_INT3;
}

void DebugBreakHelper::abortProcessOnDebugBreak() { ::raise(SIGABRT); }

// SIGSTOP cannot be caught or ignored; the process stays stopped until it receives SIGCONT.
void DebugBreakHelper::stopProcessOnDebugBreak() { ::raise(SIGSTOP); }

} // namespace impl

} // namespace Grundix

// Returns 0 after a break or abort was raised and execution came back, and 1 if debug breaks are
// off, so the caller can tell that nothing happened.
extern "C" int dbgBreak() {
    using Grundix::impl::DebugBreakHelper;
    switch (DebugBreakHelper::debugBreakPrepare()) {
    case DebugBreakHelper::BREAK_STOP_INT3:
        // The x86 breakpoint instruction. Without a debugger it raises SIGTRAP, whose default
        // action ends the process.
        __asm__ volatile("int3");
        return 0;
    case DebugBreakHelper::BREAK_STOP_ABORT:
        DebugBreakHelper::abortProcessOnDebugBreak();
        return 0;
    case DebugBreakHelper::BREAK_CONTINUE:
    default:
        return 1;
    }
}
