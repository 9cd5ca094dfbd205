// The data-at-execution dialogue of a single execution against the loopback
// test server: the order in which waiting parameters are named, values in
// pieces, LOB data that moves on into write-LOB requests, and the errors
// that end (or do not end) the dialogue; checked against the request log
// and the server's SQLite file.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/BatchServerTesting.hpp"

namespace {

using KELDOR::PreparedStatement;
using KELDOR::PreparedStatementTesting;
using keldor::test::occurrences;

class DataAtExecutionTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectWithTable("CREATE TABLE IF NOT EXISTS dae (k INTEGER, a VARCHAR(100), "
                                                 "b INTEGER, c CLOB, d VARCHAR(100), e BLOB)"));
    }
    // The named parameter, or 0 when the dialogue did not ask for data.
    int next() {
        short index = 0;
        void* data = nullptr;
        const KELDOR_Retcode rc = statement->nextParameter(index, data);
        last = rc;
        return rc == KELDOR_NEED_DATA ? index : 0;
    }
    KELDOR_Retcode put(const std::string& piece) {
        KELDOR_Length n = KELDOR_Length(piece.size());
        return statement->putData(const_cast<char*>(piece.data()), &n);
    }
    KELDOR_Retcode putInt(int value) {
        KELDOR_Length n = 4;
        return statement->putData(&value, &n);
    }
    // A step of the dialogue that leads up to a misuse: a step that fails
    // shows its error, as the misuse after it cannot be judged.
    void named(int expected) { EXPECT_EQ(expected, next()) << errorTexts(); }
    void stored(KELDOR_Retcode rc) { EXPECT_EQ(KELDOR_OK, rc) << errorTexts(); }
    // Names parameter index next, after the first one received "a".
    KELDOR_Retcode nameAfterFirst(int index) {
        named(1);
        stored(put("a"));
        void* data = nullptr;
        return statement->nextParameterByIndex(index, data);
    }
    size_t writeLOBRequests() const { return occurrences(log(), "\"message_type_name\": \"WriteLOB\""); }

    KELDOR_Retcode last = KELDOR_OK;
    KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
};

// VARCHAR 1 and 4 and CLOB 3 at execution, INT 2 bound: the non-LOB ones
// are named first in ascending order, the LOB last; pieces join into one
// value, and the row goes in one Execute.
TEST_F(DataAtExecutionTest, ParametersAreNamedNonLOBFirstAndPiecesJoin) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (a, b, c, d, k) VALUES (?, ?, ?, ?, ?)")) << errorTexts();
    const int b = 42, key = 1;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 100));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &b, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 100));
    ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 100));
    ASSERT_EQ(KELDOR_OK, bind(5, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    EXPECT_EQ(0u, executes());
    // Before the first nextParameter nothing is named: refused, dialogue goes on.
    EXPECT_EQ(KELDOR_NOT_OK, put("x"));
    EXPECT_EQ(-10201, error());
    EXPECT_EQ(PreparedStatement::STATUS_PARAMDATA, PreparedStatementTesting::status(*statement));

    ASSERT_EQ(1, next()) << errorTexts();
    for (const char* piece : {"one-", "two-", "three"}) ASSERT_EQ(KELDOR_OK, put(piece)) << errorTexts();
    ASSERT_EQ(4, next()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, put("fourth")) << errorTexts();
    ASSERT_EQ(3, next()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, put("clob-")) << errorTexts();
    ASSERT_EQ(KELDOR_OK, put("text")) << errorTexts();
    EXPECT_EQ(0, next());
    EXPECT_EQ(KELDOR_OK, last) << errorTexts();
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ(1, statement->rowsAffectedCount());
    EXPECT_EQ(1u, executes());
    EXPECT_EQ(std::vector<std::vector<std::string>>({{"one-two-three", "42", "clob-text", "fourth"}}),
              sqlite("SELECT a, b, c, d FROM dae WHERE k = 1"));
}

// A BLOB at execution larger than a packet: what fits rides in the
// Execute, the rest in WriteLOB requests, each piece of 64 KB.
TEST_F(DataAtExecutionTest, ALargeLOBGoesOnInWriteLOBRequests) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, e) VALUES (?, ?)")) << errorTexts();
    const int key = 2;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution, 0));
    std::vector<unsigned char> value(3u << 20);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    ASSERT_EQ(2, next()) << errorTexts();
    for (size_t at = 0; at < value.size(); at += 65536) {
        KELDOR_Length n = KELDOR_Length(std::min<size_t>(65536, value.size() - at));
        ASSERT_EQ(KELDOR_OK, statement->putData(value.data() + at, &n)) << at << ": " << errorTexts();
    }
    EXPECT_EQ(0, next());
    ASSERT_EQ(KELDOR_OK, last) << errorTexts();
    EXPECT_EQ(1u, executes());
    EXPECT_GE(writeLOBRequests(), 2u);
    EXPECT_EQ(std::vector<std::vector<std::string>>({{std::to_string(value.size())}}),
              sqlite("SELECT length(e) FROM dae WHERE k = 2"));
    const auto rows = keldor::test::pythonRows(
        "Interfaces/KELDOR/impl/lob", "lob_parameters_oracle",
        "matches('" + s_server->databasePath() + "', 'dae', 'e', 2, 'blob', " + std::to_string(value.size()) + ")");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ("1", rows[0][0]);
}

// The write-LOB replies of a value at execution name the locators its
// next pieces go to: a reply with unknown locators or too many ends the
// dialogue at that piece with a definite error, and no request follows; a
// reply without the part leaves the locators in use, and the value goes on.
TEST_F(DataAtExecutionTest, DamagedWriteLOBRepliesEndTheDialogue) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, e) VALUES (?, ?)")) << errorTexts();
    std::vector<unsigned char> value(3u << 20);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>(i % 253);
    int key = 10;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution, 0));
    // One execution with the value in 64 KB pieces up to the first refused
    // one: the error code of that piece (0: none) and the write-LOB requests.
    auto insert = [&]() -> std::pair<int, size_t> {
        clearLog();
        EXPECT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        EXPECT_EQ(2, next()) << errorTexts();
        for (size_t at = 0; at < value.size(); at += 65536) {
            KELDOR_Length n = KELDOR_Length(std::min<size_t>(65536, value.size() - at));
            if (statement->putData(value.data() + at, &n) != KELDOR_OK) return {error(), writeLOBRequests()};
        }
        EXPECT_EQ(0, next());
        EXPECT_EQ(KELDOR_OK, last) << errorTexts();
        return {0, writeLOBRequests()};
    };
    const auto [clean, needed] = insert();
    ASSERT_EQ(0, clean) << errorTexts();
    ASSERT_GE(needed, 2u);
    const std::tuple<const char*, const char*, int> cases[] = {
        {"unknown_locator", "", -10912},
        {"locator_count", "\"count\": 3", -10912},
        {"drop_part", "\"kind\": 30", 0},
    };
    for (const auto& [action, fields, code] : cases) {
        SCOPED_TRACE(action);
        ++key;
        faultNext(action, 17, fields);
        const auto [refused, requests] = insert();
        EXPECT_EQ(code, refused) << errorTexts();
        EXPECT_EQ(code == 0 ? needed : 1u, requests);
    }
}

// A request of the dialogue that the server refuses after earlier requests
// were answered with warnings: the call that sent it fails with the
// server's error, which stands first, the warnings of the requests before
// stay after it, and the row is not stored. A BLOB of 3 MB at execution in 64 KB pieces: the Execute goes
// when the value outgrows it, the rest in write-LOB requests.
TEST_F(DataAtExecutionTest, ARefusedRequestKeepsTheWarningsOfTheRequestsBefore) {
    const int warning = 1000, refused = 4711;
    const struct Case {
        const char* what;
        std::vector<std::pair<const char*, int>> faults;  // in the order of their requests
        std::vector<int> codes;                           // the statement's error codes
    } cases[] = {
        {"no warning before", {{"error", 17}}, {refused}},
        {"a warning on the Execute", {{"warning_only", 13}, {"error", 17}}, {refused, warning}},
        {"a warning on the write-LOB request before", {{"warning_only", 17}, {"error", 17}}, {refused, warning}},
        {"warnings on the Execute and the write-LOB request before",
         {{"warning_only", 13}, {"warning_only", 17}, {"error", 17}},
         {refused, warning, warning}},
    };
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, e) VALUES (?, ?)")) << errorTexts();
    const std::string value(3u << 20, 'r');
    int key = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ++key;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution, 0));
        for (const auto& [action, messageType] : c.faults)
            faultNext(action, messageType,
                      action == std::string("error") ? "\"code\": " + std::to_string(refused) : "");
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        ASSERT_EQ(2, next()) << errorTexts();
        KELDOR_Retcode rc = KELDOR_OK;
        for (size_t at = 0; at < value.size() && rc == KELDOR_OK; at += 65536) rc = put(value.substr(at, 65536));
        if (rc == KELDOR_OK) {
            EXPECT_EQ(0, next());
            rc = last;
        }
        EXPECT_EQ(KELDOR_NOT_OK, rc) << errorTexts();
        std::vector<int> codes;
        for (const auto& entry : keldor::test::errorList(statement->applicationCheckError()))
            codes.push_back(entry.first);
        EXPECT_EQ(c.codes, codes) << errorTexts();
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        // The refused LOB data leaves the row's transaction open.
        ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
        EXPECT_EQ(std::vector<std::vector<std::string>>{},
                  sqlite("SELECT k FROM dae WHERE k = " + std::to_string(key)));
    }
}

// A warning in the reply to any request the dialogue sends is kept: the
// dialogue ends with KELDOR_OK, the warning in the statement's error
// object, and the row is stored. The rows are each request message type at each kind of call
// of the dialogue that sends it: a piece put, the next parameter asked
// for, the last call; none that a clean run sends may lack its row.
TEST_F(DataAtExecutionTest, AWarningOfAnyRequestIsKept) {
    enum class At { Putting, AskingTheNext, Ending };
    const char* const atNames[] = {"while a value is put", "asking for the next value", "the last call"};
    const std::string large(3u << 20, 'w');
    const struct Case {
        int messageType;
        At at;
        const char* what;
        bool blobWaits;  // e comes at execution (else bound directly)
        size_t blobSize;
        bool clobWaits;  // c comes at execution (else NULL)
    } cases[] = {
        {13, At::Putting, "a BLOB that does not fit the Execute", true, large.size(), false},
        {17, At::Putting, "a BLOB that does not fit the Execute", true, large.size(), false},
        {13, At::AskingTheNext, "a CLOB after a BLOB bound directly that does not fit", false, large.size(), true},
        {17, At::AskingTheNext, "a CLOB after a BLOB bound directly that does not fit", false, large.size(), true},
        {17, At::AskingTheNext, "a CLOB after a BLOB that does not fit", true, large.size(), true},
        {13, At::Ending, "values that fit the Execute", true, 5, false},
        {17, At::Ending, "a BLOB that does not fit the Execute", true, large.size(), false},
    };
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, a, e, c) VALUES (?, ?, ?, ?)")) << errorTexts();
    keldor::test::RequestWarningRows<At> warnings(*s_server);
    int key = 30;
    KELDOR_Length blobIndicator = 0, clobIndicator = 0;
    const std::string clob = "clob-text";
    const auto run = [&](const Case& c, const Case* warned) {
        ++key;
        blobIndicator = c.blobWaits ? KELDOR_IND_DATA_AT_EXEC : KELDOR_Length(c.blobSize);
        clobIndicator = c.clobWaits ? KELDOR_IND_DATA_AT_EXEC : KELDOR_IND_NULL;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 100));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, large.data(), &blobIndicator, 0));
        ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_ASCII, clob.data(), &clobIndicator, 100));
        warnings.begin(warned);
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        const auto asking = [&](int parameter) {
            warnings.call([&] {
                EXPECT_EQ(parameter, next()) << errorTexts();
                return At::AskingTheNext;
            });
        };
        const auto putting = [&](const std::string& value) {
            warnings.call([&] {
                for (size_t at = 0; at < value.size(); at += 65536)
                    EXPECT_EQ(KELDOR_OK, put(value.substr(at, 65536))) << errorTexts();
                return At::Putting;
            });
        };
        asking(2);
        putting("value");
        if (c.blobWaits) {
            asking(3);
            putting(large.substr(0, c.blobSize));
        }
        if (c.clobWaits) {
            asking(4);
            putting(clob);
        }
        warnings.call([&] {
            EXPECT_EQ(0, next());
            return At::Ending;
        });
        EXPECT_EQ(warned != nullptr, warnings.faulted()) << "the row's call sends no request of its type";
        EXPECT_EQ(KELDOR_OK, last) << errorTexts();
        EXPECT_EQ(warned != nullptr, statement->applicationCheckError().isWarning()) << errorTexts();
        EXPECT_EQ(std::vector<std::vector<std::string>>(
                      {{"value", std::to_string(c.blobSize), c.clobWaits ? clob : "-"}}),
                  sqlite("SELECT a, length(e), ifnull(c, '-') FROM dae WHERE k = " + std::to_string(key)));
    };
    warnings.runEachRow(cases, atNames, run);
}

// A CLOB at execution ahead of a BLOB bound directly that does not fit
// the Execute: the BLOB's rest still goes in write-LOB requests while the
// CLOB waits for its pieces.
TEST_F(DataAtExecutionTest, ALOBBoundAfterAWaitingOneIsWrittenWhole) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, c, e) VALUES (?, ?, ?)")) << errorTexts();
    const int key = 5;
    std::vector<unsigned char> value(3u << 20);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
    KELDOR_Length blobLength = KELDOR_Length(value.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 100));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_BINARY, value.data(), &blobLength, 0));
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    ASSERT_EQ(2, next()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, put("clob-text")) << errorTexts();
    EXPECT_EQ(0, next());
    ASSERT_EQ(KELDOR_OK, last) << errorTexts();
    EXPECT_EQ(std::vector<std::vector<std::string>>({{"clob-text", std::to_string(value.size())}}),
              sqlite("SELECT c, length(e) FROM dae WHERE k = 5"));
    const auto rows = keldor::test::pythonRows(
        "Interfaces/KELDOR/impl/lob", "lob_parameters_oracle",
        "matches('" + s_server->databasePath() + "', 'dae', 'e', 5, 'blob', " + std::to_string(value.size()) + ")");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ("1", rows[0][0]);
}

// A parameter bound directly after the last one at execution is written
// into the row even when the row also holds a LOB bound directly.
TEST_F(DataAtExecutionTest, ParametersAfterTheLastWaitingOneAreWritten) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (e, b, k) VALUES (?, ?, ?)")) << errorTexts();
    const int key = 3;
    KELDOR_Length blobLength = 3;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_BINARY, "xyz", &blobLength, 3));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, nullptr, &atExecution, 4));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    ASSERT_EQ(2, next()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, putInt(7)) << errorTexts();
    EXPECT_EQ(0, next());
    ASSERT_EQ(KELDOR_OK, last) << errorTexts();
    EXPECT_EQ(std::vector<std::vector<std::string>>({{"b'xyz'", "7", "3"}}),
              sqlite("SELECT e, b, k FROM dae WHERE k = 3"));
}

// A value put in pieces that outgrows the request packet (1 MB) grows the
// packet of the single row; the whole value arrives in one Execute.
TEST_F(DataAtExecutionTest, AValueLargerThanThePacketGrowsIt) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE IF NOT EXISTS dae_big (k INTEGER, v VARBINARY(5000000))"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae_big (k, v) VALUES (?, ?)")) << errorTexts();
    const int key = 4;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution, 0));
    const std::string piece(600000, 'x');
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    ASSERT_EQ(2, next()) << errorTexts();
    for (int i = 0; i < 3; ++i) ASSERT_EQ(KELDOR_OK, put(piece)) << i << ": " << errorTexts();
    EXPECT_EQ(0, next());
    ASSERT_EQ(KELDOR_OK, last) << errorTexts();
    EXPECT_EQ(1u, executes());
    EXPECT_EQ(std::vector<std::vector<std::string>>({{"1800000", "1"}}),
              sqlite("SELECT length(v), CAST(v AS TEXT) = replace(hex(zeroblob(1800000)), '00', 'x') "
                     "FROM dae_big WHERE k = 4"));
}

// A query whose parameter comes at execution keeps its result set.
TEST_F(DataAtExecutionTest, AQueryKeepsItsResultSet) {
    ASSERT_EQ(KELDOR_OK, run("INSERT INTO dae (k, b) VALUES (10, 5)"));
    ASSERT_EQ(KELDOR_OK, prepare("SELECT k FROM dae WHERE b = ?")) << errorTexts();
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, nullptr, &atExecution, 4));
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    ASSERT_EQ(1, next()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, putInt(5)) << errorTexts();
    EXPECT_EQ(0, next());
    ASSERT_EQ(KELDOR_OK, last) << errorTexts();
    KELDOR::ResultSet* rs = statement->getResultSet();
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(KELDOR_OK, rs->next());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
}

// A procedure whose input comes at execution hands back its outputs as a
// single execution does, with or without result sets of its own.
TEST_F(DataAtExecutionTest, AProcedureFillsItsOutputParameters) {
    const struct {
        const char* sql;
        int in;
        long long out;
        bool resultSet;
    } cases[] = {{"CALL add_one(?, ?)", 41, 42, false}, {"CALL result_sets(?, ?)", 3, 6, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        ASSERT_EQ(KELDOR_OK, prepare(c.sql)) << errorTexts();
        long long out = 77;
        KELDOR_Length outIndicator = 99;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, nullptr, &atExecution, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT8, &out, &outIndicator, 8));
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        ASSERT_EQ(1, next()) << errorTexts();
        ASSERT_EQ(KELDOR_OK, putInt(c.in)) << errorTexts();
        EXPECT_EQ(0, next());
        ASSERT_EQ(KELDOR_OK, last) << errorTexts();
        EXPECT_EQ(c.out, out);
        EXPECT_EQ(8, outIndicator);
        EXPECT_EQ(c.resultSet, statement->getResultSet() != nullptr);
    }
}

// An output parameter whose indicator holds the data-at-execution value
// (an indicator array set for the whole row) takes no value: the dialogue
// names the inputs only, and the output comes back from the reply.
TEST_F(DataAtExecutionTest, AnOutputParameterIsNeverNamed) {
    ASSERT_EQ(KELDOR_OK, prepare("CALL add_one(?, ?)")) << errorText();
    long long out = 77;
    KELDOR_Length outIndicator = KELDOR_IND_DATA_AT_EXEC;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, nullptr, &atExecution, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT8, &out, &outIndicator, 8));
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorText();
    ASSERT_EQ(1, next()) << errorText();
    ASSERT_EQ(KELDOR_OK, putInt(41)) << errorText();
    ASSERT_EQ(0, next()) << "an output parameter was named";
    ASSERT_EQ(KELDOR_OK, last) << errorText();
    EXPECT_EQ(42, out);
    EXPECT_EQ(8, outIndicator);
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
}

// A LOB handle ahead of a value at execution: the dialogue's first call
// fails the row before anything is sent, naming the waiting parameter.
TEST_F(DataAtExecutionTest, ALOBHandleBeforeAWaitingValueFailsTheRow) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, e, a) VALUES (?, ?, ?)")) << errorTexts();
    const int key = 20;
    KELDOR::LOBData handle{};
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &handle, nullptr, sizeof handle));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 100));
    clearLog();
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    EXPECT_EQ(0, next());
    EXPECT_EQ(KELDOR_NOT_OK, last);
    EXPECT_EQ(-10316, error()) << errorTexts();
    EXPECT_NE(std::string::npos,
              errorText().find("DATA AT EXECUTE for parameter (3) not allowed (conflicts with use of LOB parameter)"))
        << errorTexts();
    EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->rowStatusAt(0));
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ(0u, executes());
    EXPECT_TRUE(sqlite("SELECT k FROM dae WHERE k = 20").empty());
}

// Every misuse that ends the dialogue, and what it reports; afterwards the
// statement is back in STATUS_OTHER, the row that never went reads failed,
// and nextParameter expects nothing.
TEST_F(DataAtExecutionTest, MisusesEndTheDialogueWithTheirError) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (a, b, d) VALUES (?, ?, ?)")) << errorTexts();
    KELDOR_Length aIndicator = KELDOR_IND_DATA_AT_EXEC, bIndicator = KELDOR_IND_DATA_AT_EXEC,
                  dIndicator = KELDOR_IND_DATA_AT_EXEC;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, nullptr, &aIndicator, 100));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, nullptr, &bIndicator, 4));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, nullptr, &dIndicator, 100));
    struct Case {
        const char* what;
        int error;
        // Runs the dialogue up to the misuse; returns its result.
        std::function<KELDOR_Retcode()> misuse;
    };
    const Case cases[] = {
        {"no piece for a named parameter", -10304, [this] {
             named(1);
             next();
             return last;
         }},
        {"a second piece of an INT", -10308, [this] {
             named(1);
             stored(put("a"));
             named(2);
             stored(putInt(1));
             return putInt(2);
         }},
        {"a piece after NULL", -10312, [this] {
             named(1);
             KELDOR_Length null = KELDOR_IND_NULL;
             stored(statement->putData(nullptr, &null));
             return put("more");
         }},
        {"naming one served before", -10313, [this] { return nameAfterFirst(1); }},
        {"naming a later one", -10314, [this] { return nameAfterFirst(3); }},
        {"naming an unregistered one", -10300, [this] {
             int index = 9;
             void* data = nullptr;
             return statement->nextParameterByIndex(index, data);
         }},
        {"indicators changed after execute", -10201, [this] {
             KELDOR_Length& a = *statement->getParameter(1).getLengthIndicator();
             KELDOR_Length& b = *statement->getParameter(2).getLengthIndicator();
             KELDOR_Length& d = *statement->getParameter(3).getLengthIndicator();
             a = b = d = KELDOR_IND_NULL;
             next();
             a = b = d = KELDOR_IND_DATA_AT_EXEC;
             return last;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        clearLog();
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        EXPECT_EQ(KELDOR_NOT_OK, c.misuse());
        EXPECT_EQ(c.error, error()) << errorTexts();
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->rowStatusAt(0));
        EXPECT_EQ(0u, executes());
        EXPECT_EQ(0, next());
        EXPECT_EQ(-10200, error());
    }
}

// Preparing a text while a dialogue waits for data ends the dialogue: its
// request and LOB data belong to the statement as it was prepared before.
// A piece or a nextParameter afterwards is refused, and the statement
// binds and runs again.
TEST_F(DataAtExecutionTest, APrepareEndsALeftDialogue) {
    const std::string lobInsert = "INSERT INTO dae (k, e) VALUES (?, ?)";
    const struct {
        const char* left;
        KELDOR_HostType type;  // parameter 2, waiting; 1 is the key
        const char* waiting;
        const char* next;  // the text prepared in the middle
        bool nextPrepares;
    } cases[] = {
        {"a value, a text the server refuses", KELDOR_HOSTTYPE_ASCII, "INSERT INTO dae (k, a) VALUES (?, ?)",
         "INSERT INTO dae (k) VALUES (?)", false},
        {"a LOB, the text again", KELDOR_HOSTTYPE_BINARY, lobInsert.c_str(), lobInsert.c_str(), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        ASSERT_EQ(KELDOR_OK, prepare(c.waiting)) << errorTexts();
        const int key = 7;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, c.type, nullptr, &atExecution, 100));
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        ASSERT_EQ(2, next()) << errorTexts();
        ASSERT_EQ(KELDOR_OK, put("first piece")) << errorTexts();
        if (!c.nextPrepares) faultNext("error", 3);
        EXPECT_EQ(c.nextPrepares ? KELDOR_OK : KELDOR_NOT_OK, prepare(c.next)) << errorTexts();
        // A prepare refused before it starts (its text not converted)
        // leaves the statement, and its dialogue, as they were.
        ASSERT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement)) << errorTexts();
        EXPECT_EQ(KELDOR_NOT_OK, put("second piece"));
        EXPECT_EQ(-10201, error());
        EXPECT_EQ(0, next());
        EXPECT_EQ(-10200, error());
        ASSERT_EQ(KELDOR_OK, statement->clearParameters(true, true)) << errorTexts();
        if (c.nextPrepares) {
            const int other = 11;
            const std::string bytes = "xy";
            KELDOR_Length length = KELDOR_Length(bytes.size());
            ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &other, nullptr, 4)) << errorTexts();
            ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, bytes.data(), &length, 2)) << errorTexts();
            EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        }
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"11", "2"}}),
              sqlite("SELECT k, length(e) FROM dae WHERE k IN (7, 11)"));
}
// A table transfer started on the statement is an execution of its own: it
// ends a dialogue left waiting, whose LOB its start destroys.
TEST_F(DataAtExecutionTest, ATableTransferEndsALeftDialogue) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae (k, e) VALUES (?, ?)")) << errorTexts();
    const int key = 8;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution, 100));
    ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
    ASSERT_EQ(2, next()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, put("first piece")) << errorTexts();
    // A table description of a version no server speaks: refused after
    // the start of the execution.
    unsigned char unknownVersion[64] = {9};
    EXPECT_EQ(KELDOR_NOT_OK, statement->executeItab(unknownVersion, false));
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    EXPECT_EQ(KELDOR_NOT_OK, put("second piece"));
    EXPECT_EQ(-10201, error());
    EXPECT_TRUE(sqlite("SELECT k FROM dae WHERE k = 8").empty());
}

}  // namespace

// The application leaves a dialogue and executes again with a value bound
// directly: the new execution ends the dialogue, so the statement takes
// new bindings afterwards instead of waiting for data it never asks for.
TEST_F(DataAtExecutionTest, ANewExecutionEndsALeftDialogue) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE dae_left (k INTEGER, a VARCHAR(100))")) << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae_left (k, a) VALUES (?, ?)")) << errorTexts();
    const struct {
        const char* left;
        int key;
        bool pieceGiven;  // a piece was put before the dialogue was left
    } cases[] = {{"after execute", 1, false}, {"after a piece", 2, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.left);
        const std::string text = "abc";
        KELDOR_Length indicator = KELDOR_IND_DATA_AT_EXEC;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &c.key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, text.data(), &indicator, 100));
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        if (c.pieceGiven) {
            ASSERT_EQ(2, next()) << errorTexts();
            ASSERT_EQ(KELDOR_OK, put("x")) << errorTexts();
        }
        indicator = static_cast<KELDOR_Length>(text.size());
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        const int other = 99;
        EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &other, nullptr, 4)) << errorTexts();
        EXPECT_EQ(KELDOR_OK, statement->clearParameters(true, true)) << errorTexts();
    }
    EXPECT_EQ((std::vector<std::vector<std::string>>{{"1", "abc"}, {"2", "abc"}}),
              sqlite("SELECT k, a FROM dae_left ORDER BY k"));
}

namespace {

// Every way a dialogue ends in failure leaves the statement as its ending
// says: ended (back in STATUS_OTHER), or, for a closed connection, still
// waiting as it was. Either way the next execute asks for the values
// again from the first waiting parameter, the new values land alone, and
// nothing of the failed dialogue is stored. The parameters: k bound, a
// VARCHAR, b INTEGER and e BLOB at execution, named in that order.
TEST_F(DataAtExecutionTest, AFailedDialogueLeavesTheStatementReadyForANewOne) {
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE dae_end (k INTEGER, a VARCHAR(100), b INTEGER CHECK (b < 500), e BLOB)"))
        << errorTexts();
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO dae_end (k, a, b, e) VALUES (?, ?, ?, ?)")) << errorTexts();
    int key = 0;
    KELDOR_Length aIndicator = KELDOR_IND_DATA_AT_EXEC, bIndicator = KELDOR_IND_DATA_AT_EXEC,
                  eIndicator = KELDOR_IND_DATA_AT_EXEC;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, nullptr, &aIndicator, 100));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT4, nullptr, &bIndicator, 4));
    ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_BINARY, nullptr, &eIndicator, 0));
    const std::string large(3u << 20, 'q');
    // The dialogue up to the BLOB's first piece; values of the failed try.
    const auto upToTheLOB = [this] {
        next();
        put("old");
        next();
        putInt(7);
        return next();
    };
    const auto byIndex = [this](int index) {
        void* data = nullptr;
        return statement->nextParameterByIndex(index, data);
    };
    // The large BLOB in pieces; the result of the first refused one.
    const auto putLarge = [&] {
        for (size_t at = 0; at < large.size(); at += 65536)
            if (const KELDOR_Retcode rc = put(large.substr(at, 65536)); rc != KELDOR_OK) return rc;
        return KELDOR_OK;
    };
    const auto reconnect = [this] {
        KELDOR::ConnectProperties properties(ubxc::allocator::internal_global_allocator());
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        EXPECT_EQ(KELDOR_OK, connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3, Ascii,
                                                properties, nullptr))
            << keldor::test::allErrorTexts(connection.applicationCheckError());
        connection.setAutoCommit(true);
    };
    struct Ending {
        const char* what;
        // Runs the dialogue to its failure and returns that call's result.
        std::function<KELDOR_Retcode()> fail;
        int error;
        bool ends;  // the failure ends the dialogue (else it stays as it was)
    };
    const Ending endings[] = {
        {"a second piece of an INTEGER", [&] { next(); put("old"); next(); putInt(7); return putInt(8); }, -10308, true},
        {"no piece for a named parameter", [&] { next(); next(); return last; }, -10304, true},
        {"naming one served before", [&] { next(); put("old"); return byIndex(2); }, -10313, true},
        {"naming a later one", [&] { next(); put("old"); return byIndex(4); }, -10314, true},
        {"naming an unregistered one first", [&] { return byIndex(9); }, -10300, true},
        {"the server refuses the row", [&] { next(); put("old"); next(); putInt(1000); next(); put("zz"); next(); return last; },
         301, true},
        {"the reply to the row is lost", [&] { upToTheLOB(); put("zz"); faultNext("close_after_read", 13); next(); return last; },
         -10807, true},
        {"the reply to a write-LOB is lost", [&] { upToTheLOB(); faultNext("close_after_read", 17); return putLarge(); },
         -10807, true},
        {"the connection closed and opened again",
         [&] {
             upToTheLOB();
             put("zz");
             connection.close(false, false, false);
             next();
             reconnect();
             return last;
         },
         -10821, false},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.what);
        ++key;
        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        EXPECT_NE(KELDOR_OK, e.fail());
        EXPECT_EQ(e.error, error()) << errorTexts();
        EXPECT_EQ(e.ends, PreparedStatementTesting::status(*statement) == PreparedStatement::STATUS_OTHER);

        ASSERT_EQ(KELDOR_NEED_DATA, statement->execute()) << errorTexts();
        EXPECT_EQ(2, next()) << errorTexts();
        EXPECT_EQ(KELDOR_OK, put("fresh")) << errorTexts();
        EXPECT_EQ(3, next()) << errorTexts();
        EXPECT_EQ(KELDOR_OK, putInt(42)) << errorTexts();
        EXPECT_EQ(4, next()) << errorTexts();
        EXPECT_EQ(KELDOR_OK, put("yy")) << errorTexts();
        EXPECT_EQ(0, next());
        EXPECT_EQ(KELDOR_OK, last) << errorTexts();
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"fresh", "42", "yy"}}),
                  sqlite("SELECT a, b, CAST(e AS TEXT) FROM dae_end WHERE k = " + std::to_string(key)));
    }
}

}  // namespace
