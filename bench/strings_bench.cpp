// Benchmarks of the foundation strings next to std::string.
#include <benchmark/benchmark.h>

#include <string>

#include "ubx/string.hpp"

namespace {

// Times three string operations, appending, copying and concatenating, each once with ubxc::string
// and once with std::string under the same arguments, so that the results pair up. The ubxc
// strings are handed this one global allocator explicitly. A fresh result string is built and
// destroyed in each iteration, so its memory handling is part of the time.
ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

void AppendCharsUbx(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        ubxc::string s(heap());
        // There is no reserve, so the growth steps from empty to n characters are measured as
        // well.
        for (size_t i = 0; i < n; ++i) s += 'x';
        benchmark::DoNotOptimize(s.data());
    }
}
void AppendCharsStd(benchmark::State& state) {
    const auto n = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::string s;
        for (size_t i = 0; i < n; ++i) s += 'x';
        benchmark::DoNotOptimize(s.data());
    }
}
BENCHMARK(AppendCharsUbx)->Arg(16)->Arg(39)->Arg(1000)->Arg(100000);
BENCHMARK(AppendCharsStd)->Arg(16)->Arg(39)->Arg(1000)->Arg(100000);

void CopyUbx(benchmark::State& state) {
    // Built outside the loop, so only the copy is timed.
    const ubxc::string src(std::string(static_cast<size_t>(state.range(0)), 'c').c_str(), heap());
    for (auto _ : state) {
        ubxc::string copy(src);
        benchmark::DoNotOptimize(copy.data());
    }
}
void CopyStd(benchmark::State& state) {
    const std::string src(static_cast<size_t>(state.range(0)), 'c');
    for (auto _ : state) {
        std::string copy(src);
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(CopyUbx)->Arg(30)->Arg(200)->Arg(10000);
BENCHMARK(CopyStd)->Arg(30)->Arg(200)->Arg(10000);

void ConcatenateUbx(benchmark::State& state) {
    const ubxc::string user("SYSTEM", heap()), host("db-primary.eu-central.example.com", heap());
    for (auto _ : state) {
        // Five concatenations from left to right, growing through 15, 16, 49 and 66 to 72
        // characters, so the cost of the temporaries is included.
        ubxc::string url("keldor://" + user + '@' + host + ":30015/?database=" + user, heap());
        benchmark::DoNotOptimize(url.data());
    }
}
void ConcatenateStd(benchmark::State& state) {
    const std::string user("SYSTEM"), host("db-primary.eu-central.example.com");
    for (auto _ : state) {
        std::string url("keldor://" + user + '@' + host + ":30015/?database=" + user);
        benchmark::DoNotOptimize(url.data());
    }
}
BENCHMARK(ConcatenateUbx);
BENCHMARK(ConcatenateStd);

}  // namespace

BENCHMARK_MAIN();
