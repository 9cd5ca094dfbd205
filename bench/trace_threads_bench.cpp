// Costs of the kernel trace and the thread library on their common paths.
#include "crt/krn/dptrc/dptrc.h"
#include "crt/krn/thr/qevthr.h"
#include "crt/krn/thr/thruxi_libc.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>

namespace {

// A process trace stream on /dev/null with one component at level 2.
struct TraceSetup {
    // The sink is opened first because it becomes the process trace. The component's handle comes
    // back through the pointer argument, and the level can be set only after that.
    TraceSetup()
    {
        sink = std::fopen("/dev/null", "w");
        CTrcSetFp(sink, 2);
        ct_time_res = 0;
        CTrcNewComp('b', &component, nullptr);
        CTrcSetParam(component, CTP_LEVEL, 2);
    }
    FILE* sink = nullptr;
    FILE* component = nullptr;
};

// Set up once, on first use, so the trace benchmarks write through one component and its creation
// is not timed.
TraceSetup& trace()
{
    static TraceSetup setup;
    return setup;
}

void BM_TraceLineWritten(benchmark::State& state)
{
    FILE* hdl = trace().component;
    for (auto _ : state) {
        // The lock pair is inside the loop, so the result is the cost of a complete trace call and
        // not of formatting alone.
        DpLock();
        DpTrcNoTiNoThr(hdl, "value %d and text %s\n", 42, "abc");
        DpUnlock();
    }
}
BENCHMARK(BM_TraceLineWritten);

void BM_TraceLineBelowEntryLevel(benchmark::State& state)
{
    FILE* hdl = trace().component;
    // Above the component's level of 2, so the call is measured on the path where the line is
    // dropped.
    EntLev = 3;
    for (auto _ : state) {
        DpLock();
        DpTrcNoTiNoThr(hdl, "value %d and text %s\n", 42, "abc");
        DpUnlock();
    }
    // The level is a shared variable; left at 3 it would also affect trace benchmarks run later.
    EntLev = 2;
}
BENCHMARK(BM_TraceLineBelowEntryLevel);

void BM_RecursiveMutex(benchmark::State& state)
{
    THR_RECMTX_TYPE mutex;
    ThrRecMtxInit(&mutex, "bench");
    for (auto _ : state) {
        // One thread takes and releases the mutex, so this is the cost without contention.
        ThrRecMtxLock(&mutex);
        ThrRecMtxUnlock(&mutex);
    }
    ThrRecMtxDelete(&mutex);
}
BENCHMARK(BM_RecursiveMutex);

void BM_CriticalSection(benchmark::State& state)
{
    ThrProcInit();
    THR_CS_TYPE section{};
    ThrCSInit2(&section, "bench");
    for (auto _ : state) {
        ThrCSLock(&section);
        ThrCSUnlock(&section);
    }
    ThrCSDelete(&section);
}
BENCHMARK(BM_CriticalSection);

void BM_GmtimeReplacement(benchmark::State& state)
{
    // Called once before the loop so that its cost stays out of the measurement.
    benchmark::DoNotOptimize(ThrIGlobGet());
    time_t t = 1700000000;
    for (auto _ : state)
        benchmark::DoNotOptimize(gmtime(&t));
}
BENCHMARK(BM_GmtimeReplacement);

void BM_GmtimeReentrant(benchmark::State& state)
{
    // The same time value as in the gmtime benchmark, so both do the same calendar arithmetic;
    // here the caller supplies the result.
    time_t t = 1700000000;
    tm result{};
    for (auto _ : state)
        benchmark::DoNotOptimize(gmtime_r(&t, &result));
}
BENCHMARK(BM_GmtimeReentrant);

}  // namespace

BENCHMARK_MAIN();
