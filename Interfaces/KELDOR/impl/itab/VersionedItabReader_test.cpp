// The table reader against the loopback test server over SQLite: a large
// read in chunks into ordinary memory, compared with SQLite's rows; the
// requests as the server logs them; the reader's refusals; and hostile
// replies, which fail without writing past the memory area.
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/GuardPageBuffer.hpp"

namespace keldor::test {
namespace {

using KELDOR::VersionedItabReader;
using Communication::Protocol::ChunkMetadata;
using ParamReader = VersionedItabReader<ExecuteReadParamData_v0_0>;

constexpr int Rows = 100000;
constexpr unsigned RowsPerChunk = 5000;
constexpr std::uint8_t TypeText = 0, TypeFloat = 7, TypeInt = 8;

// a INT at 0, c FLOAT at 8, b as 20 UTF-16 units at 16.
const KELDOR_FieldDescriptor readerFields[] = {
    {false, TypeInt, 0, 4, 0, 0},
    {false, TypeFloat, 0, 8, 8, 2},
    {false, TypeText, 0, 40, 16, 1},
};
constexpr std::uint32_t readerLineSize = 56;

std::string utf8OfUtf16(const unsigned char* p, std::size_t bytes) {
    std::string out;
    for (std::size_t i = 0; i + 1 < bytes; i += 2) {
        const unsigned u = p[i] | (p[i + 1] << 8);
        if (u < 0x80) {
            out += static_cast<char>(u);
        } else if (u < 0x800) {
            out += static_cast<char>(0xC0 | (u >> 6));
            out += static_cast<char>(0x80 | (u & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (u >> 12));
            out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (u & 0x3F));
        }
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

class VersionedItabReaderTest : public PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_EQ(KELDOR_OK, connect());
        if (!s_seeded) {
            ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_rows (a INT, b NVARCHAR(20), c DOUBLE)"));
            ASSERT_EQ(KELDOR_OK, run("INSERT INTO itab_rows WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL "
                                     "SELECT i + 1 FROM n WHERE i < " + std::to_string(Rows - 1) +
                                     ") SELECT i, 'r' || i || '\u00e9', i * 0.5 FROM n"));
            ASSERT_EQ(KELDOR_OK, connection.commit());
            s_seeded = true;
        }
        table.lsize = readerLineSize;
        table.flist = readerFields;
        table.fcnt = 3;
    }
    void TearDown() override {
        if (reader != nullptr) delete reader;
        reader = nullptr;
        s_server->control("\"cmd\": \"set\", \"table_fault\": null");
        PreparedExecutionTestBed::TearDown();
    }

    // The parameter data of a reader into area: the table and the area.
    void describeArea(GuardPageBuffer& area) {
        memory.shmId = -1;
        memory.shmPtr = area.data();
        memory.shmOffset = 0;
        memory.shmSize = area.size();
        params.itab_descr = &table;
        params.shm_descr = &memory;
    }
    // A parameter-data reader of the prepared query into area.
    ParamReader& makeReader(GuardPageBuffer& area, const std::string& sql = "SELECT a, b, c FROM itab_rows ORDER BY a") {
        EXPECT_EQ(KELDOR_OK, prepare(sql));
        describeArea(area);
        reader = new ParamReader(*statement, false, false, &params);
        return *reader;
    }
    static ChunkMetadata metadataOf(const GuardPageBuffer& area) {
        ChunkMetadata m;
        std::memcpy(&m, area.data(), sizeof m);
        return m;
    }
    static void appendRows(const GuardPageBuffer& area, std::vector<std::vector<std::string>>& rows) {
        const ChunkMetadata m = metadataOf(area);
        const unsigned char* row = area.data() + m.rowDataOffset;
        for (std::uint32_t i = 0; i < m.rowCount; ++i, row += readerLineSize) {
            std::int32_t a;
            double c;
            std::memcpy(&a, row, 4);
            std::memcpy(&c, row + 8, 8);
            char cText[32];
            {
                const keldor::test::CLocaleScope cLocale;  // SQLite's printf writes "."
                std::snprintf(cText, sizeof cText, "%.1f", c);
            }
            rows.push_back({std::to_string(a), utf8OfUtf16(row + 16, 40), cText});
        }
    }
    int readerError() const { return statement->applicationCheckError().getErrorCode(); }

    inline static bool s_seeded = false;
    KELDOR_ItabDescriptor table{};
    KELDOR_ShmDescriptor memory{};
    ExecuteReadParamData_v0_0 params{};
    ParamReader* reader = nullptr;
};

TEST_F(VersionedItabReaderTest, ReadsAHundredThousandRowsInChunksAsSQLiteHoldsThem) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * RowsPerChunk);
    ParamReader& r = makeReader(area);
    clearLog();
    std::vector<std::vector<std::string>> rows;
    std::vector<KELDOR_Retcode> results;
    for (int reads = 0; reads < 100; ++reads) {
        const KELDOR_Retcode rc = r.read(RowsPerChunk);
        results.push_back(rc);
        if (rc == KELDOR_NO_DATA_FOUND) break;
        ASSERT_TRUE(rc == KELDOR_DATA_TRUNC || rc == KELDOR_OK) << rc << " " << errorTexts();
        appendRows(area, rows);
        EXPECT_EQ(static_cast<std::int64_t>(metadataOf(area).rowCount), statement->rowsAffectedCount());
    }
    const std::size_t chunks = Rows / RowsPerChunk;
    ASSERT_EQ(chunks + 1, results.size());
    EXPECT_EQ(KELDOR_OK, results[chunks - 1]) << "the last chunk with rows";
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, results[chunks]);
    EXPECT_EQ(ParamReader::FINISHED, r.getState());
    EXPECT_EQ(static_cast<std::uint32_t>(Rows), r.getFetchedSize());
    EXPECT_EQ(0, statement->rowsAffectedCount()) << "a read after the end counts no rows";

    const auto expected = sqlite("SELECT a, b, printf('%.1f', c) FROM itab_rows ORDER BY a");
    ASSERT_EQ(expected.size(), rows.size());
    EXPECT_TRUE(expected == rows) << "first row " << rows[0][0] << " " << rows[0][1] << " " << rows[0][2];

    // One execute, then next-chunk requests; none after the end.
    const std::string requests = log();
    EXPECT_EQ(1u, occurrences(requests, "\"message_type\": 78,"));
    EXPECT_EQ(chunks - 1, occurrences(requests, "\"message_type\": 79,"));
    const std::string execute = lastEntryWith(requests, "\"message_type\": 78,");
    for (const char* kind : {"\"kind\": 10,", "\"kind\": 60,", "\"kind\": 45,"})
        EXPECT_EQ(1u, occurrences(execute, kind)) << kind << execute;
    EXPECT_EQ(0u, occurrences(execute, "\"kind\": 32,")) << "no parameters part without parameters";
    EXPECT_LT(execute.find("\"kind\": 10,"), execute.find("\"kind\": 60,"));
    EXPECT_LT(execute.find("\"kind\": 60,"), execute.find("\"kind\": 45,"));
    const std::string next = lastEntryWith(requests, "\"message_type\": 79,");
    EXPECT_EQ(1u, occurrences(next, "\"kind\": 13,")) << next;
    EXPECT_EQ(1u, occurrences(next, "\"kind\": 45,")) << next;
    EXPECT_EQ(0u, occurrences(next, "\"kind\": 51,")) << next;
}

TEST_F(VersionedItabReaderTest, ReadsWithInputParametersUntilTheLastChunk) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
    ParamReader& r = makeReader(area, "SELECT a, b, c FROM itab_rows WHERE a < ? ORDER BY a");
    std::int32_t limit = 10;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &limit, nullptr, sizeof limit));
    clearLog();
    EXPECT_EQ(KELDOR_DATA_TRUNC, r.read(6)) << errorTexts();
    EXPECT_EQ(ParamReader::IN_PROCESS, r.getState());
    EXPECT_EQ(6u, metadataOf(area).rowCount);
    EXPECT_EQ(KELDOR_OK, r.read(6)) << errorTexts() << " the last 4 rows";
    EXPECT_EQ(4u, metadataOf(area).rowCount);
    EXPECT_EQ(ParamReader::FINISHED, r.getState());
    EXPECT_EQ(10u, r.getFetchedSize());
    const std::string execute = lastEntryWith(log(), "\"message_type\": 78,");
    EXPECT_EQ(1u, occurrences(execute, "\"kind\": 32,")) << execute;
    const std::size_t before = occurrences(log(), "\"seq\"");
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, r.read(6));
    EXPECT_EQ(before, occurrences(log(), "\"seq\"")) << "nothing is sent after the end";
}

TEST_F(VersionedItabReaderTest, AnEmptyResultIsAnEmptyLastChunk) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
    ParamReader& r = makeReader(area, "SELECT a, b, c FROM itab_rows WHERE a < 0");
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, r.read(10)) << errorTexts();
    EXPECT_EQ(ParamReader::FINISHED, r.getState());
    EXPECT_EQ(0u, r.getFetchedSize());
    EXPECT_EQ(0, readerError());
}

TEST_F(VersionedItabReaderTest, RefusesWithoutAMemoryAreaBeforeSending) {
    GuardPageBuffer area(4096);
    ParamReader& r = makeReader(area);
    KELDOR_ItabDescriptor descriptorTable = table;
    VersionedItabReader<int> byDescriptor(*statement, descriptorTable, 3, false, false);
    ParamReader noTable(*statement, false, false, nullptr);
    clearLog();

    struct Case {
        const char* name;
        std::function<KELDOR_Retcode()> read;
    } cases[] = {
        {"descriptor reader, client memory", [&] { return byDescriptor.read(5); }},
        {"parameter data dropped by close", [&] {
             r.close();
             return r.read(5);
         }},
        {"no parameter data, shared memory", [&] { return noTable.read(memory, 5); }},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        statement->clearError();
        EXPECT_EQ(KELDOR_NOT_OK, c.read());
        EXPECT_EQ(-10688, readerError());
    }
    EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 78,")) << "no query ran";
    EXPECT_EQ(ParamReader::INITIAL, byDescriptor.getState());
}

// A shared-memory read needs the caller's mapping of the area: without it
// no chunk could be laid, nor its metadata read, neither the first chunk
// nor a later one.
TEST_F(VersionedItabReaderTest, ASharedMemoryReadWithoutItsAreaIsRefusedBeforeSending) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT a, b, c FROM itab_rows ORDER BY a"));
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 5);
    memory.shmId = -1;
    memory.shmPtr = area.data();
    memory.shmSize = area.size();
    KELDOR_ShmDescriptor unmapped = memory;
    unmapped.shmPtr = nullptr;
    VersionedItabReader<int> r(*statement, table, 0, false, false);
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, r.read(unmapped, 5));
    EXPECT_EQ(-10688, readerError());
    EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 78,")) << "no query ran";

    statement->clearError();
    ASSERT_EQ(KELDOR_DATA_TRUNC, r.read(memory, 5)) << errorTexts();
    EXPECT_EQ(KELDOR_NOT_OK, r.read(unmapped, 5));
    EXPECT_EQ(-10688, readerError());
    EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 79,")) << "no chunk was asked for";
    EXPECT_EQ(5u, r.getFetchedSize());
}

// An execute whose exchange fails ran no row: row 0 reads as failed,
// and the rows-affected count stays as it was, on either path.
TEST_F(VersionedItabReaderTest, ALostExecuteFailsRowZeroWithoutCountingIt) {
    const struct {
        const char* name;
        bool sharedMemory;
    } cases[] = {{"client memory", false}, {"shared memory", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
        ParamReader& r = makeReader(area);
        VersionedItabReader<int> byDescriptor(*statement, table, 0, false, false);
        // Above isolation level 1 a lost execute is never sent again.
        KELDOR::ConnectionTesting::setIsolationLevel(connection, 2);
        statement->recordRowStatus(0, 7);
        statement->recordRowsAffected(5);
        faultNext("close_after_read", 78);
        EXPECT_EQ(KELDOR_NOT_OK, c.sharedMemory ? byDescriptor.read(memory, 10) : r.read(10));
        EXPECT_NE(0, readerError());
        EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->getRowStatus()[0]);
        EXPECT_EQ(5, statement->rowsAffectedCount());
        if (!c.sharedMemory) {
            EXPECT_EQ(ParamReader::INITIAL, r.getState());
        }
        delete reader;
        reader = nullptr;
    }
}

// A LOB parameter that fills the execute's packet leaves no room for the
// request metadata: the read fails before sending, and the session, which
// a damaged message would end, stays.
TEST_F(VersionedItabReaderTest, AnExecuteWithoutRoomForItsMetadataIsNotSent) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
    ParamReader& r = makeReader(area, "SELECT a, b, c FROM itab_rows WHERE a < length(?) /* params BLOB */ ORDER BY a");
    const std::string value(1100000, 'w');
    KELDOR_Length length = static_cast<KELDOR_Length>(value.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_BINARY, value.data(), &length, length));
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, r.read(10));
    EXPECT_EQ(-10901, readerError()) << errorTexts();
    EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 78,"));
    EXPECT_EQ(0u, occurrences(log(), "\"event\": \"close\"")) << log();
    EXPECT_TRUE(statement->writeLOBs().empty());
    EXPECT_EQ(KELDOR_OK, run("SELECT 1")) << "the session is still the same";
    EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 65,")) << "no new logon";
}

TEST_F(VersionedItabReaderTest, HostileRepliesFailWithoutWritingPastTheArea) {
    const struct {
        const char* fault;
        int error;
    } cases[] = {
        {"chunk_past_part", -10689},
        {"data_past_area", -10689},
        {"offset_wraps", -10689},
        {"long_run", -10690},
        {"box_over_rows", -10689},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 8);
        ParamReader& r = makeReader(area);
        s_server->control(std::string("\"cmd\": \"set\", \"table_fault\": \"") + c.fault + "\"");
        EXPECT_EQ(KELDOR_NOT_OK, r.read(8));
        EXPECT_EQ(c.error, readerError()) << errorTexts();
        EXPECT_EQ(ParamReader::INITIAL, r.getState());
        r.close();
        delete reader;
        reader = nullptr;
    }
}

// A prepare that failed leaves the statement without parse info: both read
// paths refuse before the server is asked, and the session goes on.
TEST_F(VersionedItabReaderTest, AStatementWithoutAPreparedCommandIsRefused) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 8);
    describeArea(area);
    for (const bool sharedMemoryPath : {false, true}) {
        SCOPED_TRACE(sharedMemoryPath ? "shared memory" : "parameter area");
        ParamReader r(*statement, false, false, &params);
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, sharedMemoryPath ? r.read(memory, 8) : r.read(8));
        EXPECT_EQ(-10210, readerError()) << errorTexts();
        EXPECT_EQ(ParamReader::INITIAL, r.getState());
        EXPECT_EQ(0u, occurrences(log(), ExecuteRequest)) << log();
    }
    EXPECT_EQ(KELDOR_OK, run("SELECT 1"));
}

// The shared-memory handler packs the segments and ignores their offsets:
// the faults that lie in the data still fail inside the area.
TEST_F(VersionedItabReaderTest, HostileRepliesToTheSharedMemoryPathFailInsideTheArea) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT a, b, c FROM itab_rows ORDER BY a"));
    for (const auto& c : {std::pair<const char*, int>{"chunk_past_part", -10689}, {"long_run", -10690}}) {
        SCOPED_TRACE(c.first);
        GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 8);
        memory.shmId = -1;
        memory.shmPtr = area.data();
        memory.shmSize = area.size();
        VersionedItabReader<int> r(*statement, table, 0, false, false);
        s_server->control(std::string("\"cmd\": \"set\", \"table_fault\": \"") + c.first + "\"");
        statement->clearError();
        EXPECT_EQ(KELDOR_NOT_OK, r.read(memory, 8));
        EXPECT_EQ(c.second, readerError()) << errorTexts();
        r.close();
    }
}

TEST_F(VersionedItabReaderTest, AReplyOfAnotherVersionFailsWithoutAnError) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 8);
    ParamReader& r = makeReader(area);
    s_server->control("\"cmd\": \"set\", \"table_fault\": \"version_0_1\"");
    EXPECT_EQ(KELDOR_NOT_OK, r.read(8));
    EXPECT_EQ(0, readerError());
}

// A reply through the connection without its chunk leaves the area as it
// was: the read fails instead of handing on the previous chunk's rows, also
// when the reply says it is the last (its rows would be lost unnoticed).
TEST_F(VersionedItabReaderTest, AReplyWithoutItsChunkFailsTheRead) {
    const struct {
        const char* name;
        bool sharedMemory;
        int readsBefore;  // chunks of 10 rows read before the reply without chunk
    } cases[] = {
        {"a next chunk", false, 1},
        {"the last chunk", false, 2},
        {"a next chunk, shared memory", true, 1},
    };
    const std::string query = "SELECT a, b, c FROM itab_rows WHERE a < 30 ORDER BY a";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
        std::unique_ptr<VersionedItabReader<int>> descriptorReader;
        std::function<KELDOR_Retcode()> read;
        std::function<std::uint32_t()> fetched;
        if (c.sharedMemory) {
            ASSERT_EQ(KELDOR_OK, prepare(query));
            memory.shmId = -1;
            memory.shmPtr = area.data();
            memory.shmOffset = 0;
            memory.shmSize = area.size();
            descriptorReader = std::make_unique<VersionedItabReader<int>>(*statement, table, 0, false, false);
            read = [&] { return descriptorReader->read(memory, 10); };
            fetched = [&] { return descriptorReader->getFetchedSize(); };
        } else {
            ParamReader& r = makeReader(area, query);
            read = [&r] { return r.read(10); };
            fetched = [&r] { return r.getFetchedSize(); };
        }
        for (int i = 0; i < c.readsBefore; ++i) ASSERT_EQ(KELDOR_DATA_TRUNC, read()) << errorTexts();
        faultNext("drop_part", 79, "\"kind\": 56");
        statement->clearError();
        EXPECT_EQ(KELDOR_NOT_OK, read());
        EXPECT_EQ(-10905, readerError()) << errorTexts();
        EXPECT_EQ(10u * c.readsBefore, fetched());
        if (reader != nullptr) {
            EXPECT_EQ(ParamReader::IN_PROCESS, reader->getState());
            reader->close();
            delete reader;
            reader = nullptr;
        }
        if (descriptorReader) descriptorReader->close();
    }
}

// Each reply adds the server's processing time to the reader's total; times
// that would overflow it hold the total at the largest value.
TEST_F(VersionedItabReaderTest, ProcessingTimesHoldAtTheLargestTotal) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
    ParamReader& r = makeReader(area);
    const std::string largest = "\"kind\": 39, \"offset\": 2, \"hex\": \"ffffffffffffff7f\"";
    faultNext("corrupt_part", 78, largest);
    ASSERT_EQ(KELDOR_DATA_TRUNC, r.read(10)) << errorTexts();
    EXPECT_EQ(INT64_MAX, r.getServerProcessingTime());
    faultNext("corrupt_part", 79, largest);
    ASSERT_EQ(KELDOR_DATA_TRUNC, r.read(10)) << errorTexts();
    EXPECT_EQ(INT64_MAX, r.getServerProcessingTime());
    ASSERT_EQ(KELDOR_DATA_TRUNC, r.read(10)) << errorTexts();
    EXPECT_EQ(INT64_MAX, r.getServerProcessingTime());
}

// Replies without rows that do not say they are the last make no progress:
// a few are borne, a run longer than the bound ends the read with the
// invalid-reply error instead of an application reading for ever.
TEST_F(VersionedItabReaderTest, ARunOfChunksWithoutRowsEndsTheRead) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * 10);
    ParamReader& r = makeReader(area);
    ASSERT_EQ(KELDOR_DATA_TRUNC, r.read(10)) << errorTexts();
    // The chunk's header says it holds no rows, boxes or strings.
    const std::string noRows =
        "\"kind\": 56, \"offset\": 8, \"hex\": \"00000000" "0101" "0000" "4800000000000000" "0000000000000000\"";
    for (uint32_t i = 1; i <= ParamReader::MaxChunksWithoutRows; ++i) {
        faultNext("corrupt_part", 79, noRows);
        ASSERT_EQ(KELDOR_DATA_TRUNC, r.read(10)) << i << ": " << errorTexts();
    }
    faultNext("corrupt_part", 79, noRows);
    EXPECT_EQ(KELDOR_NOT_OK, r.read(10));
    EXPECT_EQ(-10905, readerError()) << errorTexts();
}

// The descriptor reader through the shared-memory path, with the chunk in
// the messages: each read lays the segments packed behind the metadata.
TEST_F(VersionedItabReaderTest, DescriptorReaderReadsThroughTheSharedMemoryPath) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT a, b, c FROM itab_rows WHERE a < 12000 ORDER BY a"));
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * RowsPerChunk);
    memory.shmId = -1;
    memory.shmPtr = area.data();
    memory.shmSize = area.size();
    VersionedItabReader<int> r(*statement, table, 0, false, false);
    clearLog();
    std::vector<std::vector<std::string>> rows;
    std::vector<KELDOR_Retcode> results;
    for (KELDOR_Retcode rc = KELDOR_DATA_TRUNC; rc == KELDOR_DATA_TRUNC && results.size() < 10;) {
        rc = r.read(memory, RowsPerChunk);
        results.push_back(rc);
        ASSERT_NE(KELDOR_NOT_OK, rc) << errorTexts();
        appendRows(area, rows);
    }
    EXPECT_EQ((std::vector<KELDOR_Retcode>{KELDOR_DATA_TRUNC, KELDOR_DATA_TRUNC, KELDOR_OK}), results);
    EXPECT_EQ(reinterpret_cast<FdaChunkHeader_v0_0*>(area.data()), r.getResultMetadata());
    EXPECT_EQ(12000u, r.getFetchedSize());
    EXPECT_TRUE(sqlite("SELECT a, b, printf('%.1f', c) FROM itab_rows WHERE a < 12000 ORDER BY a") == rows);
    const std::size_t before = occurrences(log(), "\"seq\"");
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, r.read(memory, RowsPerChunk)) << "the last-row flag ends the read";
    EXPECT_EQ(before, occurrences(log(), "\"seq\""));

    const std::string requests = log();
    const std::string execute = lastEntryWith(requests, "\"message_type\": 78,");
    for (const char* kind : {"\"kind\": 10,", "\"kind\": 51,", "\"kind\": 45,", "\"kind\": 55,"})
        EXPECT_EQ(1u, occurrences(execute, kind)) << kind << execute;
    EXPECT_LT(execute.find("\"kind\": 51,"), execute.find("\"kind\": 45,"));
    EXPECT_LT(execute.find("\"kind\": 45,"), execute.find("\"kind\": 55,"));
    EXPECT_EQ(0u, occurrences(execute, "\"kind\": 60,"));
    EXPECT_EQ(2u, occurrences(requests, "\"message_type\": 79,"));
    const std::string next = lastEntryWith(requests, "\"message_type\": 79,");
    EXPECT_LT(next.find("\"kind\": 13,"), next.find("\"kind\": 51,"));
    EXPECT_LT(next.find("\"kind\": 51,"), next.find("\"kind\": 45,"));
}

// The cursor of a shared-memory read lives on the session that answered
// the execute: closing the reader before the last chunk drops it there,
// for the descriptor reader and for the parameter-data reader alike. After
// the last chunk the server has closed it, and close() asks nothing.
TEST_F(VersionedItabReaderTest, ClosingASharedMemoryReadBeforeItsEndDropsItsCursor) {
    GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * RowsPerChunk);
    const struct Case {
        const char* name;
        bool byDescriptor;
        int reads;
        std::size_t closes;
    } cases[] = {
        {"descriptor reader after two of three chunks", true, 2, 1},
        {"parameter-data reader after one of three chunks", false, 1, 1},
        {"descriptor reader after the last chunk", true, 3, 0},
        {"parameter-data reader after the last chunk", false, 3, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ParamReader& byParams = makeReader(area, "SELECT a, b, c FROM itab_rows WHERE a < 12000 ORDER BY a");
        VersionedItabReader<int> descriptorReader(*statement, table, 0, false, false);
        KELDOR::ItabReader& r = c.byDescriptor ? static_cast<KELDOR::ItabReader&>(descriptorReader) : byParams;
        for (int i = 1; i <= c.reads; ++i)
            ASSERT_EQ(i < 3 ? KELDOR_DATA_TRUNC : KELDOR_OK, r.read(memory, RowsPerChunk)) << errorTexts();
        clearLog();
        r.close();
        const std::string requests = log();
        ASSERT_EQ(c.closes, occurrences(requests, "\"message_type\": 69,")) << requests;
        if (c.closes != 0) {
            EXPECT_EQ(1u, occurrences(lastEntryWith(requests, "\"message_type\": 69,"), "\"kind\": 13,")) << requests;
        }
        EXPECT_EQ(0, error()) << errorTexts();
        delete reader;
        reader = nullptr;
    }
}

// A warning that comes with the first chunk of a read does not lose the
// chunk: it is laid into the area, the warning stays on the statement, and
// the next read asks for the next chunk instead of running the query again.
TEST_F(VersionedItabReaderTest, AWarningWithTheFirstChunkKeepsTheChunk) {
    const std::string query = "SELECT a, b, c FROM itab_rows WHERE a < 12000 ORDER BY a";
    for (const bool sharedMemory : {false, true}) {
        SCOPED_TRACE(sharedMemory ? "shared memory" : "client memory");
        GuardPageBuffer area(sizeof(ChunkMetadata) + readerLineSize * RowsPerChunk);
        ParamReader& r = makeReader(area, query);
        VersionedItabReader<int> byDescriptor(*statement, table, 0, false, false);
        auto read = [&] { return sharedMemory ? byDescriptor.read(memory, RowsPerChunk) : r.read(RowsPerChunk); };
        faultNext("warning_only", 78);
        EXPECT_EQ(KELDOR_DATA_TRUNC, read()) << errorTexts();
        EXPECT_EQ(1000, readerError()) << "the warning is kept";
        std::vector<std::vector<std::string>> rows;
        appendRows(area, rows);
        statement->clearError();
        clearLog();
        EXPECT_EQ(KELDOR_DATA_TRUNC, read()) << errorTexts();
        EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 78,")) << "the query ran once";
        appendRows(area, rows);
        EXPECT_TRUE(sqlite("SELECT a, b, printf('%.1f', c) FROM itab_rows WHERE a < 10000 ORDER BY a") == rows);
        delete reader;
        reader = nullptr;
    }
}

// A System V segment of this process that the server attaches: the chunk
// does not travel in the replies.
class SystemVSegment {
public:
    explicit SystemVSegment(std::size_t size) : m_size(size) {
        m_id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (m_id >= 0) m_address = shmat(m_id, nullptr, 0);
    }
    ~SystemVSegment() {
        if (m_address != reinterpret_cast<void*>(-1) && m_address != nullptr) shmdt(m_address);
        if (m_id >= 0) shmctl(m_id, IPC_RMID, nullptr);
    }
    bool ok() const { return m_id >= 0 && m_address != reinterpret_cast<void*>(-1); }
    int id() const { return m_id; }
    unsigned char* data() const { return static_cast<unsigned char*>(m_address); }
    std::size_t size() const { return m_size; }

private:
    int m_id = -1;
    void* m_address = nullptr;
    std::size_t m_size;
};

// Replies whose chunk header contradicts the rest of the reply, made by
// patching one field of a correct reply: the reply metadata's last-chunk
// flag (part 61, byte 12) or the chunk header in part 56 (row count at 8,
// row data offset and length at 16 and 24, last-row flag at 72). Each fails
// the read with the invalid-reply error and counts no rows, on the three
// ways a chunk arrives: in the reply into client memory, in the reply into
// shared memory, and written into a System V segment by the server.
TEST_F(VersionedItabReaderTest, AChunkThatContradictsItsReplyFailsTheRead) {
    enum class Path { ClientMemory, SharedMemory, Local };
    struct Case {
        const char* name;
        Path path;
        int readsBefore;  // chunks of 10 rows read before the patched reply
        int kind;
        int offset;
        const char* hex;
    };
    const char* elevenRowsAnnounced = "0b000000" "0101" "0000" "4800000000000000" "6802000000000000";
    const Case cases[] = {
        {"reply says last, chunk says more", Path::ClientMemory, 0, 61, 12, "01"},
        {"chunk says last, reply says more", Path::ClientMemory, 0, 56, 72, "01"},
        {"last chunk, reply says more", Path::ClientMemory, 2, 61, 12, "00"},
        {"row count above the rows sent", Path::ClientMemory, 1, 56, 8, "0b000000"},
        {"row count below the rows sent", Path::ClientMemory, 0, 56, 8, "09000000"},
        {"eleven rows announced, ten sent", Path::ClientMemory, 0, 56, 8, elevenRowsAnnounced},
        {"shared memory, reply says last", Path::SharedMemory, 0, 61, 12, "01"},
        {"shared memory, eleven rows announced, ten sent", Path::SharedMemory, 1, 56, 8, elevenRowsAnnounced},
        {"local, reply says last", Path::Local, 0, 61, 12, "01"},
    };
    const std::string query = "SELECT a, b, c FROM itab_rows WHERE a < 30 ORDER BY a";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Room for 12 rows, so an announced eleventh row fits the area.
        const std::size_t size = sizeof(ChunkMetadata) + readerLineSize * 12;
        GuardPageBuffer area(size);
        SystemVSegment segment(size);
        ASSERT_TRUE(segment.ok());
        std::unique_ptr<ParamReader> paramReader;
        std::unique_ptr<VersionedItabReader<int>> descriptorReader;
        std::function<KELDOR_Retcode()> read;
        std::function<std::uint32_t()> fetched;
        if (c.path == Path::ClientMemory) {
            ParamReader& r = makeReader(area, query);
            read = [&r] { return r.read(10); };
            fetched = [&r] { return r.getFetchedSize(); };
        } else {
            ASSERT_EQ(KELDOR_OK, prepare(query));
            memory.shmId = c.path == Path::Local ? segment.id() : -1;
            memory.shmPtr = c.path == Path::Local ? segment.data() : area.data();
            memory.shmOffset = 0;
            memory.shmSize = size;
            if (c.path == Path::Local) {
                params.itab_descr = &table;
                params.shm_descr = &memory;
                paramReader = std::make_unique<ParamReader>(*statement, false, true, &params);
                read = [&] { return paramReader->read(10); };
                fetched = [&] { return paramReader->getFetchedSize(); };
            } else {
                descriptorReader = std::make_unique<VersionedItabReader<int>>(*statement, table, 0, false, false);
                read = [&] { return descriptorReader->read(memory, 10); };
                fetched = [&] { return descriptorReader->getFetchedSize(); };
            }
        }
        for (int i = 0; i < c.readsBefore; ++i) ASSERT_EQ(KELDOR_DATA_TRUNC, read()) << errorTexts();
        faultNext("corrupt_part", c.readsBefore == 0 ? 78 : 79,
                  "\"kind\": " + std::to_string(c.kind) + ", \"offset\": " + std::to_string(c.offset) +
                      ", \"hex\": \"" + c.hex + "\"");
        statement->clearError();
        EXPECT_EQ(KELDOR_NOT_OK, read());
        EXPECT_EQ(-10905, readerError()) << errorTexts();
        EXPECT_EQ(10u * c.readsBefore, fetched());
        if (paramReader) paramReader->close();
        if (descriptorReader) descriptorReader->close();
        if (reader != nullptr) {
            reader->close();
            delete reader;
            reader = nullptr;
        }
    }
}

TEST_F(VersionedItabReaderTest, ALocalReadLeavesTheChunksInASystemVSegment) {
    SystemVSegment segment(sizeof(ChunkMetadata) + readerLineSize * 4000);
    ASSERT_TRUE(segment.ok());
    ASSERT_EQ(KELDOR_OK, prepare("SELECT a, b, c FROM itab_rows WHERE a < 10000 ORDER BY a"));
    memory.shmId = segment.id();
    memory.shmPtr = segment.data();
    memory.shmSize = segment.size();
    params.itab_descr = &table;
    params.shm_descr = &memory;
    ParamReader r(*statement, false, true, &params);
    clearLog();
    std::vector<KELDOR_Retcode> results;
    std::uint32_t rows = 0;
    for (KELDOR_Retcode rc = KELDOR_DATA_TRUNC; rc == KELDOR_DATA_TRUNC && results.size() < 10;) {
        rc = r.read(4000);
        results.push_back(rc);
        ASSERT_NE(KELDOR_NOT_OK, rc) << errorTexts();
        ChunkMetadata m;
        std::memcpy(&m, segment.data(), sizeof m);
        std::int32_t first;
        std::memcpy(&first, segment.data() + m.rowDataOffset, 4);
        EXPECT_EQ(static_cast<std::int32_t>(rows), first);
        rows += m.rowCount;
    }
    EXPECT_EQ((std::vector<KELDOR_Retcode>{KELDOR_DATA_TRUNC, KELDOR_DATA_TRUNC, KELDOR_OK}), results);
    EXPECT_EQ(10000u, r.getFetchedSize());
    EXPECT_EQ(0u, occurrences(log(), "\"kind\": 56,")) << "no chunk travelled";
}

}  // namespace
}  // namespace keldor::test
