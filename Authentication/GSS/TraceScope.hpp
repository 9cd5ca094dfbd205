// Entry and exit records of a traced GSS operation on the "Authentication"
// topic, with its arguments as records of their own.
#pragma once

#include "Authentication/Common/Trace.hpp"

namespace Authentication::GSS {

// The entry record is written when the scope starts, the exit record when it
// ends; both only when the topic stands at Interface or higher.
class GssTraceScope {
public:
    GssTraceScope(const char* function, const char* file, int line)
        : m_EntryExit(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, function, file, line),
          m_File(file),
          m_Line(line) {}
    GssTraceScope(const GssTraceScope&) = delete;
    GssTraceScope& operator=(const GssTraceScope&) = delete;

    bool isActive() const { return m_EntryExit.isActive(); }

    // "Arg <name> = <value>", written only while the entry record is on.
    template <class Value>
    void arg(const char* name, const Value& value) {
        if (isActive())
            ::Crypto::traceRecord(TRACE_AUTHENTICATION, Diagnose::Trace_Interface, m_File, m_Line, "Arg ", name,
                                  " = ", value);
    }

private:
    Diagnose::TraceEntryExit m_EntryExit;
    const char* m_File;
    int m_Line;
};

} // namespace Authentication::GSS
