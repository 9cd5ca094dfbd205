// Counting semaphores over process-private POSIX unnamed semaphores. The
// plain one serves the runtime's semaphore services and the detached state
// of the context-owned mutex; contexts and threads sleep on the timed one
// while they wait for a lock. Timeouts are in microseconds, 0 waits without
// limit, and an expired wait is reported by the result true. As thread-safe
// as the POSIX semaphore; failing system calls end the process.
#pragma once

#include <semaphore.h>

#include <cstdint>

#include "ubx/base/utility.hpp"

namespace Synchronization {

namespace impl {

class PosixSemaphore : public ubxc::non_copyable {
public:
    // Takes one unit, blocking.
    void wait();
    // Takes one unit if one is available.
    bool tryWait();
    // Takes count units if all are available at once, else none.
    bool tryWait(uint32_t count);
    // Gives one unit.
    void signal();

protected:
    PosixSemaphore(uint32_t initialCount, bool rcAsArgument);
    ~PosixSemaphore();
    sem_t* native() { return reinterpret_cast<sem_t*>(m_SemSpace); }

    alignas(void*) unsigned char m_SemSpace[32];
    bool m_rcAsArgument; // how a failed try-wait reports its code
};

static_assert(sizeof(sem_t) <= 32, "the system semaphore fits its storage");

} // namespace impl

class SystemSemaphore : public impl::PosixSemaphore {
public:
    explicit SystemSemaphore(uint32_t initialCount) : PosixSemaphore(initialCount, false) {}
};

class SystemTimedSemaphore : public impl::PosixSemaphore {
public:
    explicit SystemTimedSemaphore(uint32_t initialCount) : PosixSemaphore(initialCount, true) {}

    using PosixSemaphore::signal;
    // Gives count units.
    void signal(uint32_t count);
    // Takes one unit; true when the time ran out first.
    bool timedWait(uint64_t timeout);
    // Takes count units against one deadline; on expiry the units already
    // taken are given back and the result is true.
    bool timedWait(uint64_t timeout, uint32_t count);
    // True when no unit is available.
    bool isInUse();
};

} // namespace Synchronization
