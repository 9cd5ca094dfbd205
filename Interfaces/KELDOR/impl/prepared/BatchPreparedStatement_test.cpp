// The batch prepared statement against the loopback test server: one
// request of message type 81 with a segment per text (part 62 to prepare,
// 63 to execute), one result object per text with a rejected text's error
// on its own object, UCS-2 texts arriving as their characters, the result
// index checks, a text too long for the request, and a failed exchange.
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"

#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"
#include "Interfaces/KELDOR/impl/routing/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"

namespace {

using KELDOR::BatchPreparedStatement;
using KELDOR::EncodedString;
using keldor::test::lastEntryWith;
using keldor::test::occurrences;
using keldor::test::toHex;

class BatchPreparedStatementTest : public keldor::test::BatchServerTest {
protected:
    static void SetUpTestSuite() { startServer(1); }
    void TearDown() override {
        for (KELDOR::Statement* s : taken) connection.releaseStatement(s);
        connection.releaseBatchPreparedStatement(batch);
        BatchServerTest::TearDown();
    }
    void makeBatch() {
        batch = connection.createBatchPreparedStatement();
        ASSERT_NE(nullptr, batch) << errorText();
    }
    EncodedString* text(const std::string& bytes,
                        KELDOR_StringEncodingType::Encoding encoding = KELDOR_StringEncodingType::UTF8) {
        ubxc::allocator& a = batch->allocator();
        void* block = a.allocate(sizeof(EncodedString));
        try {
            return new (block) EncodedString(bytes.data(), static_cast<long long>(bytes.size()), encoding, a);
        } catch (...) {
            a.deallocate(block);
            throw;
        }
    }
    // Queues a text to prepare or to execute; the batch owns it from here.
    void add(BatchPreparedStatement::execution_type type, const std::string& bytes,
             KELDOR_StringEncodingType::Encoding encoding = KELDOR_StringEncodingType::UTF8) {
        EncodedString* sql = text(bytes, encoding);
        const KELDOR_Retcode rc =
            type == BatchPreparedStatement::PREPARE ? batch->addForPreparation(sql) : batch->addForExecution(sql);
        ASSERT_EQ(KELDOR_OK, rc) << batch->applicationCheckError().getErrorText();
    }
    KELDOR::Statement* take(long long index) {
        KELDOR::Statement* s = batch->getStatement(index);
        if (s != nullptr) taken.push_back(s);
        return s;
    }
    static int errorOf(const KELDOR::Statement* s) { return s->applicationCheckError().getErrorCode(); }
    // The last request of the batch message type.
    std::string batchRequest() const { return lastEntryWith(log(), "\"message_type\": 81"); }

    BatchPreparedStatement* batch = nullptr;
    std::vector<KELDOR::Statement*> taken;
};

TEST_F(BatchPreparedStatementTest, OneRequestGivesOneResultObjectPerText) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE bp_items (k INTEGER, s VARCHAR(10))")) << statementError();
    const unsigned preparedBefore = connection.eventCount(KELDOR::Connection::PREPAREDSTATEMENTCOUNT_ENV);
    const unsigned statementsBefore = connection.eventCount(KELDOR::Connection::STATEMENTCOUNT_ENV);
    ASSERT_NO_FATAL_FAILURE(makeBatch());
    EXPECT_EQ(preparedBefore + 1, connection.eventCount(KELDOR::Connection::PREPAREDSTATEMENTCOUNT_ENV));
    EXPECT_EQ(nullptr, batch->getStatement(0));  // nothing executed yet
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::PREPARE, "INSERT INTO bp_items VALUES (?, ?)"));
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::EXECUTE, "INSERT INTO bp_items VALUES (1, 'x')"));
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::EXECUTE, "INSERT INTO bp_missing VALUES (1)"));
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::PREPARE, "SELECT k FROM WHERE k = ?"));
    clearLog();
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batch->applicationCheckError().getErrorText();
    EXPECT_EQ(0, batch->applicationCheckError().getErrorCode());

    const std::string request = batchRequest();
    size_t batchRequests = 0;
    for (const std::string& entry : keldor::test::logEntries(log()))
        batchRequests += entry.find("\"message_type\": 81") != std::string::npos ? 1 : 0;
    EXPECT_EQ(1u, batchRequests);
    EXPECT_EQ(4u, occurrences(request, "\"message_type\": 81"));
    EXPECT_EQ(2u, occurrences(request, "\"kind\": 62"));
    EXPECT_EQ(2u, occurrences(request, "\"kind\": 63"));
    ASSERT_EQ(4, batch->getResultCount());
    // The batch counts as a prepared statement, and each result object is
    // made by the connection like any other statement and counted so.
    EXPECT_EQ(preparedBefore + 3, connection.eventCount(KELDOR::Connection::PREPAREDSTATEMENTCOUNT_ENV));
    EXPECT_EQ(statementsBefore + 2, connection.eventCount(KELDOR::Connection::STATEMENTCOUNT_ENV));

    auto* prepared = dynamic_cast<KELDOR::PreparedStatement*>(take(0));
    ASSERT_NE(nullptr, prepared);
    EXPECT_EQ(0, errorOf(prepared));
    ASSERT_NE(nullptr, prepared->getParseInfo());
    EXPECT_EQ(2u, prepared->getParseInfo()->getInputParameterCount());
    EXPECT_EQ(1u, prepared->getParseInfo()->getStatementIDs().size());

    KELDOR::Statement* executed = take(1);
    ASSERT_NE(nullptr, executed);
    EXPECT_EQ(nullptr, dynamic_cast<KELDOR::PreparedStatement*>(executed));
    EXPECT_EQ(0, errorOf(executed));
    EXPECT_EQ(1, executed->getRowsAffected());

    KELDOR::Statement* rejected = take(2);
    ASSERT_NE(nullptr, rejected);
    EXPECT_EQ(259, errorOf(rejected));
    KELDOR::Statement* rejectedPrepare = take(3);
    ASSERT_NE(nullptr, rejectedPrepare);
    EXPECT_EQ(257, errorOf(rejectedPrepare));

    // Taken once only; indexes outside the results give nothing.
    for (long long index : {1LL, -1LL, 4LL, 1LL << 40}) EXPECT_EQ(nullptr, batch->getStatement(index));

    // A second execute sends the same texts again; the results not taken
    // are released by the next one and by the batch itself.
    clearLog();
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batch->applicationCheckError().getErrorText();
    EXPECT_EQ(4u, occurrences(batchRequest(), "\"message_type\": 81"));
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batch->applicationCheckError().getErrorText();
}

TEST_F(BatchPreparedStatementTest, UcsTwoTextsTravelAsTheirCharacters) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE bp_text (s VARCHAR(10))")) << statementError();
    ASSERT_NO_FATAL_FAILURE(makeBatch());
    const std::u16string sql = u"INSERT INTO bp_text VALUES ('\u00e4\u20ac')";
    std::string bytes;
    for (char16_t c : sql) {
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c & 0xFF);
    }
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::EXECUTE, bytes, KELDOR_StringEncodingType::UCS2BE));
    clearLog();
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batch->applicationCheckError().getErrorText();
    const std::string utf8 = "INSERT INTO bp_text VALUES ('\xc3\xa4\xe2\x82\xac')";
    EXPECT_EQ(1u, occurrences(batchRequest(), toHex(utf8)));
    KELDOR::Statement* executed = take(0);
    ASSERT_NE(nullptr, executed);
    EXPECT_EQ(0, errorOf(executed));
    ASSERT_EQ(KELDOR_OK, run("DELETE FROM bp_text WHERE s = '\xc3\xa4\xe2\x82\xac'")) << statementError();
    EXPECT_EQ(1, statement->getRowsAffected());
}

TEST_F(BatchPreparedStatementTest, TextsBeyondTheRequestSendNothing) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_NO_FATAL_FAILURE(makeBatch());
    ASSERT_NO_FATAL_FAILURE(
        add(BatchPreparedStatement::EXECUTE, "INSERT INTO bp_long VALUES ('" + std::string(400000, 'a') + "')"));
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, batch->execute());
    EXPECT_EQ(-10901, batch->applicationCheckError().getErrorCode());
    EXPECT_EQ(0, batch->getResultCount());
    EXPECT_EQ("", batchRequest());
}

TEST_F(BatchPreparedStatementTest, FailedExchangeGivesNoResults) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_NO_FATAL_FAILURE(makeBatch());
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::EXECUTE, "INSERT INTO bp_lost VALUES (1)"));
    s_server->fault("close_after_read", "\"session\": " + std::to_string(keldor::test::lastSessionNumber(log())) +
                                            ", \"message_type\": 81");
    EXPECT_EQ(KELDOR_NOT_OK, batch->execute());
    EXPECT_NE(0, batch->applicationCheckError().getErrorCode());
    EXPECT_EQ(0, batch->getResultCount());
    EXPECT_EQ(nullptr, batch->getStatement(0));
}

// A prepare reply that the client cannot read (here a parameter of a mode
// it does not know) leaves that text's result unprepared, with the error
// on the result itself, as a refused prepare of a single statement does:
// never a statement that looks prepared with a part of its parameters.
TEST_F(BatchPreparedStatementTest, AnUnreadablePrepareReplyLeavesItsResultUnprepared) {
    ASSERT_EQ(KELDOR_OK, connect()) << errorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE bp_modes (k INTEGER, s VARCHAR(10))")) << statementError();
    ASSERT_NO_FATAL_FAILURE(makeBatch());
    ASSERT_NO_FATAL_FAILURE(add(BatchPreparedStatement::PREPARE, "INSERT INTO bp_modes VALUES (?, ?)"));
    // The second parameter's mode (byte 2 of its 16-byte entry).
    s_server->fault("corrupt_part", "\"session\": " + std::to_string(keldor::test::lastSessionNumber(log())) +
                                        ", \"message_type\": 81, \"kind\": 47, \"offset\": 18, \"hex\": \"03\"");
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batch->applicationCheckError().getErrorText();
    auto* prepared = dynamic_cast<KELDOR::PreparedStatement*>(take(0));
    ASSERT_NE(nullptr, prepared);
    EXPECT_EQ(-10905, errorOf(prepared));
    EXPECT_EQ(nullptr, prepared->getParseInfo());
}

}  // namespace
