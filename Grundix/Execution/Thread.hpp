// An execution context that owns a POSIX thread. A subclass supplies the
// body (run) and its own disposal (destroyObject). start creates the thread
// with creation flags; the new thread names itself, becomes its own current
// context and runs the body. A joinable thread's object is disposed of by
// join; a detached thread's object by the thread itself at its end, or by
// forget when the thread has already ended. An exception escaping the body
// ends the process with a crash report.
//
// The object must outlive the thread unless the thread is detached. start,
// join and forget are called by the owner; m_lock orders the end of the body
// against forget and a failing join so that exactly one side disposes.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "Grundix/Execution/Context.hpp"
#include "Grundix/Execution/Yield.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/Synchronization/SystemSemaphore.hpp"

namespace Execution {

class Thread : public Context {
public:
    enum CreationFlags { Normal = 0, Suspended = 1, Detached = 2, ProcessScope = 4 };

    // A null name gives "unnamed-Thread"; at most 31 characters are kept.
    explicit Thread(const char* name);
    ~Thread() override;

    ContextID getContextID() const override { return m_threadID.load(std::memory_order_acquire); }
    void suspendForSynchronization(bool synchronized) override;
    bool timedSuspendForSynchronization(uint64_t timeout, bool synchronized) override;
    void resumeForSynchronization(Context& waker) override;
    void resumeForSynchronizationShared(Context& waker) override;

    // The body; true sets the return code to 0.
    virtual bool run(void*& returnCode) = 0;
    // Disposal of the object by its subclass; does nothing here.
    virtual void destroyObject();
    virtual void destroy();
    virtual void setExecutionContextName(const char* name);

    // True when the thread was created.
    bool start(int flags = Normal);
    // Waits for the end of the thread and disposes of the object.
    bool join(void*& returnCode);
    // Detaches the thread; the object is disposed of at its end.
    void forget();
    bool isAlive() const;
    void setThreadName();
    static void doMilliSleep(uint64_t ms) { milliSleep(ms); }
    void initContext() { initializeExecutionContext(); }

    const char* getThreadName() const { return m_threadName; }
    bool isDetached() const { return m_detached.load(std::memory_order_acquire) == 1; }

    // The current context if it is a thread, else null; never makes one.
    static Thread* selfFast();
    // The same, making the caller's context first if it has none.
    static Thread* selfPtr();
    // The kernel thread id of the caller.
    static ThreadID getCurrentThreadID();
    // The caller's pthread_self.
    static uint64_t getSystemThreadID();
    // The POSIX entry point.
    static void* staticMain(void* object);

private:
    void staticMainImp(void*& returnCode);
    void endThread(void* returnCode);
    void destroyObjectImpl(bool deferred);

    Synchronization::SystemMutex m_lock;
    pthread_t m_thrHnd;
    char m_threadName[32];
    std::atomic<bool> m_stopped;
    bool m_startSuspended;
    bool m_isSuspended;
    std::atomic<uint32_t> m_detached;
    std::atomic<ThreadID> m_threadID;
    uint64_t m_pthreadID;
    Synchronization::SystemTimedSemaphore m_suspendSemaphore;
    // Set by start after its last use of the object; the new thread waits
    // for it so a short detached thread cannot dispose of the object while
    // start still reads it.
    std::atomic<bool> m_startDone;
};

} // namespace Execution
