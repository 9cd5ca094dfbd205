// The statement, result set, row set, metadata, LOB, table and workload
// replay handles through the public headers: null handles, a query read
// with its metadata against the loopback test server, the result set handle
// cache and the chain getMoreResults leaves, column -10, the hand-on of row
// set errors, LOBs read in pieces (text in pieces that never split a
// surrogate pair), the moves the Python module scrolls with, a server's
// error text in either text form, a batch whose reply was damaged, and
// allocation failures while a result set handle is made.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/errors/ErrorTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/BatchPreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"
#include "Interfaces/KELDOR/impl/handles/HandleSupport.hpp"
#include "Interfaces/KELDOR/impl/transport/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/handles/StatementStorage.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageItem.hpp"
#include "Interfaces/KELDOR/impl/handles/StorageTesting.hpp"
#include "Interfaces/KELDOR/impl/itab/ItabChunkTesting.hpp"
#include "Interfaces/KELDOR/internal/KELDOR_Scroll.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Itab.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_WorkloadReplayContext.hpp"
#include "tests/support/EncodingNames.hpp"
#include "tests/support/FailEachAllocation.hpp"
#include "tests/support/FaultAllocator.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/ReleasedBatch.hpp"
#include "tests/support/ServerLog.hpp"

namespace {

using keldor::test::AllocationPoint;
using keldor::test::failEachAllocationInTurn;

constexpr const char* User = "STMTUSER";
constexpr const char* Password = "Stmt-Secret-1";
using keldor::test::Ascii;
using keldor::test::UTF8;

// Hides a null pointer from the optimiser at the call site, as an
// application's own code would.
template <class T>
T* nullHandle() {
    T* volatile handle = nullptr;
    return handle;
}

// The errors a LOB handle's call left: on the LOB's item (its result set,
// or the connection once the LOB is kept alive) and, for a result set's
// LOB, on its row set, where the keep-alive switch and the pattern search
// report theirs.
std::string lobError(const KELDOR_LOB& lob) {
    if (lob.m_citem == nullptr) return "";
    const auto textOf = [](const KELDOR::Error& error) {
        const char* text = error.getErrorText();
        return std::string(text != nullptr ? text : "");
    };
    std::string errors = textOf(lob.m_citem->applicationCheckError());
    if (auto* resultset = dynamic_cast<KELDOR::ResultSet*>(lob.m_citem)) {
        if (KELDOR::RowSet* rowset = resultset->getRowSet()) errors += " / row set: " + textOf(rowset->error());
    }
    return errors;
}

// The error a batch's call left: a batch answers through its statement.
const char* batchError(const KELDOR_BatchPreparedStatement& batch) {
    return batch.m_statement->applicationCheckError().getErrorText();
}

// Every entry of an error, for a check's message: a call that met a
// shortage of memory after another error records the shortage behind it.
std::string errorTexts(KELDOR_ErrorHndl& error) {
    std::string texts = error.getErrorText();
    while (error.nextError() == KELDOR_OK) texts += std::string("; ") + error.getErrorText();
    return texts;
}

TEST(StatementHandleNull, EveryCheckedMethodReturnsItsNullValue) {
    KELDOR_Statement* s = nullHandle<KELDOR_Statement>();
    char text[8] = {};
    KELDOR_Length length = 0;
    const struct {
        const char* method;
        KELDOR_Retcode rc;
    } retcodes[] = {
        {"execute(sql, length, encoding)", s->execute("SELECT 1", 8, Ascii)},
        {"execute(sql, encoding)", s->execute("SELECT 1", Ascii)},
        {"execute(sql)", s->execute("SELECT 1")},
        {"addBatch(sql, length, encoding)", s->addBatch("SELECT 1", 8, Ascii)},
        {"addBatch(sql)", s->addBatch("SELECT 1")},
        {"executeBatch", s->executeBatch()},
        {"getMoreResults", s->getMoreResults(KELDOR_Statement::CLOSE_CURRENT_RESULT, false)},
        {"getLastInsertedKey", s->getLastInsertedKey(1, KELDOR_HOSTTYPE_INT4, text, &length, 4, false)},
        {"getTableName", s->getTableName(text, Ascii, sizeof text, &length)},
        {"getCursorName", s->getCursorName(text, Ascii, sizeof text, &length)},
        {"setCursorName", s->setCursorName("C", 1, Ascii)},
        {"setCommandInfo", s->setCommandInfo("x", 1, 1)},
    };
    for (const auto& row : retcodes) EXPECT_EQ(KELDOR_INVALID_OBJECT, row.rc) << row.method;
    EXPECT_EQ(nullptr, s->getResultSet());
    EXPECT_EQ(0, s->getRowsAffected());
    ASSERT_NE(nullptr, s->getRowStatus());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, *s->getRowStatus());
    EXPECT_EQ(0, s->getBatchSize());
    EXPECT_EQ(KELDOR_Statement::FORWARD_ONLY, s->getResultSetType());
    EXPECT_EQ(KELDOR_Statement::CONCUR_READ_ONLY, s->getResultSetConcurrencyType());
    EXPECT_EQ(0u, s->getMaxRows());
    for (bool answer : {s->isQuery(), s->isQUIBStreamRequest(), s->isDML(), s->isProcedureCall(), s->isQueryCall(),
                        s->isUpdateCall()})
        EXPECT_FALSE(answer);
    EXPECT_EQ(0, s->getServerProcessingTime());
    EXPECT_EQ(0, s->getKernelVersion());
    EXPECT_EQ(nullptr, s->getConnection());
    EXPECT_EQ(nullptr, s->getWorkloadReplayContext());
    s->clearBatch();
    s->clearResultSet();
    s->setMaxRows(3);

    KELDOR_PreparedStatement* ps = nullHandle<KELDOR_PreparedStatement>();
    short index16 = 0;
    int index32 = 0;
    void* data = nullptr;
    const struct {
        const char* method;
        KELDOR_Retcode rc;
    } preparedcodes[] = {
        {"prepare", ps->prepare("SELECT 1")},
        {"prepare(encoding)", ps->prepare("SELECT 1", Ascii)},
        {"execute", ps->execute()},
        {"bindParameter", ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, text, &length, 4, false)},
        {"bindParameterAddr", ps->bindParameterAddr(1, KELDOR_HOSTTYPE_INT4, text, &length, 4, false)},
        {"clearParameters", ps->clearParameters()},
        {"setBatchSize", ps->setBatchSize(2)},
        {"setBindingType", ps->setBindingType(0)},
        {"getObject", ps->getObject(1, KELDOR_HOSTTYPE_INT4, text, &length, 4, false)},
        {"putData", ps->putData(text, &length)},
        {"nextParameter", ps->nextParameter(index16, data)},
        {"nextParameterByIndex(int)", ps->nextParameterByIndex(index32, data)},
        {"nextParameterByIndex(short)", ps->nextParameterByIndex(index16, data)},
        {"executeItab", ps->executeItab(nullptr, false)},
        {"statement part", ps->execute("SELECT 1")},
    };
    for (const auto& row : preparedcodes) EXPECT_EQ(KELDOR_INVALID_OBJECT, row.rc) << row.method;
    EXPECT_EQ(nullptr, ps->getParameterMetaData());
    EXPECT_EQ(nullptr, ps->getResultSetMetaData());
    EXPECT_EQ(nullptr, ps->getItabReader());
    EXPECT_EQ(nullptr, ps->getResultSetShm());
    EXPECT_FALSE(ps->hasWorkloadReplayOutputParameterHash());
    EXPECT_EQ(nullptr, ps->getWorkloadReplayOutputParameterHash());
    KELDOR_Connection* noConnection = nullHandle<KELDOR_Connection>();
    EXPECT_EQ(nullptr, noConnection->createPreparedStatement());
    EXPECT_EQ(nullptr, noConnection->createBatchPreparedStatement());
    noConnection->releaseStatement(ps);
    noConnection->releaseStatement(nullHandle<KELDOR_BatchPreparedStatement>());

    KELDOR_ResultSet* r = nullHandle<KELDOR_ResultSet>();
    int value = 0;
    const struct {
        const char* method;
        KELDOR_Retcode rc;
    } resultcodes[] = {
        {"next", r->next()},
        {"previous", r->previous()},
        {"first", r->first()},
        {"last", r->last()},
        {"absolute", r->absolute(1)},
        {"relative", r->relative(1)},
        {"getObject", r->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false)},
        {"getObject(start)", r->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, &length, false)},
        {"bindColumn", r->bindColumn(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false)},
        {"clearColumns", r->clearColumns()},
        {"setBindingType", r->setBindingType(4)},
        {"rowset fetch", nullHandle<KELDOR_RowSet>()->fetch()},
        {"rowset setPos", nullHandle<KELDOR_RowSet>()->setPos(1)},
        {"rowset getObject", nullHandle<KELDOR_RowSet>()->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false)},
        {"metadata getColumnName", nullHandle<KELDOR_ResultSetMetaData>()->getColumnName(1, text, Ascii, 8, &length)},
        {"metadata getParameterName",
         nullHandle<KELDOR_ParameterMetaData>()->getParameterName(1, text, Ascii, 8, &length)},
        {"LOB getData", nullHandle<KELDOR_LOB>()->getData(text, &length, 8, 1, false)},
        {"LOB putData", nullHandle<KELDOR_LOB>()->putData(text, &length)},
        {"LOB close", nullHandle<KELDOR_LOB>()->close()},
        {"LOB setKeepAlive", nullHandle<KELDOR_LOB>()->setKeepAlive(true)},
    };
    for (const auto& row : resultcodes) EXPECT_EQ(KELDOR_INVALID_OBJECT, row.rc) << row.method;
    EXPECT_EQ(0u, r->getRowSetSize());
    EXPECT_EQ(0, r->getResultCount());
    EXPECT_EQ(0, r->getRowNumber());
    EXPECT_FALSE(r->isUpdatable());
    EXPECT_EQ(nullptr, r->getStatement());
    EXPECT_EQ(nullptr, r->getRowSet());
    EXPECT_EQ(nullptr, r->getUpdatableRowSet());
    EXPECT_EQ(nullptr, r->getResultSetMetaData());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, r->getServerProcessingTime());
    EXPECT_EQ(nullptr, r->getWorkloadReplayContext());
    EXPECT_FALSE(r->hasWorkloadReplayResultHash());
    EXPECT_EQ(nullptr, r->getWorkloadReplayResultHash());
    r->close();
    r->clearWorkloadReplayResultHash();
    EXPECT_EQ(KELDOR_INVALID_OBJECT, *nullHandle<KELDOR_RowSet>()->getRowStatus());
    EXPECT_EQ(0u, nullHandle<KELDOR_RowSet>()->getRowsAffected());

    KELDOR_ResultSetMetaData* m = nullHandle<KELDOR_ResultSetMetaData>();
    EXPECT_EQ(0, m->getColumnCount());
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, m->getColumnType(1));
    EXPECT_EQ(80, m->getColumnType(1));
    EXPECT_EQ(KELDOR_ResultSetMetaData::columnNullableUnknown, m->isNullable(1));
    EXPECT_EQ(0, m->getPrecision(1) + m->getScale(1) + m->getColumnLength(1) + m->getPhysicalLength(1));
    EXPECT_FALSE(m->isIdentity(1));
    KELDOR_ParameterMetaData* p = nullHandle<KELDOR_ParameterMetaData>();
    EXPECT_EQ(0, p->getParameterCount());
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, p->getParameterType(1));
    EXPECT_EQ(KELDOR_ParameterMetaData::parameterNullableUnknown, p->isNullable(1));
    EXPECT_EQ(KELDOR_ParameterMetaData::parameterModeUnknown, p->getParameterMode(1));

    EXPECT_EQ(-1, nullHandle<KELDOR_LOB>()->getLength());
    EXPECT_EQ(0, nullHandle<KELDOR_LOB>()->getPosition());
    EXPECT_EQ(0, nullHandle<KELDOR_WorkloadReplayContext>()->getCpuTime());
    nullHandle<KELDOR_WorkloadReplayContext>()->clear();

    // Table handles test the object behind them, and a null handle has none.
    KELDOR_ItabReader* reader = nullHandle<KELDOR_ItabReader>();
    EXPECT_EQ(KELDOR_NOT_OK, reader->read(16));
    EXPECT_EQ(nullptr, reader->getResultMetadata());
    EXPECT_EQ(nullptr, reader->getWorkloadReplayContext());
    EXPECT_EQ(KELDOR_NOT_OK, nullHandle<KELDOR_ItabWriter>()->write());
    EXPECT_EQ(nullptr, nullHandle<KELDOR_ResultSetShm>()->getResultMetadata());
}

TEST(StatementHandleLive, HandlesWithoutAnObjectAnswerTheirFixedValues) {
    // A LOB handle the application has not filled yet.
    KELDOR_LOB empty;
    EXPECT_EQ(2147483646, empty.getPreferredDataSize());
    EXPECT_EQ(-1, empty.getLength());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, empty.close());
    KELDOR_ResultSetMetaData nometadata;
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, nometadata.getColumnType(1));
    EXPECT_FALSE(nometadata.isWritable(1));
    KELDOR_WorkloadReplayContext nocontext;
    EXPECT_EQ(0, nocontext.getCompileTime());
}

// A column description without columns, for the rules that need none.
class NoColumns : public KELDOR::ResultSetMetaData {
public:
    NoColumns(bool decfloatscale, bool mapdatatypes, bool hasmetacolumns)
        : ResultSetMetaData(decfloatscale, mapdatatypes, hasmetacolumns) {}
    unsigned int getColumnCount() override { return 0; }
    KELDOR::Conversion::Translator* getColumnTranslator(std::size_t) override { return nullptr; }
    KELDOR::CodePage* getCodePage() override { return nullptr; }
};

// The two meta columns of a cached view exist only with their flag, and
// the compatible mapping leaves them alone.
TEST(StatementHandleMetaData, MetaColumnsOfCachedViews) {
    for (bool mapdatatypes : {false, true}) {
        NoColumns with(false, mapdatatypes, true);
        NoColumns without(false, mapdatatypes, false);
        KELDOR_ResultSetMetaData handle;
        handle.m_metadata = &with;
        EXPECT_EQ(KELDOR_SQLTYPE_INT, handle.getColumnType(-1));
        EXPECT_EQ(KELDOR_SQLTYPE_LONGDATE, handle.getColumnType(-2));
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, handle.getColumnType(-3));
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, handle.getColumnType(1));
        char name[8] = "keep";
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_NOT_OK, handle.getTableName(1, name, Ascii, sizeof name, &length));
        EXPECT_STREQ("keep", name);
        EXPECT_EQ(KELDOR_NOT_OK, with.getTableLiteralName(name, Ascii, sizeof name, &length));
        handle.m_metadata = &without;
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, handle.getColumnType(-1));
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, handle.getColumnType(-2));
    }
}

class StatementHandlesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.running());
        server.control("\"cmd\": \"add_user\", \"user\": \"" + std::string(User) + "\", \"password\": \"" +
                       Password + "\"");
        c = environment.createConnection();
        ASSERT_NE(nullptr, c);
    }
    void TearDown() override { environment.releaseConnection(c); }

    std::string host() const { return "127.0.0.1:" + std::to_string(server.ports[0]); }
    KELDOR_Retcode connect(const KELDOR_ConnectProperties& properties = KELDOR_ConnectProperties()) {
        return c->connect(host().c_str(), "KELDOR", User, Password, properties);
    }
    KELDOR_Retcode connectReconnecting() {
        KELDOR_ConnectProperties properties;
        properties.setProperty("RECONNECT", "TRUE");
        return connect(properties);
    }
    // `fc` connected and a statement of it that ran "SELECT 1 AS one"; null,
    // with a failure naming the error met, when a step fails.
    KELDOR_Statement* selectOne(KELDOR_Connection* fc) {
        if (fc->connect(host().c_str(), "KELDOR", User, Password) != KELDOR_OK) {
            ADD_FAILURE() << "connect: " << fc->error().getErrorText();
            return nullptr;
        }
        KELDOR_Statement* s = fc->createStatement();
        if (s == nullptr) {
            ADD_FAILURE() << "createStatement: " << fc->error().getErrorText();
            return nullptr;
        }
        if (s->execute("SELECT 1 AS one") != KELDOR_OK) {
            ADD_FAILURE() << "execute: " << s->error().getErrorText();
            fc->releaseStatement(s);
            return nullptr;
        }
        return s;
    }
    // Runs body(faults, connection, statement) with a statement that ran
    // "SELECT 1 AS one" on a connection whose heap requests `faults` can
    // fail; then releases both and checks that nothing is left.
    template <class Body>
    void onFaultyStatement(Body&& body);
    // Connected again on a new session: the faults the server attached to
    // the last one go with it.
    void connectOnANewSession() {
        c->close();
        ASSERT_EQ(KELDOR_OK, connectReconnecting()) << c->error().getErrorText();
    }
    // Connected with reconnects on, `table` (one INTEGER column k) created
    // and committed: the start of the cases of a lost session.
    void connectReconnectingWithTable(const std::string& table) {
        ASSERT_EQ(KELDOR_OK, connectReconnecting()) << c->error().getErrorText();
        c->releaseStatement(run("CREATE TABLE " + table + " (k INTEGER)"));
        ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    }
    // The rows of `table` that a second connection sees: the oracle of what
    // was committed; -1, with a failure naming the error met, when it cannot
    // count them.
    int rowsSeenBySecondConnection(const std::string& table) {
        KELDOR_Connection* second = environment.createConnection();
        if (second == nullptr) {
            ADD_FAILURE() << "no second connection";
            return -1;
        }
        int rows = -1;
        if (second->connect(host().c_str(), "KELDOR", User, Password) != KELDOR_OK) {
            ADD_FAILURE() << "the second connection did not connect: " << second->error().getErrorText();
        } else if (KELDOR_Statement* count = second->createStatement(); count == nullptr) {
            ADD_FAILURE() << "no statement on the second connection: " << second->error().getErrorText();
        } else if (count->execute(("SELECT COUNT(*) FROM " + table).c_str()) != KELDOR_OK) {
            ADD_FAILURE() << "the second connection did not count: " << count->error().getErrorText();
        } else if (KELDOR_ResultSet* result = count->getResultSet(); result == nullptr) {
            ADD_FAILURE() << "the count has no result set: " << count->error().getErrorText();
        } else if (result->next() != KELDOR_OK) {
            ADD_FAILURE() << "the count has no row: " << result->error().getErrorText();
        } else {
            rows = integer(result, 1);
        }
        environment.releaseConnection(second);
        return rows;
    }
    // A statement that ran sql (which must succeed).
    KELDOR_Statement* run(const std::string& sql) {
        KELDOR_Statement* s = c->createStatement();
        EXPECT_NE(nullptr, s) << c->error().getErrorText();
        if (s == nullptr) return nullptr;
        EXPECT_EQ(KELDOR_OK, s->execute(sql.c_str())) << sql << ": " << s->error().getErrorText();
        return s;
    }
    static std::string text(KELDOR_ResultSet* rs, int column) {
        char buffer[64] = {};
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_OK, rs->getObject(column, KELDOR_HOSTTYPE_UTF8, buffer, &length, sizeof buffer, true))
            << rs->error().getErrorText();
        return length < 0 ? "<null>" : std::string(buffer, static_cast<size_t>(length));
    }
    static int integer(KELDOR_ResultSet* rs, int column) {
        int value = 0;
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_OK, rs->getObject(column, KELDOR_HOSTTYPE_INT4, &value, &length, sizeof value, false))
            << rs->error().getErrorText();
        return value;
    }
    // The first column of every row left in the result set.
    static std::vector<int> keys(KELDOR_ResultSet* rs) {
        std::vector<int> seen;
        while (rs->next() == KELDOR_OK) seen.push_back(integer(rs, 1));
        return seen;
    }

    keldor::test::TestRuntime runtime;
    keldor::test::LoopbackServer server{1};
    KELDOR_Environment environment{&runtime};
    KELDOR_Connection* c = nullptr;
};

TEST_F(StatementHandlesTest, AQueryIsReadThroughItsHandlesWithItsMetadata) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_people (k INTEGER NOT NULL, name NVARCHAR(20), amount DECIMAL(10, 2))");
    run("INSERT INTO sh_people VALUES (1, 'Ada', 12.5)");
    run("INSERT INTO sh_people VALUES (2, NULL, 0.25)");
    KELDOR_Statement* s = run("SELECT k, name AS who, amount FROM sh_people ORDER BY k");
    EXPECT_TRUE(s->isQuery());
    EXPECT_TRUE(s->isQueryCall());
    EXPECT_FALSE(s->isDML());
    EXPECT_EQ(c, s->getConnection());

    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    EXPECT_EQ(s, rs->getStatement());
    EXPECT_FALSE(rs->isUpdatable());
    EXPECT_EQ(KELDOR_ResultSet::ROW_WISE, rs->getRecordFormat());

    KELDOR_ResultSetMetaData* md = rs->getResultSetMetaData();
    ASSERT_NE(nullptr, md) << rs->error().getErrorText();
    EXPECT_EQ(md, rs->getResultSetMetaData()) << "the result set's one metadata handle";
    EXPECT_EQ(3, md->getColumnCount());
    EXPECT_EQ(KELDOR_SQLTYPE_INT, md->getColumnType(1));
    EXPECT_EQ(KELDOR_SQLTYPE_NVARCHAR, md->getColumnType(2));
    EXPECT_EQ(KELDOR_SQLTYPE_DECIMAL, md->getColumnType(3));
    EXPECT_EQ(20, md->getColumnLength(2));
    EXPECT_EQ(10, md->getPrecision(3));
    EXPECT_EQ(2, md->getScale(3));
    EXPECT_EQ(KELDOR_ResultSetMetaData::columnNullable, md->isNullable(2));
    char name[16] = {};
    KELDOR_Length length = 0;
    EXPECT_EQ(KELDOR_OK, md->getColumnLabel(2, name, UTF8, sizeof name, &length));
    EXPECT_EQ("who", std::string(name, static_cast<size_t>(length)));
    // Too small: cut and terminated, with the whole length.
    EXPECT_EQ(KELDOR_DATA_TRUNC, md->getColumnLabel(2, name, UTF8, 2, &length));
    EXPECT_STREQ("w", name);
    EXPECT_EQ(3, length);
    // One above the columns: the unknown values.
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, md->getColumnType(4));
    EXPECT_EQ(0, md->getColumnLength(4));
    EXPECT_EQ(KELDOR_ResultSetMetaData::columnNullableUnknown, md->isNullable(4));
    std::strcpy(name, "keep");
    EXPECT_EQ(KELDOR_NOT_OK, md->getColumnName(4, name, UTF8, sizeof name, &length));
    EXPECT_STREQ("keep", name);

    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    EXPECT_EQ(1, integer(rs, 1));
    EXPECT_EQ("Ada", text(rs, 2));
    EXPECT_EQ("12.5", text(rs, 3).substr(0, 4));
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    EXPECT_EQ(2, integer(rs, 1));
    EXPECT_EQ("<null>", text(rs, 2));
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next()) << rs->error().getErrorText();
    rs->close();
    EXPECT_TRUE(rs->isClosed());
    EXPECT_EQ(nullptr, rs->getRowSet()) << "a closed result set has no row set";
    EXPECT_EQ(-10500, rs->error().getErrorCode());
}

// The compatible-metadata mapping and the scale of floating decimals, each
// switched by its connect property.
TEST_F(StatementHandlesTest, ConnectPropertiesShapeTheReportedMetadata) {
    struct Case {
        const char* compatible;
        const char* decfloatscale;
        const char* cachedviews;
        KELDOR_SQLType shorttext, seconddate, nstring;
        int floatingScale;
    };
    const Case cases[] = {
        {"0", "0", "1", KELDOR_SQLTYPE_SHORTTEXT, KELDOR_SQLTYPE_SECONDDATE, KELDOR_SQLTYPE_NSTRING, 0},
        {"1", "1", "1", KELDOR_SQLTYPE_NVARCHAR, KELDOR_SQLTYPE_TIMESTAMP, KELDOR_SQLTYPE_NSTRING, 32767},
        {"1", "0", "0", KELDOR_SQLTYPE_NVARCHAR, KELDOR_SQLTYPE_TIMESTAMP, KELDOR_SQLTYPE_NSTRING, 0},
    };
    bool created = false;
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string("compatible ") + k.compatible + ", decfloatscale " + k.decfloatscale +
                     ", cached views " + k.cachedviews);
        KELDOR_ConnectProperties properties;
        properties.setProperty("COMPATIBLEMETADATA", k.compatible);
        properties.setProperty("REPORTDECFLOATSCALE", k.decfloatscale);
        properties.setProperty("CACHEDVIEWTS", k.cachedviews);
        ASSERT_EQ(KELDOR_OK, connect(properties)) << c->error().getErrorText();
        if (!created) {
            run("CREATE TABLE sh_types (s SHORTTEXT(10), d SECONDDATE, n NSTRING(10), f DECIMAL)");
            created = true;
        }
        KELDOR_Statement* s = run("SELECT s, d, n, f FROM sh_types");
        KELDOR_ResultSetMetaData* md = s->getResultSet()->getResultSetMetaData();
        ASSERT_NE(nullptr, md) << s->error().getErrorText();
        EXPECT_EQ(k.shorttext, md->getColumnType(1));
        EXPECT_EQ(k.seconddate, md->getColumnType(2));
        EXPECT_EQ(k.nstring, md->getColumnType(3)) << "NSTRING columns are never mapped";
        EXPECT_EQ(k.floatingScale, md->getScale(4));
        // The test server does not offer cached views, so the connection
        // switches the meta columns off whatever the property says.
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, md->getColumnType(-1));
        c->releaseStatement(s);
        ASSERT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
    }
}

TEST_F(StatementHandlesTest, TheResultSetHandleIsMadeOnceAndDiscardedByTheNextExecution) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_cache (k INTEGER)");
    run("INSERT INTO sh_cache VALUES (7)");
    KELDOR_Statement* s = run("SELECT k FROM sh_cache");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    EXPECT_EQ(rs, s->getResultSet());
    EXPECT_EQ(rs->getRowSet(), rs->getRowSet());
    EXPECT_EQ(std::vector<int>{7}, keys(rs));

    ASSERT_EQ(KELDOR_OK, s->execute("INSERT INTO sh_cache VALUES (8)")) << s->error().getErrorText();
    EXPECT_TRUE(s->isDML());
    EXPECT_EQ(1, s->getRowsAffected());
    EXPECT_EQ(nullptr, s->getResultSet()) << "an insert leaves no result set";
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT k FROM sh_cache ORDER BY k")) << s->error().getErrorText();
    KELDOR_ResultSet* again = s->getResultSet();
    ASSERT_NE(nullptr, again) << s->error().getErrorText();
    EXPECT_EQ((std::vector<int>{7, 8}), keys(again));
}

// Each move keeps the handle of the result it leaves, in every mode, until
// the next execution; the end of the chain leaves no current handle.
TEST_F(StatementHandlesTest, GetMoreResultsWalksTheResultSetsOfAProcedure) {
    using S = KELDOR_Statement;
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    for (S::MultipleResultSetIterationMode mode :
         {S::KEEP_CURRENT_RESULT, S::CLOSE_CURRENT_RESULT, S::CLOSE_ALL_RESULTSETS}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(KELDOR_OK, s->execute("CALL result_sets(3, ?)")) << s->error().getErrorText();
        EXPECT_TRUE(s->isProcedureCall());
        EXPECT_TRUE(s->isQueryCall());
        std::vector<KELDOR_ResultSet*> seen;
        KELDOR_Retcode rc = KELDOR_OK;
        while (rc == KELDOR_OK) {
            KELDOR_ResultSet* rs = s->getResultSet();
            ASSERT_NE(nullptr, rs) << s->error().getErrorText();
            EXPECT_EQ(rs, s->getResultSet());
            seen.push_back(rs);
            EXPECT_EQ(static_cast<int>(seen.size()), static_cast<int>(keys(rs).size()));
            rc = s->getMoreResults(mode, false);
        }
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, rc);
        ASSERT_EQ(3u, seen.size());
        EXPECT_EQ(nullptr, s->getResultSet());
        // The earlier handles still answer; what they say depends on the mode.
        for (KELDOR_ResultSet* rs : seen) EXPECT_EQ(s, rs->getStatement());
        EXPECT_EQ(mode != S::KEEP_CURRENT_RESULT, seen[0]->isClosed());
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, s->getMoreResults(mode, false));
    }
    c->releaseStatement(s);
}

TEST_F(StatementHandlesTest, ColumnMinusTenReadsTheFetchSizeIntoABufferOfFourBytes) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_fetch (k INTEGER)");
    run("INSERT INTO sh_fetch VALUES (1)");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    s->setResultSetFetchSize(17);
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT k FROM sh_fetch")) << s->error().getErrorText();
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    int32_t fetchsize = 0;
    KELDOR_Length length = 0;
    EXPECT_EQ(KELDOR_OK, rs->getObject(-10, KELDOR_HOSTTYPE_INT4, &fetchsize, &length, 4, false))
        << rs->error().getErrorText();
    EXPECT_EQ(17, fetchsize);
    EXPECT_EQ(4, length);
    // A smaller buffer is refused, not overrun.
    unsigned char small[3] = {0xAA, 0xAA, 0xAA};
    unsigned char guard = 0xAA;
    EXPECT_EQ(KELDOR_NOT_OK, rs->getObject(-10, KELDOR_HOSTTYPE_INT4, small, &length, 2, false))
        << rs->error().getErrorText();
    EXPECT_EQ(-10401, rs->error().getErrorCode());
    EXPECT_EQ(0xAA, small[0]);
    EXPECT_EQ(0xAA, small[2]);
    EXPECT_EQ(0xAA, guard);
    // The row set handle does not answer the fetch size.
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_RowSet* rowset = rs->getRowSet();
    ASSERT_NE(nullptr, rowset) << rs->error().getErrorText();
    fetchsize = 0;
    EXPECT_NE(KELDOR_OK, rowset->getObject(-10, KELDOR_HOSTTYPE_INT4, &fetchsize, &length, 4, false));
    EXPECT_NE(17, fetchsize);
}

// A failed read through the row set handle reaches the result set's error,
// where the application reads it; a value merely cut is no error.
TEST_F(StatementHandlesTest, RowSetErrorsReachTheResultSet) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_errors (t NVARCHAR(20))");
    run("INSERT INTO sh_errors VALUES ('a longer text')");
    KELDOR_Statement* s = run("SELECT t FROM sh_errors");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_RowSet* rowset = rs->getRowSet();
    ASSERT_NE(nullptr, rowset) << rs->error().getErrorText();
    char cut[4] = {};
    KELDOR_Length length = 0;
    rs->clearError();
    EXPECT_EQ(KELDOR_DATA_TRUNC, rowset->getObject(1, KELDOR_HOSTTYPE_UTF8, cut, &length, sizeof cut, true));
    EXPECT_EQ(KELDOR_DATA_TRUNC, rs->getObject(1, KELDOR_HOSTTYPE_UTF8, cut, &length, sizeof cut, true))
        << rs->error().getErrorText();
    EXPECT_EQ(0, rs->error().getErrorCode());
    int number = 0;
    for (bool throughRowSet : {true, false}) {
        rs->clearError();
        const KELDOR_Retcode rc = throughRowSet
                                      ? rowset->getObject(5, KELDOR_HOSTTYPE_INT4, &number, &length, 4, false)
                                      : rs->getObject(5, KELDOR_HOSTTYPE_INT4, &number, &length, 4, false);
        EXPECT_EQ(KELDOR_NOT_OK, rc) << rs->error().getErrorText();
        EXPECT_EQ(-10310, rs->error().getErrorCode()) << (throughRowSet ? "row set" : "result set");
    }
    // The updatable row set changes nothing.
    KELDOR_UpdatableRowSet* updatable = rs->getUpdatableRowSet();
    ASSERT_NE(nullptr, updatable) << rs->error().getErrorText();
    EXPECT_EQ(0, rs->error().getErrorCode()) << "asking for it clears the result set's error";
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->insertRow(1));
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->updateRow(1));
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->deleteRow(1));
    EXPECT_EQ(KELDOR_INVALID_OBJECT, updatable->putData(cut, &length));
}

// A BLOB larger than what the server sends with the row, read in pieces
// through the LOB handle that getObject fills.
TEST_F(StatementHandlesTest, ALOBIsReadInPiecesThroughItsHandle) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    server.control("\"cmd\": \"set\", \"lob_inline\": 16");
    std::string hex;
    std::vector<unsigned char> value;
    for (int i = 0; i < 300; ++i) {
        value.push_back(static_cast<unsigned char>(i * 7 + 3));
        static const char digits[] = "0123456789ABCDEF";
        hex += digits[value.back() >> 4];
        hex += digits[value.back() & 15];
    }
    run("CREATE TABLE sh_lobs (k INTEGER, b BLOB)");
    run("INSERT INTO sh_lobs VALUES (1, X'" + hex + "')");
    KELDOR_Statement* s = run("SELECT b FROM sh_lobs");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_LOB lob;
    KELDOR_Length indicator = 0;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &lob, &indicator, sizeof lob, false))
        << rs->error().getErrorText();
    EXPECT_EQ(300, lob.getLength());
    EXPECT_EQ(1047552, lob.getPreferredDataSize());
    std::vector<unsigned char> read;
    unsigned char piece[64];
    KELDOR_Retcode rc = lob.getData(piece, &indicator, sizeof piece, 1, false);
    while (true) {
        ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc << " " << rs->error().getErrorText();
        const KELDOR_Length got = rc == KELDOR_OK ? indicator : static_cast<KELDOR_Length>(sizeof piece);
        read.insert(read.end(), piece, piece + got);
        if (rc == KELDOR_OK) break;
        rc = lob.getData(piece, &indicator, sizeof piece, false);
    }
    EXPECT_EQ(value, read);
    EXPECT_EQ(301, lob.getPosition());
    EXPECT_EQ(KELDOR_OK, lob.close());
    // Closed, the handle no longer reads.
    EXPECT_EQ(KELDOR_INVALID_OBJECT, lob.getData(piece, &indicator, sizeof piece, 1, false));

    // Kept alive, a LOB outlives its result set: the connection takes it over.
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT b FROM sh_lobs")) << s->error().getErrorText();
    rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_LOB kept;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &kept, &indicator, sizeof kept, false))
        << rs->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, kept.setKeepAlive(true)) << lobError(kept);
    // The LOB's result set goes with this execution.
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT 1 AS one")) << s->error().getErrorText();
    EXPECT_EQ(300, kept.getLength()) << lobError(kept);
    ASSERT_EQ(KELDOR_DATA_TRUNC, kept.getData(piece, &indicator, sizeof piece, 101, false)) << lobError(kept);
    EXPECT_EQ(0, std::memcmp(piece, value.data() + 100, sizeof piece));
    EXPECT_EQ(KELDOR_OK, kept.close()) << lobError(kept);
}

// LOBs kept alive at one connection by two threads: one thread reads its
// LOB while the other keeps LOBs of another row alive, reads and closes
// them. Every read of the first thread delivers its own LOB's value.
TEST_F(StatementHandlesTest, AKeptAliveLOBReadsItsOwnValueWhileAnotherThreadKeepsLOBs) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_kept_threads (k INTEGER, b BLOB)");
    run("INSERT INTO sh_kept_threads VALUES (1, X'01010101')");
    run("INSERT INTO sh_kept_threads VALUES (2, X'02020202')");
    KELDOR_Statement* s = run("SELECT b FROM sh_kept_threads WHERE k = 1");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_LOB kept;
    KELDOR_Length indicator = 0;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &kept, &indicator, sizeof kept, false))
        << rs->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, kept.setKeepAlive(true)) << lobError(kept);
    std::atomic<bool> done{false};
    std::thread other([&] {
        KELDOR_Statement* t = c->createStatement();
        for (int i = 0; t != nullptr && i < 150; ++i) {
            if (t->execute("SELECT b FROM sh_kept_threads WHERE k = 2") != KELDOR_OK) break;
            KELDOR_ResultSet* r = t->getResultSet();
            KELDOR_LOB lob;
            KELDOR_Length n = 0;
            unsigned char piece[4];
            if (r == nullptr || r->next() != KELDOR_OK ||
                r->getObject(1, KELDOR_HOSTTYPE_BLOB, &lob, &n, sizeof lob, false) != KELDOR_OK ||
                lob.setKeepAlive(true) != KELDOR_OK)
                break;
            lob.getData(piece, &n, sizeof piece, 1, false);
            lob.close();
        }
        c->releaseStatement(t);
        done = true;
    });
    long reads = 0, failed = 0;
    std::vector<std::string> wrong;
    while (!done) {
        unsigned char piece[4] = {};
        KELDOR_Length n = 0;
        ++reads;
        if (kept.getData(piece, &n, sizeof piece, 1, false) != KELDOR_OK) ++failed;
        else if (std::memcmp(piece, "\x01\x01\x01\x01", 4) != 0 && wrong.size() < 3)
            wrong.emplace_back(reinterpret_cast<const char*>(piece), 4);
    }
    other.join();
    EXPECT_GT(reads, 0);
    EXPECT_EQ(0, failed) << s->error().getErrorText();
    EXPECT_EQ(std::vector<std::string>{}, wrong);
    EXPECT_EQ(KELDOR_OK, kept.close());
}

// A LOB handle of a closed result set neither reads, measures nor is kept
// alive: each names the closed result set as the cause, however the LOB
// was used before.
TEST_F(StatementHandlesTest, ALOBOfAClosedResultSetReportsItClosed) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_closed_lobs (k INTEGER, b BLOB)");
    run("INSERT INTO sh_closed_lobs VALUES (1, X'0102030405')");
    enum Use { Measure, MeasureAgain, Read, KeepAlive, ReadThenKeepAlive };
    for (const Use use : {Measure, MeasureAgain, Read, KeepAlive, ReadThenKeepAlive}) {
        SCOPED_TRACE(use == Measure ? "measured" : use == MeasureAgain ? "measured again" : use == Read ? "read"
                     : use == KeepAlive ? "kept alive" : "read, then kept alive");
        KELDOR_Statement* s = run("SELECT b FROM sh_closed_lobs");
        KELDOR_ResultSet* rs = s->getResultSet();
        ASSERT_NE(nullptr, rs) << s->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
        KELDOR_LOB lob;
        KELDOR_Length indicator = 0;
        ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &lob, &indicator, sizeof lob, false))
            << rs->error().getErrorText();
        unsigned char piece[8];
        if (use == MeasureAgain) {
            EXPECT_EQ(5, lob.getLength());
        }
        if (use == ReadThenKeepAlive) {
            EXPECT_EQ(KELDOR_OK, lob.getData(piece, &indicator, sizeof piece, 1, false));
        }
        rs->close();
        if (use == Read) {
            EXPECT_EQ(KELDOR_NOT_OK, lob.getData(piece, &indicator, sizeof piece, 1, false));
        } else if (use == KeepAlive || use == ReadThenKeepAlive) {
            EXPECT_EQ(KELDOR_NOT_OK, lob.setKeepAlive(true));
        } else {
            EXPECT_EQ(-1, lob.getLength());
        }
        EXPECT_EQ(-10500, rs->error().getErrorCode()) << rs->error().getErrorText();
    }
}

// Closing a LOB handle ends that handle only: the column's value is read
// again whole, through a new handle and straight into a buffer. The value
// is longer than what comes with the row, so a read asks the server.
TEST_F(StatementHandlesTest, AValueReadsWholeAfterAHandleOfItWasClosed) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    server.control("\"cmd\": \"set\", \"lob_inline\": 4");
    run("CREATE TABLE sh_reopened_lobs (k INTEGER, b BLOB)");
    run("INSERT INTO sh_reopened_lobs VALUES (1, X'0102030405060708090A')");
    const std::vector<unsigned char> value{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    KELDOR_Statement* s = run("SELECT b FROM sh_reopened_lobs");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_Length indicator = 0;
    KELDOR_LOB first;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &first, &indicator, sizeof first, false))
        << rs->error().getErrorText();
    unsigned char piece[16] = {};
    EXPECT_EQ(KELDOR_DATA_TRUNC, first.getData(piece, &indicator, 6, 1, false)) << rs->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, first.close());

    // Asked for again without a position: a handle stands for the whole
    // value, wherever the reads through the first one ended.
    KELDOR_LOB second;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &second, &indicator, sizeof second, false))
        << rs->error().getErrorText();
    // From inside the part the first handle read last, then from the start.
    std::fill(std::begin(piece), std::end(piece), 0);
    EXPECT_EQ(KELDOR_OK, second.getData(piece, &indicator, sizeof piece, 6, false)) << rs->error().getErrorText();
    EXPECT_EQ(5, indicator);
    EXPECT_EQ(0, std::memcmp(piece, value.data() + 5, 5));
    std::fill(std::begin(piece), std::end(piece), 0);
    EXPECT_EQ(KELDOR_OK, second.getData(piece, &indicator, sizeof piece, 1, false)) << rs->error().getErrorText();
    EXPECT_EQ(10, indicator);
    EXPECT_EQ(0, std::memcmp(piece, value.data(), value.size()));

    std::fill(std::begin(piece), std::end(piece), 0);
    KELDOR_Length start = 1;
    EXPECT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BINARY, piece, &indicator, sizeof piece, &start, false))
        << rs->error().getErrorText();
    EXPECT_EQ(10, indicator);
    EXPECT_EQ(0, std::memcmp(piece, value.data(), value.size()));
}

// What readUTF16Pieces read, and the first fault it found ("" when none).
struct PiecesRead {
    std::string text;
    std::string fault;
};

// Reads UTF-16LE text through a LOB handle in pieces of `units` code
// units, each read going on where the last one ended, and checks each
// piece: the position moves by the units the read wrote, the buffer beyond
// them is untouched, and no piece ends or starts inside a surrogate pair. A
// read that delivers nothing (room for half a pair) is repeated with room
// for the pair.
PiecesRead readUTF16Pieces(KELDOR_LOB& lob, KELDOR_Length units) {
    constexpr char Untouched = '\xEE';
    constexpr KELDOR_Length PairBytes = 4;
    PiecesRead read;
    auto fault = [&read](KELDOR_Length at, const std::string& what) {
        read.fault = "at position " + std::to_string(at) + ": " + what;
        return read;
    };
    KELDOR_Length room = 2 * units;
    for (int step = 0; step < 1000; ++step) {
        std::vector<char> buffer(16, Untouched);
        const KELDOR_Length before = lob.getPosition();
        KELDOR_Length indicator = 0;
        const KELDOR_Retcode rc = lob.getData(buffer.data(), &indicator, room, false);
        if (rc == KELDOR_NO_DATA_FOUND) return read;
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC)
            return fault(before, "result " + std::to_string(rc) + ": " + lobError(lob));
        const KELDOR_Length written = 2 * (lob.getPosition() - before);
        if (written < 0 || written > room) return fault(before, "moved by " + std::to_string(written) + " bytes");
        if (rc == KELDOR_OK && written != indicator) return fault(before, "indicator " + std::to_string(indicator));
        if (std::any_of(buffer.begin() + written, buffer.end(), [](char b) { return b != Untouched; }))
            return fault(before, "bytes written beyond the " + std::to_string(written) + " reported");
        // The high byte of a unit tells a surrogate: D8 to DB high, DC to DF low.
        const auto high = [&](KELDOR_Length unit) {
            return static_cast<unsigned char>(buffer[static_cast<size_t>(2 * unit + 1)]);
        };
        if (written > 0 && high(0) >= 0xDC && high(0) <= 0xDF)
            return fault(before, "a piece opens with a low surrogate");
        if (written > 0 && high(written / 2 - 1) >= 0xD8 && high(written / 2 - 1) <= 0xDB)
            return fault(before, "a piece ends with a high surrogate");
        read.text.append(buffer.data(), static_cast<size_t>(written));
        if (rc == KELDOR_OK) return read;
        if (written == 0 && room >= PairBytes) return fault(before, "a read with room for a pair delivers nothing");
        room = written == 0 ? PairBytes : 2 * units;
    }
    return fault(lob.getPosition(), "the reads do not end");
}

// NCLOB text with a pair at every unit offset read through its handle in
// pieces of 1 to 8 units, from its row set and kept alive at the
// connection, with the data in the row, in the row up to a high surrogate,
// and not in the row: the pieces put together are the text as Python's
// UTF-16 codec writes it.
TEST_F(StatementHandlesTest, TextLOBPiecesNeverSplitASurrogatePair) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    const std::string oracle = "Interfaces/KELDOR/impl/lob";
    keldor::test::ScratchDirectory scratch;
    keldor::test::pythonRows(oracle, "lob_oracle", "seed('" + server.database() + "', 1, 'nclob', 40)");
    keldor::test::pythonRows(oracle, "lob_oracle", "forms('" + scratch.path() + "', 'nclob', 40)");
    const std::string expected = scratch.read("nclob-40-ucs2le.bin");
    ASSERT_EQ(80u, expected.size());
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    // The text opens with 6 bytes of CESU-8 and a pair: 9 bytes in the row
    // end with its high surrogate.
    for (const int inlineBytes : {1024, 9, 0}) {
        server.control("\"cmd\": \"set\", \"lob_inline\": " + std::to_string(inlineBytes));
        for (const bool keptAlive : {false, true}) {
            for (KELDOR_Length units = 1; units <= 8; ++units) {
                SCOPED_TRACE("inline " + std::to_string(inlineBytes) + (keptAlive ? ", kept alive" : "") +
                             ", pieces of " + std::to_string(units));
                ASSERT_EQ(KELDOR_OK, s->execute("SELECT n FROM lobs WHERE k = 1")) << s->error().getErrorText();
                KELDOR_ResultSet* rs = s->getResultSet();
                ASSERT_NE(nullptr, rs) << s->error().getErrorText();
                ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
                KELDOR_LOB lob;
                KELDOR_Length indicator = 0;
                ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB, &lob, &indicator,
                                                   sizeof lob, false))
                    << rs->error().getErrorText();
                if (keptAlive) {
                    ASSERT_EQ(KELDOR_OK, lob.setKeepAlive(true)) << rs->error().getErrorText();
                }
                EXPECT_EQ(40, lob.getLength());
                const PiecesRead got = readUTF16Pieces(lob, units);
                EXPECT_EQ("", got.fault);
                EXPECT_EQ(expected, got.text);
                EXPECT_EQ(KELDOR_OK, lob.close());
            }
        }
    }
}

// A LOB handle has no error of its own: a read or a search that fails
// because its connection is closed reports why on the LOB's result set.
TEST_F(StatementHandlesTest, ALOBOfAClosedConnectionReportsWhyOnItsResultSet) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_closed_lobs (b BLOB)");
    run("INSERT INTO sh_closed_lobs VALUES (X'000102030405060708090A0B0C0D0E0F')");
    KELDOR_Statement* s = run("SELECT b FROM sh_closed_lobs");
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    KELDOR_LOB lob;
    KELDOR_Length indicator = 0;
    ASSERT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_BLOB, &lob, &indicator, sizeof lob, false))
        << rs->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
    unsigned char piece[4];
    unsigned char pattern[] = {0x05};
    KELDOR_Length found = 0;
    const struct {
        const char* call;
        std::function<KELDOR_Retcode()> run;
    } calls[] = {
        {"getData", [&] { return lob.getData(piece, &indicator, sizeof piece, 1, false); }},
        {"getData(pattern)",
         [&] { return lob.getData(nullptr, nullptr, 0, 1, pattern, sizeof pattern, &found, false); }},
    };
    for (const auto& k : calls) {
        rs->clearError();
        EXPECT_EQ(KELDOR_NOT_OK, k.run()) << k.call;
        EXPECT_EQ(-10821, rs->error().getErrorCode()) << k.call;
        EXPECT_STREQ("Session not connected", rs->error().getErrorText()) << k.call;
    }
}

// The moves the Python module scrolls with: one that reaches no row answers
// KELDOR_NO_DATA_FOUND with no error and leaves the cursor at the end it
// went past, where the handle's own absolute(0) stays on its row and the
// handle refuses a relative move on from an end; other refusals are the
// handle's.
TEST_F(StatementHandlesTest, TheModulesScrollMovesStopAtTheEndTheyWentPast) {
    KELDOR_ConnectProperties properties;
    properties.setProperty("SCROLLABLERESULT", "TRUE");
    ASSERT_EQ(KELDOR_OK, connect(properties)) << c->error().getErrorText();
    run("CREATE TABLE sh_scroll (k INTEGER)");
    run("INSERT INTO sh_scroll VALUES (1), (2), (3), (4), (5)");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    s->setResultSetType(KELDOR_Statement::SCROLL_INSENSITIVE);
    ASSERT_EQ(KELDOR_OK, s->execute("SELECT k FROM sh_scroll ORDER BY k")) << s->error().getErrorText();
    KELDOR_ResultSet* rs = s->getResultSet();
    ASSERT_NE(nullptr, rs) << s->error().getErrorText();

    ASSERT_EQ(KELDOR_OK, rs->absolute(3)) << rs->error().getErrorText();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->absolute(0)) << rs->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    EXPECT_EQ(4, integer(rs, 1)) << "the handle's absolute(0) stays on its row";
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, KELDOR_ScrollAbsolute(*rs, 0)) << rs->error().getErrorText();
    EXPECT_EQ(0, rs->error().getErrorCode()) << rs->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, rs->relative(-1)) << rs->error().getErrorText();
    EXPECT_EQ(-10501, rs->error().getErrorCode());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, KELDOR_ScrollRelative(*rs, -1)) << rs->error().getErrorText();
    EXPECT_EQ(0, rs->error().getErrorCode()) << rs->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, KELDOR_ScrollRelative(*rs, 1)) << rs->error().getErrorText();
    EXPECT_EQ(1, integer(rs, 1));

    EXPECT_EQ(KELDOR_NO_DATA_FOUND, KELDOR_ScrollAbsolute(*rs, 9)) << rs->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, rs->relative(1)) << rs->error().getErrorText();
    EXPECT_EQ(-10502, rs->error().getErrorCode());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, KELDOR_ScrollRelative(*rs, 1)) << rs->error().getErrorText();
    EXPECT_EQ(0, rs->error().getErrorCode()) << rs->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, KELDOR_ScrollRelative(*rs, -1)) << rs->error().getErrorText();
    EXPECT_EQ(5, integer(rs, 1));
    ASSERT_EQ(KELDOR_OK, KELDOR_ScrollAbsolute(*rs, -5)) << rs->error().getErrorText();
    EXPECT_EQ(1, integer(rs, 1));

    KELDOR_Statement* forward = run("SELECT k FROM sh_scroll ORDER BY k");
    KELDOR_ResultSet* rows = forward->getResultSet();
    ASSERT_NE(nullptr, rows) << forward->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, KELDOR_ScrollAbsolute(*rows, 0));
    EXPECT_EQ(-10503, rows->error().getErrorCode());
    EXPECT_EQ(KELDOR_NOT_OK, KELDOR_ScrollRelative(*rows, -1));
    EXPECT_EQ(-10503, rows->error().getErrorCode());
    ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
    EXPECT_EQ(2, integer(rows, 1)) << "a refused move keeps the row";
}

// A row set counted from the end, while the row count is not known, ends
// after the last row on next(): a further next() finds nothing and
// previous() comes back to the row set that ends at the last row.
TEST_F(StatementHandlesTest, RowSetNextFromTheEndStopsAfterTheLastRow) {
    KELDOR_ConnectProperties properties;
    properties.setProperty("SCROLLABLERESULT", "TRUE");
    ASSERT_EQ(KELDOR_OK, connect(properties)) << c->error().getErrorText();
    // Ten rows a reply: the row count is not known from the first one.
    server.control("\"cmd\": \"set\", \"fetch_size\": 10");
    run("CREATE TABLE sh_rowsets (k INTEGER)");
    std::string values = "(1)";
    for (int k = 2; k <= 25; ++k) values += ", (" + std::to_string(k) + ")";
    run("INSERT INTO sh_rowsets VALUES " + values);
    for (const int start : {-2, -3}) {
        SCOPED_TRACE("from " + std::to_string(start));
        KELDOR_Statement* s = c->createStatement();
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        s->setResultSetType(KELDOR_Statement::SCROLL_INSENSITIVE);
        ASSERT_EQ(KELDOR_OK, s->execute("SELECT k FROM sh_rowsets ORDER BY k")) << s->error().getErrorText();
        KELDOR_ResultSet* rs = s->getResultSet();
        ASSERT_NE(nullptr, rs) << s->error().getErrorText();
        rs->setRowSetSize(3);
        ASSERT_EQ(KELDOR_OK, rs->absolute(start)) << rs->error().getErrorText();
        int moves = 0;
        while (rs->next() == KELDOR_OK && moves < 30) ++moves;
        EXPECT_EQ(0, moves);
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next()) << rs->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rs->previous()) << rs->error().getErrorText();
        EXPECT_EQ(23, integer(rs, 1));
        c->releaseStatement(s);
    }
    server.control("\"cmd\": \"set\", \"fetch_size\": 32");
}

TEST_F(StatementHandlesTest, SettingsAndNamesReachTheStatement) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    s->setResultSetType(KELDOR_Statement::SCROLL_INSENSITIVE);
    s->setResultSetConcurrencyType(KELDOR_Statement::CONCUR_UPDATABLE);
    s->setResultSetHoldability(KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT);
    s->setMaxRows(5);
    EXPECT_EQ(KELDOR_Statement::SCROLL_INSENSITIVE, s->getResultSetType());
    EXPECT_EQ(KELDOR_Statement::CONCUR_UPDATABLE, s->getResultSetConcurrencyType());
    EXPECT_EQ(KELDOR_Statement::CURSOR_HOLD_OVER_COMMIT, s->getResultSetHoldability());
    EXPECT_EQ(5u, s->getMaxRows());
    char name[32] = {};
    KELDOR_Length length = 0;
    ASSERT_EQ(KELDOR_OK, s->getCursorName(name, Ascii, sizeof name, &length)) << s->error().getErrorText();
    EXPECT_EQ(0, std::strncmp(name, "SQLCURS_", 8)) << name;
    ASSERT_EQ(KELDOR_OK, s->setCursorName("MYCURSOR", 8, Ascii)) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->getCursorName(name, Ascii, sizeof name, &length)) << s->error().getErrorText();
    EXPECT_STREQ("MYCURSOR", name);
    KELDOR_WorkloadReplayContext* context = s->getWorkloadReplayContext();
    ASSERT_NE(nullptr, context) << s->error().getErrorText();
    EXPECT_EQ(context, s->getWorkloadReplayContext());
    EXPECT_EQ(0, context->getCpuTime());
}

TEST_F(StatementHandlesTest, ABatchOfTextsReportsOneStatusPerText) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_batch (k INTEGER)");
    run("INSERT INTO sh_batch VALUES (0)");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->addBatch("INSERT INTO sh_batch VALUES (1)")) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->addBatch("UPDATE sh_batch SET k = k + 10", Ascii)) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->executeBatch()) << s->error().getErrorText();
    ASSERT_EQ(2, s->getBatchSize());
    EXPECT_EQ(1, s->getRowStatus()[0]);
    EXPECT_EQ(2, s->getRowStatus()[1]);
    EXPECT_EQ(3, s->getRowsAffected());
    s->clearBatch();
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, s->executeBatch()) << "nothing queued";
    // A text that would give a result set is refused when it is added.
    EXPECT_EQ(KELDOR_NOT_OK, s->addBatch("SELECT k FROM sh_batch"));
}

// A text length that no text has (negative other than -3 for a terminated
// text) is the call's own error: the call fails with the invalid-length
// error, keeps nothing of the text, and the statement works on afterwards.
TEST_F(StatementHandlesTest, ATextLengthNoTextHasIsTheCallsError) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_length (k INTEGER)");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    KELDOR_PreparedStatement* p = c->createPreparedStatement();
    ASSERT_NE(nullptr, p) << c->error().getErrorText();
    KELDOR_BatchPreparedStatement* batch = c->createBatchPreparedStatement();
    keldor::test::ReleasedBatch releaseBatch{c, batch};
    ASSERT_NE(nullptr, batch) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->setCursorName("KEPT", -3, Ascii)) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->addBatch("INSERT INTO sh_length VALUES (1)")) << s->error().getErrorText();
    const char* insert = "INSERT INTO sh_length VALUES (2)";
    const struct {
        const char* call;
        std::function<KELDOR_Retcode(KELDOR_Length)> run;
        std::function<int()> errorCode;
    } calls[] = {
        {"execute", [&](KELDOR_Length n) { return s->execute(insert, n, UTF8); },
         [&] { return s->error().getErrorCode(); }},
        {"addBatch", [&](KELDOR_Length n) { return s->addBatch(insert, n, UTF8); },
         [&] { return s->error().getErrorCode(); }},
        {"setCursorName", [&](KELDOR_Length n) { return s->setCursorName("LOST", n, Ascii); },
         [&] { return s->error().getErrorCode(); }},
        {"setCommandInfo", [&](KELDOR_Length n) { return s->setCommandInfo("JOB", n, 7); },
         [&] { return s->error().getErrorCode(); }},
        {"prepare", [&](KELDOR_Length n) { return p->prepare(insert, n, UTF8); },
         [&] { return p->error().getErrorCode(); }},
        {"addForExecution", [&](KELDOR_Length n) { return batch->addForExecution(insert, n, UTF8); },
         [&] { return batch->m_statement->applicationCheckError().getErrorCode(); }},
        {"addForPreparation", [&](KELDOR_Length n) { return batch->addForPreparation(insert, n, UTF8); },
         [&] { return batch->m_statement->applicationCheckError().getErrorCode(); }},
    };
    for (const auto& call : calls) {
        for (KELDOR_Length length : {KELDOR_Length{-2}, KELDOR_Length{-4}, KELDOR_Length{LLONG_MIN}}) {
            SCOPED_TRACE(std::string(call.call) + " with length " + std::to_string(length));
            KELDOR_Retcode rc = KELDOR_OK;
            EXPECT_NO_THROW(rc = call.run(length));
            EXPECT_EQ(KELDOR_NOT_OK, rc);
            EXPECT_EQ(-10307, call.errorCode());
        }
    }
    // Nothing of the refused texts was kept, and each statement works on.
    char name[16] = {};
    KELDOR_Length length = 0;
    ASSERT_EQ(KELDOR_OK, s->getCursorName(name, Ascii, sizeof name, &length)) << s->error().getErrorText();
    EXPECT_STREQ("KEPT", name);
    ASSERT_EQ(KELDOR_OK, s->executeBatch()) << s->error().getErrorText();
    EXPECT_EQ(1, s->getBatchSize()) << "only the text queued before";
    EXPECT_EQ(KELDOR_OK, s->execute(insert, KELDOR_IND_NTS, UTF8)) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, p->prepare("SELECT COUNT(*) FROM sh_length")) << p->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, p->execute()) << p->error().getErrorText();
    ASSERT_NE(nullptr, p->getResultSet()) << p->error().getErrorText();
    EXPECT_EQ(std::vector<int>{2}, keys(p->getResultSet()));
    ASSERT_EQ(KELDOR_OK, batch->addForExecution(insert, KELDOR_IND_NTS, UTF8))
        << batchError(*batch);
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batchError(*batch);
    KELDOR_Statement* executed = batch->getStatement(0);
    ASSERT_NE(nullptr, executed) << "the refused texts were not queued: " << batchError(*batch);
    EXPECT_EQ(1, executed->getRowsAffected());
    EXPECT_EQ(nullptr, batch->getStatement(1));
    c->releaseStatement(executed);
    releaseBatch.release();
}

// A command info whose source module the request's 2-byte length cannot
// hold is not sent with a wrapped length: the execution fails before the
// request leaves, and the statement works once the command info is cleared.
TEST_F(StatementHandlesTest, ACommandInfoTooLongForTheRequestFailsTheExecution) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_info (k INTEGER)");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    const std::string source(65541, 'm');
    ASSERT_EQ(KELDOR_OK, s->setCommandInfo(source.data(), static_cast<long long>(source.size()), 12))
        << s->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, s->execute("INSERT INTO sh_info VALUES (1)"));
    EXPECT_EQ(-10901, s->error().getErrorCode());
    ASSERT_EQ(KELDOR_OK, s->setCommandInfo(source.data(), 32767, 12)) << s->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, s->execute("INSERT INTO sh_info VALUES (2)")) << s->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->setCommandInfo("", -1, 0)) << s->error().getErrorText();
    EXPECT_EQ(KELDOR_OK, s->execute("INSERT INTO sh_info VALUES (3)")) << s->error().getErrorText();
    KELDOR_Statement* q = run("SELECT k FROM sh_info ORDER BY k");
    ASSERT_NE(nullptr, q) << c->error().getErrorText();
    ASSERT_NE(nullptr, q->getResultSet()) << q->error().getErrorText();
    EXPECT_EQ((std::vector<int>{2, 3}), keys(q->getResultSet()));
}

// A connection whose allocations fail on request, connected; its handle
// lives outside the environment's list. Either may be missing when the
// heap fails while they are built: the environment then gives no
// connection, and the handle is the out-of-memory handle.
struct FaultyConnection {
    FaultyConnection(KELDOR_Environment& environment, keldor::test::FaultAllocator& faults)
        : environment(environment), faults(faults) {
        connection = environment.m_eitem->environment()->getConnection(faults);
        handle = new KELDOR_Connection(connection);
    }
    ~FaultyConnection() {
        delete handle;
        environment.m_eitem->environment()->releaseConnection(connection);
    }
    bool built() const { return connection != nullptr && handle->m_citem != nullptr; }
    // Why the bed is not built: the handle's error, or none for a missing
    // connection (the environment answers it with a bare null).
    std::string why() const {
        if (connection == nullptr) return "no connection";
        const char* text = handle->error().getErrorText();
        return text != nullptr ? text : "";
    }
    KELDOR_Environment& environment;
    keldor::test::FaultAllocator& faults;
    KELDOR::Connection* connection;
    KELDOR_Connection* handle;
};

template <class Body>
void StatementHandlesTest::onFaultyStatement(Body&& body) {
    keldor::test::FaultAllocator faults;
    {
        FaultyConnection bed(environment, faults);
        ASSERT_TRUE(bed.built()) << bed.why();
        KELDOR_Connection* fc = bed.handle;
        KELDOR_Statement* s = selectOne(fc);
        ASSERT_NE(nullptr, s) << fc->error().getErrorText();
        body(faults, *fc, *s);
        fc->releaseStatement(s);
        EXPECT_EQ(KELDOR_OK, fc->close()) << fc->error().getErrorText();
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

// The connection's statement handles, oldest first.
std::vector<KELDOR_Statement*> listedStatements(KELDOR_Connection* connection) {
    return KELDOR::handles::StorageTesting::statementHandles(connection);
}

TEST_F(StatementHandlesTest, APreparedInsertAndQueryWithParameterMetadata) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_prepared (k INTEGER, name NVARCHAR(20))");
    KELDOR_PreparedStatement* insert = c->createPreparedStatement();
    ASSERT_NE(nullptr, insert) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->prepare("INSERT INTO sh_prepared VALUES (?, ?)")) << insert->error().getErrorText();
    KELDOR_ParameterMetaData* parameters = insert->getParameterMetaData();
    ASSERT_NE(nullptr, parameters) << insert->error().getErrorText();
    EXPECT_EQ(parameters, insert->getParameterMetaData());
    EXPECT_EQ(2, parameters->getParameterCount());
    EXPECT_EQ(KELDOR_SQLTYPE_INT, parameters->getParameterType(1));
    EXPECT_EQ(KELDOR_ParameterMetaData::parameterModeIn, parameters->getParameterMode(1));
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, parameters->getParameterType(3));
    int key = 0;
    KELDOR_Length keyLength = sizeof key;
    char name[20] = {};
    KELDOR_Length nameLength = KELDOR_IND_NTS;
    ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false))
        << insert->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->bindParameter(2, KELDOR_HOSTTYPE_UTF8, name, &nameLength, sizeof name, false))
        << insert->error().getErrorText();
    // Without precision and scale a binding gets 38 and 64.
    auto& library = *static_cast<KELDOR::PreparedStatement*>(insert->m_cstmt->getStatement());
    EXPECT_EQ(64u, library.getParameter(1).getScale());
    ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, 10, 2, false))
        << insert->error().getErrorText();
    EXPECT_EQ(2u, library.getParameter(1).getScale());
    for (int k = 1; k <= 3; ++k) {
        key = k;
        std::snprintf(name, sizeof name, "row %d", k);
        ASSERT_EQ(KELDOR_OK, insert->execute()) << insert->error().getErrorText();
        EXPECT_EQ(1, insert->getRowsAffected());
        EXPECT_TRUE(insert->isDML());
    }

    KELDOR_PreparedStatement* query = c->createPreparedStatement();
    ASSERT_NE(nullptr, query) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query->prepare("SELECT k, name FROM sh_prepared WHERE k >= ? ORDER BY k", Ascii))
        << query->error().getErrorText();
    KELDOR_ResultSetMetaData* columns = query->getResultSetMetaData();
    ASSERT_NE(nullptr, columns) << query->error().getErrorText();
    EXPECT_EQ(2, columns->getColumnCount());
    EXPECT_EQ(KELDOR_SQLTYPE_NVARCHAR, columns->getColumnType(2));
    int from = 2;
    KELDOR_Length fromLength = sizeof from;
    ASSERT_EQ(KELDOR_OK, query->bindParameter(1, KELDOR_HOSTTYPE_INT4, &from, &fromLength, sizeof from, false))
        << query->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
    KELDOR_ResultSet* rs = query->getResultSet();
    ASSERT_NE(nullptr, rs) << query->error().getErrorText();
    EXPECT_EQ(rs, query->getResultSet());
    ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
    EXPECT_EQ(2, integer(rs, 1));
    EXPECT_EQ("row 2", text(rs, 2));
    // The next execution discards the handle and makes a new one on request.
    from = 3;
    ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
    rs = query->getResultSet();
    ASSERT_NE(nullptr, rs) << query->error().getErrorText();
    EXPECT_EQ(std::vector<int>{3}, keys(rs));

    // Released as a statement, it goes as the prepared statement it is.
    std::vector<KELDOR_Statement*> listed = listedStatements(c);
    ASSERT_EQ(3u, listed.size()) << "the statement that made the table, then the two prepared ones";
    EXPECT_EQ((std::vector<KELDOR_Statement*>{insert, query}), std::vector<KELDOR_Statement*>(listed.begin() + 1, listed.end()));
    c->releaseStatement(static_cast<KELDOR_Statement*>(insert));
    c->releaseStatement(query);
    EXPECT_EQ(1u, listedStatements(c).size());
}

TEST_F(StatementHandlesTest, OutputParametersOfAPreparedCall) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    KELDOR_PreparedStatement* call = c->createPreparedStatement();
    ASSERT_NE(nullptr, call) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, call->prepare("CALL add_one(?, ?)")) << call->error().getErrorText();
    KELDOR_ParameterMetaData* parameters = call->getParameterMetaData();
    ASSERT_NE(nullptr, parameters) << call->error().getErrorText();
    EXPECT_EQ(KELDOR_ParameterMetaData::parameterModeIn, parameters->getParameterMode(1));
    EXPECT_EQ(KELDOR_ParameterMetaData::parameterModeOut, parameters->getParameterMode(2));
    int in = 41;
    KELDOR_Length inLength = sizeof in;
    int out = 0;
    KELDOR_Length outLength = 0;
    ASSERT_EQ(KELDOR_OK, call->bindParameter(1, KELDOR_HOSTTYPE_INT4, &in, &inLength, sizeof in, false))
        << call->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, call->bindParameter(2, KELDOR_HOSTTYPE_INT4, &out, &outLength, sizeof out, false))
        << call->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, call->execute()) << call->error().getErrorText();
    EXPECT_TRUE(call->isProcedureCall());
    EXPECT_EQ(42, out);
    int read = 0;
    KELDOR_Length readLength = 0;
    ASSERT_EQ(KELDOR_OK, call->getObject(2, KELDOR_HOSTTYPE_INT4, &read, &readLength, sizeof read, false));
    EXPECT_EQ(42, read);
    // Without a table execution the table handles are null.
    EXPECT_EQ(nullptr, call->getItabReader());
    EXPECT_EQ(nullptr, call->getItabWriter());
    EXPECT_EQ(nullptr, call->getResultSetShm());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, call->startBatch());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, call->endBatch());
    EXPECT_EQ(KELDOR_INVALID_OBJECT, call->addBatchParameters(2));
    c->releaseStatement(call);
}

// Each entry of a batch is handed out once, as a handle of its kind listed
// with the connection; any other index gives null.
TEST_F(StatementHandlesTest, ABatchPreparedStatementHandsEachEntryOutOnce) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_bps (k INTEGER)");
    KELDOR_BatchPreparedStatement* batch = c->createBatchPreparedStatement();
    keldor::test::ReleasedBatch releaseBatch{c, batch};
    ASSERT_NE(nullptr, batch) << c->error().getErrorText();
    const std::string insert = "INSERT INTO sh_bps VALUES (5)";
    const std::string select = "SELECT k FROM sh_bps WHERE k = ?";
    ASSERT_EQ(KELDOR_OK, batch->addForExecution(insert.c_str(), static_cast<KELDOR_Length>(insert.size()), UTF8))
        << batchError(*batch);
    ASSERT_EQ(KELDOR_OK, batch->addForPreparation(select.c_str(), static_cast<KELDOR_Length>(select.size()), UTF8))
        << batchError(*batch);
    EXPECT_EQ(nullptr, batch->getStatement(0)) << "nothing before the execution";
    ASSERT_EQ(KELDOR_OK, batch->execute()) << batchError(*batch);
    EXPECT_EQ(nullptr, batch->getStatement(2));
    EXPECT_EQ(nullptr, batch->getPreparedStatement(0)) << "the first entry was executed, not prepared";
    KELDOR_Statement* executed = batch->getStatement(0);
    ASSERT_NE(nullptr, executed) << batchError(*batch);
    // What kept an entry from its result is that result's own error.
    ASSERT_EQ(0, executed->error().getErrorCode()) << executed->error().getErrorText();
    EXPECT_EQ(1, executed->getRowsAffected());
    EXPECT_EQ(nullptr, batch->getStatement(0)) << "taken";
    EXPECT_EQ(nullptr, batch->getStatement(1)) << "the second entry was prepared, not executed";
    KELDOR_PreparedStatement* prepared = batch->getPreparedStatement(1);
    ASSERT_NE(nullptr, prepared) << batchError(*batch);
    ASSERT_EQ(0, prepared->error().getErrorCode()) << prepared->error().getErrorText();
    EXPECT_EQ(nullptr, batch->getPreparedStatement(1));
    const std::vector<KELDOR_Statement*> listed = listedStatements(c);
    ASSERT_EQ(3u, listed.size());
    EXPECT_EQ((std::vector<KELDOR_Statement*>{executed, prepared}),
              std::vector<KELDOR_Statement*>(listed.begin() + 1, listed.end()));
    int key = 5;
    KELDOR_Length keyLength = sizeof key;
    ASSERT_EQ(KELDOR_OK, prepared->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false))
        << prepared->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, prepared->execute()) << prepared->error().getErrorText();
    ASSERT_NE(nullptr, prepared->getResultSet()) << prepared->error().getErrorText();
    EXPECT_EQ(std::vector<int>{5}, keys(prepared->getResultSet()));
    EXPECT_EQ(KELDOR_OK, batch->close());
    releaseBatch.release();
    c->releaseStatement(executed);
    // The prepared one goes with the connection.
}

// A batch whose reply reports no error but lacks the rows' counts was
// damaged on the way: the execution fails with the invalid-reply error,
// and the other rows of the batch name it as the error before them.
// A server's error reaches the statement's error handle as the server's:
// its code, SQLSTATE and text in UTF-8, whether the connection exchanges
// its texts in UTF-8 or in CESU-8 ("CESU8SQL"), for a text beyond the BMP
// and for texts a peer got wrong (a lone surrogate, a sequence cut by the
// end, the four-byte form in a CESU-8 session), whose unreadable parts
// become U+FFFD; never a memory shortage.
TEST_F(StatementHandlesTest, AServersErrorTextComesBackInEitherTextForm) {
    const std::string smile = "\xF0\x9F\x98\x80";  // U+1F600 in UTF-8
    const std::string fffd = "\xEF\xBF\xBD";       // U+FFFD in UTF-8
    struct Case {
        const char* what;
        const char* textHex;     // the error text a fault puts in the reply; null: the server's own
        std::string asUtf8;      // the text read without CESU8SQL
        std::string asCesu8;     // the text read with it
    };
    const Case cases[] = {
        {"a table named beyond the BMP", nullptr, "no such table: t" + smile, "no such table: t" + smile},
        {"a lone high surrogate", "74EDA0BD21", "t\xED\xA0\xBD!", "t" + fffd + "!"},
        {"a sequence cut by the end", "74E282", "t\xE2\x82", "t" + fffd},
        {"the four-byte form", "74F09F988021", "t" + smile + "!", "t" + fffd + "!"},
    };
    const std::string sql = "SELECT * FROM \"t" + smile + "\"";
    for (const bool cesu8 : {false, true}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(k.what) + (cesu8 ? " with CESU8SQL" : " without CESU8SQL"));
            KELDOR_ConnectProperties properties;
            properties.setProperty("CESU8SQL", cesu8 ? "TRUE" : "FALSE");
            ASSERT_EQ(KELDOR_OK, connect(properties)) << c->error().getErrorText();
            const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
            if (k.textHex != nullptr)
                server.fault("error", "\"session\": " + std::to_string(session) +
                                          ", \"message_type\": 2, \"code\": 259, \"sqlstate\": \"42S02\"" +
                                          ", \"text_hex\": \"" + k.textHex + "\"");
            KELDOR_Statement* s = c->createStatement();
            ASSERT_NE(nullptr, s) << c->error().getErrorText();
            EXPECT_EQ(KELDOR_NOT_OK, s->execute(sql.c_str(), UTF8));
            KELDOR_ErrorHndl& error = s->error();
            EXPECT_EQ(259, error.getErrorCode());
            EXPECT_STREQ("42S02", error.getSQLState());
            EXPECT_EQ(cesu8 ? k.asCesu8 : k.asUtf8, std::string(error.getErrorText()));
            c->releaseStatement(s);
            c->close();
        }
    }
}

TEST_F(StatementHandlesTest, ABatchReplyWithoutItsRowCountsIsADamagedReply) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    for (bool autocommit : {true, false}) {
        SCOPED_TRACE(autocommit ? "one request a batch" : "the streams");
        c->setAutoCommit(autocommit);
        const std::string table = autocommit ? "sh_uncounted_ac" : "sh_uncounted";
        KELDOR_Statement* created = run("CREATE TABLE " + table + " (k INTEGER)");
        c->releaseStatement(created);
        KELDOR_PreparedStatement* insert = c->createPreparedStatement();
        ASSERT_NE(nullptr, insert) << c->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->prepare(("INSERT INTO " + table + " VALUES (?)").c_str()))
            << insert->error().getErrorText();
        int keys[3] = {1, 2, 3};
        ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, sizeof keys[0], false))
            << insert->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->setBatchSize(3)) << insert->error().getErrorText();
        const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
        server.fault("drop_part", "\"session\": " + std::to_string(session) + ", \"message_type\": 13, \"kind\": 12");
        EXPECT_EQ(KELDOR_NOT_OK, insert->execute());
        EXPECT_EQ((std::vector<int>(3, KELDOR_EXECUTE_FAILED)),
                  std::vector<int>(insert->getRowStatus(), insert->getRowStatus() + 3));
        KELDOR_ErrorHndl errors = insert->error();
        std::vector<int> codes;
        do codes.push_back(errors.getErrorCode());
        while (errors.nextError() == KELDOR_OK);
        EXPECT_EQ((std::vector<int>{-10905, -10512, -10512}), codes);
        c->releaseStatement(insert);
        c->rollback();
    }
}

// A reconnect ends the transaction: a statement that wrote in it must not
// keep reporting the rows it wrote as affected, and its next execution on
// the new session starts afresh. The row count of a second connection is
// the oracle of what was lost.
TEST_F(StatementHandlesTest, AReconnectInvalidatesTheRowCountOfTheLostTransaction) {
    connectReconnectingWithTable("sh_lost");
    if (HasFatalFailure()) return;
    c->setAutoCommit(false);
    KELDOR_Statement* writer = run("INSERT INTO sh_lost VALUES (1)");
    ASSERT_NE(nullptr, writer) << c->error().getErrorText();
    ASSERT_EQ(1, writer->getRowsAffected());
    const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
    server.fault("close_before_read", "\"session\": " + std::to_string(session));
    KELDOR_Statement* other = c->createStatement();
    ASSERT_NE(nullptr, other) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, other->execute("INSERT INTO sh_lost VALUES (2)"));
    EXPECT_EQ(-10807, other->error().getErrorCode()) << other->error().getErrorText();
    ASSERT_TRUE(c->isConnected()) << "the session was re-established: " << c->error().getErrorText();

    EXPECT_EQ(0, writer->getRowsAffected());
    EXPECT_EQ(-10108, writer->error().getErrorCode()) << writer->error().getErrorText();
    EXPECT_EQ(0, rowsSeenBySecondConnection("sh_lost")) << "the insert died with its transaction";

    ASSERT_EQ(KELDOR_OK, writer->execute("INSERT INTO sh_lost VALUES (3)")) << writer->error().getErrorText();
    EXPECT_EQ(1, writer->getRowsAffected());
    EXPECT_EQ(0, writer->error().getErrorCode());
    c->releaseStatement(other);
    c->releaseStatement(writer);
    c->rollback();
}

// A statement whose request found its session gone before it was sent
// runs again on the re-established session: its row count is that of the
// run that happened, not the mark of the reconnect.
TEST_F(StatementHandlesTest, AStatementRunAgainAfterAReconnectReportsItsRows) {
    connectReconnectingWithTable("sh_again");
    if (HasFatalFailure()) return;
    c->setAutoCommit(false);
    auto& connection = static_cast<KELDOR::Connection&>(*KELDOR::handles::itemOf(*c));
    auto breakSession = [&] {
        connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())->breakConnection();
    };
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    breakSession();
    // Every error: a shortage after the reconnect follows its notice.
    ASSERT_EQ(KELDOR_OK, s->execute("INSERT INTO sh_again VALUES (1)"))
        << keldor::test::allErrorTexts(KELDOR::handles::itemOf(*s)->applicationCheckError());
    EXPECT_EQ(1, s->getRowsAffected());
    EXPECT_EQ(0, s->error().getErrorCode()) << s->error().getErrorText();
    c->releaseStatement(s);
    ASSERT_EQ(KELDOR_OK, c->rollback()) << c->error().getErrorText();

    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO sh_again VALUES (2)")) << ps->error().getErrorText();
    breakSession();
    ASSERT_EQ(KELDOR_OK, ps->execute())
        << keldor::test::allErrorTexts(KELDOR::handles::itemOf(*ps)->applicationCheckError());
    EXPECT_EQ(1, ps->getRowsAffected());
    EXPECT_EQ(0, ps->error().getErrorCode()) << ps->error().getErrorText();
    c->releaseStatement(ps);
    c->rollback();
}

// A reconnect that fails has lost the old sessions as well: a statement
// that wrote in the lost transaction does not report its rows once the
// application has connected again.
TEST_F(StatementHandlesTest, AFailedReconnectInvalidatesTheRowCountOfTheLostTransaction) {
    connectReconnectingWithTable("sh_lost_twice");
    if (HasFatalFailure()) return;
    c->setAutoCommit(false);
    KELDOR_Statement* writer = run("INSERT INTO sh_lost_twice VALUES (1)");
    ASSERT_NE(nullptr, writer) << c->error().getErrorText();
    ASSERT_EQ(1, writer->getRowsAffected());
    const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
    server.fault("close_before_read", "\"session\": " + std::to_string(session));
    server.fault("close_before_read", "\"nth\": 0");
    KELDOR_Statement* other = c->createStatement();
    ASSERT_NE(nullptr, other) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, other->execute("SELECT 1"));
    // Not so when the request found no memory before it was sent.
    ASSERT_FALSE(c->isConnected()) << other->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, connectReconnecting()) << c->error().getErrorText();

    EXPECT_EQ(0, writer->getRowsAffected());
    EXPECT_EQ(-10108, writer->error().getErrorCode()) << writer->error().getErrorText();
    c->releaseStatement(other);
    c->releaseStatement(writer);
}

// A reconnect that fails leaves the connection without a session but with
// the application's settings: connected again, it still commits each
// statement. A second connection's count is the oracle of what was
// committed.
TEST_F(StatementHandlesTest, AFailedReconnectKeepsTheSettingsForTheNextConnect) {
    connectReconnectingWithTable("sh_kept");
    if (HasFatalFailure()) return;
    c->setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK, c->setTransactionIsolation(2u)) << c->error().getErrorText();
    const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
    server.fault("close_before_read", "\"session\": " + std::to_string(session));
    server.fault("close_before_read", "\"nth\": 0");
    KELDOR_Statement* s = c->createStatement();
    ASSERT_NE(nullptr, s) << c->error().getErrorText();
    EXPECT_EQ(KELDOR_NOT_OK, s->execute("INSERT INTO sh_kept VALUES (1)"));
    EXPECT_EQ(-10807, s->error().getErrorCode()) << s->error().getErrorText();
    ASSERT_FALSE(c->isConnected());
    EXPECT_TRUE(c->getAutoCommit());
    EXPECT_EQ(2u, c->getTransactionIsolation());

    ASSERT_EQ(KELDOR_OK, connectReconnecting()) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, s->execute("INSERT INTO sh_kept VALUES (2)")) << s->error().getErrorText();
    EXPECT_EQ(1, rowsSeenBySecondConnection("sh_kept")) << "the insert was committed";
    c->releaseStatement(s);
}

// A logon that succeeds with a warning is a successful reconnect: the
// session is up again with the application's isolation level, autocommit
// and statements, as after a logon without one.
TEST_F(StatementHandlesTest, AReconnectWhoseLogonWarnsRestoresTheSettings) {
    for (bool warning : {false, true}) {
        SCOPED_TRACE(warning ? "logon with a warning" : "plain logon");
        ASSERT_EQ(KELDOR_OK, connectReconnecting()) << c->error().getErrorText();
        c->setAutoCommit(true);
        ASSERT_EQ(KELDOR_OK, c->setTransactionIsolation(2)) << c->error().getErrorText();
        KELDOR_Statement* s = run("SELECT 1");
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        const std::string before = server.control("\"cmd\": \"log\"");
        server.fault("close_before_read", "\"session\": " + std::to_string(keldor::test::lastSessionNumber(before)));
        if (warning) server.fault("warning_only", "\"message_type\": 66");
        EXPECT_EQ(KELDOR_NOT_OK, s->execute("SELECT 2"));
        // A request short of memory before it was sent never met the lost
        // session, and a reconnect short of memory left none.
        const std::string executed = s->error().getErrorText();
        ASSERT_NE(-10760, s->error().getErrorCode()) << executed;
        ASSERT_TRUE(c->isConnected()) << executed << "; " << c->error().getErrorText();
        EXPECT_TRUE(c->getAutoCommit());
        EXPECT_EQ(2u, c->getTransactionIsolation());
        const std::string after = server.control("\"cmd\": \"log\"");
        EXPECT_EQ(keldor::test::occurrences(before, "SET TRANSACTION ISOLATION LEVEL") + 1,
                  keldor::test::occurrences(after, "SET TRANSACTION ISOLATION LEVEL"))
            << "the new session is given the level";
        c->releaseStatement(s);
        ASSERT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
    }
}

// The server may answer the isolation change with a warning: the level is
// set all the same, and the connection says so.
TEST_F(StatementHandlesTest, AnIsolationChangeAnsweredWithAWarningIsMade) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
    server.fault("warning_only", "\"session\": " + std::to_string(session) + ", \"message_type\": 2");
    EXPECT_EQ(KELDOR_OK, c->setTransactionIsolation(3)) << c->error().getErrorText();
    EXPECT_EQ(3u, c->getTransactionIsolation());
    EXPECT_NE(std::string::npos, server.control("\"cmd\": \"log\"").find("warning_only"))
        << "the reply carried the warning";
}

// A commit or rollback that the server answers with a warning has ended
// the transaction: the close that sent it goes on and closes.
TEST_F(StatementHandlesTest, ACloseWhoseTransactionEndWarnsCloses) {
    struct Case {
        const char* name;
        int messageType;  // of the request that gets the warning
        KELDOR_Retcode (KELDOR_Connection::*close)();
    };
    const Case cases[] = {{"commit work release", 67, &KELDOR_Connection::commitWorkRelease},
                          {"close", 68, &KELDOR_Connection::close}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
        const int session = keldor::test::lastSessionNumber(server.control("\"cmd\": \"log\""));
        server.fault("warning_only",
                     "\"session\": " + std::to_string(session) + ", \"message_type\": " + std::to_string(k.messageType));
        EXPECT_EQ(KELDOR_OK, (c->*k.close)()) << c->error().getErrorText();
        EXPECT_FALSE(c->isConnected());
        EXPECT_NE(std::string::npos, server.control("\"cmd\": \"log\"").find("warning_only"));
    }
}

// A warning in a logon reply ends nothing: the logon runs to its end (the
// CONNECT message goes out and the server's last word is checked) and the
// session serves requests. Only an error ends the logon early.
TEST_F(StatementHandlesTest, ALogonReplyWithAWarningCompletesTheLogon) {
    for (int messageType : {65, 66}) {  // AUTHENTICATE, CONNECT
        SCOPED_TRACE(messageType);
        server.control("\"cmd\": \"clear_log\"");
        server.fault("warning_only", "\"message_type\": " + std::to_string(messageType));
        const KELDOR_Retcode rc = connect();
        // The warning stays first; a shortage after it follows in the list.
        EXPECT_TRUE(KELDOR_Succeeded(rc))
            << keldor::test::allErrorTexts(KELDOR::handles::itemOf(*c)->applicationCheckError());
        const std::string log = server.control("\"cmd\": \"log\"");
        EXPECT_NE(std::string::npos, log.find("warning_only")) << "the reply carried the warning";
        EXPECT_NE(std::string::npos, log.find("\"message_type_name\": \"Connect\"")) << log;
        KELDOR_Statement* s = c->createStatement();
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        EXPECT_EQ(KELDOR_OK, s->execute("SELECT 1")) << s->error().getErrorText();
        c->releaseStatement(s);
        c->close();
    }
}

TEST_F(StatementHandlesTest, PreparedStatementCreationFailsCleanlyAtEveryAllocation) {
    keldor::test::FaultAllocator faults;
    {
        FaultyConnection bed(environment, faults);
        ASSERT_TRUE(bed.built()) << bed.why();
        KELDOR_Connection* fc = bed.handle;
        // A cleared error holds no block: the sweep counts those of the calls.
        fc->clearError();
        ASSERT_EQ(0, fc->error().getErrorCode()) << fc->error().getErrorText();
        size_t failed = 0;
        const size_t points = keldor::test::sweepAllocationFailures(faults, [&] {
            KELDOR_PreparedStatement* p = fc->createPreparedStatement();
            if (p == nullptr) {
                ++failed;
                EXPECT_EQ(-10760, fc->error().getErrorCode());
                EXPECT_TRUE(listedStatements(fc).empty());
                fc->clearError();
                EXPECT_EQ(0, fc->error().getErrorCode()) << fc->error().getErrorText();
                return;
            }
            EXPECT_EQ(std::vector<KELDOR_Statement*>{p}, listedStatements(fc));
            fc->releaseStatement(p);
        });
        EXPECT_GE(points, 4u) << "statement, handle and its three records";
        EXPECT_GE(failed, 4u);
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

// Releasing a connection destroys the statement handles it still lists,
// prepared ones with their second record, and releases their statements.
TEST_F(StatementHandlesTest, AReleasedConnectionTakesItsPreparedStatementsWithIt) {
    keldor::test::FaultAllocator faults;
    {
        FaultyConnection bed(environment, faults);
        ASSERT_TRUE(bed.built()) << bed.why();
        KELDOR_Connection* fc = bed.handle;
        KELDOR_Statement* first = fc->createStatement();
        ASSERT_NE(nullptr, first) << fc->error().getErrorText();
        KELDOR_PreparedStatement* prepared = fc->createPreparedStatement();
        ASSERT_NE(nullptr, prepared) << fc->error().getErrorText();
        KELDOR_Statement* last = fc->createStatement();
        ASSERT_NE(nullptr, last) << fc->error().getErrorText();
        ASSERT_NE(nullptr, prepared->m_pcstmt);
        EXPECT_EQ((std::vector<KELDOR_Statement*>{first, prepared, last}), listedStatements(fc));
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

// With every allocation failing, no call of the statement handles lets an
// exception out: each reports a failure instead.
TEST_F(StatementHandlesTest, NoExceptionLeavesTheStatementHandles) {
    keldor::test::FaultAllocator faults;
    {
        FaultyConnection bed(environment, faults);
        ASSERT_TRUE(bed.built()) << bed.why();
        KELDOR_Connection* fc = bed.handle;
        KELDOR_Statement* s = fc->createStatement();
        ASSERT_NE(nullptr, s) << fc->error().getErrorText();
        KELDOR_PreparedStatement* p = fc->createPreparedStatement();
        ASSERT_NE(nullptr, p) << fc->error().getErrorText();
        KELDOR_BatchPreparedStatement* batch = fc->createBatchPreparedStatement();
        keldor::test::ReleasedBatch releaseBatch{fc, batch};
        ASSERT_NE(nullptr, batch) << fc->error().getErrorText();
        const std::string text = "INSERT INTO sh_never VALUES (1)";
        // A name too long to fit the room the statement has for it.
        const std::string cursor(300, 'C');
        const struct {
            const char* call;
            std::function<KELDOR_Retcode()> run;
        } calls[] = {
            {"execute", [&] { return s->execute(text.c_str()); }},
            {"addBatch", [&] { return s->addBatch(text.c_str()); }},
            {"setCursorName", [&] { return s->setCursorName(cursor.c_str(), 300, Ascii); }},
            {"prepare", [&] { return p->prepare(text.c_str()); }},
            {"batch add", [&] { return batch->addForExecution(text.c_str(), 31, Ascii); }},
        };
        for (const auto& call : calls) {
            faults.failFrom(1);
            KELDOR_Retcode rc = KELDOR_OK;
            EXPECT_NO_THROW(rc = call.run()) << call.call;
            faults.failAt(0);
            EXPECT_NE(KELDOR_OK, rc) << call.call;
        }
        faults.failFrom(1);
        EXPECT_NO_THROW(EXPECT_EQ(nullptr, s->getResultSet()));
        EXPECT_NO_THROW(EXPECT_EQ(nullptr, s->getWorkloadReplayContext()));
        faults.failAt(0);
        releaseBatch.release();
        fc->releaseStatement(p);
        fc->releaseStatement(s);
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

// Every allocation of a result set handle and its records may fail: the
// statement reports the shortage, the next try succeeds, and nothing is
// left once the connection is gone.
TEST_F(StatementHandlesTest, AResultSetHandleThatCannotBeMadeIsReportedAndLeavesNothing) {
    onFaultyStatement([](keldor::test::FaultAllocator& faults, KELDOR_Connection&, KELDOR_Statement& s) {
        size_t failures = 0;
        KELDOR_ResultSet* rs = nullptr;
        for (uint64_t k = 1; k < 50 && rs == nullptr; ++k) {
            faults.failAt(k);
            rs = s.getResultSet();
            const bool hit = faults.failureHit();
            faults.failAt(0);
            if (rs != nullptr) {
                EXPECT_FALSE(hit);
                break;
            }
            ++failures;
            EXPECT_EQ(-10760, s.error().getErrorCode());
        }
        ASSERT_NE(nullptr, rs) << s.error().getErrorText();
        EXPECT_GE(failures, 4u) << "handle, its record, the result set record and the row sets' records";
        EXPECT_EQ(rs, s.getResultSet());
    });
}

// A result set call that finds no memory answers KELDOR_NOT_OK with the
// shortage on the result set's error, as a statement's calls do, and not
// KELDOR_INVALID_OBJECT, which would say that the handle is gone: the same
// handle then reads the column.
TEST_F(StatementHandlesTest, AResultSetCallShortOfMemoryAnswersNotOkAndTheHandleGoesOn) {
    onFaultyStatement([](keldor::test::FaultAllocator& faults, KELDOR_Connection&, KELDOR_Statement& s) {
        KELDOR_ResultSet* rs = s.getResultSet();
        ASSERT_NE(nullptr, rs) << s.error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rs->next()) << rs->error().getErrorText();
        int bound = 0;
        KELDOR_Length boundLength = 0;
        const size_t failures = failEachAllocationInTurn(faults, 50, [&](AllocationPoint& point) {
            const KELDOR_Retcode rc =
                point.failing([&] { return rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, &bound, &boundLength, 4, false); });
            if (!point.hit()) {
                EXPECT_EQ(KELDOR_OK, rc) << rs->error().getErrorText();
                return;
            }
            EXPECT_EQ(KELDOR_NOT_OK, rc) << rs->error().getErrorText();
            EXPECT_EQ(-10760, rs->error().getErrorCode()) << rs->error().getErrorText();
        });
        EXPECT_GE(failures, 1u) << "the binding's storage";
        int value = 0;
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_INT4, &value, &length, 4, false))
            << rs->error().getErrorText();
        EXPECT_EQ(1, value);
    });
}

// A statement call that finds no memory answers KELDOR_NOT_OK with the
// shortage on the statement's error, and the same handle goes on. A handle
// without a statement (its construction found no memory) answers
// KELDOR_NOT_OK as well, as every item handle without storage does.
TEST_F(StatementHandlesTest, AStatementCallShortOfMemoryAnswersNotOkAndTheHandleGoesOn) {
    struct Call {
        const char* method;
        KELDOR_Statement* called;
        std::function<KELDOR_Retcode()> run;
    };
    const auto callsOf = [&](KELDOR_Statement& s, KELDOR_PreparedStatement& ps) {
        return std::vector<Call>{
            {"setCommandInfo", &s, [&] { return s.setCommandInfo("job", 3, 7); }},
            {"addBatch", &s, [&] { return s.addBatch("DELETE FROM T", 13, Ascii); }},
            {"execute", &s, [&] { return s.execute("SELECT 1 AS one"); }},
            {"prepare", &ps, [&] { return ps.prepare("SELECT 1 AS one"); }},
            {"prepared execute", &ps, [&] { return ps.execute(); }},
        };
    };
    {
        KELDOR_Statement orphan(nullptr);
        KELDOR_PreparedStatement preparedOrphan(nullptr);
        for (const Call& call : callsOf(orphan, preparedOrphan))
            EXPECT_EQ(KELDOR_NOT_OK, call.run()) << call.method << " without a statement";
        EXPECT_EQ(KELDOR_NOT_OK, orphan.getMoreResults(KELDOR_Statement::CLOSE_CURRENT_RESULT, false));
    }
    onFaultyStatement([&](keldor::test::FaultAllocator& faults, KELDOR_Connection& fc, KELDOR_Statement& s) {
        KELDOR_PreparedStatement* ps = fc.createPreparedStatement();
        ASSERT_NE(nullptr, ps) << fc.error().getErrorText();
        for (const Call& call : callsOf(s, *ps)) {
            KELDOR_ErrorHndl& error = call.called->error();
            size_t failures = 0;
            failEachAllocationInTurn(faults, 200, [&](AllocationPoint& point) {
                const KELDOR_Retcode rc = point.failing(call.run);
                if (!point.hit()) {
                    EXPECT_EQ(KELDOR_OK, rc) << call.method << ": " << error.getErrorText();
                    return;
                }
                // A shortage the call can do without leaves it successful.
                if (rc == KELDOR_OK) return;
                ++failures;
                EXPECT_EQ(KELDOR_NOT_OK, rc) << call.method << ": " << error.getErrorText();
                EXPECT_EQ(-10760, error.getErrorCode()) << call.method << ": " << error.getErrorText();
            });
            EXPECT_GE(failures, 1u) << call.method;
        }
        s.clearBatch();
        fc.releaseStatement(ps);
    });
}

// Every allocation of an execution may fail, one at a time: the statements
// go on working, and nothing the executions made is left once they are
// released. The procedure's LOB outputs come without data in the execute
// reply, so that each is completed with read-LOB requests.
TEST_F(StatementHandlesTest, ExecutionsLeaveNothingBehindAtEveryAllocation) {
    keldor::test::FaultAllocator faults;
    {
        FaultyConnection bed(environment, faults);
        ASSERT_TRUE(bed.built()) << bed.why();
        KELDOR_Connection* fc = bed.handle;
        const auto connectFaulty = [&] {
            const KELDOR_Retcode rc = fc->connect(host().c_str(), "KELDOR", User, Password);
            // Only on a connection: the setting clears the error of a failed connect.
            if (rc == KELDOR_OK) fc->setAutoCommit(false);
            return rc;
        };
        ASSERT_EQ(KELDOR_OK, connectFaulty()) << fc->error().getErrorText();
        server.control("\"cmd\": \"set\", \"lob_inline\": 0");
        KELDOR_Statement* s = fc->createStatement();
        ASSERT_NE(nullptr, s) << fc->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, s->execute("CREATE TABLE sh_sweep (k INTEGER, t VARCHAR(10), b BLOB)"))
            << s->error().getErrorText();

        // An array insert of three rows.
        KELDOR_PreparedStatement* rows = fc->createPreparedStatement();
        ASSERT_NE(nullptr, rows) << fc->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rows->prepare("INSERT INTO sh_sweep (k, t) VALUES (?, ?)"))
            << rows->error().getErrorText();
        int keys[3] = {1, 2, 3};
        char texts[3][4] = {"a", "bb", "ccc"};
        KELDOR_Length lengths[3] = {1, 2, 3};
        ASSERT_EQ(KELDOR_OK, rows->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, 4, false))
            << rows->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rows->bindParameter(2, KELDOR_HOSTTYPE_ASCII, texts, lengths, 4, false))
            << rows->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rows->setBatchSize(3)) << rows->error().getErrorText();
        // A text prepared and one executed in one request.
        KELDOR_BatchPreparedStatement* batch = fc->createBatchPreparedStatement();
        keldor::test::ReleasedBatch releaseBatch{fc, batch};
        ASSERT_NE(nullptr, batch) << fc->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, batch->addForPreparation("SELECT k FROM sh_sweep", 22, Ascii))
            << batchError(*batch);
        ASSERT_EQ(KELDOR_OK, batch->addForExecution("INSERT INTO sh_sweep (k) VALUES (9)", 35, Ascii))
            << batchError(*batch);
        // A procedure with a CLOB and a BLOB output.
        KELDOR_PreparedStatement* call = fc->createPreparedStatement();
        ASSERT_NE(nullptr, call) << fc->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, call->prepare("CALL lob_out(?, ?, ?)")) << call->error().getErrorText();
        int n = 3000;
        std::vector<char> clob(4 * n + 1);
        std::vector<char> blob(n);
        KELDOR_Length clobIndicator = 0, blobIndicator = 0;
        ASSERT_EQ(KELDOR_OK, call->bindParameter(1, KELDOR_HOSTTYPE_INT4, &n, nullptr, 4, false))
            << call->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, call->bindParameter(2, KELDOR_HOSTTYPE_UTF8, clob.data(), &clobIndicator,
                                                 KELDOR_Length(clob.size()), true))
            << call->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, call->bindParameter(3, KELDOR_HOSTTYPE_BINARY, blob.data(), &blobIndicator,
                                                 KELDOR_Length(blob.size()), false))
            << call->error().getErrorText();
        // A BLOB given at execution, in three pieces.
        KELDOR_PreparedStatement* waiting = fc->createPreparedStatement();
        ASSERT_NE(nullptr, waiting) << fc->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, waiting->prepare("INSERT INTO sh_sweep (k, b) VALUES (?, ?)"))
            << waiting->error().getErrorText();
        KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
        int key = 5;
        ASSERT_EQ(KELDOR_OK, waiting->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, 4, false))
            << waiting->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, waiting->bindParameter(2, KELDOR_HOSTTYPE_BINARY, nullptr, &atExecution, 0, false))
            << waiting->error().getErrorText();
        std::vector<unsigned char> pieces(300000, 7);
        const auto runWaiting = [&] {
            KELDOR_Retcode rc = waiting->execute();
            short index = 0;
            void* data = nullptr;
            if (rc == KELDOR_NEED_DATA) rc = waiting->nextParameter(index, data);
            for (size_t at = 0; rc == KELDOR_NEED_DATA && at < pieces.size(); at += 100000) {
                KELDOR_Length length = 100000;
                if (waiting->putData(pieces.data() + at, &length) != KELDOR_OK) rc = KELDOR_NOT_OK;
            }
            return rc == KELDOR_NEED_DATA ? waiting->nextParameter(index, data) : rc;
        };

        const struct {
            const char* name;
            std::function<KELDOR_Retcode()> run;
        } cases[] = {
            {"array insert", [&] { return rows->execute(); }},
            {"batch of texts", [&] { return batch->execute(); }},
            {"procedure with LOB outputs", [&] { return call->execute(); }},
            {"LOB at execution", runWaiting},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            size_t failures = 0;
            KELDOR_Retcode rc = KELDOR_NOT_OK;
            for (uint64_t at = 1; at < 1000; ++at) {
                if (!fc->isConnected()) {
                    ASSERT_EQ(KELDOR_OK, connectFaulty()) << fc->error().getErrorText();
                }
                faults.failAt(at);
                rc = c.run();
                const bool hit = faults.failureHit();
                // A run that the heap beneath cut short before the armed
                // failure says nothing of this point: it runs once more.
                const bool refused = faults.heapRefused();
                faults.failAt(0);
                fc->rollback();
                if (refused && !hit) {
                    --at;
                    continue;
                }
                if (!hit) break;
                ++failures;
            }
            EXPECT_GT(failures, 0u);
            EXPECT_EQ(KELDOR_OK, rc) << "the run without a failure";
        }
        // The last, complete call wrote every output value.
        ASSERT_EQ(n, blobIndicator);
        for (int i = 0; i < n; ++i) ASSERT_EQ(static_cast<char>(i % 251), blob[static_cast<size_t>(i)]) << i;
        fc->releaseStatement(waiting);
        fc->releaseStatement(call);
        releaseBatch.release();
        fc->releaseStatement(rows);
        fc->releaseStatement(s);
        fc->close();
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}

}  // namespace

// A metadata handle held across the change that takes its description away
// (a new prepare, or the next execution of a procedure whose result set it
// describes) describes nothing instead of reading freed memory; asked for
// again, it shows the statement's current description. A query's column
// description lasts until the next prepare.
TEST_F(StatementHandlesTest, HeldMetadataHandlesOutliveTheirDescriptions) {
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    run("CREATE TABLE sh_held (k INTEGER, name NVARCHAR(20))");
    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    int from = 0;
    KELDOR_Length fromLength = sizeof from;

    ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT k, name FROM sh_held WHERE k > ?")) << ps->error().getErrorText();
    KELDOR_ResultSetMetaData* columns = ps->getResultSetMetaData();
    KELDOR_ParameterMetaData* parameters = ps->getParameterMetaData();
    ASSERT_NE(nullptr, columns) << ps->error().getErrorText();
    ASSERT_NE(nullptr, parameters) << ps->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &from, &fromLength, sizeof from, false))
        << ps->error().getErrorText();
    for (int execution = 0; execution < 2; ++execution)
        ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
    EXPECT_EQ(2, columns->getColumnCount()) << "a query's description lasts across executions";
    EXPECT_EQ(1, parameters->getParameterCount());

    struct Change {
        const char* what;
        std::function<void()> make;
        int columnsAfter;  // of the description asked for again
    };
    const Change changes[] = {
        {"a new prepare",
         [&] { ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT k FROM sh_held")) << ps->error().getErrorText(); }, 1},
        {"the next execution of a procedure's result set",
         [&] {
             ASSERT_EQ(KELDOR_OK, ps->prepare("CALL result_sets(2, ?)")) << ps->error().getErrorText();
             ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
             columns = ps->getResultSetMetaData();
             ASSERT_NE(nullptr, columns) << ps->error().getErrorText();
             ASSERT_EQ(2, columns->getColumnCount());
             ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
         },
         2},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        if (HasFatalFailure()) return;
        EXPECT_EQ(0, columns->getColumnCount());
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, columns->getColumnType(1));
        char name[16] = {};
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_INVALID_OBJECT, columns->getColumnName(1, name, Ascii, sizeof name, &length));
        KELDOR_ResultSetMetaData* current = ps->getResultSetMetaData();
        ASSERT_EQ(columns, current) << "the statement's one column description handle";
        EXPECT_EQ(change.columnsAfter, current->getColumnCount());
    }
    EXPECT_EQ(0, parameters->getParameterCount()) << "the first prepare's parameters are gone";
    EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, parameters->getParameterType(1));
    c->releaseStatement(ps);
}

// An execution that finds its session re-established prepares the text
// again there. When that prepare fails (a reply without the statement's id)
// the statement keeps its description, and the metadata handles held from
// the first prepare still read it; when it replaces the description (a text
// the server runs only directly), they describe nothing instead of reading
// the description that went.
TEST_F(StatementHandlesTest, HeldMetadataHandlesOutliveADescriptionAnExecutionReplaces) {
    struct Case {
        const char* what;
        const char* action;
        const char* fields;
        bool batch;  // run as a batch through the statement part of the handle
        bool kept;   // the description stays
    };
    const char* const withoutId = "\"kind\": 10";
    const char* const refused =
        "\"code\": 2, \"text\": \"general error: MDX query doesn't support prepared statement\"";
    const Case cases[] = {
        {"a prepare reply without the id", "drop_part", withoutId, false, true},
        {"a text refused for prepared execution", "error", refused, false, false},
        {"a batch's prepare reply without the id", "drop_part", withoutId, true, true},
    };
    connectReconnectingWithTable("sh_reprepared");
    if (HasFatalFailure()) return;
    auto& connection = static_cast<KELDOR::Connection&>(*KELDOR::handles::itemOf(*c));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A case short of memory may leave its fault attached to the
        // session, unanswered: each case has a session of its own.
        if (&k != cases) connectOnANewSession();
        if (HasFatalFailure()) return;
        KELDOR_PreparedStatement* ps = c->createPreparedStatement();
        ASSERT_NE(nullptr, ps) << c->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, ps->prepare("SELECT k FROM sh_reprepared WHERE k > ?")) << ps->error().getErrorText();
        int from = 0;
        KELDOR_Length fromLength = sizeof from;
        ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &from, &fromLength, sizeof from, false))
            << ps->error().getErrorText();
        KELDOR_ResultSetMetaData* columns = ps->getResultSetMetaData();
        KELDOR_ParameterMetaData* parameters = ps->getParameterMetaData();
        ASSERT_NE(nullptr, columns) << ps->error().getErrorText();
        ASSERT_NE(nullptr, parameters) << ps->error().getErrorText();
        ASSERT_EQ(1, columns->getColumnCount());
        ASSERT_EQ(1, parameters->getParameterCount());

        // The next session's first prepare is answered with the fault.
        server.fault(k.action, std::string("\"message_type\": 3, ") + k.fields);
        connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())->breakConnection();
        if (k.batch) static_cast<KELDOR_Statement*>(ps)->executeBatch();
        else ps->execute();
        // An execution short of memory may stop before the new session the
        // fault waits for: the fault goes, so that no later session meets it.
        const std::string executed = errorTexts(ps->error());
        server.control("\"cmd\": \"clear_faults\"");

        if (k.kept) {
            EXPECT_EQ(1, columns->getColumnCount()) << executed;
            EXPECT_EQ(KELDOR_SQLTYPE_INT, columns->getColumnType(1)) << executed;
            EXPECT_EQ(1, parameters->getParameterCount()) << executed;
            EXPECT_EQ(KELDOR_SQLTYPE_INT, parameters->getParameterType(1)) << executed;
            c->releaseStatement(ps);
            continue;
        }
        EXPECT_EQ(0, columns->getColumnCount()) << executed;
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, columns->getColumnType(1)) << executed;
        char name[16] = {};
        KELDOR_Length length = 0;
        EXPECT_EQ(KELDOR_INVALID_OBJECT, columns->getColumnName(1, name, Ascii, sizeof name, &length)) << executed;
        EXPECT_EQ(0, parameters->getParameterCount()) << executed;
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, parameters->getParameterType(1)) << executed;
        c->releaseStatement(ps);
    }
}

// A data-at-execution insert sends its request at the first call for a
// parameter. When that call finds the session re-established and prepares
// the text again there, a prepare answered without the statement's id
// fails the call and keeps the description: the metadata handles held from
// the first prepare still read it.
TEST_F(StatementHandlesTest, HeldMetadataHandlesReadTheDescriptionAFailedDataRequestPrepareKeeps) {
    struct Case {
        const char* what;
        bool byIndex;  // asks with nextParameterByIndex instead of nextParameter
    };
    const Case cases[] = {{"next parameter", false}, {"next parameter by index", true}};
    connectReconnectingWithTable("sh_dae_reprepared");
    if (HasFatalFailure()) return;
    auto& connection = static_cast<KELDOR::Connection&>(*KELDOR::handles::itemOf(*c));
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // A case short of memory may leave its fault attached to the
        // session, unanswered: each case has a session of its own.
        if (&k != cases) connectOnANewSession();
        if (HasFatalFailure()) return;
        KELDOR_PreparedStatement* ps = c->createPreparedStatement();
        ASSERT_NE(nullptr, ps) << c->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO sh_dae_reprepared VALUES (?)")) << ps->error().getErrorText();
        KELDOR_Length atExecution = KELDOR_IND_DATA_AT_EXEC;
        ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_ASCII, nullptr, &atExecution, 10, false))
            << ps->error().getErrorText();
        KELDOR_ParameterMetaData* parameters = ps->getParameterMetaData();
        ASSERT_NE(nullptr, parameters) << ps->error().getErrorText();
        ASSERT_EQ(1, parameters->getParameterCount());
        ASSERT_EQ(KELDOR_NEED_DATA, ps->execute()) << ps->error().getErrorText();

        // Another statement meets the broken session and re-establishes
        // it; the next session's first prepare is answered without the id.
        server.fault("drop_part", "\"message_type\": 3, \"kind\": 10");
        connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())->breakConnection();
        c->releaseStatement(run("SELECT k FROM sh_dae_reprepared"));
        void* data = nullptr;
        if (k.byIndex) {
            int index = 1;
            EXPECT_NE(KELDOR_NEED_DATA, ps->nextParameterByIndex(index, data)) << ps->error().getErrorText();
        } else {
            short index = 0;
            EXPECT_NE(KELDOR_NEED_DATA, ps->nextParameter(index, data)) << ps->error().getErrorText();
        }
        // A call short of memory may stop before the new session the fault
        // waits for: the fault goes, so that no later session meets it.
        const std::string asked = errorTexts(ps->error());
        server.control("\"cmd\": \"clear_faults\"");

        EXPECT_EQ(1, parameters->getParameterCount()) << asked;
        EXPECT_EQ(KELDOR_SQLTYPE_INT, parameters->getParameterType(1)) << asked;
        c->releaseStatement(ps);
    }
}

// A table writer's chunk that finds its session re-established prepares
// the text again there, outside any execution. When that prepare fails, the
// statement keeps its description, and the metadata handles held from the
// first prepare go on reading it.
TEST_F(StatementHandlesTest, HeldMetadataHandlesReadTheDescriptionAFailedTableWriteKeeps) {
    // A 4-byte integer at 0 and 10 UTF-16 units at 4.
    const KELDOR_FieldDescriptor fields[] = {{false, 8, 0, 4, 0, 0}, {false, 0, 0, 20, 4, 1}};
    ASSERT_EQ(KELDOR_OK, connectReconnecting()) << c->error().getErrorText();
    c->releaseStatement(run("CREATE TABLE sh_table_reprepared (k INTEGER, t NVARCHAR(10))"));
    ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    auto& connection = static_cast<KELDOR::Connection&>(*KELDOR::handles::itemOf(*c));
    KELDOR_PreparedStatement* ps = c->createPreparedStatement();
    ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO sh_table_reprepared (k, t) VALUES (?, ?)"))
        << ps->error().getErrorText();
    KELDOR_ParameterMetaData* parameters = ps->getParameterMetaData();
    ASSERT_NE(nullptr, parameters) << ps->error().getErrorText();
    ASSERT_EQ(2, parameters->getParameterCount());
    KELDOR_ItabDescriptor table{};
    table.lsize = keldor::test::kItabChunkLineSize;
    table.flist = fields;
    table.fcnt = 2;
    ASSERT_EQ(KELDOR_OK, ps->executeInsertItab(table, false)) << ps->error().getErrorText();
    KELDOR_ItabWriter* writer = ps->getItabWriter();
    ASSERT_NE(nullptr, writer) << ps->error().getErrorText();

    // The next session's first prepare is answered without the id.
    server.fault("drop_part", "\"message_type\": 3, \"kind\": 10");
    connection.getPhysicalConnections().getConnection(connection.getPrimaryConnection())->breakConnection();
    std::vector<unsigned char> area = keldor::test::itabChunk(10, 2, true);
    KELDOR_ShmDescriptor memory{-1, area.data(), 0, area.size(), 0};
    // The first write meets the broken session and re-establishes it; the
    // next one prepares the text again there.
    EXPECT_NE(KELDOR_OK, writer->write(memory));
    EXPECT_NE(KELDOR_OK, writer->write(memory)) << ps->error().getErrorText();

    EXPECT_EQ(2, parameters->getParameterCount());
    EXPECT_EQ(KELDOR_SQLTYPE_INT, parameters->getParameterType(1));
    c->releaseStatement(ps);
}

// Closing a result set gives up its description. The description handle of
// that result set and the prepared statement's handle, which describes the
// procedure's current result, then describe nothing; a result left open
// keeps its description.
TEST_F(StatementHandlesTest, MetadataHandlesOfAClosedResultDescribeNothing) {
    using S = KELDOR_Statement;
    struct Case {
        const char* what;
        std::function<void(KELDOR_PreparedStatement*, KELDOR_ResultSet*)> close;
        bool closes;
    };
    const Case cases[] = {
        {"the result set's close", [](KELDOR_PreparedStatement*, KELDOR_ResultSet* rs) { rs->close(); }, true},
        {"a move that closes the current result",
         [](KELDOR_PreparedStatement* ps, KELDOR_ResultSet*) {
             EXPECT_EQ(KELDOR_OK, ps->getMoreResults(S::CLOSE_CURRENT_RESULT, false)) << ps->error().getErrorText();
         },
         true},
        {"a move that closes every result",
         [](KELDOR_PreparedStatement* ps, KELDOR_ResultSet*) {
             EXPECT_EQ(KELDOR_OK, ps->getMoreResults(S::CLOSE_ALL_RESULTSETS, false)) << ps->error().getErrorText();
         },
         true},
        {"a move that keeps the result",
         [](KELDOR_PreparedStatement* ps, KELDOR_ResultSet*) {
             EXPECT_EQ(KELDOR_OK, ps->getMoreResults(S::KEEP_CURRENT_RESULT, false)) << ps->error().getErrorText();
         },
         false},
    };
    ASSERT_EQ(KELDOR_OK, connect()) << c->error().getErrorText();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        KELDOR_PreparedStatement* ps = c->createPreparedStatement();
        ASSERT_NE(nullptr, ps) << c->error().getErrorText();
        int rows = 0;
        KELDOR_Length rowsLength = sizeof rows;
        ASSERT_EQ(KELDOR_OK, ps->prepare("CALL result_sets(2, ?)")) << ps->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &rows, &rowsLength, sizeof rows, false))
            << ps->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, ps->execute()) << ps->error().getErrorText();
        KELDOR_ResultSet* rs = ps->getResultSet();
        ASSERT_NE(nullptr, rs) << ps->error().getErrorText();
        KELDOR_ResultSetMetaData* own = rs->getResultSetMetaData();
        KELDOR_ResultSetMetaData* statements = ps->getResultSetMetaData();
        ASSERT_NE(nullptr, own) << rs->error().getErrorText();
        ASSERT_NE(nullptr, statements) << ps->error().getErrorText();
        const int columns = own->getColumnCount();
        ASSERT_LT(0, columns);
        ASSERT_EQ(columns, statements->getColumnCount());

        k.close(ps, rs);
        ASSERT_EQ(k.closes, rs->isClosed());
        EXPECT_EQ(k.closes ? 0 : columns, own->getColumnCount());
        if (k.closes) {
            EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, own->getColumnType(1));
            EXPECT_EQ(0, statements->getColumnCount());
            char name[16] = {};
            KELDOR_Length length = 0;
            EXPECT_EQ(KELDOR_INVALID_OBJECT, statements->getColumnName(1, name, Ascii, sizeof name, &length));
        }
        c->releaseStatement(ps);
    }
}

// A move to the next result that fails (here: the column bindings cannot
// be copied to it) has moved the statement on all the same. The statement
// handle's current result set handle stands for the statement's current
// result after every move, whatever it answered.
TEST_F(StatementHandlesTest, TheCurrentResultSetHandleFollowsAMoveThatFails) {
    keldor::test::FaultAllocator faults;
    {
        FaultyConnection bed(environment, faults);
        ASSERT_TRUE(bed.built()) << bed.why();
        KELDOR_Connection* fc = bed.handle;
        ASSERT_EQ(KELDOR_OK, fc->connect(host().c_str(), "KELDOR", User, Password)) << fc->error().getErrorText();
        KELDOR_Statement* s = fc->createStatement();
        ASSERT_NE(nullptr, s) << fc->error().getErrorText();
        auto* statement = static_cast<KELDOR::Statement*>(KELDOR::handles::itemOf(*s));
        size_t failedMoves = 0;
        failEachAllocationInTurn(faults, 200, [&](AllocationPoint& point) {
            ASSERT_EQ(KELDOR_OK, s->execute("CALL result_sets(2, ?)")) << s->error().getErrorText();
            KELDOR_ResultSet* first = s->getResultSet();
            ASSERT_NE(nullptr, first) << s->error().getErrorText();
            int bound = 0;
            KELDOR_Length boundLength = 0;
            ASSERT_EQ(KELDOR_OK, first->bindColumn(1, KELDOR_HOSTTYPE_INT4, &bound, &boundLength, sizeof bound, false))
                << first->error().getErrorText();
            const KELDOR_Retcode rc =
                point.failing([&] { return s->getMoreResults(KELDOR_Statement::KEEP_CURRENT_RESULT, true); });
            if (rc == KELDOR_NOT_OK) ++failedMoves;
            KELDOR_ResultSet* current = s->getResultSet();
            ASSERT_NE(nullptr, current) << s->error().getErrorText();
            EXPECT_EQ(static_cast<KELDOR::ConnectionItem*>(statement->currentResultSet()),
                      KELDOR::handles::itemOf(*current))
                << "result " << rc;
            EXPECT_EQ(2u, keys(current).size()) << "the second result has two rows";
        });
        EXPECT_LT(0u, failedMoves);
        fc->releaseStatement(s);
        EXPECT_EQ(KELDOR_OK, fc->close()) << fc->error().getErrorText();
    }
    EXPECT_EQ(0u, faults.liveBlocks());
}
