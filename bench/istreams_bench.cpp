// The foundation library's input streams against libstdc++ for the same
// work: reading the lines of a file, reading lines and integers from memory,
// and skipping to a delimiter.
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "ubx/fstream.hpp"
#include "ubx/impl/memory.hpp"

namespace {

ubxc::allocator& heap() { return ubxc::allocator::internal_global_allocator(); }

// The size is tested before each append, so the text stops with the first whole line that reaches
// 4194304 bytes. It therefore ends in a newline, which the line counts below rely on.
std::string sampleText() {
    std::string s;
    for (int i = 0; s.size() < (4u << 20); ++i) s += "line " + std::to_string(i) + " with some words in it\n";
    return s;
}

// A get area over a caller's text, for reading from memory.
class MemoryBuf : public ubxc::basic_streambuf<char, ubxc::char_traits<char>> {
public:
    // The get area points straight into the string without a copy, so the string must outlive the
    // buffer and must not be resized meanwhile. No refill is defined here: the end of the string
    // is the end of the input.
    explicit MemoryBuf(std::string& s) { setg(s.data(), s.data(), s.data() + s.size()); }
};

// A file holding the sample text, removed when the program ends.
const char* sampleFile() {
    // The lambda runs once, on the first call; both file benchmarks then read the same file.
    static std::string path = [] {
        char tmpl[] = "/tmp/keldor_istreams_benchXXXXXX";
        const int fd = ::mkstemp(tmpl);
        const std::string text = sampleText();
        // A short write counts as failure too, since a cut file would make the timings
        // meaningless.
        if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) std::abort();
        ::close(fd);
        // The remover keeps its own copy of the name. Its construction finishes before that of
        // path, so at exit path is destroyed first and could no longer be used for the unlink.
        static struct Remover {
            std::string p;
            ~Remover() { ::unlink(p.c_str()); }
        } remover{tmpl};
        return std::string(tmpl);
    }();
    return path.c_str();
}

void BM_ubx_ifstream_getline(benchmark::State& state) {
    const char* path = sampleFile();
    for (auto _ : state) {
        // Opening the file and creating the line buffer are part of each timed pass, as they are
        // in the libstdc++ counterpart.
        ubxc::basic_ifstream<char> in(path, heap());
        ubxc::basic_string<char> line(heap());
        long n = 0;
        while (ubxc::getline(in, line, '\n')) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ubx_ifstream_getline);

void BM_std_ifstream_getline(benchmark::State& state) {
    const char* path = sampleFile();
    for (auto _ : state) {
        std::ifstream in(path);
        std::string line;
        long n = 0;
        while (std::getline(in, line, '\n')) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_std_ifstream_getline);

void BM_ubx_memory_ints(benchmark::State& state) {
    std::string text;
    // The largest product is 99999 * 7919 = 791892081, which fits an int. The sum of all of them
    // is about 3.96e13, which is why the loops add into a long.
    for (int i = 0; i < 100000; ++i) text += std::to_string(i * 7919) + " ";
    for (auto _ : state) {
        // Buffer and stream are made anew for each pass, because the previous pass leaves its
        // stream at the end and failed.
        MemoryBuf buf(text);
        ubxc::basic_istream<char> is(&buf, ubxc::ios_base::goodbit);
        long sum = 0;
        int v;
        while (is >> v) sum += v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_ubx_memory_ints);

void BM_std_memory_ints(benchmark::State& state) {
    std::string text;
    for (int i = 0; i < 100000; ++i) text += std::to_string(i * 7919) + " ";
    for (auto _ : state) {
        // The string stream copies the text on each pass, while MemoryBuf reads it in place, so
        // this figure includes that copy.
        std::istringstream is(text);
        long sum = 0;
        int v;
        while (is >> v) sum += v;
        benchmark::DoNotOptimize(sum);
    }
}
BENCHMARK(BM_std_memory_ints);

void BM_ubx_ignore_lines(benchmark::State& state) {
    std::string text = sampleText();
    for (auto _ : state) {
        MemoryBuf buf(text);
        ubxc::basic_istream<char> is(&buf, ubxc::ios_base::goodbit);
        long n = 0;
        while (is.ignore(LONG_MAX, '\n') && is.gcount() > 0) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ubx_ignore_lines);

void BM_std_ignore_lines(benchmark::State& state) {
    const std::string text = sampleText();
    for (auto _ : state) {
        std::istringstream is(text);
        // After the last newline one more ignore() meets the end: it sets eofbit but not failbit,
        // so the stream still tests true. The gcount() test stops the loop there; without it n
        // would be one too high.
        long n = 0;
        while (is.ignore(LONG_MAX, '\n') && is.gcount() > 0) ++n;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_std_ignore_lines);

} // namespace

BENCHMARK_MAIN();
