// Benchmarks of the client runtime's trace and error object.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <string>

#include "Interfaces/KELDOR/impl/trace/CallTrace.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;

ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

class Controller : public TraceController {
public:
    using TraceController::TraceController;
    bool traceError(int, Connection*) override { return false; }
};

// One runtime over a flag file and trace file in a directory of its own.
struct Fixture {
    Fixture() : directory(makeDirectory()), runtime((directory + "/KELDOR.shm").c_str()), controller(runtime),
                connection(controller, runtime, heap()) {
        runtime.traceWriter().setFileName((directory + "/bench-%p.txt").c_str());
    }
    // mkdtemp() replaces the six X characters in place, so name then holds the real directory. If
    // it fails, the files go into /tmp itself.
    static std::string makeDirectory() {
        char name[] = "/tmp/keldor-bench-XXXXXX";
        return ::mkdtemp(name) != nullptr ? name : "/tmp";
    }
    // Members are built in this order and each needs the ones before it: the runtime its path, the
    // controller the runtime, the connection both. Moving one would hand an unbuilt object to
    // another.
    std::string directory;
    ClientRuntime runtime;
    Controller controller;
    Connection connection;
};

Fixture& fixture() {
    // Shared by all benchmarks and threads. The language makes this first initialisation safe when
    // several threads arrive at once. Trace options set by one benchmark remain for the next, so
    // those that depend on them set them themselves.
    static Fixture f;
    return f;
}

// Kept out of line so that a real call is measured; this is the baseline for traced() below.
__attribute__((noinline)) int untraced(int x) { return x + 1; }

__attribute__((noinline)) int traced(Connection* c, int x) {
    CallStackInfoHolder holder;
    CallStackInfo frame;
    // The frame is attached and the entry recorded only when some trace is on. With tracing off
    // the cost is this test, the two local objects and trace_return(), which is reached either
    // way.
    if (anyTraceEnabled()) {
        holder.data = &frame;
        trace_enter(c, frame, "Bench::traced", 1);
    }
    return trace_return(x + 1, holder, 1);
}

void BM_UntracedCall(benchmark::State& state) {
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(x = untraced(x));
}
BENCHMARK(BM_UntracedCall);

void BM_TracedCallTraceOff(benchmark::State& state) {
    Fixture& f = fixture();
    // Tracing is switched off explicitly, as the fixture may carry options from a benchmark that
    // ran earlier.
    f.runtime.setTraceOptions("");
    f.runtime.updateTraceFlags(AnyTraceEnabled);
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(x = traced(&f.connection, x));
}
BENCHMARK(BM_TracedCallTraceOff);

// setRuntimeError() takes a va_list, which only a variadic function can make, hence this wrapper.
// The benchmark below passes no further arguments.
void record(Error& error, ErrorCode code, ...) {
    va_list ap;
    va_start(ap, code);
    error.setRuntimeError(code, ap);
    va_end(ap);
}

// Recording appends to a copy of the list: n errors in a row cost O(n^2).
void BM_SetRuntimeErrorSequence(benchmark::State& state) {
    Fixture& f = fixture();
    Error error(f.runtime.createSpinlock(heap()), heap());
    for (auto _ : state) {
        // Each pass starts from an empty list, so it measures growth from 0 to n errors. For n =
        // 1000 the copies add up to 0 + 1 + ... + 999 = 499500 entries.
        error.clear();
        for (int64_t i = 0; i < state.range(0); ++i) record(error, KELDOR_ERR_INVALID_LOB);
    }
    // An item is one recorded error, so the quadratic cost shows as a falling item rate from 10 to
    // 1000.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_SetRuntimeErrorSequence)->Arg(10)->Arg(100)->Arg(1000);

void BM_GetErrorCode(benchmark::State& state) {
    Fixture& f = fixture();
    Error error(f.runtime.createSpinlock(heap()), heap());
    // Records one error first, so that the loop reads a code from a list that is not empty.
    error.addSQLError(1, ErrorLevel_Error, 1, "", "x", 1, KELDOR_StringEncodingType::UTF8);
    for (auto _ : state) benchmark::DoNotOptimize(error.getErrorCode());
}
BENCHMARK(BM_GetErrorCode);

// Call records of every thread through its own stream into one file.
void BM_TraceLines(benchmark::State& state) {
    Fixture& f = fixture();
    // One thread sets the options for all. The library holds the threads at the start of the loop
    // until every one has arrived, so the setting is done before any timed call.
    if (state.thread_index() == 0) {
        f.runtime.setTraceOptions("d");
        f.runtime.updateTraceFlags(AnyTraceEnabled);
    }
    int x = 0;
    for (auto _ : state) benchmark::DoNotOptimize(x = traced(&f.connection, x));
    // Each call counts as two items, one for its entry and one for its return.
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_TraceLines)->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
