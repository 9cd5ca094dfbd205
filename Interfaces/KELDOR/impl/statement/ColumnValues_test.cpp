// The test server's all-types table read end to end at data format
// versions 1 and 3 to 7: every value of every row, each into every host
// type its column converts to, read through the result set's value
// conversion and compared with what Python's sqlite3 finds in the same
// database file (column_values_oracle.py).
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR;
using DC = Conversion::DataConversion;

// Runs a client against a loopback server and checks what its value conversion returns against a
// separate Python process. The suite shares one server, while a test or data format opens its own
// connection on it. The oracle script supplies both the SQL that fills the table and the expected
// outcome of each read, and readValue renders a client read in the same notation, so that a check
// is one comparison of strings. Rows have to be committed before the oracle is asked, because it
// opens the database file itself.
constexpr const char* User = "COLUMNS";
constexpr const char* Password = "Secret-Columns-1";

std::string oracle(const std::string& arguments) {
    return keldor::test::runCommand(std::string(keldor::test::pythonPath()) + " " + keldor::test::sourceDir() +
                                    "/Interfaces/KELDOR/impl/statement/column_values_oracle.py " + arguments);
}

// One expected read: row and column (from 1), host type and outcome.
struct Expected {
    // Rows and columns count from 1, and column 1 is the first typed one, which the result set has
    // as column 2. The outcome is one token without spaces: "null", "error", hex digits, or "t:"
    // and hex digits for a truncated read.
    int row, column, host;
    std::string outcome;
};

std::vector<Expected> expectations(const std::string& db, int dataFormat) {
    std::vector<Expected> out;
    std::istringstream lines(oracle("expect " + db + " " + std::to_string(dataFormat)));
    // Parsing stops silently at the first token that does not fit its field, so cut-off output
    // gives a shorter list, not an error. The test therefore checks that the list is not empty and
    // how many reads it made.
    for (Expected e; lines >> e.row >> e.column >> e.host >> e.outcome;) out.push_back(e);
    return out;
}

// What one read gave, in the oracle's notation.
std::string readValue(ResultSet& rs, int column, int host) {
    Conversion::Translator* t = rs.getColumnTranslator(column);
    if (t == nullptr) return "no translator";
    // The 0xEE filling makes bytes that the conversion counts but does not write show up as ee in
    // the hex text, where zeros could pass for a value.
    std::vector<unsigned char> buffer(4096, 0xEE);
    KELDOR_Length indicator = 0;
    DC::HostValue hv{buffer.data(), KELDOR_Length(buffer.size()), &indicator};
    DC::DatabaseValue dv;
    DC::ConversionOptions options;
    options.translator = t;
    options.citem = &rs;
    options.valueMetaData = t;
    KELDOR_Length offset = 1;
    KELDOR_Retcode rc;
    try {
        rc = rs.readAndConvertValue(column, static_cast<Communication::Protocol::DataTypeCodeEnum>(t->datatype), dv,
                                    offset, static_cast<KELDOR_HostType>(host), hv, options,
                                    rs.applicationCheckError());
    } catch (const Conversion::OutputConversionException&) {
        return "error";
    }
    // A refused conversion can arrive as an exception or as a return code; both become "error".
    // Truncation goes on, as it still delivers bytes.
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return "error";
    if (indicator == -1) return "null";
    const std::string bytes = keldor::test::toHex(buffer.data(), std::size_t(indicator));
    // The prefix keeps a truncated read apart from a complete one with the same bytes: t:0102
    // against 0102.
    return rc == KELDOR_DATA_TRUNC ? "t:" + bytes : bytes;
}

class ColumnValues : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*server, User, Password);
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }

    KELDOR_Retcode connect(keldor::test::ConnectingTestBed& bed, int dataFormat) {
        ConnectProperties p(bed.runtime.global_allocator());
        p.setProperty("DATAFORMATSUPPORT", std::to_string(dataFormat).c_str(), KELDOR_StringEncodingType::Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(server->ports[0]);
        return bed.connection.connect(host.c_str(), -3, "KELDOR", -3, User, -3, Password, -3,
                                      KELDOR_StringEncodingType::Ascii, p, nullptr);
    }
    static KELDOR_Retcode execute(Statement& st, const std::string& sql) {
        return st.execute(sql.c_str(), static_cast<long long>(sql.size()), KELDOR_StringEncodingType::UTF8, true,
                          false);
    }

    static keldor::test::LoopbackServer* server;
};

keldor::test::LoopbackServer* ColumnValues::server = nullptr;

// A statement of the test's connection, released also when an assertion
// ends the test early.
struct StatementRelease {
    // Not owned. The connection must outlive the statement, so a test declares its bed before the
    // OwnedStatement: locals are destroyed in reverse order.
    Connection* connection;
    void operator()(Statement* statement) const { connection->releaseStatement(statement); }
};
using OwnedStatement = std::unique_ptr<Statement, StatementRelease>;

OwnedStatement createdStatement(Connection& connection) {
    return OwnedStatement(connection.createStatement(), StatementRelease{&connection});
}

TEST_F(ColumnValues, EveryValueIntoEveryHostTypeAtEveryDataFormat) {
    ASSERT_TRUE(server->running());
    // Set in the first pass: the later formats read the rows that this pass committed.
    bool created = false;
    for (int dataFormat : {1, 3, 4, 5, 6, 7}) {
        SCOPED_TRACE("data format " + std::to_string(dataFormat));
        keldor::test::ConnectingTestBed bed;
        ASSERT_EQ(connect(bed, dataFormat), KELDOR_OK) << bed.errorText();
        OwnedStatement st = createdStatement(bed.connection);
        ASSERT_NE(st, nullptr) << bed.errorText();
        if (!created) {
            std::istringstream sql(oracle("sql"));
            for (std::string line; std::getline(sql, line);)
                ASSERT_EQ(execute(*st, line), KELDOR_OK) << line << ": "
                                                        << st->applicationCheckError().getErrorText();
            ASSERT_EQ(bed.connection.commit(), KELDOR_OK);
            created = true;
        }
        const std::vector<Expected> expected = expectations(server->databasePath(), dataFormat);
        ASSERT_FALSE(expected.empty());
        ASSERT_EQ(execute(*st, "SELECT * FROM column_values ORDER BY id"), KELDOR_OK)
            << st->applicationCheckError().getErrorText();
        ResultSet* rs = st->getResultSet();
        ASSERT_NE(rs, nullptr);
        int row = 0;
        std::size_t checked = 0;
        for (const Expected& e : expected) {
            // Moves the cursor forward to the expected row and leaves it there for further reads
            // of that row: expected rows 1, 1, 2 cause one fetch, none, one. The list must be
            // ordered by row, because the cursor does not go back.
            while (row < e.row) {
                ASSERT_EQ(rs->next(), KELDOR_OK) << rs->applicationCheckError().getErrorText();
                ++row;
            }
            // Column 1 is the id; the oracle counts the typed columns.
            EXPECT_EQ(readValue(*rs, e.column + 1, e.host), e.outcome)
                << "row " << e.row << " column " << e.column << " host " << e.host;
            ++checked;
        }
        EXPECT_EQ(rs->next(), KELDOR_NO_DATA_FOUND);
        // Catches a list cut short in parsing, which would otherwise pass with few reads.
        EXPECT_GT(checked, 500u);
    }
}

// A long text with characters beyond U+FFFF, read piece by piece through
// the result set: the pieces join into what sqlite3 holds.
TEST_F(ColumnValues, LongValuesReadPieceByPiece) {
    ASSERT_TRUE(server->running());
    keldor::test::ConnectingTestBed bed;
    ASSERT_EQ(connect(bed, 7), KELDOR_OK) << bed.errorText();
    OwnedStatement st = createdStatement(bed.connection);
    ASSERT_NE(st, nullptr) << bed.errorText();
    ASSERT_EQ(execute(*st, "CREATE TABLE long_values (id INT, t NVARCHAR(5000), b VARBINARY(5000))"), KELDOR_OK);
    // 3000 characters: ASCII, Latin-1, a CJK and a supplementary character.
    std::string text;
    // One round adds 1 + 2 + 3 + 4 = 10 bytes of UTF-8, so 750 rounds give 7500 bytes.
    for (int i = 0; i < 750; ++i) text += "a\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80";
    ASSERT_EQ(execute(*st, "INSERT INTO long_values VALUES (1, '" + text + "', X'" +
                               keldor::test::toHex(text.data(), text.size()) + "')"),
              KELDOR_OK);
    ASSERT_EQ(bed.connection.commit(), KELDOR_OK);
    const std::string stored = keldor::test::runPython(
        "import sqlite3\nrow = sqlite3.connect('" + server->databasePath() +
        "').execute('SELECT t, b FROM long_values').fetchone()\nprint(row[0].encode('utf-8').hex(), row[1].hex())\n");
    std::istringstream fields(stored);
    std::string textHex, binaryHex;
    fields >> textHex >> binaryHex;
    // Confirms that the server stored the text unchanged, so a difference further down comes from
    // reading. ASSERT_TRUE keeps two texts of 15000 hex digits out of the failure message.
    ASSERT_TRUE(textHex == keldor::test::toHex(text.data(), text.size()));

    ASSERT_EQ(execute(*st, "SELECT t, b FROM long_values"), KELDOR_OK);
    ResultSet* rs = st->getResultSet();
    ASSERT_NE(rs, nullptr);
    ASSERT_EQ(rs->next(), KELDOR_OK);
    struct Read {
        int column;
        KELDOR_HostType host;
        std::string expectedHex;
    } reads[] = {{1, KELDOR_HOSTTYPE_UTF8, textHex}, {2, KELDOR_HOSTTYPE_BINARY, binaryHex}};
    for (const Read& r : reads) {
        Conversion::Translator* t = rs->getColumnTranslator(r.column);
        ASSERT_NE(t, nullptr);
        DC::ConversionOptions options;
        options.translator = t;
        options.citem = rs;
        options.valueMetaData = t;
        options.terminateString = r.host != KELDOR_HOSTTYPE_BINARY;
        std::string joined;
        // Lives outside the loop because it carries the position from one piece to the next: the
        // loop does not change it, readAndConvertValue does.
        KELDOR_Length offset = 1;
        int pieces = 0;
        // Starting from KELDOR_DATA_TRUNC lets the first read happen, and KELDOR_OK marks the last
        // piece. The limit of 100 ends a read that makes no progress, which then fails the
        // comparison.
        for (KELDOR_Retcode rc = KELDOR_DATA_TRUNC; rc == KELDOR_DATA_TRUNC && pieces < 100; ++pieces) {
            unsigned char piece[1000];
            KELDOR_Length indicator = 0;
            DC::HostValue hv{piece, KELDOR_Length(sizeof piece), &indicator};
            DC::DatabaseValue dv;
            rc = rs->readAndConvertValue(r.column, static_cast<Communication::Protocol::DataTypeCodeEnum>(t->datatype),
                                         dv, offset, r.host, hv, options, rs->applicationCheckError());
            ASSERT_TRUE(rc == KELDOR_OK || rc == KELDOR_DATA_TRUNC) << rc;
            // Text pieces are terminated (a piece ends at its zero byte);
            // binary pieces fill the buffer up to the value's rest.
            std::size_t n = std::size_t(std::min<KELDOR_Length>(indicator, KELDOR_Length(sizeof piece)));
            // The text holds no zero byte, so the first one found is the terminator.
            if (options.terminateString) n = std::size_t(std::find(piece, piece + sizeof piece, 0) - piece);
            joined += keldor::test::toHex(piece, n);
        }
        // 7500 bytes need at least 8 buffers of 1000, so a loop that ended early is noticed.
        EXPECT_GT(pieces, 4) << r.column;
        EXPECT_EQ(joined, r.expectedHex) << r.column;
    }
}

} // namespace
