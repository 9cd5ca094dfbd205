// Conversions and formatted printing of the encoding support library.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "Encoding/char_encoding.hpp"
#include "Encoding/legacy_hsp77.hpp"
#include "Encoding/stringconversion.hpp"
#include "ubx/impl/unicode.hpp"

namespace {

using namespace support::UC;

// Mixed text: mostly ASCII with Latin-1, euro signs and an emoji.
std::string sampleText(std::size_t bytes) {
    std::string s;
    const char* pieces[] = {"SELECT NAME FROM ", "Gr\xC3\xBC\xC3\x9F", " \xE2\x82\xAC ", "\xF0\x9F\x98\x80", " WHERE ID = 42 "};
    // Whole pieces are appended until the size is reached, so no multi-byte character is cut and
    // the text may run over. One round of five pieces is 47 bytes: a request for 64 gives exactly
    // 64, one for 4096 gives 4106.
    for (int i = 0; s.size() < bytes; ++i) s += pieces[i % 5];
    return s;
}

void BM_Utf8ToUcs2(benchmark::State& state) {
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    // Two bytes per input byte always suffice: ASCII doubles, while a four-byte character becomes
    // a surrogate pair of four bytes.
    std::vector<unsigned char> out(text.size() * 2 + 8);
    for (auto _ : state) {
        std::uint64_t written, parsed;
        convertString(CHAR_ENCODING_UCS2_LE, out.data(), out.size(), &written, false, CHAR_ENCODING_UTF8, text.data(),
                      text.size(), &parsed);
        benchmark::DoNotOptimize(written);
    }
    // Counts the real text length, since sampleText() may exceed the requested size.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToUcs2)->Arg(64)->Arg(4096);

// The same text through the foundation's converter, which works on pointers and writes 16-bit
// units in the machine's own order. Its buffer is therefore counted in units, and one per input
// byte is enough.
void BM_FoundationUtf8ToUtf16(benchmark::State& state) {
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned short> out(text.size() + 8);
    const auto* begin = reinterpret_cast<const unsigned char*>(text.data());
    for (auto _ : state) {
        const unsigned char* srcPos;
        unsigned short* tgtPos;
        ubxc::UC::convertToUTF16(begin, begin + text.size(), srcPos, out.data(), out.data() + out.size(), tgtPos);
        benchmark::DoNotOptimize(tgtPos);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_FoundationUtf8ToUtf16)->Arg(64)->Arg(4096);

void BM_Utf8ToCesu8(benchmark::State& state) {
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    // CESU-8 writes a four-byte character as two surrogates of three bytes each, so the output
    // grows by half at most.
    std::vector<unsigned char> out(text.size() * 2 + 8);
    for (auto _ : state) {
        std::uint64_t written, parsed;
        convertString(CHAR_ENCODING_CESU8, out.data(), out.size(), &written, false, CHAR_ENCODING_UTF8, text.data(),
                      text.size(), &parsed);
        benchmark::DoNotOptimize(written);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf8ToCesu8)->Arg(64)->Arg(4096);

// Produces CESU-8 through iterators instead of convertString, for comparison with BM_Utf8ToCesu8
// on the same text.
void BM_Cesu8IteratorCopy(benchmark::State& state) {
    const std::string text = sampleText(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> out(text.size() * 2 + 8);
    for (auto _ : state) {
        const char_iterator<4> begin(text.data(), text.size());
        const cesu8_iterator<4> first(begin, begin.end());
        // The copy knows only where the output starts, so out must have room for everything the
        // iterator yields.
        benchmark::DoNotOptimize(ubxc::copy(first, first.end(), out.data()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Cesu8IteratorCopy)->Arg(64)->Arg(4096);

void BM_PrintfEngine(benchmark::State& state) {
    char out[128];
    for (auto _ : state) {
        // Format and arguments must stay the same as in BM_GlibcSnprintf, or the two times can't
        // be compared.
        benchmark::DoNotOptimize(support::legacy::sp77sprintf(out, sizeof out, "%s=%d (%8.3f) %#x", "rows", 12345, 3.14159, 255u));
    }
}
BENCHMARK(BM_PrintfEngine);

void BM_GlibcSnprintf(benchmark::State& state) {
    char out[128];
    for (auto _ : state) {
        // Yields "rows=12345 (   3.142) 0xff", which covers a string, an integer, a padded and
        // rounded double, and prefixed hexadecimal.
        benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%s=%d (%8.3f) %#x", "rows", 12345, 3.14159, 255u));
    }
}
BENCHMARK(BM_GlibcSnprintf);

} // namespace

BENCHMARK_MAIN();
