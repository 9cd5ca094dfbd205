// The table writer against the loopback test server over SQLite: chunks
// written through the messages land as rows, the server's row counts are
// checked per table, and the writer's refusals come before any request.
#include "Interfaces/KELDOR/impl/itab/VersionedItabWriter.hpp"

#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/itab/ItabChunkTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/new.hpp"

namespace keldor::test {
namespace {

using Writer = KELDOR::VersionedItabWriter<ExecuteModifyParamData_v0_0>;

// a INT at 0, b as 10 UTF-16 units at 4.
const KELDOR_FieldDescriptor writerFields[] = {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}};
constexpr std::uint32_t writerLineSize = kItabChunkLineSize;

class VersionedItabWriterTest : public PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_EQ(KELDOR_OK, connect());
        table.lsize = writerLineSize;
        table.flist = writerFields;
        table.fcnt = 2;
        params.itab_descr = &table;
        params.shm_descr = &memory;
    }
    void TearDown() override {
        writer.reset();
        PreparedExecutionTestBed::TearDown();
    }
    // The fixture owns the writer: a construction that throws (no memory for
    // the writer's error object) leaves no pointer to a released writer.
    Writer& makeWriter(const std::string& sql) {
        EXPECT_EQ(KELDOR_OK, prepare(sql)) << errorTexts();
        writer = std::make_unique<Writer>(*statement, &params, false);
        return *writer;
    }
    // Claims a row segment of `size` bytes in the chunk's header.
    void setRowSegmentSize(std::uint64_t size) {
        FdaChunkHeader_v0_0 h;
        std::memcpy(&h, chunk.data(), sizeof h);
        h.table_seg_size = size;
        std::memcpy(chunk.data(), &h, sizeof h);
    }
    // The chunk of rows first .. first + count - 1 into chunk, header first.
    void fillChunk(int first, std::uint32_t count, bool last) {
        chunk = itabChunk(first, count, last);
        memory.shmPtr = chunk.data();
        memory.shmSize = chunk.size();
    }

    KELDOR_ItabDescriptor table{};
    KELDOR_ShmDescriptor memory{};
    ExecuteModifyParamData_v0_0 params{};
    std::vector<unsigned char> chunk;
    std::unique_ptr<Writer> writer;
};

TEST_F(VersionedItabWriterTest, ChunksOfTenTenAndFiveLeaveTwentyFiveRowsAndCounts) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w1 (a INT, b NVARCHAR(10))"));
    Writer& w = makeWriter("INSERT INTO itab_w1 VALUES (?, ?)");
    clearLog();
    const struct {
        int first;
        std::uint32_t count;
        bool last;
    } chunks[] = {{0, 10, false}, {10, 10, false}, {20, 5, true}};
    for (const auto& c : chunks) {
        fillChunk(c.first, c.count, c.last);
        ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    }
    EXPECT_EQ(25u, statement->rowStatusCount());
    EXPECT_EQ(25, statement->rowsAffectedCount());
    EXPECT_FALSE(w.isInitialRequest());
    ASSERT_EQ(KELDOR_OK, connection.commit());
    const auto stored = sqlite("SELECT COUNT(*), MIN(a), MAX(a), MAX(b) FROM itab_w1");
    ASSERT_EQ(1u, stored.size());
    EXPECT_EQ((std::vector<std::string>{"25", "0", "24", "w9"}), stored[0]);

    const std::string requests = log();
    EXPECT_EQ(1u, occurrences(requests, "\"message_type\": 78,"));
    EXPECT_EQ(2u, occurrences(requests, "\"message_type\": 80,"));
    const std::string first = lastEntryWith(requests, "\"message_type\": 78,");
    for (const char* kind : {"\"kind\": 10,", "\"kind\": 60,", "\"kind\": 56,"})
        EXPECT_EQ(1u, occurrences(first, kind)) << kind << first;
    const std::string next = lastEntryWith(requests, "\"message_type\": 80,");
    EXPECT_EQ(0u, occurrences(next, "\"kind\": 60,")) << next;
    EXPECT_EQ(1u, occurrences(next, "\"kind\": 56,")) << next;
}

// A chunk the writer refuses is never sent: its rows are not counted in the
// table's batch, so the same chunk sent again after the caller mended it
// counts once.
TEST_F(VersionedItabWriterTest, ARefusedChunkDoesNotCountItsRows) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w4 (a INT, b NVARCHAR(10))"));
    Writer& w = makeWriter("INSERT INTO itab_w4 VALUES (?, ?)");
    fillChunk(0, 10, false);
    ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    fillChunk(10, 10, false);
    FdaChunkHeader_v0_0 header;
    std::memcpy(&header, chunk.data(), sizeof header);
    header.table_seg_size += 1;  // one byte past the chunk's memory
    std::memcpy(chunk.data(), &header, sizeof header);
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, w.write());
    EXPECT_EQ(-10688, error()) << errorTexts();
    EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 80,"));
    fillChunk(10, 10, false);
    ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    fillChunk(20, 5, true);
    ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    EXPECT_EQ(25u, statement->rowStatusCount());
    EXPECT_EQ(25, statement->rowsAffectedCount());
    ASSERT_EQ(KELDOR_OK, connection.commit());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"25", "0", "24"}}),
              sqlite("SELECT COUNT(*), MIN(a), MAX(a) FROM itab_w4"));
}

// The first chunk's exchange is lost with its session; the application
// writes it again, and the writer opens the table on the new session. The
// lost attempt counts no rows: the server confirms exactly the rows it got.
TEST_F(VersionedItabWriterTest, AChunkWrittenAgainAfterALostExchangeCountsOnce) {
    disconnect();
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}})) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w6 (a INT, b NVARCHAR(10))"));
    Writer& w = makeWriter("INSERT INTO itab_w6 VALUES (?, ?)");
    fillChunk(0, 10, false);
    faultNext("close_after_read", 78);
    EXPECT_EQ(KELDOR_NOT_OK, w.write());
    EXPECT_TRUE(w.isInitialRequest());
    ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    fillChunk(10, 5, true);
    ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    EXPECT_EQ(15u, statement->rowStatusCount());
    EXPECT_EQ(15, statement->rowsAffectedCount());
    ASSERT_EQ(KELDOR_OK, connection.commit());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"15", "0", "14"}}),
              sqlite("SELECT COUNT(*), MIN(a), MAX(a) FROM itab_w6"));
}

TEST_F(VersionedItabWriterTest, AHeaderGivenApartIsSentWithItsData) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w2 (a INT, b NVARCHAR(10))"));
    Writer& w = makeWriter("INSERT INTO itab_w2 VALUES (?, ?)");
    fillChunk(100, 7, true);
    FdaChunkHeader_v0_0 header;
    std::memcpy(&header, chunk.data(), sizeof header);
    header.table_seg_offset = 0;  // the data below has no header in front
    std::vector<unsigned char> rows(chunk.begin() + sizeof header, chunk.end());
    KELDOR_ShmDescriptor data{-1, rows.data(), 0, rows.size(), 0};
    KELDOR_ShmDescriptor* const named = params.shm_descr;
    ASSERT_EQ(KELDOR_OK, w.write(data, header)) << errorTexts();
    EXPECT_EQ(named, params.shm_descr) << "the parameter data names its own descriptor again";
    EXPECT_EQ(7, statement->rowsAffectedCount());
    ASSERT_EQ(KELDOR_OK, connection.commit());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"7", "106"}}), sqlite("SELECT COUNT(*), MAX(a) FROM itab_w2"));
}

// Whichever allocation fails while a header given apart is sent, the
// parameter data names its own descriptor again and the joined copy of
// header and data is freed.
TEST_F(VersionedItabWriterTest, AHeaderGivenApartLeavesNothingBehindAtEveryAllocation) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w_faults (a INT, b NVARCHAR(10))"));
    FaultAllocator faults;
    ConnectingTestBed bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    ASSERT_EQ(KELDOR_OK, bed.connectTo(s_server->ports[0], User, Password)) << bed.errorText();
    {
        KELDOR::PreparedStatement faulty(bed.connection);
        const std::string sql = "INSERT INTO itab_w_faults VALUES (?, ?)";
        ASSERT_EQ(KELDOR_OK, faulty.prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii))
            << textsOf(faulty);
        Writer w(faulty, &params, false);
        fillChunk(1, 3, true);
        FdaChunkHeader_v0_0 header;
        std::memcpy(&header, chunk.data(), sizeof header);
        header.table_seg_offset = 0;
        std::vector<unsigned char> rows(chunk.begin() + sizeof header, chunk.end());
        KELDOR_ShmDescriptor data{-1, rows.data(), 0, rows.size(), 0};
        KELDOR_ShmDescriptor* const named = params.shm_descr;
        const std::size_t points = sweepAllocationFailures(faults, [&] {
            try {
                w.write(data, header);
            } catch (const ubxc::bad_alloc&) {
            }
            EXPECT_EQ(named, params.shm_descr);
        });
        EXPECT_GT(points, 1u);
    }
    bed.connection.close(false, false, false);
}

// A chunk that is not the table's last leaves no row statuses. An ordinary
// execution of the statement afterwards still runs its one bound row and
// records that row's status, whichever way it is started.
TEST_F(VersionedItabWriterTest, AnExecutionAfterAnOpenTableRunsItsRow) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w5 (a INT, b NVARCHAR(10))"));
    const struct {
        const char* how;
        std::function<KELDOR_Retcode()> execute;
    } cases[] = {
        {"single execution", [this] { return statement->execute(); }},
        {"through the batch selector", [this] { return statement->executeBatchSelector(); }},
    };
    int key = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        writer.reset();
        Writer& w = makeWriter("INSERT INTO itab_w5 VALUES (?, ?)");
        fillChunk(0, 3, false);
        ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
        EXPECT_EQ(0u, statement->rowStatusCount());
        const std::string text = "x";
        KELDOR_Length length = 1;
        ++key;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, text.data(), &length, 1));
        ASSERT_EQ(KELDOR_OK, c.execute()) << errorTexts();
        ASSERT_EQ(1, statement->getRowArraySize());
        EXPECT_EQ(1, statement->getRowStatus()[0]);
        ASSERT_EQ(KELDOR_OK, connection.commit());
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"1"}}),
                  sqlite("SELECT COUNT(*) FROM itab_w5 WHERE a = " + std::to_string(key)));
    }
}

// The parts the connection adds to every request (here a client info that
// is due) fit beside the writer's own, whichever way the chunk is written
// and however large it is.
TEST_F(VersionedItabWriterTest, AWriteCarriesTheClientInfoThatIsDue) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w7 (a INT, b NVARCHAR(10))"));
    const struct Case {
        const char* name;
        std::uint32_t rows;  // 50000 rows take more than the packet size
        bool sharedMemoryLayout;
    } cases[] = {{"small chunk", 3, false},
                 {"small chunk, shared-memory layout", 3, true},
                 {"chunk beyond the packet size", 50000, false},
                 {"chunk beyond the packet size, shared-memory layout", 50000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const KELDOR_Retcode emptied = run("DELETE FROM itab_w7");
        ASSERT_TRUE(emptied == KELDOR_OK || emptied == KELDOR_NO_DATA_FOUND) << emptied;
        Writer& w = makeWriter("INSERT INTO itab_w7 VALUES (?, ?)");
        fillChunk(0, c.rows, true);
        const std::string application(2000, 'c');
        connection.getClientInfo()->setProperty("APPLICATION", application.c_str(),
                                                KELDOR_StringEncodingType::Ascii);
        clearLog();
        ASSERT_EQ(KELDOR_OK, c.sharedMemoryLayout ? w.write(memory) : w.write()) << errorTexts();
        EXPECT_EQ(static_cast<long long>(c.rows), statement->rowsAffectedCount());
        const std::string execute = lastEntryWith(log(), "\"message_type\": 78,");
        EXPECT_EQ(1u, occurrences(execute, "\"kind\": 57,")) << execute.substr(0, 2000);
        ASSERT_EQ(KELDOR_OK, connection.commit());
        EXPECT_EQ((std::vector<std::vector<std::string>>{{std::to_string(c.rows)}}),
                  sqlite("SELECT COUNT(*) FROM itab_w7"));
        writer.reset();
    }
}

// The call trace of a write through a shared-memory descriptor names the
// descriptor and each field of the chunk header it finds there.
TEST_F(VersionedItabWriterTest, TheCallTraceOfASharedMemoryWriteNamesTheChunkHeader) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w9 (a INT, b NVARCHAR(10))"));
    Writer& w = makeWriter("INSERT INTO itab_w9 VALUES (?, ?)");
    fillChunk(0, 3, true);
    FdaChunkHeader_v0_0 h;
    std::memcpy(&h, chunk.data(), sizeof h);
    TraceCapture trace(runtime);
    trace.start("d:a");
    ASSERT_EQ(KELDOR_OK, w.write(memory)) << errorTexts();
    const std::string text = trace.stop();
    auto line = [](const char* name, auto value) { return std::string(name) + "=" + std::to_string(value) + "\n"; };
    const std::string header =
        line("chunkMetadata.row_cnt", h.row_cnt) + line("chunkMetadata.table_seg_offset", h.table_seg_offset) +
        line("chunkMetadata.table_seg_size", h.table_seg_size) +
        line("chunkMetadata.string_seg_offset", h.string_seg_offset) +
        line("chunkMetadata.string_seg_size", h.string_seg_size) +
        line("chunkMetadata.string_total_size", h.string_total_size) +
        line("chunkMetadata.string_complete", int(h.string_complete)) +
        line("chunkMetadata.box_seg_offset", h.box_seg_offset) + line("chunkMetadata.box_seg_size", h.box_seg_size) +
        line("chunkMetadata.box_complete", int(h.box_complete));
    EXPECT_EQ(3u, h.row_cnt);
    EXPECT_NE(std::string::npos, text.find(">VersionedItabWriter::write_temp\n")) << text;
    EXPECT_NE(std::string::npos, text.find(line("shmDesc.shmSize", memory.shmSize) + header)) << text;
}

// The SQL trace shows each chunk that travels in the message, whichever
// layout carries it: its header fields, then "DATA:" and a dump of the
// chunk up to the end of its last segment.
TEST_F(VersionedItabWriterTest, TheSqlTraceShowsEachChunkItSends) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w10 (a INT, b NVARCHAR(10))"));
    Writer& w = makeWriter("INSERT INTO itab_w10 VALUES (?, ?)");
    TraceCapture trace(runtime);
    trace.start("a");
    fillChunk(0, 2, false);
    ASSERT_EQ(KELDOR_OK, w.write()) << errorTexts();
    fillChunk(2, 1, true);
    ASSERT_EQ(KELDOR_OK, w.write(memory)) << errorTexts();
    const std::string traced = trace.stop();
    EXPECT_EQ(2u, occurrences(traced, "ITAB INPUT CHUNK:\n")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "    ROWCNT:            2    BOX_COMPL: NO     STR_COMPL: NO \n")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "    ROWCNT:            1    BOX_COMPL: YES    STR_COMPL: YES\n")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "    TAB_OFF:          64    TAB_LEN:          48\n")) << traced;
    // The dump follows the header lines and ends with the last row.
    EXPECT_EQ(2u, occurrences(traced, "    BOX_LEN:           0\n        DATA:\n")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "     40|00 00 00 00 77 00 30 00 20 00 ")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "     50|20 00 20 00 20 00 20 00 01 00 00 00 77 00 31 00|")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "     40|02 00 00 00 77 00 32 00 20 00 ")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "     60|")) << traced;
    EXPECT_EQ(0u, occurrences(traced, "     70|")) << "the dumps end with the last segment\n" << traced;
}

TEST_F(VersionedItabWriterTest, RefusalsComeBeforeAnyRequest) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_w3 (a INT, b NVARCHAR(10))"));
    std::int32_t bound = 1;
    const struct Case {
        const char* name;
        const char* sql;
        std::function<KELDOR_Retcode(Writer&)> act;
        int error;
    } cases[] = {
        {"write after close", "INSERT INTO itab_w3 VALUES (?, ?)",
         [](Writer& w) {
             w.close();
             return w.write();
         },
         -10688},
        {"query statement", "SELECT a FROM itab_w3", [](Writer& w) { return w.write(); }, -10603},
        {"first shared-memory write without a table descriptor", "INSERT INTO itab_w3 VALUES (?, ?)",
         [&](Writer& w) {
             params.itab_descr = nullptr;
             const KELDOR_Retcode rc = w.write(memory);
             params.itab_descr = &table;
             return rc;
         },
         -10688},
        {"shared-memory write with bound parameters", "INSERT INTO itab_w3 VALUES (?, ?)",
         [&](Writer& w) {
             EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &bound, nullptr, sizeof bound));
             return w.write(memory);
         },
         -10698},
        {"row segment far beyond the area", "INSERT INTO itab_w3 VALUES (?, ?)",
         [&](Writer& w) {
             setRowSegmentSize(std::uint64_t{1} << 33);
             return w.write();
         },
         -10688},
        {"shared-memory layout, row segment far beyond the area", "INSERT INTO itab_w3 VALUES (?, ?)",
         [&](Writer& w) {
             setRowSegmentSize(std::uint64_t{1} << 33);
             return w.write(memory);
         },
         -10688},
        {"header given apart, an area size whose sum with the header wraps", "INSERT INTO itab_w3 VALUES (?, ?)",
         [&](Writer& w) {
             FdaChunkHeader_v0_0 header;
             std::memcpy(&header, chunk.data(), sizeof header);
             for (std::uint64_t margin : {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{63}}) {
                 KELDOR_ShmDescriptor data{-1, chunk.data(), 0, std::numeric_limits<std::uint64_t>::max() - margin, 0};
                 EXPECT_EQ(KELDOR_NOT_OK, w.write(data, header)) << margin;
                 EXPECT_EQ(-10688, error()) << margin;
             }
             KELDOR_ShmDescriptor data{-1, chunk.data(), 0, std::numeric_limits<std::uint64_t>::max(), 0};
             return w.write(data, header);
         },
         -10688},
        {"an area too large for one request", "INSERT INTO itab_w3 VALUES (?, ?)",
         [&](Writer& w) {
             // Only the sizes are claimed: nothing is read before the
             // request is refused.
             setRowSegmentSize(std::uint64_t{1} << 32);
             memory.shmSize = std::uint64_t{1} << 33;
             return w.write();
         },
         -10901},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fillChunk(0, 2, true);
        Writer& w = makeWriter(c.sql);
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, c.act(w));
        EXPECT_EQ(c.error, error()) << errorTexts();
        EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 78,"));
        writer.reset();
        statement->clearParameters(true, true);
    }
}

}  // namespace
}  // namespace keldor::test
