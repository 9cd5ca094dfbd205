// Short execute-direct calls of one statement against a loopback test
// server of the program's own: a DML text that changes no row, and a query
// of one row. The CPU column is the client's CPU time per call; the counter
// "allocations" is the client's allocations per call, of which the request
// and reply packets should be none once the connection's cached buffer is
// in use.
#include <benchmark/benchmark.h>

#include <string>

#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

constexpr const char* User = "BENCHUSER";
constexpr const char* Password = "Bench-Secret-1";
using keldor::test::Ascii;

void BM_ExecuteDirect(benchmark::State& state) {
    keldor::test::LoopbackServer server(1);
    if (!server.running()) {
        state.SkipWithError("the loopback test server did not start");
        return;
    }
    keldor::test::addServerUser(server, User, Password);
    keldor::test::FaultAllocator counting("bench");
    keldor::test::TestRuntime runtime;
    keldor::test::TestController controller(runtime);
    KELDOR::LocationManager manager(runtime);
    KELDOR::ChannelSessionServices services(runtime);
    bool ok = true;
    KELDOR::Connection connection(controller, runtime, counting, ok, &manager, &services);
    KELDOR::ConnectProperties properties(counting);
    const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
    if (!ok || connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii, properties,
                                  nullptr) != KELDOR_OK) {
        state.SkipWithError("connect failed");
        return;
    }
    KELDOR::Statement* statement = connection.createStatement();
    statement->execute("CREATE TABLE bench_rows (k INTEGER)", -3, Ascii, true, false);
    statement->execute("INSERT INTO bench_rows VALUES (1)", -3, Ascii, true, false);
    const char* sql = state.range(0) == 0 ? "DELETE FROM bench_rows WHERE k = 0" : "SELECT k FROM bench_rows";
    statement->execute(sql, -3, Ascii, true, false);  // the packet cache is filled now
    const uint64_t before = counting.allocations();
    for (auto _ : state) {
        const KELDOR_Retcode rc = statement->execute(sql, -3, Ascii, true, false);
        if (rc != KELDOR_OK && rc != KELDOR_NO_DATA_FOUND) {
            state.SkipWithError("execute failed");
            break;
        }
    }
    state.counters["allocations"] = benchmark::Counter(double(counting.allocations() - before),
                                                       benchmark::Counter::kAvgIterations);
    connection.releaseStatement(statement);
    connection.close(false, false, false);
    state.SetItemsProcessed(state.iterations());
    state.SetLabel(state.range(0) == 0 ? "DML without change" : "query of one row");
}
BENCHMARK(BM_ExecuteDirect)->Arg(0)->Arg(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);
// 100000 calls in one run: the packet cache keeps the allocations per call flat.
BENCHMARK(BM_ExecuteDirect)
    ->Arg(0)
    ->Iterations(100000)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
