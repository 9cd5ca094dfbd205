// Call frames and how traced objects reach their trace streams.
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"

namespace KELDOR {

TraceTarget traceTargetOf(const CallStackInfo* frame) {
    if (frame == nullptr) return {};
    return {frame->streamContext(), frame->taskContext()};
}

// A null holder and a holder with null data both give an empty target, the latter through the
// frame overload.
TraceTarget traceTargetOf(const CallStackInfoHolder* holder) {
    return holder == nullptr ? TraceTarget{} : traceTargetOf(holder->data);
}

TraceTarget traceTargetOf(TraceController* controller) {
    if (controller == nullptr) return {};
    return {controller, controller->traceflags()};
}

void trace_enter_frame(TraceController* controller, CallStackInfo& frame, const char* scope, int level) {
    if (controller == nullptr) return;
    Runtime::TaskTraceContext* context = controller->traceflags();
    // Without a task context the frame stays inactive, so its destructor has nothing to unlink.
    if (context == nullptr) return;
    frame.open(context, controller->getTraceContext());
    // The frame is already linked here, so calls nested in one whose level is untraced still count
    // it in their depth.
    if (frame.streamContext() == nullptr || !anyTraceEnabled()) return;
    const Runtime::TaskTraceContext* flags = controller->traceflags();
    if (flags == nullptr || (flags->flags & static_cast<unsigned>(level)) == 0) return;
    ubxc::basic_ostream<char>* s = get_tracestream(controller, level);
    if (s == nullptr) return;
    *s << ">" << scope << ubxc::endl;
}

void CallStackInfo::open(Runtime::TaskTraceContext* taskcontext, Runtime::TraceContext* fallback) {
    context = taskcontext;
    previous = taskcontext->currentEntry;
    // Below an open frame at level 2 this one gets level 3; with none open it starts at 1.
    if (previous != nullptr) {
        streamctx = previous->streamctx != nullptr ? previous->streamctx : fallback;
        level = previous->level + 1;
    } else {
        streamctx = fallback;
        level = 1;
    }
    taskcontext->currentEntry = this;
}

void CallStackInfo::close() {
    // The entry is not compared with this frame, so frames must close in reverse order of opening.
    if (context->currentEntry != nullptr) context->currentEntry = previous;
    writeExitRecord();
}

void CallStackInfo::closeRoot(Runtime::TaskTraceContext* live) {
    // Only the pointers are compared before the context is read, since the opening context may no
    // longer exist.
    if (context != nullptr && context == live) writeExitRecord();
    // Clearing it keeps the destructor from calling close(), which would change the thread's
    // current entry.
    context = nullptr;
}

void CallStackInfo::writeExitRecord() {
    if (streamctx == nullptr || resulttraced || !anyTraceEnabled() || (context->flags & TRACE_CALL) == 0) return;
    if (ubxc::basic_ostream<char>* s = get_tracestream(this, TRACE_CALL)) *s << "<" << ubxc::endl;
}

namespace internal {
// Callers must pass a holder whose frame is set and active, as both are dereferenced unchecked.
ubxc::basic_ostream<char>* returnStream(CallStackInfoHolder& holder, int level) {
    const CallStackInfo* frame = holder.data;
    if (!anyTraceEnabled() || (frame->taskContext()->flags & static_cast<unsigned>(level)) == 0) return nullptr;
    return get_tracestream(frame, level);
}
} // namespace internal

} // namespace KELDOR
