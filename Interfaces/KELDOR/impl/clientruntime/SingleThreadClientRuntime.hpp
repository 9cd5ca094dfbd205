// The runtime for callers that promise to use the library from one thread
// only: it forwards to the client runtime and hands out locks that do
// nothing, a thread id of 0 and one task trace context for every thread.
#pragma once

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"

namespace KELDOR {

// Its environment list and profile counters are its own; environments
// created over it are listed there without locking. Correct only while the
// library is used from one thread.
class SingleThreadClientRuntime : public Runtime {
public:
    // `runtime` must outlive the wrapper.
    explicit SingleThreadClientRuntime(Runtime& runtime) : m_runtime(&runtime) {}

    const char* getIdentifier() const override { return "KELDOR::SingleThreadClientRuntime"; }
    ConcurrencyModel getConcurrencyModel() const override { return CONCURRENCY_SINGLE_THREADED; }
    ubxc::allocator& global_allocator() override { return m_runtime->global_allocator(); }

    bool openSession(const char* communicationuri, SessionHandle& session, size_t& packetsize,
                     ServerVersionInfo& versionInfo, TraceContext* trace, Error& error, unsigned int timeout) override {
        return m_runtime->openSession(communicationuri, session, packetsize, versionInfo, trace, error, timeout);
    }
    void getNetworkAddress(const SessionHandle& session, ubxc::basic_string<char>& networkaddress) override {
        m_runtime->getNetworkAddress(session, networkaddress);
    }
    bool authenticate(const SessionHandle& session, const char* username, size_t usernameLength,
                      KELDOR_StringEncodingType::Encoding usernameEncoding, const char* password, size_t passwordLength,
                      KELDOR_StringEncodingType::Encoding passwordEncoding, char* cookie, size_t cookieLength,
                      size_t cookieCapacity, void* packet, void** reply, unsigned int timeout,
                      ubxc::allocator& allocator, TraceContext* trace, Error& error,
                      const char* replayContextInfo) override {
        return m_runtime->authenticate(session, username, usernameLength, usernameEncoding, password, passwordLength,
                                       passwordEncoding, cookie, cookieLength, cookieCapacity, packet, reply, timeout,
                                       allocator, trace, error, replayContextInfo);
    }
    void getUserName(const SessionHandle& session, const char*& username, size_t& length,
                     KELDOR_StringEncodingType::Encoding& encoding) override {
        m_runtime->getUserName(session, username, length, encoding);
    }
    bool releaseSession(const SessionHandle& session, Error& error) override {
        return m_runtime->releaseSession(session, error);
    }
    bool request(const SessionHandle& session, void** requestData, size_t* requestDataLength, size_t numDataPieces,
                 uint32_t timeout, int64_t& sendtime, Error& error) override {
        return m_runtime->request(session, requestData, requestDataLength, numDataPieces, timeout, sendtime, error);
    }
    bool receive(const SessionHandle& session, void** replyData, size_t& replyDataLength, ubxc::allocator& allocator,
                 uint32_t timeout, int64_t& receivetime, Error& error) override {
        return m_runtime->receive(session, replyData, replyDataLength, allocator, timeout, receivetime, error);
    }
    void abortCommunication(const SessionHandle& session) override { m_runtime->abortCommunication(session); }
    void breakCommunication(const SessionHandle& session) override { m_runtime->breakCommunication(session); }
    bool cancelCurrentCommand(const SessionHandle& session, Error& error) override {
        return m_runtime->cancelCurrentCommand(session, error);
    }

    Spinlock* createSpinlock(ubxc::allocator& allocator) override;
    bool releaseSpinlock(ubxc::allocator&, Spinlock* lock) override { return lock->deleteLock(); }
    bool createMutex(void*& mutex, ubxc::allocator& allocator) override {
        return m_runtime->createMutex(mutex, allocator);
    }
    bool lockMutex(void* mutex) override { return m_runtime->lockMutex(mutex); }
    bool releaseMutex(void* mutex) override { return m_runtime->releaseMutex(mutex); }
    bool destroyMutex(void*& mutex, ubxc::allocator& allocator) override {
        return m_runtime->destroyMutex(mutex, allocator);
    }
    void lockSecureStore() override {}
    void unlockSecureStore() override {}
    bool createCounter(void*& counter, ubxc::allocator& allocator, Error& error) override {
        return m_runtime->createCounter(counter, allocator, error);
    }
    uint32_t nextCounter(void* counter) override { return m_runtime->nextCounter(counter); }
    bool destroyCounter(void* counter, ubxc::allocator& allocator, Error& error) override {
        return m_runtime->destroyCounter(counter, allocator, error);
    }
    Execution::ThreadID getCurrentThreadID() override { return 0; }
    bool createSemaphore(void*& semaphore, int32_t initialValue, ubxc::allocator& allocator, Error& error) override {
        return m_runtime->createSemaphore(semaphore, initialValue, allocator, error);
    }
    bool waitSemaphore(void* semaphore) override { return m_runtime->waitSemaphore(semaphore); }
    bool signalSemaphore(void* semaphore) override { return m_runtime->signalSemaphore(semaphore); }
    bool destroySemaphore(void*& semaphore, ubxc::allocator& allocator, Error& error) override {
        return m_runtime->destroySemaphore(semaphore, allocator, error);
    }

    // Null until the wrapped runtime traces; from then on the wrapper's own
    // context, refreshed with the wrapped runtime's flags, for every
    // thread. It is the wrapper's and not the first caller's thread
    // context: that one goes when its thread ends, while the library may
    // go on being used, one thread at a time, from another.
    TaskTraceContext* getTaskTraceContext() override;
    void setCurrentFlagsInTraceContext(TaskTraceContext* context) override {
        m_runtime->setCurrentFlagsInTraceContext(context);
    }
    TraceContext* getTraceContext() override { return m_runtime->getTraceContext(); }
    void updateTraceFlags(bool& traceEnabled) override { m_runtime->updateTraceFlags(traceEnabled); }
    void stopTraceWriting() override { m_runtime->stopTraceWriting(); }
    void setTraceOptions(const PropertyMap& options) override { m_runtime->setTraceOptions(options); }
    void getTraceOptions(PropertyMap& options) override { m_runtime->getTraceOptions(options); }
    void addTraceFlags(unsigned flags) override { m_runtime->addTraceFlags(flags); }
    void removeTraceFlags(unsigned flags) override { m_runtime->removeTraceFlags(flags); }
    void flushTrace() override { m_runtime->flushTrace(); }
    bool existsExternalTracewriter() const override { return m_runtime->existsExternalTracewriter(); }
    void setExternalTracewriter(KELDOR_Tracewriter writer) override { m_runtime->setExternalTracewriter(writer); }
    void callExternalTracewriter(const char* text, unsigned long length) override {
        m_runtime->callExternalTracewriter(text, length);
    }
    void setMemoryBarrier() override { m_runtime->setMemoryBarrier(); }
    bool incrementErrorCounter(int errorcode) override { return m_runtime->incrementErrorCounter(errorcode); }
    TraceStreamHolderMap* getTraceStreamHolderMap() const override { return m_runtime->getTraceStreamHolderMap(); }
    // Not forwarded: the process's own fork count.
    uint32_t getForkCount() override { return __atomic_load_n(&GlobalProcessStamp, __ATOMIC_ACQUIRE); }
    ubxc::string getModuleFileName() const override { return m_runtime->getModuleFileName(); }
    const char* getVirtualHostName() const override { return m_runtime->getVirtualHostName(); }

private:
    class NoOpSpinlock;

    Runtime* m_runtime;
    TaskTraceContext m_owncontext;
    TaskTraceContext* m_tasktracecontext = nullptr;  // &m_owncontext once tracing began
};

// The process-wide single-threaded runtime over GetClientRuntime, created
// on the first call. The arguments are not used.
__attribute__((visibility("default"))) SingleThreadClientRuntime* GetSingleThreadClientRuntime(char* errorText,
                                                                                          int errorTextSize);

} // namespace KELDOR
