// A client runtime for unit tests of connection items and errors: no shared
// trace flag file and a scripted stop-on-error rule; a trace controller over
// it, and a connection whose connected state the test sets. Header-only,
// for the tests of the connectivity layer.
#pragma once

#include <new>
#include <vector>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/runtime/Runtime.hpp"
#include "Interfaces/KELDOR/impl/trace/TraceController.hpp"
#include "ubx/base/new.hpp"

namespace keldor::test {

class TestRuntime : public KELDOR::ClientRuntime {
public:
    // No shared trace flag file (its directory does not exist).
    TestRuntime() : KELDOR::ClientRuntime("/nonexistent-keldor-test-directory/KELDOR.shm") {}

    void stopTraceWriting() override { ++stops; }
    // Records the code; true when it is stopCode (the rule's count is 1).
    // With failCounting set it runs out of memory instead, as a step taken
    // after an error was recorded can.
    bool incrementErrorCounter(int code) override {
        if (failCounting) ubxc::tThrow(ubxc::bad_alloc(__FILE__, __LINE__, "test runtime", true));
        counted.push_back(code);
        return code == stopCode;
    }

    std::vector<int> counted;
    int stopCode = 0;
    int stops = 0;
    bool failCounting = false;
};

// Starts the process-wide client runtime, whose fork handler counts the
// forks of the process that every runtime's getForkCount reports. True when
// it runs.
inline bool startProcessRuntime() { return KELDOR::GetClientRuntime(nullptr, 0) != nullptr; }

// A trace controller over a runtime, for connections built in tests.
class TestController : public KELDOR::TraceController {
public:
    explicit TestController(KELDOR::Runtime& runtime) : KELDOR::TraceController(runtime) {}
    bool traceError(int, KELDOR::Connection*) override { return false; }
};

// Whether a connection's construction succeeded; a base of TestConnection
// so that it lives before the connection writes it.
struct ConstructionOutcome {
    bool constructed = true;
};

// A connection whose session state the test sets. One that finds no memory
// for its parts ends the test as a shortage: a half-built connection would
// answer every later call with another error.
class TestConnection : private ConstructionOutcome, public KELDOR::Connection {
public:
    TestConnection(KELDOR::TraceController& controller, KELDOR::Runtime& runtime, ubxc::allocator& a)
        : KELDOR::Connection(controller, runtime, a, constructed) {
        if (!constructed) throw std::bad_alloc();
    }
    bool isConnected() const override { return connected; }
    bool connected = true;
};

} // namespace keldor::test
