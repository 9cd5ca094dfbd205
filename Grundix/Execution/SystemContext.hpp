// The context that Context::self() gives a thread that has none. Up to four
// come from static room, later ones from the heap; none is ever freed: a
// thread's context goes back to a free list at thread exit (last in, first
// out) and is handed to the next thread that needs one.
#pragma once

#include <pthread.h>

#include "Grundix/Execution/Context.hpp"
#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Grundix/Synchronization/SystemSemaphore.hpp"

namespace Execution::impl {

class SystemContext : public Context {
public:
    ContextID getContextID() const override { return m_SysContextID; }
    void destroySystemContext() override;
    void resetSystemContext(const char* name, ContextType type) override;
    void suspendForSynchronization(bool synchronized) override;
    bool timedSuspendForSynchronization(uint64_t timeout, bool synchronized) override;
    void resumeForSynchronization(Context& waker) override;
    void resumeForSynchronizationShared(Context& waker) override;
    ~SystemContext() override = default;

    ThreadID getThreadID() const { return m_threadID; }
    pthread_t getThreadHandle() const { return m_hThread; }

    static SystemContext* allocate();
    static Synchronization::SystemMutex& getFreelistMutex();
    static void initializeDestructor();
    static void destroyCallback(SystemContext* context);
    static void initialize() {}

    // Places of the static room already used (at most four).
    static uint32_t staticRoomUsed();
    static bool isInStaticRoom(const Context* context);

private:
    explicit SystemContext(ThreadID threadID);

    SystemContext* m_pNextInFreelist;
    Synchronization::SystemTimedSemaphore m_lockSemaphore;
    pthread_t m_hThread;
    ContextID m_SysContextID;
    ThreadID m_threadID;
};

} // namespace Execution::impl
