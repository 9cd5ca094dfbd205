// Values per second of one column read of the current row out of a classic
// result part, the path every fetched value takes: rows of INT, BIGINT,
// VARCHAR(40), DECIMAL(18,2) and DOUBLE, read in ascending column order into
// INT4, INT8, UTF-8, ASCII and DOUBLE, row after row of a 32767-row part.
// Each column has the translator the factory makes for it, as a result set's
// columns do. The allocator's counter shows that the reads allocate nothing.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ColumnValueRead.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/ResultPartBytes.hpp"

namespace {

using namespace KELDOR;
using namespace Communication::Protocol;
using DC = Conversion::DataConversion;

// Also the point at which the timed loop wraps back to the first row.
constexpr int Rows = 32767;

// Index c ties this array to kHosts and to the translators, and rows() must append its values in
// the same order.
const DataTypeCodeEnum kTypes[] = {TypeCode_INT, TypeCode_BIGINT, TypeCode_VARCHAR1, TypeCode_DECIMAL,
                                   TypeCode_DOUBLE};
const KELDOR_HostType kHosts[] = {KELDOR_HOSTTYPE_INT4, KELDOR_HOSTTYPE_INT8, KELDOR_HOSTTYPE_UTF8,
                                  KELDOR_HOSTTYPE_ASCII, KELDOR_HOSTTYPE_DOUBLE};

// Copies the value's bytes in the machine's own order. An indicator of 0 means that no indicator
// byte is written, which is how DECIMAL and DOUBLE go in.
template <class T>
void append(keldor::test::PartData& data, unsigned char indicator, T value) {
    if (indicator != 0) data.push_back(indicator);
    const auto* p = reinterpret_cast<const unsigned char*>(&value);
    data.insert(data.end(), p, p + sizeof value);
}

keldor::test::PartData rows() {
    std::mt19937_64 rng(7);
    keldor::test::PartData data;
    for (int r = 0; r < Rows; ++r) {
        append(data, 1, static_cast<int32_t>(rng()));
        append(data, 1, static_cast<int64_t>(rng()));
        // The text length varies from 1 to 40, so a row takes 5 + 9 + (1 + n) + 16 + 8 = 39 + n
        // bytes, between 40 and 79. A row's position therefore can't be had by multiplying its
        // number by a fixed size.
        const std::size_t n = 1 + rng() % 40;
        data.push_back(static_cast<unsigned char>(n));
        for (std::size_t i = 0; i < n; ++i) data.push_back(static_cast<unsigned char>('a' + rng() % 26));
        // Staying below 10^18 keeps the coefficient within the 18 digits of DECIMAL(18,2).
        append(data, 0, static_cast<uint64_t>(rng() % 1000000000000000000ULL));  // coefficient
        // The high word holds the exponent with a bias of 6176, starting at bit 49. With 6174
        // there, a coefficient of 12345 stands for 123.45.
        append(data, 0, static_cast<uint64_t>(6176 - 2) << 49);                  // exponent -2
        append(data, 0, static_cast<double>(rng() % 1000000) / 7.0);
    }
    return keldor::test::partBytes(PartKind_ResultSet, Rows, data, true);
}

// Opens up the inherited m_error, which Translator::create needs as an argument.
class Item : public ConnectionItem {
public:
    explicit Item(Connection* c) : ConnectionItem(c) {}
    Error& error() { return m_error; }
};

// Each helper object is built from those declared above it, so their order also makes destruction
// run from the dependent ones back to the runtime.
void BM_ReadRowsOfFiveColumns(benchmark::State& state) {
    keldor::test::TestRuntime runtime;
    keldor::test::FaultAllocator allocator("column values bench");
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, allocator};
    KELDOR::ConnectionTesting::setDataFormatVersion(connection, 7);
    Item item{&connection};
    keldor::test::PartData bytes = rows();
    HeapResultSetPart part;
    part.set(1, ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))), DataFormatVersion_Level7, allocator,
             kTypes, kTypes + 5);
    Conversion::Translator* translators[5];
    for (unsigned c = 0; c < 5; ++c) {
        Communication::Protocol::ResultSetMetaData meta;
        meta.datatype = kTypes[c];
        // Only index 3, the DECIMAL, gets precision 18 and scale 2. The others share length 40,
        // which is the declared length of the VARCHAR.
        meta.length = c == 3 ? 18 : 40;
        meta.frac = c == 3 ? 2 : 0;
        translators[c] = Conversion::Translator::create(c + 1, meta, item, item.error());
        // A null translator ends the benchmark with an error before the timed loop, which uses all
        // five without checking them.
        if (translators[c] == nullptr) {
            state.SkipWithError("no translator");
            return;
        }
    }
    // Shared by all five reads; 64 bytes leave room for the longest text of 40 characters and a
    // terminator.
    unsigned char buffer[64];
    KELDOR_Length indicator = 0;
    // Taken after the part and translators exist, so their allocations stay out of the reported
    // count.
    const uint64_t before = allocator.allocations();
    int row = 0;
    for (auto _ : state) {
        part.setRowOffset(row);
        for (unsigned c = 0; c < 5; ++c) {
            // These objects are built anew for each value, so nothing that one read leaves in them
            // reaches the next. Their set-up is part of the measured time.
            DC::ConversionOptions options;
            options.translator = translators[c];
            options.valueMetaData = translators[c];
            options.citem = &item;
            DC::DatabaseValue dv;
            DC::HostValue hv{buffer, KELDOR_Length(sizeof buffer), &indicator};
            KELDOR_Length offset = 1;
            benchmark::DoNotOptimize(
                ColumnValueRead::read(part, c + 1, kTypes[c], dv, offset, kHosts[c], hv, options));
        }
        benchmark::DoNotOptimize(buffer);
        // Row offsets count from 0, so 32766 is the last one before the reads start again at the
        // top of the same part.
        if (++row == Rows) row = 0;
    }
    // One iteration reads a row of five values, so the item rate is values per second.
    state.SetItemsProcessed(state.iterations() * 5);
    state.counters["allocations"] = static_cast<double>(allocator.allocations() - before);
    for (Conversion::Translator* t : translators) {
        // The translators live in memory that goes back to this allocator, so each is destroyed by
        // hand and then deallocated; a plain delete would hand the memory to the wrong heap.
        t->~Translator();
        allocator.deallocate(t);
    }
}
BENCHMARK(BM_ReadRowsOfFiveColumns);

} // namespace

BENCHMARK_MAIN();
