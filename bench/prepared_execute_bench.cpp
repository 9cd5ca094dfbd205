// Single executions of a prepared INSERT of five parameters (INT, BIGINT,
// DOUBLE, VARCHAR and a decimal text) against a loopback test server of
// the program's own, into a table the server only counts, so that its own
// work stays small. The CPU column is the client's CPU time per execute;
// the counter "allocations" is the client's allocations per execute.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "tests/support/BenchConnection.hpp"
#include "tests/support/EncodingNames.hpp"

namespace {

constexpr const char* User = "BENCHUSER";
constexpr const char* Password = "Bench-Secret-1";
using keldor::test::Ascii;

void BM_PreparedInsert(benchmark::State& state) {
    keldor::test::BenchConnection bench(User, Password);
    if (bench.failure() != nullptr) {
        state.SkipWithError(bench.failure());
        return;
    }
    bench.server.control("\"cmd\": \"set\", \"count_only_tables\": [\"bench_prepared\"]");
    KELDOR::Connection& connection = bench.connection;
    keldor::test::FaultAllocator& counting = bench.counting;
    connection.setAutoCommit(true);
    KELDOR::Statement* direct = connection.createStatement();
    direct->execute(
        "CREATE TABLE bench_prepared (k INTEGER, big BIGINT, ratio DOUBLE, label VARCHAR(20), "
        "amount DECIMAL(10,2))",
        -3, Ascii, true, false);
    auto* statement = new (connection.allocator().allocate(sizeof(KELDOR::PreparedStatement)))
        KELDOR::PreparedStatement(connection);
    const std::string sql = "INSERT INTO bench_prepared VALUES (?, ?, ?, ?, ?)";
    int k = 0;
    int64_t big = 1234567890123LL;
    double ratio = 0.25;
    const char label[] = "a label";
    const char amount[] = "12.34";
    KELDOR_Length labelLength = sizeof label - 1;
    KELDOR_Length amountLength = sizeof amount - 1;
    if (statement->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii) !=
            KELDOR_OK ||
        statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &k, nullptr, 4, 0, 0, false) !=
            KELDOR_OK ||
        statement->bindParameter(2, KELDOR_HOSTTYPE_INT8, &big, nullptr, 8, 0, 0, false) !=
            KELDOR_OK ||
        statement->bindParameter(3, KELDOR_HOSTTYPE_DOUBLE, &ratio, nullptr, 8, 0, 0, false) !=
            KELDOR_OK ||
        statement->bindParameter(4, KELDOR_HOSTTYPE_ASCII, label, &labelLength, 0, 0, 0, false) !=
            KELDOR_OK ||
        statement->bindParameter(5, KELDOR_HOSTTYPE_ASCII, amount, &amountLength, 0, 0, 0, false) !=
            KELDOR_OK ||
        statement->execute() != KELDOR_OK) {  // the packet cache is filled now
        state.SkipWithError("prepare or first execute failed");
    } else {
        const uint64_t before = counting.allocations();
        for (auto _ : state) {
            ++k;
            if (statement->execute() != KELDOR_OK) {
                state.SkipWithError("execute failed");
                break;
            }
        }
        state.counters["allocations"] = benchmark::Counter(double(counting.allocations() - before),
                                                           benchmark::Counter::kAvgIterations);
        state.SetItemsProcessed(state.iterations());
    }
    statement->~PreparedStatement();
    connection.allocator().deallocate(statement);
    connection.releaseStatement(direct);
}
BENCHMARK(BM_PreparedInsert)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
// 100000 executes in one run: the allocations per execute stay flat.
BENCHMARK(BM_PreparedInsert)
    ->Iterations(100000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
