// LOB reads against a loopback test server of the program's own: a value
// of the given MiB read through a kept-alive LOB handle in 1 MiB pieces,
// each chunk asked for when the read runs out (at most 126976 units per
// request). Bytes per second of host data; the raw loopback TCP stream of
// the same size is the ceiling to compare with.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <new>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/lob/ConnectionLOBServices.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/transport/LocationManager.hpp"
#include "Interfaces/KELDOR/impl/lob/ReadLOB.hpp"
#include "Interfaces/KELDOR/impl/transport/SessionServices.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace Communication::Protocol;

ubxc::allocator& alloc() { return ubxc::allocator::internal_global_allocator(); }

constexpr size_t Piece = 1 << 20;

// Members are built from top to bottom: c refers into bed, and error takes its lock from bed's
// runtime, so bed must stay ahead of both.
struct ServerConnection {
    keldor::test::LoopbackServer server{1};
    keldor::test::ConnectingTestBed bed;
    KELDOR::Connection& c = bed.connection;
    KELDOR::Error error{bed.runtime.createSpinlock(alloc()), alloc()};

    bool connect() {
        if (!server.running() || !bed.ok) return false;
        // The user has to exist on the server before connect() below logs in with it.
        server.control("\"cmd\": \"add_user\", \"user\": \"LOBBENCH\", \"password\": \"Lob-Bench-1\"");
        server.control("\"cmd\": \"set\", \"lob_inline\": 0");
        KELDOR::ConnectProperties p(alloc());
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        if (c.connect(host.c_str(), -3, "KELDOR", -3, "LOBBENCH", -3, "Lob-Bench-1", -3,
                      KELDOR_StringEncodingType::Ascii, p, nullptr) != KELDOR_OK)
            return false;
        c.setAutoCommit(true);
        return true;
    }

    // A kept-alive handle of host type over the LOB of a fresh row of kind and size.
    KELDOR::LOB* lob(const std::string& kind, long size, KELDOR_HostType hosttype, int key) {
        // A Python script puts the row into the server's own database, so the large value does not
        // travel over the connection under test. The caller passes a new key each time, so every
        // handle reads a different row.
        keldor::test::runPython("import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                                "/Interfaces/KELDOR/impl/lob')\nimport lob_oracle\nlob_oracle.seed_large('" +
                                server.database() + "', " + std::to_string(key) + ", '" + kind + "', " +
                                std::to_string(size) + ")\n");
        const std::string sql = std::string("SELECT ") + (kind == "blob" ? "b" : "n") +
                                " FROM lobs WHERE k = " + std::to_string(key);
        // The query is sent as a hand-built packet rather than through a statement, because the
        // raw row data of the reply is needed to build the ReadLOB.
        KELDOR::RequestPacket packet(alloc());
        c.getRequestPacket(packet, error, 0);
        const int target = c.getPrimaryConnection();
        RequestSegment segment = packet.addSegment(MessageType_ExecuteDirect, true, false, c, target, true);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql.c_str(), int(sql.size()));
        // The part is closed once its argument is in and before the packet is sent.
        segment.ClosePart(command);
        KELDOR::ReplyPacket reply;
        bool receiveFailed = false;
        if (c.sqlaexecute(target, packet, reply,
                          KELDOR::Connection::ExecutionFlags(KELDOR::Connection::EXECUTE_CONNECTIONBOUND), error,
                          receiveFailed) != KELDOR_OK)
            return nullptr;
        Part rows = reply.GetFirstSegment().FindPart(PartKind_ResultSet);
        // A reply without a result set gives null, which the caller reports as a missing LOB.
        if (rows.isEmpty()) return nullptr;
        // The ReadLOB is built first, from the row data of the reply, because the LOB needs the
        // locator id it yields. Both are placed in memory from the connection's allocator, not
        // from plain new.
        auto* readlob = new (c.allocator().allocate(sizeof(KELDOR::Conversion::ReadLOB)))
            KELDOR::Conversion::ReadLOB(1, key, kind == "blob" ? 27 : 26, rows.getReadData(), target, true, c,
                                        rows.getBufferLength());
        auto* lob = new (c.allocator().allocate(sizeof(KELDOR::LOB)))
            KELDOR::LOB(1, key, hosttype, true, readlob->getLocatorID(), c);
        KELDOR::ResultSetID id;
        // The handle is returned only when it was registered; any other result gives null.
        return KELDOR::ConnectionLOBServices::of(c).registerKeepAliveLOB(readlob, lob, id, error) == KELDOR_OK ? lob
                                                                                                    : nullptr;
    }
};

void readLOB(benchmark::State& state, const char* kind, KELDOR_HostType hosttype) {
    ServerConnection sc;
    if (!sc.connect()) {
        state.SkipWithError("no connection to the loopback test server");
        return;
    }
    // The argument is in MiB: 16 becomes 16777216 and 256 becomes 268435456.
    const long size = long(state.range(0)) << 20;
    std::vector<unsigned char> buffer(Piece);
    int key = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        // Seeding the row, running the query and making the handle are kept out of the time, which
        // leaves the reads.
        state.PauseTiming();
        KELDOR::LOB* lob = sc.lob(kind, size, hosttype, ++key);
        // Resumed before the null test, so the timer is running again on the failing path too.
        state.ResumeTiming();
        if (lob == nullptr) {
            state.SkipWithError("no LOB");
            break;
        }
        // Starts with the code for more data to come, so that at least one read is made. The loop
        // goes on while getData() reports that the buffer was too small for the rest.
        KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
        while (rc == KELDOR_DATA_TRUNC) {
            KELDOR_Length indicator = 0;
            const KELDOR_Length before = lob->getPosition();
            rc = lob->getData(buffer.data(), &indicator, KELDOR_Length(buffer.size()), nullptr, false);
            // Progress is taken from the handle's position, not from the buffer size, so a short
            // last piece counts correctly. For UCS-2 a position is a two-byte unit: a move of 500
            // counts as 1000 bytes.
            bytes += (lob->getPosition() - before) * (hosttype == KELDOR_HOSTTYPE_UCS2_CLOB ? 2 : 1);
        }
        // Only OK marks a value read to its end; any other code that ended the loop is a failure.
        if (rc != KELDOR_OK) {
            state.SkipWithError("read failed");
            break;
        }
        // Closing the handle is not timed either. Without it, each pass would leave another open
        // handle on the connection.
        state.PauseTiming();
        lob->close();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(bytes);
}

void BM_ReadBlob(benchmark::State& state) { readLOB(state, "blob", KELDOR_HOSTTYPE_BLOB); }
void BM_ReadNclobIntoUtf8(benchmark::State& state) { readLOB(state, "nclob", KELDOR_HOSTTYPE_UTF8_CLOB); }
void BM_ReadNclobIntoUcs2(benchmark::State& state) { readLOB(state, "nclob", KELDOR_HOSTTYPE_UCS2_CLOB); }

// The same number of bytes through a loopback TCP connection, written by
// another thread and read in 1 MiB pieces.
void BM_RawLoopbackStream(benchmark::State& state) {
    const size_t size = size_t(state.range(0)) << 20;
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero, so bind() lets the kernel choose a free one. getsockname() then writes
    // the chosen port back into addr, which the client uses to connect.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    std::vector<unsigned char> buffer(Piece);
    for (auto _ : state) {
        // The socket is already listening, so connect() can succeed through the backlog even if
        // the writer has not reached accept() yet.
        int client = ::socket(AF_INET, SOCK_STREAM, 0);
        // The thread uses size and listener by reference, so it must be joined before they go
        // away.
        std::thread writer([&] {
            int peer = ::accept(listener, nullptr, nullptr);
            std::vector<unsigned char> out(Piece, 'x');
            for (size_t sent = 0; sent < size;) {
                // send() may take fewer bytes than offered, so sent advances by what it returned,
                // and the minimum keeps the last piece within size. MSG_NOSIGNAL turns a broken
                // connection into an error return instead of a signal that would end the program.
                const ssize_t n = ::send(peer, out.data(), std::min(out.size(), size - sent), MSG_NOSIGNAL);
                if (n <= 0) break;
                sent += size_t(n);
            }
            ::close(peer);
        });
        ::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        size_t received = 0;
        // Reads until recv() returns 0, which happens once the writer has sent everything and
        // closed its end. An error also stops the loop and shows up as a short count below.
        for (ssize_t n; (n = ::recv(client, buffer.data(), buffer.size(), 0)) > 0;) received += size_t(n);
        writer.join();
        ::close(client);
        if (received != size) state.SkipWithError("short stream");
    }
    ::close(listener);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

// The library picks the number of passes here, while the LOB benchmarks below are fixed at one,
// since each of their passes has to seed a new large value.
BENCHMARK(BM_RawLoopbackStream)->Arg(16)->Arg(256)->Unit(benchmark::kMillisecond);
// Wall time is used because the client spends part of each read waiting for the server.
BENCHMARK(BM_ReadBlob)->Arg(16)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNclobIntoUtf8)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadNclobIntoUcs2)->Arg(16)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
