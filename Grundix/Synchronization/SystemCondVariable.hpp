// A condition variable over a POSIX condition variable, used with a
// SystemMutex held by the calling thread. A wait releases the mutex however
// often its owner has locked it and restores owner and count on waking.
// Timeouts are in microseconds, 0 waits without limit; expiry is the result
// true. Failing system calls and waits without holding the mutex end the
// process.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "Grundix/Synchronization/SystemMutex.hpp"
#include "ubx/base/utility.hpp"

namespace Synchronization {

class SystemCondVariable : public ubxc::non_copyable {
public:
    SystemCondVariable();
    ~SystemCondVariable();

    void wait(SystemMutex& mutex);
    bool timedWait(SystemMutex& mutex, uint64_t timeout);
    void signal();
    void broadcast();

private:
    pthread_cond_t* native() { return reinterpret_cast<pthread_cond_t*>(m_CVobj); }
    // Owner check on entry; returns the count to restore.
    static int32_t releaseOwnership(SystemMutex& mutex);
    static void restoreOwnership(SystemMutex& mutex, int32_t count);

    alignas(void*) unsigned char m_CVobj[48];
};

static_assert(sizeof(pthread_cond_t) <= 48, "the condition variable fits its storage");

} // namespace Synchronization
