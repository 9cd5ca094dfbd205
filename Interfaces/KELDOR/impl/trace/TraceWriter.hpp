// The trace writer: owns the client trace file. It chooses the file name
// (the "FILENAME" template, else the stored name, with "%p" the process
// id), moves an existing file of that name to "<name>.archive", creates the
// new file for its owner only, writes the header, marks every change of the
// writing thread, keeps the file below a maximum size by moving it aside
// and starting a new one, and hands every thread its own trace stream. With
// an external trace writer installed, all text goes to that function and no
// file is touched.
//
// There is one per process, a member of the client runtime, which is also
// its runtime. All file work happens under the writer's lock (re-entrant),
// so the pieces of different threads never interleave within one write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "ubx/string.hpp"

namespace KELDOR {

// Constant texts of the library shown in the trace header.
struct BuildInfo {
    static const char* const LIBRARY_VERSION;
    // Five dot-separated numbers: the release numbers and the build number.
    static const char* const SIMPLE_VERSION;
    static const char* const BUILD_SYSTEM;
    static const char* const BUILD_MACHINE;
    static const char* const BUILD_DATE;
    static const char* const BUILD_TIME;
    static const char* const BRANCH;
};

class TraceWriter : public Runtime::TraceContext {
public:
    explicit TraceWriter(Runtime* runtime);
    ~TraceWriter() override;
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    Runtime* getRuntime() override { return m_runtime; }
    // The calling thread's stream, created on first use (null when it
    // cannot be had); the level is the caller's business.
    ubxc::basic_ostream<char>* getTraceStream(int level) override;
    ubxc::basic_ostream<char>* getTraceStream() override;
    ubxc::basic_ostream<char>* stream() { return getTraceStream(); }
    void flush();

    // The file name template (empty when none is set), copied under the
    // lock: another thread may be replacing it.
    ubxc::string getFileName();
    // Stores the template (null clears it); an open file is closed and the
    // new one opened at once.
    void setFileName(const char* nameTemplate);
    // 0: no limit. A maximum below the current size closes the file.
    void setMaximumSize(std::size_t maxsize);
    // Writes l bytes, to the file or to the external writer.
    void write(Runtime& runtime, const char* s, std::size_t l);
    void close(bool forWrap);
    void open(bool forWrap);
    void wrap();
    void writeHeader();
    void writeExternalHeader(Runtime& runtime);
    void checkThreadChange();
    // Replaces every "%p" in nametemplate by the process id, keeping the
    // result within templateSize bytes with its terminator.
    static void addPID(char* nametemplate, std::size_t templateSize);

    bool isOpen() const { return m_file != nullptr; }
    uint64_t currentSize() const { return m_currentsize; }
    uint64_t maximumSize() const { return m_maxsize; }

private:
    class Lock;
    // Builds the name of the file to open into a string.
    void buildFileName(ubxc::string& name);

    ubxc::allocator& m_allocator;
    FILE* m_file;
    ubxc::string m_fileNameTemplate;
    uint64_t m_currentsize;
    uint64_t m_maxsize;
    uint32_t m_wrapcount;
    Runtime* m_runtime;
    uint64_t m_currentthread;
    bool m_writeexternalheader;
    Runtime::Spinlock* m_spinlock;
    uint32_t m_forkcount;  // the process's fork count when the file was opened
};

} // namespace KELDOR
