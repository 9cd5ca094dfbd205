// The counting semaphores.
#include "Grundix/Synchronization/SystemSemaphore.hpp"

#include <cerrno>
#include <cstring>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Synchronization/impl/Deadline.hpp"

namespace Synchronization {

namespace {

// Wraps an unnamed POSIX semaphore and adds waits for several units and waits with a deadline.
// Several units are taken one by one, and those already taken are given back if the rest cannot be
// had. tryWait returns true on success, whereas timedWait returns true on expiry. Waits
// interrupted by a signal are repeated.
constexpr const char* kSystemSemaphoreFile = "Grundix/Synchronization/impl/SystemSemaphore";

[[noreturn]] void fail(int line, const ubxc::error_code& code, int rc) {
    Diagnose::AssertError failure(kSystemSemaphoreFile, line, code, "0");
    failure << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(failure);
}

} // namespace

namespace impl {

PosixSemaphore::PosixSemaphore(uint32_t initialCount, bool rcAsArgument) : m_rcAsArgument(rcAsArgument) {
    ::memset(m_SemSpace, 0, sizeof m_SemSpace);
    if (::sem_init(native(), 0, initialCount) != 0) fail(__LINE__, Synchronization__ERR_SYS_SEM_INIT(), errno);
}

PosixSemaphore::~PosixSemaphore() {
    if (::sem_destroy(native()) == 0) return;
    int rc = errno;
    // EBUSY means that threads are still waiting. One post lets a waiter go, and the destroy gets
    // a second try before it counts as a failure.
    if (rc == EBUSY) {
        if (::sem_post(native()) != 0) fail(__LINE__, Synchronization__ERR_SYS_SEM_DESTROY(), errno);
        if (::sem_destroy(native()) == 0) return;
        rc = errno;
    }
    fail(__LINE__, Synchronization__ERR_SYS_SEM_DESTROY(), rc);
}

void PosixSemaphore::wait() {
    while (::sem_wait(native()) != 0) {
        if (errno != EINTR) fail(__LINE__, Synchronization__ERR_SYS_SEM_WAIT(), errno);
    }
}

bool PosixSemaphore::tryWait() {
    for (;;) {
        if (::sem_trywait(native()) == 0) return true;
        int rc = errno;
        if (rc == EAGAIN) return false;
        if (rc == EINTR) continue;
        if (m_rcAsArgument) {
            Diagnose::AssertError failure(kSystemSemaphoreFile, __LINE__, Synchronization__ERR_SYS_SEM_WAIT(), "0");
            failure << ubxc::message_argument<long>("rc", rc);
            ubxc::tThrow(failure);
        }
        fail(__LINE__, Synchronization__ERR_SYS_SEM_WAIT(), rc);
    }
}

// The units are not taken in one step, so other threads may briefly find them missing. With 2
// units free and a count of 3, two are taken, the third try fails and two are posted back. A count
// of 0 succeeds at once.
bool PosixSemaphore::tryWait(uint32_t count) {
    for (uint32_t taken = 0; taken < count; ++taken) {
        if (!tryWait()) {
            while (taken-- > 0) signal();
            return false;
        }
    }
    return true;
}

void PosixSemaphore::signal() {
    if (::sem_post(native()) != 0) fail(__LINE__, Synchronization__ERR_SYS_SEM_SIGNAL(), errno);
}

} // namespace impl

void SystemTimedSemaphore::signal(uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) signal();
}

bool SystemTimedSemaphore::timedWait(uint64_t timeout) { return timedWait(timeout, 1); }

bool SystemTimedSemaphore::timedWait(uint64_t timeout, uint32_t count) {
    if (timeout == 0) {
        for (uint32_t i = 0; i < count; ++i) wait();
        return false;
    }
    // One deadline covers all units, so the total wait does not grow with count.
    timespec deadline = impl::deadlineAfter(timeout);
    for (uint32_t taken = 0; taken < count; ++taken) {
        for (;;) {
            if (::sem_timedwait(native(), &deadline) == 0) break;
            int rc = errno;
            if (rc == EINTR) continue;
            if (rc == ETIMEDOUT) {
                // Counts completed waits only: an expiry on the third unit gives back two, and one
                // on the first gives back none.
                signal(taken);
                return true;
            }
            fail(__LINE__, Synchronization__ERR_SYS_SEM_WAIT(), rc);
        }
    }
    return false;
}

// Tests by taking a unit and returning it, so the count is briefly one lower. True means that no
// unit was free at that moment.
bool SystemTimedSemaphore::isInUse() {
    if (tryWait()) {
        signal();
        return false;
    }
    return true;
}

} // namespace Synchronization
