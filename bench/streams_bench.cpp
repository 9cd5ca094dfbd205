// Benchmarks of the foundation streams next to std::ostringstream.
#include <benchmark/benchmark.h>

#include <sstream>

#include "ubx/ext/buffer_stream.hpp"
#include "ubx/sstream.hpp"

namespace {

ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

// One trace-like line per iteration, n lines per stream.
void TraceLinesUbx(benchmark::State& state) {
    const auto n = state.range(0);
    for (auto _ : state) {
        ubxc::basic_ostringstream<char> os(heap());
        for (long i = 0; i < n; ++i) os << "connection " << i << " sent " << 4096UL << " bytes" << '\n';
        benchmark::DoNotOptimize(os.c_str());
    }
}
void TraceLinesStd(benchmark::State& state) {
    const auto n = state.range(0);
    for (auto _ : state) {
        std::ostringstream os;
        for (long i = 0; i < n; ++i) os << "connection " << i << " sent " << 4096UL << " bytes" << '\n';
        benchmark::DoNotOptimize(os.str().data());
    }
}
BENCHMARK(TraceLinesUbx)->Arg(1)->Arg(100)->Arg(10000);
BENCHMARK(TraceLinesStd)->Arg(1)->Arg(100)->Arg(10000);

// The one-character fast path: a store into the put area.
void PutUbx(benchmark::State& state) {
    ubxc::basic_ostringstream<char> os(heap());
    for (auto _ : state) {
        os.put('x');
        if (os.rdbuf()->size() > (1u << 20)) {
            ubxc::basic_string<char> drop(heap());
            os.rdbuf()->swap(drop);
        }
    }
}
void PutStd(benchmark::State& state) {
    std::ostringstream os;
    for (auto _ : state) {
        os.put('x');
        if (os.tellp() > (1 << 20)) os.str(std::string());
    }
}
BENCHMARK(PutUbx);
BENCHMARK(PutStd);

// A short text with a number into a stack buffer; nothing is allocated.
void BufferStream(benchmark::State& state) {
    for (auto _ : state) {
        ubxc::buffer_stream<512> bs(ubxc::ios_base::goodbit);
        bs << "/var/trace/keldortrace-" << 4711 << ".prt";
        benchmark::DoNotOptimize(bs.c_str());
    }
}
BENCHMARK(BufferStream);

} // namespace

BENCHMARK_MAIN();
