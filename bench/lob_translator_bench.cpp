// Rows per second of read-LOB creation through the LOB translator: 50
// columns a row (47 INTEGER, 3 CLOB with their data in the row), the three
// LOBs asked right to left, so every walk but the first restarts the row.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "Interfaces/KELDOR/impl/lob/translator/LOBTranslator.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "Interfaces/KELDOR/impl/translators/TranslatorTesting.hpp"
#include "tests/support/LOBValueBytes.hpp"

namespace {

using namespace KELDOR::Conversion;
namespace TC = Communication::Protocol;

// Lays out 256 rows in one memory buffer, binds them to a result set part and lets one translator
// per CLOB column create a ReadLOB for each row. All setup happens before the timed loop, which
// visits the rows in turn and starts over after the last. One iteration covers one row with its
// three LOBs, so the reported items are rows, not LOBs.
constexpr int COLUMNS = 50;
constexpr int ROWS = 256;
constexpr int LOB_COLUMNS[] = {45, 30, 10};  // 1-based, right to left

bool isLOBColumn(int column) {
    for (int c : LOB_COLUMNS)
        if (c == column) return true;
    return false;
}

void ReadLOBsRightToLeft(benchmark::State& state) {
    keldor::test::TranslatorTestBed bed;
    std::vector<TC::DataTypeCodeEnum> types;
    for (int c = 1; c <= COLUMNS; ++c) types.push_back(isLOBColumn(c) ? TC::TypeCode_CLOB : TC::TypeCode_INT);
    std::vector<unsigned char> rows;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 1; c <= COLUMNS; ++c) {
            if (isLOBColumn(c)) {
                // The last argument cycles through 1 to 200 and is never 0: r = 199 gives 200, r =
                // 200 gives 1 again.
                const auto v = keldor::test::lobValueBytes(2, 6, 16, 16, "sixteen bytes...", 1 + r % 200);
                rows.insert(rows.end(), v.begin(), v.end());
            } else {
                // A lead byte of 1, then the row number as a four-byte little-endian integer; ROWS
                // is 256, so r fits the low byte.
                rows.insert(rows.end(), {1, static_cast<unsigned char>(r), 0, 0, 0});
            }
        }
    }
    KELDOR::HeapResultSetPart part;
    part.setIterator(KELDOR::ResultDataIterator(rows.data(), rows.size(), ROWS, TC::DataFormatVersion_Level1,
                                                types.data(), types.data() + types.size()));
    std::vector<std::unique_ptr<LOBTranslator>> owned;
    for (int c : LOB_COLUMNS) {
        owned.push_back(std::make_unique<LOBTranslator>(unsigned(c), keldor::test::columnDescription(TC::TypeCode_CLOB),
                                                        bed.statement));
    }
    ubxc::allocator& allocator = bed.connection.allocator();
    int row = 0;
    for (auto _ : state) {
        part.setRowOffset(row);
        for (auto& t : owned) {
            // The part's row offset counts from 0, the row number passed here from 1.
            ReadLOB* r = t->createReadLOB(part, bed.statement, row + 1, 0, 0, false);
            if (r == nullptr) {
                state.SkipWithError("no read-LOB");
                return;
            }
            benchmark::DoNotOptimize(r->getByteSize());
            // The object is destroyed by hand before its memory goes back to the connection's
            // allocator; without this pair every iteration would leave three ReadLOBs behind.
            r->~ReadLOB();
            allocator.deallocate(r);
        }
        row = row + 1 == ROWS ? 0 : row + 1;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(ReadLOBsRightToLeft);

} // namespace

BENCHMARK_MAIN();
