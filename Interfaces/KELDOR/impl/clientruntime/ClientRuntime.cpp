// The client runtime: creation once per process, fork counting, locks,
// counters, semaphores, and the trace settings (option strings, property maps, the shared flag file,
// the stored options, the external writer, the stop-on-error rule).
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"

#include <pthread.h>

#include <atomic>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <new>

#include "Grundix/Execution/Context.hpp"
#include "Grundix/Execution/RunOnce.hpp"
#include "Grundix/Execution/Thread.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Grundix/Synchronization/SystemSemaphore.hpp"
#include "Grundix/System/Environment.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceKeldorWrapper.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceStreams.hpp"
#include "crt/krn/thr/qevthr.h"

namespace KELDOR {

uint32_t GlobalProcessStamp = 0;

ubxc::allocator& clientlib_allocator() { return ubxc::allocator::internal_global_allocator(); }

namespace {

ClientRuntime* ClientRuntimeInstance = nullptr;
bool ClientRuntimeInitialized = false;
alignas(ClientRuntime) unsigned char ClientRuntimeStorage[sizeof(ClientRuntime)];

// Runs in the child after fork(), while it has one thread. It takes no lock
// and calls nothing that may: the trace file is closed and the settings
// are read again at the child's next trace call. The shared file's spin
// lock is released, since the thread that may have held it is not here.
void forkedChild() {
    __atomic_add_fetch(&GlobalProcessStamp, 1, __ATOMIC_RELEASE);
    if (ClientRuntimeInstance != nullptr) {
        Synchronization::impl::SpinLock& lock = ClientRuntimeInstance->sharedMemory().spinlock();
        if (lock.isLocked()) lock.unlock();
    }
}

// Runs once per process (and again after a detach). The portable C
// runtime learns that it lives in a shared library and that the process
// is threaded, so that its critical sections lock from here on. The fork
// handler is registered only the first time: a detach does not remove it.
void ClientRuntimeInitialize(void*) {
    ThrSharedLibraryAware();
    ThrProcInit();
    // A shortage while the runtime is built leaves none: the getter answers
    // null and its next call tries again. Let out of the run-once scope,
    // the exception would end the process.
    try {
        ClientRuntimeInstance = new (ClientRuntimeStorage) ClientRuntime();
    } catch (const std::bad_alloc&) {
        return;
    }
    static bool forkHandlerRegistered = false;
    if (!forkHandlerRegistered) {
        ::pthread_atfork(nullptr, nullptr, &forkedChild);
        forkHandlerRegistered = true;
    }
}

// "1", or "yes" or "true" in any case.
bool isTrue(const char* value) {
    return value != nullptr &&
           (std::strcmp(value, "1") == 0 || Grundix::strcasecmp(value, "yes") == 0 || Grundix::strcasecmp(value, "true") == 0);
}

// The stop-on-error rule in one word: the code above, the count (at least 1:
// a count of 0 stops at the first occurrence, as 1 does) below; 0 when off.
uint64_t packStopRule(bool on, int32_t code, int32_t count) {
    return on ? uint64_t(uint32_t(code)) << 32 | uint32_t(count < 1 ? 1 : count) : 0;
}

// A decimal number as strtol reads it, cut to its low 32 bits.
int32_t readNumber(const char* text) { return static_cast<int32_t>(std::strtol(text, nullptr, 10)); }

} // namespace

namespace internal {
ClientRuntime* existingClientRuntime() { return ClientRuntimeInstance; }
} // namespace internal

ClientRuntime* GetClientRuntime(char* /*errorText*/, int /*errorTextSize*/) {
    Execution::runOnce(&ClientRuntimeInitialize, nullptr, ClientRuntimeInitialized);
    ClientRuntime* runtime = ClientRuntimeInstance;
    // No runtime could be built: the next call runs the initialisation again.
    if (runtime == nullptr) std::atomic_ref<bool>(ClientRuntimeInitialized).store(false, std::memory_order_release);
    return runtime;
}

// ---------------------------------------------------------------- locks

class ClientRuntime::ClientRuntimeSpinlock : public Runtime::Spinlock {
public:
    explicit ClientRuntimeSpinlock(ubxc::allocator& allocator) : m_allocator(allocator) {}
    bool lock() override {
        m_mutex.lock();
        return true;
    }
    bool unlock() override {
        m_mutex.unlock();
        return true;
    }
    bool deleteLock() override {
        ubxc::allocator& a = m_allocator;
        this->~ClientRuntimeSpinlock();
        a.deallocate(this);
        return true;
    }

private:
    Synchronization::SystemMutex m_mutex;
    ubxc::allocator& m_allocator;
};

ubxc::allocator& ClientRuntime::global_allocator() { return clientlib_allocator(); }

Runtime::Spinlock* ClientRuntime::createSpinlock(ubxc::allocator& allocator) {
    return new (allocator.allocate(sizeof(ClientRuntimeSpinlock))) ClientRuntimeSpinlock(allocator);
}

bool ClientRuntime::releaseSpinlock(ubxc::allocator&, Spinlock* lock) { return lock->deleteLock(); }

bool ClientRuntime::createMutex(void*& mutex, ubxc::allocator& allocator) {
    mutex = new (allocator.allocate(sizeof(Synchronization::SystemMutex))) Synchronization::SystemMutex();
    return true;
}

bool ClientRuntime::lockMutex(void* mutex) {
    if (mutex == nullptr) return false;
    static_cast<Synchronization::SystemMutex*>(mutex)->lock();
    return true;
}

bool ClientRuntime::releaseMutex(void* mutex) {
    if (mutex == nullptr) return false;
    static_cast<Synchronization::SystemMutex*>(mutex)->unlock();
    return true;
}

bool ClientRuntime::destroyMutex(void*& mutex, ubxc::allocator& allocator) {
    if (mutex != nullptr) {
        static_cast<Synchronization::SystemMutex*>(mutex)->~SystemMutex();
        allocator.deallocate(mutex);
        mutex = nullptr;
    }
    return true;
}

Execution::ThreadID ClientRuntime::getCurrentThreadID() { return Execution::Thread::getCurrentThreadID(); }

// ---------------------------------------------------------------- counters and semaphores

bool ClientRuntime::createCounter(void*& counter, ubxc::allocator& allocator, Error& error) {
    try {
        counter = new (allocator.allocate(sizeof(uint32_t))) uint32_t(0);
    } catch (const ubxc::exception& e) {
        error.setFromException(e);
        return false;
    }
    return true;
}

uint32_t ClientRuntime::nextCounter(void* counter) {
    if (counter == nullptr) return 0;
    return __atomic_add_fetch(static_cast<uint32_t*>(counter), 1u, __ATOMIC_SEQ_CST);
}

bool ClientRuntime::destroyCounter(void* counter, ubxc::allocator& allocator, Error& error) {
    if (counter == nullptr) {
        error.setError(-1, "Invalid counter handle");
        return false;
    }
    allocator.deallocate(counter);
    return true;
}

bool ClientRuntime::createSemaphore(void*& semaphore, int32_t initialValue, ubxc::allocator& allocator,
                                    Error& error) {
    if (initialValue != 0) {
        error.setError(-1, "Invalid initial semaphore value (only 0 supported)");
        return false;
    }
    void* block = nullptr;
    try {
        block = allocator.allocate(sizeof(Synchronization::SystemSemaphore));
        semaphore = new (block) Synchronization::SystemSemaphore(0);
    } catch (const ubxc::exception& e) {
        if (block != nullptr) allocator.deallocate(block);
        error.setFromException(e);
        return false;
    }
    return true;
}

bool ClientRuntime::waitSemaphore(void* semaphore) {
    if (semaphore == nullptr) return false;
    static_cast<Synchronization::SystemSemaphore*>(semaphore)->wait();
    return true;
}

bool ClientRuntime::signalSemaphore(void* semaphore) {
    if (semaphore == nullptr) return false;
    static_cast<Synchronization::SystemSemaphore*>(semaphore)->signal();
    return true;
}

bool ClientRuntime::destroySemaphore(void*& semaphore, ubxc::allocator& allocator, Error& error) {
    if (semaphore == nullptr) {
        error.setError(-1, "Invalid semaphore handle");
        return false;
    }
    static_cast<Synchronization::SystemSemaphore*>(semaphore)->~SystemSemaphore();
    allocator.deallocate(semaphore);
    return true;
}

// ---------------------------------------------------------------- life

ClientRuntime::ClientRuntime(const char* sharedFlagFile)
    : m_lock(nullptr), m_tracewriter(this), m_external_tracewriter(nullptr), m_errorcounter(0), m_stoprule(0),
      m_forkstamp(getForkCount()), m_virtualhost(clientlib_allocator()) {
    Execution::Context::self();
    initVirtualHost();
    createMutex(m_lock, clientlib_allocator());
    environments().setLock(m_lock);
    try {
        new (m_tracestreamholders, clientlib_allocator()) TraceStreamHolderMap(clientlib_allocator());
        try {
            if (sharedFlagFile != nullptr) m_sharedmem.attachToPath(sharedFlagFile);
            else m_sharedmem.attach("KELDOR", nullptr);
        } catch (const ubxc::exception&) {
            // The runtime works without shared trace flags.
        } catch (const std::bad_alloc&) {
            // Nor without memory to attach them.
        }
        getTraceOptionsFromConfig();
        new (m_trace_keldor_wrapper, clientlib_allocator())
            TraceKeldorWrapper(&m_tracewriter, &m_traceoptions, clientlib_allocator());
    } catch (...) {
        // A constructor that throws runs no destructor: the lock, which is
        // no member object, goes here.
        environments().setLock(nullptr);
        destroyMutex(m_lock, clientlib_allocator());
        throw;
    }
}

ClientRuntime::~ClientRuntime() {
    m_trace_keldor_wrapper.reset();
    if (m_tracestreamholders.is_valid()) {
        for (auto& entry : *m_tracestreamholders) internal::TraceStreamHolder::destroyObject(entry.second);
        m_tracestreamholders->clear();
    }
    destroyMutex(m_lock, clientlib_allocator());
    environments().setLock(nullptr);
    if (ClientRuntimeInstance == this) {
        ClientRuntimeInstance = nullptr;
        ClientRuntimeInitialized = false;
    }
}

void ClientRuntime::catchUpWithFork() {
    const uint32_t stamp = getForkCount();
    if (stamp == m_forkstamp) return;
    m_forkstamp = stamp;
    closeTraceWriter();
    checkTraceUpdate();
}

// ---------------------------------------------------------------- trace settings

namespace {
// Set when the calling thread's trace context is gone: the thread is ending
// (and, for the thread that calls exit, static objects are being
// destroyed). A plain flag, which outlives the holder below.
thread_local bool tlstasktracecontextGone = false;
// The calling thread's trace context, created on first use and returned to
// the allocator when the thread ends.
struct ThreadTraceContext {
    Runtime::TaskTraceContext* context = nullptr;
    ~ThreadTraceContext() {
        tlstasktracecontextGone = true;
        if (context != nullptr) clientlib_allocator().deallocate(context);
        context = nullptr;
    }
};
thread_local ThreadTraceContext tlstasktracecontext;
} // namespace

Runtime::TaskTraceContext* ClientRuntime::getTaskTraceContext() {
    if (__atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED) == 0) return nullptr;
    // A thread that is ending (its context gone) traces nothing more.
    if (tlstasktracecontextGone) return nullptr;
    TaskTraceContext*& context = tlstasktracecontext.context;
    if (context == nullptr) {
        context = new (clientlib_allocator().allocate(sizeof(TaskTraceContext))) TaskTraceContext();
    }
    setCurrentFlagsInTraceContext(context);
    return context;
}

void ClientRuntime::setCurrentFlagsInTraceContext(TaskTraceContext* context) {
    if (context == nullptr) return;
    context->flags = __atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED);
    context->traceableLimit = m_traceoptions.traceableLimit;
}

void ClientRuntime::updateTraceFlags(bool& traceEnabled) {
    catchUpWithFork();
    checkTraceUpdate();
    refreshSwitch(traceEnabled, __atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED) != 0);
    refreshTCPTimestamps();
}

void ClientRuntime::setTraceFlags(unsigned flags) {
    const unsigned old = __atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED);
    if (((old ^ flags) & TRACE_DEBUG) != 0) TraceKeldorWrapper::setTraceLevel((flags & TRACE_DEBUG) != 0);
    __atomic_store_n(&m_traceoptions.flags, flags, __ATOMIC_RELAXED);
    refreshTCPTimestamps();
}

void ClientRuntime::addTraceFlags(unsigned flags) {
    __atomic_fetch_or(&m_traceoptions.flags, flags, __ATOMIC_RELAXED);
    refreshTCPTimestamps();
}

void ClientRuntime::removeTraceFlags(unsigned flags) {
    __atomic_fetch_and(&m_traceoptions.flags, ~flags, __ATOMIC_RELAXED);
    refreshTCPTimestamps();
}

void ClientRuntime::setTraceOptions(const char* optionstring) {
    // Other threads see no trace while the string is being applied; the
    // debug bit's change is judged against the word before.
    const unsigned before = __atomic_exchange_n(&m_traceoptions.flags, 0u, __ATOMIC_RELAXED);
    __atomic_store_n(&m_stoprule, uint64_t(0), __ATOMIC_RELEASE);
    m_traceoptions.stopOnError = false;
    auto applyFlags = [&](unsigned flags) {
        __atomic_store_n(&m_traceoptions.flags, before, __ATOMIC_RELAXED);
        setTraceFlags(flags);
    };
    if (optionstring == nullptr) {
        applyFlags(0);
        m_tracewriter.setMaximumSize(0);
    } else {
        char buffer[4096];
        std::strncpy(buffer, optionstring, sizeof buffer - 1);
        buffer[sizeof buffer - 1] = '\0';
        unsigned flags = 0;
        std::size_t size = 0;
        // Options are split at ':' outside double-quoted sections; an
        // unclosed quote runs to the end of the string.
        char* option = buffer;
        while (option != nullptr) {
            char* p = option;
            bool quoted = false;
            while (*p != '\0' && (quoted || *p != ':')) {
                if (*p == '"') quoted = !quoted;
                ++p;
            }
            char* next = *p == ':' ? p + 1 : nullptr;
            *p = '\0';
            const char* argument = option + (*option != '\0' ? 1 : 0);
            switch (*option) {
            case 'A': flags |= TRACE_API; break;
            case 'D': flags |= TRACE_DISTRIBUTION; break;
            case 'a': flags |= TRACE_SQL | TRACE_DISTRIBUTION; break;
            case 'c': flags |= TRACE_DEBUG | TRACE_APPLICATION; break;
            case 'd': flags |= TRACE_CALL | TRACE_DEBUG | TRACE_APPLICATION; break;
            case 'p': flags |= TRACE_PACKET; break;
            case 's':
                if (*argument != '\0') {
                    const int32_t n = readNumber(argument);
                    size = n < 8192 ? 8192 : static_cast<std::size_t>(n);
                }
                break;
            case 'e': {
                __atomic_store_n(&m_errorcounter, 0, __ATOMIC_RELAXED);
                if (const char* slash = std::strchr(argument, '/')) {
                    const int32_t code = readNumber(argument);
                    m_traceoptions.stopOnErrorCode = code;
                    if (code != 0) {
                        const int32_t count = readNumber(slash + 1);
                        m_traceoptions.stopOnError = true;
                        m_traceoptions.stopOnErrorCount = count < 0 ? 1 : count;
                    }
                } else {
                    const int32_t code = readNumber(argument);
                    m_traceoptions.stopOnErrorCode = code;
                    m_traceoptions.stopOnError = code != 0;
                    m_traceoptions.stopOnErrorCount = 1;
                }
                break;
            }
            default: break;
            }
            option = next;
        }
        applyFlags(flags);
        m_tracewriter.setMaximumSize(size);
    }
    __atomic_store_n(&m_stoprule,
                     packStopRule(m_traceoptions.stopOnError, m_traceoptions.stopOnErrorCode,
                                  m_traceoptions.stopOnErrorCount),
                     __ATOMIC_RELEASE);
    if (__atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED) == 0 && m_tracewriter.isOpen())
        m_tracewriter.close(false);
    refreshTCPTimestamps();
}

void ClientRuntime::setTraceOptions(const PropertyMap& options) {
    lockMutex(m_lock);
    try {
        unsigned flags = 0;
        if (isTrue(options.getProperty("DEBUG")) || isTrue(options.getProperty("LONG"))) flags = 3;
        if (isTrue(options.getProperty("SQL"))) flags |= TRACE_SQL | TRACE_DISTRIBUTION;
        if (isTrue(options.getProperty("APPLICATION"))) flags |= TRACE_APPLICATION;
        if (isTrue(options.getProperty("API"))) flags |= TRACE_API;
        if (isTrue(options.getProperty("PACKET"))) flags |= TRACE_PACKET;
        if (isTrue(options.getProperty("DISTRIBUTION"))) flags |= TRACE_DISTRIBUTION;
        const char* filename = options.getProperty("FILENAME");
        m_tracewriter.setFileName(filename != nullptr && *filename != '\0' ? filename : nullptr);
        setTraceFlags(flags);
    } catch (...) {
        releaseMutex(m_lock);
        throw;
    }
    releaseMutex(m_lock);
}

void ClientRuntime::getTraceOptions(PropertyMap& options) {
    const unsigned flags = __atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED);
    static const struct {
        const char* key;
        unsigned bit;
    } keys[] = {{"DEBUG", TRACE_DEBUG}, {"PACKET", TRACE_PACKET},           {"SQL", TRACE_SQL},
                {"APPLICATION", TRACE_APPLICATION}, {"API", TRACE_API}, {"DISTRIBUTION", TRACE_DISTRIBUTION}};
    for (const auto& k : keys) options.setProperty(k.key, (flags & k.bit) != 0 ? "1" : "0");
    const ubxc::string filename = m_tracewriter.getFileName();
    if (!filename.empty()) options.setProperty("FILENAME", filename.c_str());
}

void ClientRuntime::getTraceOptionsFromConfig() {
    char flags[1024];
    char errortext[128];
    // The read points the process-wide store configuration at the default
    // profile; a key lookup of a connection under another virtual host must
    // not have it changed between its own configuration and its reads. The
    // lock goes back before the options are applied: opening the trace
    // file may read the store again.
    SecureStoreScope storeLock(*this);
    const KELDOR_Retcode rc =
        Configuration::getTraceFlags(nullptr, "KELDOR", nullptr, flags, sizeof flags, errortext, sizeof errortext);
    storeLock.release();
    if (rc == KELDOR_OK) setTraceOptions(flags);
}

void ClientRuntime::checkTraceUpdate() {
    if (!m_sharedmem.isMyReadCountLower()) return;
    m_sharedmem.spinlock().lock();
    try {
        if (m_sharedmem.isMyReadCountLower()) {
            const char* mine = m_sharedmem.getMyFlags();
            if (mine != nullptr && mine[0] != 'R') setTraceOptions(mine);
            else getTraceOptionsFromConfig();
            m_sharedmem.updateMyReadCount();
        }
    } catch (...) {
        m_sharedmem.spinlock().unlock();
        throw;
    }
    m_sharedmem.spinlock().unlock();
}

bool ClientRuntime::getTCPTimestampSupport() {
    // Other threads add and remove flags meanwhile (atomically).
    const unsigned flags = __atomic_load_n(&m_traceoptions.flags, __ATOMIC_RELAXED);
    const bool wanted =
        (flags & (TRACE_SQL | TRACE_DISTRIBUTION)) != 0 || __atomic_load_n(&ExternalWriterEnabled, __ATOMIC_RELAXED);
    return wanted && System::Environment::getenv("ZRNSQL_TCPTIMESTAMPS_OFF") == nullptr;
}

void ClientRuntime::setExternalTracewriter(KELDOR_Tracewriter writer) {
    KELDOR_Tracewriter installed = writer;
    if (writer != nullptr && System::Environment::getenv("ZRNSQL_EXTERNALWRITER_OFF") != nullptr) {
        writer("::EXTERNAL TRACE IS DISABLED", 28);
        installed = nullptr;
    }
    // Tracing threads read the writer and the switch meanwhile.
    __atomic_store_n(&m_external_tracewriter, installed, __ATOMIC_RELEASE);
    __atomic_store_n(&ExternalWriterEnabled, installed != nullptr, __ATOMIC_RELAXED);
    refreshTCPTimestamps();
}

void ClientRuntime::callExternalTracewriter(const char* text, unsigned long length) {
    KELDOR_Tracewriter writer = __atomic_load_n(&m_external_tracewriter, __ATOMIC_ACQUIRE);
    if (writer != nullptr && __atomic_load_n(&ExternalWriterEnabled, __ATOMIC_RELAXED)) writer(text, length);
}

void ClientRuntime::setMemoryBarrier() {
    // A locked read-modify-write orders like a full fence, and the thread
    // sanitizer understands it.
    static int word = 0;
    __atomic_fetch_add(&word, 0, __ATOMIC_SEQ_CST);
}

bool ClientRuntime::incrementErrorCounter(int errorcode) {
    // Errors of several threads may meet here while another thread applies
    // options: the rule is read as one word and the count is atomic.
    const uint64_t rule = __atomic_load_n(&m_stoprule, __ATOMIC_ACQUIRE);
    if (rule == 0 || errorcode != int32_t(uint32_t(rule >> 32))) return false;
    return __atomic_add_fetch(&m_errorcounter, 1, __ATOMIC_RELAXED) >= int32_t(uint32_t(rule));
}

void ClientRuntime::write(const char* s, int size) {
    if (size > 0) m_tracewriter.write(*this, s, static_cast<std::size_t>(size));
}

void ClientRuntime::writeln(const char* s, int size) {
    write(s, size);
    m_tracewriter.write(*this, "\n", 1);
}

} // namespace KELDOR
