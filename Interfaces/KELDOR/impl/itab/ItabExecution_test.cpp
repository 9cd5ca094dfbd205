// The prepared statement's bulk transfer entry against the loopback server:
// the checks of the parameter data and of the field list as tables, and the
// shared-memory read with its result set; without a server, the result reset
// of the bulk objects the statement owns.
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/impl/itab/ResultSetShm.hpp"
#include "Interfaces/KELDOR/impl/itab/VersionedItabReader.hpp"
#include "tests/support/AllocatorOwned.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/GuardPageBuffer.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/new.hpp"

namespace keldor::test {
namespace {

using Communication::Protocol::ChunkMetadata;
using KELDOR::PreparedStatementTesting;

// Runs the bulk transfer entries of a prepared statement against a live server. Each test of this
// fixture prepares a statement, describes the caller's row layout with tableOf and passes it to an
// executeItab overload. It then checks the return code, the error and the reader, writer or result
// set that the statement now holds. The shared-memory tests also read the rows back from a mapped
// area and fetch on through the result set. The reset test at the end needs no server and puts
// counting result objects into the statement instead.
class ItabExecutionTest : public PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_EQ(KELDOR_OK, connect());
        // The table is created once and shared by the later tests. The flag is set only after the
        // commit, because each failing ASSERT above it leaves SetUp early.
        if (!s_seeded) {
            ASSERT_EQ(KELDOR_OK, run("CREATE TABLE itab_entry (i INT, s NVARCHAR(10), t TINYINT)"));
            // The recursion starts at 0 and stops adding once k reaches 99, which gives exactly
            // 100 rows with i from 0 to 99. The chunk tests depend on this count: at 40 rows per
            // fetch they expect chunks of 40, 40 and 20. The value k % 100 stays within TINYINT.
            ASSERT_EQ(KELDOR_OK, run("INSERT INTO itab_entry WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL "
                                     "SELECT k + 1 FROM n WHERE k < 99) SELECT k, 'v' || k, k % 100 FROM n"));
            ASSERT_EQ(KELDOR_OK, connection.commit());
            s_seeded = true;
        }
    }
    // Copies the list into the fixture because the descriptor holds only a pointer to it. One list
    // is kept at a time, so a second call replaces the fields behind every descriptor returned
    // earlier. The row size of 64 is a default that tests with a packed layout overwrite.
    KELDOR_ItabDescriptor tableOf(const std::vector<KELDOR_FieldDescriptor>& f) {
        fields = f;
        KELDOR_ItabDescriptor t{};
        t.lsize = 64;
        t.flist = fields.data();
        t.fcnt = static_cast<std::uint16_t>(fields.size());
        return t;
    }

    // Static because googletest builds a new fixture object for each test, and a plain member
    // would start at false every time.
    inline static bool s_seeded = false;
    // Backing store of the flist pointer that tableOf hands out; it has to outlive each call that
    // is given such a descriptor.
    std::vector<KELDOR_FieldDescriptor> fields;
};

TEST_F(ItabExecutionTest, EntryChecksRefuseWithTheirErrors) {
    // The values are, in order: box flag, type, decimals, field size, offset in the row, and
    // column position counted from 0. This one is a 4-byte integer at offset 0 that takes column
    // 0. A position of -1 marks an initial field, which no column fills.
    const KELDOR_FieldDescriptor intField{false, 8, 0, 4, 0, 0};
    // Each row breaks one rule and names the error number and a part of the text that identifies
    // the culprit. In the ambiguous case both fields name column 0, so the text holds "(0)". In
    // the text column case the second field is at fault, so it holds "(1)".
    const struct Case {
        const char* name;
        const char* sql;
        Communication::Protocol::VersionId version;
        std::vector<KELDOR_FieldDescriptor> fields;
        int error;
        const char* text;  // part of the error text
    } cases[] = {
        {"version 0.1", "SELECT i, s FROM itab_entry", {0, 1}, {intField}, -10699, "major=0, minor=1"},
        {"version 1.0", "SELECT i, s FROM itab_entry", {1, 0}, {intField}, -10699, "major=1, minor=0"},
        {"delete", "DELETE FROM itab_entry WHERE i < 0", {0, 0}, {}, -10696, "(4)"},
        {"ambiguous column", "SELECT i, s FROM itab_entry", {0, 0}, {intField, {false, 8, 0, 4, 4, 0}}, -10691,
         "(0)"},
        {"integer field onto text", "SELECT i, s FROM itab_entry", {0, 0}, {intField, {false, 8, 0, 4, 8, 1}},
         -10692, "of target field (1)"},
        {"type 8 onto TINYINT", "SELECT t FROM itab_entry", {0, 0}, {{false, 8, 0, 4, 0, 0}}, -10692, "(0)"},
        {"initial field of type 5", "SELECT i FROM itab_entry", {0, 0}, {{false, 5, 0, 8, 0, -1}}, -10694,
         "TYPTABH"},
        {"initial field in an insert", "INSERT INTO itab_entry VALUES (?, ?, ?)", {0, 0},
         {intField, {false, 0, 0, 20, 8, -1}}, -10697, "(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(KELDOR_OK, prepare(c.sql)) << errorTexts();
        KELDOR_ItabDescriptor table = tableOf(c.fields);
        // An empty memory descriptor is enough here, since every case is expected to fail on the
        // version, the statement or the field list.
        KELDOR_ShmDescriptor memory{};
        ExecuteReadParamData_v0_0 params{c.version, &table, &memory};
        EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(&params, false));
        EXPECT_EQ(c.error, error());
        EXPECT_NE(std::string::npos, errorText().find(c.text)) << errorTexts();
    }
    // Drops the error of the last table case, so that the number checked below can only come from
    // the call with null parameter data.
    statement->clearError();
    EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(nullptr, false));
    EXPECT_EQ(-10305, error());
}

TEST_F(ItabExecutionTest, FieldListsThatPassBuildAReader) {
    // These lists are unusual but valid. Type 10 with size 1 fits TINYINT where type 8 is refused,
    // an initial field of type 0 may stand beside real columns, and a field may name column 7
    // although the query returns a single column.
    const struct Case {
        const char* sql;
        std::vector<KELDOR_FieldDescriptor> fields;
        bool descriptorOnly;
    } cases[] = {
        {"SELECT t FROM itab_entry", {{false, 10, 0, 1, 0, 0}}, false},
        {"SELECT i, s FROM itab_entry", {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 8, 1}, {false, 0, 0, 4, 28, -1}},
         true},
        {"SELECT i FROM itab_entry", {{false, 8, 0, 4, 0, 0}, {false, 8, 0, 4, 4, 7}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(KELDOR_OK, prepare(c.sql)) << errorTexts();
        KELDOR_ItabDescriptor table = tableOf(c.fields);
        KELDOR_ShmDescriptor memory{};
        ExecuteReadParamData_v0_0 params{{0, 0}, &table, &memory};
        // Passing the table itself selects the overload without parameter data, and passing a
        // pointer selects the versioned entry. Both have to accept a good list and leave a reader
        // in the statement.
        EXPECT_EQ(KELDOR_OK, c.descriptorOnly ? statement->executeItab(table, false)
                                              : statement->executeItab(&params, false))
            << errorTexts();
        EXPECT_NE(nullptr, statement->getItabReader());
    }
    // The descriptor-only overload has to refuse a DELETE as well, with the same error that the
    // versioned entry gives.
    ASSERT_EQ(KELDOR_OK, prepare("DELETE FROM itab_entry WHERE i < 0"));
    KELDOR_ItabDescriptor table = tableOf({});
    EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(table, false));
    EXPECT_EQ(-10696, error());
}

TEST_F(ItabExecutionTest, InsertsAndUpdatesBuildAWriter) {
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}});
    KELDOR_ShmDescriptor memory{};
    ExecuteModifyParamData_v0_0 params{{0, 0}, &table, &memory};
    // One statement object is prepared twice, so the second pass also shows that a writer can be
    // built where an earlier one existed. The update's condition matches no seeded row, as i is
    // never negative there.
    for (const char* sql : {"INSERT INTO itab_entry (i) VALUES (?)", "UPDATE itab_entry SET i = ? WHERE i < 0"}) {
        SCOPED_TRACE(sql);
        ASSERT_EQ(KELDOR_OK, prepare(sql)) << errorTexts();
        EXPECT_EQ(KELDOR_OK, statement->executeItab(&params, true)) << errorTexts();
        EXPECT_NE(nullptr, statement->getItabWriter());
        // A statement holds the object for its own direction only: a modification has a writer and
        // no reader.
        EXPECT_EQ(nullptr, statement->getItabReader());
        // The descriptor-only entry's writer names no memory of its own.
        EXPECT_EQ(KELDOR_OK, statement->executeInsertItab(table, true)) << errorTexts();
        // The statement keeps the address of the caller's descriptor here and not a copy of it, so
        // the caller's table has to stay alive while the writer uses it.
        EXPECT_EQ(&table, PreparedStatementTesting::itabModifyParams(*statement).itab_descr);
        EXPECT_EQ(nullptr, PreparedStatementTesting::itabModifyParams(*statement).shm_descr);
    }
}

// The SQL trace of the versioned entry shows the parameter data it was
// given and the caller's field list, for a read and for a write.
TEST_F(ItabExecutionTest, TheSqlTraceShowsTheParameterDataAndTheFieldList) {
    // The second field has a value other than zero or false in the box, decimals, size, offset and
    // position columns, so a swapped or dropped column in the trace would show.
    const std::vector<KELDOR_FieldDescriptor> list{{false, 8, 0, 4, 0, 0}, {true, 0, 2, 20, 8, 1}};
    const struct Case {
        const char* sql;
        bool modify;
    } cases[] = {
        {"SELECT i, s FROM itab_entry", false},
        {"INSERT INTO itab_entry (i, s) VALUES (?, ?)", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(KELDOR_OK, prepare(c.sql)) << errorTexts();
        KELDOR_ItabDescriptor table = tableOf(list);
        table.initial_sref = 0x2a;
        KELDOR_ShmDescriptor memory{17, nullptr, 8, 4096, 3};
        ExecuteReadParamData_v0_0 read{{0, 0}, &table, &memory};
        ExecuteModifyParamData_v0_0 modify{{0, 0}, &table, &memory};
        // The trace is started after the prepare and stopped before the return code is asserted.
        // It therefore covers the bulk call alone, and its text is at hand for the failure
        // messages.
        TraceCapture trace(runtime);
        trace.start("a");
        const KELDOR_Retcode rc =
            c.modify ? statement->executeItab(&modify, false) : statement->executeItab(&read, false);
        const std::string traced = trace.stop();
        ASSERT_EQ(KELDOR_OK, rc) << errorTexts();
        // The match stops before the pointer's value and the next one resumes after it, so the
        // test does not depend on how a null pointer is printed.
        EXPECT_NE(std::string::npos, traced.find("FDA VERSION: 0.0\nSHM_DESC(shmId=17, shmPtr=")) << traced;
        EXPECT_NE(std::string::npos, traced.find(", shmOffset=8, shmSize=4096, shmInstanceId=3)\n")) << traced;
        // The INDEX column counts fields from 1 while COL_POS counts from 0, so the field with
        // index 2 shows position 1.
        EXPECT_NE(std::string::npos,
                  traced.find("FDA ITAB DESCRIPTOR:\nITAB(lsize=64, bsize=0, initial_bref=0x0, initial_sref=0x2a, "
                              "initial_xsref=0x0, fcnt=2)\nINDEX IS_BOX QUIB_TYPE         DEC   FSIZE  OFFSET COL_POS\n"
                              "1     FALSE  TYPINT            0     4      0      0      \n"
                              "2     TRUE   TYPC              2     20     8      1      \n"))
            << traced;
    }
}

TEST_F(ItabExecutionTest, SharedMemoryReadCreatesTheResultSetAndFetchesOn) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT i, s FROM itab_entry ORDER BY i"));
    // The integer takes bytes 0 to 3 and the text bytes 4 to 23, so the rows are packed at 24
    // bytes, which is the lsize set below.
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    table.lsize = 24;
    // Room for the metadata and exactly one full chunk of 24 * 40 = 960 bytes. A write beyond the
    // chunk would hit the inaccessible page.
    GuardPageBuffer area(sizeof(ChunkMetadata) + 24 * 40);
    // The caller passes instance id 7 both times. The statement's copy of the descriptor keeps 7
    // for memory id 999 but has to show 99 for id 1000.
    for (const int shmId : {999, 1000}) {
        SCOPED_TRACE(shmId);
        KELDOR_ShmDescriptor memory{shmId, area.data(), 0, area.size(), 7};
        // KELDOR_DATA_TRUNC is the success code while rows remain: the execute itself reads rows 0
        // to 39, and 60 are still to come.
        ASSERT_EQ(KELDOR_DATA_TRUNC, statement->executeItab(memory, table, 40, false)) << errorTexts();
        EXPECT_EQ(shmId == 999 ? 7 : 99, PreparedStatementTesting::itabShmCopy(*statement).shmInstanceId);
        KELDOR::ResultSetShm* rs = statement->getResultSetShm();
        ASSERT_NE(nullptr, rs);
        EXPECT_EQ(40u, rs->getFetchedSize());
        EXPECT_TRUE(rs->hasNextChunk());
        EXPECT_EQ(KELDOR_DATA_TRUNC, rs->fetchNextChunk(memory, 40, false)) << errorTexts();
        EXPECT_EQ(KELDOR_OK, rs->fetchNextChunk(memory, 40, false)) << errorTexts();
        // Rows start right behind the metadata and column i is at offset 0 of a row. After chunks
        // starting at 0 and 40, the third starts at 80 and holds the remaining 100 - 80 = 20 rows.
        std::int32_t first;
        std::memcpy(&first, area.data() + sizeof(ChunkMetadata), 4);
        EXPECT_EQ(80, first);
        EXPECT_EQ(20u, rs->getResultMetadata()->rowCount);
        EXPECT_FALSE(rs->hasNextChunk());
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->fetchNextChunk(memory, 40, false));
        EXPECT_EQ(40u, rs->getFetchedSize()) << "the first chunk's count stays";
    }
}

// The chunks of a shared-memory read are laid into the area of its
// execution: a fetch that names another extent (a smaller size, an offset
// that puts the metadata beside the chunk, another mapping) is refused and
// keeps the metadata where the chunks are; the right one reads on.
TEST_F(ItabExecutionTest, AFetchIntoAnotherAreaThanTheExecutionsIsRefused) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT i, s FROM itab_entry ORDER BY i"));
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    table.lsize = 24;
    GuardPageBuffer area(sizeof(ChunkMetadata) + 24 * 40);
    // It has the same size as the first area, so only the address can be the reason for the
    // refusal.
    GuardPageBuffer other(area.size());
    const KELDOR_ShmDescriptor memory{999, area.data(), 0, area.size(), 7};
    // The call takes its descriptor by non-const reference. Working on a copy keeps the original
    // values for the last fetch, which has to name the same extent.
    KELDOR_ShmDescriptor executed = memory;
    ASSERT_EQ(KELDOR_DATA_TRUNC, statement->executeItab(executed, table, 40, false)) << errorTexts();
    KELDOR::ResultSetShm* rs = statement->getResultSetShm();
    ASSERT_NE(nullptr, rs);
    const struct {
        const char* name;
        // The offset case also shortens the size by 8, so the extent still ends inside the mapping
        // and only its start is wrong.
        KELDOR_ShmDescriptor given;
    } cases[] = {
        {"only the metadata", {999, area.data(), 0, sizeof(ChunkMetadata), 7}},
        {"one byte short", {999, area.data(), 0, area.size() - 1, 7}},
        {"offset 8", {999, area.data(), 8, area.size() - 8, 7}},
        {"another mapping", {999, other.data(), 0, other.size(), 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KELDOR_ShmDescriptor given = c.given;
        EXPECT_EQ(KELDOR_NOT_OK, rs->fetchNextChunk(given, 40, false));
        EXPECT_EQ(-10688, error()) << errorTexts();
        EXPECT_EQ(static_cast<void*>(area.data()), static_cast<void*>(rs->getResultMetadata()));
    }
    KELDOR_ShmDescriptor same = memory;
    // A refusal must not use up a chunk. After four refused fetches this one still delivers the
    // second chunk, rows 40 to 79, and reports that more follow.
    EXPECT_EQ(KELDOR_DATA_TRUNC, rs->fetchNextChunk(same, 40, false)) << errorTexts();
    std::int32_t first;
    std::memcpy(&first, area.data() + sizeof(ChunkMetadata), 4);
    EXPECT_EQ(40, first) << "the refused fetches read no chunk";
}

// A shared-memory read without a mapped area reads nothing, and its result
// set points at no metadata, wherever the descriptor's offset points.
TEST_F(ItabExecutionTest, SharedMemoryReadWithoutAnAreaReadsNothing) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT i, s FROM itab_entry ORDER BY i"));
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    table.lsize = 24;
    // With offset 4096 the sum of a null base and the offset is no longer null, so a check of the
    // sum alone would let this descriptor through.
    for (const std::uint64_t offset : {0u, 4096u}) {
        SCOPED_TRACE(offset);
        KELDOR_ShmDescriptor memory{999, nullptr, offset, sizeof(ChunkMetadata) + 24 * 40, 7};
        // Empties the log so that the count below covers only this pass and not the prepare or the
        // pass before.
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(memory, table, 40, false));
        EXPECT_EQ(-10688, error()) << errorTexts();
        EXPECT_EQ(0u, occurrences(log(), "\"message_type\": 78,")) << "no query ran";
        KELDOR::ResultSetShm* rs = statement->getResultSetShm();
        // The result set exists even though the read failed, so callers can reach it and its
        // accessors have to cope with having no metadata.
        ASSERT_NE(nullptr, rs);
        EXPECT_EQ(nullptr, rs->getResultMetadata());
        EXPECT_EQ(0u, rs->getFetchedSize());
        EXPECT_EQ(KELDOR_NOT_OK, rs->fetchNextChunk(memory, 40, false));
        EXPECT_EQ(nullptr, rs->getResultMetadata());
    }
}

// An area too small for the chunk metadata is refused by the read; the
// result set then reads no metadata from it, at creation or after a fetch,
// and hands out none (each area ends at an inaccessible page).
TEST_F(ItabExecutionTest, SharedMemoryReadIntoAnAreaTooSmallForTheMetadataReadsNone) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT i, s FROM itab_entry ORDER BY i"));
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    table.lsize = 24;
    // Covers an empty area, one that ends within the first bytes, and one that is a single byte
    // short of the metadata.
    for (const std::size_t size : {std::size_t(0), std::size_t(2), sizeof(ChunkMetadata) - 1}) {
        SCOPED_TRACE(size);
        GuardPageBuffer area(size);
        KELDOR_ShmDescriptor memory{999, area.data(), 0, size, 7};
        EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(memory, table, 40, false));
        KELDOR::ResultSetShm* rs = statement->getResultSetShm();
        ASSERT_NE(nullptr, rs);
        EXPECT_EQ(nullptr, rs->getResultMetadata());
        EXPECT_EQ(0u, rs->getFetchedSize());
        // The return code does not matter here; what counts is that the fetch neither touches the
        // inaccessible page nor makes metadata appear.
        rs->fetchNextChunk(memory, 40, false);
        EXPECT_EQ(nullptr, rs->getResultMetadata());
    }
}

// A read that the area cannot take leaves no cursor open on the server,
// however often the caller asks for the next chunk.
TEST_F(ItabExecutionTest, AReadTheAreaCannotTakeLeavesNoCursorOpen) {
    ASSERT_EQ(KELDOR_OK, prepare("SELECT i, s FROM itab_entry ORDER BY i"));
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    table.lsize = 24;
    // The server's count is compared with its own earlier value and not with 0, so cursors that
    // were already open do not disturb the check.
    const long before = memberValue(s_server->control("\"cmd\": \"counters\""), "open_cursors");
    GuardPageBuffer area(sizeof(ChunkMetadata) - 1);
    KELDOR_ShmDescriptor memory{999, area.data(), 0, area.size(), 7};
    EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(memory, table, 40, false));
    KELDOR::ResultSetShm* rs = statement->getResultSetShm();
    ASSERT_NE(nullptr, rs);
    // Asks twice because each failed fetch is a new chance to leave a cursor behind.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(KELDOR_NOT_OK, rs->fetchNextChunk(memory, 40, false));
    rs->close();
    EXPECT_EQ(before, memberValue(s_server->control("\"cmd\": \"counters\""), "open_cursors"));
}

// The shared-memory read reads: an insert or update has no reader to read
// its first chunk with, before a read on the statement and after one.
TEST_F(ItabExecutionTest, SharedMemoryReadRefusesAModifyStatement) {
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    table.lsize = 24;
    GuardPageBuffer area(sizeof(ChunkMetadata) + 24 * 40);
    KELDOR_ShmDescriptor memory{999, area.data(), 0, area.size(), 7};
    // The second pass first leaves a reader and a result set from a query in the statement.
    // Preparing the insert must not let the shared-memory read pick up either of them.
    for (const bool readBefore : {false, true}) {
        SCOPED_TRACE(readBefore);
        if (readBefore) {
            ASSERT_EQ(KELDOR_OK, prepare("SELECT i, s FROM itab_entry ORDER BY i")) << errorTexts();
            ASSERT_EQ(KELDOR_DATA_TRUNC, statement->executeItab(memory, table, 40, false)) << errorTexts();
        }
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO itab_entry (i, s) VALUES (?, ?)")) << errorTexts();
        EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(memory, table, 40, false));
        EXPECT_EQ(-10696, error()) << errorTexts();
        // The number in the text depends on the kind of statement: "(2)" for this INSERT, against
        // "(4)" for the DELETE in the table of refusals.
        EXPECT_NE(std::string::npos, errorText().find("(2)")) << errorTexts();
        EXPECT_EQ(nullptr, statement->getResultSetShm());
    }
}

// Whichever allocation fails while an entry builds its reader or writer,
// nothing it allocated stays behind.
TEST_F(ItabExecutionTest, BuildingAReaderOrWriterLeavesNothingBehindAtEveryAllocation) {
    FaultAllocator faults;
    // A test bed and connection of its own, so that the failing allocator serves only the objects
    // under test and not the fixture's statement.
    ConnectingTestBed bed(faults);
    ASSERT_TRUE(bed.ok) << bed.errorText();
    ASSERT_EQ(KELDOR_OK, bed.connectTo(s_server->ports[0], User, Password)) << bed.errorText();
    KELDOR_ItabDescriptor table = tableOf({{false, 8, 0, 4, 0, 0}});
    KELDOR_ShmDescriptor memory{};
    ExecuteReadParamData_v0_0 read{{0, 0}, &table, &memory};
    ExecuteModifyParamData_v0_0 modify{{0, 0}, &table, &memory};
    const struct Case {
        const char* sql;
        void* params;
    } cases[] = {{"SELECT i FROM itab_entry", &read}, {"INSERT INTO itab_entry (i) VALUES (?)", &modify}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        KELDOR::PreparedStatement faulty(bed.connection);
        // Prepared before the sweep starts, so the failures strike the building of the reader or
        // writer and not the prepare.
        ASSERT_EQ(KELDOR_OK, faulty.prepare(c.sql, static_cast<KELDOR_Length>(std::strlen(c.sql)), Ascii))
            << faulty.applicationCheckError().getErrorText();
        for (const bool descriptorOnly : {false, true}) {
            SCOPED_TRACE(descriptorOnly ? "descriptor only" : "parameter data");
            // The sweep runs the body repeatedly with failing allocations. A result above 0 proves
            // that the body allocated something, as otherwise the test would pass without checking
            // anything.
            const std::size_t points = sweepAllocationFailures(faults, [&] {
                try {
                    if (descriptorOnly) faulty.executeItab(table, false);
                    else faulty.executeItab(c.params, false);
                } catch (const ubxc::bad_alloc&) {
                }
                // Releases what the attempt left in the statement, whether it succeeded or failed,
                // so that anything still allocated afterwards is a leak and the next attempt
                // starts from the same state.
                faulty.resetResults(true, true);
            });
            EXPECT_GT(points, 0u);
        }
    }
    // The shared-memory read also reads its first chunk and builds its
    // result set.
    KELDOR::PreparedStatement faulty(bed.connection);
    const std::string sql = "SELECT i, s FROM itab_entry ORDER BY i";
    ASSERT_EQ(KELDOR_OK, faulty.prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii));
    // This call replaces the fixture's field list, so the earlier table descriptor must not be
    // used from here on.
    KELDOR_ItabDescriptor rows = tableOf({{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}});
    rows.lsize = 24;
    GuardPageBuffer area(sizeof(ChunkMetadata) + 24 * 40);
    KELDOR_ShmDescriptor shared{999, area.data(), 0, area.size(), 7};
    const std::size_t points = sweepAllocationFailures(faults, [&] {
        try {
            faulty.executeItab(shared, rows, 40, false);
        } catch (const ubxc::bad_alloc&) {
        }
        faulty.resetResults(true, true);
    });
    EXPECT_GT(points, 0u);
    // After all the forced failures the same statement still has to work: it reads the first 40 of
    // 100 rows and reports that more follow.
    EXPECT_EQ(KELDOR_DATA_TRUNC, faulty.executeItab(shared, rows, 40, false));
    bed.connection.close(false, false, false);
}

// Counts the destruction of the shared-memory results a statement owns.
struct CountedShm : KELDOR::ResultSetShm {
    CountedShm(KELDOR::Statement& statement, int& destroyed)
        : KELDOR::ResultSetShm(statement, KELDOR::ResultSetID(), nullptr), destroyed(destroyed) {}
    ~CountedShm() override { ++destroyed; }
    // Refers to the counter of the test, because the object itself is gone by the time the count
    // is read.
    int& destroyed;
};

TEST(ItabResultReset, ResetResultsDestroysTheBulkResultsOnlyWhenAsked) {
    ConnectingTestBed bed;
    ASSERT_TRUE(bed.ok) << bed.errorText();
    KELDOR::Connection& connection = bed.connection;
    // Owned from the start: a shortage in a constructor or an assertion
    // that ends the test leaves neither the statement nor its results.
    auto owned = constructOwned<KELDOR::PreparedStatement>(connection.allocator(), connection);
    KELDOR::PreparedStatement* statement = owned.get();
    int destroyed = 0;
    // Takes the memory from the connection's allocator, the same one the statement was built with,
    // since the statement destroys these objects itself.
    auto makeShm = [&] { return ubxc::construct_in<CountedShm>(connection.allocator(), *statement, destroyed); };
    PreparedStatementTesting::resultSetShm(*statement) = makeShm();
    // This and the following values differ from what a reset leaves behind, so each check below
    // can tell a reset from an untouched member.
    PreparedStatementTesting::lastGetObjectColumn(*statement) = 3;
    PreparedStatementTesting::offset(*statement) = 40;
    PreparedStatementTesting::hasOutputParameterHash(*statement) = true;
    PreparedStatementTesting::outputParameterHash(*statement).assign("hash");
    // With both flags false the reset still puts the read position back to column 0 and offset 1
    // and clears the output hash, but it keeps the shared-memory result.
    EXPECT_EQ(KELDOR_OK, statement->resetResults(false, false));
    EXPECT_EQ(0, destroyed);
    EXPECT_NE(nullptr, statement->getResultSetShm());
    EXPECT_EQ(0u, PreparedStatementTesting::lastGetObjectColumn(*statement));
    EXPECT_EQ(1, PreparedStatementTesting::offset(*statement));
    EXPECT_FALSE(PreparedStatementTesting::hasOutputParameterHash(*statement));
    EXPECT_TRUE(PreparedStatementTesting::outputParameterHash(*statement).empty());
    // Only the first flag changes against the call above, so it is the one that destroys the bulk
    // result; the getter then has to return null and not a dangling pointer.
    EXPECT_EQ(KELDOR_OK, statement->resetResults(true, false));
    EXPECT_EQ(1, destroyed);
    EXPECT_EQ(nullptr, statement->getResultSetShm());
    // The statement's end destroys one still held.
    PreparedStatementTesting::resultSetShm(*statement) = makeShm();
    // Ends the statement explicitly, so that its destructor runs while the counter can still be
    // checked. The count goes from 1 to 2 for the second object.
    owned.reset();
    EXPECT_EQ(2, destroyed);
}

}  // namespace
}  // namespace keldor::test
