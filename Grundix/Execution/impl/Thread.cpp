// Threads: start, the thread's entry, join, forget and the thread ids.
#include "Grundix/Execution/Thread.hpp"

#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <exception>

#include "Grundix/Crash.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "Grundix/Diagnose/Errors.hpp"
#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/Diagnose/TraceTopic.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "ubx/base/new.hpp"

namespace Execution {

namespace {

constexpr const char* kThreadFile = "Grundix/Execution/impl/Thread";
using Scope = Synchronization::LockedScope<Synchronization::SystemMutex, false>;

// One trace line of this layer's topic at the given level.
template <class... Parts>
void trace(Diagnose::TraceLevel level, int line, const Parts&... parts) {
    // Checked before the stream is made, so a level that is switched off costs no formatting.
    if (!Diagnose::TRACE_BASIS.isTraceOn(level)) return;
    Diagnose::TraceStream stream(Diagnose::TRACE_BASIS, level, kThreadFile, line);
    (stream << ... << parts);
}

// Throws before pthread_join is tried, so the handle and the detached flag stay as they were.
[[noreturn]] void failJoin(int line, const char* condition, const char* reason) {
    Diagnose::AssertError error(kThreadFile, line, Execution__ERR_EXEC_THREAD_JOIN_ERR(), condition);
    error << ubxc::msgarg_text("reason", reason);
    ubxc::tThrow(error);
}

// Reached when the exchange of m_detached from 0 to 1 fails, which means that another call or the
// start flags detached the thread first.
[[noreturn]] void failParallelForget(int line, const char* name) {
    Diagnose::AssertError error(kThreadFile, line, "Thread $name$ was already detached, probably parallel forget calls",
                                "rc");
    error << ubxc::msgarg_text("name", name);
    ubxc::tThrow(error);
}

} // namespace

// Creates no system thread; that is left to start. A zero m_thrHnd stands for "no thread"
// throughout the class.
Thread::Thread(const char* name)
    : Context(name, Context_Thread),
      m_thrHnd(0),
      m_threadName{},
      m_stopped(false),
      m_startSuspended(false),
      m_isSuspended(false),
      m_detached(0),
      m_threadID(0),
      m_pthreadID(0),
      m_suspendSemaphore(0),
      m_startDone(false) {
    ::strncpy(m_threadName, name != nullptr ? name : "unnamed-Thread", sizeof m_threadName);
    // strncpy writes no terminator when the name fills the buffer, so the last byte is set by
    // hand.
    m_threadName[sizeof m_threadName - 1] = '\0';
    // Context was given the full name above; this replaces it with the cut copy, so that both
    // names agree.
    Thread::setExecutionContextName(m_threadName);
}

Thread::~Thread() {
    // A handle still set means a started thread that was neither joined nor disposed of.
    // destroyObjectImpl clears it before it calls destroy, so an object that deletes itself there
    // passes this check.
    if (m_thrHnd != 0) {
        Diagnose::AssertError error(kThreadFile, __LINE__, "Thread handle is not null $(hnd)", "m_thrHnd == 0");
        error << ubxc::msgarg_ptr("hnd", reinterpret_cast<const void*>(m_thrHnd));
        ubxc::tThrow(error);
    }
    contextTerminates();
}

// The semaphore keeps a signal that arrives before the wait, so a resume that comes first is not
// lost.
void Thread::suspendForSynchronization(bool) { m_suspendSemaphore.wait(); }

bool Thread::timedSuspendForSynchronization(uint64_t timeout, bool) { return m_suspendSemaphore.timedWait(timeout); }

// The post of the semaphore orders the waker's earlier writes before the
// woken thread's reads.
void Thread::resumeForSynchronization(Context&) { m_suspendSemaphore.signal(); }

void Thread::resumeForSynchronizationShared(Context&) { m_suspendSemaphore.signal(); }

// Does nothing by default, which suits objects whose owner frees them. An override may delete the
// object, so callers must not touch a member afterwards.
void Thread::destroyObject() {}

void Thread::destroy() { destroyObject(); }

void Thread::setExecutionContextName(const char* name) {
    // The constructor passes m_threadName itself, and strncpy must not copy a buffer onto itself.
    // A null name keeps the current one.
    if (name != m_threadName && name != nullptr && ::strncmp(name, m_threadName, sizeof m_threadName) != 0) {
        ::strncpy(m_threadName, name, sizeof m_threadName);
        m_threadName[sizeof m_threadName - 1] = '\0';
    }
    Context::setExecutionContextName(m_threadName);
}

// Prepares the context, creates the system thread and then meets it in a handshake: the new thread
// publishes its id, start names it and sets m_startDone, and only then does the thread go on.
// Returns false when a thread is already running or a step fails, and throws when the context is
// in an unexpected state.
bool Thread::start(int flags) {
    if (m_thrHnd != 0) {
        trace(Diagnose::Trace_Error, __LINE__, "Thread '", m_threadName, "' already running");
        return false;
    }
    if (!prepareExecutionContext()) {
        trace(Diagnose::Trace_Error, __LINE__, "Thread '", m_threadName, "' cannot prepare context for execution");
        return false;
    }
    m_stopped = false;
    // m_startSuspended tells the new thread to wait before its body; m_isSuspended is the current
    // condition, which that thread clears once it is resumed.
    m_isSuspended = m_startSuspended = (flags & Suspended) != 0;
    m_detached.store((flags & Detached) != 0 ? 1 : 0, std::memory_order_release);
    m_startDone.store(false, std::memory_order_relaxed);

    const ContextState& state = getState();
    if (&state == &ContextState::Suspended) return false;
    // After a join the handle is 0 again, so a second start passes the check at the top and is
    // stopped here, because the state is then Terminated.
    if (&state != &ContextState::Initialized) {
        Diagnose::AssertError error(kThreadFile, __LINE__,
                                    "Context state should be initialized or terminated but is $state$.",
                                    "state == ContextState::Initialized");
        error << ubxc::msgarg_text("state", state.getName());
        ubxc::tThrow(error);
    }
    setState(ContextState::Starting);
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc != 0) {
        setState(ContextState::Terminated);
        trace(Diagnose::Trace_Error, __LINE__, "Thread: ", m_threadName, " creation error: ", rc);
        return false;
    }
    // Linux supports only system scope and refuses this request, so a failure is just traced and
    // the thread is created with the default scope.
    if ((flags & ProcessScope) != 0 && (rc = pthread_attr_setscope(&attr, PTHREAD_SCOPE_PROCESS)) != 0)
        trace(Diagnose::Trace_Warning, __LINE__, m_threadName, " pthread_attr_setscope error: ", rc);
    // Creating the thread detached spares a later pthread_detach, which could come after the
    // thread has ended.
    if ((flags & Detached) != 0) {
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (rc != 0) {
            (void)pthread_attr_destroy(&attr);
            setState(ContextState::Terminated);
            trace(Diagnose::Trace_Warning, __LINE__, m_threadName, " cannot set detached state: ", rc);
            return false;
        }
    }
    // Zero means "not yet published" to the wait loop after the creation, so it must be set before
    // the thread exists.
    m_threadID.store(0, std::memory_order_relaxed);
    m_pthreadID = 0;
    rc = pthread_create(&m_thrHnd, &attr, &Thread::staticMain, this);
    if (rc != 0) {
        (void)pthread_attr_destroy(&attr);
        // A failed pthread_create leaves the handle undefined; zero keeps the destructor and
        // isAlive from taking it for a thread.
        m_thrHnd = 0;
        setState(ContextState::Terminated);
        trace(Diagnose::Trace_Error, __LINE__, m_threadName, " thread creation error: ", rc);
        return false;
    }
    if ((rc = pthread_attr_destroy(&attr)) != 0)
        trace(Diagnose::Trace_Warning, __LINE__, m_threadName, " attr_destroy error: ", rc);
    while (m_threadID.load(std::memory_order_acquire) == 0) yield();
    // Done while the new thread is still held at m_startDone. Once released, a detached thread
    // could end, and its handle and this object would be gone.
    setThreadName();
    m_startDone.store(true, std::memory_order_release); // the last use of the object here
    return true;
}

void* Thread::staticMain(void* object) {
    if (object == nullptr) return reinterpret_cast<void*>(~uintptr_t(0));
    void* returnCode = reinterpret_cast<void*>(~uintptr_t(0));
    // returnCode is a local here because a detached object may already be destroyed when this call
    // returns.
    static_cast<Thread*>(object)->staticMainImp(returnCode);
    return returnCode;
}

void Thread::staticMainImp(void*& returnCode) {
    returnCode = reinterpret_cast<void*>(~uintptr_t(0));
    // Written before the release store of m_threadID, so start also sees this plain field once it
    // reads a non-zero id.
    m_pthreadID = getSystemThreadID();
    m_threadID.store(getCurrentThreadID(), std::memory_order_release);
    while (!m_startDone.load(std::memory_order_acquire)) yield();

    // A new thread must not have a context yet; initializeExecutionContext below is called only
    // after this check.
    Context* me = impl::TLSInstance;
    if (me == impl::invalidContextMark()) crashOnInvalidContext();
    const ContextState& prevState = getState();
    if (me != nullptr || (&prevState != &ContextState::Starting && &prevState != &ContextState::Suspended)) {
        Diagnose::AssertError error(
            kThreadFile, __LINE__, "Context self should be NULL but is $self$ for thread $thread$ state: $state$ ",
            "me == __null && (prevState == &ContextState::Starting || prevState == &ContextState::Suspended)");
        error << ubxc::msgarg_ptr("self", me) << ubxc::msgarg_text("thread", m_threadName)
              << ubxc::msgarg_text("state", prevState.getName());
        ubxc::tThrow(error);
    }
    initializeExecutionContext();
    ::prctl(PR_SET_NAME, m_threadName, 0, 0, 0);
    // The wait comes after the handshake, so start returns to its caller while the body has not
    // yet begun. resumeForSynchronization signals the same semaphore.
    if (m_startSuspended) {
        m_suspendSemaphore.wait();
        m_isSuspended = false;
    }
    if (!isCurrentExecutionContext())
        Diagnose::AssertError::triggerAssert("pThis->isCurrentExecutionContext() == true", kThreadFile, __LINE__);
    // If the change is refused the body is skipped, but the thread still goes through its normal
    // end with the all-ones code.
    if (changeState(ContextState::Starting, ContextState::Running)) {
        // An exception from the body is not carried over to join: it ends the process with a crash
        // report.
        try {
            // True gives a null code whatever the body stored. False keeps the stored value, say
            // 42, or the all-ones default if the body stored none.
            if (run(returnCode)) returnCode = nullptr;
        } catch (const ubxc::bad_alloc& e) {
            Grundix::crashImpl(kThreadFile, __LINE__, "Unhandled bad_alloc", e);
        } catch (const ubxc::exception& e) {
            Grundix::crashImpl(kThreadFile, __LINE__, e);
        } catch (const std::exception& e) {
            Grundix::crashImpl(kThreadFile, __LINE__, e);
        } catch (...) {
            Grundix::crashImpl(kThreadFile, __LINE__, "Unhandled unknown exception");
        }
    }
    {
        Scope scope(m_lock);
        setState(ContextState::Terminating);
    }
    // Must stay the last step, as the object may no longer exist afterwards.
    endThread(returnCode);
}

void Thread::endThread(void*) {
    bool disposeHere;
    {
        // Decided under the lock, so that forget and this end never both dispose.
        Scope scope(m_lock);
        disposeHere = isDetached();
        // Tells forget, or a join that failed, that the thread has passed its end and will not
        // dispose of the object itself.
        if (!disposeHere) m_stopped = true;
        setState(ContextState::Terminated);
    }
    // Uses the local copy: if disposal was left to another thread, the members may be gone once
    // the lock is released.
    if (disposeHere) destroyObjectImpl(true);
}

// deferred is true when the ending thread disposes of its own object, which is allowed only if it
// is detached.
void Thread::destroyObjectImpl(bool deferred) {
    if (deferred && !isDetached())
        Diagnose::AssertError::triggerAssert("!deferred || m_detached == 1", kThreadFile, __LINE__);
    // Cleared first because destroy may run the destructor, which throws on a handle that is still
    // set.
    m_thrHnd = 0;
    destroy();
}

bool Thread::join(void*& returnCode) {
    returnCode = nullptr;
    // With no handle, as for a thread that was never started, there is nothing to wait for; the
    // object is still disposed of and the code stays null.
    if (m_thrHnd != 0) {
        if (isDetached()) failJoin(__LINE__, "m_detached == 0", "thread is detached");
        // A thread that waits for its own end would wait forever.
        if (getCurrentThreadID() == m_threadID.load(std::memory_order_acquire))
            failJoin(__LINE__, "getCurrentThreadID() != m_threadID", "possible deadlock");
        void* result = nullptr;
        // A successful join also makes what the thread wrote visible to the caller.
        int rc = pthread_join(m_thrHnd, &result);
        if (rc != 0) {
            trace(Diagnose::Trace_Error, __LINE__, "Thread: ", m_threadName, " pthread_join error: ", rc);
            m_thrHnd = 0;
            trace(Diagnose::Trace_Error, __LINE__, "Thread: ", m_threadName, " error terminating thread - make it detached");
            bool stopped;
            {
                Scope scope(m_lock);
                uint32_t expected = 0;
                // The wait failed, so the object is handed over as in forget. The lock makes this
                // and the decision in endThread happen one after the other.
                if (!m_detached.compare_exchange_strong(expected, 1)) failParallelForget(__LINE__, m_threadName);
                stopped = m_stopped;
            }
            // If the thread has not stopped yet, endThread will find m_detached at 1 and dispose
            // of the object.
            if (stopped) destroyObjectImpl(false);
            return false;
        }
        m_thrHnd = 0;
        returnCode = result;
    }
    // An override of destroyObject may delete the object here, so the caller must not use it after
    // the join unless it knows better.
    destroyObjectImpl(false);
    return true;
}

void Thread::forget() {
    // A repeated forget ends here quietly. Only a call that passes this check and then loses the
    // exchange below gets the error.
    if (isDetached()) return;
    bool stopped, alive;
    {
        Scope scope(m_lock);
        uint32_t expected = 0;
        if (!m_detached.compare_exchange_strong(expected, 1)) failParallelForget(__LINE__, m_threadName);
        // Asked before pthread_detach, because the handle of an ended thread may become invalid
        // once it is detached.
        alive = isAlive();
        stopped = m_stopped;
        if (m_thrHnd != 0) {
            int rc = pthread_detach(m_thrHnd);
            if (rc != 0) trace(Diagnose::Trace_Error, __LINE__, "Thread: ", m_threadName, " pthread_detach error: ", rc);
        }
    }
    // If the thread ended first, m_stopped is true and the object goes now. If it is still
    // running, endThread sees the detached flag and disposes later. A thread that was never
    // started has no handle, counts as not alive and goes now.
    if (stopped || !alive) destroyObjectImpl(false);
}

// Signal 0 is not delivered; it only checks the handle. m_stopped is needed too, since an ended
// thread that is not yet joined can still pass that check.
bool Thread::isAlive() const { return m_thrHnd != 0 && pthread_kill(m_thrHnd, 0) == 0 && !m_stopped; }

void Thread::setThreadName() {
    if (m_thrHnd == 0) return;
    char shortName[16]; // the kernel keeps 15 characters
    ::strncpy(shortName, m_threadName, sizeof shortName);
    // The system rejects a longer name instead of cutting it, so it is cut here to 15 characters
    // and a terminator.
    shortName[sizeof shortName - 1] = '\0';
    (void)pthread_setname_np(m_thrHnd, shortName);
}

// Reads the thread-local pointer directly and gives null when the thread has no context or one of
// another type. The type check is what makes the cast valid.
Thread* Thread::selfFast() {
    Context* current = impl::TLSInstance;
    if (current == impl::invalidContextMark()) crashOnInvalidContext();
    if (current == nullptr || current->getContextType() != Context_Thread) return nullptr;
    return static_cast<Thread*>(current);
}

// Goes through Context::self instead of the raw pointer, with the same type check before the cast.
Thread* Thread::selfPtr() {
    Context& current = Context::self();
    if (current.getContextType() != Context_Thread) return nullptr;
    return static_cast<Thread*>(&current);
}

// The kernel's id for the thread, unlike getSystemThreadID, which gives the pthread handle as a
// number.
ThreadID Thread::getCurrentThreadID() { return static_cast<ThreadID>(::syscall(SYS_gettid)); }

uint64_t Thread::getSystemThreadID() { return static_cast<uint64_t>(pthread_self()); }

} // namespace Execution
