// Benchmarks of the operating-system layer's diagnostics.
#include <benchmark/benchmark.h>

#include <sys/time.h>

#include <cstdio>

#include "Grundix/Diagnose/TraceStream.hpp"
#include "Grundix/StringFunctions.hpp"
#include "Grundix/Timer.hpp"
#include "ubx/base/impl/import.hpp"

namespace {

using namespace Diagnose;

// Accepts every chunk and does nothing with it.
class NullHandler : public TraceBaseOutputHandler, public TraceOutputHandler {
public:
    using TraceBaseOutputHandler::TraceBaseOutputHandler;
    // The text pointer is kept observable, so the handler costs next to nothing and the time
    // measured is that of the tracing itself.
    bool doOutput(TraceStream&, TraceLevel, const char* text) override {
        benchmark::DoNotOptimize(text);
        return true;
    }
};

void BM_MicroTimer(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(Grundix::Timer::microTimer());
}
BENCHMARK(BM_MicroTimer);

// The system call wrapper as the yardstick for microTimer().
void BM_Gettimeofday(benchmark::State& state) {
    for (auto _ : state) {
        struct timeval tv;
        ::gettimeofday(&tv, nullptr);
        benchmark::DoNotOptimize(tv);
    }
}
BENCHMARK(BM_Gettimeofday);

void BM_TraceTestOff(benchmark::State& state) {
    // The trace level is shared by all benchmarks here, so each trace benchmark sets the one it
    // needs instead of relying on what ran before.
    TRACE_BASIS.setGlobalTraceLevel(Trace_Fatal);
    for (auto _ : state) benchmark::DoNotOptimize(TRACE_BASIS.isTraceOn(Trace_Debug));
}
BENCHMARK(BM_TraceTestOff);

void BM_TraceRecordOff(benchmark::State& state) {
    TRACE_BASIS.setGlobalTraceLevel(Trace_Fatal);
    for (auto _ : state) {
        // Building and destroying the record is timed too, which shows what a trace statement
        // costs while its level is off.
        TraceStream record(TRACE_BASIS, Trace_Debug, __FILE__, __LINE__);
        record << "not formatted";
    }
}
BENCHMARK(BM_TraceRecordOff);

void BM_TraceRecordOn(benchmark::State& state) {
    ubxc::allocator& a = ubxc_extern::getUbxMallocAllocator();
    // The handler is built in memory from the same allocator that it receives as its argument, and
    // the counted handle then holds it. The leading :: selects the global placement new.
    ubxc::refcounted_handle<TraceBaseOutputHandler> handler(::new (a.allocate(sizeof(NullHandler))) NullHandler(a));
    // Installed before the level is raised, so no debug record goes to another handler.
    TraceBaseOutputHandler::setOutputHandler(handler);
    TRACE_BASIS.setGlobalTraceLevel(Trace_FullDebug);
    for (auto _ : state) {
        TraceStream record(TRACE_BASIS, Trace_Debug, __FILE__, __LINE__);
        record << "a short trace record of some forty chars";
    }
    // Undone in reverse order: the level drops first, so that no debug record reaches whichever
    // handler follows.
    TRACE_BASIS.setGlobalTraceLevel(Trace_Fatal);
    TraceBaseOutputHandler::resetOutputHandler();
}
BENCHMARK(BM_TraceRecordOn);

void BM_GrundixSnprintf(benchmark::State& state) {
    char buffer[32];
    // The result "connection=42" has 13 characters, so neither this call nor its libc counterpart
    // truncates.
    for (auto _ : state) benchmark::DoNotOptimize(Grundix::snprintf(buffer, sizeof buffer, "%s=%d", "connection", 42));
}
BENCHMARK(BM_GrundixSnprintf);

void BM_LibcSnprintf(benchmark::State& state) {
    char buffer[32];
    for (auto _ : state) benchmark::DoNotOptimize(std::snprintf(buffer, sizeof buffer, "%s=%d", "connection", 42));
}
BENCHMARK(BM_LibcSnprintf);

} // namespace

BENCHMARK_MAIN();
