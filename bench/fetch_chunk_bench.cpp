// Benchmarks of fetch chunks: a result of INT, BIGINT, VARCHAR(40),
// DECIMAL and DOUBLE columns read chunk after chunk at several rows per
// reply, each chunk taking over its predecessor's buffer (no allocation
// once the first buffer exists) and every value of every row located;
// against a plain memcpy of the same reply bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "Interfaces/KELDOR/impl/resultset/FetchChunk.hpp"
#include "Interfaces/KELDOR/impl/resultset/FetchInfo.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorCollection.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;

// rowsPart() must write its values in this order, because Reader registers the column types from
// here.
const DataTypeCodeEnum Columns[] = {TypeCode_INT, TypeCode_BIGINT, TypeCode_VARCHAR1, TypeCode_DECIMAL,
                                    TypeCode_DOUBLE};
// Must equal the length of Columns; the timed loop reads columns 1 up to this number.
constexpr int ColumnCount = 5;

// A rows part of `rows` rows, 8-aligned, in the classic layout.
std::vector<std::uint64_t> rowsPart(int rows) {
    std::vector<unsigned char> data;
    for (int r = 0; r < rows; ++r) {
        const int32_t i = r;
        const int64_t b = r * 3LL;
        const double d = r * 0.5;
        data.push_back(1);
        data.insert(data.end(), reinterpret_cast<const unsigned char*>(&i), reinterpret_cast<const unsigned char*>(&i) + 4);
        data.push_back(1);
        data.insert(data.end(), reinterpret_cast<const unsigned char*>(&b), reinterpret_cast<const unsigned char*>(&b) + 8);
        // The length byte is followed by exactly 40 characters, so every row has the same size: 5
        // + 9 + 41 + 16 + 8 = 79 bytes.
        data.push_back(40);
        data.insert(data.end(), 40, static_cast<unsigned char>('a' + r % 26));
        // Sixteen filler bytes stand in the DECIMAL's place. The benchmark locates values without
        // converting them, so only their width matters.
        data.insert(data.end(), 16, 0x11);
        data.insert(data.end(), reinterpret_cast<const unsigned char*>(&d), reinterpret_cast<const unsigned char*>(&d) + 8);
    }
    // Sixteen header bytes and the data are rounded up to whole words, plus one spare word. One
    // row gives (16 + 79 + 7) / 8 + 1 = 13 words. Using 64-bit elements is what aligns the part.
    std::vector<std::uint64_t> words((16 + data.size() + 7) / 8 + 1, 0);
    auto* p = reinterpret_cast<unsigned char*>(words.data());
    p[0] = PartKind_ResultSet;
    // Counts below 32767 fit the short field. From 32767 on it holds -1 and the real count goes
    // into the four bytes at offset 4, a path that the largest benchmark argument takes.
    const short shortCount = rows < 32767 ? static_cast<short>(rows) : -1;
    std::memcpy(p + 2, &shortCount, 2);
    if (shortCount == -1) std::memcpy(p + 4, &rows, 4);
    // Both length fields get the size of the data without the header: 79 for one row.
    const unsigned length = static_cast<unsigned>(data.size());
    std::memcpy(p + 8, &length, 4);
    std::memcpy(p + 12, &length, 4);
    std::memcpy(p + 16, data.data(), data.size());
    return words;
}

// The order of members matters: statement and columns are built from bed, and info points to both,
// so info must be destroyed first and bed last.
struct Reader {
    keldor::test::TranslatorTestBed bed;
    Statement statement{bed.connection};
    Conversion::TranslatorCollection columns{bed.allocator};
    std::unique_ptr<FetchInfo> info;

    Reader() {
        columns.setReference(true);
        for (DataTypeCodeEnum type : Columns) {
            columns.addColumnType(nullptr, type);
        }
        // Made in the constructor body, once the columns have been registered.
        info.reset(new FetchInfo(statement, ResultSetID(1), &columns, true));
    }
};

// Chunk after chunk from the same reply bytes; every value of every row located.
void ChunkAfterChunk(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::vector<std::uint64_t> words = rowsPart(rows);
    ResultSetPart part(Part(reinterpret_cast<RawPart*>(words.data())));
    Reader reader;
    unsigned rowcounter = 0;
    uint64_t bytecounter = 0;
    std::unique_ptr<FetchChunk> previous;
    int64_t start = 1;
    // Read after the set-up, so only allocations from the loop count. The first chunk's buffer is
    // among them, and its share shrinks as more chunks are read.
    const auto allocationsBefore = reader.bed.allocator.allocations();
    uint64_t chunks = 0;
    for (auto _ : state) {
        // The predecessor is passed in so that its buffer can be taken over, and must therefore
        // still exist here.
        auto chunk = std::make_unique<FetchChunk>(reader.statement, FetchChunk::TYPE_RELATIVE_UP, start, part, 1, 0, -1,
                                                  previous.get(), &rowcounter, &bytecounter, reader.info.get(),
                                                  KELDOR_Statement::FORWARD_ONLY);
        // A new chunk already stands on its first row, so the values are read before move(1),
        // which returns false after the last row. This needs at least one row, as all the
        // arguments have.
        do {
            for (int c = 1; c <= ColumnCount; ++c) benchmark::DoNotOptimize(chunk->getDataPart()->getColumnData(c));
        } while (chunk->move(1));
        // Row numbers count from 1 and run on across chunks: with 100 rows per chunk they start at
        // 1, 101, 201.
        start += rows;
        // Destroys the older chunk only now, after its successor has been built and read.
        previous = std::move(chunk);
        ++chunks;
    }
    state.SetItemsProcessed(static_cast<int64_t>(chunks) * rows);
    state.SetBytesProcessed(static_cast<int64_t>(chunks) * part.getBufferLength());
    state.counters["allocations/chunk"] =
        chunks == 0 ? 0.0 : double(reader.bed.allocator.allocations() - allocationsBefore) / double(chunks);
    // The rate flag divides the number of values by the elapsed time and the invert flag turns
    // that round, giving time per value. A chunk of 100 rows counts as 500 values.
    state.counters["ns/value"] = benchmark::Counter(double(chunks) * rows * ColumnCount,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(ChunkAfterChunk)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(32767);

// The floor: one memcpy of the reply's bytes per chunk.
void PlainCopy(benchmark::State& state) {
    const int rows = static_cast<int>(state.range(0));
    std::vector<std::uint64_t> words = rowsPart(rows);
    std::vector<std::uint64_t> target(words.size());
    for (auto _ : state) {
        // Copies whole words, with header and padding: 104 bytes for one row.
        std::memcpy(target.data(), words.data(), words.size() * sizeof(std::uint64_t));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * rows);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(words.size() * 8));
}
BENCHMARK(PlainCopy)->Arg(1)->Arg(10)->Arg(100)->Arg(1000)->Arg(32767);

}  // namespace

BENCHMARK_MAIN();
