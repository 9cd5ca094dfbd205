// Array execution of a prepared INSERT against the loopback test server:
// 1 to 40,000 rows (16-bit and 32-bit argument counts) with UNIQUE
// violations at chosen rows give the row statuses, row count and one error
// per failed row in row order that inserting row by row through Python's
// sqlite3 gives; rows spread over three ports by round robin, by hash and
// by range, or kept on the primary session when the distribution mode
// routes no statement or updates are not distributed; the replies the
// server's faults spoil; a row larger than a packet, and rows cut at a
// full request behind their first value.
#include "Interfaces/KELDOR/impl/prepared/StatementExecutionContext.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/properties/DistributionModeTesting.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/transport/TransportTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/trace/TypeNames.hpp"
#include "tests/support/TraceCapture.hpp"
#include "ubx/base/construct_in.hpp"

namespace {

using KELDOR::PreparedStatement;
using KELDOR::StatementExecutionContext;
using keldor::test::logEntries;
using keldor::test::memberValue;
using keldor::test::textFromHex;
using keldor::test::toHex;
constexpr auto UTF8 = KELDOR_StringEncodingType::UTF8;

// Rows of (key INT4, text ASCII) bound column-wise.
struct KeyTextRows {
    explicit KeyTextRows(size_t count, size_t width = 12) : width(width), keys(count), texts(count * width), lengths(count) {}
    void set(size_t row, int key, const std::string& text) {
        keys[row] = key;
        std::memcpy(&texts[row * width], text.data(), text.size());
        lengths[row] = static_cast<KELDOR_Length>(text.size());
    }
    size_t width;
    std::vector<int> keys;
    std::vector<char> texts;
    std::vector<KELDOR_Length> lengths;
};

class ArrayExecutionTest : public keldor::test::BatchServerTest {
protected:
    static void SetUpTestSuite() { startServer(3); }
    void TearDown() override {
        if (prepared != nullptr) connection.releaseStatement(prepared);
        BatchServerTest::TearDown();
    }

    // A prepared statement for sql with the rows bound.
    void prepare(const std::string& sql, KeyTextRows& rows, size_t count) {
        prepared = ubxc::construct_in<PreparedStatement>(connection.allocator(), connection);
        ASSERT_EQ(KELDOR_OK, prepared->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), UTF8))
            << prepared->applicationCheckError().getErrorText();
        ASSERT_EQ(KELDOR_OK, prepared->bindParameter(1, KELDOR_HOSTTYPE_INT4, rows.keys.data(), nullptr, 4, 0, 0, false))
            << allErrors();
        ASSERT_EQ(KELDOR_OK, prepared->bindParameter(2, KELDOR_HOSTTYPE_ASCII, rows.texts.data(), rows.lengths.data(),
                                                     static_cast<KELDOR_Length>(rows.width), 0, 0, false))
            << allErrors();
        ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(static_cast<KELDOR_Length>(count))) << allErrors();
    }
    // What the prepared statement does for an array INSERT: every row
    // failed until told otherwise, the results reset, then the context.
    KELDOR_Retcode execute() {
        for (int& status : prepared->rowStatuses()) status = KELDOR_EXECUTE_FAILED;
        prepared->resetResults(true);
        prepared->applicationCheckError().clear();
        StatementExecutionContext context(prepared);
        if (prepared->applicationCheckError().getErrorCode() != 0) return KELDOR_NOT_OK;
        const KELDOR_Retcode rc = context.processData(true);
        strategy = context.getStrategy();
        streams = context.getStreamCount();
        return rc;
    }
    std::vector<std::pair<int, std::string>> errors() const {
        return keldor::test::errorList(prepared->applicationCheckError());
    }
    // Every error text of the prepared statement, to show what a failed check met.
    std::string allErrors() const { return keldor::test::allErrorTexts(prepared->applicationCheckError()); }
    // The logged execute requests (message type 13) since the last clear.
    std::vector<std::string> executeRequests() const {
        std::vector<std::string> out;
        for (const std::string& e : logEntries(log()))
            if (e.find("\"message_type\": 13") != std::string::npos) out.push_back(e);
        return out;
    }
    // The index of the server port that the physical connection `id` talks to.
    long portIndexOf(int id) {
        KELDOR::PhysicalConnectionPtr session = connection.getPhysicalConnections().getConnection(id);
        const int port = session && session->getLocation() ? session->getLocation()->getPort() : 0;
        for (size_t i = 0; i < s_server->ports.size(); ++i)
            if (s_server->ports[i] == port) return static_cast<long>(i);
        return -1;
    }
    std::vector<std::string> routingEntries() const {
        std::vector<std::string> out;
        for (const std::string& e : logEntries(log()))
            if (e.find("\"type\": \"routing\"") != std::string::npos) out.push_back(e);
        return out;
    }

    // An INSERT of ten rows (key i + 1, text "r<i>") into a new table spread
    // by round robin over the three ports, whose rows the server only counts.
    void prepareRoundRobinRows(const std::string& table, KeyTextRows& rows) {
        s_server->control("\"cmd\": \"set\", \"count_only_tables\": [\"" + table + "\"]");
        const std::string create =
            "CREATE TABLE " + table + " (k INTEGER, s VARCHAR(12)) PARTITION BY ROUNDROBIN PARTITIONS 3";
        ASSERT_EQ(KELDOR_OK, run(create)) << statementError();
        for (size_t i = 0; i < 10; ++i) rows.set(i, static_cast<int>(i + 1), "r" + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + table + " VALUES (?, ?)", rows, 10));
    }

    PreparedStatement* prepared = nullptr;
    StatementExecutionContext::BatchStrategy strategy = StatementExecutionContext::NONE;
    size_t streams = 0;
};

TEST_F(ArrayExecutionTest, RowsFailAndPassAsInsertingRowByRowInSqlite) {
    struct Case {
        size_t rows;
        std::set<size_t> duplicates;  // rows that repeat row 1's key
        int limit;                    // rows per request (the server allows more)
        std::vector<long> counts;     // rows per request
    };
    const Case cases[] = {
        {1, {}, 0, {1}},
        {10, {2, 7, 10}, 0, {10}},
        {32766, {3, 16000, 32766}, 0, {32766}},
        {32767, {2, 32767}, 0, {32767}},
        {40000, {5, 32767, 32768, 39999}, 0, {40000}},
        {40000, {1, 32767, 32768, 40000}, 32767, {32767, 7233}},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    const int serverLimit = connection.getMaxNumberOfRecordsInBatch();
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.rows) + " rows, limit " + std::to_string(k.limit));
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, k.limit != 0 ? k.limit : serverLimit);
        const std::string table = "ax_rows_" + std::to_string(k.rows) + "_" + std::to_string(k.limit);
        const std::string create = "CREATE TABLE " + table + " (k INTEGER NOT NULL UNIQUE, s VARCHAR(12))";
        const std::string insert = "INSERT INTO " + table + " VALUES (?, ?)";
        std::string duplicates;
        for (size_t d : k.duplicates) duplicates += std::to_string(d) + ",";
        const auto expected = oracle("rows('" + toHex(create) + "', '" + toHex(insert) + "', " +
                                     std::to_string(k.rows) + ", {" + duplicates + "})");
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(KELDOR_OK, run(create)) << statementError();

        KeyTextRows rows(k.rows);
        for (size_t i = 0; i < k.rows; ++i)
            rows.set(i, k.duplicates.count(i + 1) ? 1 : static_cast<int>(i + 1), "v" + std::to_string(i + 1));
        ASSERT_NO_FATAL_FAILURE(prepare(insert, rows, k.rows));
        clearLog();
        const KELDOR_Retcode rc = execute();
        EXPECT_EQ(k.duplicates.empty() ? KELDOR_OK : KELDOR_NOT_OK, rc);

        std::vector<std::pair<int, std::string>> failures;
        for (size_t i = 0; i + 1 < expected.size(); ++i)
            failures.emplace_back(std::stoi(expected[i][0]), textFromHex(expected[i][1]));
        const long long inserted = std::stoll(expected.back()[1]);
        EXPECT_EQ(inserted, prepared->getRowsAffected())
            << keldor::test::allErrorTexts(prepared->applicationCheckError());
        size_t next = 0;
        size_t wrong = 0;
        for (size_t i = 0; i < k.rows; ++i) {
            const bool failed = next < failures.size() && failures[next].first == static_cast<int>(i + 1);
            if (failed) ++next;
            if (prepared->getRowStatus()[i] != (failed ? KELDOR_EXECUTE_FAILED : 1)) ++wrong;
        }
        EXPECT_EQ(0u, wrong);
        const auto got = errors();
        ASSERT_EQ(failures.size(), got.size()) << (got.empty() ? "" : got[0].second);
        for (size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(301, got[i].first);
            EXPECT_EQ(failures[i].second, got[i].second);
        }
        // Rows per request; only the last request is marked as the last.
        std::vector<long> counts;
        std::vector<long> lastPacket;
        for (const std::string& request : executeRequests()) {
            const std::string parameters = request.substr(request.find("\"kind\": 32"));
            counts.push_back(memberValue(parameters, "argument_count"));
            lastPacket.push_back(memberValue(parameters, "attributes") & 1);
        }
        EXPECT_EQ(k.counts, counts);
        std::vector<long> expectedLast(k.counts.size(), 0);
        expectedLast.back() = 1;
        EXPECT_EQ(expectedLast, lastPacket);
        connection.releaseStatement(prepared);
        prepared = nullptr;
    }
}

TEST_F(ArrayExecutionTest, SpoiledRepliesFailTheRowsOfTheirRequest) {
    struct Case {
        const char* name;
        const char* fault;         // reply fault on the first execute request ("" none)
        int badRow;                // row whose second value is no number (0 none)
        KELDOR_Retcode rc;
        std::vector<int> statuses; // the ten rows' statuses
        std::vector<int> codes;    // the statement's error codes, in row order
        bool repeatsKey = false;   // row 2 repeats row 1's key
    };
    const int F = KELDOR_EXECUTE_FAILED;
    const int aborted = -10512;
    const Case cases[] = {
        // The reply is lost: the first request's rows and every row after it fail.
        {"lost reply", "close_after_read", 0, KELDOR_NOT_OK,
         {F, F, F, F, F, F, F, F, F, F}, {0, aborted, aborted, aborted, aborted, aborted, aborted, aborted, aborted, aborted}},
        // One value short: no row of the request can be trusted.
        {"short count", "rows_affected_short", 0, KELDOR_NOT_OK,
         {F, F, F, F, F, F, F, F, F, F}, {-10915, aborted, aborted, aborted, aborted, aborted, aborted, aborted, aborted, aborted}},
        // Errors without the counts (row 2 repeats row 1's key): that
        // request's rows fail, and the batch goes on with the next request.
        {"errors without counts", "drop_part", 0, KELDOR_NOT_OK, {F, F, F, F, 1, 1, 1, 1, 1, 1},
         {301, aborted, aborted, aborted}, true},
        // No error and no counts: the reply was damaged on the way, and
        // nothing after it can be trusted.
        {"counts without errors dropped", "drop_part", 0, KELDOR_NOT_OK,
         {F, F, F, F, F, F, F, F, F, F}, {-10905, aborted, aborted, aborted, aborted, aborted, aborted, aborted, aborted, aborted}},
        // Warnings only: the rows ran; the warning stays on the statement.
        {"warning only", "warning_only", 0, KELDOR_OK, {1, 1, 1, 1, 1, 1, 1, 1, 1, 1}, {}},
        // A value that does not convert fails its row alone.
        {"bad value", "", 6, KELDOR_NOT_OK, {1, 1, 1, 1, 1, F, 1, 1, 1, 1}, {0}},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_faults (k INTEGER UNIQUE, n INTEGER)")) << statementError();
    int firstKey = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Four rows per request (a re-established session takes the
        // server's limit again).
        KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 4);
        KeyTextRows rows(10);
        firstKey += 100;
        for (size_t i = 0; i < 10; ++i)
            rows.set(i, firstKey + (k.repeatsKey && i == 1 ? 0 : static_cast<int>(i)),
                     static_cast<int>(i + 1) == k.badRow ? "x1" : std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_faults VALUES (?, ?)", rows, 10));
        if (*k.fault != '\0') {
            // "kind" names the part drop_part removes (the row counts).
            s_server->fault(k.fault, "\"session\": " + std::to_string(keldor::test::lastSessionNumber(log())) +
                                         ", \"message_type\": 13, \"kind\": 12");
        }
        EXPECT_EQ(k.rc, execute()) << allErrors();
        EXPECT_EQ(k.statuses, std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 10))
            << allErrors();
        const auto got = errors();
        if (k.rc == KELDOR_OK) {
            ASSERT_EQ(1u, got.size()) << allErrors();
            EXPECT_TRUE(prepared->applicationCheckError().isWarning()) << allErrors();
        } else {
            ASSERT_EQ(k.codes.size(), got.size()) << allErrors();
            for (size_t i = 0; i < got.size(); ++i) {
                if (k.codes[i] != 0) EXPECT_EQ(k.codes[i], got[i].first) << i << ": " << allErrors();
                else EXPECT_NE(aborted, got[i].first) << got[i].second;
            }
        }
        connection.releaseStatement(prepared);
        prepared = nullptr;
        if (!connection.isConnected()) {
            TearDown();
            statement = nullptr;
            ASSERT_EQ(KELDOR_OK, connect()) << errorText();
        }
    }
}

TEST_F(ArrayExecutionTest, UnboundParameterSendsNothing) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_unbound (k INTEGER, s VARCHAR(12))")) << statementError();
    KeyTextRows rows(3);
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_unbound VALUES (?, ?)", rows, 3));
    ASSERT_EQ(KELDOR_OK, prepared->clearParameters(true, false));
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(1, KELDOR_HOSTTYPE_INT4, rows.keys.data(), nullptr, 4, 0, 0, false));
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, execute());
    EXPECT_EQ(-10304, prepared->applicationCheckError().getErrorCode());
    EXPECT_NE(std::string::npos, std::string(prepared->applicationCheckError().getErrorText()).find("(2)"));
    EXPECT_TRUE(executeRequests().empty());
}

TEST_F(ArrayExecutionTest, RowLargerThanAPacketGetsARequestOfItsOwn) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_large (k INTEGER, s VARCHAR(3000000))")) << statementError();
    const size_t big = 2 * 1024 * 1024;
    KeyTextRows rows(3, big);
    rows.set(0, 1, "small");
    rows.set(1, 2, std::string(big, 'b'));
    rows.set(2, 3, "small");
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_large VALUES (?, ?)", rows, 3));
    clearLog();
    EXPECT_EQ(KELDOR_OK, execute()) << prepared->applicationCheckError().getErrorText();
    EXPECT_EQ((std::vector<int>{1, 1, 1}), std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 3));
    EXPECT_EQ(3, prepared->getRowsAffected());
    // Row 2 left the first request, did not fit a request of the packet
    // size and went, with row 3, into one sized for it.
    std::vector<long> counts;
    for (const std::string& request : executeRequests())
        counts.push_back(memberValue(request.substr(request.find("\"kind\": 32")), "argument_count"));
    EXPECT_EQ((std::vector<long>{1, 2}), counts);
    ASSERT_EQ(KELDOR_OK, run("DELETE FROM ax_large WHERE LENGTH(s) = " + std::to_string(big))) << statementError();
    EXPECT_EQ(1, statement->getRowsAffected());
}

// Rows whose text fills most of a packet: each row after the first is cut
// behind its key, which goes with the text into the next request. Every
// row arrives once, its key beside its own text.
TEST_F(ArrayExecutionTest, ARowCutBehindItsFirstValueArrivesWhole) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_cut (k INTEGER, s VARCHAR(1000000))")) << statementError();
    const size_t width = 700 * 1024;
    const size_t lengths[] = {600000, 600001, 600002};
    KeyTextRows rows(3, width);
    for (size_t i = 0; i < 3; ++i)
        rows.set(i, static_cast<int>(i + 1), std::string(lengths[i], static_cast<char>('a' + i)));
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_cut VALUES (?, ?)", rows, 3));
    clearLog();
    EXPECT_EQ(KELDOR_OK, execute()) << allErrors();
    EXPECT_EQ((std::vector<int>{1, 1, 1}), std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 3));
    std::vector<long> counts;
    for (const std::string& request : executeRequests())
        counts.push_back(memberValue(request.substr(request.find("\"kind\": 32")), "argument_count"));
    EXPECT_EQ((std::vector<long>{1, 1, 1}), counts);
    for (size_t i = 0; i < 3; ++i) {
        const std::string where = "k = " + std::to_string(i + 1) + " AND LENGTH(s) = " + std::to_string(lengths[i]) +
                                  " AND SUBSTR(s, 1, 1) = '" + std::string(1, static_cast<char>('a' + i)) + "'";
        ASSERT_EQ(KELDOR_OK, run("DELETE FROM ax_cut WHERE " + where)) << statementError();
        EXPECT_EQ(1, statement->getRowsAffected()) << where;
    }
    // No row besides them.
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, run("DELETE FROM ax_cut")) << statementError();
}

// A text host value whose row needs a request of its own is measured by
// its indicator, as its translation reads it, not by its bound buffer
// length: every text host type a VARCHAR takes, bound by address with a
// buffer length far below, at and far above its indicator, sends and
// stores the whole text. The packet is made small so that the row needs
// more than twice its size.
TEST_F(ArrayExecutionTest, ATextRowOfItsOwnIsSizedByItsIndicator) {
    struct HostText {
        KELDOR_HostType type;
        unsigned unit;
        bool bigendian;
    };
    const std::vector<HostText> types = {
        {KELDOR_HOSTTYPE_ASCII, 1, false},        {KELDOR_HOSTTYPE_UTF8, 1, false},
        {KELDOR_HOSTTYPE_OMS_ASCII, 1, false},    {KELDOR_HOSTTYPE_UCS2, 2, true},
        {KELDOR_HOSTTYPE_UCS2_SWAPPED, 2, false}, {KELDOR_HOSTTYPE_UCS4_BE, 4, true},
        {KELDOR_HOSTTYPE_UCS4_LE, 4, false}};
    // Complete: every other text or binary host type is refused by the
    // input dispatch or is not text.
    for (int h = 0; h <= KELDOR_HOSTTYPE_USERDEFINED; ++h) {
        const bool listed = std::any_of(types.begin(), types.end(), [h](const HostText& t) { return t.type == h; });
        const bool text = KELDOR::isReadInPiecesHostType(h) || h == KELDOR_HOSTTYPE_OMS_ASCII;
        const bool refused = h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_CESU8 ||
                             h == KELDOR_HOSTTYPE_UTF16_BE || h == KELDOR_HOSTTYPE_UTF16_LE;
        EXPECT_EQ(text && !refused, listed) << KELDOR::hosttype_tostr(h);
    }
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_text (k INTEGER, s VARCHAR(300000))")) << statementError();
    KELDOR::PhysicalConnectionPtr session =
        connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection());
    const size_t packetsize = session->getPacketSize();
    KELDOR::TransportTesting::setPacketSize(*session, 16384);
    std::string text;
    while (text.size() < 200000) text += "abcdefghij";
    int key = 0;
    std::vector<std::vector<std::string>> expected;
    for (const HostText& t : types) {
        std::string big, small;
        auto encode = [&t](const std::string& chars) {
            std::string out;
            for (char c : chars) {
                std::string unit(t.unit, '\0');
                unit[t.bigendian ? t.unit - 1 : 0] = c;
                out += unit;
            }
            return out;
        };
        big = encode(text);
        small = encode("small");
        const KELDOR_Length bytes = static_cast<KELDOR_Length>(big.size());
        for (KELDOR_Length buffer : {KELDOR_Length(t.unit), bytes, 4 * bytes}) {
            SCOPED_TRACE("host type " + std::to_string(t.type) + ", buffer " + std::to_string(buffer));
            std::vector<int> keys = {key + 1, key + 2, key + 3};
            std::vector<const char*> values = {small.data(), big.data(), small.data()};
            std::vector<KELDOR_Length> lengths = {KELDOR_Length(small.size()), bytes, KELDOR_Length(small.size())};
            key += 3;
            prepared = ubxc::construct_in<PreparedStatement>(connection.allocator(), connection);
            const std::string sql = "INSERT INTO ax_text VALUES (?, ?)";
            ASSERT_EQ(KELDOR_OK, prepared->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), UTF8))
                << allErrors();
            ASSERT_EQ(KELDOR_OK, prepared->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys.data(), nullptr, 4, 0, 0, false))
                << allErrors();
            ASSERT_EQ(KELDOR_OK,
                      prepared->bindParameterAddr(2, t.type, values.data(), lengths.data(), buffer, false, false))
                << allErrors();
            ASSERT_EQ(KELDOR_OK, prepared->setRowArraySize(3)) << allErrors();
            EXPECT_EQ(KELDOR_OK, execute()) << allErrors();
            EXPECT_EQ((std::vector<int>{1, 1, 1}),
                      std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 3));
            connection.releaseStatement(std::exchange(prepared, nullptr));
            for (int k = key - 2; k <= key; ++k)
                expected.push_back({std::to_string(k), k == key - 1 ? "200000" : "5", "1"});
        }
    }
    KELDOR::TransportTesting::setPacketSize(*session, packetsize);
    ASSERT_EQ(KELDOR_OK, connection.commit()) << errorText();
    EXPECT_EQ(expected, keldor::test::pythonRows(
                            "tests/server", "sqlite3",
                            "connect('" + s_server->databasePath() +
                                "').execute(\"SELECT k, length(s), s = (CASE WHEN length(s) = 5 THEN 'small' ELSE "
                                "? END) FROM ax_text ORDER BY k\", ('abcdefghij' * 20000,))"));
}

// Every partitioning, for every statement distribution mode of the connect
// property crossed with update statements distributed and kept on the
// primary session (an INSERT is an update). Routed (a mode that routes
// statements, updates distributed), the rows spread over the three ports,
// each at the volume the server computes for it (round robin: anywhere,
// marked to run locally); otherwise one stream on the primary session
// takes every row, and nothing is marked local. The server's count of the
// table's rows grows by every row either way.
TEST_F(ArrayExecutionTest, RowsSpreadOverThePortsUnlessUpdatesStayOnThePrimary) {
    struct Case {
        const char* table;
        const char* partitioning;
        StatementExecutionContext::BatchStrategy strategy;
        bool executeLocally;
        std::vector<long> perVolume;  // empty: as the server's hash says
    };
    // Keys 1, 8, 15, ..., 64: three below 20, three from 20 to 40, four above.
    const Case cases[] = {
        {"ax_spread_rr", "PARTITION BY ROUNDROBIN PARTITIONS 3", StatementExecutionContext::ROUND_ROBIN, true,
         {0, 4, 4, 2}},
        {"ax_spread_hash", "PARTITION BY HASH (k) PARTITIONS 3", StatementExecutionContext::HASH_OR_RANGE, false,
         {}},
        {"ax_spread_range",
         "PARTITION BY RANGE (k) (PARTITION 0 <= VALUES < 20, PARTITION 20 <= VALUES < 40, PARTITION OTHERS)",
         StatementExecutionContext::HASH_OR_RANGE, false, {0, 3, 3, 4}},
    };
    EXPECT_EQ(std::vector<std::string>{}, keldor::test::distributionModesWithoutRow());
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    for (const Case& k : cases) {
        ASSERT_EQ(KELDOR_OK, run(std::string("CREATE TABLE ") + k.table + " (k INTEGER, s VARCHAR(12)) " +
                                 k.partitioning))
            << statementError();
    }
    // The server only counts the rows: its sessions share one SQLite file,
    // where three open write transactions would wait for each other.
    s_server->control(
        "\"cmd\": \"set\", \"count_only_tables\": [\"AX_SPREAD_RR\", \"AX_SPREAD_HASH\", \"AX_SPREAD_RANGE\"]");
    const auto rowsCounted = [](const std::string& table) {
        std::string name = table;
        for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return std::max(0L, memberValue(s_server->control("\"cmd\": \"counters\""), name));
    };
    for (const keldor::test::DistributionModeRow& mode : keldor::test::distributionModeRows()) {
        if (statement != nullptr) connection.releaseStatement(std::exchange(statement, nullptr));
        if (connection.isConnected()) connection.close(false, false, false);
        ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", mode.property}})) << errorText();
        ASSERT_EQ(keldor::test::modeOf(mode), connection.getDistributionMode()) << mode.property;
        for (const Case& k : cases) {
            const std::string table = k.table;
            for (const bool distributed : {false, true}) {
                SCOPED_TRACE(std::string("DISTRIBUTION ") + mode.property + ", " + k.partitioning +
                             (distributed ? ", updates distributed" : ", updates kept"));
                const bool routed = mode.routesStatements && distributed;
                KELDOR::ConnectionTesting::setDistributeUpdateStatements(connection, distributed);
                KeyTextRows rows(10);
                for (size_t i = 0; i < 10; ++i) rows.set(i, static_cast<int>(i * 7 + 1), "r" + std::to_string(i));
                ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + table + " VALUES (?, ?)", rows, 10));
                const long rowsBefore = rowsCounted(table);
                clearLog();
                EXPECT_EQ(KELDOR_OK, execute()) << prepared->applicationCheckError().getErrorText();
                EXPECT_EQ(routed ? k.strategy : StatementExecutionContext::NONE, strategy);
                EXPECT_EQ(routed ? 3u : 1u, streams);
                EXPECT_EQ(10, prepared->getRowsAffected());
                EXPECT_EQ(rowsBefore + 10, rowsCounted(table));
                const long primaryVolume = portIndexOf(connection.getPrimaryConnection()) + 1;
                std::vector<long> perVolume(4, 0);
                for (const std::string& entry : routingEntries()) {
                    const long volume = memberValue(entry, "port_volume");
                    ASSERT_TRUE(volume >= 1 && volume <= 3) << entry;
                    perVolume[volume] += memberValue(entry, "rows");
                    EXPECT_EQ(routed && k.executeLocally,
                              entry.find("\"execute_locally\": true") != std::string::npos)
                        << entry;
                    if (!routed) {
                        EXPECT_EQ(primaryVolume, volume) << entry;
                    } else if (!k.executeLocally) {
                        // Every row arrived at the volume the server computes for it.
                        const size_t at = entry.find("\"volumes\": [");
                        ASSERT_NE(std::string::npos, at);
                        const std::string list = entry.substr(at + 12, entry.find(']', at) - at - 12);
                        EXPECT_EQ(std::string::npos, list.find_first_not_of(std::to_string(volume) + ", "))
                            << entry;
                    }
                }
                // Routed, each port's stream prepares the statement again
                // before its first request where it was not prepared yet;
                // otherwise the primary session has it.
                std::vector<int> prepares(3, 0);
                for (const std::string& entry : logEntries(log()))
                    if (entry.find("\"message_type\": 3,") != std::string::npos)
                        ++prepares[memberValue(entry, "port_index")];
                if (routed) {
                    EXPECT_EQ(2, prepares[0] + prepares[1] + prepares[2]);
                } else {
                    EXPECT_EQ((std::vector<int>{0, 0, 0}), prepares);
                }
                if (routed && !k.perVolume.empty()) {
                    EXPECT_EQ(k.perVolume, perVolume);
                }
                EXPECT_EQ(10, perVolume[1] + perVolume[2] + perVolume[3]);
                connection.releaseStatement(prepared);
                prepared = nullptr;
            }
        }
    }
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// Rows spread over the volumes as the first command of a transaction, with
// autocommit and without: the distributed transaction starts on the first
// stream's session and the others join it (neither message committing at
// once, which would end it), and every row reaches its volume.
TEST_F(ArrayExecutionTest, RowsSpreadOverThePortsAsTheFirstCommandOfATransaction) {
    ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "ALL"}})) << errorText();
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": [\"AX_SPREAD_FIRST\"]");
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_spread_first (k INTEGER, s VARCHAR(12)) PARTITION BY HASH (k) PARTITIONS 3"))
        << statementError();
    for (bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "autocommit" : "no autocommit");
        connection.setAutoCommit(autocommit);
        ASSERT_EQ(KELDOR_OK, connection.commit()) << errorText();
        ASSERT_EQ(KELDOR::NO_TRANSACTION, connection.getTransaction().getState());
        KeyTextRows rows(10);
        for (size_t i = 0; i < 10; ++i) rows.set(i, static_cast<int>(i * 7 + 1), "r" + std::to_string(i));
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_spread_first VALUES (?, ?)", rows, 10));
        clearLog();
        ASSERT_EQ(KELDOR_OK, execute()) << allErrors();
        EXPECT_EQ(StatementExecutionContext::HASH_OR_RANGE, strategy);
        EXPECT_EQ(3u, streams);
        EXPECT_EQ(10, prepared->getRowsAffected());
        long routed = 0;
        for (const std::string& entry : routingEntries()) routed += memberValue(entry, "rows");
        EXPECT_EQ(10, routed);
        std::vector<std::string> xa;
        for (const std::string& entry : logEntries(log()))
            for (const char* type : {"XA_Start", "XA_Join"})
                if (entry.find(std::string("\"message_type_name\": \"") + type + "\"") != std::string::npos)
                    xa.push_back(std::string(type) + (entry.find("\"commit_immediately\": 0") != std::string::npos ? "" : "+commit"));
        EXPECT_EQ((std::vector<std::string>{"XA_Start", "XA_Join", "XA_Join"}), xa);
        EXPECT_EQ(autocommit, connection.getTransaction().getState() == KELDOR::NO_TRANSACTION);
        connection.releaseStatement(prepared);
        prepared = nullptr;
    }
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// A stream prepares the statement again on its own port before its first
// request; a warning in that prepare's reply is no failure, and the row
// that asked for the prepare goes with the others.
TEST_F(ArrayExecutionTest, AWarningWhenAStreamPreparesAgainLosesNoRow) {
    s_server->fault("warning_only", "\"port\": 1, \"message_type\": 3");
    ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "ALL"}})) << errorText();
    KeyTextRows rows(10);
    ASSERT_NO_FATAL_FAILURE(prepareRoundRobinRows("AX_WARNED", rows));
    clearLog();
    EXPECT_EQ(KELDOR_OK, execute()) << allErrors();
    EXPECT_EQ(3u, streams);
    EXPECT_EQ(std::vector<int>(10, 1), std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 10));
    EXPECT_EQ(10, prepared->getRowsAffected());
    // The prepare's warning stays with the statement.
    EXPECT_EQ((std::vector<std::pair<int, std::string>>{{1000, "warning from the test server"}}), errors());
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// The workload figures of an array execution add up those of every reply
// its streams read, also of the replies read before a later stream
// prepared the statement again on its own port. Two rows a request over
// three ports: a stream has exchanged a request before the next one
// starts. Each session's first execute reply reports a CPU time of 7.
TEST_F(ArrayExecutionTest, WorkloadFiguresOfEveryReplyOutlastAStreamsPrepare) {
    s_server->fault("workload_figures", "\"sessions\": 3, \"message_type\": 13, \"figures\": [[4, 7]]");
    ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "ALL"}})) << errorText();
    KELDOR::ConnectionTesting::setMaxNumberOfRecordsInBatch(connection, 2);
    KeyTextRows rows(10);
    ASSERT_NO_FATAL_FAILURE(prepareRoundRobinRows("AX_FIGURES", rows));
    clearLog();
    EXPECT_EQ(KELDOR_OK, execute()) << allErrors();
    ASSERT_EQ(3u, streams);
    EXPECT_EQ(std::vector<int>(10, 1), std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 10));
    // The streams of the two other ports prepared the statement there.
    std::set<long> preparingSessions;
    for (const std::string& e : logEntries(log()))
        if (e.find("\"message_type\": 3") != std::string::npos) preparingSessions.insert(memberValue(e, "session"));
    EXPECT_EQ(2u, preparingSessions.size());
    EXPECT_EQ(3 * 7, prepared->getWorkloadReplayContext().getCpuTime());
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// A stream whose prepare on its own port cannot be read (the reply lacks
// the statement id) fails its own rows only: the other streams keep the
// statement ids they use, and the statement stays prepared for a next run.
TEST_F(ArrayExecutionTest, AFailedPrepareOfOneStreamFailsOnlyItsRows) {
    ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "ALL"}})) << errorText();
    KeyTextRows rows(10);
    ASSERT_NO_FATAL_FAILURE(prepareRoundRobinRows("AX_UNPREPARED", rows));
    s_server->fault("drop_part", "\"port\": 1, \"message_type\": 3, \"kind\": 10");
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, execute());
    EXPECT_EQ(3u, streams) << allErrors();
    const std::vector<int> statuses(prepared->getRowStatus(), prepared->getRowStatus() + 10);
    const long failed = std::count(statuses.begin(), statuses.end(), KELDOR_EXECUTE_FAILED);
    EXPECT_GT(failed, 0);
    EXPECT_LT(failed, 10) << "the other streams' rows went in: " << allErrors();
    EXPECT_EQ(10 - failed, prepared->getRowsAffected()) << allErrors();
    for (const auto& error : errors()) {
        EXPECT_EQ(std::string::npos, error.second.find("statement id unknown")) << error.second;
    }
    // Still prepared: the next run prepares again on that port and inserts every row.
    ASSERT_NE(nullptr, prepared->getParseInfo());
    EXPECT_EQ(KELDOR_OK, execute()) << prepared->applicationCheckError().getErrorText();
    EXPECT_EQ(std::vector<int>(10, 1), std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + 10));
    s_server->control("\"cmd\": \"set\", \"count_only_tables\": []");
}

// Under autocommit, choosing a session for an execution joins it to the
// transaction for the write to come. An execution that fails before its
// request goes (the statement cannot be prepared again on another port, a
// parameter is not bound, the batch's first row would open a LOB handle)
// writes nothing and must leave no transaction behind: the next
// execution, routed to another port by the rotation, would
// find a write transaction whose primary session the commit of its own
// distributed start had cleared, and fail every row with -10922. The
// server's SQLite file holds each key of the runs that succeeded once.
TEST_F(ArrayExecutionTest, AnExecutionThatSendsNothingUnderAutocommitLeavesNoTransaction) {
    enum Cause { PREPARE_UNREADABLE, PARAMETER_NOT_BOUND, LOB_HANDLE };
    struct Case {
        const char* name;
        size_t rows;  // 1: the single execution, more: the batch
        Cause cause;
        int error;    // the failed run's error
    };
    const Case cases[] = {
        {"batch, prepare on another port unreadable", 10, PREPARE_UNREADABLE, -10905},
        {"single row, prepare on another port unreadable", 1, PREPARE_UNREADABLE, -10905},
        {"batch, parameter not bound", 10, PARAMETER_NOT_BOUND, -10304},
        {"single row, parameter not bound", 1, PARAMETER_NOT_BOUND, -10304},
        {"batch, first row opens a LOB handle", 10, LOB_HANDLE, -10345},
    };
    int index = 0;
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        const std::string table = "ax_unsent_" + std::to_string(++index);
        ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "ALL"}, {"AUTOCOMMIT", "TRUE"}})) << errorText();
        ASSERT_EQ(KELDOR_OK, run("CREATE TABLE " + table +
                                 " (k INTEGER, s VARCHAR(12), n CLOB) PARTITION BY ROUNDROBIN PARTITIONS 3"))
            << statementError();
        KeyTextRows rows(k.rows);
        ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO " + table + " VALUES (?, ?, ?)", rows, k.rows));
        // The CLOB is NULL in every row, unless a row's indicator asks for a
        // handle to write it through.
        std::vector<KELDOR::LOBData> handles(k.rows);
        std::vector<KELDOR_Length> lobIndicators(k.rows, KELDOR_IND_NULL);
        auto bindLOBs = [&] {
            return prepared->bindParameter(3, KELDOR_HOSTTYPE_UTF8_CLOB, handles.data(), lobIndicators.data(),
                                           sizeof(KELDOR::LOBData), 0, 0, false);
        };
        ASSERT_EQ(KELDOR_OK, bindLOBs());
        int nextKey = 1;
        std::vector<std::vector<std::string>> stored;
        // Each run gets keys of its own; those of a run that succeeds are stored.
        auto runRows = [&] {
            for (size_t i = 0; i < k.rows; ++i) rows.set(i, nextKey + static_cast<int>(i), "r" + std::to_string(i));
            const KELDOR_Retcode rc = k.rows > 1 ? prepared->executeBatchSelector() : prepared->execute();
            for (size_t i = 0; rc == KELDOR_OK && i < k.rows; ++i)
                stored.push_back({std::to_string(nextKey + static_cast<int>(i)), "1"});
            nextKey += static_cast<int>(k.rows);
            return rc;
        };
        if (k.cause == PREPARE_UNREADABLE) {
            // The first other port's session loses the id of its prepare; the
            // rotation reaches one within a round over the three ports.
            s_server->fault("drop_part", "\"message_type\": 3, \"kind\": 10");
        } else if (k.cause == PARAMETER_NOT_BOUND) {
            ASSERT_EQ(KELDOR_OK, prepared->clearParameters(true, false));
            ASSERT_EQ(KELDOR_OK,
                      prepared->bindParameter(1, KELDOR_HOSTTYPE_INT4, rows.keys.data(), nullptr, 4, 0, 0, false));
            ASSERT_EQ(KELDOR_OK, bindLOBs());
        } else {
            lobIndicators[0] = 0;
        }
        KELDOR_Retcode failed = KELDOR_OK;
        for (int round = 0; round < 3 && failed == KELDOR_OK; ++round) failed = runRows();
        EXPECT_EQ(KELDOR_NOT_OK, failed);
        EXPECT_EQ(k.error, prepared->applicationCheckError().getErrorCode())
            << prepared->applicationCheckError().getErrorText();
        EXPECT_NE(KELDOR::WRITE_TRANSACTION, connection.getTransaction().getState());
        if (k.cause == PARAMETER_NOT_BOUND) {
            ASSERT_EQ(KELDOR_OK, prepared->bindParameter(2, KELDOR_HOSTTYPE_ASCII, rows.texts.data(),
                                                         rows.lengths.data(), static_cast<KELDOR_Length>(rows.width),
                                                         0, 0, false));
        }
        lobIndicators[0] = KELDOR_IND_NULL;
        EXPECT_EQ(KELDOR_OK, runRows()) << prepared->applicationCheckError().getErrorText();
        EXPECT_EQ(std::vector<int>(k.rows, 1),
                  std::vector<int>(prepared->getRowStatus(), prepared->getRowStatus() + k.rows));
        EXPECT_EQ(stored, keldor::test::pythonRows("tests/server", "sqlite3",
                                                   "connect('" + s_server->databasePath() +
                                                       "').execute(\"SELECT k, COUNT(*) FROM " + table +
                                                       " WHERE n IS NULL GROUP BY k ORDER BY k\")"));
        connection.releaseStatement(prepared);
        prepared = nullptr;
        TearDown();
        statement = nullptr;
    }
}

// A row whose value comes at execution under autocommit: execute chooses a
// session for the row and waits for the value; the dialogue chooses a
// session again (the rotation gives it another port) and sends the row
// there. The first choice's transaction must not outlive the execute, or
// the second joins it as a distributed one, whose autocommitted start ends
// the record and fails the row with -10922. Three rows, one a run.
TEST_F(ArrayExecutionTest, AValueAtExecutionUnderAutocommitGoesToTheSessionItsDialogueChooses) {
    ASSERT_EQ(KELDOR_OK, connect({{"DISTRIBUTION", "ALL"}, {"AUTOCOMMIT", "TRUE"}})) << errorText();
    ASSERT_EQ(KELDOR_OK,
              run("CREATE TABLE ax_at_execution (k INTEGER, s VARCHAR(12)) PARTITION BY ROUNDROBIN PARTITIONS 3"))
        << statementError();
    KeyTextRows rows(1);
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_at_execution VALUES (?, ?)", rows, 1));
    KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(2, KELDOR_HOSTTYPE_ASCII, rows.texts.data(), &atExecution,
                                                 static_cast<KELDOR_Length>(rows.width), 0, 0, false));
    for (int key = 1; key <= 3; ++key) {
        SCOPED_TRACE(key);
        rows.set(0, key, "");
        ASSERT_EQ(KELDOR_NEED_DATA, prepared->execute()) << prepared->applicationCheckError().getErrorText();
        short parameter = 0;
        void* data = nullptr;
        ASSERT_EQ(KELDOR_NEED_DATA, prepared->nextParameter(parameter, data))
            << prepared->applicationCheckError().getErrorText();
        EXPECT_EQ(2, parameter);
        char value[] = "late";
        KELDOR_Length length = 4;
        ASSERT_EQ(KELDOR_OK, prepared->putData(value, &length)) << prepared->applicationCheckError().getErrorText();
        EXPECT_EQ(KELDOR_OK, prepared->nextParameter(parameter, data))
            << prepared->applicationCheckError().getErrorText();
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "late"}, {"2", "late"}, {"3", "late"}}),
              keldor::test::pythonRows("tests/server", "sqlite3",
                                       "connect('" + s_server->databasePath() +
                                           "').execute(\"SELECT k, s FROM ax_at_execution ORDER BY k\")"));
}

// A reply part the stream leaves alone goes to the debug trace by its name
// (the reply to the first write of a transaction carries the transaction
// flags).
TEST_F(ArrayExecutionTest, AReplyPartLeftAloneIsTracedByItsName) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE ax_traced (k INTEGER, s VARCHAR(12))")) << statementError();
    KeyTextRows rows(3);
    for (size_t i = 0; i < 3; ++i) rows.set(i, static_cast<int>(i + 1), "t");
    ASSERT_NO_FATAL_FAILURE(prepare("INSERT INTO ax_traced VALUES (?, ?)", rows, 3));
    keldor::test::TraceCapture trace(runtime);
    trace.start("c");
    EXPECT_EQ(KELDOR_OK, execute()) << prepared->applicationCheckError().getErrorText();
    const std::string text = trace.stop();
    EXPECT_NE(std::string::npos, text.find("Unhandled part kind: TRANSACTION FLAGS\n")) << text;
}

}  // namespace
