// LOB writes and LOB row sets against a loopback test server of the
// program's own: a BLOB of the given MiB written through the execute
// request and write-LOB requests (bytes per second; the single-threaded
// test server keeps up with the client only for small values, so large
// ones measure mostly the server); rows per second of
// bound row sets of 1000 rows with a BLOB and a CLOB column, some values
// completed by read-LOB requests after the rows; and the resident memory
// after 100k LOB rows were fetched through such row sets.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/lob/WriteLOB.hpp"
#include "api/Communication/Protocol/LobParts.hpp"
#include "api/Communication/Protocol/ParametersPart.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace Communication::Protocol;

ubxc::allocator& benchAllocator() { return ubxc::allocator::internal_global_allocator(); }

// Resident set size of this process in MiB.
double residentMiB() {
    // The first two numbers of statm are the total and the resident size in pages, hence the
    // factor of the page size. If the file can't be opened or parsed, the result is 0.
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Holds the server, a connection to it and the raw request steps that the write benchmark needs.
// server comes before bed, so the connection is destroyed before the server it talks to. Each
// benchmark function makes its own, and connect() has to succeed before the other methods are
// used.
struct LOBServer {
    keldor::test::LoopbackServer server{1};
    keldor::test::ConnectingTestBed bed;
    KELDOR::Connection& c = bed.connection;
    KELDOR::Error error{bed.runtime.createSpinlock(benchAllocator()), benchAllocator()};

    bool connect(int inlineBytes) {
        if (!server.running() || !bed.ok) return false;
        // The user must exist before the connect below logs in with it.
        server.control("\"cmd\": \"add_user\", \"user\": \"LOBROWS\", \"password\": \"Lob-Rows-1\"");
        server.control("\"cmd\": \"set\", \"lob_inline\": " + std::to_string(inlineBytes));
        KELDOR::ConnectProperties p(benchAllocator());
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        if (c.connect(host.c_str(), -3, "KELDOR", -3, "LOBROWS", -3, "Lob-Rows-1", -3,
                      KELDOR_StringEncodingType::Ascii, p, nullptr) != KELDOR_OK)
            return false;
        // writeBlob() never commits, so its inserts rely on this; begin() passes the setting on in
        // each segment.
        c.setAutoCommit(true);
        return true;
    }

    // Rows 1..rows of table name: key, a BLOB of (k * 37) % 200 bytes and a
    // CLOB of (k * 11) % 500 characters, every 7th one of 3000.
    void seedRows(const char* name, int rows) {
        // The script fills the server's SQLite database directly, so seeding sends nothing through
        // the client under test. Python's range leaves out its end, hence rows + 1. Key 8, for
        // example, gets a BLOB of 296 % 200 = 96 bytes and a CLOB of 88 characters.
        keldor::test::runPython(
            "import sys, sqlite3\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
            "/Interfaces/KELDOR/impl/lob')\nimport lob_oracle as o\nwith sqlite3.connect('" + server.database() +
            "') as db:\n    db.execute('CREATE TABLE " + name + " (k INT, b BLOB, c CLOB)')\n"
            "    db.executemany('INSERT INTO " + name + " VALUES (?, ?, ?)', [(k, o.value('blob', (k * 37) % 200), "
            "o.value('clob', 3000 if k % 7 == 0 else (k * 11) % 500)) for k in range(1, " + std::to_string(rows + 1) +
            ")])\n");
    }

    // Sends the packet to target and fills reply. Details of a failure go to the shared error
    // member, while callers look only at the return code.
    KELDOR_Retcode exchange(KELDOR::RequestPacket& packet, int target, KELDOR::ReplyPacket& reply) {
        bool receiveFailed = false;
        return c.sqlaexecute(target, packet, reply,
                             KELDOR::Connection::ExecutionFlags(KELDOR::Connection::EXECUTE_CONNECTIONBOUND), error,
                             receiveFailed);
    }
    // The connection has to supply the packet's buffer before a segment can be added. The segment
    // is written into packet, so the caller keeps packet alive until the exchange is done.
    RequestSegment begin(KELDOR::RequestPacket& packet, MessageTypeEnum type, int target) {
        c.getRequestPacket(packet, error, 0);
        return packet.addSegment(type, c.isAutoCommit(), false, c, target, true);
    }

    // The statement id of "INSERT INTO lobs (k, b) VALUES (?, ?)".
    bool prepareInsert(unsigned char id[8]) {
        // The script sets up the test tables in the server's database; it runs first because the
        // prepare below names lobs.
        keldor::test::runPython("import sys\nsys.path.insert(0, '" + std::string(keldor::test::sourceDir()) +
                                "/Interfaces/KELDOR/impl/lob')\nimport lob_oracle\nlob_oracle.create('" +
                                server.database() + "')\n");
        const std::string sql = "INSERT INTO lobs (k, b) VALUES (?, ?)";
        KELDOR::RequestPacket packet(benchAllocator());
        const int target = c.getPrimaryConnection();
        RequestSegment segment = begin(packet, MessageType_Prepare, target);
        Part command = segment.AddPart(PartKind_Command, 0);
        command.AddArgument(sql.c_str(), int(sql.size()));
        segment.ClosePart(command);
        KELDOR::ReplyPacket reply;
        if (exchange(packet, target, reply) != KELDOR_OK) return false;
        // The eight bytes copied from this part are what writeBlob() sends back to name the
        // statement, so a reply without the part counts as a failure.
        Part part = reply.GetFirstSegment().FindPart(PartKind_StatementID);
        return !part.isEmpty() && part.getData(id, 0, 8) == PI_OK;
    }

    // Inserts key with the BLOB: the execute request carries the descriptor
    // and the first data, write-LOB requests the rest.
    bool writeBlob(const unsigned char id[8], int key, const std::vector<unsigned char>& value) {
        KELDOR_Length length = KELDOR_Length(value.size());
        // writelob gets pointers to the value and to length, so both must stay in place until the
        // last request has been sent.
        KELDOR::Conversion::WriteLOB writelob(2, 1, TypeCode_BLOB, KELDOR_HOSTTYPE_BINARY, value.data(), length,
                                              &length, false, c, false);
        const int target = c.getPrimaryConnection();
        {
            // The inner block ends the life of the execute packet and its reply before the loop
            // below asks the connection for further packets.
            KELDOR::RequestPacket packet(benchAllocator());
            RequestSegment segment = begin(packet, MessageType_Execute, target);
            Part statement = segment.AddPart(PartKind_StatementID, 0);
            statement.AddData(id, 8);
            statement.AddArgumentCount();
            segment.ClosePart(statement);
            ParametersPart parameters(segment.AddPart(PartKind_Parameters, 0));
            const DataTypeCodeType integer = TypeCode_INT;
            if (parameters.addParameter(integer, 0, false, false) != PI_OK) return false;
            std::memcpy(parameters.getFieldData(), &key, 4);
            parameters.finishField();
            // The order is fixed: the descriptor takes the BLOB's place in the row, the row is
            // closed, and only then do the data follow behind it in the same part.
            if (writelob.putExecuteDescriptor(parameters, c) != KELDOR_OK) return false;
            parameters.commitCurrentRow();
            parameters.setArgumentCount(1);
            const KELDOR_Retcode rc = writelob.transferStream(parameters, c, true, true, false);
            // KELDOR_DATA_TRUNC is no error here: it says that the packet is full and part of the
            // value is still to be sent.
            if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return false;
            segment.ClosePart(parameters);
            KELDOR::ReplyPacket reply;
            if (exchange(packet, target, reply) != KELDOR_OK) return false;
            // A value that fitted whole into the execute request needs no locator and no write-LOB
            // request.
            if (writelob.isFinished()) return true;
            WriteLOBReplyPart locators(reply.GetFirstSegment().FindPart(PartKind_WriteLOBReply));
            KELDOR::LocatorID located;
            // The locator from the reply ties the later requests to the value begun here. It is
            // copied into located, so it outlasts the reply.
            if (locators.isEmpty() || locators.getLocatorID(located.m_locatorid) != PI_OK) return false;
            located.m_clientconnectionid = target;
            writelob.continueInWriteLOB(located);
        }
        // Starting from KELDOR_DATA_TRUNC makes the loop send at least one request, and each
        // further one follows only while data remain. Any other code ends the loop, and
        // isFinished() then decides whether the value got through.
        for (KELDOR_Retcode rc = KELDOR_DATA_TRUNC; rc == KELDOR_DATA_TRUNC;) {
            KELDOR::RequestPacket packet(benchAllocator());
            RequestSegment segment = begin(packet, MessageType_WriteLOB, target);
            WriteLOBRequestPart part(segment.AddPart(PartKind_WriteLOBRequest, 0));
            // Each pass writes into a new packet, so offsets from the part before must not be
            // carried over.
            writelob.forgetFieldOffsets();
            bool full = false;
            rc = writelob.transferStream(part, c, true, false, &full);
            part.setArgumentCount(1);
            segment.ClosePart(part);
            KELDOR::ReplyPacket reply;
            if (exchange(packet, target, reply) != KELDOR_OK) return false;
        }
        return writelob.isFinished();
    }

    // The result set is reached through st and goes with it: callers release the statement and
    // never the result set. Null means that the execute failed or gave no result set.
    KELDOR::ResultSet* query(KELDOR::Statement& st, const std::string& sql) {
        if (st.execute(sql.c_str(), static_cast<long long>(sql.size()), KELDOR_StringEncodingType::UTF8, true,
                       false) != KELDOR_OK)
            return nullptr;
        return st.getResultSet();
    }
};

void BM_WriteBlob(benchmark::State& state) {
    LOBServer s;
    unsigned char id[8];
    if (!s.connect(0) || !s.prepareInsert(id)) {
        state.SkipWithError("no connection to the loopback test server");
        return;
    }
    // The shift turns MiB into bytes: 16 gives 16777216.
    std::vector<unsigned char> value(std::size_t(state.range(0)) << 20);
    // The term i / 251 keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte
    // 256 is (1792 + 1) % 256 = 1.
    for (std::size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i * 7 + i / 251);
    int key = 0;
    for (auto _ : state) {
        // A new key for each pass, so every iteration inserts a row of its own.
        if (!s.writeBlob(id, ++key, value)) {
            state.SkipWithError("write failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(value.size()));
}

// One bound row set: key, the BLOB into 64 bytes, the CLOB into 4096 bytes
// of UTF-8, column-wise.
struct BoundRows {
    explicit BoundRows(std::size_t n) : k(n), b(n * 64), c(n * 4096), kInd(n), bInd(n), cInd(n) {}
    // Binds the arrays by address, so they must outlive the fetches, and rows must not exceed the
    // n of the constructor. Row i has its BLOB at b[i * 64] and its CLOB at c[i * 4096]. Seeded
    // BLOBs reach 199 bytes, so some don't fit: key 2 has 74. That is why the callers accept
    // KELDOR_DATA_TRUNC from fetch().
    bool bind(KELDOR::ResultSet& rs, std::uint32_t rows) {
        return rs.setRowSetSize(rows) == KELDOR_OK &&
               rs.bindColumn(1, KELDOR_HOSTTYPE_INT4, k.data(), kInd.data(), 4, false) == KELDOR_OK &&
               rs.bindColumn(2, KELDOR_HOSTTYPE_BINARY, b.data(), bInd.data(), 64, false) == KELDOR_OK &&
               rs.bindColumn(3, KELDOR_HOSTTYPE_UTF8, c.data(), cInd.data(), 4096, true) == KELDOR_OK;
    }
    std::vector<std::int32_t> k;
    std::vector<unsigned char> b;
    std::vector<char> c;
    std::vector<KELDOR_Length> kInd, bInd, cInd;
};

// Rows per second of the fill of 1000-row row sets, the CLOBs beyond the
// row's 1000 bytes completed after the rows.
void BM_FillLOBRowSet(benchmark::State& state) {
    LOBServer s;
    if (!s.connect(1000)) {
        state.SkipWithError("no connection to the loopback test server");
        return;
    }
    // Table and row set have the same size, so one fetch() takes in the whole table.
    constexpr int Rows = 1000;
    s.seedRows("fill_lobs", Rows);
    BoundRows bound(Rows);
    int64_t rows = 0;
    for (auto _ : state) {
        // Execute, bind and the step to the first row stay outside the timing; only fetch() is
        // measured. If any of them fails, ready is false and the run ends as a failed fill.
        state.PauseTiming();
        KELDOR::Statement* st = s.c.createStatement();
        KELDOR::ResultSet* rs = s.query(*st, "SELECT k, b, c FROM fill_lobs ORDER BY k");
        const bool ready = rs != nullptr && bound.bind(*rs, Rows) && rs->next() == KELDOR_OK;
        state.ResumeTiming();
        const KELDOR_Retcode rc = ready ? rs->fetch() : KELDOR_NOT_OK;
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) {
            state.SkipWithError("fill failed");
            break;
        }
        rows += rs->getFetchedRows();
        // Releasing the statement is not timed either, but the clock must run again before the
        // loop's next check.
        state.PauseTiming();
        s.c.releaseStatement(st);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(rows);
}

// 100k LOB rows fetched in row sets of 1000: the resident memory after
// them, and its growth over the first row set.
void BM_ResidentAfterLOBRows(benchmark::State& state) {
    LOBServer s;
    if (!s.connect(1000)) {
        state.SkipWithError("no connection to the loopback test server");
        return;
    }
    constexpr int Rows = 100000, RowSet = 1000;
    s.seedRows("many_lobs", Rows);
    // The same buffers serve every row set. They are filled with zeros here, so their memory is
    // already resident at the first measurement and adds nothing to the growth.
    BoundRows bound(RowSet);
    double first = 0, last = 0;
    int64_t rows = 0;
    for (auto _ : state) {
        KELDOR::Statement* st = s.c.createStatement();
        KELDOR::ResultSet* rs = s.query(*st, "SELECT k, b, c FROM many_lobs ORDER BY k");
        if (rs == nullptr || !bound.bind(*rs, RowSet)) {
            state.SkipWithError("query failed");
            break;
        }
        // Makes 100 passes. next() steps to the first row of the coming set and fetch() fills the
        // set from there.
        for (int set = 0; set < Rows / RowSet; ++set) {
            if (rs->next() != KELDOR_OK) break;
            const KELDOR_Retcode rc = rs->fetch();
            if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) break;
            rows += rs->getFetchedRows();
            // Taken after one full set, so the cost of the connection, the query and the first
            // buffers is in the baseline, and the growth shows what the other 99 sets add.
            if (set == 0) first = residentMiB();
        }
        // Measured before the statement is released, so memory it still holds is included.
        last = residentMiB();
        s.c.releaseStatement(st);
    }
    state.SetItemsProcessed(rows);
    state.counters["rss_mib"] = last;
    state.counters["rss_growth_mib"] = last - first;
}

// Real time is used because much of each run is spent waiting for the server, another process
// whose work the client's CPU time would not show.
BENCHMARK(BM_WriteBlob)->Arg(16)->Arg(256)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FillLOBRowSet)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResidentAfterLOBRows)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
