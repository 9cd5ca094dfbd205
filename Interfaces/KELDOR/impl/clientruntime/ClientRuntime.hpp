// The process-wide client runtime: the library's one implementation of the
// runtime interface. It opens and drives network sessions and runs the
// logon conversation on them, hands out re-entrant locks, counters and
// semaphores, owns the client trace state (the process-wide trace options,
// the trace writer, the shared trace flag file, the external trace writer,
// the per-thread stream holders) and counts forks. It is created once per
// process by GetClientRuntime and lives until the process ends.
//
// The trace flags word is one aligned word written without a lock; threads
// copy it into their own context at every use. The property-map form of
// setting options holds the runtime mutex; re-reading the shared flag file
// holds that file's spin lock.
#pragma once

#include <cstdint>

#include "Grundix/Synchronization/SystemMutex.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceSharedMemory.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceWriter.hpp"
#include "ubx/ext/handle.hpp"

namespace Communication::Protocol {
class ConnectOptionsPart;
class TypeCodeSet;
}

namespace KELDOR {

class ConnectionURI;
class TraceKeldorWrapper;

// The wire type codes whose results the client reads column-wise and as
// row-slot images; offered in the connect options when the URI asks.
extern Communication::Protocol::TypeCodeSet& SupportedColumnarResultTypes;
extern Communication::Protocol::TypeCodeSet& SupportedRowSlotImageResultTypes;

// The allocator of everything the runtime allocates for itself.
ubxc::allocator& clientlib_allocator();

// Forks seen by this process: 0 at load, raised in every child.
extern uint32_t GlobalProcessStamp;

class ClientRuntime : public Runtime {
public:
    // sharedFlagFile: the shared trace flag file to attach; null for the
    // user's own (KELDOR.shm in the profile directory).
    explicit ClientRuntime(const char* sharedFlagFile = nullptr);
    ~ClientRuntime() override;
    ClientRuntime(const ClientRuntime&) = delete;
    ClientRuntime& operator=(const ClientRuntime&) = delete;

    const char* getIdentifier() const override { return "KELDOR::ClientRuntime"; }
    ubxc::allocator& global_allocator() override;
    Spinlock* createSpinlock(ubxc::allocator& allocator) override;
    bool releaseSpinlock(ubxc::allocator& allocator, Spinlock* lock) override;
    bool createMutex(void*& mutex, ubxc::allocator& allocator) override;
    bool lockMutex(void* mutex) override;
    bool releaseMutex(void* mutex) override;
    bool destroyMutex(void*& mutex, ubxc::allocator& allocator) override;
    void lockSecureStore() override { m_secure_store_mutex.lock(); }
    void unlockSecureStore() override { m_secure_store_mutex.unlock(); }
    Execution::ThreadID getCurrentThreadID() override;
    bool createCounter(void*& counter, ubxc::allocator& allocator, Error& error) override;
    uint32_t nextCounter(void* counter) override;
    bool destroyCounter(void* counter, ubxc::allocator& allocator, Error& error) override;
    bool createSemaphore(void*& semaphore, int32_t initialValue, ubxc::allocator& allocator, Error& error) override;
    bool waitSemaphore(void* semaphore) override;
    bool signalSemaphore(void* semaphore) override;
    bool destroySemaphore(void*& semaphore, ubxc::allocator& allocator, Error& error) override;

    // Sessions (RuntimeSessions.cpp) and the logon (LogonConversation.cpp).
    bool openSession(const char* communicationuri, SessionHandle& session, size_t& packetsize,
                     ServerVersionInfo& versionInfo, TraceContext* trace, Error& error, unsigned int timeout) override;
    void getNetworkAddress(const SessionHandle& session, ubxc::basic_string<char>& networkaddress) override;
    bool authenticate(const SessionHandle& session, const char* username, size_t usernameLength,
                      KELDOR_StringEncodingType::Encoding usernameEncoding, const char* password, size_t passwordLength,
                      KELDOR_StringEncodingType::Encoding passwordEncoding, char* cookie, size_t cookieLength,
                      size_t cookieCapacity, void* packet, void** reply, unsigned int timeout,
                      ubxc::allocator& allocator, TraceContext* trace, Error& error,
                      const char* replayContextInfo) override;
    void getUserName(const SessionHandle& session, const char*& username, size_t& length,
                     KELDOR_StringEncodingType::Encoding& encoding) override;
    bool releaseSession(const SessionHandle& session, Error& error) override;
    bool request(const SessionHandle& session, void** requestData, size_t* requestDataLength, size_t numDataPieces,
                 uint32_t timeout, int64_t& sendtime, Error& error) override;
    bool receive(const SessionHandle& session, void** replyData, size_t& replyDataLength, ubxc::allocator& allocator,
                 uint32_t timeout, int64_t& receivetime, Error& error) override;
    void abortCommunication(const SessionHandle& session) override;
    void breakCommunication(const SessionHandle& session) override;
    bool cancelCurrentCommand(const SessionHandle&, Error&) override { return false; }

    // Appends the client's connect options of the CONNECT message, read from
    // the arguments of a communication URI (ConnectOptions.cpp). An option
    // is written whole or not at all; one that does not fit is left out
    // and the rest are still tried.
    void setConnectOptions(const ConnectionURI& uri, Communication::Protocol::ConnectOptionsPart& connectoptions);
    // The same for the URI of a session's channel; nothing for a null session.
    void setConnectOptions(const SessionHandle& session, Communication::Protocol::ConnectOptionsPart& connectoptions);

    TaskTraceContext* getTaskTraceContext() override;
    void setCurrentFlagsInTraceContext(TaskTraceContext* context) override;
    TraceContext* getTraceContext() override { return &m_tracewriter; }
    void updateTraceFlags(bool& traceEnabled) override;
    void stopTraceWriting() override { setTraceOptions(static_cast<const char*>(nullptr)); }
    void setTraceOptions(const PropertyMap& options) override;
    void getTraceOptions(PropertyMap& options) override;
    void addTraceFlags(unsigned flags) override;
    void removeTraceFlags(unsigned flags) override;
    void flushTrace() override { m_tracewriter.flush(); }
    bool existsExternalTracewriter() const override {
        return __atomic_load_n(&m_external_tracewriter, __ATOMIC_ACQUIRE) != nullptr;
    }
    void setExternalTracewriter(KELDOR_Tracewriter writer) override;
    void callExternalTracewriter(const char* text, unsigned long length) override;
    void setMemoryBarrier() override;
    bool incrementErrorCounter(int errorcode) override;
    TraceStreamHolderMap* getTraceStreamHolderMap() const override { return m_tracestreamholders.get(); }
    uint32_t getForkCount() override { return __atomic_load_n(&GlobalProcessStamp, __ATOMIC_ACQUIRE); }
    ubxc::string getModuleFileName() const override;
    const char* getVirtualHostName() const override { return m_virtualhost.c_str(); }

    // Replaces clientid by the client id the logon sends: the process id,
    // "@" and the host name in CESU-8.
    virtual void getClientId(const char* hostname, size_t hostnameLength,
                             KELDOR_StringEncodingType::Encoding hostnameEncoding, ubxc::string& clientid);

    virtual void write(const char* s, int size);
    virtual void writeln(const char* s, int size);
    // The option string form: replaces flags, size limit and stop-on-error
    // rule as a whole; null switches everything off.
    virtual void setTraceOptions(const char* optionstring);
    virtual bool getTCPTimestampSupport();
    // Re-reads the settings when the shared flag file's update count moved.
    virtual void checkTraceUpdate();
    // Applies the stored option string.
    virtual void getTraceOptionsFromConfig();

    void setTraceFlags(unsigned flags);
    void closeTraceWriter() { m_tracewriter.close(false); }

    TraceWriter& traceWriter() { return m_tracewriter; }
    TraceSharedMemory& sharedMemory() { return m_sharedmem; }
    const TaskTraceContext& traceOptions() const { return m_traceoptions; }

private:
    class ClientRuntimeSpinlock;
    // Applies a fork that happened since the last call: the child's trace
    // file closes on its next write, and its settings are read again.
    void catchUpWithFork();
    void refreshTCPTimestamps() { refreshSwitch(TCPTimestampsEnabled, getTCPTimestampSupport()); }
    // Threads refresh the process-wide switches together (each environment
    // does at its creation) while others test them: a switch is written
    // only when its value changes, and then atomically.
    static void refreshSwitch(bool& flag, bool value) {
        if (__atomic_load_n(&flag, __ATOMIC_RELAXED) != value) __atomic_store_n(&flag, value, __ATOMIC_RELAXED);
    }
    // Reads the virtual host name from the installation beside the library.
    void initVirtualHost();

    TraceSharedMemory m_sharedmem;
    TaskTraceContext m_traceoptions;
    void* m_lock;
    Synchronization::SystemMutex m_secure_store_mutex;
    TraceWriter m_tracewriter;
    KELDOR_Tracewriter m_external_tracewriter;
    ubxc::smart_ptr<TraceKeldorWrapper> m_trace_keldor_wrapper;
    int32_t m_errorcounter;
    // The stop-on-error rule as the threads that count errors read it: its
    // code and count in one word (0 without a rule), published whole when
    // the options are applied, so that a rule being replaced is never read
    // half old, half new.
    uint64_t m_stoprule;
    ubxc::smart_ptr<TraceStreamHolderMap> m_tracestreamholders;
    uint32_t m_forkstamp;  // GlobalProcessStamp as this runtime last saw it
    ubxc::string m_virtualhost;  // read once at creation, then read-only
};

// The process-wide client runtime, created on the first call (several
// threads calling at once get the one object). Its creation makes the
// portable C runtime's thread library process-aware. The error text
// arguments are accepted and never written.
__attribute__((visibility("default"))) ClientRuntime* GetClientRuntime(char* errorText, int errorTextSize);

} // namespace KELDOR

// Tears the process-wide runtimes down for a host that unloads the library;
// nothing in the library calls it. The next GetClientRuntime creates a new
// runtime; the single-threaded wrapper must not be used again.
extern "C" __attribute__((visibility("default"))) void KELDOR_DetachDynamicLibrary(void*);
