// For test programs of the operating-system layer and above: fatal misuse
// is tested by reading the crash message on standard error, where the crash
// facility writes it while a debug break is configured.
#pragma once

#include "Grundix/Crash.hpp"

namespace grundix_test {
inline const bool kCrashMessagesOnStderr = (Grundix::setDebugBreakActive(true), true);
}
