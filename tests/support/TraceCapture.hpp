// Captures the client trace that a piece of code writes: start() points the
// trace writer at a new file of a scratch directory and sets the trace
// options, stop() switches the trace off again and returns the file's text.
//
//   keldor::test::TraceCapture trace(runtime);
//   trace.start("c:a");
//   ...                                  // code that traces
//   std::string text = trace.stop();
#pragma once

#include <string>

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace keldor::test {

class TraceCapture {
public:
    explicit TraceCapture(TestRuntime& runtime) : m_runtime(runtime) {}
    ~TraceCapture() { setOptions(""); }
    TraceCapture(const TraceCapture&) = delete;
    TraceCapture& operator=(const TraceCapture&) = delete;

    void start(const char* options) {
        m_name = "trace" + std::to_string(++m_files) + ".txt";
        m_runtime.traceWriter().setFileName(m_dir.path(m_name.c_str()).c_str());
        setOptions(options);
    }

    std::string stop() {
        m_runtime.flushTrace();
        setOptions("");
        return m_dir.read(m_name);
    }

private:
    void setOptions(const char* options) {
        m_runtime.setTraceOptions(options);
        m_runtime.updateTraceFlags(KELDOR::AnyTraceEnabled);
    }

    TestRuntime& m_runtime;
    ScratchDirectory m_dir;
    std::string m_name;
    int m_files = 0;
};

}  // namespace keldor::test
