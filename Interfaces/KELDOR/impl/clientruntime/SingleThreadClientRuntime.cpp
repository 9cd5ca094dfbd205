// The single-threaded runtime: its do-nothing locks, its one task trace
// context, its process-wide instance and the detach of both runtimes.
#include "Interfaces/KELDOR/impl/clientruntime/SingleThreadClientRuntime.hpp"

#include <new>

#include "Grundix/Execution/RunOnce.hpp"

namespace KELDOR {

// Supplies the parts of the single-threaded runtime that are more than forwarding. Locks come from
// the caller's allocator and give themselves back to it. The process-wide instance is built in
// static storage on first demand, over the client runtime, and lives until
// KELDOR_DetachDynamicLibrary runs its destructor.
class SingleThreadClientRuntime::NoOpSpinlock : public Runtime::Spinlock {
public:
    explicit NoOpSpinlock(ubxc::allocator& allocator) : m_allocator(allocator) {}
    bool lock() override { return true; }
    bool unlock() override { return true; }
    bool deleteLock() override {
        // The reference is taken out first because m_allocator is a member and may not be read
        // once the destructor has run.
        ubxc::allocator& a = m_allocator;
        this->~NoOpSpinlock();
        a.deallocate(this);
        return true;
    }

private:
    ubxc::allocator& m_allocator;
};

// The lock keeps a reference to this allocator for deleteLock, so the allocator must outlive it.
Runtime::Spinlock* SingleThreadClientRuntime::createSpinlock(ubxc::allocator& allocator) {
    return new (allocator.allocate(sizeof(NoOpSpinlock))) NoOpSpinlock(allocator);
}

Runtime::TaskTraceContext* SingleThreadClientRuntime::getTaskTraceContext() {
    // Once set, the pointer is not cleared again, even if the wrapped runtime later returns null;
    // the call below still refreshes the flags each time.
    if (m_tasktracecontext == nullptr && m_runtime->getTaskTraceContext() != nullptr) {
        m_tasktracecontext = &m_owncontext;
    }
    m_runtime->setCurrentFlagsInTraceContext(m_tasktracecontext);
    return m_tasktracecontext;
}

namespace {

SingleThreadClientRuntime* SingleThreadRuntimeInstance = nullptr;
bool SingleThreadRuntimeInitialized = false;
// Raw bytes, so no destructor runs by itself at process exit.
alignas(SingleThreadClientRuntime) unsigned char SingleThreadRuntimeStorage[sizeof(SingleThreadClientRuntime)];

void SingleThreadRuntimeInitialize(void*) {
    ClientRuntime* runtime = GetClientRuntime(nullptr, 0);
    SingleThreadRuntimeInstance = new (SingleThreadRuntimeStorage) SingleThreadClientRuntime(*runtime);
}

} // namespace

SingleThreadClientRuntime* GetSingleThreadClientRuntime(char* /*errorText*/, int /*errorTextSize*/) {
    Execution::runOnce(&SingleThreadRuntimeInitialize, nullptr, SingleThreadRuntimeInitialized);
    return SingleThreadRuntimeInstance;
}

namespace internal {
// The client runtime's instance, for the detach below; null when none exists.
ClientRuntime* existingClientRuntime();
} // namespace internal

} // namespace KELDOR

extern "C" void KELDOR_DetachDynamicLibrary(void*) {
    using namespace KELDOR;
    // The wrapper goes first because it holds a pointer to the client runtime.
    if (SingleThreadRuntimeInstance != nullptr) SingleThreadRuntimeInstance->~SingleThreadClientRuntime();
    if (ClientRuntime* runtime = internal::existingClientRuntime()) runtime->~ClientRuntime();
}
