// What the running process has used so far, for benchmark counters: its
// CPU time and its peak resident set size. Header-only.
#pragma once

#include <sys/resource.h>

#include <ctime>

namespace keldor::test {

// CPU seconds of the whole process (every thread) so far.
inline double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The largest resident set size the process has had, in MiB.
inline double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // KiB on Linux
}

}  // namespace keldor::test
