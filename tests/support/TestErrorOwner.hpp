// An error owner for tests of the error object: a runtime, an allocator, a
// trace controller and the owner's own error, with no connection around
// them; and the texts an error holds, for the messages of failed checks.
// Header-only.
#pragma once

#include <cstddef>
#include <string>

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"

namespace keldor::test {

// Every text the error holds, in order: a recording that found no memory
// shows as such in the message of a failed check.
inline std::string recordedErrors(const KELDOR::Error& e) {
    std::string texts = "recorded:";
    for (std::size_t i = 0; i < e.getErrorCount(); ++i) texts += std::string(" [") + e.getErrorText(i) + "]";
    return texts;
}

class TestErrorOwner : public KELDOR::ErrorOwner {
public:
    TestErrorOwner(KELDOR::TraceController& controller, KELDOR::Runtime& runtime, ubxc::allocator& allocator)
        : m_controller(controller), m_runtime(runtime), m_allocator(allocator),
          m_error(runtime.createSpinlock(allocator), allocator) {}

    ubxc::allocator& errorAllocator() const override { return m_allocator; }
    KELDOR::Runtime& errorRuntime() const override { return m_runtime; }
    KELDOR::TraceController* errorTraceController() const override { return &m_controller; }
    KELDOR::Error& checkedError() const override { return m_error; }

private:
    KELDOR::TraceController& m_controller;
    KELDOR::Runtime& m_runtime;
    ubxc::allocator& m_allocator;
    mutable KELDOR::Error m_error;
};

} // namespace keldor::test
