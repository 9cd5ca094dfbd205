// The streamed array execution: a million rows of eight values, bound
// row-wise, through the execution context into a count-only table of the
// program's own loopback test server, over one stream and over three
// (round robin over three ports); and the row status bookkeeping alone for
// one and ten million rows, all good or one row in a hundred failed.
// Counters: rows per second, requests, the client's allocations and CPU
// time per row and the process's peak resident set size (it only grows, so
// each program run should measure one case: --benchmark_filter).
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/RowStatusCollection.hpp"
#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"
#include "api/Communication/Protocol/MessageBuilderTesting.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/ProcessUsage.hpp"
#include "tests/support/ServerLog.hpp"

namespace {

// This one number sizes the record vector, through it the row array size of the statement, and is
// also the affected-row count that each execution must report, so the three cannot drift apart.
constexpr size_t ArrayBenchRows = 1000000;

// One row of the application's records, bound row-wise.
struct ArrayBenchRecord {
    int32_t id;
    int64_t amount;
    double price;
    char code[16];
    char label[32];
    int32_t group;
    int64_t stamp;
    double ratio;
    // The two lengths live inside the record because row-wise binding steps the indicator address
    // by the same record size as the value address.
    KELDOR_Length codeLength;
    KELDOR_Length labelLength;
};

// A server of `ports` ports, a connection routing by statement, and a
// prepared insert bound to a million records.
// The counting allocator is a base of its own so that it exists before the
// connection that takes its memory from it.
struct ArrayBenchAllocator {
    keldor::test::FaultAllocator counting{"array bench"};
};

class ArrayBenchBed : private ArrayBenchAllocator, private keldor::test::ConnectingTestBed {
public:
    // Each early return leaves m_ready false, so a caller must check ready() before it uses
    // statement(), which dereferences m_prepared.
    explicit ArrayBenchBed(int ports)
        : keldor::test::ConnectingTestBed(counting), m_server(ports), m_records(ArrayBenchRows) {
        for (size_t r = 0; r < m_records.size(); ++r) {
            ArrayBenchRecord& record = m_records[r];
            // The values follow from the row number: row 100 gets amount 791900, price 12.5, group
            // 3 and ratio 1/101. Adding 1 to the divisor keeps row 0 from dividing by zero.
            record = ArrayBenchRecord{int32_t(r), int64_t(r) * 7919, double(r) / 8, {}, {}, int32_t(r % 97),
                                      int64_t(r) << 20, 1.0 / double(r + 1), 0, 0};
            // snprintf returns the length without the terminating null. The longest texts,
            // "C99999" with 6 characters and a label with 22, fit their arrays, so the returned
            // length is also the stored one.
            record.codeLength = std::snprintf(record.code, sizeof record.code, "C%zu", r % 100000);
            record.labelLength = std::snprintf(record.label, sizeof record.label, "label of record %zu", r);
        }
        if (!m_server.running() || !ok) return;
        keldor::test::addServerUser(m_server, "ARRAYBENCH", "Array-Bench-1");
        m_server.control("\"cmd\": \"set\", \"count_only_tables\": [\"RECORDS\"]");
        KELDOR::ConnectProperties properties(runtime.global_allocator());
        properties.setProperty("DISTRIBUTION", "ALL", KELDOR_StringEncodingType::Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(m_server.ports[0]);
        if (connection.connect(host.c_str(), -3, "KELDOR", -3, "ARRAYBENCH", -3, "Array-Bench-1", -3,
                               KELDOR_StringEncodingType::Ascii, properties, nullptr) != KELDOR_OK)
            return;
        std::string create =
            "CREATE TABLE records (id INT, amount BIGINT, price DOUBLE, code VARCHAR(16), label VARCHAR(32), "
            "grp INT, stamp BIGINT, ratio DOUBLE)";
        // The table gets one partition per port, so three ports append "PARTITIONS 3", while a
        // single port leaves it unpartitioned.
        if (ports > 1) create.append(" PARTITION BY ROUNDROBIN PARTITIONS ").append(std::to_string(ports));
        KELDOR::Statement* direct = connection.createStatement();
        const bool created = direct->execute(create.c_str(), -3, KELDOR_StringEncodingType::Ascii, true, false) ==
                             KELDOR_OK;
        connection.releaseStatement(direct);
        if (!created) return;
        // The statement is built in memory from the connection's allocator and is given back
        // through releaseStatement in the destructor, not with delete.
        m_prepared = new (connection.allocator().allocate(sizeof(KELDOR::PreparedStatement)))
            KELDOR::PreparedStatement(connection);
        // The && order matters: parameters are bound only after the prepare has succeeded.
        m_ready = m_prepared->prepare("INSERT INTO records VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -3,
                                      KELDOR_StringEncodingType::Ascii) == KELDOR_OK &&
                  bindRecords();
    }
    // The body runs before the members are destroyed, so the server object still exists while the
    // connection closes, and the statement is released before its connection closes.
    ~ArrayBenchBed() {
        if (m_prepared != nullptr) connection.releaseStatement(m_prepared);
        if (connection.isConnected()) connection.close(false, false, false);
    }
    bool ready() const { return m_ready; }
    KELDOR::PreparedStatement& statement() { return *m_prepared; }
    // Counts the matching log entries since the last clearLog(). The match is on plain text,
    // including the space after the colon, so a log written with other spacing would count as
    // zero.
    size_t executeRequests() {
        size_t n = 0;
        for (const std::string& e : keldor::test::logEntries(m_server.control("\"cmd\": \"log\"")))
            n += e.find("\"message_type\": 13") != std::string::npos ? 1 : 0;
        return n;
    }
    void clearLog() { m_server.control("\"cmd\": \"clear_log\""); }
    uint64_t allocations() const { return counting.allocations(); }

private:
    // Only the addresses in the first record are bound; the value of row r lies r *
    // sizeof(ArrayBenchRecord) bytes further on. The vector must therefore not be resized or
    // reallocated once this has run.
    bool bindRecords() {
        KELDOR::PreparedStatement& p = *m_prepared;
        ArrayBenchRecord& first = m_records[0];
        struct Binding {
            KELDOR_HostType type;
            void* address;
            KELDOR_Length* indicator;
            KELDOR_Length length;
        };
        // The order must match the columns of the CREATE TABLE, since the loop below numbers the
        // parameters by position, starting at 1. Only the two texts vary in length and carry an
        // indicator.
        const Binding bindings[] = {
            {KELDOR_HOSTTYPE_INT4, &first.id, nullptr, 4},
            {KELDOR_HOSTTYPE_INT8, &first.amount, nullptr, 8},
            {KELDOR_HOSTTYPE_DOUBLE, &first.price, nullptr, 8},
            {KELDOR_HOSTTYPE_ASCII, first.code, &first.codeLength, sizeof first.code},
            {KELDOR_HOSTTYPE_ASCII, first.label, &first.labelLength, sizeof first.label},
            {KELDOR_HOSTTYPE_INT4, &first.group, nullptr, 4},
            {KELDOR_HOSTTYPE_INT8, &first.stamp, nullptr, 8},
            {KELDOR_HOSTTYPE_DOUBLE, &first.ratio, nullptr, 8},
        };
        if (p.setBindingType(sizeof(ArrayBenchRecord)) != KELDOR_OK ||
            p.setRowArraySize(KELDOR_Length(m_records.size())) != KELDOR_OK)
            return false;
        unsigned index = 1;
        for (const Binding& b : bindings) {
            if (p.bindParameter(index++, b.type, b.address, b.indicator, b.length, 0, 0, false) != KELDOR_OK)
                return false;
        }
        return true;
    }

    keldor::test::LoopbackServer m_server;
    std::vector<ArrayBenchRecord> m_records;
    // Null until the constructor gets as far as the prepare, which lets the destructor run after
    // any early return.
    KELDOR::PreparedStatement* m_prepared = nullptr;
    bool m_ready = false;
};

// A million rows over state.range(0) streams (one per port).
void BM_StreamedMillionRows(benchmark::State& state) {
    ArrayBenchBed bed(int(state.range(0)));
    if (!bed.ready()) {
        state.SkipWithError("the loopback test server, its table or the prepare is not there");
        return;
    }
    KELDOR::PreparedStatement& statement = bed.statement();
    double rows = 0;
    size_t streams = 0;
    // Clearing the log here keeps the requests of the setup out of the "requests" counter.
    bed.clearLog();
    const uint64_t allocationsBefore = bed.allocations();
    const double cpuStart = keldor::test::processCpuSeconds();
    for (auto _ : state) {
        statement.resetResults(true);
        KELDOR::StatementExecutionContext context(&statement);
        streams = context.getStreamCount();
        // A success code alone is not enough: a run that reports fewer affected rows than were
        // bound also ends the benchmark with an error.
        if (context.processData(true) != KELDOR_OK || statement.getRowsAffected() != int64_t(ArrayBenchRows)) {
            state.SkipWithError("the array execution failed");
            return;
        }
        rows += double(ArrayBenchRows);
    }
    // The CPU time is taken before executeRequests() below fetches and scans the server log, so
    // that work is not charged to the rows.
    const double cpu = keldor::test::processCpuSeconds() - cpuStart;
    state.SetItemsProcessed(int64_t(rows));
    state.counters["rows/s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["client_cpu_ns/row"] = rows > 0 ? cpu * 1e9 / rows : 0;
    state.counters["streams"] = double(streams);
    state.counters["requests"] = double(bed.executeRequests());
    state.counters["peak_rss_MiB"] = keldor::test::peakResidentMiB();
    state.counters["allocations/row"] = rows > 0 ? double(bed.allocations() - allocationsBefore) / rows : 0;
}
// One iteration already sends a million rows. Real time makes the rows per second include the
// waiting for the server, which CPU time would leave out.
BENCHMARK(BM_StreamedMillionRows)->Arg(1)->Arg(3)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// The statuses and errors of state.range(0) rows in requests of 32767 rows,
// state.range(1) rows in a thousand failed, merged and collected as the
// streams and the context keep them.
void BM_RowStatusBookkeeping(benchmark::State& state) {
    const int64_t rows = state.range(0);
    const int64_t failedPerThousand = state.range(1);
    constexpr int64_t perRequest = 32767;
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller{runtime};
    keldor::test::TestConnection connection{controller, runtime, runtime.global_allocator()};
    KELDOR::Statement* item = connection.createStatement();
    ubxc::allocator& a = runtime.global_allocator();
    // Four bytes for each row's status, plus 4096 for what surrounds them in the packet. The same
    // buffer is written anew for every request.
    Communication::Protocol::test::MessageBuffer buffer{size_t(perRequest) * 4 + 4096};
    KELDOR::Error replyError(runtime.createSpinlock(a), a);
    for (auto _ : state) {
        KELDOR::RowStatusCollection total(runtime, a);
        KELDOR::RowStatusCollection current(runtime, a);
        for (int64_t first = 1; first <= rows; first += perRequest) {
            // The last request takes the remainder: a million rows make 30 full requests up to row
            // 983010, and the 31st starts at 983011 with 16990 rows.
            const int64_t count = first + perRequest - 1 <= rows ? perRequest : rows - first + 1;
            Communication::Protocol::ReplyPacket packet(buffer.raw(), unsigned(buffer.size()));
            Communication::Protocol::ReplySegment segment = packet.AddSegment(false);
            Communication::Protocol::Part raw = segment.addRowsAffectedPart();
            replyError.clear();
            for (int64_t r = first; r < first + count; ++r) {
                // Rows are numbered from 1 across all requests, but the error below carries the
                // position within its request: row 32800 lies in the request starting at 32768 and
                // is reported as 33.
                current.addRow(r);
                // The zero test comes first because it guards the division. A rate of 10 fails
                // every 100th row, 10000 in a million; a rate that does not divide 1000 is
                // rounded, so 300 fails every third row.
                const bool failed = failedPerThousand != 0 && r % (1000 / failedPerThousand) == 0;
                raw.AddInt4(failed ? -3 : 1);
                if (failed) replyError.addSQLError(301, Communication::Protocol::ErrorLevel_Error, int(r - first + 1),
                                                   "23000", "unique constraint violated", 26,
                                                   KELDOR_StringEncodingType::UTF8);
            }
            // The count must match the statuses written, and the part is closed before it is read
            // back as RowsAffectedPart.
            raw.setArgumentCount(int(count));
            segment.ClosePart(raw);
            const Communication::Protocol::RowsAffectedPart values(raw);
            // The errors are passed along only when this request has some, so the runs without
            // failures measure the plain overload alone.
            if (replyError.getErrorCount() != 0) current.updateRowsAffected(values, replyError, *item);
            else current.updateRowsAffected(values);
            // The request's rows are merged into the total before they are forgotten; the other
            // way round they would be lost, and without forgetting them the next merge would meet
            // them again.
            total.merge(current);
            current.forgetRows();
        }
        KELDOR::RowStatusCollection::StatusMap statuses(a);
        KELDOR::RowStatusCollection::ErrorMap errors(a);
        bool oom = false;
        total.collect(statuses, errors, oom);
        benchmark::DoNotOptimize(statuses.size());
        state.counters["failed_rows"] = double(errors.size());
        state.counters["peak_rss_MiB"] = keldor::test::peakResidentMiB();
    }
    state.SetItemsProcessed(state.iterations() * rows);
    // The statement came from this connection and must go back before the connection is destroyed
    // at the end of the function.
    connection.releaseStatement(item);
}
// Each pair is the number of rows and the failures per thousand, so 10 stands for one row in a
// hundred.
BENCHMARK(BM_RowStatusBookkeeping)
    ->Args({1000000, 0})
    ->Args({1000000, 10})
    ->Args({10000000, 0})
    ->Args({10000000, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
