// Compression and decompression speed of the chunk codecs on 1 and 64 MiB
// of each kind of segment content, with memcpy of the same bytes as the
// yardstick that decompression should stay within a small factor of.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Grundix/UCS2Compress/FillCompress.hpp"
#include "Grundix/UCS2Compress/UCS2Compress.hpp"

namespace {

// The enumerators double as benchmark arguments: kinds() passes them as plain integers, and
// Compress and Decompress cast range(0) back, so their order fixes the content numbers 0 to 3.
enum Content { BlankRows, RandomBytes, AsciiText, WideText };

// Rows of 200 bytes: a 4-byte key, 40 bytes of text, the rest blank padding.
std::vector<std::uint8_t> content(Content kind, std::size_t n) {
    // The fixed seed gives Compress and Decompress identical bytes for the same kind and size.
    std::mt19937 random(42);
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) {
        switch (kind) {
            case BlankRows: {
                // A 200-byte row starts over at each multiple of 200. Byte 204 is column 4 and
                // gets a letter, byte 205 a zero, and byte 244 is column 44, where the blanks
                // (0x20, 0) begin.
                const std::size_t column = i % 200;
                out[i] = column < 44 ? static_cast<std::uint8_t>(column % 2 ? 0 : 'a' + random() % 26)
                                     : (column % 2 ? 0 : 0x20);
                break;
            }
            case RandomBytes: out[i] = static_cast<std::uint8_t>(random()); break;
            case AsciiText: out[i] = i % 2 ? 0 : static_cast<std::uint8_t>(0x20 + random() % 0x5F); break;
            // High bytes run from 0x4E to 0x6D, so each little-endian unit lies in U+4E00 to
            // U+6DFF: no zero high bytes and no surrogates.
            case WideText: out[i] = i % 2 ? static_cast<std::uint8_t>(0x4E + random() % 0x20) : static_cast<std::uint8_t>(random()); break;
        }
    }
    return out;
}

// Rows and random bytes go through the fill codec, text through the UTF-16 one.
bool usesFill(Content kind) { return kind == BlankRows || kind == RandomBytes; }

// The codecs get no capacity for the output, so the caller must size out for the worst case
// beforehand. The result is the compressed length.
unsigned long compressInto(Content kind, const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>& out) {
    return usesFill(kind) ? FillCompress::compress(in.data(), in.size(), out.data())
                          : UCS2Compress::compress(in.data(), in.size(), out.data());
}

void Compress(benchmark::State& state) {
    const auto kind = static_cast<Content>(state.range(0));
    const auto in = content(kind, static_cast<std::size_t>(state.range(1)) << 20);
    // Room for content that grows under compression: 1 MiB gives 1048576 + 2064 + 16 = 1050656
    // bytes.
    std::vector<std::uint8_t> out(in.size() + in.size() / 508 + 16);
    for (auto _ : state) benchmark::DoNotOptimize(compressInto(kind, in, out));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void Decompress(benchmark::State& state) {
    const auto kind = static_cast<Content>(state.range(0));
    const auto in = content(kind, static_cast<std::size_t>(state.range(1)) << 20);
    std::vector<std::uint8_t> compressed(in.size() + in.size() / 508 + 16), out(in.size());
    // The argument is evaluated first, so compression writes into the full-size buffer and only
    // then is it cut to the length used. Both the decoder's input size and the ratio depend on
    // that cut.
    compressed.resize(compressInto(kind, in, compressed));
    int code = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(usesFill(kind) ? FillCompress::safelyDecompress(compressed.data(), compressed.size(),
                                                                                 out.data(), out.size(), code)
                                                : UCS2Compress::safelyDecompress(compressed.data(), compressed.size(),
                                                                                 out.data(), out.size(), code));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
    state.counters["ratio"] = static_cast<double>(compressed.size()) / static_cast<double>(in.size());
}

void Memcpy(benchmark::State& state) {
    const std::vector<std::uint8_t> in(static_cast<std::size_t>(state.range(1)) << 20, 0x41);
    std::vector<std::uint8_t> out(in.size());
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), in.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
}

void kinds(benchmark::internal::Benchmark* b) {
    // Two sizes times four kinds make eight runs. The kind must stay first and the size second, as
    // range(0) and range(1) are read that way.
    for (int mib : {1, 64})
        for (int kind : {BlankRows, RandomBytes, AsciiText, WideText}) b->Args({kind, mib});
    b->ArgNames({"content", "MiB"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(Compress)->Apply(kinds);
BENCHMARK(Decompress)->Apply(kinds);
// The content argument 0 is only a placeholder that keeps the size in range(1).
BENCHMARK(Memcpy)->Args({0, 1})->Args({0, 64})->ArgNames({"content", "MiB"})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
