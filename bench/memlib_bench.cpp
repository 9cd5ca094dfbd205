// The memory library's block and string routines against the C library's:
// every routine runs over the same grid of sizes, alignments and cache states
// once as "ours" and once as "libc"; at the end the time ratio ours/libc of
// each pair is printed (above 1 means slower than the C library).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "ubx/impl/memlib/memcpy.hpp"
#include "ubx/impl/memlib/memset.hpp"
#include "ubx/impl/memlib/strlen.hpp"
#include "ubx/impl/memlib/strncpy.hpp"

namespace {

using namespace ubxc::impl;

// Both sides are called through pointers, so neither is inlined or folded.
struct Side {
    const char* name;
    void* (*memcpy)(void*, const void*, std::size_t);
    void* (*memmove)(void*, const void*, std::size_t);
    void* (*memset)(void*, int, std::size_t);
    std::size_t (*strlen)(const char*);
    std::size_t (*strnlen)(const char*, std::size_t);
    char* (*strcpy)(char*, const char*);
    char* (*strcat)(char*, const char*);
    std::size_t (*wcslen)(const wchar_t*);
    std::size_t (*wcsnlen)(const wchar_t*, std::size_t);
    wchar_t* (*wcscpy)(wchar_t*, const wchar_t*);
    wchar_t* (*wcscat)(wchar_t*, const wchar_t*);
    std::size_t (*strncpy)(char*, const char*, std::size_t);
};

std::size_t libcBoundedCopy(char* d, const char* s, std::size_t n) {
    std::strncpy(d, s, n);  // the string is longer than n: no padding to compare against
    return n;
}

const Side kOurs = {"ours", &memcpy_impl, &memmove_impl, &memset_impl, &strlen_impl, &strnlen_impl,
                    &strcpy_impl, &strcat_impl, &wcslen_impl, &wcsnlen_impl, &wcscpy_impl, &wcscat_impl,
                    &strncpy_impl};
const Side kLibc = {"libc", &std::memcpy, &std::memmove, &std::memset, &std::strlen, &::strnlen,
                    &std::strcpy, &std::strcat, &std::wcslen, &::wcsnlen, &std::wcscpy, &std::wcscat,
                    &libcBoundedCopy};

// Cold runs walk a region far larger than the last-level cache.
constexpr std::size_t kColdRegion = std::size_t{256} << 20;

unsigned char* region() {
    static std::vector<unsigned char> bytes(kColdRegion + 2 * 8192, 'a');
    return bytes.data() + 4096 - (reinterpret_cast<std::uintptr_t>(bytes.data()) & 4095);
}

struct Grid {
    std::size_t size;
    std::size_t dstAlign;
    std::size_t srcAlign;
    bool cold;
};

std::string label(const char* routine, const Side& side, const Grid& g) {
    char text[160];
    std::snprintf(text, sizeof text, "%s/%s/size:%zu/align:%zu,%zu/%s", routine, side.name, g.size, g.dstAlign,
                  g.srcAlign, g.cold ? "cold" : "hot");
    return text;
}

// Keeps source and destination from sharing their low address bits, which
// would make every load wait on the store before it (4 KiB aliasing).
constexpr std::size_t kSourceSkew = 1024 + 64;

// Each call works in its own block: destination at its start, source in its
// second half. Cold runs move to the next block at every call.
std::size_t strideFor(const Grid& g, std::size_t unit) {
    return (2 * g.size * unit + 3 * 4096) & ~std::size_t{4095};
}

// Runs op(dst, src) once per iteration over elements of `unit` bytes.
template <class Op>
void run(benchmark::State& state, const Grid& g, std::size_t unit, Op op) {
    const std::size_t bytesPerCall = g.size * unit;
    unsigned char* base = region();
    const std::size_t stride = strideFor(g, unit);
    const std::size_t slots = g.cold ? kColdRegion / stride : 1;
    std::size_t slot = 0;
    for (auto _ : state) {
        unsigned char* block = base + slot * stride;
        op(block + g.dstAlign, block + stride / 2 + kSourceSkew + g.srcAlign);
        benchmark::ClobberMemory();
        if (++slot == slots) slot = 0;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytesPerCall));
}

// Narrow strings of g.size characters at every slot's source, and an empty
// or short one at every destination; wide strings the same in characters.
void prepareStrings(const Grid& g, bool wide) {
    unsigned char* base = region();
    const std::size_t stride = strideFor(g, wide ? 4 : 1);
    const std::size_t slots = g.cold ? kColdRegion / stride : 1;
    for (std::size_t i = 0; i < slots; ++i) {
        unsigned char* block = base + i * stride;
        if (wide) {
            auto* s = reinterpret_cast<wchar_t*>(block + stride / 2 + kSourceSkew + g.srcAlign);
            std::wmemset(s, L'w', g.size);
            s[g.size] = 0;
            reinterpret_cast<wchar_t*>(block + g.dstAlign)[0] = 0;
        } else {
            unsigned char* s = block + stride / 2 + kSourceSkew + g.srcAlign;
            std::memset(s, 'a', g.size);
            s[g.size] = 0;
            block[g.dstAlign] = 0;
        }
    }
}

void registerPair(const char* routine, const Grid& g, void (*body)(benchmark::State&, const Side&, const Grid&)) {
    for (const Side* side : {&kOurs, &kLibc}) {
        benchmark::RegisterBenchmark(label(routine, *side, g).c_str(),
                                     [side, g, body](benchmark::State& state) { body(state, *side, g); });
    }
}

void registerAll() {
    const std::size_t sizes[] = {1, 7, 16, 31, 63, 64, 100, 256, 1000, 4096, 65536, std::size_t{1} << 20};
    const std::size_t aligns[][2] = {{0, 0}, {0, 5}, {3, 13}, {8, 4}};
    std::vector<Grid> grid;
    for (const std::size_t size : sizes) {
        for (const auto& a : aligns) {
            grid.push_back({size, a[0], a[1], false});
            if (size >= 4096 && a[0] == 0 && a[1] == 0) grid.push_back({size, a[0], a[1], true});
        }
    }
    for (const Grid& g : grid) {
        registerPair("memcpy", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            run(st, g, 1, [&](unsigned char* d, unsigned char* src) { s.memcpy(d, src, g.size); });
        });
        registerPair("memmove", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            // Overlapping, destination above the source: the downward copy.
            run(st, g, 1, [&](unsigned char* d, unsigned char*) { s.memmove(d + 40, d, g.size); });
        });
        registerPair("memset", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            run(st, g, 1, [&](unsigned char* d, unsigned char*) { s.memset(d, 0x61, g.size); });
        });
    }
    // The string routines on warm caches.
    for (const Grid& g : grid) {
        if (g.cold || g.size > 65536) continue;
        registerPair("strlen", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, false);
            run(st, g, 1, [&](unsigned char*, unsigned char* src) {
                benchmark::DoNotOptimize(s.strlen(reinterpret_cast<char*>(src)));
            });
        });
        registerPair("strnlen", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, false);
            run(st, g, 1, [&](unsigned char*, unsigned char* src) {
                benchmark::DoNotOptimize(s.strnlen(reinterpret_cast<char*>(src), g.size + 10));
            });
        });
        registerPair("strcpy", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, false);
            run(st, g, 1, [&](unsigned char* d, unsigned char* src) {
                s.strcpy(reinterpret_cast<char*>(d), reinterpret_cast<char*>(src));
            });
        });
        registerPair("strcat", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, false);
            run(st, g, 1, [&](unsigned char* d, unsigned char* src) {
                d[0] = 0;
                s.strcat(reinterpret_cast<char*>(d), reinterpret_cast<char*>(src));
            });
        });
        registerPair("strncpy", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, false);
            run(st, g, 1, [&](unsigned char* d, unsigned char* src) {
                s.strncpy(reinterpret_cast<char*>(d), reinterpret_cast<char*>(src), g.size);
            });
        });
        if (g.srcAlign % 4 != 0 || g.dstAlign % 4 != 0) continue;  // wide strings are aligned to 4
        registerPair("wcslen", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, true);
            run(st, g, 4, [&](unsigned char*, unsigned char* src) {
                benchmark::DoNotOptimize(s.wcslen(reinterpret_cast<wchar_t*>(src)));
            });
        });
        registerPair("wcsnlen", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, true);
            run(st, g, 4, [&](unsigned char*, unsigned char* src) {
                benchmark::DoNotOptimize(s.wcsnlen(reinterpret_cast<wchar_t*>(src), g.size + 10));
            });
        });
        registerPair("wcscpy", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, true);
            run(st, g, 4, [&](unsigned char* d, unsigned char* src) {
                s.wcscpy(reinterpret_cast<wchar_t*>(d), reinterpret_cast<wchar_t*>(src));
            });
        });
        registerPair("wcscat", g, [](benchmark::State& st, const Side& s, const Grid& g) {
            prepareStrings(g, true);
            run(st, g, 4, [&](unsigned char* d, unsigned char* src) {
                reinterpret_cast<wchar_t*>(d)[0] = 0;
                s.wcscat(reinterpret_cast<wchar_t*>(d), reinterpret_cast<wchar_t*>(src));
            });
        });
    }
}

// The console report, followed by the ratio ours/libc of every pair.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                m_times[run.benchmark_name()] = run.GetAdjustedCPUTime();
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\n%-52s %10s %10s %7s\n", "ours/libc", "ours ns", "libc ns", "ratio");
        for (const auto& [name, ours] : m_times) {
            const std::size_t at = name.find("/ours/");
            if (at == std::string::npos) continue;
            const std::string other = name.substr(0, at) + "/libc/" + name.substr(at + 6);
            const auto libc = m_times.find(other);
            if (libc == m_times.end() || libc->second <= 0) continue;
            std::string key = name;
            key.erase(at, 5);
            std::printf("%-52s %10.2f %10.2f %7.2f\n", key.c_str(), ours, libc->second, ours / libc->second);
        }
    }

private:
    std::map<std::string, double> m_times;
};

}  // namespace

int main(int argc, char** argv) {
    registerAll();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
