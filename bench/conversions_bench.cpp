// The foundation library's conversions against glibc and libstdc++ for the
// same work.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ubx/ext/itoa.hpp"
#include "ubx/ext/time.hpp"
#include "ubx/impl/dtoa.hpp"
#include "ubx/impl/rng.hpp"
#include "ubx/impl/strtod.hpp"
#include "ubx/impl/unicode.hpp"

namespace {

// Magnitudes spread evenly over the decimal exponents from about -300 to 300, so short and long
// scaling paths both occur. The fixed seed gives both libraries the same inputs.
std::vector<double> doubles() {
    std::mt19937_64 gen(7);
    std::uniform_real_distribution<double> exponent(-300, 300);
    // The size must stay a power of two, because the benchmarks wrap their index with & 1023: 1024
    // becomes 0 again.
    std::vector<double> v(1024);
    for (double& d : v) d = std::pow(10.0, exponent(gen)) * 1.2345;
    return v;
}

void BM_ubx_ecvt_r(benchmark::State& state) {
    const std::vector<double> v = doubles();
    char buf[32];
    int k, sign;
    std::size_t i = 0;
    for (auto _ : state) {
        // Seventeen significant digits are enough to identify any double, and fit the 32-byte
        // buffer with a terminator.
        benchmark::DoNotOptimize(ubxc::ecvt_r(v[i++ & 1023], 17, &k, &sign, buf, sizeof buf));
    }
}
BENCHMARK(BM_ubx_ecvt_r);

void BM_glibc_ecvt_r(benchmark::State& state) {
    const std::vector<double> v = doubles();
    char buf[32];
    int k, sign;
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(::ecvt_r(v[i++ & 1023], 17, &k, &sign, buf, sizeof buf));
}
BENCHMARK(BM_glibc_ecvt_r);

// Prints doubles() with 17 digits, so parsing a text gives back the same double. The longest form,
// such as 1.2345678901234567e-300, has 23 characters and fits buf.
std::vector<std::string> texts() {
    std::vector<std::string> t;
    char buf[40];
    for (double d : doubles()) {
        std::snprintf(buf, sizeof buf, "%.17g", d);
        t.push_back(buf);
    }
    return t;
}

void BM_ubx_strtod(benchmark::State& state) {
    const std::vector<std::string> t = texts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(ubxc::strtod(t[i++ & 1023].c_str()));
}
BENCHMARK(BM_ubx_strtod);

void BM_glibc_strtod(benchmark::State& state) {
    const std::vector<std::string> t = texts();
    std::size_t i = 0;
    for (auto _ : state) benchmark::DoNotOptimize(std::strtod(t[i++ & 1023].c_str(), nullptr));
}
BENCHMARK(BM_glibc_strtod);

void BM_ubx_write_integer(benchmark::State& state) {
    char buf[32];
    unsigned long v = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(ubxc::impl::write_integer(v, buf, ubxc::impl::FmtFlags_dec, 0));
        // The multiplication wraps around as unsigned arithmetic does, so the values jump about
        // the whole range: 1 is followed by 6364136223846793006. BM_snprintf_integer must keep the
        // same start and step, or the two would print different numbers.
        v = v * 6364136223846793005u + 1;
    }
}
BENCHMARK(BM_ubx_write_integer);

void BM_snprintf_integer(benchmark::State& state) {
    char buf[32];
    unsigned long v = 1;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(buf, sizeof buf, "%lu", v));
        v = v * 6364136223846793005u + 1;
    }
}
BENCHMARK(BM_snprintf_integer);

void BM_ubx_time_stamp_c_str(benchmark::State& state) {
    char buf[40];
    std::uint64_t s = 1709618828;
    for (auto _ : state) {
        ubxc::time_stamp t;
        // The whole seconds go above the low 24 bits, which stay zero. Moving on by one second
        // each time means that successive calls never format the same value.
        t.tm_ = s++ << 24;
        benchmark::DoNotOptimize(t.c_str(buf, sizeof buf, ubxc::ISO));
    }
}
BENCHMARK(BM_ubx_time_stamp_c_str);

void BM_strftime(benchmark::State& state) {
    char buf[40];
    std::time_t s = 1709618828;
    for (auto _ : state) {
        std::tm tm;
        // Splitting the seconds into calendar fields belongs to the measured work, since c_str()
        // above starts from a packed value as well.
        gmtime_r(&s, &tm);
        ++s;
        benchmark::DoNotOptimize(std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm));
    }
}
BENCHMARK(BM_strftime);

void BM_ubx_utf8_to_utf16(benchmark::State& state) {
    std::string text;
    // Each round adds 15 bytes with sequences of one, two, three and four bytes, and becomes 10
    // UTF-16 units, as the emoji needs a surrogate pair. The whole text is 3840 bytes.
    for (int i = 0; i < 256; ++i) text += "K\xC3\xB6ln \xE2\x82\xAC \xF0\x9F\x98\x80 ";
    // One unit per input byte is enough, because UTF-8 never turns into more UTF-16 units than it
    // has bytes.
    std::vector<unsigned short> out(text.size());
    for (auto _ : state) {
        const auto* src = reinterpret_cast<const unsigned char*>(text.data());
        const unsigned char* stop;
        unsigned short* end;
        benchmark::DoNotOptimize(ubxc::UC::convertToUTF16(src, src + text.size(), stop, out.data(),
                                                          out.data() + out.size(), end));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ubx_utf8_to_utf16);

void BM_ubx_rng_mt(benchmark::State& state) {
    ubxc::rng_mt rng;
    for (auto _ : state) benchmark::DoNotOptimize(rng.uRand0());
}
BENCHMARK(BM_ubx_rng_mt);

void BM_std_mt19937(benchmark::State& state) {
    // Seeding happens before the loop and isn't timed. The periodic refill of the generator's
    // state is, spread over the calls.
    std::mt19937 rng(4357);
    for (auto _ : state) benchmark::DoNotOptimize(rng());
}
BENCHMARK(BM_std_mt19937);

}  // namespace

BENCHMARK_MAIN();
