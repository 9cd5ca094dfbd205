// Row sets against the loopback test server: every value of the all-types
// table read through the row set's getObject (Python's sqlite3 as oracle,
// through column_values_oracle.py), long values in pieces, the argument
// and position checks, and bound row sets of 100 and 1000 rows filled
// column- and row-wise with their statuses and folded codes (Python's
// struct and int() decide what overflows, truncates or fails).
#include "Interfaces/KELDOR/impl/resultset/RowSet.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/Regex.hpp"
#include "tests/support/TestEnvironment.hpp"
#include "tests/support/TraceCapture.hpp"

namespace {

using namespace KELDOR;

constexpr const char* RowSetUser = "ROWSETS";
constexpr const char* RowSetPassword = "Secret-Rowsets-1";
constexpr int FillRows = 1000;

std::string columnValuesOracle(const std::string& arguments) {
    return keldor::test::runCommand(std::string(keldor::test::pythonPath()) + " " + keldor::test::sourceDir() +
                                    "/Interfaces/KELDOR/impl/statement/column_values_oracle.py " + arguments);
}

// Gives a statement back to its connection at the end of the scope, also
// when an assertion or a shortage ends the test early.
struct ReleasedStatement {
    KELDOR::Connection& connection;
    Statement* statement;
    ~ReleasedStatement() {
        if (statement != nullptr) connection.releaseStatement(statement);
    }
};

class RowSetTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*server, RowSetUser, RowSetPassword);
        keldor::test::ConnectingTestBed bed;
        ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
        Statement* st = bed.connection.createStatement();
        ASSERT_NE(st, nullptr) << bed.errorText();
        const ReleasedStatement releaseSt{bed.connection, st};
        std::istringstream sql(columnValuesOracle("sql"));
        for (std::string line; std::getline(sql, line);)
            ASSERT_EQ(execute(*st, line), KELDOR_OK) << line << ": " << st->applicationCheckError().getErrorText();
        ASSERT_EQ(execute(*st, "CREATE TABLE fill (k INT, n INT, s VARCHAR(20), t VARCHAR(10))"), KELDOR_OK)
            << st->applicationCheckError().getErrorText();
        std::string values;
        for (int k = 1; k <= FillRows; ++k) {
            // t is a number text except on every 97th row.
            const std::string t = k % 97 == 0 ? "bad" : std::to_string(k * 3);
            values += (k > 1 ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k) + ", 'r" +
                      std::to_string(k) + "', '" + t + "')";
        }
        ASSERT_EQ(execute(*st, "INSERT INTO fill VALUES " + values), KELDOR_OK)
            << st->applicationCheckError().getErrorText();
        ASSERT_EQ(bed.connection.commit(), KELDOR_OK) << bed.errorText();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    static KELDOR_Retcode connect(keldor::test::ConnectingTestBed& bed) {
        ConnectProperties p(bed.runtime.global_allocator());
        p.setProperty("DATAFORMATSUPPORT", "7", KELDOR_StringEncodingType::Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(server->ports[0]);
        return bed.connection.connect(host.c_str(), -3, "KELDOR", -3, RowSetUser, -3, RowSetPassword, -3,
                                      KELDOR_StringEncodingType::Ascii, p, nullptr);
    }
    static KELDOR_Retcode execute(Statement& st, const std::string& sql) {
        return st.execute(sql.c_str(), static_cast<long long>(sql.size()), KELDOR_StringEncodingType::UTF8, true,
                          false);
    }
    // The result of a query, positioned on its first row when `next`.
    static ResultSet* query(Statement& st, const std::string& sql, bool next = true) {
        EXPECT_EQ(execute(st, sql), KELDOR_OK) << st.applicationCheckError().getErrorText();
        ResultSet* rs = st.getResultSet();
        EXPECT_NE(rs, nullptr);
        if (rs != nullptr && next) {
            EXPECT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
        }
        return rs;
    }
    static int errorCode(const RowSet& rowset) { return rowset.error().getErrorCode(); }

    static keldor::test::LoopbackServer* server;
};

keldor::test::LoopbackServer* RowSetTest::server = nullptr;

// Every value of every row into every host type its column converts to,
// each read from position 1 through the row set of the current row.
TEST_F(RowSetTest, GetObjectReadsEveryColumnOfTheAllTypesTable) {
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
    Statement* st = bed.connection.createStatement();
    ASSERT_NE(st, nullptr) << bed.errorText();
    const ReleasedStatement releaseSt{bed.connection, st};
    std::istringstream lines(columnValuesOracle("expect " + server->databasePath() + " 7"));
    struct Expected {
        int row, column, host;
        std::string outcome;
    };
    std::vector<Expected> expected;
    for (Expected e; lines >> e.row >> e.column >> e.host >> e.outcome;) expected.push_back(e);
    ASSERT_GT(expected.size(), 500u);
    ResultSet* rs = query(*st, "SELECT * FROM column_values ORDER BY id", false);
    ASSERT_NE(rs, nullptr);
    RowSet* rowset = rs->getRowSet();
    ASSERT_NE(rowset, nullptr);
    int row = 0;
    for (const Expected& e : expected) {
        while (row < e.row) {
            ASSERT_EQ(rs->next(), KELDOR_OK);
            ++row;
        }
        std::vector<unsigned char> buffer(4096, 0xEE);
        KELDOR_Length indicator = 0;
        KELDOR_Length start = 1;
        const KELDOR_Retcode rc = rowset->getObject(e.column + 1, buffer.data(), KELDOR_Length(buffer.size()),
                                                    static_cast<KELDOR_HostType>(e.host), &indicator, false, &start,
                                                    -1, false);
        std::string outcome;
        if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC)
            outcome = "error";
        else if (indicator == -1)
            outcome = "null";
        else
            outcome = (rc == KELDOR_DATA_TRUNC ? "t:" : "") + keldor::test::toHex(buffer.data(), std::size_t(indicator));
        EXPECT_EQ(outcome, e.outcome) << "row " << e.row << " column " << e.column << " host " << e.host;
    }
}

// Long VARCHAR and VARBINARY values come in pieces when no position is
// given; reading another column in between restarts at position 1, and a
// start position of 0 reads from the start.
TEST_F(RowSetTest, LongValuesComeInPiecesAndRestartOnAnotherColumn) {
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
    Statement* st = bed.connection.createStatement();
    ASSERT_NE(st, nullptr) << bed.errorText();
    const ReleasedStatement releaseSt{bed.connection, st};
    std::string text;
    for (int i = 0; i < 400; ++i) text += "abcdefghi" + std::to_string(i % 10);
    ASSERT_EQ(execute(*st, "CREATE TABLE long_rowset (t VARCHAR(5000), b VARBINARY(5000))"), KELDOR_OK)
        << st->applicationCheckError().getErrorText();
    ASSERT_EQ(execute(*st, "INSERT INTO long_rowset VALUES ('" + text + "', X'" +
                               keldor::test::toHex(text.data(), text.size()) + "')"),
              KELDOR_OK) << st->applicationCheckError().getErrorText();
    ASSERT_EQ(bed.connection.commit(), KELDOR_OK) << bed.errorText();
    ResultSet* rs = query(*st, "SELECT t, b FROM long_rowset");
    ASSERT_NE(rs, nullptr);
    RowSet* rowset = rs->getRowSet();
    const std::string stored = keldor::test::runPython(
        "import sqlite3\nr = sqlite3.connect('" + server->databasePath() +
        "').execute('SELECT t, b FROM long_rowset').fetchone()\nprint(r[0].encode().hex().upper(), r[1].hex().upper())\n");
    std::istringstream fields(stored);
    std::string textHex, binaryHex;
    fields >> textHex >> binaryHex;
    ASSERT_EQ(textHex.size(), 2 * text.size());
    ASSERT_EQ(binaryHex.size(), 2 * text.size());
    const auto readAll = [&](int column, KELDOR_HostType host, std::size_t pieceSize) {
        std::string joined;
        KELDOR_Retcode rc = KELDOR_DATA_TRUNC;
        for (int pieces = 0; rc == KELDOR_DATA_TRUNC && pieces < 5000; ++pieces) {
            std::vector<unsigned char> piece(pieceSize);
            KELDOR_Length indicator = 0;
            // The first piece names position 1: the previous read of the
            // column ended at the value's end.
            KELDOR_Length start = 1;
            rc = rowset->getObject(column, piece.data(), KELDOR_Length(piece.size()), host, &indicator, false,
                                   pieces == 0 ? &start : nullptr, -1, false);
            EXPECT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc;
            joined += keldor::test::toHex(piece.data(), std::min<std::size_t>(pieceSize, std::size_t(indicator)));
        }
        return joined;
    };
    for (std::size_t pieceSize : {1u, 7u, 1000u, 5000u}) {
        EXPECT_TRUE(readAll(1, KELDOR_HOSTTYPE_ASCII, pieceSize) == textHex) << pieceSize;
        EXPECT_TRUE(readAll(2, KELDOR_HOSTTYPE_BINARY, pieceSize) == binaryHex) << pieceSize;
    }
    // Without a position a read continues the column; a read of another
    // column in between starts it over.
    const auto piece16 = [&](int column, KELDOR_Length* start) {
        unsigned char bytes[16];
        KELDOR_Length indicator = 0;
        EXPECT_EQ(rowset->getObject(column, bytes, 16, KELDOR_HOSTTYPE_BINARY, &indicator, false, start, -1, false),
                  KELDOR_DATA_TRUNC);
        return keldor::test::toHex(bytes, 16);
    };
    KELDOR_Length one = 1;
    EXPECT_EQ(piece16(2, &one), binaryHex.substr(0, 32));
    EXPECT_EQ(piece16(2, nullptr), binaryHex.substr(32, 32));
    EXPECT_EQ(piece16(1, nullptr), binaryHex.substr(0, 32));
    EXPECT_EQ(piece16(2, nullptr), binaryHex.substr(0, 32));
    unsigned char head[4];
    KELDOR_Length indicator = 0;
    KELDOR_Length zero = 0;
    ASSERT_EQ(rowset->getObject(2, head, 4, KELDOR_HOSTTYPE_BINARY, &indicator, false, &zero, -1, false),
              KELDOR_DATA_TRUNC);
    EXPECT_EQ(keldor::test::toHex(head, 4), binaryHex.substr(0, 8));
}

// What getObject and setPos refuse, with the error each leaves.
TEST_F(RowSetTest, ArgumentAndPositionChecks) {
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
    Statement* st = bed.connection.createStatement();
    ASSERT_NE(st, nullptr) << bed.errorText();
    const ReleasedStatement releaseSt{bed.connection, st};
    ResultSet* rs = query(*st, "SELECT k, s FROM fill ORDER BY k", false);
    ASSERT_NE(rs, nullptr);
    RowSet* rowset = rs->getRowSet();
    ASSERT_NE(rowset, nullptr);
    EXPECT_EQ(rowset->setPos(1), KELDOR_NOT_OK);
    EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10501);
    ASSERT_EQ(rs->setRowSetSize(5), KELDOR_OK);
    ASSERT_EQ(rs->next(), KELDOR_OK);
    ASSERT_EQ(rs->fetch(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    ASSERT_EQ(rs->getFetchedRows(), 5u);
    int32_t value = 0;
    KELDOR_Length indicator = 0;
    struct Case {
        const char* what;
        int column;
        KELDOR_Length buflen;
        int64_t row;
        int error;
    } cases[] = {
        {"negative buffer length", 1, -1, -1, -10306},
        {"column 0", 0, 4, -1, -10310},
        {"column beyond the result", 3, 4, -1, -10310},
        {"row before the row set", 1, 4, 0, -10504},
        {"row after the row set", 1, 4, 6, -10504},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(rowset->getObject(c.column, &value, c.buflen, KELDOR_HOSTTYPE_INT4, &indicator, false, nullptr,
                                    c.row, false),
                  KELDOR_NOT_OK)
            << c.what;
        EXPECT_EQ(errorCode(*rowset), c.error) << c.what;
    }
    // Every row of the row set is readable by its absolute number, and
    // the current row by -1, also after the fill walked all five rows.
    for (int64_t row : {-1, 1, 2, 3, 4, 5, 2, -1}) {
        ASSERT_EQ(rowset->getObject(1, &value, 4, KELDOR_HOSTTYPE_INT4, &indicator, false, nullptr, row, false),
                  KELDOR_OK)
            << row;
        EXPECT_EQ(value, row == -1 ? 1 : row) << row;
    }
    // A piece read of one row's value does not go on in another row's:
    // each value is read from its start.
    const struct {
        int64_t row;
        KELDOR_Retcode rc;
        const char* piece;
    } pieces[] = {{1, KELDOR_DATA_TRUNC, "r"}, {2, KELDOR_DATA_TRUNC, "r"}, {2, KELDOR_OK, "2"},
                  {1, KELDOR_DATA_TRUNC, "r"}};
    for (const auto& p : pieces) {
        char piece[2] = {'#', '#'};
        EXPECT_EQ(rowset->getObject(2, piece, 2, KELDOR_HOSTTYPE_ASCII, &indicator, true, nullptr, p.row, false),
                  p.rc)
            << p.row;
        EXPECT_EQ(std::string(piece, 1), p.piece) << p.row;
    }
    // A whole-row read reads the current row, whichever row was read last.
    ASSERT_EQ(rowset->getObject(1, &value, 4, KELDOR_HOSTTYPE_INT4, &indicator, false, nullptr, 5, false),
              KELDOR_OK);
    ASSERT_TRUE(rowset->beginRowRead());
    int64_t whole = 0;
    KELDOR_Length wholeIndicator = 0;
    ASSERT_EQ(rowset->readRowValue(1, &whole, 8, KELDOR_HOSTTYPE_INT8, &wholeIndicator), KELDOR_OK);
    EXPECT_EQ(whole, 1);
    EXPECT_EQ(rowset->setPos(0), KELDOR_NOT_OK);
    EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10504);
    EXPECT_EQ(rowset->setPos(6), KELDOR_NOT_OK);
    EXPECT_EQ(rs->applicationCheckError().getErrorCode(), -10504);
    EXPECT_EQ(rowset->setPos(2), KELDOR_NOT_OK);
    EXPECT_EQ(errorCode(*rowset), -10808);
    EXPECT_EQ(rowset->fetch(), KELDOR_OK);
    rs->close();
    EXPECT_EQ(rowset->getObject(1, &value, 4, KELDOR_HOSTTYPE_INT4, &indicator, false, nullptr, -1, false),
              KELDOR_NOT_OK);
}

// Every value read asks again whether the connection is open and the
// result set still usable; each way of losing them shows on the next read.
TEST_F(RowSetTest, EachValueReadChecksTheConnectionAndTheResultSet) {
    enum Object { OnRowSet, OnResultSet };
    const struct {
        const char* what;
        void (*lose)(keldor::test::ConnectingTestBed&, ResultSet&);
        Object where;
        int error;
    } cases[] = {
        {"result set closed", [](keldor::test::ConnectingTestBed&, ResultSet& rs) { rs.close(); }, OnResultSet,
         -10500},
        {"transaction ended", [](keldor::test::ConnectingTestBed& bed, ResultSet&) { bed.connection.commit(); },
         OnResultSet, -10500},
        {"connection closed",
         [](keldor::test::ConnectingTestBed& bed, ResultSet&) { bed.connection.close(false, false, false); },
         OnRowSet, -10821},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        keldor::test::ConnectingTestBed bed;
        ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
        Statement* st = bed.connection.createStatement();
        ASSERT_NE(st, nullptr) << bed.errorText();
        const ReleasedStatement releaseSt{bed.connection, st};
        st->setResultSetHoldability(KELDOR_Statement::CURSOR_CLOSE_ON_COMMIT);
        ResultSet* rs = query(*st, "SELECT k FROM fill ORDER BY k");
        ASSERT_NE(rs, nullptr);
        RowSet* rowset = rs->getRowSet();
        ASSERT_NE(rowset, nullptr);
        int32_t value = 0;
        KELDOR_Length indicator = 0;
        const auto read = [&] {
            return rowset->getObject(1, &value, 4, KELDOR_HOSTTYPE_INT4, &indicator, false, nullptr, -1, false);
        };
        ASSERT_EQ(read(), KELDOR_OK);
        EXPECT_EQ(value, 1);
        c.lose(bed, *rs);
        EXPECT_EQ(read(), KELDOR_NOT_OK);
        EXPECT_EQ(c.where == OnRowSet ? errorCode(*rowset) : rs->applicationCheckError().getErrorCode(), c.error);
    }
}

// What Python makes of each row of the fill table for the bindings of the
// fill test: k into a 4-byte integer, n into a 1-byte integer (struct
// decides the overflow), s into 4 bytes of terminated text, and t (or k
// again) into a 4-byte integer (int() decides the failure); one line per
// row: k, the row's status (its first failing column's code) and the text
// that fits.
constexpr const char* FillOracle = R"(
import sqlite3, struct, sys
db, column4, limit = sys.argv[1], sys.argv[2], int(sys.argv[3])
OK, NOT_OK, TRUNC, OVERFLOW = 0, 1, 2, 3
def code_int(value, fmt):
    try:
        struct.pack(fmt, int(value))
        return OK
    except (ValueError, struct.error):
        return OVERFLOW if str(value).lstrip('-').isdigit() else NOT_OK
for k, n, s, t in sqlite3.connect(db).execute(
        'SELECT k, n, s, %s FROM fill WHERE k <= ? ORDER BY k' % column4, (limit,)):
    codes = [code_int(n, '<b'), OK if len(s.encode()) + 1 <= 4 else TRUNC, code_int(t, '<i')]
    status = next((c for c in codes if c != OK), OK)
    print(k, status, s.encode()[:3].decode())
)";

TEST_F(RowSetTest, BoundRowSetsFillWithRowStatusesAndOneFoldedCode) {
    struct Case {
        int rows;
        bool rowWise;
        const char* column4;
        KELDOR_Retcode code;
    } cases[] = {
        {100, false, "t", KELDOR_NOT_OK},     // row 97 fails, row 100 truncates
        {100, true, "k", KELDOR_DATA_TRUNC},  // only row 100 truncates
        {1000, false, "k", KELDOR_OVERFLOW},  // n overflows from row 128 on
        {1000, true, "t", KELDOR_NOT_OK},
        {1000, true, "k", KELDOR_OVERFLOW},
    };
    struct Record {
        int32_t k;
        int8_t n;
        char s[4];
        int32_t t;
        KELDOR_Length kInd, nInd, sInd, tInd;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.rowWise ? " row-wise " : " column-wise ") + c.column4);
        keldor::test::ConnectingTestBed bed;
        ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
        Statement* st = bed.connection.createStatement();
        ASSERT_NE(st, nullptr) << bed.errorText();
        const ReleasedStatement releaseSt{bed.connection, st};
        const std::string where = " FROM fill WHERE k <= " + std::to_string(c.rows) + " ORDER BY k";
        ResultSet* rs = query(*st, std::string("SELECT k, n, s, ") + c.column4 + where, false);
        ASSERT_NE(rs, nullptr);
        ASSERT_EQ(rs->setRowSetSize(uint32_t(c.rows)), KELDOR_OK);
        const std::size_t n = std::size_t(c.rows);
        std::vector<int32_t> ks(n, -1), ts(n, -1);
        std::vector<int8_t> ns(n, -1);
        std::vector<char> ss(4 * n, '#');
        std::vector<KELDOR_Length> kInd(n), nInd(n), sInd(n), tInd(n);
        std::vector<Record> records(n);
        if (c.rowWise) {
            Record& r = records[0];
            ASSERT_EQ(rs->setBindingType(sizeof(Record)), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, &r.k, &r.kInd, 4, false), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_INT1, &r.n, &r.nInd, 1, false), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(3, KELDOR_HOSTTYPE_ASCII, r.s, &r.sInd, 4, true), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(4, KELDOR_HOSTTYPE_INT4, &r.t, &r.tInd, 4, false), KELDOR_OK);
        } else {
            ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), kInd.data(), 4, false), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(2, KELDOR_HOSTTYPE_INT1, ns.data(), nInd.data(), 1, false), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(3, KELDOR_HOSTTYPE_ASCII, ss.data(), sInd.data(), 4, true), KELDOR_OK);
            ASSERT_EQ(rs->bindColumn(4, KELDOR_HOSTTYPE_INT4, ts.data(), tInd.data(), 4, false), KELDOR_OK);
        }
        ASSERT_EQ(rs->next(), KELDOR_OK);
        EXPECT_EQ(rs->fetch(), c.code) << rs->applicationCheckError().getErrorText();
        // The rows come in several chunks, each filled by its own call; a
        // call that fails ends the move, so its rows are not counted as
        // fetched, but they are filled and have their statuses.
        if (c.code != KELDOR_NOT_OK) {
            ASSERT_EQ(rs->getFetchedRows(), uint32_t(c.rows));
        }
        const int* statuses = rs->getRowStatus();
        ASSERT_NE(statuses, nullptr);
        std::istringstream expected(keldor::test::runPython(
            "import sys\nsys.argv = ['fill', '" + server->databasePath() + "', '" + c.column4 + "', '" +
            std::to_string(c.rows) + "']\n" + FillOracle));
        std::size_t checked = 0;
        const std::size_t filled = c.code == KELDOR_NOT_OK ? 97 : n;  // up to the first failing row
        int k = 0, status = 0;
        std::string text;
        for (std::size_t i = 0; expected >> k >> status >> text && i < filled; ++i, ++checked) {
            EXPECT_EQ(statuses[i], status) << "row " << i + 1;
            const int32_t gotK = c.rowWise ? records[i].k : ks[i];
            const std::string gotS = c.rowWise ? std::string(records[i].s) : std::string(&ss[4 * i]);
            EXPECT_EQ(gotK, k) << "row " << i + 1;
            EXPECT_EQ(gotS, text) << "row " << i + 1;
        }
        EXPECT_EQ(checked, filled);
    }
}

// What the fill refuses before it writes any row, and what it refuses on
// the way: the error each leaves and the buffers left untouched.
TEST_F(RowSetTest, FillRefusals) {
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
    Statement* st = bed.connection.createStatement();
    ASSERT_NE(st, nullptr) << bed.errorText();
    const ReleasedStatement releaseSt{bed.connection, st};
    ResultSet* rs = query(*st, "SELECT k, s FROM fill WHERE k <= 3 ORDER BY k");
    ASSERT_NE(rs, nullptr);
    int32_t value = -1;
    KELDOR_Length indicator = -99;
    KELDOR_Length position = 1;
    struct Case {
        const char* what;
        unsigned column;
        void* data;
        KELDOR_Length position;
        uint32_t startrow, count;
        KELDOR_Retcode rc;
        int error;
    } cases[] = {
        {"count 0", 1, &value, 1, 1, 0, KELDOR_NOT_OK, -10513},
        {"start row 0", 1, &value, 1, 0, 1, KELDOR_NOT_OK, -10513},
        {"binding beyond the columns", 3, &value, 1, 1, 1, KELDOR_NOT_OK, -10310},
        {"position 2 on a non-LOB column", 1, &value, 2, 1, 1, KELDOR_NOT_OK, -10808},
        {"no value buffer", 1, nullptr, 1, 1, 1, KELDOR_NOT_OK, -10305},
        {"position 1", 1, &value, 1, 1, 1, KELDOR_OK, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(rs->clearColumns(), KELDOR_OK);
        position = c.position;
        ASSERT_EQ(rs->bindColumn(c.column, KELDOR_HOSTTYPE_INT4, c.data, &indicator, &position, 4, false), KELDOR_OK)
            << c.what << ": " << rs->applicationCheckError().getErrorText();
        value = -1;
        indicator = -99;
        rs->applicationCheckError().clear();
        EXPECT_EQ(rs->fillRowsWithData(c.startrow, c.count), c.rc) << c.what;
        EXPECT_EQ(rs->applicationCheckError().getErrorCode(), c.error) << c.what;
        if (c.rc == KELDOR_OK) {
            EXPECT_EQ(value, 1) << c.what;
            EXPECT_EQ(indicator, 4) << c.what;
        } else {
            EXPECT_EQ(value, -1) << c.what;
        }
    }
}

// With the SQL trace on, a value read and a row-set fill write their
// records: the read's header, column binding and data, the fill's data
// heading, first row and one line per binding and row.
TEST_F(RowSetTest, SqlTraceRecordsOfReadsAndFills) {
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
    Statement* st = bed.connection.createStatement();
    ASSERT_NE(st, nullptr) << bed.errorText();
    const ReleasedStatement releaseSt{bed.connection, st};
    ResultSet* rs = query(*st, "SELECT k, s FROM fill WHERE k <= 2 ORDER BY k", false);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->setRowSetSize(2), KELDOR_OK);
    std::vector<int32_t> ks(2, 0);
    std::vector<KELDOR_Length> indicators(2, 0);
    ASSERT_EQ(rs->bindColumn(1, KELDOR_HOSTTYPE_INT4, ks.data(), indicators.data(), 4, false), KELDOR_OK)
        << rs->applicationCheckError().getErrorText();
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("a");
    ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    ASSERT_EQ(rs->fetch(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    int32_t value = 0;
    KELDOR_Length indicator = 0;
    KELDOR_Length two = 2;
    ASSERT_EQ(rs->getRowSet()->getObject(1, &value, 4, KELDOR_HOSTTYPE_INT4, &indicator, false, &two, -1, false),
              KELDOR_OK);
    const std::string text = trace.stop();
    EXPECT_EQ(ks, (std::vector<int32_t>{1, 2}));
    for (const char* record : {"::GETOBJECT ", "COLUMN", "POSITION: 2", "DATA\n", "DATA:", "ROW: 1",
                               "INDEX TYPE       AT LENGTH        INDICATOR     DATA"}) {
        EXPECT_NE(text.find(record), std::string::npos) << record << "\n" << text;
    }
}

// The headers of the row set's own moves carry the time they ran at: the
// refused position change and the fetch of the bound columns.
TEST_F(RowSetTest, SqlTraceHeadersOfSetPosAndFetchCarryTheTime) {
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed), KELDOR_OK) << bed.errorText();
    Statement* st = bed.connection.createStatement();
    ASSERT_NE(st, nullptr) << bed.errorText();
    const ReleasedStatement releaseSt{bed.connection, st};
    ResultSet* rs = query(*st, "SELECT k FROM fill WHERE k <= 2 ORDER BY k", false);
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->setRowSetSize(2), KELDOR_OK);
    ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
    RowSet* rowset = rs->getRowSet();
    ASSERT_NE(rowset, nullptr);
    keldor::test::TraceCapture trace(bed.runtime);
    trace.start("a");
    EXPECT_EQ(rowset->setPos(1), KELDOR_NOT_OK);
    EXPECT_EQ(rowset->fetch(), KELDOR_OK) << rowset->error().getErrorText();
    const std::string text = trace.stop();
    const std::string time = R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{6})";
    for (const std::string& header : {"::SETPOS " + time + R"( \[0x[^\]\n]+\]\nPOSITION: 1\n)",
                                      R"(::FETCH [^\n]* \[0x[^\]\n]+\] )" + time + "\nROWSET SIZE: 2\n"}) {
        EXPECT_TRUE(keldor::test::containsMatch(text, header)) << header << " in\n" << text;
    }
    // The address is written once, with one "0x" in front.
    EXPECT_TRUE(keldor::test::containsMatch(text, R"(::SETPOS [^\n]*\[0x[0-9a-fA-F]+\]\n)")) << text;
}

}  // namespace
