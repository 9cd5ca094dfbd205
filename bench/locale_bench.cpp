// The locale's hot paths: facet lookup, the numeric output facet for
// integers (no allocation) and doubles, and the numeric input facet, each
// next to libstdc++'s facet doing the same work in the C locale.
#include <benchmark/benchmark.h>

#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "ubx/base/ios_base.hpp"
#include "ubx/base/locale/num_get.hpp"
#include "ubx/base/locale/num_put.hpp"
#include "ubx/base/streambuf_iterator.hpp"
#include "ubx/streambuf.hpp"

namespace {

// A put area that is rewound before every number, so only formatting counts.
class ScratchBuf : public ubxc::basic_streambuf<char> {
public:
    ScratchBuf() { rewind(); }
    // Puts the write position back to the start of buf_. Without it the numbers would pile up and
    // fill the 256 bytes after a few iterations.
    void rewind() { setp(buf_, buf_ + sizeof buf_); }

private:
    char buf_[256];
};

class SourceBuf : public ubxc::basic_streambuf<char> {
public:
    // setg takes non-const pointers, hence the cast; the text is only read. It is not copied, so
    // it must outlive the parsing. n leaves out the terminating zero.
    void reset(const char* text, size_t n) {
        char* p = const_cast<char*>(text);
        setg(p, p, p + n);
    }
};

// Gives the benchmarks a plain ios_base object, with flags and a locale but no stream around it.
class BenchIos : public ubxc::ios_base {};

class StdScratchBuf : public std::streambuf {
public:
    StdScratchBuf() { rewind(); }
    void rewind() { setp(buf_, buf_ + sizeof buf_); }

private:
    char buf_[256];
};

class StdSourceBuf : public std::streambuf {
public:
    void reset(const char* text, size_t n) {
        char* p = const_cast<char*>(text);
        setg(p, p, p + n);
    }
};

void BM_FacetLookup(benchmark::State& state) {
    // Built once outside the loop, so only the lookup is timed, not the construction of a locale.
    const ubxc::locale loc;
    for (auto _ : state) benchmark::DoNotOptimize(&ubxc::use_facet<ubxc::num_put<char>>(loc));
}
BENCHMARK(BM_FacetLookup);

void BM_StdFacetLookup(benchmark::State& state) {
    const std::locale loc = std::locale::classic();
    for (auto _ : state) benchmark::DoNotOptimize(&std::use_facet<std::num_put<char>>(loc));
}
BENCHMARK(BM_StdFacetLookup);

// The type of value picks the put overload: long, unsigned long or double in the calls below. The
// facet is fetched once before the loop, which leaves its lookup out of the timing.
template <class V>
void putValue(benchmark::State& state, V value, ubxc::impl::IosFmtflags flags) {
    BenchIos s;
    s.flags_ = flags;
    ScratchBuf buf;
    const auto& np = ubxc::use_facet<ubxc::num_put<char>>(s.getloc());
    for (auto _ : state) {
        buf.rewind();
        np.put(ubxc::ostreambuf_iterator<char>(&buf), s, ' ', value);
    }
}

template <class V>
void stdPutValue(benchmark::State& state, V value, std::ios_base::fmtflags flags) {
    // Supplies only the flags and the locale; the digits go to buf through the iterator, so the
    // string stream's own buffer never grows.
    std::ostringstream os;
    os.flags(flags);
    const auto& np = std::use_facet<std::num_put<char>>(os.getloc());
    StdScratchBuf buf;
    for (auto _ : state) {
        buf.rewind();
        np.put(std::ostreambuf_iterator<char>(&buf), os, ' ', value);
    }
}

void BM_PutLong(benchmark::State& state) { putValue(state, -1234567890123L, ubxc::ios_base::dec); }
void BM_StdPutLong(benchmark::State& state) { stdPutValue(state, -1234567890123L, std::ios_base::dec); }
void BM_PutHex(benchmark::State& state) {
    putValue(state, 0xDEADBEEFUL, ubxc::ios_base::hex | ubxc::ios_base::showbase);
}
void BM_StdPutHex(benchmark::State& state) {
    // Writes the ten characters 0xdeadbeef: showbase adds the prefix, and the digits stay lower
    // case because uppercase is not set.
    stdPutValue(state, 0xDEADBEEFUL, std::ios_base::hex | std::ios_base::showbase);
}
void BM_PutDouble(benchmark::State& state) { putValue(state, 3.14159265358979, ubxc::ios_base::dec); }
// No float field is set and the stream keeps its default precision of 6, so the text is 3.14159,
// not all the digits of the literal.
void BM_StdPutDouble(benchmark::State& state) { stdPutValue(state, 3.14159265358979, std::ios_base::dec); }
BENCHMARK(BM_PutLong);
BENCHMARK(BM_StdPutLong);
BENCHMARK(BM_PutHex);
BENCHMARK(BM_StdPutHex);
BENCHMARK(BM_PutDouble);
BENCHMARK(BM_StdPutDouble);

void BM_GetDouble(benchmark::State& state) {
    BenchIos s;
    s.flags_ = ubxc::ios_base::dec;
    SourceBuf buf;
    const char text[] = "12345.678901";
    const auto& ng = ubxc::use_facet<ubxc::num_get<char>>(s.getloc());
    double v = 0;
    ubxc::impl::IosIostate err = ubxc::ios_base::goodbit;
    for (auto _ : state) {
        // Parsing uses up the get area, so it is set again each time; otherwise the second
        // iteration would find no input. The array has 13 bytes, and 12 are passed.
        buf.reset(text, sizeof text - 1);
        const ubxc::istreambuf_iterator<char> b(&buf), e;
        ng.get(b, e, s, err, v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_GetDouble);

void BM_StdGetDouble(benchmark::State& state) {
    std::istringstream is;
    const auto& ng = std::use_facet<std::num_get<char>>(is.getloc());
    const char text[] = "12345.678901";
    StdSourceBuf buf;
    double v = 0;
    std::ios_base::iostate err = std::ios_base::goodbit;
    for (auto _ : state) {
        buf.reset(text, sizeof text - 1);
        // The number runs to the end of the text, so the facet meets the end iterator and sets
        // eofbit in err. That is no failure: v still receives the value.
        ng.get(std::istreambuf_iterator<char>(&buf), std::istreambuf_iterator<char>(), is, err, v);
        benchmark::DoNotOptimize(v);
    }
}
BENCHMARK(BM_StdGetDouble);

} // namespace

BENCHMARK_MAIN();
