// Tests of fatal misuse read the crash message on standard error, where the
// crash facility writes it while a debug break is configured.
#pragma once

#include "Grundix/Crash.hpp"

namespace grundix_test {
inline const bool kCrashMessagesOnStderr = (Grundix::setDebugBreakActive(true), true);
}
