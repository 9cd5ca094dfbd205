// Benchmarks of the timestamp text parser and of the TIMESTAMP text output,
// one value per iteration.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/translators/datetime/ConversionUtils.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/DateTimeWire.hpp"
#include "Interfaces/KELDOR/impl/translators/datetime/TimestampTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
using support::UC::char_iterator;
namespace TC = Communication::Protocol;

// Both data sets have this many entries, and the loops wrap their index by it.
constexpr std::size_t VALUES = 1024;

// Timestamp texts of the usual shapes: ISO with and without fraction,
// other separators, a date alone, the escape clause.
std::vector<std::string> timestampTexts() {
    // The seed is fixed, so the ASCII and the two-byte run parse the same timestamps.
    std::mt19937 random(19201);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < VALUES; ++i) {
        // The longest shapes, ISO with six fraction digits and the escape clause, both come to 26
        // characters.
        char text[64];
        // Days stop at 28, so that every date exists whatever the month and year.
        const unsigned y = 1 + random() % 9999, mo = 1 + random() % 12, d = 1 + random() % 28;
        const unsigned h = random() % 24, mi = random() % 60, s = random() % 60, f = random() % 1000000;
        switch (i % 4) {
        case 0: std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%06u", y, mo, d, h, mi, s, f); break;
        // Fields without leading zeros and without seconds: year 7, month 3, day 5, 6 hours and 7
        // minutes give "7/3/5 6:07".
        case 1: std::snprintf(text, sizeof text, "%u/%u/%u %u:%02u", y, mo, d, h, mi); break;
        case 2: std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, mo, d); break;
        default: std::snprintf(text, sizeof text, "{ts '%04u-%02u-%02u %02u:%02u:%02u'}", y, mo, d, h, mi, s); break;
        }
        texts.emplace_back(text);
    }
    return texts;
}

std::vector<std::string> asUCS2(const std::vector<std::string>& texts) {
    std::vector<std::string> out;
    for (const std::string& t : texts) {
        std::string wide;
        for (char c : t) {
            // The zero byte goes first, which makes big-endian units: 'A' becomes 00 41. This
            // widening holds for ASCII only, which is all that timestampTexts() produces.
            wide.push_back('\0');
            wide.push_back(c);
        }
        out.push_back(wide);
    }
    return out;
}

// N selects the encoding that char_iterator reads and must match the texts passed in: 1 for the
// plain texts, 2 for those from asUCS2().
template <int N>
void ParseTimestamp(benchmark::State& state, const std::vector<std::string>& texts) {
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& t = texts[i];
        // The size is in bytes, so a two-byte text passes twice its number of characters.
        const char_iterator<N> begin(t.data(), t.size());
        SQL_TIMESTAMP_STRUCT ts;
        benchmark::DoNotOptimize(parse_timestamp(ts, begin, begin.end()));
        // Keeps the parsed fields alive as well as the return value; otherwise the compiler could
        // discard the stores into ts.
        benchmark::DoNotOptimize(ts);
        i = (i + 1) % VALUES;
    }
    state.SetItemsProcessed(state.iterations());
}

// The texts are built before the callee's loop starts, and the temporary lives until the call
// returns.
void ParseTimestampAscii(benchmark::State& state) { ParseTimestamp<1>(state, timestampTexts()); }
void ParseTimestampUCS2(benchmark::State& state) { ParseTimestamp<2>(state, asUCS2(timestampTexts())); }

std::vector<unsigned char> timestampValues() {
    std::mt19937 random(19203);
    // Each value takes eight bytes, the date in the first four and the time in the last four, so
    // value i starts at 8 * i.
    std::vector<unsigned char> values(8 * VALUES);
    for (std::size_t i = 0; i < VALUES; ++i) {
        DateTimeWire::putDate(values.data() + 8 * i, 1 + random() % 9999, 1 + random() % 12, 1 + random() % 28);
        // The last argument stays below 60000, the number of milliseconds in a minute, so it
        // carries seconds and fraction together: 12345 is 12.345 seconds.
        DateTimeWire::putTime(values.data() + 8 * i + 4, random() % 24, random() % 60, random() % 60000);
    }
    return values;
}

void TimestampToIsoText(benchmark::State& state) {
    // The test bed supplies the statement, which serves both to construct the translator and as
    // the context of every conversion.
    keldor::test::TranslatorTestBed bed;
    TimestampTranslator t(1, keldor::test::columnDescription(TC::TypeCode_TIMESTAMP), bed.statement);
    const auto values = timestampValues();
    std::size_t i = 0;
    char text[32];
    KELDOR_Length length;
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            t.translateAsciiOutput(values.data() + 8 * i, text, sizeof text, &length, true, false, bed.statement, nullptr));
        i = (i + 1) % VALUES;
    }
    state.SetItemsProcessed(state.iterations());
}

// The same text through the wire reading and snprintf.
void TimestampToIsoTextSnprintf(benchmark::State& state) {
    const auto values = timestampValues();
    std::size_t i = 0;
    char text[32];
    for (auto _ : state) {
        const SQL_TIMESTAMP_STRUCT v = DateTimeWire::readTimestamp(values.data() + 8 * i);
        // The fraction counts billionths of a second, hence nine padded digits: 345 milliseconds
        // are 345000000. The text has 29 characters and fits the 32-byte buffer.
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%.4d-%.2d-%.2d %.2d:%.2d:%.2d.%.9d", v.year,
                                               v.month, v.day, v.hour, v.minute, v.second, int(v.fraction)));
        i = (i + 1) % VALUES;
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK(ParseTimestampAscii);
BENCHMARK(ParseTimestampUCS2);
BENCHMARK(TimestampToIsoText);
BENCHMARK(TimestampToIsoTextSnprintf);

} // namespace

BENCHMARK_MAIN();
