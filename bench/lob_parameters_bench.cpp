// A 200 MB BLOB parameter of a prepared INSERT against a loopback test
// server of the program's own: once from one bound buffer, once supplied
// at execution in 64 KB pieces. Bytes per second is the client's rate; the
// counter "peak_rss_mb" is the process's peak resident size afterwards,
// which stays near the value's own 200 MB (one packet at a time).
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"
#include "tests/support/BenchConnection.hpp"

namespace {

constexpr const char* User = "BENCHUSER";
constexpr const char* Password = "Bench-Secret-1";
constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;
constexpr size_t ValueSize = 200u << 20;
constexpr size_t PieceSize = 64u << 10;

double peakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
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
    std::vector<unsigned char> value(ValueSize);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i * 7);
    int k = 0;
    KELDOR_Length length = inPieces ? KELDOR_IND_DATA_AT_EXEC : KELDOR_Length(value.size());
    if (statement->prepare(sql.c_str(), KELDOR_Length(sql.size()), Ascii) != KELDOR_OK ||
        statement->bindParameter(1, KELDOR_HOSTTYPE_INT4, &k, nullptr, 4, 0, 0, false) != KELDOR_OK ||
        statement->bindParameter(2, KELDOR_HOSTTYPE_BINARY, inPieces ? nullptr : value.data(), &length,
                                 KELDOR_Length(value.size()), 0, 0, false) != KELDOR_OK) {
        state.SkipWithError("prepare or bind failed");
    } else {
        for (auto _ : state) {
            ++k;
            KELDOR_Retcode rc = statement->execute();
            if (inPieces && rc == KELDOR_NEED_DATA) {
                short index = 0;
                void* data = nullptr;
                rc = statement->nextParameter(index, data);
                for (size_t at = 0; rc == KELDOR_NEED_DATA && at < value.size(); at += PieceSize) {
                    KELDOR_Length n = KELDOR_Length(std::min(PieceSize, value.size() - at));
                    if (statement->putData(value.data() + at, &n) != KELDOR_OK) rc = KELDOR_NOT_OK;
                }
                if (rc == KELDOR_NEED_DATA) rc = statement->nextParameter(index, data);
            }
            if (rc != KELDOR_OK) {
                state.SkipWithError("execute failed");
                break;
            }
        }
        state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(ValueSize));
        state.counters["peak_rss_mb"] = peakRSSMegabytes();
    }
    statement->~PreparedStatement();
    connection.allocator().deallocate(statement);
    connection.releaseStatement(direct);
}

void BM_LOBParameterBoundBuffer(benchmark::State& state) { runLOBInsert(state, false); }
void BM_LOBParameterPiecesAtExecution(benchmark::State& state) { runLOBInsert(state, true); }

}  // namespace

BENCHMARK(BM_LOBParameterBoundBuffer)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LOBParameterPiecesAtExecution)->Iterations(2)->UseRealTime()->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
