// Queries end to end against a loopback test server of the program's own:
// a statement executes a query of rows of INT, BIGINT, VARCHAR(40),
// DECIMAL(18,2) and DOUBLE directly, next() walks them and every value is
// read (into INT4, INT8, UTF-8, ASCII and DOUBLE). Counters: rows per
// second, nanoseconds per value of the client's CPU time, the client's
// allocations per chunk of rows and the chunks. The server (another
// process) encodes every row in Python, so wall time is bound by it; the
// CPU column is the client's. A third benchmark reads eight columns
// through the row set's getObject, as the public handles do.
#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <string>

#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/ColumnRead.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

constexpr const char* QueryRowsUser = "ROWSBENCH";
constexpr const char* QueryRowsPassword = "Rows-Bench-1";
constexpr auto QueryRowsAscii = KELDOR_StringEncodingType::Ascii;
constexpr int QueryRowsColumns = 5;
const KELDOR_HostType QueryRowsHosts[QueryRowsColumns] = {KELDOR_HOSTTYPE_INT4, KELDOR_HOSTTYPE_INT8,
                                                          KELDOR_HOSTTYPE_UTF8, KELDOR_HOSTTYPE_ASCII,
                                                          KELDOR_HOSTTYPE_DOUBLE};

// A server, a connection whose allocations are counted and a statement;
// the table "wide" holds `rows` rows.
class QueryRowsBed {
public:
    // With `eightColumns` the table "wide8" adds INTEGER, VARCHAR(40) and
    // DOUBLE columns to the five.
    explicit QueryRowsBed(int rows, bool eightColumns = false) : m_rows(rows) {
        if (!m_server.running()) return;
        keldor::test::addServerUser(m_server, QueryRowsUser, QueryRowsPassword);
        KELDOR::ConnectProperties properties(m_counting);
        const std::string host = "127.0.0.1:" + std::to_string(m_server.ports[0]);
        if (!m_ok || m_connection.connect(host.c_str(), -3, "KELDOR", -3, QueryRowsUser, -3, QueryRowsPassword, -3,
                                          QueryRowsAscii, properties, nullptr) != KELDOR_OK)
            return;
        m_statement = m_connection.createStatement();
        const std::string table = eightColumns ? "wide8" : "wide";
        const std::string fill =
            "INSERT INTO " + table + " WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
            std::to_string(rows) + ") SELECT x, x * 1000003, 'row ' || x || ' of the benchmark table', x / 100.0, " +
            (eightColumns ? "x * 0.5, x % 1000, 'value ' || x, x * 0.25 FROM c" : "x * 0.5 FROM c");
        m_ready = run("CREATE TABLE " + table + " (i INTEGER, b BIGINT, v VARCHAR(40), d DECIMAL(18,2), f DOUBLE" +
                      (eightColumns ? ", j INTEGER, w VARCHAR(40), g DOUBLE)" : ")")) &&
                  run(fill) && m_connection.commit() == KELDOR_OK;
    }
    ~QueryRowsBed() {
        if (m_statement != nullptr) m_connection.releaseStatement(m_statement);
        if (m_connection.isConnected()) m_connection.close(false, false, false);
    }
    bool ready() const { return m_ready; }
    int rows() const { return m_rows; }
    KELDOR::Statement& statement() { return *m_statement; }
    keldor::test::FaultAllocator& counting() { return m_counting; }
    bool run(const std::string& sql) {
        const KELDOR_Retcode rc = m_statement->execute(sql.c_str(), -3, QueryRowsAscii, true, false);
        return rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND;
    }

private:
    int m_rows;
    keldor::test::LoopbackServer m_server{1};
    keldor::test::FaultAllocator m_counting{"query rows bench"};
    keldor::test::TestRuntime m_runtime;
    keldor::test::TestController m_controller{m_runtime};
    KELDOR::LocationManager m_manager{m_runtime};
    KELDOR::ChannelSessionServices m_services{m_runtime};
    bool m_ok = true;
    KELDOR::Connection m_connection{m_controller, m_runtime, m_counting, m_ok, &m_manager, &m_services};
    KELDOR::Statement* m_statement = nullptr;
    bool m_ready = false;
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// False, with the run skipped, when a walk did not reach every row.
bool reachedEveryRow(benchmark::State& state, const QueryRowsBed& bed, int rows) {
    if (rows == bed.rows()) return true;
    state.SkipWithError("the walk did not reach every row");
    return false;
}

void reportRows(benchmark::State& state, double rowsRead) {
    state.SetItemsProcessed(int64_t(rowsRead));
    state.counters["rows/s"] = benchmark::Counter(rowsRead, benchmark::Counter::kIsRate);
}

// Executes the query at `fetchsize` (0: the default) and reads every value
// of every row; counts the rows and the chunks and the allocations made
// while the chunks after the first arrived and were read.
void walkQuery(benchmark::State& state, QueryRowsBed& bed, int fetchsize) {
    KELDOR::Statement& statement = bed.statement();
    if (fetchsize > 0) statement.setFetchSize(fetchsize);
    double chunks = 0, rowsRead = 0, walkAllocations = 0;
    const double cpuStart = processCpuSeconds();
    for (auto _ : state) {
        if (!bed.run("SELECT i, b, v, d, f FROM wide") || statement.getResultSet() == nullptr) {
            state.SkipWithError("the query failed");
            return;
        }
        KELDOR::ResultSet& rs = *statement.getResultSet();
        const void* chunk = nullptr;
        unsigned char buffer[64];
        KELDOR_Length indicator = 0;
        const uint64_t before = bed.counting().allocations();
        int rows = 0;
        while (rs.next() == KELDOR_OK) {
            if (rs.getCurrentChunk() != chunk) {
                chunk = rs.getCurrentChunk();
                ++chunks;
            }
            for (int column = 1; column <= QueryRowsColumns; ++column) {
                benchmark::DoNotOptimize(keldor::test::readColumnValue(
                    rs, column, QueryRowsHosts[column - 1], buffer, KELDOR_Length(sizeof buffer), indicator));
            }
            benchmark::DoNotOptimize(buffer);
            ++rows;
        }
        walkAllocations += double(bed.counting().allocations() - before);
        rowsRead += rows;
        if (!reachedEveryRow(state, bed, rows)) return;
    }
    reportRows(state, rowsRead);
    // Client CPU time of execute, walk and reads, spread over the values.
    const double values = rowsRead * QueryRowsColumns;
    state.counters["cpu_ns/value"] = values > 0 ? (processCpuSeconds() - cpuStart) * 1e9 / values : 0;
    state.counters["chunks"] = benchmark::Counter(chunks, benchmark::Counter::kAvgIterations);
    state.counters["allocations/chunk"] = chunks > 0 ? walkAllocations / chunks : 0;
}

// A million rows at the default fetch size.
void BM_MillionRowsOfFiveTypes(benchmark::State& state) {
    static QueryRowsBed bed(1000000);
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server or its table is not there");
        return;
    }
    walkQuery(state, bed, 0);
}
BENCHMARK(BM_MillionRowsOfFiveTypes)
    ->Iterations(1)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// The same rows by fetch size, over 100000 of them.
void BM_RowsByFetchSize(benchmark::State& state) {
    static QueryRowsBed bed(100000);
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server or its table is not there");
        return;
    }
    walkQuery(state, bed, int(state.range(0)));
}
BENCHMARK(BM_RowsByFetchSize)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(32767)
    ->Iterations(2)
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

// 100000 rows of eight columns, every value read as the public handles
// read it: the row set's getObject of the current row, with its checks of
// the connection and the result set on every value.
void BM_EightColumnsByGetObject(benchmark::State& state) {
    static QueryRowsBed bed(100000, true);
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server or its table is not there");
        return;
    }
    static const KELDOR_HostType hosts[] = {KELDOR_HOSTTYPE_INT4,  KELDOR_HOSTTYPE_INT8,   KELDOR_HOSTTYPE_UTF8,
                                            KELDOR_HOSTTYPE_ASCII, KELDOR_HOSTTYPE_DOUBLE, KELDOR_HOSTTYPE_INT4,
                                            KELDOR_HOSTTYPE_UTF8,  KELDOR_HOSTTYPE_DOUBLE};
    double rowsRead = 0;
    std::chrono::steady_clock::duration readTime{};
    for (auto _ : state) {
        if (!bed.run("SELECT i, b, v, d, f, j, w, g FROM wide8") || bed.statement().getResultSet() == nullptr) {
            state.SkipWithError("the query failed");
            return;
        }
        KELDOR::ResultSet& rs = *bed.statement().getResultSet();
        KELDOR::RowSet* rowset = rs.getRowSet();
        unsigned char buffer[64];
        KELDOR_Length indicator = 0;
        int rows = 0;
        while (rs.next() == KELDOR_OK) {
            const auto start = std::chrono::steady_clock::now();
            for (int column = 1; column <= 8; ++column) {
                if (rowset->getObject(column, buffer, KELDOR_Length(sizeof buffer), hosts[column - 1], &indicator,
                                      true, nullptr, -1, false) != KELDOR_OK) {
                    state.SkipWithError("a value read failed");
                    return;
                }
            }
            readTime += std::chrono::steady_clock::now() - start;
            benchmark::DoNotOptimize(buffer);
            ++rows;
        }
        rowsRead += rows;
        if (!reachedEveryRow(state, bed, rows)) return;
    }
    reportRows(state, rowsRead);
    // The time of the eight getObject calls of a row (they do no I/O), the
    // clock's own reads included.
    state.counters["read_ns/row"] =
        rowsRead > 0 ? double(std::chrono::duration_cast<std::chrono::nanoseconds>(readTime).count()) / rowsRead : 0;
}
BENCHMARK(BM_EightColumnsByGetObject)->Iterations(2)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
