// The prepared statement handle's data at execution, LOB output parameters
// and table transfers through the public headers, on a live connection to
// the loopback test server: values given in pieces land whole, LOB outputs
// read the same whatever part of them the reply carries, a table written
// through the writer handle is read back through the reader and
// shared-memory result handles, and each dependent handle lives until the
// next execution.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ItabData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

constexpr const char* User = "PSHUSER";
constexpr const char* Password = "Psh-Secret-1";

// The row image of the tables below: a INT at 0, b as 10 UTF-16 units at 4.
constexpr std::int8_t TypeText = 0, TypeInt = 8;
const KELDOR_FieldDescriptor tableFields[] = {{false, TypeInt, 0, 4, 0, 0}, {false, TypeText, 0, 20, 4, 1}};
constexpr std::uint32_t LineSize = 24;
constexpr std::uint64_t HeaderSize = sizeof(KELDOR_ItabChunkMetadata);
// Room in front of the rows of a chunk read back (the reader's header is
// larger than the one an application writes).
constexpr std::uint64_t ReadHeaderRoom = 128;

std::string rowText(int a) { return "t" + std::to_string(a); }

// The UTF-16LE bytes of the text of code points.
std::string utf16le(const std::u32string& text) {
    std::string out;
    auto unit = [&](char32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    for (char32_t c : text) {
        if (c < 0x10000) {
            unit(c);
        } else {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        }
    }
    return out;
}

class PreparedStatementHandleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_server = new keldor::test::LoopbackServer(1);
        s_server->control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" +
                          Password + "\"");
    }
    static void TearDownTestSuite() {
        delete s_server;
        s_server = nullptr;
    }
    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        c = environment.createConnection();
        ASSERT_NE(nullptr, c);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        ASSERT_EQ(KELDOR_OK, c->connect(host.c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
        ps = c->createPreparedStatement();
        ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    }
    void TearDown() override { environment.releaseConnection(c); }

    void run(const std::string& sql) {
        KELDOR_Statement* s = c->createStatement();
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        const KELDOR_Retcode rc = s->execute(sql.c_str());
        EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND) << sql << ": " << s->error().getErrorText();
        c->releaseStatement(s);
    }
    // Every row of a query, each column read as text.
    std::vector<std::vector<std::string>> rows(const std::string& sql, int columns,
                                               KELDOR_HostType type = KELDOR_HOSTTYPE_BINARY) {
        std::vector<std::vector<std::string>> found;
        KELDOR_Statement* s = c->createStatement();
        if (s == nullptr) {
            ADD_FAILURE() << "no statement: " << c->error().getErrorText();
            return found;
        }
        EXPECT_EQ(KELDOR_OK, s->execute(sql.c_str())) << s->error().getErrorText();
        KELDOR_ResultSet* rs = s->getResultSet();
        EXPECT_NE(nullptr, rs) << s->error().getErrorText();
        KELDOR_Retcode moved = KELDOR_NO_DATA_FOUND;
        while (rs != nullptr && (moved = rs->next()) == KELDOR_OK) {
            std::vector<std::string> row;
            for (int column = 1; column <= columns; ++column) {
                std::vector<char> buffer(1 << 16);
                KELDOR_Length length = 0;
                EXPECT_EQ(KELDOR_OK, rs->getObject(column, type, buffer.data(), &length,
                                                   static_cast<KELDOR_Length>(buffer.size()), false))
                    << rs->error().getErrorText();
                row.emplace_back(buffer.data(), length < 0 ? 0 : static_cast<size_t>(length));
            }
            found.push_back(row);
        }
        if (rs != nullptr) {
            EXPECT_EQ(KELDOR_NO_DATA_FOUND, moved) << rs->error().getErrorText();
        }
        c->releaseStatement(s);
        return found;
    }
    KELDOR_Retcode put(const std::string& piece) {
        KELDOR_Length n = static_cast<KELDOR_Length>(piece.size());
        return ps->putData(const_cast<char*>(piece.data()), &n);
    }
    int errorCode() { return ps->error().getErrorCode(); }
    // The LOB data the server sends inside the reply: -1 all, 0 none, n bytes.
    void inlineLOBBytes(int bytes) {
        s_server->control("\"cmd\": \"set\", \"lob_inline\": " + std::to_string(bytes));
    }
    std::string errorText() { return ps->error().getErrorText(); }

    // A chunk of rows first .. first + count - 1 as the writer takes it:
    // the header, then the row segment.
    static std::vector<unsigned char> chunkOf(int first, std::uint32_t count, bool last) {
        std::vector<unsigned char> chunk(HeaderSize + count * LineSize, 0);
        KELDOR_ItabChunkMetadata h{};
        h.row_cnt = count;
        h.box_complete = h.string_complete = last;
        h.table_seg_offset = HeaderSize;
        h.table_seg_size = count * LineSize;
        std::memcpy(chunk.data(), &h, sizeof h);
        for (std::uint32_t i = 0; i < count; ++i) {
            unsigned char* row = chunk.data() + HeaderSize + i * LineSize;
            const std::int32_t a = first + static_cast<std::int32_t>(i);
            std::memcpy(row, &a, 4);
            const std::string text = rowText(a);
            for (std::size_t k = 0; k < 10; ++k) row[4 + 2 * k] = k < text.size() ? text[k] : ' ';
        }
        return chunk;
    }
    // The rows of the chunk whose header lies at chunk, as (a, b).
    static void appendRows(const unsigned char* chunk, std::vector<std::vector<std::string>>& out) {
        KELDOR_ItabChunkMetadata h;
        std::memcpy(&h, chunk, sizeof h);
        for (std::uint32_t i = 0; i < h.row_cnt; ++i) {
            const unsigned char* row = chunk + h.table_seg_offset + i * LineSize;
            std::int32_t a;
            std::memcpy(&a, row, 4);
            std::string b;
            for (std::size_t k = 0; k < 10 && row[4 + 2 * k] != ' '; ++k) b += static_cast<char>(row[4 + 2 * k]);
            out.push_back({std::to_string(a), b});
        }
    }
    static std::vector<std::vector<std::string>> expected(int count) {
        std::vector<std::vector<std::string>> out;
        for (int a = 0; a < count; ++a) out.push_back({std::to_string(a), rowText(a)});
        return out;
    }
    static KELDOR_ItabDescriptor tableDescriptor() {
        KELDOR_ItabDescriptor t{};
        t.lsize = LineSize;
        t.flist = tableFields;
        t.fcnt = 2;
        return t;
    }

    inline static keldor::test::LoopbackServer* s_server = nullptr;
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment{&runtime};
    KELDOR_Connection* c = nullptr;
    KELDOR_PreparedStatement* ps = nullptr;
};

// Two VARCHAR values and a BLOB given at execution: nextParameter names
// the first, each by-index form names the next one, the pieces join.
TEST_F(PreparedStatementHandleTest, ValuesGivenAtExecutionLandWhole) {
    run("CREATE TABLE psh_dae (k INTEGER, a VARCHAR(100), b VARCHAR(100), c BLOB)");
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO psh_dae VALUES (?, ?, ?, ?)")) << errorText();
    int key = 7;
    KELDOR_Length atExecution[3] = {KELDOR_IND_DATA_AT_EXEC, KELDOR_IND_DATA_AT_EXEC, KELDOR_IND_DATA_AT_EXEC};
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4, false)) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(2, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution[0], 100, false)) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(3, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution[1], 100, false)) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(4, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution[2], 0, false)) << errorText();
    ASSERT_EQ(KELDOR_NEED_DATA, ps->execute()) << errorText();

    // Before a parameter is named there is nowhere to put data.
    EXPECT_EQ(KELDOR_NOT_OK, put("early"));
    EXPECT_EQ(-10201, errorCode()) << errorText();

    short index16 = 0;
    void* data = nullptr;
    ASSERT_EQ(KELDOR_NEED_DATA, ps->nextParameter(index16, data)) << errorText();
    EXPECT_EQ(2, index16);
    for (const char* piece : {"first-", "second-", "third"}) ASSERT_EQ(KELDOR_OK, put(piece)) << errorText();

    int index32 = 3;
    ASSERT_EQ(KELDOR_NEED_DATA, ps->nextParameterByIndex(index32, data)) << errorText();
    EXPECT_EQ(3, index32);
    ASSERT_EQ(KELDOR_OK, put("b-value")) << errorText();

    std::string blob;
    for (int i = 0; i < 3000; ++i) blob += static_cast<char>((i * 37 + i / 256) & 0xFF);
    index16 = 4;
    ASSERT_EQ(KELDOR_NEED_DATA, ps->nextParameterByIndex(index16, data)) << errorText();
    EXPECT_EQ(4, index16);
    for (size_t at = 0; at < blob.size(); at += 1000) ASSERT_EQ(KELDOR_OK, put(blob.substr(at, 1000))) << errorText();

    EXPECT_EQ(KELDOR_OK, ps->nextParameter(index16, data)) << errorText();
    EXPECT_EQ(1, ps->getRowsAffected());
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"first-second-third", "b-value", blob}}),
              rows("SELECT a, b, c FROM psh_dae WHERE k = 7", 3));

    // A by-index form naming a parameter that does not wait for data
    // leaves the caller's index alone.
    ASSERT_EQ(KELDOR_NEED_DATA, ps->execute()) << errorText();
    index16 = 1;
    EXPECT_EQ(KELDOR_NOT_OK, ps->nextParameterByIndex(index16, data));
    EXPECT_EQ(1, index16);
    EXPECT_NE(-10808, errorCode()) << errorText();
}

// executeInsertItab makes a writer whose chunks land as rows; executeItab
// reads them back through a reader into the application's memory, by
// parameter data and by descriptor, and into a shared-memory result.
TEST_F(PreparedStatementHandleTest, ATableWrittenThroughTheWriterIsReadBackThroughTheReaders) {
    run("CREATE TABLE psh_itab (a INT, b NVARCHAR(10))");
    KELDOR_ItabDescriptor table = tableDescriptor();

    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO psh_itab VALUES (?, ?)")) << errorText();
    EXPECT_EQ(nullptr, ps->getItabWriter());
    ASSERT_EQ(KELDOR_OK, ps->executeInsertItab(table, false)) << errorText();
    KELDOR_ItabWriter* writer = ps->getItabWriter();
    ASSERT_NE(nullptr, writer) << ps->error().getErrorText();
    EXPECT_EQ(writer, ps->getItabWriter()) << "made once";
    EXPECT_EQ(nullptr, ps->getItabReader());
    constexpr int Rows = 25;
    for (const auto& [first, count] : {std::pair<int, std::uint32_t>{0, 10}, {10, 10}, {20, 5}}) {
        std::vector<unsigned char> chunk = chunkOf(first, count, first + static_cast<int>(count) == Rows);
        KELDOR_ShmDescriptor memory{-1, chunk.data(), 0, chunk.size(), 0};
        ASSERT_EQ(KELDOR_OK, writer->write(memory)) << writer->error().getErrorText() << "; " << errorText();
    }
    EXPECT_EQ(Rows, ps->getRowsAffected());
    writer->close();
    ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    ASSERT_EQ(static_cast<size_t>(Rows), rows("SELECT a FROM psh_itab", 1, KELDOR_HOSTTYPE_UTF8).size());

    // By parameter data, into the application's memory through the messages.
    ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT a, b FROM psh_itab ORDER BY a")) << errorText();
    EXPECT_EQ(nullptr, ps->getItabWriter()) << "the prepare discarded the writer's handle";
    std::vector<unsigned char> area(ReadHeaderRoom + 8 * LineSize);
    KELDOR_ShmDescriptor memory{-1, area.data(), 0, area.size(), 0};
    ExecuteReadParamData_v0_0 params{{0, 0}, &table, &memory};
    ASSERT_EQ(KELDOR_OK, ps->executeItab(&params, false)) << errorText();
    KELDOR_ItabReader* reader = ps->getItabReader();
    ASSERT_NE(nullptr, reader) << ps->error().getErrorText();
    EXPECT_EQ(reader, ps->getItabReader());
    std::vector<std::vector<std::string>> read;
    KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
    for (int chunks = 0; rc == KELDOR_DATA_TRUNC && chunks < 10; ++chunks) {
        rc = reader->read(8);
        ASSERT_TRUE(rc == KELDOR_DATA_TRUNC || rc == KELDOR_OK) << rc << " " << errorText();
        appendRows(area.data(), read);  // the chunk lands at the start of the memory
    }
    EXPECT_EQ(expected(Rows), read);
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, reader->read(8));

    // By descriptor, each chunk into the memory the read names.
    ASSERT_EQ(KELDOR_OK, ps->executeItab(table, false)) << errorText();
    reader = ps->getItabReader();
    ASSERT_NE(nullptr, reader) << ps->error().getErrorText();
    read.clear();
    rc = KELDOR_DATA_TRUNC;
    for (int chunks = 0; rc == KELDOR_DATA_TRUNC && chunks < 10; ++chunks) {
        rc = reader->read(memory, 8);
        ASSERT_TRUE(rc == KELDOR_DATA_TRUNC || rc == KELDOR_OK) << rc << " " << errorText();
        ASSERT_EQ(reinterpret_cast<KELDOR_ItabChunkMetadata*>(area.data()), reader->getResultMetadata());
        appendRows(area.data(), read);
    }
    EXPECT_EQ(expected(Rows), read);

    // Into a shared-memory result, its first chunk read by the execution.
    ASSERT_EQ(KELDOR_DATA_TRUNC, ps->executeItab(memory, table, 8, false)) << errorText();
    KELDOR_ResultSetShm* result = ps->getResultSetShm();
    ASSERT_NE(nullptr, result) << ps->error().getErrorText();
    read.clear();
    appendRows(area.data(), read);
    for (int chunks = 0; chunks < 10 && (rc = result->nextChunk(memory, 8, false)) != KELDOR_NO_DATA_FOUND;
         ++chunks) {
        ASSERT_TRUE(rc == KELDOR_DATA_TRUNC || rc == KELDOR_OK) << rc << " " << errorText();
        ASSERT_NE(nullptr, result->getResultMetadata());
        appendRows(area.data(), read);
    }
    EXPECT_EQ(expected(Rows), read);

    // The next prepare discards the table handles and their objects.
    ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT a FROM psh_itab")) << errorText();
    EXPECT_EQ(nullptr, ps->getResultSetShm());
    EXPECT_EQ(nullptr, ps->getItabReader());
}

// The table executions report the entry's own refusals.
TEST_F(PreparedStatementHandleTest, TableExecutionsReportTheirRefusals) {
    run("CREATE TABLE psh_refuse (a INT, b NVARCHAR(10))");
    KELDOR_ItabDescriptor table = tableDescriptor();
    KELDOR_ShmDescriptor memory{};
    ExecuteModifyParamData_v0_0 params{{0, 1}, &table, &memory};
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO psh_refuse VALUES (?, ?)")) << errorText();
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeItab(nullptr, false));
    EXPECT_EQ(-10305, errorCode()) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO psh_refuse VALUES (?, ?)")) << errorText();
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeItab(&params, false));
    EXPECT_EQ(-10699, errorCode()) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("DELETE FROM psh_refuse")) << errorText();
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeInsertItab(table, false));
    EXPECT_EQ(-10696, errorCode()) << errorText();
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeItab(table, false));
    EXPECT_EQ(-10696, errorCode()) << errorText();
    EXPECT_EQ(nullptr, ps->getItabWriter());
    KELDOR_ItabChunkMetadata chunk{};
    EXPECT_EQ(KELDOR_NOT_OK, ps->executeInsertItab(memory, table, chunk, false));
}

// The LOB outputs of a call, by the three ways of reading them: into
// buffers bound large enough, into empty buffers whose indicators then size
// the reads of getObject, and through LOB handles read in pieces. Each way
// gives the values the procedure returns, whether the reply carries all of
// a value, its first byte or none of it (the rest comes with read-LOB
// requests). lob_out(n) returns an NCLOB of n characters (every fourth
// U+1F600) and a BLOB of n bytes; echo_clob sends its NCLOB input back
// through an OUT CLOB and its INOUT CLOB back as it came.
TEST_F(PreparedStatementHandleTest, LOBOutputsReadTheSameWhateverPartTheReplyCarries) {
    const int n = 1000;
    std::u32string text;
    std::string bytes;
    for (int i = 0; i < n; ++i) {
        text += i % 4 == 3 ? U'\U0001F600' : char32_t(U'a' + i % 26);
        bytes += static_cast<char>(i % 251);
    }
    const std::string clobIn = utf16le(U"\u00e9\U0001F600 caf\u00e9 \u20ac" + text);
    const std::string inout = utf16le(U"\U00010000x\u00ff");
    struct Call {
        const char* sql;
        bool echo;
        std::vector<std::string> outputs;  // of the OUT parameters from 2 on
        std::vector<KELDOR_HostType> lobTypes;
    };
    const Call calls[] = {
        {"CALL lob_out(?, ?, ?)", false, {utf16le(text), bytes},
         {KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, KELDOR_HOSTTYPE_BLOB}},
        {"CALL echo_clob(?, ?, ?)", true, {clobIn}, {KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB}},
    };
    auto dataType = [](KELDOR_HostType lobType) {
        return lobType == KELDOR_HOSTTYPE_BLOB ? KELDOR_HOSTTYPE_BINARY : KELDOR_HOSTTYPE_UCS2_SWAPPED;
    };
    for (int inlineBytes : {-1, 0, 1}) {
        inlineLOBBytes(inlineBytes);
        for (const Call& call : calls) {
            SCOPED_TRACE(std::string(call.sql) + " with " + std::to_string(inlineBytes) + " bytes inline");
            ASSERT_EQ(KELDOR_OK, ps->prepare(call.sql)) << errorText();
            const unsigned outputs = static_cast<unsigned>(call.outputs.size());
            int count = n;
            std::string input = clobIn;
            KELDOR_Length inputLength = static_cast<KELDOR_Length>(input.size());
            // echo_clob's INOUT CLOB, bound into a buffer in every way.
            std::string third(8 * n, '\0');
            KELDOR_Length thirdIndicator = 0;
            auto bindInputs = [&] {
                if (!call.echo) return ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &count, nullptr, 4, false);
                EXPECT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_UCS2_SWAPPED, input.data(), &inputLength,
                                                       inputLength, false));
                std::memcpy(third.data(), inout.data(), inout.size());
                thirdIndicator = static_cast<KELDOR_Length>(inout.size());
                return ps->bindParameter(3, KELDOR_HOSTTYPE_UCS2_SWAPPED, third.data(), &thirdIndicator,
                                         static_cast<KELDOR_Length>(third.size()), false);
            };
            auto expectInOut = [&] {
                if (call.echo) {
                    EXPECT_EQ(inout, third.substr(0, static_cast<size_t>(std::max<KELDOR_Length>(0, thirdIndicator))));
                }
            };

            // Buffers large enough for the values.
            std::vector<std::string> got(outputs, std::string(8 * n, '\0'));
            KELDOR_Length indicators[2] = {0, 0};
            ASSERT_EQ(KELDOR_OK, bindInputs()) << errorText();
            for (unsigned i = 0; i < outputs; ++i)
                ASSERT_EQ(KELDOR_OK, ps->bindParameter(i + 2, dataType(call.lobTypes[i]), got[i].data(),
                                                       &indicators[i], static_cast<KELDOR_Length>(got[i].size()),
                                                       false))
                    << errorText();
            ASSERT_EQ(KELDOR_OK, ps->execute()) << errorText();
            for (unsigned i = 0; i < outputs; ++i) {
                ASSERT_EQ(static_cast<KELDOR_Length>(call.outputs[i].size()), indicators[i]) << i;
                EXPECT_EQ(call.outputs[i], got[i].substr(0, call.outputs[i].size())) << i;
            }
            expectInOut();

            // Empty buffers: the indicators give the lengths, getObject the values.
            ASSERT_EQ(KELDOR_OK, bindInputs()) << errorText();
            KELDOR_Length lengths[2] = {0, 0};
            for (unsigned i = 0; i < outputs; ++i)
                ASSERT_EQ(KELDOR_OK,
                          ps->bindParameter(i + 2, dataType(call.lobTypes[i]), nullptr, &lengths[i], 0, false));
            ASSERT_EQ(KELDOR_DATA_TRUNC, ps->execute()) << errorText();
            for (unsigned i = 0; i < outputs; ++i) {
                ASSERT_EQ(static_cast<KELDOR_Length>(call.outputs[i].size()), lengths[i]) << i;
                std::string whole(static_cast<size_t>(lengths[i]), '\0');
                KELDOR_Length wholeLength = 0;
                ASSERT_EQ(KELDOR_OK, ps->getObject(static_cast<int>(i + 2), dataType(call.lobTypes[i]), whole.data(),
                                                   &wholeLength, lengths[i], false))
                    << errorText();
                EXPECT_EQ(call.outputs[i], whole) << i;
            }
            expectInOut();

            // LOB handles, read in pieces of 14 bytes.
            ASSERT_EQ(KELDOR_OK, bindInputs()) << errorText();
            KELDOR_LOB handles[2];
            KELDOR_Length handleIndicators[2] = {0, 0};
            for (unsigned i = 0; i < outputs; ++i)
                ASSERT_EQ(KELDOR_OK, ps->bindParameter(i + 2, call.lobTypes[i], &handles[i], &handleIndicators[i],
                                                       sizeof(KELDOR_LOB), false));
            ASSERT_EQ(KELDOR_OK, ps->execute()) << errorText();
            for (unsigned i = 0; i < outputs; ++i) {
                const KELDOR_Length unit = call.lobTypes[i] == KELDOR_HOSTTYPE_BLOB ? 1 : 2;
                EXPECT_EQ(static_cast<KELDOR_Length>(call.outputs[i].size()) / unit, handles[i].getLength()) << i;
                std::string read;
                for (KELDOR_Retcode rc = KELDOR_DATA_TRUNC; rc == KELDOR_DATA_TRUNC;) {
                    char piece[14];
                    KELDOR_Length pieceLength = 0;
                    const KELDOR_Length before = handles[i].getPosition();
                    rc = handles[i].getData(piece, &pieceLength, sizeof piece, false);
                    ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc << " " << errorText();
                    read.append(piece, static_cast<size_t>((handles[i].getPosition() - before) * unit));
                }
                EXPECT_EQ(call.outputs[i], read) << i;
            }
            expectInOut();
        }
    }
    inlineLOBBytes(1024);
}

}  // namespace
