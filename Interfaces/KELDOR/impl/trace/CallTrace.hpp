// Call tracing of the connectivity layer's methods: the call frames that
// link the records of nested calls, and the template families every traced
// class uses to find its trace stream and write its entry, return and exit
// records. With tracing off a traced method pays one test of
// anyTraceEnabled():
//
//   CallStackInfoHolder holder;
//   CallStackInfo frame;
//   if (anyTraceEnabled()) { holder.data = &frame; trace_enter(this, frame, "Class::method", 1); }
//   ...
//   return trace_return(value, holder, 1);
//
// Records: entry ">scope", argument "name=value", return "<=value", exit
// "<"; each ends with a newline, which delivers it to the trace writer.
// Frames live on the stack of their thread; nothing here is shared between
// threads.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"
#include "Interfaces/KELDOR/impl/trace/TracePrinters.hpp"
#include "ubx/ostream.hpp"

namespace KELDOR {

class CallStackInfo {
public:
    CallStackInfo() = default;
    // Closes the frame; writes the exit record unless a return was traced.
    // Inline for the inactive frame of every traced call while tracing is off.
    ~CallStackInfo() {
        if (context != nullptr) close();
    }
    CallStackInfo(const CallStackInfo&) = delete;
    CallStackInfo& operator=(const CallStackInfo&) = delete;

    // Makes this the innermost frame of context's thread: one level below
    // the open frame, writing where it writes (else to fallback).
    void open(Runtime::TaskTraceContext* context, Runtime::TraceContext* fallback);
    // False for the frame of a call made while tracing was off.
    bool isActive() const { return context != nullptr; }
    Runtime::TaskTraceContext* taskContext() const { return context; }
    Runtime::TraceContext* streamContext() const { return streamctx; }
    // Nesting depth: 1 for the outermost traced call of a thread.
    int getLevel() const { return level; }
    // A return record was written: closing writes no exit record.
    void markResultTraced() { resulttraced = true; }
    // Makes this the outermost frame of taskcontext's thread, writing to
    // streamcontext. The context is not pointed at it: a root frame belongs
    // to an object that may go on another thread, or after the thread's
    // context, and a context keeps no frame it does not own. The thread's
    // traced calls open at level 1 with the controller's stream context,
    // as they would below it.
    void openRoot(Runtime::TaskTraceContext* taskcontext, Runtime::TraceContext* streamcontext) {
        context = taskcontext;
        streamctx = streamcontext;
    }
    // Ends a root frame. live is the calling thread's context: when the
    // frame was opened in it, the exit record is written as for any frame;
    // otherwise (another thread, or the thread's context is gone) the frame
    // ends without touching the context it was opened in.
    void closeRoot(Runtime::TaskTraceContext* live);

private:
    Runtime::TaskTraceContext* context = nullptr;  // null: the frame is inactive
    Runtime::TraceContext* streamctx = nullptr;
    CallStackInfo* previous = nullptr;
    int level = 0;
    bool resulttraced = false;

    void close();
    void writeExitRecord();
};

struct CallStackInfoHolder {
    CallStackInfo* data = nullptr;
};

// Where an object's trace goes: its trace context and the thread's flags.
struct TraceTarget {
    Runtime::TraceContext* context = nullptr;
    Runtime::TaskTraceContext* flags = nullptr;
};

// The traced objects of the upper folders declare their own overloads of
// traceTargetOf and traceControllerOf beside their classes, in namespace
// KELDOR; the templates below find them by argument-dependent lookup.
TraceTarget traceTargetOf(const CallStackInfo* frame);
TraceTarget traceTargetOf(const CallStackInfoHolder* holder);
TraceTarget traceTargetOf(TraceController* controller);

// The trace controller of an object that has one; null otherwise.
inline TraceController* traceControllerOf(TraceController* controller) { return controller; }

// The calling thread's stream for the object, or null without a trace
// context; the flags are the caller's test. Distribution records (1024) go
// with the SQL records (16) while the SQL trace is on.
template <class T>
ubxc::basic_ostream<char>* get_tracestream(T object, int level) {
    const TraceTarget target = traceTargetOf(object);
    if (target.context == nullptr) return nullptr;
    if (level == TRACE_DISTRIBUTION && target.flags != nullptr && (target.flags->flags & TRACE_SQL) != 0) {
        level = TRACE_SQL;
    }
    return target.context->getTraceStream(level);
}

// The same, but the flags are tested here, and the stream is handed out
// whatever the flags while an external trace writer is installed.
template <class T>
ubxc::basic_ostream<char>* get_tracestream_force(T object, int level) {
    const TraceTarget target = traceTargetOf(object);
    if (target.context == nullptr) return nullptr;
    Runtime* runtime = target.context->getRuntime();
    if (runtime != nullptr && runtime->existsExternalTracewriter()) return target.context->getTraceStream();
    if (!anyTraceEnabled() || target.flags == nullptr) return nullptr;
    if (level == TRACE_DISTRIBUTION && (target.flags->flags & TRACE_SQL) != 0) {
        return target.context->getTraceStream(TRACE_SQL);
    }
    if ((target.flags->flags & static_cast<unsigned>(level)) == 0) return nullptr;
    return target.context->getTraceStream(level);
}

// Opens frame for the object's call of scope and writes the entry record
// when level is traced.
void trace_enter_frame(TraceController* controller, CallStackInfo& frame, const char* scope, int level);

template <class T>
void trace_enter(T object, CallStackInfo& frame, const char* scope, int level) {
    trace_enter_frame(traceControllerOf(object), frame, scope, level);
}

namespace internal {
inline void writeReturnValue(ubxc::basic_ostream<char>& s, bool v) { s << (v ? "true" : "false"); }
inline void writeReturnValue(ubxc::basic_ostream<char>& s, int v) { s << v; }
inline void writeReturnValue(ubxc::basic_ostream<char>& s, long v) { s << v; }
inline void writeReturnValue(ubxc::basic_ostream<char>& s, const KELDOR_Retcode& v) { KELDOR::operator<<(s, v); }
template <class P>
void writeReturnValue(ubxc::basic_ostream<char>& s, P* v) {
    s << static_cast<const void*>(v);
}
// The frame's stream for a return record of this level, or null.
ubxc::basic_ostream<char>* returnStream(CallStackInfoHolder& holder, int level);
} // namespace internal

// Writes the return record "<=value" when level is traced and returns
// value unchanged; the frame then writes no exit record.
template <class V>
const V& trace_return(const V& value, CallStackInfoHolder& holder, int level) {
    if (holder.data == nullptr || !holder.data->isActive()) return value;
    if (ubxc::basic_ostream<char>* s = internal::returnStream(holder, level)) {
        *s << "<=";
        internal::writeReturnValue(*s, value);
        *s << ubxc::endl;
    }
    holder.data->markResultTraced();
    return value;
}

// One traced call as an object: the entry record when it is made, the exit
// record (unless a result was traced) when it goes.
class TracedCall {
public:
    TracedCall(TraceController& controller, const char* scope) {
        if (anyTraceEnabled()) {
            m_holder.data = &m_frame;
            trace_enter(&controller, m_frame, scope, TRACE_CALL);
        }
    }
    // Inactive when there is no controller (an object not bound to a connection).
    TracedCall(TraceController* controller, const char* scope) {
        if (anyTraceEnabled() && controller != nullptr) {
            m_holder.data = &m_frame;
            trace_enter(controller, m_frame, scope, TRACE_CALL);
        }
    }
    TracedCall(const TracedCall&) = delete;
    TracedCall& operator=(const TracedCall&) = delete;

    // The call trace stream for argument records "name=value", or null.
    ubxc::basic_ostream<char>* arguments() {
        if (m_holder.data == nullptr || !m_frame.isActive()) return nullptr;
        return internal::returnStream(m_holder, TRACE_CALL);
    }
    template <class V>
    const V& result(const V& value) {
        return trace_return(value, m_holder, TRACE_CALL);
    }
    // The return record of a result the trace shows as no text: "<=" alone.
    void emptyResult() {
        if (m_holder.data == nullptr || !m_frame.isActive()) return;
        if (ubxc::basic_ostream<char>* s = internal::returnStream(m_holder, TRACE_CALL)) *s << "<=" << ubxc::endl;
        m_frame.markResultTraced();
    }

private:
    CallStackInfo m_frame;
    CallStackInfoHolder m_holder;
};

} // namespace KELDOR
