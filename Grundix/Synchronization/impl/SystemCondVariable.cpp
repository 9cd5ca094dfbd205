// The condition variable over the thread-owned system mutex.
#include "Grundix/Synchronization/SystemCondVariable.hpp"

#include <cerrno>
#include <cstring>

#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Synchronization/impl/Deadline.hpp"

namespace Synchronization {

namespace {

// Wraps a pthread condition variable for use with a SystemMutex, which keeps its own owner and
// lock count beside the native mutex. Since a pthread wait releases and retakes only the native
// mutex, each wait clears those two fields first and writes them back afterwards. A failed pthread
// call throws an AssertError that carries the return code.
constexpr const char* kSystemCondVariableFile = "Grundix/Synchronization/impl/SystemCondVariable";

[[noreturn]] void fail(int line, const ubxc::error_code& code, const char* condition, int rc) {
    Diagnose::AssertError failure(kSystemCondVariableFile, line, code, condition);
    failure << ubxc::msgarg_sysrc(rc);
    ubxc::tThrow(failure);
}

} // namespace

SystemCondVariable::SystemCondVariable() {
    ::memset(m_CVobj, 0, sizeof m_CVobj);
    int rc = pthread_cond_init(native(), nullptr);
    if (rc != 0) fail(__LINE__, Synchronization__ERR_SYS_CONDVAR_INIT(), "!rc", rc);
}

SystemCondVariable::~SystemCondVariable() {
    int rc = pthread_cond_destroy(native());
    if (rc != 0) fail(__LINE__, Synchronization__ERR_SYS_CONDVAR_DESTROY(), "!rc", rc);
}

// The caller must own the mutex. Its fields are cleared while the native mutex is still held, so
// the next thread to lock it finds no owner and a zero count. The returned count lets a recursive
// hold, say of depth 3, come back at the same depth.
int32_t SystemCondVariable::releaseOwnership(SystemMutex& mutex) {
    if (!(mutex.m_lockCount != 0 && mutex.owner() == SystemMutex::currentThread()))
        Diagnose::AssertError::triggerAssert(
            "mutex.m_lockCount != 0 && mutex.m_pOwner == (reinterpret_cast<void*>(size_t(pthread_self())))",
            kSystemCondVariableFile, __LINE__);
    int32_t count = mutex.m_lockCount;
    mutex.m_lockCount = 0;
    mutex.m_pOwner.store(nullptr, std::memory_order_relaxed);
    return count;
}

void SystemCondVariable::restoreOwnership(SystemMutex& mutex, int32_t count) {
    if (!(mutex.m_lockCount == 0 && mutex.owner() == nullptr))
        Diagnose::AssertError::triggerAssert("mutex.m_lockCount == 0 && mutex.m_pOwner == __null",
                                             kSystemCondVariableFile, __LINE__);
    mutex.m_lockCount = count;
    mutex.m_pOwner.store(SystemMutex::currentThread(), std::memory_order_relaxed);
}

void SystemCondVariable::wait(SystemMutex& mutex) {
    int32_t count = releaseOwnership(mutex);
    int rc = pthread_cond_wait(native(), mutex.native());
    if (rc != 0) fail(__LINE__, Synchronization__ERR_SYS_CONDVAR_WAIT(), "!rc", rc);
    restoreOwnership(mutex, count);
}

// Returns true on expiry, and a timeout of 0 waits without limit. A false return may also be a
// spurious wake-up, so callers must check their condition again.
bool SystemCondVariable::timedWait(SystemMutex& mutex, uint64_t timeout) {
    if (timeout == 0) {
        wait(mutex);
        return false;
    }
    // Computed once, outside the loop, so that a retry after EINTR keeps the original end time.
    timespec deadline = impl::deadlineAfter(timeout);
    for (;;) {
        int32_t count = releaseOwnership(mutex);
        int rc = pthread_cond_timedwait(native(), mutex.native(), &deadline);
        // Runs before rc is examined, because the native mutex is held again after an expiry too.
        restoreOwnership(mutex, count);
        if (rc == 0 || rc == EAGAIN) return false;
        if (rc == EINTR) continue;
        if (rc == ETIMEDOUT) return true;
        fail(__LINE__, Synchronization__ERR_SYS_CONDVAR_WAIT(), "0", rc);
    }
}

void SystemCondVariable::signal() {
    int rc = pthread_cond_signal(native());
    if (rc != 0) fail(__LINE__, Synchronization__ERR_SYS_CONDVAR_SIGNAL(), "!rc", rc);
}

void SystemCondVariable::broadcast() {
    int rc = pthread_cond_broadcast(native());
    if (rc != 0) fail(__LINE__, Synchronization__ERR_SYS_CONDVAR_SIGNAL(), "!rc", rc);
}

} // namespace Synchronization
