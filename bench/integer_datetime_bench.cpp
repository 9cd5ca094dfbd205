// Benchmarks of the integer date and time text outputs: LONGDATE values to
// ISO text (ASCII and UCS-2) and SECONDTIME values to text, one row per
// iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/datetime/IntegerDateTimeTranslators.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;

constexpr std::size_t VALUES = 1024;

// Random LONGDATE values over 0001-01-01 to 9999-12-31.
std::vector<unsigned char> longdateValues() {
    // The seed is fixed, so each run formats the same sequence of values and results can be
    // compared between runs.
    std::mt19937_64 random(19205);
    std::vector<unsigned char> values(8 * VALUES);
    for (std::size_t i = 0; i < VALUES; ++i) {
        // The remainder runs from 0 to 3155380703999999999 and the added 1 shifts it to 1 to
        // 3155380704000000000, so 0 is not produced. The bound is below 2^63, so the cast keeps
        // the value.
        const std::int64_t v = std::int64_t(random() % 3155380704000000000ull) + 1;
        // Values are packed 8 bytes apart in host byte order; the reader must step by the same 8.
        std::memcpy(values.data() + 8 * i, &v, 8);
    }
    return values;
}

std::vector<unsigned char> secondtimeValues() {
    std::mt19937 random(19207);
    std::vector<unsigned char> values(4 * VALUES);
    for (std::size_t i = 0; i < VALUES; ++i) {
        // A remainder of 0 to 86400 plus 1 gives 1 to 86401, so here too 0 does not occur. These
        // values are 4 bytes wide, not 8.
        const std::int32_t v = std::int32_t(random() % 86401) + 1;
        std::memcpy(values.data() + 4 * i, &v, 4);
    }
    return values;
}

// One body serves both encodings, so the two rows of the report share values, buffer and loop and
// differ in the translate call. The two wrappers below fix the flag.
void LongdateToIsoText(benchmark::State& state, bool ucs2) {
    // Declared before the translator, which is built from bed.statement, and so destroyed after
    // it.
    keldor::test::TranslatorTestBed bed;
    LongdateTranslator t(1, keldor::test::columnDescription(TC::TypeCode_LONGDATE), bed.statement);
    const std::vector<unsigned char> values = longdateValues();
    char text[80];
    KELDOR_Length length = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const unsigned char* v = values.data() + 8 * i;
        if (ucs2) benchmark::DoNotOptimize(t.translateUCS2Output(v, text, true, sizeof text, &length, true, bed.statement));
        else
            benchmark::DoNotOptimize(
                t.translateAsciiOutput(v, text, sizeof text, &length, true, false, bed.statement, nullptr));
        benchmark::DoNotOptimize(text);
        // Wraps from 1023 back to 0, so any number of iterations stays inside the 8192 bytes of
        // values.
        i = (i + 1) % VALUES;
    }
    // One iteration formats one value, so items per second reads as values per second.
    state.SetItemsProcessed(state.iterations());
}

void LongdateToIsoTextAscii(benchmark::State& state) { LongdateToIsoText(state, false); }
void LongdateToIsoTextUCS2(benchmark::State& state) { LongdateToIsoText(state, true); }

void SecondtimeToText(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    SecondtimeTranslator t(1, keldor::test::columnDescription(TC::TypeCode_SECONDTIME), bed.statement);
    const std::vector<unsigned char> values = secondtimeValues();
    char text[16];
    KELDOR_Length length = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(t.translateAsciiOutput(values.data() + 4 * i, text, sizeof text, &length, true,
                                                        false, bed.statement, nullptr));
        benchmark::DoNotOptimize(text);
        i = (i + 1) % VALUES;
    }
    state.SetItemsProcessed(state.iterations());
}

} // namespace

BENCHMARK(LongdateToIsoTextAscii);
BENCHMARK(LongdateToIsoTextUCS2);
BENCHMARK(SecondtimeToText);

BENCHMARK_MAIN();
