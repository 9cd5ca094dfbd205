// The object an error belongs to, as the error sees it: the allocator its
// texts come from, the runtime whose stop-on-error count its codes go
// into, the controller its trace goes through, and its own error object.
// Connection items implement it; only the error path and the trace path
// call through it.
#pragma once

#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"

namespace KELDOR {

class Error;
class TraceController;

class ErrorOwner {
public:
    virtual ~ErrorOwner() = default;

    virtual ubxc::allocator& errorAllocator() const = 0;
    virtual Runtime& errorRuntime() const = 0;
    // Null when the owner's trace goes nowhere.
    virtual TraceController* errorTraceController() const = 0;
    // The owner's error as the application reads it.
    virtual Error& checkedError() const = 0;
};

// Where the owner's trace goes; found by the call tracing's templates.
inline TraceController* traceControllerOf(const ErrorOwner* owner) {
    return owner != nullptr ? owner->errorTraceController() : nullptr;
}
inline TraceTarget traceTargetOf(const ErrorOwner* owner) { return traceTargetOf(traceControllerOf(owner)); }

} // namespace KELDOR
