// The crash facility, the debug-break configuration and the debug break.
//
// crashImpl writes a crash message (position, reason, the exceptions still
// registered on the thread) to the trace and, when a debug break is
// configured, to standard error, then raises SIGABRT (and SIGSEGV should
// SIGABRT return) until the process ends. The debug-break option is read
// from "ZRN_DEBUG_BREAK", else "OMRA_DEBUG_BREAK", else "VORN_DEBUG_BREAK"
// at load time.
#pragma once

#include <atomic>
#include <exception>

#include "ubx/base/exception.hpp"
#include "ubx/base/new.hpp"
#include "ubx/iosfwd.hpp"

namespace Grundix {

[[noreturn]] void crashImpl(const char* file, int line, const char* detail, const ubxc::exception& reason);
[[noreturn]] void crashImpl(const char* file, int line, const ubxc::exception& reason);
[[noreturn]] void crashImpl(const char* file, int line, const char* detail, const ubxc::bad_alloc& reason);
[[noreturn]] void crashImpl(const char* file, int line, const ubxc::bad_alloc& reason);
[[noreturn]] void crashImpl(const char* file, int line, const char* detail, const std::exception& reason);
[[noreturn]] void crashImpl(const char* file, int line, const std::exception& reason);
[[noreturn]] void crashImpl(const char* file, int line, const char* reason);

// Writes the crash message of reason to out (the text that the crash
// facility sends to the trace and to standard error). Each line ends with a
// flush; the line number follows the stream's base (unsigned in hexadecimal
// and octal); a null file name leaves the stream bad and drops the rest.
void writeCrashMessage(ubxc::ostream& out, const char* file, int line, const char* detail,
                       const ubxc::exception& reason);

class DebugConfiguration {
public:
    enum DebugBreakOption : int32_t { DBR_OFF = 0, DBR_ON = 1, DBR_ABORT = 2, DBR_ON_NOSTOP = 3 };

    // Reads the environment and stores the option; returns it.
    static DebugBreakOption init();
    // The option named by the first character of text; the current option
    // for an empty, missing or unknown text.
    static DebugBreakOption getDebugBreakOption(const char* text);
    static void setDebugBreakOption(DebugBreakOption option);
    static DebugBreakOption debugBreakOption();
    static void setHandleDebuggerActive(bool active);
    static void updateErrorMode() {}

    // Written at load time and by the setters; read by any crashing thread.
    static std::atomic<bool> s_IsInitialized;
    static std::atomic<DebugBreakOption> s_DebugBreakOption;
    static std::atomic<bool> s_HandleDebuggerActive;
};

bool getDebugBreakActive();
bool getDebugBreakAborts();
void setDebugBreakActive(bool active);

namespace impl {

class DebugBreakHelper {
public:
    enum DebugBreakState { BREAK_STOP_INT3 = 0, BREAK_STOP_ABORT = 1, BREAK_CONTINUE = 2 };
    // Flushes the trace and, when a debug break is active, announces it on
    // standard error.
    static DebugBreakState debugBreakPrepare();
    static void abortProcessOnDebugBreak();
    static void stopProcessOnDebugBreak();
};

} // namespace impl

} // namespace Grundix

// Stops the process for a debugger when a debug break is configured:
// 0 after a breakpoint trap, 1 when no debug break is active.
extern "C" int dbgBreak();
