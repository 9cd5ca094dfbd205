// Absolute deadlines of the timed waits, from a timeout in microseconds.
#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

namespace Synchronization::impl {

// Adds a timeout in microseconds to a wall-clock time, carrying whole seconds
// out of the nanoseconds.
inline timespec addMicroseconds(timespec base, uint64_t timeout) {
    base.tv_sec += static_cast<time_t>(timeout / 1000000u);
    base.tv_nsec += static_cast<long>(timeout % 1000000u) * 1000L;
    if (base.tv_nsec > 999999999L) {
        base.tv_nsec -= 1000000000L;
        base.tv_sec += 1;
    }
    return base;
}

// now + timeout, now from gettimeofday (or time() when that fails).
inline timespec deadlineAfter(uint64_t timeout) {
    timespec now;
    timeval tv;
    if (::gettimeofday(&tv, nullptr) == 0) {
        now.tv_sec = tv.tv_sec;
        now.tv_nsec = tv.tv_usec * 1000L;
    } else {
        now.tv_sec = ::time(nullptr);
        now.tv_nsec = 0;
    }
    return addMicroseconds(now, timeout);
}

} // namespace Synchronization::impl
