// An error owner for tests of the error object: a runtime, an allocator, a
// trace controller and the owner's own error, with no connection around
// them. Header-only.
#pragma once

#include "Interfaces/KELDOR/impl/errors/Error.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorOwner.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"

namespace keldor::test {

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
