// Rows per second that next() walks through a forward-only result from a
// loopback test server of the program's own, by fetch size. Every chunk
// costs one round trip, so small fetch sizes are bound by the round trip
// and large ones by the client's step from row to row and the copy of each
// reply. The CPU column is the client process's CPU time (the server is
// another process); the wall time includes the server's part.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "Interfaces/KELDOR/impl/resultset/ResultSetTesting.hpp"

namespace {

constexpr int Rows = 20000;

// One server and one connected statement for every run of the program.
keldor::test::QueryTestBed* testBed() {
    static keldor::test::LoopbackServer server(1);
    static std::unique_ptr<keldor::test::QueryTestBed> bed;
    if (!bed && server.running()) {
        bed = std::make_unique<keldor::test::QueryTestBed>(server);
        if (!bed->connected() || !bed->execute("CREATE TABLE big (n INTEGER)") ||
            !bed->execute("INSERT INTO big WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " +
                          std::to_string(Rows) + ") SELECT x FROM c") ||
            !bed->commit())
            bed.reset();
    }
    return bed.get();
}

void BM_NextByFetchSize(benchmark::State& state) {
    keldor::test::QueryTestBed* bed = testBed();
    if (bed == nullptr) {
        state.SkipWithError("the loopback test server or its table is not there");
        return;
    }
    keldor::test::QueryOptions options;
    options.fetchsize = state.range(0);
    for (auto _ : state) {
        keldor::test::ResultSetPtr rs = bed->query("SELECT n FROM big", options);
        if (!rs) {
            state.SkipWithError(bed->failure().c_str());
            break;
        }
        int64_t rows = 0;
        while (rs->next() == KELDOR_OK) ++rows;
        rs->close();
        if (rows != Rows) {
            state.SkipWithError("the walk did not reach every row");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * Rows);
}
BENCHMARK(BM_NextByFetchSize)
    ->Arg(1)
    ->Arg(10)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(32767)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
