// A 200 MB BLOB parameter of a prepared INSERT against a loopback test
// server of the program's own: once from one bound buffer, once supplied
// at execution in 64 KB pieces. Bytes per second is the wall-clock rate
// (the server's share included); "client_cpu_MBps" is the rate per second
// of the client's own CPU. "rss_growth_mb" is how far the peak resident
// size rose above the resident size with the value already in memory: it
// stays at a packet or two, since the value goes out one packet at a time.
// After the runs the server reports each stored value's SHA-256, which
// must equal the client's ("sha256_match" 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>

#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "tests/support/BenchConnection.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/ProcessUsage.hpp"
#include "tests/support/StoredDigest.hpp"

namespace {

constexpr const char* User = "BENCHUSER";
constexpr const char* Password = "Bench-Secret-1";
using keldor::test::Ascii;
constexpr size_t ValueSize = 200u << 20;
constexpr size_t PieceSize = 64u << 10;

// A field of /proc/self/status ("VmRSS", "VmHWM") in MiB; -1 when unreadable.
double statusMiB(const std::string& field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0) return std::stod(line.substr(field.size() + 1)) / 1024.0;
    return -1;
}

// Starts a new peak: the kernel sets the peak resident size to the current one.
void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Executes the prepared insert, giving the value in pieces when the
// statement asks for data.
KELDOR_Retcode executeOnce(KELDOR::PreparedStatement& statement, const unsigned char* value) {
    KELDOR_Retcode rc = statement.execute();
    if (rc != KELDOR_NEED_DATA) return rc;
    short index = 0;
    void* data = nullptr;
    rc = statement.nextParameter(index, data);
    for (size_t at = 0; rc == KELDOR_NEED_DATA && at < ValueSize; at += PieceSize) {
        KELDOR_Length n = KELDOR_Length(std::min(PieceSize, ValueSize - at));
        if (statement.putData(const_cast<unsigned char*>(value) + at, &n) != KELDOR_OK) return KELDOR_NOT_OK;
    }
    return rc == KELDOR_NEED_DATA ? statement.nextParameter(index, data) : rc;
}

// True when every stored row holds the value whose digest is `expected`.
bool storedValuesMatch(keldor::test::LoopbackServer& server, const std::string& expected, int64_t rows) {
    const auto stored = keldor::test::storedDigests(server, "bench_lobs", "b");
    if (int64_t(stored.size()) != rows) return false;
    return std::all_of(stored.begin(), stored.end(), [&](const keldor::test::StoredDigest& row) {
        return row.length == long(ValueSize) && row.sha256 == expected;
    });
}

void runLOBInsert(benchmark::State& state, bool inPieces) {
    keldor::test::BenchConnection bench(User, Password);
    if (bench.failure() != nullptr) {
        state.SkipWithError(bench.failure());
        return;
    }
    KELDOR::Connection& connection = bench.connection;
    connection.setAutoCommit(true);
    KELDOR::Statement* direct = connection.createStatement();
    direct->execute("CREATE TABLE bench_lobs (k INTEGER, b BLOB)", -3, Ascii, true, false);
    auto* statement = new (connection.allocator().allocate(sizeof(KELDOR::PreparedStatement)))
        KELDOR::PreparedStatement(connection);
    const std::string sql = "INSERT INTO bench_lobs VALUES (?, ?)";
    // Filled once without zeroing first: the fill is the only pass over it.
    std::unique_ptr<unsigned char[]> value(new unsigned char[ValueSize]);
    for (size_t i = 0; i < ValueSize; ++i) value[i] = static_cast<unsigned char>(i * 7 + i / 4093);
    const std::string expected = keldor::test::sha256Hex(value.get(), ValueSize);
    int k = 0;
    KELDOR_Length length = inPieces ? KELDOR_IND_DATA_AT_EXEC : KELDOR_Length(ValueSize);
    if (statement->prepare(sql.c_str(), KELDOR_Length(sql.size()), Ascii) != KELDOR_OK ||
        statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &k, nullptr, 4, 0, 0, false) != KELDOR_OK ||
        statement->bindParameter(2, KELDOR_HOSTTYPE_BINARY, inPieces ? nullptr : value.get(), &length,
                                 KELDOR_Length(ValueSize), 0, 0, false) != KELDOR_OK) {
        state.SkipWithError("prepare or bind failed");
    } else {
        const double residentBefore = statusMiB("VmRSS");
        resetPeakResident();
        const double cpuBefore = keldor::test::processCpuSeconds();
        for (auto _ : state) {
            ++k;
            if (executeOnce(*statement, value.get()) != KELDOR_OK) {
                state.SkipWithError("execute failed");
                break;
            }
        }
        const double cpuSeconds = keldor::test::processCpuSeconds() - cpuBefore;
        const double megabytes = double(state.iterations()) * double(ValueSize) / 1e6;
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ValueSize));
        state.counters["client_cpu_MBps"] = cpuSeconds > 0 ? megabytes / cpuSeconds : 0;
        state.counters["peak_rss_mb"] = statusMiB("VmHWM");
        state.counters["rss_growth_mb"] = statusMiB("VmHWM") - residentBefore;
        const bool match = storedValuesMatch(bench.server, expected, int64_t(state.iterations()));
        state.counters["sha256_match"] = match ? 1 : 0;
        if (!match) state.SkipWithError("the server's SHA-256 of a stored value differs from the client's");
    }
    statement->~PreparedStatement();
    connection.allocator().deallocate(statement);
    connection.releaseStatement(direct);
}

void BM_LOBParameterBoundBuffer(benchmark::State& state) { runLOBInsert(state, false); }
void BM_LOBParameterPiecesAtExecution(benchmark::State& state) { runLOBInsert(state, true); }

}  // namespace

BENCHMARK(BM_LOBParameterBoundBuffer)->Iterations(2)->UseRealTime()->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LOBParameterPiecesAtExecution)
    ->Iterations(2)
    ->UseRealTime()
    ->MeasureProcessCPUTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
