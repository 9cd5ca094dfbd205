// Benchmarks of the UTF-16 string, conversion and printf routines next to
// std::char_traits<char16_t>, iconv and swprintf.
#include <benchmark/benchmark.h>

#include <cwchar>
#include <iconv.h>
#include <string>
#include <vector>

#include "crt/i18n/qevu16/nlsui.h"
#include "crt/i18n/qevu16/u16_prnt.h"
#include "crt/i18n/qevu16/u16_str.h"

namespace {

// Builds n units that cycle through 26 consecutive values from first, plus a terminating 0. The
// vector's size() is therefore n + 1, and callers that want the text alone must subtract one.
std::vector<CHAR_T> text(size_t n, CHAR_T first = 'a') {
    std::vector<CHAR_T> v(n + 1);
    for (size_t i = 0; i < n; ++i)
        v[i] = static_cast<CHAR_T>(first + i % 26);
    v[n] = 0;
    return v;
}

void StrlenU16(benchmark::State& state) {
    auto s = text(static_cast<size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(strlenU16(s.data()));
}
void StrlenCharTraits(benchmark::State& state) {
    std::u16string s(static_cast<size_t>(state.range(0)), u'a');
    for (auto _ : state)
        benchmark::DoNotOptimize(std::char_traits<char16_t>::length(s.c_str()));
}
BENCHMARK(StrlenU16)->Arg(7)->Arg(64)->Arg(4096);
BENCHMARK(StrlenCharTraits)->Arg(7)->Arg(64)->Arg(4096);

void StrcpySU16(benchmark::State& state) {
    auto n = static_cast<size_t>(state.range(0));
    auto s = text(n);
    std::vector<CHAR_T> d(n + 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(strcpy_sU16(d.data(), d.size(), s.data()));
        // Makes the compiler treat the copied units as read, so it cannot drop the stores to d.
        benchmark::ClobberMemory();
    }
}
void CopyCharTraits(benchmark::State& state) {
    std::u16string s(static_cast<size_t>(state.range(0)), u'a');
    std::u16string d(s.size() + 1, u'\0');
    for (auto _ : state) {
        // The length is measured again on each pass because a string copy has to find the
        // terminator too; the + 1 copies that terminator, so 7 letters move 8 units.
        std::char_traits<char16_t>::copy(d.data(), s.c_str(), std::char_traits<char16_t>::length(s.c_str()) + 1);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(StrcpySU16)->Arg(7)->Arg(64)->Arg(4096);
BENCHMARK(CopyCharTraits)->Arg(7)->Arg(64)->Arg(4096);

void ToUtf8Nlsui(benchmark::State& state) {
    // Starting at 0x00E0 gives units 0x00E0 to 0x00F9, each of which takes two bytes in UTF-8, so
    // no ASCII shortcut applies.
    auto s = text(static_cast<size_t>(state.range(0)), 0x00E0);
    // One UTF-16 unit needs at most three UTF-8 bytes; 64 letters give 65 * 3 + 1 = 196 bytes.
    std::vector<char> out(s.size() * 3 + 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(U2sToUtf8s(out.data(), s.data(), out.size()));
}
void ToUtf8Iconv(benchmark::State& state) {
    auto s = text(static_cast<size_t>(state.range(0)), 0x00E0);
    std::vector<char> out(s.size() * 3 + 1);
    // Opened once outside the loop, so the timing covers conversion only.
    iconv_t cd = iconv_open("UTF-8", "UTF-16LE");
    for (auto _ : state) {
        // iconv advances both pointers and lowers both counts, so they are reset on each pass;
        // otherwise later passes would have no input left.
        char* in = reinterpret_cast<char*>(s.data());
        // Counts bytes without the terminator: 64 letters give 128.
        size_t inLeft = (s.size() - 1) * 2;
        char* o = out.data();
        size_t outLeft = out.size();
        benchmark::DoNotOptimize(iconv(cd, &in, &inLeft, &o, &outLeft));
    }
    iconv_close(cd);
}
BENCHMARK(ToUtf8Nlsui)->Arg(64)->Arg(4096);
BENCHMARK(ToUtf8Iconv)->Arg(64)->Arg(4096);

void SnprintfU16(benchmark::State& state) {
    const CHAR_T format[] = {'%', 's', ' ', '%', 'd', ' ', '%', '.', '3', 'f', 0};
    const CHAR_T word[] = {'r', 'o', 'w', 's', 0};
    CHAR_T out[64];
    for (auto _ : state)
        benchmark::DoNotOptimize(snprintf_sU16(out, 64, format, word, 12345, 3.14159));
}
void Swprintf(benchmark::State& state) {
    wchar_t out[64];
    // Wide printf needs %ls for a wchar_t string, as plain %s expects a multibyte char string.
    for (auto _ : state)
        benchmark::DoNotOptimize(swprintf(out, 64, L"%ls %d %.3f", L"rows", 12345, 3.14159));
}
BENCHMARK(SnprintfU16);
BENCHMARK(Swprintf);

}  // namespace

// Stays outside the unnamed namespace because it defines main, which must be global.
BENCHMARK_MAIN();
