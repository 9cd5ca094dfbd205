// Connect with a password logon (SCRAM) and close through the exported
// handles, against a loopback test server of the program's own. The CPU
// column is the client process's CPU time per connection (the server is
// another process); the wall time includes the server's part. A figure to
// compare later builds with.
#include <benchmark/benchmark.h>

#include <string>

#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Connection.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

constexpr const char* User = "BENCHUSER";
constexpr const char* Password = "Bench-Secret-1";

void BM_ConnectLogonClose(benchmark::State& state) {
    keldor::test::LoopbackServer server(1);
    if (!server.running()) {
        state.SkipWithError("the loopback test server did not start");
        return;
    }
    server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" + Password +
                   "\"");
    const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
    KELDOR_Environment environment(KELDOR::GetClientRuntime(nullptr, 0));
    KELDOR_Connection* connection = environment.createConnection();
    for (auto _ : state) {
        if (connection->connect(host.c_str(), "KELDOR", User, Password) != KELDOR_OK) {
            state.SkipWithError(connection->error().getErrorText());
            break;
        }
        connection->close();
    }
    environment.releaseConnection(connection);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConnectLogonClose)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
