// Benchmarks of partition routing: the volume of each of a million rows of
// a column-wise array, by hash (no allocation once the text buffer has
// grown) and by range over growing numbers of ranges.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;

constexpr std::size_t Rows = 1000000;

// Copies the four bytes of v as they lie in memory, so the parts built from it carry the host's
// byte order.
std::string u32(std::uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

// Puts a one-byte length before the text, so "100" becomes four bytes: 3, '1', '0', '0'. The
// length must fit that byte, which holds for the short decimal numbers passed here.
std::string field(const std::string& v) { return std::string(1, static_cast<char>(v.size())) + v; }

// A partition information part over its own 8-aligned buffer.
struct PartBuffer {
    // The size counts 16 header bytes plus the data, rounded up to whole 8-byte words, and one
    // spare word: 20 data bytes give (16 + 20 + 7) / 8 + 1 = 6 words. The vector zeroes them, so
    // header bytes not set below stay 0.
    explicit PartBuffer(const std::string& data) : words((16 + data.size() + 7) / 8 + 1) {
        auto* p = reinterpret_cast<unsigned char*>(words.data());
        p[0] = PartKind_PartitionInformation;
        const unsigned length = static_cast<unsigned>(data.size());
        std::memcpy(p + 8, &length, 4);
        std::memcpy(p + 12, &length, 4);
        std::memcpy(p + 16, data.data(), data.size());
    }
    // The part is built on a pointer into words, so this buffer has to outlive every use of it.
    PartitionInformationPart part() { return PartitionInformationPart(Part(reinterpret_cast<RawPart*>(words.data()))); }
    std::vector<std::uint64_t> words;
};

// The order of the members matters: sql takes its allocator from bed, and info takes bed's
// connection and sql, so each must be declared after what it uses.
struct Routed {
    keldor::test::TranslatorTestBed bed;
    KELDOR::EncodedString sql{"INSERT INTO T VALUES (?)", KELDOR_StringEncodingType::Ascii, bed.allocator};
    ParseInfo info{&bed.connection, sql, FunctionCode_Insert};

    Routed(unsigned char type, short length, short frac, const std::string& partData) {
        void* at = bed.allocator.allocate(sizeof(keldor::test::BaseOnlyTranslator));
        info.addParameterTranslator(new (at) keldor::test::BaseOnlyTranslator(
            1, 1, keldor::test::parameterDescription(type, length, frac), bed.statement));
        PartBuffer buffer(partData);
        PartitionInformationPart part = buffer.part();
        info.setPartitionInformation(part, true);
    }
};

// The braced list picks the string's initializer-list constructor, so its zero bytes are kept as
// characters. The head comes to 24 bytes and each partition adds 8, which makes 536 bytes for 64
// partitions.
std::string hashPart(char letter, unsigned partitions) {
    std::string d = std::string(1, '\2') + std::string(3, '\0') + u32(0) + u32(1) + u32(partitions) + u32(1) +
                    std::string{0, letter, 6, 0};
    // The second number of each pair cycles through 1 to 8: n = 7 gives 8 and n = 8 gives 1.
    for (unsigned n = 1; n <= partitions; ++n) d += u32(n) + u32(n % 8 + 1);
    return d;
}

void runRows(benchmark::State& state, Routed& routed, const Parameter& param) {
    ubxc::string ppbuf(routed.bed.allocator);
    const ParseInfo::Bindings bindings{&param, 1};
    unsigned volume = 0;
    bool localonly = false;
    routed.info.computeVolumeID(volume, bindings, 0, 0, ppbuf, localonly);  // grows ppbuf once
    // Read after the warm-up call, so that the first growth of ppbuf does not count.
    const auto allocBefore = routed.bed.allocator.allocations();
    unsigned long sum = 0;
    for (auto _ : state) {
        for (std::size_t row = 0; row < Rows; ++row) {
            routed.info.computeVolumeID(volume, bindings, static_cast<KELDOR_Length>(row), 0, ppbuf, localonly);
            sum += volume;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * Rows));
    // A plain total over all iterations, not an average per row.
    state.counters["allocations"] = double(routed.bed.allocator.allocations() - allocBefore);
}

void BM_HashInt4(benchmark::State& state) {
    Routed routed(TypeCode_INT, 10, 0, hashPart('I', 64));
    std::vector<std::int32_t> values(Rows);
    std::vector<KELDOR_Length> indicators(Rows, 4);
    // The product is formed in size_t and then narrowed. From row 271182 on it exceeds the int32
    // range and wraps, so negative values are hashed too.
    for (std::size_t i = 0; i < Rows; ++i) values[i] = static_cast<std::int32_t>(i * 7919);
    const Parameter param(KELDOR_HOSTTYPE_INT4, false, values.data(), indicators.data(), 4);
    runRows(state, routed, param);
}
BENCHMARK(BM_HashInt4)->Unit(benchmark::kMillisecond);

// Each row owns Width bytes, starting at i * Width. The longest text, such as "99999.9", has 7
// characters and so fits with its terminating NUL. snprintf returns the length without that NUL,
// which is just what the indicator needs.
void BM_HashFixedText(benchmark::State& state) {
    Routed routed(TypeCode_DECIMAL, 10, 2, hashPart('B', 64));
    constexpr KELDOR_Length Width = 12;
    std::vector<char> values(Rows * Width, ' ');
    std::vector<KELDOR_Length> indicators(Rows);
    for (std::size_t i = 0; i < Rows; ++i)
        indicators[i] = static_cast<KELDOR_Length>(
            std::snprintf(&values[i * Width], Width, "%zu.%zu", i % 100000, i % 10));
    const Parameter param(KELDOR_HOSTTYPE_ASCII, false, values.data(), indicators.data(), Width);
    runRows(state, routed, param);
}
BENCHMARK(BM_HashFixedText)->Unit(benchmark::kMillisecond);

void BM_RangeInt4(benchmark::State& state) {
    const unsigned ranges = static_cast<unsigned>(state.range(0));
    std::string d = std::string(1, '\3') + std::string(3, '\0') + u32(ranges + 1) + u32(1) + u32(0) + u32(1) +
                    std::string{0, 'I', 2, 0};
    for (unsigned r = 0; r < ranges; ++r) {
        std::string e = u32(r % 8 + 1) + "\1" + field(std::to_string(r * 100)) + field(std::to_string(r * 100 + 100));
        // Pads each entry to a multiple of 8 bytes. For r = 0 it has 4 + 1 + 2 + 4 = 11 bytes and
        // gets 5 more; for r = 99 it has 16, and the outer % 8 turns the padding of 8 into 0.
        d += e + std::string((8 - e.size() % 8) % 8, '\0');
    }
    // The closing entry is the one that ranges + 1 counts in the head. The explicit length 3 keeps
    // the literal's last zero byte.
    d += u32(1) + std::string("\1\xff\0", 3) + std::string(0, '\0');
    Routed routed(TypeCode_INT, 10, 0, d);
    std::vector<std::int32_t> values(Rows);
    std::vector<KELDOR_Length> indicators(Rows, 4);
    // Values run from 0 to ranges * 100 + 49, so some lie beyond the last numbered range: with one
    // range, those from 100 to 149.
    for (std::size_t i = 0; i < Rows; ++i) values[i] = static_cast<std::int32_t>((i * 7919) % (ranges * 100 + 50));
    const Parameter param(KELDOR_HOSTTYPE_INT4, false, values.data(), indicators.data(), 4);
    runRows(state, routed, param);
}
BENCHMARK(BM_RangeInt4)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();
