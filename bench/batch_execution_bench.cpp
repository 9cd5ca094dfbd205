// Array execution in the packet loop against a loopback test server of the
// program's own: a prepared INSERT of eight parameters (INT, BIGINT,
// DOUBLE, two ASCII texts, INT, BIGINT, DOUBLE) executes one million rows
// bound column-wise. The table is count-only on the server, which decodes
// every row in Python but stores none, so wall time is bound by the server;
// the counters give the client's side: rows per second of wall time, the
// client's CPU nanoseconds and allocations per row, and the process's peak
// resident set size.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/BenchConnection.hpp"

namespace {

constexpr const char* BatchBenchUser = "BATCHBENCH";
constexpr const char* BatchBenchPassword = "Batch-Bench-1";
constexpr auto BatchBenchAscii = KELDOR_StringEncodingType::Ascii;
constexpr size_t BatchBenchTextWidth = 24;

// The bound arrays of the eight columns.
struct BatchColumns {
    explicit BatchColumns(size_t rows)
        : i1(rows),
          b1(rows),
          d1(rows),
          t1(rows * BatchBenchTextWidth, 'a'),
          t2(rows * BatchBenchTextWidth, 'b'),
          i2(rows),
          b2(rows),
          d2(rows),
          lengths(rows) {
        for (size_t r = 0; r < rows; ++r) {
            i1[r] = int32_t(r);
            b1[r] = int64_t(r) * 1000003;
            d1[r] = double(r) * 0.5;
            i2[r] = int32_t(r % 1000);
            b2[r] = -int64_t(r);
            d2[r] = double(r) / 3;
            lengths[r] = KELDOR_Length(8 + r % (BatchBenchTextWidth - 8));
        }
    }
    std::vector<int32_t> i1;
    std::vector<int64_t> b1;
    std::vector<double> d1;
    std::string t1, t2;
    std::vector<int32_t> i2;
    std::vector<int64_t> b2;
    std::vector<double> d2;
    std::vector<KELDOR_Length> lengths;
};

// A server, a connection whose allocations are counted, and a prepared
// insert of `rows` bound rows into a count-only table.
class BatchBenchBed {
public:
    explicit BatchBenchBed(size_t rows) : m_columns(rows) {
        if (m_bench.failure() != nullptr) return;
        m_bench.server.control("\"cmd\": \"set\", \"count_only_tables\": [\"BULK\"]");
        KELDOR::Connection& connection = m_bench.connection;
        KELDOR::Statement* direct = connection.createStatement();
        const char* create =
            "CREATE TABLE bulk (i1 INT, b1 BIGINT, d1 DOUBLE, t1 VARCHAR(24), t2 VARCHAR(24), "
            "i2 INT, b2 BIGINT, d2 DOUBLE)";
        const bool created = direct->execute(create, -3, BatchBenchAscii, true, false) == KELDOR_OK;
        connection.releaseStatement(direct);
        if (!created) return;
        void* storage = connection.allocator().allocate(sizeof(KELDOR::PreparedStatement));
        m_prepared = new (storage) KELDOR::PreparedStatement(connection);
        m_ready = m_prepared->prepare("INSERT INTO bulk VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -3,
                                      BatchBenchAscii) == KELDOR_OK &&
                  bind(rows);
    }
    ~BatchBenchBed() {
        if (m_prepared != nullptr) {
            m_prepared->~PreparedStatement();
            m_bench.connection.allocator().deallocate(m_prepared);
        }
    }
    bool ready() const { return m_ready; }
    KELDOR::PreparedStatement& statement() { return *m_prepared; }
    uint64_t allocations() const { return m_bench.counting.allocations(); }

private:
    bool bind(size_t rows) {
        KELDOR::PreparedStatement& p = *m_prepared;
        BatchColumns& c = m_columns;
        const KELDOR_Length w = KELDOR_Length(BatchBenchTextWidth);
        return p.setRowArraySize(KELDOR_Length(rows)) == KELDOR_OK &&
               p.bindParameter(1, KELDOR_HOSTTYPE_INT4, c.i1.data(), nullptr, 4, 0, 0, false) ==
                   KELDOR_OK &&
               p.bindParameter(2, KELDOR_HOSTTYPE_INT8, c.b1.data(), nullptr, 8, 0, 0, false) ==
                   KELDOR_OK &&
               p.bindParameter(3, KELDOR_HOSTTYPE_DOUBLE, c.d1.data(), nullptr, 8, 0, 0, false) ==
                   KELDOR_OK &&
               p.bindParameter(4, KELDOR_HOSTTYPE_ASCII, c.t1.data(), c.lengths.data(), w, 0, 0,
                               false) == KELDOR_OK &&
               p.bindParameter(5, KELDOR_HOSTTYPE_ASCII, c.t2.data(), c.lengths.data(), w, 0, 0,
                               false) == KELDOR_OK &&
               p.bindParameter(6, KELDOR_HOSTTYPE_INT4, c.i2.data(), nullptr, 4, 0, 0, false) ==
                   KELDOR_OK &&
               p.bindParameter(7, KELDOR_HOSTTYPE_INT8, c.b2.data(), nullptr, 8, 0, 0, false) ==
                   KELDOR_OK &&
               p.bindParameter(8, KELDOR_HOSTTYPE_DOUBLE, c.d2.data(), nullptr, 8, 0, 0, false) ==
                   KELDOR_OK;
    }

    BatchColumns m_columns;
    keldor::test::BenchConnection m_bench{BatchBenchUser, BatchBenchPassword};
    KELDOR::PreparedStatement* m_prepared = nullptr;
    bool m_ready = false;
};

double batchBenchCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double peakResidentMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB on Linux
}

// One million rows of eight columns through the packet loop.
void BM_MillionRowsOfEightColumns(benchmark::State& state) {
    constexpr size_t rows = 1000000;
    static BatchBenchBed bed(rows);
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server, its table or the prepare is not there");
        return;
    }
    KELDOR::PreparedStatement& statement = bed.statement();
    double rowsSent = 0;
    const uint64_t allocationsBefore = bed.allocations();
    const double cpuStart = batchBenchCpuSeconds();
    for (auto _ : state) {
        if (statement.executeBatch() != KELDOR_OK || statement.getRowsAffected() != int64_t(rows)) {
            state.SkipWithError("the batch failed");
            return;
        }
        rowsSent += double(rows);
    }
    state.SetItemsProcessed(int64_t(rowsSent));
    state.counters["rows/s"] = benchmark::Counter(rowsSent, benchmark::Counter::kIsRate);
    state.counters["client_cpu_ns/row"] =
        rowsSent > 0 ? (batchBenchCpuSeconds() - cpuStart) * 1e9 / rowsSent : 0;
    state.counters["allocations/row"] =
        rowsSent > 0 ? double(bed.allocations() - allocationsBefore) / rowsSent : 0;
    state.counters["peak_rss_MiB"] = peakResidentMiB();
}
BENCHMARK(BM_MillionRowsOfEightColumns)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
