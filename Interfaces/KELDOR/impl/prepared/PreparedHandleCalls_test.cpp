// Calls of a prepared statement through the public handles on a live
// connection to the loopback test server: the errors a call reports once
// the connection is closed, LOB handles among the parameters of an
// execution of several rows, and the pieces written through a LOB handle.
#include <gtest/gtest.h>

#include <string>

#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"

namespace {

constexpr const char* User = "PHCUSER";
constexpr const char* Password = "Phc-Secret-1";

class PreparedHandleCallsTest : public ::testing::Test {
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
        open();
    }
    void TearDown() override {
        if (c != nullptr) environment.releaseConnection(c);
    }

    // A connection in auto-commit mode with a prepared statement handle.
    void open() {
        c = environment.createConnection();
        ASSERT_NE(nullptr, c);
        const std::string host = "127.0.0.1:" + std::to_string(s_server->ports[0]);
        ASSERT_EQ(KELDOR_OK, c->connect(host.c_str(), "KELDOR", User, Password)) << c->error().getErrorText();
        c->setAutoCommit(true);
        ps = c->createPreparedStatement();
        ASSERT_NE(nullptr, ps) << c->error().getErrorText();
    }

    void run(const std::string& sql) {
        KELDOR_Statement* s = c->createStatement();
        ASSERT_NE(nullptr, s) << c->error().getErrorText();
        const KELDOR_Retcode rc = s->execute(sql.c_str());
        EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_NO_DATA_FOUND) << sql << ": " << s->error().getErrorText();
        c->releaseStatement(s);
    }
    // The one integer a query answers, read on a statement of its own.
    long long count(const std::string& sql) {
        KELDOR_Statement* s = c->createStatement();
        if (s == nullptr) {
            ADD_FAILURE() << c->error().getErrorText();
            return -1;
        }
        EXPECT_EQ(KELDOR_OK, s->execute(sql.c_str())) << s->error().getErrorText();
        long long value = -1;
        KELDOR_Length indicator = 0;
        KELDOR_ResultSet* rs = s->getResultSet();
        EXPECT_NE(nullptr, rs) << s->error().getErrorText();
        if (rs != nullptr && rs->next() == KELDOR_OK) {
            EXPECT_EQ(KELDOR_OK, rs->getObject(1, KELDOR_HOSTTYPE_INT8, &value, &indicator, sizeof value, false));
        }
        c->releaseStatement(s);
        return value;
    }
    int errorCode() { return ps->error().getErrorCode(); }
    std::string errorText() { return ps->error().getErrorText(); }

    inline static keldor::test::LoopbackServer* s_server = nullptr;
    keldor::test::TestRuntime runtime;
    KELDOR_Environment environment{&runtime};
    KELDOR_Connection* c = nullptr;
    KELDOR_PreparedStatement* ps = nullptr;
};

// The statement still holds the duplicate key error of its last execution
// when the connection closes; the next prepare or execute reports the
// closed connection alone.
TEST_F(PreparedHandleCallsTest, ACallAfterCloseReportsTheClosedConnectionAlone) {
    run("CREATE TABLE IF NOT EXISTS ph_keys (k INTEGER PRIMARY KEY)");
    const char* insert = "INSERT INTO ph_keys VALUES (?)";
    struct Case {
        const char* name;
        bool prepareAgain;
    };
    for (const Case& k : {Case{"prepare", true}, Case{"execute", false}}) {
        SCOPED_TRACE(k.name);
        if (c == nullptr) {
            ASSERT_NO_FATAL_FAILURE(open());
        }
        int key = 1;
        ASSERT_EQ(KELDOR_OK, ps->prepare(insert)) << errorText();
        ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, nullptr, sizeof key, false))
            << errorText();
        (void)ps->execute();
        ASSERT_EQ(KELDOR_NOT_OK, ps->execute());
        ASSERT_NE(-10821, errorCode()) << "the duplicate key leaves the server's error";
        ASSERT_EQ(KELDOR_OK, c->close()) << c->error().getErrorText();
        EXPECT_EQ(KELDOR_NOT_OK, k.prepareAgain ? ps->prepare(insert) : ps->execute());
        EXPECT_EQ(-10821, errorCode()) << errorText();
        EXPECT_EQ("Session not connected", errorText());
        environment.releaseConnection(c);
        c = nullptr;
        ps = nullptr;
    }
}

// A LOB handle is written through after the execution; in an execution of
// two rows it is refused before any row is stored.
TEST_F(PreparedHandleCallsTest, LOBHandlesInSeveralRowsAreRefusedBeforeARowIsStored) {
    run("CREATE TABLE IF NOT EXISTS ph_lobs (k INTEGER, b BLOB)");
    run("DELETE FROM ph_lobs");
    ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO ph_lobs VALUES (?, ?)")) << errorText();
    int keys[2] = {1, 2};
    KELDOR_LOB lobs[2];
    ASSERT_EQ(KELDOR_OK, ps->setBatchSize(2)) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, sizeof keys[0], false))
        << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(2, KELDOR_HOSTTYPE_BLOB, lobs, nullptr, sizeof lobs[0], false))
        << errorText();
    EXPECT_EQ(KELDOR_NOT_OK, ps->execute());
    EXPECT_EQ(-10345, errorCode()) << errorText();
    EXPECT_EQ("LOB parameter type unsupported in array commands (parameter 2)", errorText());
    EXPECT_EQ(0, count("SELECT COUNT(*) FROM ph_lobs"));

    // The same handle in one row is written through and stored; the
    // transaction stays open until the handle is closed.
    c->setAutoCommit(false);
    ASSERT_EQ(KELDOR_OK, ps->clearParameters()) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->setBatchSize(1)) << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, KELDOR_HOSTTYPE_INT4, keys, nullptr, sizeof keys[0], false))
        << errorText();
    ASSERT_EQ(KELDOR_OK, ps->bindParameter(2, KELDOR_HOSTTYPE_BLOB, lobs, nullptr, sizeof lobs[0], false))
        << errorText();
    ASSERT_EQ(KELDOR_OK, ps->execute()) << errorText();
    char data[] = "abc";
    KELDOR_Length length = 3;
    ASSERT_EQ(KELDOR_OK, lobs[0].putData(data, &length)) << errorText();
    ASSERT_EQ(KELDOR_OK, lobs[0].close()) << errorText();
    ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM ph_lobs WHERE k = 1 AND b = X'616263'"));
    EXPECT_EQ(1, count("SELECT COUNT(*) FROM ph_lobs"));
}


// A piece written through a LOB handle without a length indicator: text
// has no size to be measured by and is refused, leaving what was written
// before; bytes are an empty piece.
TEST_F(PreparedHandleCallsTest, ALOBHandlePieceWithoutIndicatorIsEmptyBytesOrRefusedText) {
    const struct {
        const char* column;
        KELDOR_HostType type;
        bool encoded;
        KELDOR_Retcode expected;
        const char* stored;
    } cases[] = {
        {"BLOB", KELDOR_HOSTTYPE_BLOB, false, KELDOR_OK, "X'616263'"},
        {"BLOB", KELDOR_HOSTTYPE_BLOB, true, KELDOR_NOT_OK, "X'616263'"},
        {"NCLOB", KELDOR_HOSTTYPE_UTF8_CLOB, false, KELDOR_NOT_OK, "'abc'"},
        {"NCLOB", KELDOR_HOSTTYPE_ASCII_CLOB, true, KELDOR_NOT_OK, "'abc'"},
        {"CLOB", KELDOR_HOSTTYPE_ASCII_CLOB, false, KELDOR_NOT_OK, "'abc'"},
    };
    c->setAutoCommit(false);
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.column) + (k.encoded ? " with an encoding" : ""));
        run(std::string("DROP TABLE IF EXISTS ph_pieces"));
        run(std::string("CREATE TABLE ph_pieces (k INTEGER, v ") + k.column + ")");
        ASSERT_EQ(KELDOR_OK, ps->prepare("INSERT INTO ph_pieces VALUES (1, ?)")) << errorText();
        KELDOR_LOB lob;
        ASSERT_EQ(KELDOR_OK, ps->bindParameter(1, k.type, &lob, nullptr, sizeof lob, false)) << errorText();
        ASSERT_EQ(KELDOR_OK, ps->execute()) << errorText();
        char abc[] = {'a', 'b', 'c'};
        KELDOR_Length length = 3;
        ASSERT_EQ(KELDOR_OK, lob.putData(abc, &length)) << errorText();
        // Three bytes and no indicator: nothing to measure a text piece by.
        std::string unmeasured = "xyz";
        const KELDOR_Retcode rc = k.encoded ? lob.putData(unmeasured.data(), nullptr, KELDOR_StringEncodingType::Ascii)
                                            : lob.putData(unmeasured.data(), nullptr);
        EXPECT_EQ(k.expected, rc);
        if (k.expected == KELDOR_NOT_OK) {
            EXPECT_EQ(-10305, errorCode()) << errorText();
        }
        ASSERT_EQ(KELDOR_OK, lob.close()) << errorText();
        ASSERT_EQ(KELDOR_OK, c->commit()) << c->error().getErrorText();
        EXPECT_EQ(1, count(std::string("SELECT COUNT(*) FROM ph_pieces WHERE v = ") + k.stored));
    }
}

}  // namespace
