// The trace controller: the object through which a connection and its items
// find their runtime's trace context and the calling thread's trace
// settings. The environment is the controller of its connections.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"

namespace KELDOR {

class Connection;

class TraceController : public Runtime::TraceContext {
public:
    explicit TraceController(Runtime& runtime) : m_runtime(runtime) {}

    Runtime* getRuntime() override { return &m_runtime; }
    Runtime::TraceContext* getTraceContext() const { return m_runtime.getTraceContext(); }
    // The calling thread's trace settings; null while no trace is on.
    Runtime::TaskTraceContext* traceflags() const {
        return anyTraceEnabled() ? m_runtime.getTaskTraceContext() : nullptr;
    }
    // The calling thread's stream; null without a trace context.
    ubxc::basic_ostream<char>* getTraceStream() override {
        Runtime::TraceContext* context = getTraceContext();
        return context != nullptr ? context->getTraceStream() : nullptr;
    }
    // The stream, while level has a bit in common with the thread's flags.
    ubxc::basic_ostream<char>* getTraceStream(int level) override {
        if (!anyTraceEnabled()) return nullptr;
        const Runtime::TaskTraceContext* flags = traceflags();
        if (flags == nullptr || (flags->flags & static_cast<unsigned>(level)) == 0) return nullptr;
        return getTraceStream();
    }
    void finalize() { m_runtime.flushTrace(); }
    virtual bool traceError(int errorcode, Connection* connection) = 0;

protected:
    Runtime& m_runtime;
};

} // namespace KELDOR
