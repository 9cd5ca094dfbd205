// The runtime interface: the one way objects of the connectivity layer reach
// network sessions (open, log on, send, receive, close), locks, counters,
// semaphores, the calling thread's identity, the trace settings, the trace
// writer and the fork count. KELDOR::ClientRuntime implements it once per
// process; KELDOR::SingleThreadClientRuntime wraps it for callers that use
// the library from one thread only.
//
// Runtime services never throw to their callers; failures come back as
// false and a KELDOR::Runtime::Error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Grundix/Execution/Thread.hpp"
#include "Interfaces/KELDOR/impl/runtime/ProfileList.hpp"
#include "Interfaces/KELDOR/impl/runtime/PropertyMap.hpp"
#include "Encoding/StringEncodingType.hpp"
#include "ubx/ext/handle.hpp"
#include "ubx/ext/map.hpp"
#include "ubx/impl/memory.hpp"
#include "ubx/iosfwd.hpp"
#include "ubx/string.hpp"

namespace ubxc {
class exception;
}

// An application's trace sink: receives trace text and its length in bytes.
using KELDOR_Tracewriter = void (*)(const char* text, unsigned long long length);

namespace KELDOR {

class CallStackInfo;
class ClientCommunication;
namespace internal {
class TraceStreamHolder;
}

// An open session as the runtime hands it out: a counted reference to the
// session's channel; null means there is no session.
using SessionHandle = ubxc::smart_ptr<ClientCommunication>;

// The versions the server reported in its initial reply.
struct ServerVersionInfo {
    int server_major = 0;
    int server_minor = 0;
    int response_major = 0;
    int response_minor = 0;
};

// The trace flag bits: each trace record is written at one of these levels,
// and only while its bit is set.
enum TraceFlag : unsigned {
    TRACE_CALL = 0x001,         // entry, argument, return and exit records
    TRACE_DEBUG = 0x002,        // debug records, and the system-layer topics
    TRACE_PACKET = 0x004,
    TRACE_SQL = 0x010,
    TRACE_APPLICATION = 0x020,
    TRACE_API = 0x040,
    TRACE_DISTRIBUTION = 0x400,
};

class Runtime {
public:
    enum ConcurrencyModel { CONCURRENCY_SINGLE_THREADED = 0, CONCURRENCY_MULTI_THREADED = 1 };
    using ServerVersionInfo = KELDOR::ServerVersionInfo;
    using EnvironmentList = ProfileList<Environment>;
    using Profile = KELDOR::Profile;

    // The failure of a runtime service: a code and a text of at most 1023
    // bytes.
    struct Error {
        int32_t errorcode = 0;
        char errortext[1024] = {};
        // A text longer than 1023 bytes keeps its first 1020 bytes and "...".
        void setError(int code, const char* text);
        // Its number and expanded first message; its number and fallback
        // text when a shortage took the message; 99999 "Unknown error (no
        // message)" for the empty exception.
        void setFromException(const ubxc::exception& exception);
    };

    // A lock handed out by the runtime; deleteLock destroys it and returns
    // its memory to the allocator it came from.
    class Spinlock {
    public:
        virtual ~Spinlock() = default;
        virtual bool lock() = 0;
        virtual bool unlock() = 0;
        virtual bool deleteLock() = 0;
    };

    // The trace settings as one thread sees them (the process-wide instance
    // also carries the stop-on-error rule).
    struct TaskTraceContext {
        CallStackInfo* currentEntry = nullptr;  // innermost open call frame
        bool hex = false;
        uint32_t inputlength = 0;
        KELDOR_StringEncodingType::Encoding encoding = KELDOR_StringEncodingType::Ascii;
        uint32_t indent = 0;
        uint32_t pos = 0;
        uint32_t flags = 0;
        uint32_t traceableLimit = 1000;
        bool stopOnError = false;
        int32_t stopOnErrorCode = 0;
        int32_t stopOnErrorCount = 0;
    };

    // Where trace text goes: the runtime's trace writer, or a trace
    // controller in front of it.
    class TraceContext {
    public:
        virtual ~TraceContext() = default;
        virtual Runtime* getRuntime() = 0;
        virtual ubxc::basic_ostream<char>* getTraceStream(int level) = 0;
        virtual ubxc::basic_ostream<char>* getTraceStream() = 0;
    };

    using TraceStreamHolderMap = ubxc::map<uint64_t, internal::TraceStreamHolder*>;

    Runtime() = default;
    virtual ~Runtime() = default;
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    virtual const char* getIdentifier() const { return "KELDOR::Runtime"; }
    virtual ConcurrencyModel getConcurrencyModel() const { return CONCURRENCY_MULTI_THREADED; }
    // A hook for runtimes that answer stored logon keys themselves; the
    // client's runtimes do not (false, nothing touched).
    virtual bool checkKeyOption(const char* keyOption, char* serverNode, size_t& serverNodeLength, char* serverDB,
                                size_t& serverDBLength, int& isolationLevel, int& sqlMode, int& timeout,
                                char* username, size_t& usernameLength,
                                KELDOR_StringEncodingType::Encoding& usernameEncoding, Error& error);
    virtual ubxc::allocator& global_allocator() = 0;

    // Sessions. Timeouts are milliseconds; 0 and all bits set mean none.
    // The caller serialises the operations of one session; only abort and
    // break may come from another thread while a request runs.
    //
    // Opens a session for a communication URI; on failure `session` is left
    // as it was. `trace` is not used.
    virtual bool openSession(const char* communicationuri, SessionHandle& session, size_t& packetsize,
                             ServerVersionInfo& versionInfo, TraceContext* trace, Error& error,
                             unsigned int timeout) = 0;
    // The peer address of the session's socket, or empty.
    virtual void getNetworkAddress(const SessionHandle& session, ubxc::basic_string<char>& networkaddress) = 0;
    // Runs the logon conversation on the session (AUTHENTICATE rounds, then
    // CONNECT). `packet` is the caller's request buffer, its packet header
    // prepared with the buffer's capacity; the last reply comes back in
    // `reply` (the same buffer or a larger one from `allocator`). `cookie`
    // holds cookieLength bytes of a session cookie to log on with (0: log on
    // with the password) and receives a new 32-byte cookie after some
    // logons, written only when cookieCapacity is at least 32. True when
    // the caller has a reply to evaluate (which may carry an error part).
    virtual bool authenticate(const SessionHandle& session, const char* username, size_t usernameLength,
                              KELDOR_StringEncodingType::Encoding usernameEncoding, const char* password,
                              size_t passwordLength, KELDOR_StringEncodingType::Encoding passwordEncoding, char* cookie,
                              size_t cookieLength, size_t cookieCapacity, void* packet, void** reply,
                              unsigned int timeout, ubxc::allocator& allocator, TraceContext* trace, Error& error,
                              const char* replayContextInfo) = 0;
    // The user name the session's logon ended with; empty for a null session.
    virtual void getUserName(const SessionHandle& session, const char*& username, size_t& length,
                             KELDOR_StringEncodingType::Encoding& encoding) = 0;
    // Closes the session's channel; the handle stays with the caller.
    virtual bool releaseSession(const SessionHandle& session, Error& error) = 0;
    virtual bool request(const SessionHandle& session, void** requestData, size_t* requestDataLength,
                         size_t numDataPieces, uint32_t timeout, int64_t& sendtime, Error& error) = 0;
    // requestDataLength in: the size of *replyData; out: the reply's length.
    // *replyData may be replaced by a larger buffer from `allocator`.
    virtual bool receive(const SessionHandle& session, void** replyData, size_t& replyDataLength,
                         ubxc::allocator& allocator, uint32_t timeout, int64_t& receivetime, Error& error) = 0;
    virtual void abortCommunication(const SessionHandle&) {}
    virtual void breakCommunication(const SessionHandle&) {}
    virtual bool isReplyAvailable(const SessionHandle&) { return true; }
    virtual bool cancelCurrentCommand(const SessionHandle& session, Error& error) = 0;

    // Locks. Spin locks and mutexes of the client runtime are re-entrant.
    virtual Spinlock* createSpinlock(ubxc::allocator& allocator) = 0;
    virtual bool releaseSpinlock(ubxc::allocator& allocator, Spinlock* lock) = 0;
    virtual bool createMutex(void*& mutex, ubxc::allocator& allocator) = 0;
    virtual bool lockMutex(void* mutex) = 0;
    virtual bool releaseMutex(void* mutex) = 0;
    virtual bool destroyMutex(void*& mutex, ubxc::allocator& allocator) = 0;
    virtual void lockSecureStore() = 0;
    virtual void unlockSecureStore() = 0;
    // Counters: nextCounter returns 1, 2, ... (0 for a null handle).
    virtual bool createCounter(void*& counter, ubxc::allocator& allocator, Error& error) = 0;
    virtual uint32_t nextCounter(void* counter) = 0;
    virtual bool destroyCounter(void* counter, ubxc::allocator& allocator, Error& error) = 0;
    virtual Execution::ThreadID getCurrentThreadID() = 0;
    // Semaphores start at 0 (the only initial value accepted).
    virtual bool createSemaphore(void*& semaphore, int32_t initialValue, ubxc::allocator& allocator,
                                 Error& error) = 0;
    virtual bool waitSemaphore(void* semaphore) = 0;
    virtual bool signalSemaphore(void* semaphore) = 0;
    virtual bool destroySemaphore(void*& semaphore, ubxc::allocator& allocator, Error& error) = 0;

    // Trace settings and output.
    virtual TaskTraceContext* getTaskTraceContext() = 0;
    virtual void setCurrentFlagsInTraceContext(TaskTraceContext* context) = 0;
    virtual TraceContext* getTraceContext() = 0;
    // traceEnabled = whether any trace flag is set.
    virtual void updateTraceFlags(bool& traceEnabled);
    virtual bool traceError(int errorcode);
    virtual void stopTraceWriting() = 0;
    virtual void setTraceOptions(const PropertyMap& options) = 0;
    virtual void getTraceOptions(PropertyMap& options) = 0;
    virtual void addTraceFlags(unsigned flags) = 0;
    virtual void removeTraceFlags(unsigned flags) = 0;
    virtual unsigned getTraceFlags() const { return 0; }
    virtual void flushTrace() = 0;
    virtual bool existsExternalTracewriter() const = 0;
    virtual void setExternalTracewriter(KELDOR_Tracewriter writer) = 0;
    virtual void callExternalTracewriter(const char* text, unsigned long length) = 0;
    virtual void setMemoryBarrier() = 0;
    // True once the stop-on-error code has occurred as often as configured.
    virtual bool incrementErrorCounter(int errorcode) = 0;
    virtual TraceStreamHolderMap* getTraceStreamHolderMap() const = 0;
    // How many times the process was forked since the library was loaded
    // (1 in a child of the first process, ...).
    virtual uint32_t getForkCount() = 0;

    // The full path of the loaded library file (global allocator), or an
    // empty string when it cannot be found.
    virtual ubxc::string getModuleFileName() const;
    // The virtual host name of the installation; empty when none is set.
    virtual const char* getVirtualHostName() const { return ""; }

    // The environments created over this runtime (their list lock is set
    // by a runtime that locks), and the counters they hand over.
    EnvironmentList& environments() { return m_environmentlist; }
    Profile& profile() { return m_profile; }

private:
    EnvironmentList m_environmentlist{this};
    Profile m_profile{&m_environmentlist};
};

// Process-wide switches, tested before anything is formatted.
extern bool AnyTraceEnabled;        // some trace flag was set at the last updateTraceFlags
extern bool ExternalWriterEnabled;  // an external trace writer is installed
extern bool TCPTimestampsEnabled;   // connections record send and receive times

// The trace switch as the traced paths test it: a thread that updates the
// trace flags may refresh the switch meanwhile (atomically), so it is read
// atomically too; a relaxed read costs what a plain one does.
inline bool anyTraceEnabled() { return __atomic_load_n(&AnyTraceEnabled, __ATOMIC_RELAXED); }

} // namespace KELDOR
