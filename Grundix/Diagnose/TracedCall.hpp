// The records of a traced call: entry, arguments and exit at Trace_Interface.
#pragma once

#include "Grundix/Diagnose/TraceStream.hpp"

namespace Diagnose {

// Writes the entry record with the call's full name when it starts, each
// argument as an "Arg <name> = <value>" record of its own, and the exit
// record when it ends; all only when the topic stands at Trace_Interface or
// higher. Pointers given as const void* are written in hexadecimal.
class TracedCall {
public:
    TracedCall(TraceTopic& topic, const char* function, const char* file, int line)
        : m_EntryExit(topic, Trace_Interface, function, file, line), m_Topic(topic), m_File(file), m_Line(line) {}
    TracedCall(const TracedCall&) = delete;
    TracedCall& operator=(const TracedCall&) = delete;

    bool isActive() const { return m_EntryExit.isActive(); }

    template <class Value>
    void arg(const char* name, const Value& value) {
        if (!isActive()) return;
        TraceStream stream(m_Topic, Trace_Interface, m_File, m_Line);
        stream << "Arg " << name << " = " << value;
    }

private:
    TraceEntryExit m_EntryExit;
    TraceTopic& m_Topic;
    const char* m_File;
    int m_Line;
};

} // namespace Diagnose
