// Benchmarks of the numeric translators' outputs, one value per iteration.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/numeric/BigIntTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DecimalTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/numeric/DoubleTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;

// Each benchmark fills a buffer with this many values in wire form, builds one translator on a
// test bed and hands both to eachValue, which converts a single value per iteration and goes round
// the buffer. The generators have fixed seeds, so every run converts the same values. The width
// passed to eachValue must match the layout of the buffer: 16 bytes for DECIMAL, 8 for DOUBLE, 9
// for BIGINT.
constexpr std::size_t VALUES = 1024;

// DECIMAL(18,4) wire values with up to 18 digits.
std::vector<unsigned char> decimalValues() {
    std::mt19937_64 random(18);
    std::vector<unsigned char> bytes(16 * VALUES);
    for (std::size_t i = 0; i < VALUES; ++i) {
        // The remainder is below 10^18, which keeps it to 18 digits and within one 64-bit word.
        const std::uint64_t coefficient = random() % 1000000000000000000ULL;
        const bool negative = random() & 1;
        // The first word holds the sign and the biased exponent, here for 10^-4; the second holds
        // the coefficient. A coefficient of 12345 thus stands for 1.2345.
        Decimal::fromWords((negative ? Decimal::SIGN_BIT : 0) |
                               (std::uint64_t(Decimal::EXP_BIAS - 4) << Decimal::EXP_SHL),
                           coefficient)
            .toBytes(bytes.data() + 16 * i);
    }
    return bytes;
}

// The buffer must hold VALUES entries of width bytes each, because the index wraps at VALUES and
// not at the size of the vector: after entry 1023 comes entry 0.
template <class Run>
void eachValue(benchmark::State& state, const std::vector<unsigned char>& values, std::size_t width, Run run) {
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(run(values.data() + width * i));
        i = (i + 1) % VALUES;
    }
    state.SetItemsProcessed(state.iterations());
}

void DecimalToDouble(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    DecimalTranslator t(1, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 18, 4), bed.statement);
    const auto values = decimalValues();
    double out;
    eachValue(state, values, 16, [&](const unsigned char* v) { return t.translateOutput(v, out, nullptr, bed.statement); });
}
BENCHMARK(DecimalToDouble);

void DecimalToAscii(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    DecimalTranslator t(1, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 18, 4), bed.statement);
    const auto values = decimalValues();
    char out[64];
    KELDOR_Length li;
    eachValue(state, values, 16, [&](const unsigned char* v) {
        return t.translateAsciiOutput(v, out, sizeof out, &li, true, false, bed.statement, nullptr);
    });
}
BENCHMARK(DecimalToAscii);

void DecimalToInt8(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    DecimalTranslator t(1, keldor::test::columnDescription(TC::TypeCode_DECIMAL, 18, 4), bed.statement);
    const auto values = decimalValues();
    // The type of out selects the integer overload. With 18 digits and 4 of them after the point,
    // at most 14 remain before it, so every value fits 64 bits.
    std::int64_t out;
    eachValue(state, values, 16, [&](const unsigned char* v) { return t.translateOutput(v, out, nullptr, bed.statement); });
}
BENCHMARK(DecimalToInt8);

void DoubleToAscii(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    DoubleTranslator t(1, keldor::test::columnDescription(TC::TypeCode_DOUBLE), bed.statement);
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> spread(-1e9, 1e9);
    std::vector<unsigned char> values(8 * VALUES);
    for (std::size_t i = 0; i < VALUES; ++i) {
        const double v = spread(random);
        // A DOUBLE is just its 8 bytes, with no lead byte as BIGINT has below.
        std::memcpy(values.data() + 8 * i, &v, 8);
    }
    char out[160];
    KELDOR_Length li;
    eachValue(state, values, 8, [&](const unsigned char* v) {
        return t.translateAsciiOutput(v, out, sizeof out, &li, true, false, bed.statement, nullptr);
    });
}
BENCHMARK(DoubleToAscii);

void BigIntToAscii(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    BigIntTranslator t(1, keldor::test::columnDescription(TC::TypeCode_BIGINT), bed.statement);
    std::mt19937_64 random(4);
    std::vector<unsigned char> values(9 * VALUES);
    for (std::size_t i = 0; i < VALUES; ++i) {
        const std::int64_t v = std::int64_t(random());
        // A lead byte of 1 comes before the 8 value bytes. Entry 1 has it at byte 9 and its value
        // at bytes 10 to 17, which is not aligned, so the value is stored with memcpy.
        values[9 * i] = 1;
        std::memcpy(values.data() + 9 * i + 1, &v, 8);
    }
    // The longest BIGINT text, -9223372036854775808, has 20 characters, so it fits with a
    // terminator.
    char out[32];
    KELDOR_Length li;
    eachValue(state, values, 9, [&](const unsigned char* v) {
        return t.translateAsciiOutput(v, out, sizeof out, &li, true, false, bed.statement, nullptr);
    });
}
BENCHMARK(BigIntToAscii);

} // namespace

BENCHMARK_MAIN();
