// Single execution of prepared statements against the loopback test server:
// parameters of several types written and read back through the server's
// SQLite file, the refusals before anything is sent, the request as the
// server logged it, a reply that describes the parameters again, the
// resend after a re-established session counted in the log, and the
// output parameters of procedure calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/ParseInfo.hpp"
#include "Interfaces/KELDOR/impl/PhysicalConnection.hpp"
#include "Interfaces/KELDOR/impl/PreparedStatement.hpp"
#include "Interfaces/KELDOR/impl/ResultSet.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ServerLog.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using KELDOR::PreparedStatement;
using keldor::test::lastSessionNumber;
using keldor::test::occurrences;
using namespace Communication::Protocol;
constexpr auto Ascii = KELDOR_StringEncodingType::Ascii;
constexpr const char* User = "EXECUSER";
constexpr const char* Password = "Exec-Secret-1";
constexpr const char* ExecuteRequest = "\"message_type_name\": \"Execute\"";

ubxc::allocator& alloc() {
    return ubxc::allocator::internal_global_allocator();
}

class PreparedExecutionTest : public ::testing::Test, protected keldor::test::ConnectingTestBed {
protected:
    static void SetUpTestSuite() {
        s_server = new keldor::test::LoopbackServer(3);
        keldor::test::addServerUser(*s_server, User, Password);
    }
    static void TearDownTestSuite() { delete s_server; }

    void SetUp() override {
        ASSERT_TRUE(s_server->running());
        ASSERT_TRUE(ok);
        s_server->control("\"cmd\": \"clear_faults\"");
    }
    void TearDown() override {
        release();
        if (direct != nullptr) connection.releaseStatement(direct);
        direct = nullptr;
        if (connection.isConnected()) connection.close(false, false, false);
    }

    KELDOR_Retcode connect(
        std::initializer_list<std::pair<const char*, const char*>> entries = {}) {
        KELDOR::ConnectProperties p(alloc());
        for (auto& kv : entries) p.setProperty(kv.first, kv.second, Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        const KELDOR_Retcode rc = connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3,
                                                     Password, -3, Ascii, p, nullptr);
        if (rc == KELDOR_OK) {
            direct = connection.createStatement();
            statement = new (connection.allocator().allocate(sizeof(PreparedStatement)))
                PreparedStatement(connection);
        }
        return rc;
    }
    void release() {
        if (statement == nullptr) return;
        statement->~PreparedStatement();
        connection.allocator().deallocate(statement);
        statement = nullptr;
    }
    KELDOR_Retcode run(const std::string& sql) {
        return direct->execute(sql.c_str(), static_cast<long long>(sql.size()), Ascii, true, false);
    }
    KELDOR_Retcode prepare(const std::string& sql) {
        return statement->prepare(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), Ascii);
    }
    KELDOR_Retcode bind(unsigned index, KELDOR_HostType type, const void* data,
                        KELDOR_Length* indicator, KELDOR_Length length) {
        return statement->bindParameter(index, type, data, indicator, length, 0, 0, false);
    }
    int error() const { return statement->applicationCheckError().getErrorCode(); }
    std::string errorText() const {
        const char* t = statement->applicationCheckError().getErrorText();
        return t != nullptr ? t : "";
    }
    std::string log() const { return s_server->control("\"cmd\": \"log\""); }
    void clearLog() { s_server->control("\"cmd\": \"clear_log\""); }
    size_t executes() const { return occurrences(log(), ExecuteRequest); }
    // Rows of a query on the server's SQLite file (texts as hexadecimal).
    std::vector<std::vector<std::string>> sqlite(const std::string& query) const {
        return keldor::test::pythonRows(
            "tests/server", "sqlite3",
            "connect('" + s_server->databasePath() + "').execute(\"" + query + "\")");
    }

    static keldor::test::LoopbackServer* s_server;
    KELDOR::Statement* direct = nullptr;
    PreparedStatement* statement = nullptr;
};

keldor::test::LoopbackServer* PreparedExecutionTest::s_server = nullptr;

std::string hexOf(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST_F(PreparedExecutionTest, ParametersOfSeveralTypesReachTheTableAndComeBack) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    connection.setAutoCommit(true);
    ASSERT_EQ(KELDOR_OK,
              run("CREATE TABLE pe_items (k INTEGER, label VARCHAR(20), amount DECIMAL(10,2), "
                  "ratio DOUBLE, note NVARCHAR(30), big BIGINT)"));
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_items VALUES (?, ?, ?, ?, ?, ?)")) << errorText();
    struct Row {
        int k;
        std::string label;
        std::string amount;  // as text: the server converts it
        double ratio;
        std::string note;  // UTF-8
        int64_t big;
    };
    const Row rows[] = {
        {1, "one", "12.34", 0.5,
         "Gr\xC3\xBC\xC3\x9F"
         "e",
         9007199254740993LL},
        {-7, "", "-0.01", -1e300, "\xF0\x9F\x98\x80 smile", -9223372036854775807LL - 1},
        {2147483647, "twenty chars exactly", "99999999.99", 0.0, "", 0}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.k);
        KELDOR_Length labelLength = static_cast<KELDOR_Length>(r.label.size());
        KELDOR_Length amountLength = static_cast<KELDOR_Length>(r.amount.size());
        KELDOR_Length noteLength = static_cast<KELDOR_Length>(r.note.size());
        ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &r.k, nullptr, sizeof r.k));
        ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_ASCII, r.label.data(), &labelLength, 0));
        ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_ASCII, r.amount.data(), &amountLength, 0));
        ASSERT_EQ(KELDOR_OK, bind(4, KELDOR_HOSTTYPE_DOUBLE, &r.ratio, nullptr, sizeof r.ratio));
        ASSERT_EQ(KELDOR_OK, bind(5, KELDOR_HOSTTYPE_UTF8, r.note.data(), &noteLength, 0));
        ASSERT_EQ(KELDOR_OK, bind(6, KELDOR_HOSTTYPE_INT8, &r.big, nullptr, sizeof r.big));
        EXPECT_EQ(KELDOR_OK, statement->execute()) << errorText();
        EXPECT_EQ(1, statement->getRowsAffected());
        EXPECT_EQ(1, statement->getRowStatus()[0]);
        EXPECT_FALSE(statement->isQuery());
    }
    EXPECT_EQ(3u, statement->m_counter_4[KELDOR::Statement::EXECUTECOUNT_STMT]);

    // A NULL through the indicator, and an update that counts its rows.
    ASSERT_EQ(KELDOR_OK, prepare("UPDATE pe_items SET label = ? WHERE k < ?")) << errorText();
    KELDOR_Length nullIndicator = -1;
    const int limit = 2;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_ASCII, "x", &nullIndicator, 0));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_INT4, &limit, nullptr, sizeof limit));
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorText();
    EXPECT_EQ(2, statement->getRowsAffected());
    EXPECT_EQ(2, statement->getRowStatus()[0]);

    std::vector<std::vector<std::string>> expected;
    for (const Row& r : rows) {
        expected.push_back({std::to_string(r.k), r.k < limit ? "None" : hexOf(r.label), r.amount,
                            "", hexOf(r.note), std::to_string(r.big)});
    }
    const auto stored = sqlite(
        "SELECT k, CASE WHEN label IS NULL THEN 'None' ELSE hex(label) END, CAST(amount AS TEXT), "
        "ratio, "
        "hex(note), big FROM pe_items ORDER BY rowid");
    ASSERT_EQ(3u, stored.size());
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        ASSERT_GE(stored[i].size(), 5u);
        EXPECT_EQ(expected[i][0], stored[i][0]);
        EXPECT_EQ(expected[i][1], stored[i][1]);
        EXPECT_EQ(std::stod(rows[i].amount), std::stod(stored[i][2]));
        EXPECT_EQ(rows[i].ratio, std::stod(stored[i][3]));
        // An empty hex() prints as nothing: the row then has one field less.
        if (rows[i].note.empty()) {
            EXPECT_EQ(expected[i][5], stored[i][4]);
        } else {
            EXPECT_EQ(expected[i][4], stored[i][4]);
            EXPECT_EQ(expected[i][5], stored[i][5]);
        }
    }

    // A query with a parameter opens its result set.
    ASSERT_EQ(KELDOR_OK, prepare("SELECT label FROM pe_items WHERE k = ?")) << errorText();
    EXPECT_EQ(1u, statement->m_parseinfo->getColumnCount());
    const int wanted = 2147483647;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, &wanted, nullptr, sizeof wanted));
    EXPECT_EQ(KELDOR_OK, statement->execute()) << errorText();
    EXPECT_TRUE(statement->isQuery());
    KELDOR::ResultSet* rs = statement->getResultSet();
    ASSERT_NE(nullptr, rs);
    EXPECT_EQ(KELDOR_OK, rs->next());
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, rs->next());
}

TEST_F(PreparedExecutionTest, RefusalsBeforeAnythingIsSent) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection.applicationCheckError().getErrorText();
    ASSERT_EQ(KELDOR_OK, run("CREATE TABLE pe_refused (a INTEGER, b INTEGER, c INTEGER)"));
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10210, error()) << "nothing prepared";
    ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO pe_refused VALUES (?, ?, ?)")) << errorText();
    const int value = 5;
    KELDOR_Length dataAtExecution = -2;
    KELDOR_Length offsetForm = -100;
    struct Case {
        const char* name;
        unsigned bound;                 // parameters 1..bound are bound
        KELDOR_Length* thirdIndicator;  // indicator of parameter 3 (when bound)
        KELDOR_Retcode rc;
        int error;
    };
    const Case cases[] = {
        {"parameter 3 not bound", 2, nullptr, KELDOR_NOT_OK, -10304},
        {"data at execution", 3, &dataAtExecution, KELDOR_NEED_DATA, 0},
        {"data at execution, offset form", 3, &offsetForm, KELDOR_NEED_DATA, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        statement->clearParameters(true, false);
        for (unsigned i = 1; i <= k.bound; ++i)
            ASSERT_EQ(KELDOR_OK, bind(i, KELDOR_HOSTTYPE_INT4, &value,
                                      i == 3 ? k.thirdIndicator : nullptr, 4));
        clearLog();
        EXPECT_EQ(k.rc, statement->execute());
        EXPECT_EQ(k.error, error()) << errorText();
        if (k.error == -10304) {
            EXPECT_EQ("Parameter/Column (3) not bound.", errorText());
        }
        if (k.rc == KELDOR_NEED_DATA) {
            EXPECT_EQ(PreparedStatement::STATUS_PARAMDATA, statement->m_status);
        }
        EXPECT_EQ(0u, executes()) << log();
        statement->m_status = PreparedStatement::STATUS_OTHER;
    }

    // Two application tables among the inputs.
    statement->clearParameters(true, false);
    int table = 0;
    ASSERT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_QUIB_ITAB, &table, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(2, KELDOR_HOSTTYPE_QUIB_ITAB, &table, nullptr, 4));
    ASSERT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT4, &value, nullptr, 4));
    EXPECT_EQ(KELDOR_NOT_OK, statement->execute());
    EXPECT_EQ(-10347, error());
    EXPECT_EQ(0u, executes());
}

}  // namespace
