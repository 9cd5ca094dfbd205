// LOB input parameters of a prepared statement against the loopback test
// server: bound LOB values sent in the execute and in write-LOB requests,
// the locator ids of the reply, and LOB handles of LOB host-type parameters
// written and closed through the statement; stored values are compared with
// what the server's SQLite file holds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/lob/LOBHost.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"

namespace {

using KELDOR::PreparedStatement;
using KELDOR::PreparedStatementTesting;
using keldor::test::occurrences;

// The LOB a handle names, as its statement holds it; null once given up.
KELDOR::LOB* held(const KELDOR::LOBData& handle) { return KELDOR::LOBHost::heldLOB(handle); }

constexpr const char* WriteLOBRequest = "\"message_type_name\": \"WriteLOB\"";

// The values of lob_oracle: BLOB bytes and CLOB text of a given size.
std::vector<unsigned char> blobValue(size_t size) {
    std::vector<unsigned char> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>((i * 7 + i / 251) % 256);
    return v;
}

std::vector<unsigned char> clobValue(size_t size) {
    const std::string sample = "The quick brown fox jumps over the lazy dog 0123456789\n";
    std::vector<unsigned char> v(size);
    for (size_t i = 0; i < size; ++i) v[i] = static_cast<unsigned char>(sample[i % sample.size()]);
    return v;
}

class LOBParametersTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        ASSERT_NO_FATAL_FAILURE(connectWithTable("CREATE TABLE IF NOT EXISTS lp_lobs (k INTEGER, b BLOB, c CLOB)"));
    }

    // True when the stored column of key equals the oracle's value.
    bool stored(const std::string& column, int key, const std::string& kind, size_t size) {
        const auto rows = keldor::test::pythonRows(
            "Interfaces/KELDOR/impl/lob", "lob_parameters_oracle",
            "matches('" + s_server->databasePath() + "', 'lp_lobs', '" + column + "', " + std::to_string(key) +
                ", '" + kind + "', " + std::to_string(size) + ")");
        if (rows.empty() || rows[0].empty()) return false;
        EXPECT_EQ("1", rows[0][0]) << column << " of " << key << ": " << (rows[0].size() > 1 ? rows[0][1] : "");
        return rows[0][0] == "1";
    }
    size_t writeLOBRequests() const { return occurrences(log(), WriteLOBRequest); }
    // A BLOB and a CLOB of one size with their lengths, bound by address.
    struct LOBRow {
        explicit LOBRow(size_t size)
            : blob(blobValue(size)), clob(clobValue(size)), blobLength(KELDOR_Length(size)),
              clobLength(KELDOR_Length(size)) {}
        std::vector<unsigned char> blob, clob;
        KELDOR_Length blobLength, clobLength;
    };
    // Prepares the insert into lp_lobs outside autocommit with key and row bound.
    void prepareLOBRow(const int& key, LOBRow& row) {
        connection.setAutoCommit(false);
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, ?)")) << errorTexts();
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, row.blob.data(), &row.blobLength, row.blobLength));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, row.clob.data(), &row.clobLength, row.clobLength));
    }
    void fault(const std::string& action, const std::string& fields) {
        faultNext(action, 13, fields);  // on the next Execute
    }
};

// Both LOBs of a row, from empty to several packets long: the descriptors
// and what fits ride in the Execute, the rest follows in WriteLOB requests
// in descriptor order, and the row count of the execution survives.
TEST_F(LOBParametersTest, BoundValuesArriveWholeThroughExecuteAndWriteLOBRequests) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, ?)")) << errorTexts();
    struct Case {
        size_t blob, clob;
        bool needsWriteLOB;
    };
    // A request packet holds 1 MB.
    const Case cases[] = {{0, 0, false},          {1, 1000, false},     {600000, 600000, true},
                          {10, 1500000, true},    {3u << 20, 5u << 20, true}};
    int key = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE("blob " + std::to_string(c.blob) + ", clob " + std::to_string(c.clob));
        ++key;
        std::vector<unsigned char> blob = blobValue(c.blob), clob = clobValue(c.clob);
        KELDOR_Length blobLength = KELDOR_Length(blob.size()), clobLength = KELDOR_Length(clob.size());
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blob.data(), &blobLength, blobLength));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, clob.data(), &clobLength, clobLength));
        clearLog();
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        EXPECT_EQ(1, statement->rowsAffectedCount());
        EXPECT_EQ(1u, executes());
        EXPECT_EQ(c.needsWriteLOB, writeLOBRequests() > 0);
        EXPECT_TRUE(stored("b", key, "blob", c.blob));
        EXPECT_TRUE(stored("c", key, "clob", c.clob));
    }
}

// With the server counting rows only once the LOB data is complete, the
// row count comes from the reply of the last write-LOB request.
TEST_F(LOBParametersTest, RowsAffectedComeFromTheLastWriteLOBReply) {
    s_server->control("\"cmd\": \"set\", \"lob_counts_after_data\": true");
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    const int key = 100;
    std::vector<unsigned char> blob = blobValue(2u << 20);
    KELDOR_Length length = KELDOR_Length(blob.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blob.data(), &length, length));
    clearLog();
    const KELDOR_Retcode rc = statement->execute();
    s_server->control("\"cmd\": \"set\", \"lob_counts_after_data\": false");
    ASSERT_EQ(KELDOR_OK, rc) << errorTexts();
    EXPECT_GT(writeLOBRequests(), 1u);
    EXPECT_EQ(1, statement->rowsAffectedCount());
    EXPECT_TRUE(stored("b", key, "blob", blob.size()));
}

// Output parameters that do not fit their buffers leave the LOB data that
// did not fit the execute request to go all the same: the execution reports
// the truncation, and the LOB arrives whole.
TEST_F(LOBParametersTest, TruncatedOutputParametersLeaveTheLOBDataToGo) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    char key[2] = "7";
    KELDOR_Length keyLength = 1;
    std::vector<unsigned char> blob = blobValue(2u << 20);
    KELDOR_Length length = KELDOR_Length(blob.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, key, &keyLength, sizeof key));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blob.data(), &length, length));
    // The reply describes the key as an in-and-out NVARCHAR and returns
    // "123456789" for it.
    fault("output_parameters",
          "\"entries\": [[2, 11, 2, \"K\", 20, 0], [2, 27, 1, \"B\", 0, 0]], \"hex\": \"09313233343536373839\"");
    clearLog();
    EXPECT_EQ(KELDOR_DATA_TRUNC, statement->execute()) << errorTexts();
    EXPECT_EQ("12", std::string(key, sizeof key));
    EXPECT_EQ(9, keyLength);
    EXPECT_GT(writeLOBRequests(), 0u);
    EXPECT_TRUE(stored("b", 7, "blob", blob.size()));
}

// The n-th locator id belongs to the n-th unfinished LOB: more ids than
// LOBs, fewer, or none at all are refused before any data is sent.
TEST_F(LOBParametersTest, LocatorIdsThatDoNotMatchTheUnfinishedLOBsAreRefused) {
    const int key = 200;
    LOBRow row(2u << 20);
    ASSERT_NO_FATAL_FAILURE(prepareLOBRow(key, row));
    struct Case {
        const char* what;
        const char* action;
        const char* fields;
        int error;
        const char* text;
    };
    const Case cases[] = {
        {"three ids", "locator_count", "\"count\": 3", -10912, "Internal Error: Too many LOB locator ids found (3)"},
        {"one id", "locator_count", "\"count\": 1", -10913, "Internal Error: No LOB locator id found for index (1)"},
        {"no part", "drop_part", "\"kind\": 30", -10911, "Internal Error: Missing LOB locator id"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fault(c.action, c.fields);
        clearLog();
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
        EXPECT_EQ(c.error, error());
        EXPECT_EQ(c.text, errorText());
        EXPECT_EQ(0u, writeLOBRequests());
        // The server keeps the row waiting for its LOBs: it goes.
        ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
    }
}

// The data still to send, not the write-LOB replies, drives the dialogue:
// a reply that names unknown locators, more locators or none at all sends
// no request beyond what the values need, and the execution ends (the
// locators of the execute reply address the data; those of a write-LOB
// reply are not used).
TEST_F(LOBParametersTest, DamagedWriteLOBRepliesSendNoExtraRequests) {
    const int key = 300;
    LOBRow row(3u << 20);
    ASSERT_NO_FATAL_FAILURE(prepareLOBRow(key, row));
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    const size_t needed = writeLOBRequests();
    ASSERT_GT(needed, 2u);
    ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
    const std::pair<const char*, const char*> cases[] = {
        {"unknown_locator", ""},
        {"locator_count", "\"count\": 3"},
        {"drop_part", "\"kind\": 30"},
    };
    for (const auto& [action, fields] : cases) {
        SCOPED_TRACE(action);
        faultNext(action, 17, fields);
        clearLog();
        EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        EXPECT_EQ(needed, writeLOBRequests());
        ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
    }
}

// A warning in the reply to any request of an execution whose LOB data
// goes on in write-LOB requests stays in the statement's error object,
// whatever requests follow it: on the Execute the execution answers
// KELDOR_SUCCESS_WITH_INFO, on a write-LOB request KELDOR_OK, and the row
// is stored whole. The rows are each request message type the execution
// sends; none that a clean run sends may lack its row.
TEST_F(LOBParametersTest, AWarningOfAnyRequestIsKept) {
    enum class At { Executing };
    const char* const atNames[] = {"the execute"};
    const struct Case {
        int messageType;
        At at;
        const char* what;
        KELDOR_Retcode warned;  // the execution's answer with the warning
    } cases[] = {
        {13, At::Executing, "a warning on the Execute", KELDOR_SUCCESS_WITH_INFO},
        {17, At::Executing, "a warning on the first of several write-LOB requests", KELDOR_OK},
    };
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, ?)")) << errorTexts();
    keldor::test::RequestWarningRows<At> warnings(*s_server);
    LOBRow row(3u << 20);
    int key = 400;
    const auto run = [&](const Case& c, const Case* warned) {
        ++key;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, row.blob.data(), &row.blobLength, row.blobLength));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, row.clob.data(), &row.clobLength, row.clobLength));
        const KELDOR_Retcode rc = warnings.runOneCall(warned, At::Executing, [&] { return statement->execute(); });
        EXPECT_EQ(warned != nullptr, warnings.faulted()) << "the execution sends no request of the row's type";
        EXPECT_EQ(warned != nullptr ? c.warned : KELDOR_OK, rc) << errorTexts();
        EXPECT_EQ(warned != nullptr, statement->applicationCheckError().isWarning()) << errorTexts();
        EXPECT_EQ(1, statement->rowsAffectedCount());
        EXPECT_TRUE(stored("b", key, "blob", row.blob.size()));
        EXPECT_TRUE(stored("c", key, "clob", row.clob.size()));
    };
    warnings.runEachRow(cases, atNames, run);
}

// "DEFERRED_LOB_WRITING" in the client info: when the LOB data of an
// execution cannot follow, the rows count as not written for "TRUE",
// "Yes" and "1", and stay counted otherwise.
TEST_F(LOBParametersTest, DeferredLOBWritingZeroesTheRowCountOfAFailedLOBStage) {
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    const int key = 250;
    std::vector<unsigned char> blob = blobValue(2u << 20);
    KELDOR_Length length = KELDOR_Length(blob.size());
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, blob.data(), &length, length));
    const std::pair<const char*, int64_t> cases[] = {{"TRUE", 0}, {"Yes", 0}, {"1", 0}, {"on", 1}, {"1 ", 1}};
    for (const auto& [setting, rows] : cases) {
        SCOPED_TRACE(setting);
        connection.getClientInfo()->setProperty("DEFERRED_LOB_WRITING", setting, KELDOR_StringEncodingType::Ascii);
        fault("drop_part", "\"kind\": 30");
        EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
        EXPECT_EQ(-10911, error());
        EXPECT_EQ(rows, statement->rowsAffectedCount());
        ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
    }
}

// A LOB host-type parameter gives the application a handle: the statement
// waits in STATUS_KEEP, takes pieces through putData on the locator's
// physical connection and ends the value when the handle closes; closing
// the last open handle clears the parameters.
TEST_F(LOBParametersTest, HandlesOfLOBHostTypeParametersAreWrittenAndClosed) {
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, ?)")) << errorTexts();
    const int key = 300;
    KELDOR::LOBData blobHandle{}, clobHandle{};
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &blobHandle, nullptr, sizeof blobHandle));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII_CLOB, &clobHandle, nullptr, sizeof clobHandle));
    clearLog();
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(PreparedStatement::STATUS_KEEP, PreparedStatementTesting::status(*statement));
    EXPECT_EQ(0u, writeLOBRequests());
    ASSERT_NE(nullptr, held(blobHandle));
    ASSERT_NE(nullptr, held(clobHandle));

    const std::vector<unsigned char> blob = blobValue(2000000), clob = clobValue(1000);
    // The BLOB in three pieces, the middle one larger than a packet.
    const size_t cuts[] = {0, 1000, 1600000, blob.size()};
    for (int i = 0; i < 3; ++i) {
        KELDOR_Length n = KELDOR_Length(cuts[i + 1] - cuts[i]);
        ASSERT_EQ(KELDOR_OK, held(blobHandle)->putData(blob.data() + cuts[i], &n)) << errorTexts();
    }
    KELDOR_Length n = KELDOR_Length(clob.size());
    ASSERT_EQ(KELDOR_OK, held(clobHandle)->putData(clob.data(), &n)) << errorTexts();
    EXPECT_GT(writeLOBRequests(), 4u);

    ASSERT_EQ(KELDOR_OK, held(blobHandle)->close()) << errorTexts();
    EXPECT_NE(0u, statement->getBoundParameterCount()) << "one handle is still open";
    ASSERT_EQ(KELDOR_OK, held(clobHandle)->close()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, connection.commit()) << connection.applicationCheckError().getErrorText();
    EXPECT_TRUE(stored("b", key, "blob", blob.size()));
    EXPECT_TRUE(stored("c", key, "clob", clob.size()));
}

// Under autocommit the server commits the row once its LOBs are complete:
// the execute reply and the replies to the handle's own write-LOB requests
// end no transaction of the handle, whatever the client counts for them.
// Each case writes its handles in pieces (both putData forms, a piece
// larger than a packet among them) and closes them; the row is then
// committed, as a read of the server's file shows. A request of another
// statement ends the handle's transaction as outside autocommit.
TEST_F(LOBParametersTest, HandlesAreWrittenUnderAutocommitUntilTheyClose) {
    struct Case {
        const char* name;
        KELDOR_HostType blobType, clobType;  // PARAMETER_NOTSET: the column gets NULL
        bool encodedClob;
        std::vector<size_t> cuts;  // piece boundaries of each value
    };
    const Case cases[] = {
        {"one BLOB handle, two pieces", KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_PARAMETER_NOTSET, false, {0, 10, 20}},
        {"one CLOB handle, encoded pieces", KELDOR_HOSTTYPE_PARAMETER_NOTSET, KELDOR_HOSTTYPE_UTF8_CLOB, true,
         {0, 1000, 1001}},
        {"two handles, a piece larger than a packet", KELDOR_HOSTTYPE_BLOB, KELDOR_HOSTTYPE_ASCII_CLOB, false,
         {0, 1000, 1600000, 2000000}},
    };
    int key = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++key;
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, ?)")) << errorTexts();
        KELDOR::LOBData handles[2] = {};
        const KELDOR_HostType types[2] = {c.blobType, c.clobType};
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        KELDOR_Length null = KELDOR_IND_NULL;
        for (unsigned i = 0; i < 2; ++i) {
            if (types[i] == KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
                ASSERT_EQ(KELDOR_OK, bind(i + 2, KELDOR_HOSTTYPE_BINARY, nullptr, &null, 0));
            } else {
                ASSERT_EQ(KELDOR_OK, bind(i + 2, types[i], &handles[i], nullptr, sizeof handles[i]));
            }
        }
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        const size_t size = c.cuts.back();
        const std::vector<unsigned char> values[2] = {blobValue(size), clobValue(size)};
        for (unsigned i = 0; i < 2; ++i) {
            if (types[i] == KELDOR_HOSTTYPE_PARAMETER_NOTSET) continue;
            ASSERT_NE(nullptr, held(handles[i]));
            for (size_t p = 0; p + 1 < c.cuts.size(); ++p) {
                KELDOR_Length n = KELDOR_Length(c.cuts[p + 1] - c.cuts[p]);
                const unsigned char* piece = values[i].data() + c.cuts[p];
                const KELDOR_Retcode rc =
                    i == 1 && c.encodedClob
                        ? statement->putData(held(handles[i]), piece, &n, KELDOR_StringEncodingType::UTF8)
                        : statement->putData(held(handles[i]), piece, &n);
                ASSERT_EQ(KELDOR_OK, rc) << "piece " << p << " of handle " << i << ": " << errorTexts();
            }
        }
        for (unsigned i = 0; i < 2; ++i) {
            if (types[i] != KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
                ASSERT_EQ(KELDOR_OK, held(handles[i])->close()) << errorTexts();
            }
        }
        EXPECT_EQ(1, statement->rowsAffectedCount());
        if (c.blobType != KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
            EXPECT_TRUE(stored("b", key, "blob", size));
        }
        if (c.clobType != KELDOR_HOSTTYPE_PARAMETER_NOTSET) {
            EXPECT_TRUE(stored("c", key, "clob", size));
        }
    }

    ++key;
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    KELDOR::LOBData handle{};
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &handle, nullptr, sizeof handle));
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_EQ(KELDOR_OK, run("SELECT k FROM lp_lobs"));
    unsigned char piece[4] = {1, 2, 3, 4};
    KELDOR_Length n = 4;
    EXPECT_EQ(KELDOR_NOT_OK, statement->putData(held(handle), piece, &n));
    EXPECT_EQ(-10320, error());
}

// A handle refuses writes outside STATUS_KEEP and once the transaction
// it was opened in has ended.
TEST_F(LOBParametersTest, HandlesRefuseWritesOutsideTheirExecutionAndTransaction) {
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    const int key = 400;
    KELDOR::LOBData handle{};
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &handle, nullptr, sizeof handle));
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_NE(nullptr, held(handle));
    unsigned char piece[4] = {1, 2, 3, 4};
    KELDOR_Length n = 4;

    PreparedStatementTesting::status(*statement) = PreparedStatement::STATUS_OTHER;
    EXPECT_EQ(KELDOR_NOT_OK, statement->putData(held(handle), piece, &n));
    EXPECT_EQ(-10200, error());
    PreparedStatementTesting::status(*statement) = PreparedStatement::STATUS_KEEP;

    KELDOR::ConnectionTesting::countEndedTransaction(connection);
    EXPECT_EQ(KELDOR_NOT_OK, statement->putData(held(handle), piece, &n));
    EXPECT_EQ(-10320, error());
    KELDOR::ConnectionTesting::uncountEndedTransaction(connection);
    EXPECT_EQ(KELDOR_OK, statement->putData(held(handle), piece, &n)) << errorTexts();
    EXPECT_EQ(KELDOR_OK, held(handle)->close()) << errorTexts();
    EXPECT_EQ(KELDOR_OK, connection.commit()) << connection.applicationCheckError().getErrorText();
}

// A handle is closed whatever the last request of its close gives: the
// close of the last open handle that fails keeps its error for the
// application, and the statement waits for no more data, so it binds and
// runs again. While another handle is open, the statement still waits.
TEST_F(LOBParametersTest, AFailedCloseOfTheLastOpenHandleEndsTheWait) {
    enum class Failure { TransactionEnded, RequestRefused };
    const struct {
        const char* name;
        unsigned handles;
        Failure failure;
        int error;
    } cases[] = {
        {"transaction ended, one handle", 1, Failure::TransactionEnded, -10320},
        {"transaction ended, two handles", 2, Failure::TransactionEnded, -10320},
        {"write-LOB request refused", 1, Failure::RequestRefused, 4711},
    };
    connection.setAutoCommit(false);
    int key = 430;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++key;
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, ?)")) << errorTexts();
        KELDOR::LOBData handles[2] = {};
        KELDOR_Length null = KELDOR_IND_NULL;
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &handles[0], nullptr, sizeof handles[0]));
        if (c.handles == 2) {
            ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII_CLOB, &handles[1], nullptr, sizeof handles[1]));
        } else {
            ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, nullptr, &null, 0));
        }
        ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
        unsigned char piece[4] = {1, 2, 3, 4};
        KELDOR_Length n = 4;
        ASSERT_EQ(KELDOR_OK, statement->putData(held(handles[0]), piece, &n)) << errorTexts();
        if (c.failure == Failure::TransactionEnded) KELDOR::ConnectionTesting::countEndedTransaction(connection);
        if (c.failure == Failure::RequestRefused) faultNext("error", 17, "\"code\": 4711, \"text\": \"refused\"");
        for (unsigned i = 0; i < c.handles; ++i) {
            ASSERT_NE(nullptr, held(handles[i]));
            EXPECT_EQ(PreparedStatement::STATUS_KEEP, PreparedStatementTesting::status(*statement));
            EXPECT_EQ(KELDOR_NOT_OK, held(handles[i])->close()) << "handle " << i;
            EXPECT_EQ(c.error, error()) << "handle " << i << ": " << errorTexts();
        }
        EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
        if (c.failure == Failure::RequestRefused) {
            EXPECT_EQ(KELDOR_EXECUTE_FAILED, statement->rowStatusAt(0)) << "the row's data was refused";
        }
        if (c.failure == Failure::TransactionEnded) KELDOR::ConnectionTesting::uncountEndedTransaction(connection);
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BINARY, nullptr, &null, 0)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, nullptr, &null, 0)) << errorTexts();
        EXPECT_EQ(KELDOR_OK, statement->executeBatchSelector()) << errorTexts();
        EXPECT_EQ(1, statement->rowsAffectedCount());
        ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
    }
}

// A LOB copy bound as text has no handle to read: the execution is
// refused with the wrong-type error before its text is read as one, and
// the statement runs again with a value.
TEST_F(LOBParametersTest, ALOBCopyBoundAsTextIsRefused) {
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, NULL, ?)")) << errorTexts();
    const int key = 440;
    char text[] = "abc";
    KELDOR_Length copy = KELDOR_IND_LOB_COPY;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, text, &copy, 3));
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10340, error()) << errorTexts();
    KELDOR_Length length = 3;
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, text, &length, 3)) << errorTexts();
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(1, statement->rowsAffectedCount());
    ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
}

// Reading services that a handle of an input parameter has no use for.
TEST_F(LOBParametersTest, PatternReadsAndKeepAliveAreRefusedWithoutAnError) {
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, NULL, NULL)")) << errorTexts();
    KELDOR_Length n = 0, pos = 0;
    EXPECT_EQ(KELDOR_NOT_OK, statement->getData(nullptr, nullptr, &n, 0, &pos, nullptr, 0, nullptr, false, false));
    EXPECT_EQ(KELDOR_NOT_OK, statement->setKeepAlive(true, nullptr, nullptr, false));
    EXPECT_EQ(0, error());
}

// Preparing a text destroys the handles of the last execution: the
// statement no longer waits for their data, and the new text binds and
// runs.
TEST_F(LOBParametersTest, APrepareLetsGoOfTheHandlesOfTheLastExecution) {
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    const int key = 410;
    KELDOR::LOBData handle{};
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &handle, nullptr, sizeof handle));
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_EQ(PreparedStatement::STATUS_KEEP, PreparedStatementTesting::status(*statement));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, NULL, NULL)")) << errorTexts();
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    const int other = 411;
    EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &other, nullptr, 4)) << errorTexts();
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    EXPECT_EQ(1, statement->rowsAffectedCount());
    ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
}

// An execution lets go of the handles of the last one: when the server
// refuses it, no handle is left to write to, neither the last execution's
// nor its own, which has no LOB on the server, and the statement binds again.
TEST_F(LOBParametersTest, ARefusedExecutionLeavesNoHandleToWrite) {
    connection.setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO lp_lobs VALUES (?, ?, NULL)")) << errorTexts();
    const int key = 420;
    KELDOR::LOBData handle{};
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_BLOB, &handle, nullptr, sizeof handle));
    ASSERT_EQ(KELDOR_OK, statement->execute()) << errorTexts();
    ASSERT_EQ(PreparedStatement::STATUS_KEEP, PreparedStatementTesting::status(*statement));
    fault("error", "\"code\": 4711, \"text\": \"refused\"");
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(4711, error()) << errorTexts();
    EXPECT_EQ(PreparedStatement::STATUS_OTHER, PreparedStatementTesting::status(*statement));
    unsigned char piece[4] = {1, 2, 3, 4};
    KELDOR_Length n = 4;
    clearLog();
    EXPECT_EQ(KELDOR_NOT_OK, statement->putData(held(handle), piece, &n));
    EXPECT_EQ(-10200, error()) << errorTexts();
    EXPECT_EQ(0u, writeLOBRequests());
    const int other = 421;
    EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &other, nullptr, 4)) << errorTexts();
    ASSERT_EQ(KELDOR_OK, connection.rollback()) << connection.applicationCheckError().getErrorText();
}

}  // namespace
