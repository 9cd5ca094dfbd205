// A small runtime for unit tests of connection items and errors, without the
// process-wide client runtime: re-entrant locks over std::recursive_mutex
// (counted, so tests see that every lock goes back), a scripted stop-on-error
// rule, and a connection whose connected state the test sets. Header-only,
// for the tests of the connectivity layer.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "Interfaces/KELDOR/impl/Connection.hpp"
#include "Interfaces/KELDOR/impl/Runtime.hpp"
#include "Interfaces/KELDOR/impl/TraceController.hpp"

namespace keldor::test {

class TestRuntime : public KELDOR::Runtime {
public:
    class Lock : public Spinlock {
    public:
        Lock(TestRuntime& owner, ubxc::allocator& a) : m_owner(owner), m_allocator(a) { ++m_owner.liveLocks; }
        bool lock() override {
            m_mutex.lock();
            return true;
        }
        bool unlock() override {
            m_mutex.unlock();
            return true;
        }
        bool deleteLock() override {
            --m_owner.liveLocks;
            ubxc::allocator& a = m_allocator;
            this->~Lock();
            a.deallocate(this);
            return true;
        }

    private:
        TestRuntime& m_owner;
        ubxc::allocator& m_allocator;
        std::recursive_mutex m_mutex;
    };

    ubxc::allocator& global_allocator() override { return ubxc::allocator::internal_global_allocator(); }
    Spinlock* createSpinlock(ubxc::allocator& a) override { return new (a.allocate(sizeof(Lock))) Lock(*this, a); }
    bool releaseSpinlock(ubxc::allocator&, Spinlock* lock) override { return lock->deleteLock(); }
    bool createMutex(void*& m, ubxc::allocator& a) override {
        m = new (a.allocate(sizeof(std::recursive_mutex))) std::recursive_mutex;
        return true;
    }
    bool lockMutex(void* m) override {
        if (m == nullptr) return false;
        static_cast<std::recursive_mutex*>(m)->lock();
        return true;
    }
    bool releaseMutex(void* m) override {
        if (m == nullptr) return false;
        static_cast<std::recursive_mutex*>(m)->unlock();
        return true;
    }
    bool destroyMutex(void*& m, ubxc::allocator& a) override {
        if (m != nullptr) {
            static_cast<std::recursive_mutex*>(m)->~recursive_mutex();
            a.deallocate(m);
            m = nullptr;
        }
        return true;
    }
    void lockSecureStore() override {}
    void unlockSecureStore() override {}
    Execution::ThreadID getCurrentThreadID() override { return 1; }
    TaskTraceContext* getTaskTraceContext() override { return nullptr; }
    void setCurrentFlagsInTraceContext(TaskTraceContext*) override {}
    TraceContext* getTraceContext() override { return nullptr; }
    void stopTraceWriting() override { ++stops; }
    void setTraceOptions(const KELDOR::PropertyMap&) override {}
    void getTraceOptions(KELDOR::PropertyMap&) override {}
    void addTraceFlags(unsigned) override {}
    void removeTraceFlags(unsigned) override {}
    void flushTrace() override {}
    bool existsExternalTracewriter() const override { return false; }
    void setExternalTracewriter(KELDOR_Tracewriter) override {}
    void callExternalTracewriter(const char*, unsigned long) override {}
    void setMemoryBarrier() override {}
    // Records the code; true when it is stopCode (the rule's count is 1).
    bool incrementErrorCounter(int code) override {
        counted.push_back(code);
        return code == stopCode;
    }
    TraceStreamHolderMap* getTraceStreamHolderMap() const override { return nullptr; }
    uint32_t getForkCount() override { return 0; }

    std::atomic<int> liveLocks{0};
    std::vector<int> counted;
    int stopCode = 0;
    int stops = 0;
};

// A trace controller over a runtime, for connections built in tests.
class TestController : public KELDOR::TraceController {
public:
    explicit TestController(KELDOR::Runtime& runtime) : KELDOR::TraceController(runtime) {}
    bool traceError(int, KELDOR::Connection*) override { return false; }
};

// A connection whose session state the test sets.
class TestConnection : public KELDOR::Connection {
public:
    TestConnection(KELDOR::TraceController& controller, KELDOR::Runtime& runtime, ubxc::allocator& a)
        : KELDOR::Connection(controller, runtime, a) {}
    bool isConnected() const override { return connected; }
    bool connected = true;
};

} // namespace keldor::test
