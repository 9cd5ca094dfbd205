// The bridge from the operating-system layer's trace topics to the client
// trace. Its handler, installed as the process-wide output handler of the
// topics, writes every record chunk into the calling thread's client trace
// stream with a prefix (blank, local date, blank, local time with
// microseconds, blank, level character) and " [topic|file:line] ", while
// the client's debug trace is on. Switching the debug trace also switches
// the topics "Crypto", "Authentication" and "Ciphrax" between full detail
// and none.
//
// The handler runs on every thread that writes a record; each call builds
// its own prefix.
#pragma once

#include <cstdint>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"

namespace KELDOR {

class TraceKeldorWrapper {
public:
    // The 29-character line prefix of a record time stamp (microseconds
    // since the epoch, UTC) and level.
    struct TraceKeldorWrapperHeader {
        TraceKeldorWrapperHeader(uint64_t ts, Diagnose::TraceLevel level);
        char m_Data[29];
    };

    // Installs the handler as the process-wide output handler of the
    // topics; both contexts must outlive the wrapper.
    TraceKeldorWrapper(Runtime::TraceContext* traceCtx, Runtime::TaskTraceContext* taskTraceCtx,
                       ubxc::allocator& alloc);
    // Removes the handler (waiting until no writer uses it).
    virtual ~TraceKeldorWrapper();
    TraceKeldorWrapper(const TraceKeldorWrapper&) = delete;
    TraceKeldorWrapper& operator=(const TraceKeldorWrapper&) = delete;

    // Full detail or none for the three topics; needs no wrapper.
    static void setTraceLevel(bool trace);

    void writeMessage(uint64_t ts, Diagnose::TraceLevel level, const char* component, const char* file, int line,
                      const char* text);

protected:
    virtual void doWriteMessage(ubxc::basic_ostream<char>* tracestream, const char* header, const char* component,
                                const char* file, int line, const char* text);

private:
    Runtime::TraceContext* m_TraceContext;
    Runtime::TaskTraceContext* m_TaskTraceContext;
};

// The output handler the wrapper installs.
class TraceOutputHandlerKeldor : public Diagnose::TraceBaseOutputHandler, public Diagnose::TraceOutputHandler {
public:
    TraceOutputHandlerKeldor(ubxc::allocator& alloc, TraceKeldorWrapper* wrapper)
        : Diagnose::TraceBaseOutputHandler(alloc), m_traceKeldorWrapper(wrapper) {}
    ~TraceOutputHandlerKeldor() override = default;
    bool doOutput(Diagnose::TraceStream& stream, Diagnose::TraceLevel level, const char* text) override;

private:
    TraceKeldorWrapper* m_traceKeldorWrapper;
};

} // namespace KELDOR
