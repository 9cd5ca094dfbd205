// Execution contexts, the thread's current context, system contexts and
// their free list.
#include "Grundix/Execution/Context.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <typeinfo>

#include "Grundix/Execution/SystemContext.hpp"
#include "Grundix/Synchronization/LockedScope.hpp"
#include "Grundix/Crash.hpp"
#include "Grundix/Diagnose/Assert.hpp"
#include "ubx/impl/memory.hpp"

namespace Execution {

namespace {
constexpr const char* kContextFile = "Grundix/Execution/impl/Context";
}

// States are compared by address, so each must stay a single object. Their literal names make them
// constant-initialised, so initialisers that run before main can already use them.
const ContextState ContextState::Unknown{"Unknown"};
const ContextState ContextState::Initialized{"Initialized"};
const ContextState ContextState::Starting{"Starting"};
const ContextState ContextState::Running{"Running"};
const ContextState ContextState::Suspended{"Suspended"};
const ContextState ContextState::Terminating{"Terminating"};
const ContextState ContextState::Terminated{"Terminated"};
const ContextState ContextState::NetworkRead{"Network Read"};
const ContextState ContextState::NetworkWrite{"Network Write"};
const ContextState ContextState::NetworkConnect{"Network Connect"};

namespace impl {
thread_local Context* TLSInstance = nullptr;
}

Context::Context(const char* name, ContextType type) : Context(type) { m_pTempName = name; }

// Link and parent start out pointing to the context itself. self() returns a reference through the
// link without a null check, so the link may never be null.
Context::Context(ContextType type)
    : m_type(type),
      m_pLink(this),
      m_pParent(this),
      m_pState(&ContextState::Initialized),
      m_unknownExceptionTraceSize(0),
      m_unknownExceptionTrace{},
      m_pUnknownExceptionAddr(nullptr),
      m_pUnknownExceptionTypeInfo(nullptr),
      m_recentExceptionActive(false),
      m_recentExceptionIndex(0),
      m_pTempName(nullptr) {}

// A context that is current on the calling thread leaves the mark in the thread's pointer while
// its members are released, so a self() call made by their clean-up crashes instead of returning a
// half-destroyed object. Null at the end lets the thread get a new context. If the mark is already
// there, destroying even a different context is fatal.
Context::~Context() {
    Context* current = impl::TLSInstance;
    if (current == impl::invalidContextMark()) crashOnInvalidContext();
    if (current == this) {
        m_ClearExecutionContextInDestructor = true;
        impl::TLSInstance = impl::invalidContextMark();
    }
    // The holders wait for the last outstanding handle before they let go.
    for (int i = 4; i >= 0; --i) m_recentExceptionSafePointer[i].reset();
    for (int i = 4; i >= 0; --i) m_recentException[i].m_Exc.reset();
    if (m_ClearExecutionContextInDestructor) impl::TLSInstance = nullptr;
}

void Context::enterWait(void*) {}
void Context::returnFromWait() {}
void Context::destroySystemContext() {}
void Context::rescheduleForSynchronization() {}

void Context::resetSystemContext(const char* name, ContextType type) {
    m_pTempName = name;
    m_type = type;
    m_pLink = this;
    m_pParent = this;
    setState(ContextState::Initialized);
}

// True also when the thread's current context links to this one, which matches self(), as that
// returns the link and not the pointer itself. The mark is ruled out before m_pLink is read
// through it.
bool Context::isCurrentExecutionContext() const {
    Context* current = impl::TLSInstance;
    if (current == this) return true;
    return current != nullptr && current != impl::invalidContextMark() && current->m_pLink == this;
}

void Context::initializeExecutionContext() {
    if (&getState() != &ContextState::Starting)
        Diagnose::AssertError::triggerAssert("getState() == ContextState::Starting", kContextFile, __LINE__);
    Context* current = impl::TLSInstance;
    if (current == this) return;
    if (current != nullptr && current != impl::invalidContextMark()) {
        // A current context that is this one's parent, or has the same parent, stays current. With
        // the constructor's values this does not apply: each context is its own parent, so
        // m_pParent is this, which is neither current nor current's parent. A current system
        // context then goes back to the free list before it is replaced.
        if (m_pParent == current || m_pParent == current->m_pParent) return;
        current->destroySystemContext();
    }
    impl::TLSInstance = this;
}

Context& Context::self() {
    Context* current = impl::TLSInstance;
    if (current == nullptr) return createSelf();
    if (current == impl::invalidContextMark()) crashOnInvalidContext();
    return *current->m_pLink;
}

Context* Context::currentOrNull() {
    Context* current = impl::TLSInstance;
    if (current == nullptr || current == impl::invalidContextMark()) return nullptr;
    return current->m_pLink;
}

// The mark goes in before allocate, so a self() call made during the allocation crashes instead of
// recursing into here. The state must be Starting before initializeExecutionContext, which asserts
// it and then returns early because the pointer already equals the context.
Context& Context::createSelf() {
    impl::TLSInstance = impl::invalidContextMark();
    impl::SystemContext* context = impl::SystemContext::allocate();
    if (context == nullptr) Diagnose::AssertError::triggerAssert("context", kContextFile, __LINE__);
    context->setState(ContextState::Starting);
    impl::TLSInstance = context;
    context->initializeExecutionContext();
    if (!context->isCurrentExecutionContext())
        Diagnose::AssertError::triggerAssert("context->isCurrentExecutionContext()", kContextFile, __LINE__);
    context->setState(ContextState::Running);
    return *context;
}

// The mark is cleared first; a self() call made during crash handling then builds a context
// instead of landing here again.
void Context::crashOnInvalidContext() {
    impl::TLSInstance = nullptr;
    Grundix::crashImpl(kContextFile, __LINE__, "accessing a destroyed Execution::Context");
}

void Context::recycleSystemContext(Context*& context) {
    if (context == nullptr) return;
    if (dynamic_cast<impl::SystemContext*>(context) == nullptr) return;
    // A thread that gives back its own context must not reach it again once
    // the free list may have handed it to another thread; its next self()
    // makes a fresh one.
    if (impl::TLSInstance == context) impl::TLSInstance = nullptr;
    context->destroySystemContext();
    context = nullptr;
}

// The old state is held by reference, so state objects must outlive the scope. Nested scopes must
// end in reverse order to restore the right state.
ContextStateScope::ContextStateScope(Context& context, const ContextState& newState, bool enabled)
    : m_Context(context), m_OldState(context.getState()), m_enabled(enabled) {
    if (!enabled) return;
    if (!context.isCurrentExecutionContext())
        Diagnose::AssertError::triggerAssert("context.isCurrentExecutionContext()", kContextFile, __LINE__);
    context.setState(newState);
}

ContextStateScope::~ContextStateScope() {
    if (m_enabled) m_Context.setState(m_OldState);
}

void milliSleep(uint64_t ms) {
    // The remainder keeps the nanosecond part below one second, as nanosleep requires: 1500 ms
    // gives 1 s and 500 * 1000000 = 500000000 ns.
    timespec request{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    timespec remaining{};
    while (::nanosleep(&request, &remaining) != 0) {
        // After a signal nanosleep has written the unslept time to remaining, and the loop sleeps
        // just that. Any other error ends the wait early.
        if (errno != EINTR) return;
        request = remaining;
    }
}

namespace impl {

namespace {

constexpr uint32_t kStaticRoom = 4;
alignas(SystemContext) unsigned char s_ContextSpace[kStaticRoom][sizeof(SystemContext)];
// The next unused row of s_ContextSpace; it grows to 4 and stays there, as rows are never given
// back.
std::atomic<uint32_t> s_ContextIndex{0};
SystemContext* s_pFreelist = nullptr;
std::atomic<Synchronization::SystemMutex*> s_pFreelistMutex{nullptr};
alignas(Synchronization::SystemMutex) unsigned char s_freelistMutexSpace[sizeof(Synchronization::SystemMutex)];
pthread_key_t s_DestructorTLS;
bool s_destructorKeyCreated = false; // under the free-list mutex

ThreadID kernelThreadID() { return static_cast<ThreadID>(::syscall(SYS_gettid)); }

void destructorTrampoline(void* value) { SystemContext::destroyCallback(static_cast<SystemContext*>(value)); }

// Makes the free-list mutex and the thread-exit key exist before a second
// thread can race for them.
struct FreelistInitializer {
    FreelistInitializer() {
        Synchronization::LockedScope<Synchronization::SystemMutex, false> scope(SystemContext::getFreelistMutex());
        SystemContext::initializeDestructor();
    }
} s_freelistInitializer;

} // namespace

SystemContext::SystemContext(ThreadID threadID)
    : Context(Context_Unknown),
      m_pNextInFreelist(nullptr),
      m_lockSemaphore(0),
      m_hThread(0),
      m_SysContextID(0),
      m_threadID(threadID) {}

// Checks and builds without a lock, so the first call must come while a single thread runs;
// s_freelistInitializer makes a call at load time. The mutex is never destroyed, so threads that
// end late in process exit can still lock it.
Synchronization::SystemMutex& SystemContext::getFreelistMutex() {
    Synchronization::SystemMutex* mutex = s_pFreelistMutex.load(std::memory_order_acquire);
    if (mutex == nullptr) {
        mutex = new (s_freelistMutexSpace) Synchronization::SystemMutex();
        s_pFreelistMutex.store(mutex, std::memory_order_release);
    }
    return *mutex;
}

void SystemContext::initializeDestructor() {
    if (s_destructorKeyCreated) return;
    if (pthread_key_create(&s_DestructorTLS, &destructorTrampoline) == 0) s_destructorKeyCreated = true;
}

// Pops the head of the free list or builds a new context. A popped one is reset after the lock is
// released, which works because the list no longer reaches it. The thread-exit value set near the
// end is what brings the context back through destroyCallback.
SystemContext* SystemContext::allocate() {
    SystemContext* context = nullptr;
    {
        Synchronization::LockedScope<Synchronization::SystemMutex, true> scope(getFreelistMutex());
        initializeDestructor();
        context = s_pFreelist;
        if (context != nullptr) {
            s_pFreelist = context->m_pNextInFreelist;
            context->m_pNextInFreelist = nullptr;
        }
    }
    if (context != nullptr) {
        context->resetSystemContext(context->getExecutionContextName(), Context_Unknown);
    } else {
        void* space = nullptr;
        uint32_t index = s_ContextIndex.load(std::memory_order_relaxed);
        // A failed exchange reloads index, so the loop retries with the current value and stops at
        // 4. With index 3 the exchange stores 4 and takes row 3; the next caller reads 4, skips
        // the loop and goes to the heap.
        while (index < kStaticRoom) {
            if (s_ContextIndex.compare_exchange_weak(index, index + 1, std::memory_order_acq_rel)) {
                space = s_ContextSpace[index];
                break;
            }
        }
        if (space == nullptr) {
            space = ubxc::allocator::adaptor_allocator().allocateNoThrow(sizeof(SystemContext));
            if (space == nullptr) Diagnose::AssertError::triggerAssert("space", kContextFile, __LINE__);
        }
        context = new (space) SystemContext(kernelThreadID());
        context->setExecutionContextName("<SYSTEM>");
    }
    (void)pthread_setspecific(s_DestructorTLS, context);
    context->m_hThread = pthread_self();
    return context;
}

// The push comes last and under the mutex, since another thread may pop the context once the lock
// is free. Clearing the thread-exit value keeps the exit callback from pushing the same context
// twice. TLSInstance is not touched here, so callers clear it beforehand or, like
// initializeExecutionContext, overwrite it right after.
void SystemContext::destroySystemContext() {
    setState(ContextState::Terminating);
    Synchronization::LockedScope<Synchronization::SystemMutex, true> scope(getFreelistMutex());
    setState(ContextState::Terminated);
    if (s_destructorKeyCreated) (void)pthread_setspecific(s_DestructorTLS, nullptr);
    m_hThread = 0;
    m_pNextInFreelist = s_pFreelist;
    s_pFreelist = this;
}

void SystemContext::destroyCallback(SystemContext* context) {
    if (context == nullptr) return;
    // The ending thread must not reach its context again once another
    // thread may have taken it from the free list.
    if (TLSInstance == context) TLSInstance = nullptr;
    context->destroySystemContext();
}

void SystemContext::resetSystemContext(const char* name, ContextType type) {
    Context::resetSystemContext(name, type);
    // A signal left over from the previous user would end the next wait at once; rebuilding the
    // semaphore puts the count back to 0. No thread may be waiting on it here.
    m_lockSemaphore.~SystemTimedSemaphore();
    new (&m_lockSemaphore) Synchronization::SystemTimedSemaphore(0);
}

void SystemContext::suspendForSynchronization(bool) { m_lockSemaphore.wait(); }

bool SystemContext::timedSuspendForSynchronization(uint64_t timeout, bool) {
    return m_lockSemaphore.timedWait(timeout);
}

// The post of the semaphore orders the waker's earlier writes before the
// woken context's reads, as a store fence would.
void SystemContext::resumeForSynchronization(Context&) { m_lockSemaphore.signal(); }

void SystemContext::resumeForSynchronizationShared(Context&) { m_lockSemaphore.signal(); }

uint32_t SystemContext::staticRoomUsed() { return s_ContextIndex.load(std::memory_order_acquire); }

bool SystemContext::isInStaticRoom(const Context* context) {
    // Compared as addresses: the room is an array of rows, and a pointer
    // may not step past the end of the row it was taken from.
    const auto p = reinterpret_cast<std::uintptr_t>(context);
    // The range is half-open: the first byte of row 0 is inside, the first byte after row 3 is
    // not.
    const auto room = reinterpret_cast<std::uintptr_t>(&s_ContextSpace);
    return p >= room && p < room + sizeof s_ContextSpace;
}

} // namespace impl

} // namespace Execution
