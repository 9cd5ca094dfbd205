// Seam between the lock family and the layer's assertion, crash and clock
// services: every fatal failure of the locks, contexts and threads is built
// and raised through here, and timed waits read the microsecond clock here.
// It forwards to the layer's assertion error and crash facility where those
// exist; until then it reports the expanded messages on standard error and
// aborts the process, which is what the assertion error ends in as well.
#pragma once

#include <cstdint>
#include <exception>

#include "Grundix/Diagnose/Errors.hpp"
#include "ubx/base/exception.hpp"

namespace Grundix::syncseam {

// One fatal failure under construction: a registered code or a plain message
// (raised under the assertion code) with its condition text, then any named
// arguments through <<, then raise().
class Failure {
public:
    Failure(const char* file, int line, const ubxc::error_code& code, const char* condition);
    Failure(const char* file, int line, const char* message, const char* condition);

    template <class Arg>
    Failure& operator<<(const Arg& arg) {
        m_error << arg;
        return *this;
    }

    [[noreturn]] void raise();

private:
    ubxc::exception m_error;
};

// "Assertion failed: <condition>".
[[noreturn]] void triggerAssert(const char* condition, const char* file, int line);
[[noreturn]] void triggerAssertUnreachable(const char* file, int line);
[[noreturn]] void triggerAssertNotImplemented(const char* file, int line);

// Ends the process with a reason.
[[noreturn]] void crash(const char* file, int line, const char* reason);
[[noreturn]] void crash(const char* file, int line, const ubxc::exception& reason);
[[noreturn]] void crash(const char* file, int line, const std::exception& reason);

// Microseconds since the epoch.
uint64_t microTimer();

} // namespace Grundix::syncseam
