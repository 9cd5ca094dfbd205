// The trace file: its name, creation, header, size limit, thread marks and
// the per-thread streams that deliver to it.
#include "Interfaces/KELDOR/impl/trace/TraceWriter.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "Grundix/StringFunctions.hpp"
#include "Grundix/System/Environment.hpp"
#include "Interfaces/tools/Configuration.hpp"
#include "Interfaces/KELDOR/impl/runtime/RuntimeLocks.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceStreams.hpp"
#include "ubx/base/new.hpp"

#ifndef KELDOR_LIBRARY_VERSION
#define KELDOR_LIBRARY_VERSION "0.0"
#endif

namespace KELDOR {

// The version macro is joined to the prefix as adjacent literals, so a build that defines it must
// supply a quoted string.
const char* const BuildInfo::LIBRARY_VERSION = "libKELDORZRN " KELDOR_LIBRARY_VERSION;
#ifndef KELDOR_SIMPLE_VERSION
#define KELDOR_SIMPLE_VERSION "0.0.0.0.0"
#endif
const char* const BuildInfo::SIMPLE_VERSION = KELDOR_SIMPLE_VERSION;
const char* const BuildInfo::BUILD_SYSTEM = "Linux";
const char* const BuildInfo::BUILD_MACHINE = "X64";
// Date and time are those of compiling this source file, so they stay unchanged when just other
// files are rebuilt.
const char* const BuildInfo::BUILD_DATE = __DATE__;
const char* const BuildInfo::BUILD_TIME = __TIME__;
const char* const BuildInfo::BRANCH = "unknown";

namespace {

// PLAINTEXT has no end tag: a browser shows all that follows as raw text, so trace records need no
// escaping and the file no closing markup.
const char kHtmlPrefix[] =
    "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8\"></head>"
    "<body><PRE><PLAINTEXT>\n";
// Takes seven strings. formatHeader() and writeHeader() each pass them, so a change to the fields
// must be made in both argument lists.
const char kHeaderFormat[] = "%s\nSYSTEM: %s / %s\nBUILD AT: %s %s\nBRANCH: %s\nAPPLICATION: %s\n";

// The header without its HTML prefix, cut to size - 1 characters.
int formatHeader(char* buffer, std::size_t size) {
    return std::snprintf(buffer, size, kHeaderFormat, BuildInfo::LIBRARY_VERSION, BuildInfo::BUILD_SYSTEM,
                         BuildInfo::BUILD_MACHINE, BuildInfo::BUILD_DATE, BuildInfo::BUILD_TIME, BuildInfo::BRANCH,
                         System::Environment::getExecutable(false));
}

} // namespace

// Holds the writer's lock for one scope.
class TraceWriter::Lock {
public:
    // The lock must be one that its holder can take again: write() holds it while calling wrap(),
    // which takes it and then calls close() and open(), which take it too.
    explicit Lock(TraceWriter& writer) : m_lock(writer.m_spinlock) { m_lock->lock(); }
    ~Lock() { m_lock->unlock(); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    Runtime::Spinlock* m_lock;
};

// No file is opened here; the first write() without an external trace writer does that. A current
// thread of 0 means that no thread has written yet.
TraceWriter::TraceWriter(Runtime* runtime)
    : m_allocator(runtime->global_allocator()), m_file(nullptr), m_fileNameTemplate(m_allocator), m_currentsize(0),
      m_maxsize(0), m_wrapcount(0), m_runtime(runtime), m_currentthread(0), m_writeexternalheader(true),
      m_spinlock(runtime->createSpinlock(m_allocator)), m_forkcount(0) {}

TraceWriter::~TraceWriter() {
    // Closing takes the lock, so the lock can be given back only afterwards.
    close(false);
    m_runtime->releaseSpinlock(m_allocator, m_spinlock);
}

// Replaces each %p in place, building the result in a work buffer because it can be longer than
// the template. With process id 1234, "KELDOR-%p.txt" becomes "KELDOR-1234.txt"; other % signs are
// copied as they are. templateSize is the capacity of the buffer, and a longer result is cut to
// fit. Zero is turned away first, since templateSize - 1 would wrap round to a huge length.
void TraceWriter::addPID(char* nametemplate, std::size_t templateSize) {
    if (templateSize == 0) return;
    char pid[30];
    std::snprintf(pid, sizeof pid, "%d", static_cast<int>(::getpid()));
    char work[4096];
    std::size_t used = 0;
    for (const char* p = nametemplate; *p != '\0' && used < sizeof work - 1; ++p) {
        if (p[0] == '%' && p[1] == 'p') {
            for (const char* d = pid; *d != '\0' && used < sizeof work - 1; ++d) work[used++] = *d;
            ++p;
        } else {
            work[used++] = *p;
        }
    }
    work[used] = '\0';
    const std::size_t keep = used < templateSize - 1 ? used : templateSize - 1;
    std::memcpy(nametemplate, work, keep);
    nametemplate[keep] = '\0';
}

// A template set by setFileName() wins over the configured name, and the built-in name is the last
// resort. The result is worked out again at each open(), so a forked child gets its own process id
// in the name.
void TraceWriter::buildFileName(ubxc::string& name) {
    if (!m_fileNameTemplate.empty()) {
        name.assign(m_fileNameTemplate.c_str());
    } else {
        char stored[4000];
        SecureStoreScope storeLock(*m_runtime);
        const KELDOR_Retcode rc =
            Configuration::getTraceFileName(nullptr, "KELDOR", nullptr, stored, sizeof stored, nullptr, 0);
        storeLock.release();
        // The order of the tests matters: stored has no initial value and is read only after the
        // lookup has succeeded.
        name.assign(rc == KELDOR_OK && stored[0] != '\0' ? stored : "KELDOR-%p.txt");
    }
    // The 64 spare bytes are for the growth in addPID(). A ten-digit process id adds 8 characters
    // per %p, so seven of them and the terminator still fit.
    const std::size_t size = name.size() + 64;
    char* buffer = static_cast<char*>(m_allocator.allocate(size));
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    addPID(buffer, size);
    // A name that finds no memory for its text gives the buffer back.
    try {
        name.assign(buffer);
    } catch (...) {
        m_allocator.deallocate(buffer);
        throw;
    }
    m_allocator.deallocate(buffer);
}

// The old file moves to the archive name first; the new file is then
// created afresh, for its owner only, and never through a symbolic link or
// over a file that is still there.
void TraceWriter::open(bool forWrap) {
    Lock lock(*this);
    ubxc::string name(m_allocator);
    buildFileName(name);
    ubxc::string archive(name, m_allocator);
    // One older generation is kept, because the rename replaces an earlier archive of the same
    // name. If there is no old file the rename fails, which does no harm.
    archive.append(".archive");
    ::rename(name.c_str(), archive.c_str());
    const int fd = ::open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // On success the stream owns the descriptor and fclose() closes both; on failure the
        // descriptor must be closed here. m_file then stays null, which callers test after open().
        m_file = ::fdopen(fd, "w+b");
        if (m_file == nullptr) ::close(fd);
    }
    // write() compares this count with the runtime's to notice that it runs in a forked child.
    m_forkcount = m_runtime->getForkCount();
    m_currentsize = 0;
    m_wrapcount = forWrap ? m_wrapcount + 1 : 0;
}

// Closing a writer without a file changes nothing. The size goes back to 0, and the wrap count
// survives only when a wrap is under way, so that open(true) can add to it.
void TraceWriter::close(bool forWrap) {
    Lock lock(*this);
    if (m_file == nullptr) return;
    std::fclose(m_file);
    m_file = nullptr;
    m_currentsize = 0;
    if (!forWrap) m_wrapcount = 0;
}

// The lock is held across both steps, so no other thread can find the file closed in between and
// reopen it with the wrap count reset.
void TraceWriter::wrap() {
    Lock lock(*this);
    close(true);
    open(true);
}

// Returns the template, with any %p still in it, and not the name of the open file. It is empty
// when the name comes from the configuration.
ubxc::string TraceWriter::getFileName() {
    Lock lock(*this);
    return ubxc::string(m_fileNameTemplate, m_allocator);
}

// An open file is changed over at once; otherwise the new name takes effect at the next open().
void TraceWriter::setFileName(const char* nameTemplate) {
    Lock lock(*this);
    m_fileNameTemplate.assign(nameTemplate != nullptr ? nameTemplate : "");
    if (m_file != nullptr) {
        close(false);
        open(false);
    }
}

// Zero means no limit. When the file is already larger than the new limit it is only closed; the
// next write() moves it to the archive name and starts afresh, without a wrap warning.
void TraceWriter::setMaximumSize(std::size_t maxsize) {
    Lock lock(*this);
    m_maxsize = maxsize;
    if (maxsize != 0 && maxsize < m_currentsize) close(false);
}

void TraceWriter::writeHeader() {
    Lock lock(*this);
    if (m_file == nullptr) open(false);
    if (m_file == nullptr) return;
    const int prefix = std::fprintf(m_file, "%s", kHtmlPrefix);
    const int header = std::fprintf(m_file, kHeaderFormat, BuildInfo::LIBRARY_VERSION, BuildInfo::BUILD_SYSTEM,
                                    BuildInfo::BUILD_MACHINE, BuildInfo::BUILD_DATE, BuildInfo::BUILD_TIME,
                                    BuildInfo::BRANCH, System::Environment::getExecutable(false));
    // The header counts towards the size limit. A failed print returns a negative number, which
    // must not be added to the unsigned size.
    if (prefix > 0) m_currentsize += static_cast<uint64_t>(prefix);
    if (header > 0) m_currentsize += static_cast<uint64_t>(header);
    std::fflush(m_file);
    if (m_wrapcount != 0) {
        char warning[128];
        const int n = std::snprintf(warning, sizeof warning, "\nWarning: Trace wrapped %d times.\n",
                                    static_cast<int>(m_wrapcount));
        m_currentsize += std::fwrite(warning, 1, static_cast<std::size_t>(n), m_file);
        std::fflush(m_file);
    }
}

void TraceWriter::writeExternalHeader(Runtime& runtime) {
    // Once in the process's life, even when several threads start at once.
    if (!__atomic_exchange_n(&m_writeexternalheader, false, __ATOMIC_ACQ_REL)) return;
    char header[512];
    // The result is the length before cutting: a 600-character header returns 600, but the buffer
    // holds 511 characters, so the length is lowered to that before it is passed on.
    int n = formatHeader(header, sizeof header);
    if (n < 0) return;
    if (n > static_cast<int>(sizeof header) - 1) n = static_cast<int>(sizeof header) - 1;
    if (runtime.existsExternalTracewriter()) runtime.callExternalTracewriter(header, static_cast<unsigned long>(n));
}

// Needs the lock held and a file open, as in write(). The first thread gets no mark, and the
// remembered thread outlives a change of file, so a wrap alone adds none.
void TraceWriter::checkThreadChange() {
    const uint64_t thread = m_runtime->getCurrentThreadID();
    if (m_currentthread == 0) {
        m_currentthread = thread;
        return;
    }
    if (thread == m_currentthread) return;
    char line[80];
    // Shows the low 32 bits in hexadecimal: thread 4660 appears as 1234.
    std::snprintf(line, sizeof line, "\n--- THREAD %X ---\n", static_cast<unsigned>(thread & 0xFFFFFFFFu));
    std::fputs(line, m_file);
    m_currentthread = thread;
}

void TraceWriter::write(Runtime& runtime, const char* s, std::size_t l) {
    // An external trace writer takes the place of the file: size limit, thread marks and this
    // writer's lock are all bypassed.
    if (runtime.existsExternalTracewriter()) {
        writeExternalHeader(runtime);
        runtime.callExternalTracewriter(s, static_cast<unsigned long>(l));
        return;
    }
    Lock lock(*this);
    // A forked child never writes into the file of its parent.
    if (m_file != nullptr && m_forkcount != runtime.getForkCount()) close(false);
    if (m_file == nullptr) open(false);
    if (m_file == nullptr) return;
    // With a limit of 1000 and 950 bytes written, a record of 50 still fits and one of 51 wraps
    // first. The test is not repeated, so a record longer than the limit goes whole into the new
    // file.
    if (m_maxsize != 0 && m_currentsize + l > m_maxsize) {
        wrap();
        if (m_file == nullptr) return;
    }
    // Size 0 marks a file that has just been opened and has no header yet.
    if (m_currentsize == 0) writeHeader();
    checkThreadChange();
    m_currentsize += std::fwrite(s, 1, l, m_file);
    // Flushing each record leaves no text in the stdio buffer between records, which a forked
    // child would otherwise inherit and write out again when it closes its copy.
    std::fflush(m_file);
}

ubxc::basic_ostream<char>* TraceWriter::getTraceStream(int /*level*/) { return getTraceStream(); }

// Finds or creates the calling thread's stream. The lock covers lookup and insertion in the map;
// the stream itself is used without it and takes it again in write().
ubxc::basic_ostream<char>* TraceWriter::getTraceStream() {
    if (m_runtime == nullptr) return nullptr;
    Runtime::TraceStreamHolderMap* map = m_runtime->getTraceStreamHolderMap();
    if (map == nullptr) return nullptr;
    const uint64_t thread = m_runtime->getCurrentThreadID();
    Lock lock(*this);
    auto found = map->find(thread);
    if (found != map->end()) {
        // The stream lives as long as the runtime: a record that failed (a
        // null text, a write that threw) must not silence every later
        // record of this thread, so each new one starts in a good state.
        ubxc::basic_ostream<char>* stream = found->second->stream();
        if (!stream->good()) stream->clear();
        return stream;
    }
    // The holder returns its own storage to the runtime's allocator, which
    // need not be the one this writer was built with: take it from there.
    ubxc::allocator& allocator = m_runtime->global_allocator();
    void* storage = nullptr;
    internal::TraceStreamHolder* holder = nullptr;
    // A null holder with storage means that its constructor failed; a set holder means that the
    // insertion did, so it must be destroyed before its storage is returned.
    try {
        storage = allocator.allocate(sizeof(internal::TraceStreamHolder));
        holder = new (storage) internal::TraceStreamHolder(m_runtime, this);
        map->insert(thread, holder);
        return holder->stream();
    } catch (const ubxc::bad_alloc&) {
        if (holder != nullptr) holder->~TraceStreamHolder();
        if (storage != nullptr) allocator.deallocate(storage);
        return nullptr;
    }
}

// Reaches the calling thread's stream only; text buffered by other threads stays where it is.
void TraceWriter::flush() {
    ubxc::basic_ostream<char>* s = getTraceStream();
    if (s != nullptr) s->flush();
}

// ---------------------------------------------------------------- streams

namespace internal {

TraceWriterStreamBuffer::TraceWriterStreamBuffer(Runtime* runtime, TraceWriter* tracewriter)
    : m_runtime(runtime), m_tracewriter(tracewriter), m_outbuffer{} {
    resetPutArea();
}

// The base is default-constructed, so the source's put pointers, which point into its own array,
// are not taken over.
TraceWriterStreamBuffer::TraceWriterStreamBuffer(TraceWriterStreamBuffer& source)
    : ubxc::basic_streambuf<char>(), m_runtime(source.m_runtime), m_tracewriter(source.m_tracewriter),
      m_outbuffer{} {
    source.sync();
    resetPutArea();
}

TraceWriterStreamBuffer::~TraceWriterStreamBuffer() = default;

int TraceWriterStreamBuffer::sync() {
    // The test keeps an empty flush from reaching write(), which would open a file and write its
    // header even for a length of 0.
    if (pptr() > pbase()) m_tracewriter->write(*m_runtime, pbase(), static_cast<std::size_t>(pptr() - pbase()));
    resetPutArea();
    return 0;
}

// Expects a full put area, as all 256 bytes are sent. A 300-character line goes out as 256
// characters here and the other 44 at the next sync().
TraceWriterStreamBuffer::int_type TraceWriterStreamBuffer::overflow(int_type c) {
    if (c == ubxc::char_traits<char>::eof()) return sync();
    m_outbuffer[sizeof m_outbuffer - 1] = static_cast<char>(c);
    m_tracewriter->write(*m_runtime, m_outbuffer, sizeof m_outbuffer);
    resetPutArea();
    return 0;
}

TraceStreamHolder::TraceStreamHolder(Runtime* runtime, TraceWriter* tracewriter)
    : m_streambuf(nullptr), m_stream(nullptr), m_allocator(runtime->global_allocator()) {
    m_streambuf = new (m_allocator.allocate(sizeof(TraceWriterStreamBuffer))) TraceWriterStreamBuffer(runtime, tracewriter);
    try {
        m_stream = new (m_allocator.allocate(sizeof(ubxc::basic_ostream<char>))) ubxc::basic_ostream<char>(m_streambuf, ubxc::impl::_S_goodbit);
    } catch (...) {
        // The destructor does not run for a holder whose constructor throws, so the finished
        // buffer is released by hand.
        m_streambuf->~TraceWriterStreamBuffer();
        m_allocator.deallocate(m_streambuf);
        throw;
    }
}

// The flush can still reach TraceWriter::write(), so writer and runtime must be alive. The stream
// goes before the buffer it points to.
TraceStreamHolder::~TraceStreamHolder() {
    m_stream->flush();
    m_stream->~basic_ostream();
    m_allocator.deallocate(m_stream);
    m_streambuf->~TraceWriterStreamBuffer();
    m_allocator.deallocate(m_streambuf);
}

void TraceStreamHolder::destroyObject(TraceStreamHolder* holder) {
    // The allocator is fetched first because the holder's members are gone after its destructor.
    // The storage must have come from this same allocator, as getTraceStream() ensures.
    ubxc::allocator& a = holder->m_allocator;
    holder->~TraceStreamHolder();
    a.deallocate(holder);
}

} // namespace internal
} // namespace KELDOR
