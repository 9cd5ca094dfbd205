// Values per second of the output conversion: INT to INT4 and to ASCII
// (beside std::to_chars), DECIMAL(18,2) to ASCII and DOUBLE, DOUBLE to
// ASCII, and CESU-8 text to UTF-8 and UCS-2.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/Conversion/ValueMetaData.hpp"

namespace {

using namespace KELDOR::Conversion;
using namespace Communication::Protocol;

// Each benchmark builds a column of this many seeded random values and passes it to convertColumn,
// which sends every value through convertDatabaseToHostValue once per iteration. A column is one
// byte buffer plus the start of each value, so fixed-width numbers and texts of varying length
// share the same loop. Items are counted per value, which makes one iteration worth 4096 items.
constexpr std::size_t kValues = 4096;

// Result-part values of one type, laid out back to back.
struct Column {
    std::vector<unsigned char> bytes;
    // Start of each value within bytes, recorded before the value is appended. Positions are kept
    // instead of pointers because bytes may move while it grows.
    std::vector<std::size_t> offsets;
};

Column intColumn() {
    std::mt19937 rng(1);
    Column c;
    for (std::size_t i = 0; i < kValues; ++i) {
        // The generator yields 32 unsigned bits; the cast turns the upper half into negative
        // numbers, so 4294967295 becomes -1.
        const int32_t v = static_cast<int32_t>(rng());
        c.offsets.push_back(c.bytes.size());
        // Lead byte of 1 before the four value bytes, which puts the values at offsets 0, 5, 10
        // and so on.
        c.bytes.push_back(1);
        c.bytes.insert(c.bytes.end(), reinterpret_cast<const unsigned char*>(&v),
                       reinterpret_cast<const unsigned char*>(&v) + 4);
    }
    return c;
}

Column decimalColumn() {
    std::mt19937_64 rng(2);
    Column c;
    for (std::size_t i = 0; i < kValues; ++i) {
        const uint64_t coefficient = rng() % 1000000000000000000ULL;  // 18 digits
        // The exponent field starts at bit 49 and the sign is bit 63. 6174 needs 13 bits, so it
        // ends at bit 61 and cannot touch the sign. The -2 is the scale: coefficient 12345 means
        // 123.45.
        const uint64_t high = (static_cast<uint64_t>(6176 - 2) << 49) | ((rng() & 1) ? 1ULL << 63 : 0);
        c.offsets.push_back(c.bytes.size());
        // The low word goes first, then the word with sign and exponent, 16 bytes in all and no
        // lead byte.
        c.bytes.insert(c.bytes.end(), reinterpret_cast<const unsigned char*>(&coefficient),
                       reinterpret_cast<const unsigned char*>(&coefficient) + 8);
        c.bytes.insert(c.bytes.end(), reinterpret_cast<const unsigned char*>(&high),
                       reinterpret_cast<const unsigned char*>(&high) + 8);
    }
    return c;
}

Column doubleColumn() {
    std::mt19937_64 rng(3);
    std::uniform_real_distribution<double> dist(-1e6, 1e6);
    Column c;
    for (std::size_t i = 0; i < kValues; ++i) {
        const double v = dist(rng);
        c.offsets.push_back(c.bytes.size());
        c.bytes.insert(c.bytes.end(), reinterpret_cast<const unsigned char*>(&v),
                       reinterpret_cast<const unsigned char*>(&v) + 8);
    }
    return c;
}

// 40-character texts mixing ASCII, Latin and CJK, CESU-8 with a length prefix.
Column textColumn() {
    std::mt19937 rng(4);
    Column c;
    // Four pieces take one byte, two take two and two take three. None lies outside the Basic
    // Multilingual Plane, so no surrogate pairs occur and the CESU-8 bytes are the same as UTF-8.
    const char* pieces[] = {"a", "b", "Z", " ", "\xc3\xa9", "\xc3\xbc", "\xe4\xb8\x80", "\xe2\x82\xac"};
    for (std::size_t i = 0; i < kValues; ++i) {
        std::string text;
        for (int k = 0; k < 40; ++k) text += pieces[rng() % 8];
        c.offsets.push_back(c.bytes.size());
        // One byte is enough for the length: 40 pieces of at most 3 bytes make 120. Longer texts
        // would be cut off by the cast above 255.
        c.bytes.push_back(static_cast<unsigned char>(text.size()));
        c.bytes.insert(c.bytes.end(), text.begin(), text.end());
    }
    return c;
}

void convertColumn(benchmark::State& state, const Column& column, DataTypeCodeEnum type, KELDOR_HostType host,
                   const ValueMetaData& meta) {
    // Every value overwrites the same buffer. The largest text needs 120 bytes as UTF-8 or 80 as
    // UCS-2, which leaves room for a terminator.
    unsigned char buffer[256];
    KELDOR_Length indicator = 0;
    DataConversion::ConversionOptions options;
    options.terminateString = true;
    // Only the address is stored. The callers pass temporaries, which live until the call to
    // convertColumn ends and so outlast the loop.
    options.valueMetaData = &meta;
    for (auto _ : state) {
        for (std::size_t offset : column.offsets) {
            DataConversion::DatabaseValue value{column.bytes.data() + offset, 0};
            DataConversion::HostValue hv{buffer, sizeof buffer, &indicator};
            benchmark::DoNotOptimize(DataConversion::convertDatabaseToHostValue(type, value, host, hv, options));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * column.offsets.size()));
}

void BM_IntToInt4(benchmark::State& state) {
    // Static, so the column is built on the first call only; the library may call the function
    // several times while it settles the number of iterations.
    static const Column column = intColumn();
    convertColumn(state, column, TypeCode_INT, KELDOR_HOSTTYPE_INT4, ValueMetaData());
}
BENCHMARK(BM_IntToInt4);

void BM_IntToAscii(benchmark::State& state) {
    static const Column column = intColumn();
    convertColumn(state, column, TypeCode_INT, KELDOR_HOSTTYPE_ASCII, ValueMetaData());
}
BENCHMARK(BM_IntToAscii);

// The floor for the text: std::to_chars of the same values.
void BM_IntToCharsReference(benchmark::State& state) {
    static const Column column = intColumn();
    char buffer[32];
    for (auto _ : state) {
        for (std::size_t offset : column.offsets) {
            int32_t v;
            // Skips the lead byte. The value is then at an odd or otherwise unaligned address,
            // such as byte 6 for the second one, so it is copied out with memcpy.
            std::memcpy(&v, column.bytes.data() + offset + 1, 4);
            benchmark::DoNotOptimize(std::to_chars(buffer, buffer + sizeof buffer, v));
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * column.offsets.size()));
}
BENCHMARK(BM_IntToCharsReference);

ValueMetaData decimal18_2() {
    ValueMetaData meta;
    meta.datatype = TypeCode_DECIMAL;
    // 18 digits in total, 2 of them after the point. This has to agree with the coefficient range
    // and the exponent used in decimalColumn.
    meta.length = 18;
    meta.fraction = 2;
    return meta;
}

void BM_Decimal18_2ToAscii(benchmark::State& state) {
    static const Column column = decimalColumn();
    convertColumn(state, column, TypeCode_DECIMAL, KELDOR_HOSTTYPE_ASCII, decimal18_2());
}
BENCHMARK(BM_Decimal18_2ToAscii);

void BM_Decimal18_2ToDouble(benchmark::State& state) {
    static const Column column = decimalColumn();
    convertColumn(state, column, TypeCode_DECIMAL, KELDOR_HOSTTYPE_DOUBLE, decimal18_2());
}
BENCHMARK(BM_Decimal18_2ToDouble);

void BM_DoubleToAscii(benchmark::State& state) {
    static const Column column = doubleColumn();
    convertColumn(state, column, TypeCode_DOUBLE, KELDOR_HOSTTYPE_ASCII, ValueMetaData());
}
BENCHMARK(BM_DoubleToAscii);

void BM_Cesu8ToUtf8(benchmark::State& state) {
    static const Column column = textColumn();
    convertColumn(state, column, TypeCode_NVARCHAR, KELDOR_HOSTTYPE_UTF8, ValueMetaData());
}
BENCHMARK(BM_Cesu8ToUtf8);

void BM_Cesu8ToUcs2(benchmark::State& state) {
    static const Column column = textColumn();
    // Each of the 40 characters becomes one two-byte unit, whatever its length in the source.
    convertColumn(state, column, TypeCode_NVARCHAR, KELDOR_HOSTTYPE_UCS2_LE, ValueMetaData());
}
BENCHMARK(BM_Cesu8ToUcs2);

} // namespace

BENCHMARK_MAIN();
