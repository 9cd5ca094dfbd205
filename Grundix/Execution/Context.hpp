// Execution contexts: one thread of control (a thread, or a task a thread
// runs). Context-owned locks record a context as their owner and park a
// waiter through its suspend and resume operations. Each thread has a
// current context in a thread-local pointer; the first Context::self() on a
// thread that has none gives it a system context, which goes back to a free
// list when the thread ends. Only its own thread touches the thread-local
// pointer, and a context's state is changed only by its own thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "Grundix/Container/SafePointer.hpp"
#include "ubx/base/exception.hpp"
#include "ubx/base/utility.hpp"
#include "ubx/ext/handle.hpp"

namespace Execution {

using ContextID = uint64_t;
using ThreadID = uint64_t; // kernel thread id

// A named state; states are compared by identity.
class ContextState {
public:
    const char* getName() const { return m_Name; }

    static const ContextState Unknown;
    static const ContextState Initialized;
    static const ContextState Starting;
    static const ContextState Running;
    static const ContextState Suspended;
    static const ContextState Terminating;
    static const ContextState Terminated;
    static const ContextState NetworkRead;
    static const ContextState NetworkWrite;
    static const ContextState NetworkConnect;

    const char* m_Name;
};

class Context;

namespace impl {

// The current context of this thread: null, a context, or the all-ones mark
// while the thread's context is being made or destroyed.
extern thread_local Context* TLSInstance;

inline Context* invalidContextMark() { return reinterpret_cast<Context*>(~uintptr_t(0)); }

class ContextTLSresetter {
protected:
    bool m_ClearExecutionContextInDestructor = false;
};

} // namespace impl

class Context : public impl::ContextTLSresetter, public ubxc::non_copyable {
public:
    enum ContextType { Context_Unknown = 0, Context_Thread = 1, Context_Task = 2 };

    // One slot of the ring of recent exceptions (nothing records into it).
    struct RecentException {
        ubxc::auto_object<ubxc::exception> m_Exc;
        uint64_t m_Timestamp = 0;
    };

    Context(const char* name, ContextType type);
    explicit Context(ContextType type);

    virtual ContextID getContextID() const = 0;
    virtual void enterWait(void* syncObject);
    virtual void returnFromWait();
    virtual ~Context();
    virtual void destroySystemContext();
    virtual void resetSystemContext(const char* name, ContextType type);
    // Parks the calling context until another resumes it.
    virtual void suspendForSynchronization(bool synchronized) = 0;
    // The same with a timeout in microseconds; true when it ran out.
    virtual bool timedSuspendForSynchronization(uint64_t timeout, bool synchronized) = 0;
    virtual void resumeForSynchronization(Context& waker) = 0;
    virtual void resumeForSynchronizationShared(Context& waker) = 0;
    virtual void rescheduleForSynchronization();

    const char* getExecutionContextName() const { return m_pTempName; }
    // Stores the pointer; the text is not copied.
    void setExecutionContextName(const char* name) { m_pTempName = name; }
    bool prepareExecutionContext() { return true; }
    void contextTerminates() {}
    const ContextState& getState() const { return *m_pState.load(std::memory_order_acquire); }
    void setState(const ContextState& state) { m_pState.store(&state, std::memory_order_release); }
    // Changes the state from expected to desired; false when it was another.
    bool changeState(const ContextState& expected, const ContextState& desired) {
        const ContextState* e = &expected;
        return m_pState.compare_exchange_strong(e, &desired, std::memory_order_acq_rel);
    }
    ContextType getContextType() const { return m_type; }
    bool isCurrentExecutionContext() const;

    // Makes this context the thread's current one (it must be Starting).
    void initializeExecutionContext();
    // The calling thread's context, made on first use.
    static Context& self();
    static Context& createSelf();
    // The calling thread's context if it has one, else null; never makes one.
    static Context* currentOrNull();
    [[noreturn]] static void crashOnInvalidContext();
    // Hands a system context back to the free list and nulls the pointer;
    // other contexts are left alone.
    static void recycleSystemContext(Context*& context);

protected:
    ContextType m_type;
    Context* m_pLink;
    Context* m_pParent;
    std::atomic<const ContextState*> m_pState;
    size_t m_unknownExceptionTraceSize;
    void* m_unknownExceptionTrace[32];
    void* m_pUnknownExceptionAddr;
    const void* m_pUnknownExceptionTypeInfo;
    RecentException m_recentException[5];
    Container::SafePointerHolder<RecentException> m_recentExceptionSafePointer[5];
    bool m_recentExceptionActive;
    size_t m_recentExceptionIndex;
    const char* m_pTempName;
};

// Sets a context's state for a scope and puts the old one back; an enabled
// scope requires the context to be the caller's current one.
class ContextStateScope : public ubxc::non_copyable {
public:
    ContextStateScope(Context& context, const ContextState& newState, bool enabled = true);
    ~ContextStateScope();

private:
    Context& m_Context;
    const ContextState& m_OldState;
    bool m_enabled;
};

// Sleeps for ms milliseconds, also across signals.
void milliSleep(uint64_t ms);

} // namespace Execution
