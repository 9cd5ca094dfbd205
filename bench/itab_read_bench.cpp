// A million rows of 100 bytes (an INT and 48 UTF-16 characters) read from a
// loopback test server of the program's own in two ways: through the bulk
// table reader, which lands chunks of 10,000 rows in a memory area, and
// through an ordinary prepared query whose rows next() walks, reading both
// values of each. Counters: rows per second (wall; the Python server
// encodes every row, so it bounds both) and the client's CPU time per row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"
#include "tests/support/BenchConnection.hpp"
#include "tests/support/ColumnRead.hpp"
#include "tests/support/ProcessUsage.hpp"

namespace {

using Communication::Protocol::ChunkMetadata;

constexpr int ItabReadRows = 1000000;
// A million rows in chunks of this size take 100 reads that bring data.
constexpr unsigned ItabReadChunkRows = 10000;
// The row length must agree with the field list: 4 bytes of INT plus 96 bytes of text. The chunk
// area and the row buffer of the ordinary fetch are sized from it.
constexpr std::uint32_t ItabReadLine = 100;
constexpr const char* ItabReadQuery = "SELECT a, b FROM bulk_rows";
// a INT at 0, b as 48 UTF-16 units at 4.
const KELDOR_FieldDescriptor itabReadFields[] = {
    {false, 8, 0, 4, 0, 0},
    {false, 0, 0, 96, 4, 1},
};

// The server, a connection and the table of a million rows, prepared query.
class ItabReadBed {
public:
    // Each step that fails returns early and leaves m_ready false, so a caller must check ready()
    // before it uses statement(), which dereferences the pointer unchecked.
    ItabReadBed() {
        if (m_bench.failure() != nullptr) return;
        KELDOR::Connection& connection = m_bench.connection;
        KELDOR::Statement* direct = connection.createStatement();
        if (direct == nullptr) return;
        // The steps stop at the first failure. The recursion adds 1 while i is below 999999, so it
        // yields 0 to 999999, a million rows. The text is the number padded with zeros to 48
        // characters: row 7 holds 47 zeros and a 7.
        const bool seeded =
            run(*direct, "CREATE TABLE bulk_rows (a INT, b NVARCHAR(48))") &&
            run(*direct, "INSERT INTO bulk_rows WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n "
                         "WHERE i < " + std::to_string(ItabReadRows - 1) + ") SELECT i, printf('%048d', i) FROM n") &&
            connection.commit() == KELDOR_OK;
        // Released before the result is looked at, so a failed seeding does not leave the
        // statement behind.
        connection.releaseStatement(direct);
        if (!seeded) return;
        m_statement = connection.createPreparedStatement();
        m_ready = m_statement != nullptr &&
                  m_statement->prepare(ItabReadQuery, -3, KELDOR_StringEncodingType::Ascii) == KELDOR_OK;
    }
    // This body runs before m_bench is destroyed, so the connection still exists when it takes the
    // statement back. A statement whose prepare failed is released here as well.
    ~ItabReadBed() {
        if (m_statement != nullptr) m_bench.connection.releaseStatement(m_statement);
    }
    // A copy would release the same statement a second time.
    ItabReadBed(const ItabReadBed&) = delete;
    ItabReadBed& operator=(const ItabReadBed&) = delete;

    bool ready() const { return m_ready; }
    KELDOR::PreparedStatement& statement() { return *m_statement; }

private:
    static bool run(KELDOR::Statement& statement, const std::string& sql) {
        const KELDOR_Retcode rc = statement.execute(sql.c_str(), -3, KELDOR_StringEncodingType::Ascii, true, false);
        // The no-data code is accepted as success, since these statements are run for their effect
        // and not for rows.
        return rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND;
    }

    keldor::test::BenchConnection m_bench{"ITABBENCH", "Itab-Bench-1"};
    KELDOR::PreparedStatement* m_statement = nullptr;
    bool m_ready = false;
};

void reportItabRows(benchmark::State& state, double rows, double cpuSeconds) {
    state.SetItemsProcessed(int64_t(rows));
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    // CPU seconds become nanoseconds per row: 0.5 s over 1000000 rows gives 500. The test avoids a
    // division by zero.
    state.counters["client_cpu_ns/row"] = rows > 0 ? cpuSeconds * 1e9 / rows : 0;
}

void BM_BulkTableRead(benchmark::State& state) {
    // Starting the server and filling the table happen here, ahead of the loop and of the first
    // CPU reading, so neither counts in the results.
    ItabReadBed bed;
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server, its table or the prepare is not there");
        return;
    }
    // One chunk at most: the metadata plus 100 * 10000 = 1000000 bytes of rows.
    std::vector<unsigned char> area(sizeof(ChunkMetadata) + std::size_t(ItabReadLine) * ItabReadChunkRows);
    double rows = 0;
    const double cpuStart = keldor::test::processCpuSeconds();
    for (auto _ : state) {
        // The descriptors and the reader are made anew for each pass. The reader is given pointers
        // to them, so they are declared first and outlive it.
        KELDOR_ItabDescriptor table{};
        table.lsize = ItabReadLine;
        table.flist = itabReadFields;
        table.fcnt = 2;
        KELDOR_ShmDescriptor memory{};
        // The area is ordinary memory of this process, handed over by its address and size, with
        // -1 in place of a shared memory id.
        memory.shmId = -1;
        memory.shmPtr = area.data();
        memory.shmSize = area.size();
        ExecuteReadParamData_v0_0 params{};
        params.itab_descr = &table;
        params.shm_descr = &memory;
        KELDOR::VersionedItabReader<ExecuteReadParamData_v0_0> reader(bed.statement(), false, false, &params);
        KELDOR_Retcode rc;
        int read = 0;
        // Both codes mean that a chunk has landed. Each read reuses the same area, so the row
        // count has to be taken from it before the next one.
        while ((rc = reader.read(ItabReadChunkRows)) == KELDOR_OK || rc == KELDOR_DATA_TRUNC) {
            ChunkMetadata metadata;
            // Copied out because the area is a plain byte buffer, not a ChunkMetadata object.
            std::memcpy(&metadata, area.data(), sizeof metadata);
            read += int(metadata.rowCount);
            benchmark::DoNotOptimize(area.data());
        }
        // The loop also ends on an error, so both the end code and the row total are checked
        // before the rows enter the rate.
        if (rc != KELDOR_NO_DATA_FOUND || read != ItabReadRows) {
            state.SkipWithError("the bulk read did not bring every row");
            return;
        }
        rows += read;
    }
    reportItabRows(state, rows, keldor::test::processCpuSeconds() - cpuStart);
}
// One pass already covers a million rows. Wall time is used because much of the work is done in
// the server, which the client's CPU time does not show.
BENCHMARK(BM_BulkTableRead)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_OrdinaryFetch(benchmark::State& state) {
    ItabReadBed bed;
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server, its table or the prepare is not there");
        return;
    }
    KELDOR::PreparedStatement& statement = bed.statement();
    statement.setFetchSize(32767);
    double rows = 0;
    const double cpuStart = keldor::test::processCpuSeconds();
    for (auto _ : state) {
        if (statement.execute() != KELDOR_OK || statement.getResultSet() == nullptr) {
            state.SkipWithError("the query failed");
            return;
        }
        KELDOR::ResultSet& rs = *statement.getResultSet();
        // Holds one row in the layout of the bulk read: the INT in bytes 0 to 3 and the text in
        // bytes 4 to 99.
        unsigned char buffer[ItabReadLine];
        KELDOR_Length indicator = 0;
        int read = 0;
        // Any code other than OK ends the walk, an error as well as the last row; the count below
        // tells the two apart.
        while (rs.next() == KELDOR_OK) {
            benchmark::DoNotOptimize(keldor::test::readColumnValue(rs, 1, KELDOR_HOSTTYPE_INT4, buffer, 4, indicator));
            benchmark::DoNotOptimize(keldor::test::readColumnValue(rs, 2, KELDOR_HOSTTYPE_UCS2_SWAPPED, buffer + 4,
                                                                   96, indicator, false));
            benchmark::DoNotOptimize(buffer);
            ++read;
        }
        if (read != ItabReadRows) {
            state.SkipWithError("the walk did not reach every row");
            return;
        }
        rows += read;
    }
    reportItabRows(state, rows, keldor::test::processCpuSeconds() - cpuStart);
}
BENCHMARK(BM_OrdinaryFetch)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
