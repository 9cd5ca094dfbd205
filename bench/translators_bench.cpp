// Benchmarks of the translator core: parameter input per value and column
// reads per row, with the allocations made on the connection's allocator
// counted (the paths allocate nothing).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/translators/GenericTranslator.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/impl/translators/HeapResultSetPart.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"

namespace {

using namespace KELDOR;
using namespace KELDOR::Conversion;
using namespace Communication::Protocol;

// Drives translators directly on parts held in memory, without a server. The input benchmark feeds
// the host values from makeInput through translateInput into one parameters part, restarting the
// part when it is full. The output benchmark steps a prebuilt result part through its rows while
// twenty translators read one column each. Both use the shared bed's item and counting allocator,
// and take the counter after their setup, so the reported difference covers the timed loop.
constexpr std::size_t Rows = 1000000;
// Space for data behind the 16-byte part header. It is little more than one byte per row, so a
// million values need many restarts.
constexpr unsigned PartRoom = 1u << 20;

// Supplies the column access for the cells ResultRows writes: one flag byte, then a four-byte int.
// The using-declarations keep the inherited overloads of isNull and translateOutput visible, which
// the overrides of the same name would otherwise hide.
class BenchTranslator : public GenericTranslator {
public:
    using GenericTranslator::GenericTranslator;
    using GenericTranslator::isNull;
    using GenericTranslator::translateOutput;
    void traceReadData(const unsigned char*, ConnectionItem&) override {}
    bool isNull(const unsigned char* data, ConnectionItem&) override { return data[0] == 0; }
    KELDOR_Retcode translateOutput(const unsigned char* readdata, int& data, KELDOR_Length* li,
                                   ConnectionItem&) override {
        // Copied bytewise because the int starts one byte into the cell and is generally not
        // aligned. The length pointer is optional.
        std::memcpy(&data, readdata + 1, 4);
        if (li != nullptr) *li = 4;
        return KELDOR_OK;
    }
};

class Item : public ConnectionItem {
public:
    explicit Item(Connection* c) : ConnectionItem(c) {}
};

// The member order matters: the later members are built from earlier ones, and destruction runs in
// reverse.
struct Bed {
    keldor::test::TestRuntime runtime;
    keldor::test::FaultAllocator allocator{"translators bench"};
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, allocator};
    Item item{&connection};
};

Bed& bed() {
    // Built on first use. ResultRows calls bed() in its constructor, so the bed is complete before
    // the static rows are and is destroyed after them.
    static Bed b;
    return b;
}

ParameterMetaData parameter(unsigned char type) {
    ParameterMetaData m;
    m.datatype = type;
    m.mode = ParameterMode_input;
    return m;
}

// The host values of one column-wise array of a million rows.
struct Input {
    KELDOR_HostType hosttype;
    KELDOR_Length byteslength;
    std::vector<unsigned char> values;
    // Left empty for the kinds without a length per row; BM_TranslateInput then passes a null
    // pointer.
    std::vector<KELDOR_Length> indicators;
};

Input makeInput(int kind) {
    Input in{};
    // Packs the values without gaps, row r at byte r * size, and lets the callback write each
    // slot. The callbacks use memcpy since a slot is plain bytes, and for sizes such as 19 not
    // aligned.
    auto fill = [&](std::size_t size, auto&& value) {
        in.values.resize(Rows * size);
        for (std::size_t r = 0; r < Rows; ++r) value(in.values.data() + r * size, r);
    };
    switch (kind) {
    case 0:
        in.hosttype = KELDOR_HOSTTYPE_INT4;
        fill(4, [](unsigned char* at, std::size_t r) { const int v = int(r) - 500000; std::memcpy(at, &v, 4); });
        break;
    case 1:
        in.hosttype = KELDOR_HOSTTYPE_INT8;
        // Reaches 7,918,992,081 in the last row, so the values go beyond the 32-bit range.
        fill(8, [](unsigned char* at, std::size_t r) { const long v = long(r) * 7919; std::memcpy(at, &v, 8); });
        break;
    case 2:
        in.hosttype = KELDOR_HOSTTYPE_DOUBLE;
        fill(8, [](unsigned char* at, std::size_t r) { const double v = double(r) / 3; std::memcpy(at, &v, 8); });
        break;
    case 3:
    case 4:
        in.hosttype = kind == 3 ? KELDOR_HOSTTYPE_ASCII : KELDOR_HOSTTYPE_UTF8;
        in.byteslength = 20;
        fill(20, [kind](unsigned char* at, std::size_t r) {
            std::memcpy(at, kind == 3 ? "value number 0000000" : "valeur \xC3\xA9 000000000", 20);
            // Varies the text by row. In the UTF-8 case the literal has 19 bytes and its
            // terminator was copied as the twentieth, so this also replaces that zero with a
            // digit. All 20 bytes named by the indicator are then text, holding 19 characters.
            at[19] = static_cast<unsigned char>('0' + r % 10);
        });
        in.indicators.assign(Rows, 20);
        break;
    case 5:
        in.hosttype = KELDOR_HOSTTYPE_DECIMAL;
        in.byteslength = 0x40000F02;  // DECIMAL(15, 2): 8 bytes
        fill(8, [](unsigned char* at, std::size_t r) {
            // r % 10 stays within 0 to 9, so the varying byte contains only valid decimal digits.
            const unsigned char v[8] = {0x00, 0x00, 0x01, 0x23, 0x45, 0x67, static_cast<unsigned char>(r % 10),
                                        0x0C};
            std::memcpy(at, v, 8);
        });
        in.indicators.assign(Rows, 0x40000F02);
        break;
    default:
        in.hosttype = KELDOR_HOSTTYPE_ODBCNUMERIC;
        fill(19, [](unsigned char* at, std::size_t r) {
            // Precision 15, scale 2, and sign 1 for positive. The number goes into the low eight
            // bytes of val, least significant first as ODBC wants it on a little-endian host, and
            // the rest stays zero. Row 0 is 12345678901, read with scale 2 as 123456789.01.
            SQL_NUMERIC_STRUCT n{15, 2, 1, {}};
            const unsigned long v = 12345678901ul + r;
            std::memcpy(n.val, &v, 8);
            std::memcpy(at, &n, 19);
        });
        break;
    }
    return in;
}

// Indexed by kind, so the order must follow the cases in makeInput and the length must match the
// registered range 0 to 6.
const char* const InputNames[] = {"INT4", "INT8", "DOUBLE", "ASCII(20)", "UTF-8(20)", "DECIMAL(15,2)",
                                  "ODBC NUMERIC"};

void BM_TranslateInput(benchmark::State& state) {
    const int kind = int(state.range(0));
    state.SetLabel(InputNames[kind]);
    Input in = makeInput(kind);
    // The column type is the same for every kind, so differences between the runs come from the
    // host type.
    BenchTranslator t(1, 1, parameter(TypeCode_VARCHAR1), bed().item);
    Parameter p(in.hosttype, false, in.values.data(), in.indicators.empty() ? nullptr : in.indicators.data(),
                in.byteslength);
    std::vector<unsigned char> buffer(16 + PartRoom);
    ParametersPart part{Part(reinterpret_cast<RawPart*>(buffer.data()))};
    const uint64_t before = bed().allocator.allocations();
    for (auto _ : state) {
        part.Init(PartKind_Parameters, 0, 16 + PartRoom);
        for (std::size_t r = 0; r < Rows; ++r) {
            KELDOR_Retcode rc = t.translateInput(part, p, bed().item, KELDOR_Length(r), 0, 64, false);
            if (rc == KELDOR_BUFFER_FULL) {
                // The request is full: start the next one.
                part.Init(PartKind_Parameters, 0, 16 + PartRoom);
                // Row r is now the first in the part, so the offset starts again at zero; the same
                // row is then retried and no value is lost.
                part.m_rowOffset = 0;
                rc = t.translateInput(part, p, bed().item, KELDOR_Length(r), 0, 64, false);
            }
            // Also catches a second buffer-full result: a value that does not fit an empty part
            // cannot be placed by another restart.
            if (rc != KELDOR_OK) {
                state.SkipWithError("translateInput failed");
                return;
            }
            // Each row has a single parameter, so it is complete after one successful translation.
            part.commitCurrentRow();
        }
        benchmark::ClobberMemory();
    }
    // Seconds per value, shown with its SI prefix (n: nanoseconds).
    state.counters["per_value"] = benchmark::Counter(double(state.iterations()) * Rows,
                                                     benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    // The total over all iterations, not an average, so even one allocation shows.
    state.counters["allocations"] = double(bed().allocator.allocations() - before);
}
BENCHMARK(BM_TranslateInput)->DenseRange(0, 6)->Unit(benchmark::kMillisecond);

// A result part of a million rows of twenty INT columns.
struct ResultRows {
    // 100,000,016 bytes: the 16-byte header and 5 bytes for each of 20 million cells.
    ResultRows() : bytes(16 + Rows * 20 * 5), types(20, TypeCode_INT) {
        bytes[0] = PartKind_ResultSet;
        const int rows = int(Rows);
        // A million rows do not fit the 16-bit field at offset 2, so it holds -1 and the count
        // goes into the four-byte field at offset 4.
        const short big = -1;
        const unsigned length = unsigned(Rows * 20 * 5);
        std::memcpy(&bytes[2], &big, 2);
        std::memcpy(&bytes[4], &rows, 4);
        std::memcpy(&bytes[8], &length, 4);
        unsigned char* at = bytes.data() + 16;
        for (std::size_t r = 0; r < Rows; ++r)
            for (int c = 0; c < 20; ++c, at += 5) {
                at[0] = 1;
                // Row 7 holds 7 in its first column and 10 in its fourth, so neighbouring cells
                // differ.
                const int v = int(r) + c;
                std::memcpy(at + 1, &v, 4);
            }
        // The part points into bytes, which therefore must not be resized afterwards.
        holder.set(1, ResultSetPart(Part(reinterpret_cast<RawPart*>(bytes.data()))), DataFormatVersion_Level4,
                   bed().allocator, types.data(), types.data() + types.size());
        // Column numbers start at 1, so column c is found at index c - 1.
        for (unsigned c = 1; c <= 20; ++c) {
            ResultSetMetaData m;
            m.datatype = TypeCode_INT;
            translators.emplace_back(new BenchTranslator(c, m, bed().item));
        }
    }
    std::vector<unsigned char> bytes;
    std::vector<DataTypeCodeEnum> types;
    HeapResultSetPart holder;
    std::vector<std::unique_ptr<BenchTranslator>> translators;
};

void BM_GetData(benchmark::State& state) {
    const bool backwards = state.range(0) != 0;
    state.SetLabel(backwards ? "columns 20 to 1" : "columns 1 to 20");
    // Built by the first run and reused by the other direction; constructing it here keeps it out
    // of both the time and the allocation count.
    static ResultRows rows;
    int value = 0;
    KELDOR_Length indicator = 0;
    Parameter binding(KELDOR_HOSTTYPE_INT4, false, &value, &indicator, 4);
    const uint64_t before = bed().allocator.allocations();
    for (auto _ : state) {
        long sum = 0;
        for (std::size_t r = 0; r < Rows; ++r) {
            rows.holder.setRowOffset(int(r));
            for (int k = 0; k < 20; ++k) {
                // Going backwards, k = 0 picks index 19, which is column 20.
                BenchTranslator& t = *rows.translators[std::size_t(backwards ? 19 - k : k)];
                // Set anew for each column, so no read starts from a position left by the one
                // before.
                KELDOR_Length offset = 1, dataoffset = 0;
                t.getData(&rows.holder, &value, &indicator, 4, binding, offset, dataoffset, bed().item, nullptr);
                // Using each value keeps the reads from being optimised away. One pass adds up to
                // about 10^13, which needs a 64-bit long.
                sum += value;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    // Inverted rate, so seconds per row of twenty reads: two passes in one second give 500 ns per
    // row, or 25 ns per column.
    state.counters["per_row"] =
        benchmark::Counter(double(state.iterations()) * Rows, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["allocations"] = double(bed().allocator.allocations() - before);
}
BENCHMARK(BM_GetData)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
