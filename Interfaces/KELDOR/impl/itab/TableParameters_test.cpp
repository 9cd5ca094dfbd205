// A table bound as a parameter of a procedure call against the loopback test
// server over SQLite: the chunks the server asks for land as rows, the parts
// the client writes are decoded by the server's own decoder, and every
// failure once the server waits for a chunk is told to it in an error reply.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/itab/FdaChunkHeader.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "tests/support/TraceCapture.hpp"

namespace keldor::test {
namespace {

// a INT at 0, b as 10 UTF-16 units at 4.
const KELDOR_FieldDescriptor tableParameterFields[] = {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}};
constexpr std::uint32_t tableParameterLineSize = 24;
constexpr std::size_t tableParameterAreaOffset = 16;  // the chunk does not start the memory area
// The server's codes for an exchange the client ended and for a request
// it cannot serve.
constexpr int serverEndedExchange = 2;
constexpr int serverRefusedRequest = 7;
constexpr const char* tableParameterCall = "CALL table_in(?, 'itab_param', ?)";

std::string tableParameterText(int row) { return "r" + std::to_string(row) + "\xC3\xA9"; }

// The application side of a bound table: its descriptors, the memory the
// chunks are laid into and the callback's record of what it was asked.
struct ChunkFeed {
    std::vector<std::uint32_t> chunkRows;  // rows of each chunk, in order
    std::size_t nextChunk = 0;
    int nextRow = 0;
    std::vector<int> askedFor;  // the parameter numbers the callback received
    int failAtCall = -1;        // this call (0-based) fails
    std::string failText;       // written into the text buffer, unterminated
    std::size_t boxBytes = 0;   // box segment behind the rows
    std::u16string strings;     // string segment behind the box segment

    std::vector<unsigned char> memory;
    KELDOR_ShmDescriptor area{};
    KELDOR_ItabDescriptor table{};
    KELDOR_QUIB_ITAB quib{};

    explicit ChunkFeed(std::vector<std::uint32_t> rows, std::size_t box = 0, std::u16string text = u"")
        : chunkRows(std::move(rows)), boxBytes(box), strings(std::move(text)) {
        table.lsize = tableParameterLineSize;
        table.flist = tableParameterFields;
        table.fcnt = 2;
        area.shmId = -1;
        quib.itabDescriptor = &table;
        quib.memoryDescriptor = &area;
        quib.userData = this;
        quib.callback.writeChunk = &ChunkFeed::refill;
        fillNext();
    }

    // Lays the next chunk into fresh memory (its address changes, as an
    // application's may) and marks the table complete with the last.
    void fillNext() {
        const std::uint32_t count = chunkRows[nextChunk++];
        FdaChunkHeader_v0_0 h{};
        h.row_cnt = count;
        h.table_seg_offset = sizeof h;
        h.table_seg_size = count * tableParameterLineSize;
        // Empty segments whose offsets the client must not pass on.
        h.box_seg_offset = h.string_seg_offset = 999;
        if (boxBytes != 0) {
            h.box_seg_offset = h.table_seg_offset + h.table_seg_size;
            h.box_seg_size = boxBytes;
        }
        if (!strings.empty()) {
            h.string_seg_offset = h.table_seg_offset + h.table_seg_size + boxBytes;
            h.string_seg_size = h.string_total_size = 2 * strings.size();
        }
        h.box_complete = h.string_complete = quib.tableComplete = nextChunk == chunkRows.size();
        memory.assign(tableParameterAreaOffset + sizeof h + h.table_seg_size + boxBytes + 2 * strings.size(), 0);
        unsigned char* chunk = memory.data() + tableParameterAreaOffset;
        std::memcpy(chunk, &h, sizeof h);
        if (!strings.empty()) std::memcpy(chunk + h.string_seg_offset, strings.data(), h.string_seg_size);
        for (std::uint32_t i = 0; i < count; ++i, ++nextRow) {
            unsigned char* row = chunk + sizeof h + i * tableParameterLineSize;
            std::memcpy(row, &nextRow, 4);
            const std::string digits = std::to_string(nextRow);
            const std::u16string text = u"r" + std::u16string(digits.begin(), digits.end()) + u"\u00e9";
            for (std::size_t k = 0; k < 10; ++k) {
                const char16_t unit = k < text.size() ? text[k] : u' ';
                std::memcpy(row + 4 + 2 * k, &unit, 2);
            }
        }
        area.shmPtr = memory.data();
        area.shmOffset = tableParameterAreaOffset;
        area.shmSize = memory.size() - tableParameterAreaOffset;
    }

    static KELDOR_Retcode refill(std::int32_t parameter, KELDOR_QUIB_ITAB* quib, char* text, std::uint64_t size) {
        ChunkFeed& feed = *static_cast<ChunkFeed*>(quib->userData);
        feed.askedFor.push_back(parameter);
        if (static_cast<int>(feed.askedFor.size()) - 1 == feed.failAtCall) {
            std::memcpy(text, feed.failText.data(), std::min<std::size_t>(feed.failText.size(), size));
            return KELDOR_NOT_OK;
        }
        feed.fillNext();
        return KELDOR_OK;
    }
};

// The logged part of `kind` in a request entry, up to the next part.
std::string loggedPart(const std::string& entry, int kind) {
    const size_t at = entry.find("{\"kind\": " + std::to_string(kind) + ", \"kind_name\"");
    if (at == std::string::npos) return "";
    return entry.substr(at, entry.find("{\"kind\": ", at + 1) - at);
}

std::string loggedHex(const std::string& part) {
    const size_t at = part.find("\"hex\": \"");
    if (at == std::string::npos) return "";
    return part.substr(at + 8, part.find('"', at + 8) - at - 8);
}

// The bytes of a value as the server's log writes them (lower-case hex).
template <typename T>
std::string hexBytes(const T& value) {
    static const char digits[] = "0123456789abcdef";
    const unsigned char* p = reinterpret_cast<const unsigned char*>(&value);
    std::string out;
    for (size_t i = 0; i < sizeof value; ++i) out += {digits[p[i] >> 4], digits[p[i] & 15]};
    return out;
}

class TableParameterTest : public PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        serverSupportsTables(true);
        ASSERT_EQ(KELDOR_OK, connect());
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS itab_param (a INT, b NVARCHAR(10))"));
        emptyTable();
    }
    void TearDown() override {
        serverFault(nullptr);
        serverSupportsTables(false);
        PreparedExecutionTestBed::TearDown();
    }
    void emptyTable() {
        const CallAnswer answer = run("DELETE FROM itab_param");
        ASSERT_TRUE(answer.rc == KELDOR_OK || answer.rc == KELDOR_NO_DATA_FOUND)
            << answer.rc << " " << answer.text;
        ASSERT_EQ(KELDOR_OK, connection.commit());
        clearLog();
    }
    // The connect options with which a server announces table parameters.
    static void serverSupportsTables(bool on) {
        s_server->control(std::string("\"cmd\": \"set\", \"connect_options\": {\"31\": ") +
                          (on ? "[28, true]" : "null") + "}");
    }
    // null: no fault.
    void serverFault(const char* fault) {
        s_server->control(std::string("\"cmd\": \"set\", \"driven_fault\": ") +
                          (fault != nullptr ? "\"" + std::string(fault) + "\"" : "null"));
    }
    // byAddress: the table is bound through a pointer to it.
    KELDOR_Retcode callTableIn(ChunkFeed& feed, bool byAddress = false) {
        if (prepare(tableParameterCall) != KELDOR_OK) return KELDOR_NOT_OK;
        tableAddress = &feed.quib;
        const KELDOR_Retcode bound =
            byAddress ? statement->bindParameterAddr(1, KELDOR_HOSTTYPE_QUIB_ITAB, &tableAddress, nullptr,
                                                     sizeof feed.quib, false, false)
                      : bind(1, KELDOR_HOSTTYPE_QUIB_ITAB, &feed.quib, nullptr, sizeof feed.quib);
        if (bound != KELDOR_OK || bind(2, KELDOR_HOSTTYPE_INT8, &received, &receivedIndicator, 8) != KELDOR_OK)
            return KELDOR_NOT_OK;
        return statement->execute();
    }
    std::vector<std::vector<std::string>> storedRows() {
        return sqlite("SELECT a, b FROM itab_param ORDER BY a");
    }
    static std::vector<std::vector<std::string>> expectedRows(int count) {
        std::vector<std::vector<std::string>> rows;
        for (int i = 0; i < count; ++i) rows.push_back({std::to_string(i), tableParameterText(i)});
        return rows;
    }
    // The logged requests of message type 9, in order.
    std::vector<std::string> chunkRequests() {
        std::vector<std::string> found;
        for (const std::string& entry : logEntries(log()))
            if (entry.find("\"message_type\": 9,") != std::string::npos) found.push_back(entry);
        return found;
    }

    // The logged parts 60 and 56 of the last execute as the server's own
    // decoder reads them.
    void checkDecodedParts(const ChunkFeed& feed, const std::vector<std::string>& header);

    KELDOR_QUIB_ITAB* tableAddress = nullptr;
    long long received = -1;
    KELDOR_Length receivedIndicator = 0;
};

TEST_F(TableParameterTest, ChunksTheServerAsksForLandAsRows) {
    const struct Case {
        std::vector<std::uint32_t> chunks;
        bool byAddress;
    } cases[] = {{{10, 10, 5}, false}, {{7}, false}, {{0, 3}, false}, {{4, 4}, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.chunks) + (c.byAddress ? " by address" : ""));
        emptyTable();
        ChunkFeed feed(c.chunks);
        ASSERT_EQ(KELDOR_OK, callTableIn(feed, c.byAddress)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, connection.commit());
        const int total = feed.nextRow;
        EXPECT_EQ(total, received);
        EXPECT_EQ(expectedRows(total), storedRows());
        EXPECT_EQ(std::vector<int>(c.chunks.size() - 1, 1), feed.askedFor);

        // The first chunk goes with the execute (first packet, and last when
        // the table is complete), each later one in its own message 9 with
        // the statement id; only the table's last chunk is marked last.
        const std::string execute = lastEntryWith(log(), ExecuteRequest);
        EXPECT_EQ(1u, occurrences(execute, "\"kind\": 60, ")) << execute;
        EXPECT_EQ(c.chunks.size() == 1 ? 5 : 4, memberValue(loggedPart(execute, 56), "attributes")) << execute;
        const std::vector<std::string> next = chunkRequests();
        ASSERT_EQ(c.chunks.size() - 1, next.size());
        for (size_t i = 0; i < next.size(); ++i) {
            EXPECT_FALSE(loggedPart(next[i], 10).empty()) << next[i];
            EXPECT_TRUE(loggedPart(next[i], 60).empty()) << next[i];
            EXPECT_EQ(i + 1 == next.size() ? 1 : 0, memberValue(loggedPart(next[i], 56), "attributes")) << next[i];
        }
    }
}

// An execute that never reached the server goes again on the new session
// with everything the first request carried: the table's row image and
// its first chunk as well as the other parameters.
TEST_F(TableParameterTest, AResentCallCarriesItsTable) {
    disconnect();
    ASSERT_EQ(KELDOR_OK, connect({{"RECONNECT", "TRUE"}}))
        << connection.applicationCheckError().getErrorText();
    ChunkFeed feed({7});
    ASSERT_EQ(KELDOR_OK, prepare(tableParameterCall)) << errorTexts();
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_QUIB_ITAB, &feed.quib, nullptr, sizeof feed.quib));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT8, &received, &receivedIndicator, 8));
    connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())->breakConnection();
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, connection.commit());
    EXPECT_EQ(7, received);
    EXPECT_EQ(expectedRows(7), storedRows());
    const std::string execute = lastEntryWith(log(), ExecuteRequest);
    EXPECT_EQ(1u, occurrences(execute, "\"kind\": 60, ")) << execute;
    EXPECT_EQ(1u, occurrences(execute, "\"kind\": 56, ")) << execute;
}

TEST_F(TableParameterTest, TheSqlTraceShowsTheTableAndEachChunk) {
    ChunkFeed feed({2, 1}, 8, u"AB");
    TraceCapture trace(runtime);
    trace.start("a");
    ASSERT_EQ(KELDOR_OK, callTableIn(feed)) << errorTexts();
    const std::string traced = trace.stop();
    EXPECT_NE(std::string::npos, traced.find("ITAB PARAMETER 1\nQUIB ITAB:\n  MAJOR: 0\n")) << traced;
    // The table's descriptor and its field list follow it.
    EXPECT_EQ(1u, occurrences(traced, "FDA ITAB DESCRIPTOR:\nITAB(lsize=")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "\nINDEX IS_BOX QUIB_TYPE         DEC   FSIZE  OFFSET COL_POS\n1     ")) << traced;
    EXPECT_EQ(2u, occurrences(traced, "ITAB INPUT CHUNK:\n")) << traced;
    EXPECT_EQ(1u, occurrences(traced, "    ROWCNT:    1            BOX_COMPL: YES    STR_COMPL: YES\n")) << traced;
    // The dump ends with the string segment, the chunk's last.
    EXPECT_EQ(1u, occurrences(traced, "|41 00 42 00                                    |A.B.")) << traced;
}

TEST_F(TableParameterTest, TheServersDecoderReadsBothPartsAsWritten) {
    const struct Case {
        const char* name;
        std::size_t box;
        std::u16string strings;
        std::vector<std::string> header;
    } cases[] = {
        // Row count, both complete, the row segment at 64 of 48 bytes; the
        // empty string and box segments show offset 0.
        {"rows only", 0, u"", {"header", "2", "True", "True", "0", "64", "48", "0", "0", "0", "0", "0"}},
        {"rows, boxes and strings", 16, u"AB\u00e9C",
         {"header", "2", "True", "True", "0", "64", "48", "128", "8", "8", "112", "16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clearLog();
        ChunkFeed feed({2}, c.box, c.strings);
        ASSERT_EQ(KELDOR_OK, callTableIn(feed)) << errorTexts();
        checkDecodedParts(feed, c.header);
    }
}

void TableParameterTest::checkDecodedParts(const ChunkFeed& feed, const std::vector<std::string>& header) {
    const std::string execute = lastEntryWith(log(), ExecuteRequest);
    const std::string metadata = loggedHex(loggedPart(execute, 60));
    const std::string chunk = loggedHex(loggedPart(execute, 56));
    ASSERT_FALSE(metadata.empty() || chunk.empty()) << execute;
    // The descriptors travel byte for byte, the process's addresses included.
    EXPECT_EQ(hexBytes(feed.area), metadata.substr(32, 80));
    EXPECT_EQ(hexBytes(feed.table), metadata.substr(112, 96));

    const auto parts = pythonRows("tests/server", "driven_tables",
                                  "written_table_parts('" + metadata + "', '" + chunk + "')");
    const auto shmPtr = reinterpret_cast<std::uintptr_t>(feed.area.shmPtr);
    const std::string areaSize = std::to_string(feed.area.shmSize);
    const std::vector<std::vector<std::string>> expected = {
        {"transport", "1"},
        {"version", "0", "0"},
        {"memory", "-1", std::to_string(shmPtr), std::to_string(tableParameterAreaOffset), areaSize, "0"},
        {"fields", "24", "2"},
        header,
    };
    ASSERT_EQ(6u, parts.size());
    EXPECT_EQ(expected, std::vector<std::vector<std::string>>(parts.begin(), parts.begin() + 5));
    const std::string rows(reinterpret_cast<const char*>(feed.memory.data()) + tableParameterAreaOffset + 64, 48);
    std::string rowsHex;
    for (unsigned char b : rows) rowsHex += hexBytes(b);
    EXPECT_EQ((std::vector<std::string>{"rows", rowsHex}), parts[5]);
}

TEST_F(TableParameterTest, FailuresOnceTheServerWaitsAreToldInAnErrorReply) {
    const std::string unterminated(300, 'x');
    const struct Case {
        const char* name;
        const char* fault;
        int failAtCall;
        std::string failText;
        int code;
        std::string text;
        size_t callbacks;
    } cases[] = {
        {"callback fails without a text", nullptr, 0, "", -10348, "QUIB ITAB callback failed (No error message)", 1},
        {"callback fails with a text", nullptr, 1, std::string("disk gone\0", 10), -10348,
         "QUIB ITAB callback failed (disk gone)", 2},
        {"callback fills the whole buffer", nullptr, 0, unterminated, -10348,
         "QUIB ITAB callback failed (" + std::string(255, 'x') + ")", 1},
        {"two tables asked for at once", "two_tables", -1, "", -10808, "multiple itab parameters", 0},
        {"a parameter beyond the call's", "beyond_parameters", -1, "", -10999,
         "Internal Error: QUIB ITAB parameter not found", 0},
        {"the output parameter taken for a table", "not_a_table", -1, "", -10999,
         "Internal Error: QUIB ITAB parameter not found", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        serverFault(c.fault);
        clearLog();
        ChunkFeed feed({4, 4, 4});
        feed.failAtCall = c.failAtCall;
        feed.failText = c.failText;
        EXPECT_EQ(KELDOR_NOT_OK, callTableIn(feed));
        // The server answers the error reply with an error of its own, which
        // the statement takes over; it quotes what the client told it.
        EXPECT_EQ(serverEndedExchange, error()) << errorTexts();
        EXPECT_NE(std::string::npos, errorText().find(std::to_string(c.code) + " ")) << errorTexts();
        EXPECT_NE(std::string::npos, errorText().find(c.text)) << errorTexts();
        EXPECT_EQ(c.callbacks, feed.askedFor.size());

        const std::vector<std::string> next = chunkRequests();
        ASSERT_FALSE(next.empty());
        const std::string reply = loggedPart(next.back(), 6);
        EXPECT_NE(std::string::npos, reply.find("\"code\": " + std::to_string(c.code) + ",")) << reply;
        EXPECT_NE(std::string::npos, reply.find(c.text)) << reply;
        EXPECT_TRUE(loggedPart(next.back(), 56).empty()) << next.back();
        ASSERT_EQ(KELDOR_OK, connection.rollback());
        EXPECT_EQ(0u, storedRows().size());
    }
}

// What a chunk request's segment holds behind its counted parts is not a
// part: here it would read as a request for two tables.
TEST_F(TableParameterTest, OnlyTheCountedPartsOfAChunkRequestAreRead) {
    serverFault("uncounted_part");
    ChunkFeed feed({4, 4, 4});
    ASSERT_EQ(KELDOR_OK, callTableIn(feed)) << errorTexts();
    ASSERT_EQ(KELDOR_OK, connection.commit());
    EXPECT_EQ(12, received);
    EXPECT_EQ(expectedRows(12), storedRows());
    EXPECT_EQ(std::vector<int>(2, 1), feed.askedFor);
}

TEST_F(TableParameterTest, AnErrorReplyWithoutAClientErrorSaysStreamHandlingFailed) {
    ASSERT_EQ(KELDOR_OK, prepare(tableParameterCall));
    statement->applicationCheckError().clear();
    KELDOR::ReplyPacket reply;
    // No exchange is pending: the server's error answer replaces what the
    // statement sent.
    ASSERT_EQ(KELDOR_OK, statement->sendItabError(reply))
        << errorTexts();
    const std::vector<std::string> sent = chunkRequests();
    ASSERT_EQ(1u, sent.size());
    const std::string part = loggedPart(sent[0], 6);
    EXPECT_EQ(1, memberValue(part, "argument_count")) << part;
    EXPECT_NE(std::string::npos, part.find("\"code\": -10346,")) << part;
    EXPECT_NE(std::string::npos, part.find("QUIB stream handling error")) << part;
    EXPECT_EQ(serverRefusedRequest, error());
    EXPECT_EQ("no table parameter pending", errorText());
}

// An error reply whose exchange fails (here the session is lost once the
// server has read it) keeps that failure behind the client's error: the
// caller learns that the server's answer never came.
TEST_F(TableParameterTest, AnErrorReplyWithoutAnAnswerKeepsItsFailureBehindTheClientError) {
    const CallAnswer marker = run("SELECT 0 AS marker");  // a session number for the log
    ASSERT_EQ(KELDOR_OK, marker.rc) << marker.text;
    faultNext("close_after_read", 9);
    ChunkFeed feed({4, 4, 4});
    feed.failAtCall = 0;
    EXPECT_EQ(KELDOR_NOT_OK, callTableIn(feed));
    const KELDOR::Error& e = statement->applicationCheckError();
    const std::string texts = keldor::test::allErrorTexts(e);
    EXPECT_EQ(1u, chunkRequests().size()) << "the error reply went; " << texts;
    ASSERT_EQ(2u, e.getErrorCount()) << texts;
    EXPECT_EQ(-10348, error()) << texts;
    EXPECT_EQ("QUIB ITAB callback failed (No error message); Session has been reconnected.", texts);
}

TEST_F(TableParameterTest, RefusalsBeforeAnyRequest) {
    const struct Case {
        const char* name;
        void (*spoil)(ChunkFeed&);
        int code;
        const char* text;
    } cases[] = {
        {"version 0.1", [](ChunkFeed& f) { f.quib.minor = 1; }, -10699, "major=0, minor=1"},
        {"no table descriptor", [](ChunkFeed& f) { f.quib.itabDescriptor = nullptr; }, -10689,
         "table descriptor is null"},
        {"fields without a list", [](ChunkFeed& f) { f.table.flist = nullptr; }, -10689, "field list is null"},
        {"no memory descriptor", [](ChunkFeed& f) { f.quib.memoryDescriptor = nullptr; }, -10689,
         "memory descriptor is null"},
        {"row segment beyond the memory area", [](ChunkFeed& f) { f.area.shmSize -= 1; }, -10688,
         "Invalid FDA parameter data"},
        {"row segment inside the header",
         [](ChunkFeed& f) {
             FdaChunkHeader_v0_0 h;
             std::memcpy(&h, f.memory.data() + tableParameterAreaOffset, sizeof h);
             h.table_seg_offset = 8;
             std::memcpy(f.memory.data() + tableParameterAreaOffset, &h, sizeof h);
         },
         -10688, "Invalid FDA parameter data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChunkFeed feed({3});
        c.spoil(feed);
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, callTableIn(feed));
        EXPECT_EQ(c.code, error());
        EXPECT_NE(std::string::npos, errorText().find(c.text)) << errorTexts();
        EXPECT_EQ(0u, executes());
    }
}

TEST_F(TableParameterTest, AServerWithoutTableParametersIsNotAsked) {
    disconnect();
    serverSupportsTables(false);
    ASSERT_EQ(KELDOR_OK, connect());
    clearLog();
    ChunkFeed feed({3});
    EXPECT_EQ(KELDOR_NOT_OK, callTableIn(feed));
    EXPECT_EQ(-10808, error());
    EXPECT_NE(std::string::npos, errorText().find("Feature (QUIB ITAB Parameter) not implemented")) << errorTexts();
    EXPECT_EQ(0u, executes());
}

}  // namespace
}  // namespace keldor::test
