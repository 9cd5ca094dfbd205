// Pieces given at execution for every pair of host type and column type,
// one row and an array of rows: NULL and DEFAULT after a taken piece, and
// pieces whose indicator is no length. The host types and indicator values
// are read from the public header, the column types from the type code
// table; a refused piece must leave nothing for the server, checked against
// the request log and the server's SQLite file.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/connection/ConnectionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedExecutionTesting.hpp"
#include "Interfaces/KELDOR/impl/prepared/PreparedStatementTesting.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "tests/support/SweepPlan.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using Communication::Protocol::TypeCodeFacts;
using Communication::Protocol::TypeFamily;
using KELDOR::PreparedStatement;
using KELDOR::PreparedStatementTesting;

// The named constants of the public host type header whose names start
// with `prefix`, in the header's order: name and value.
std::vector<std::pair<std::string, long long>> headerConstants(const std::string& prefix) {
    std::ifstream in(std::string(keldor::test::sourceDir()) + "/Interfaces/KELDOR/public/KELDOR_HostType.hpp");
    std::stringstream text;
    text << in.rdbuf();
    const std::string source = text.str();
    const std::regex entry("\\b(" + prefix + "\\w+) = (-?\\d+)");
    std::vector<std::pair<std::string, long long>> out;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), entry); it != std::sregex_iterator(); ++it)
        out.emplace_back((*it)[1], std::stoll((*it)[2]));
    return out;
}

// Every host type the header names, each value once (aliases share one).
std::vector<KELDOR_HostType> everyHostType() {
    std::set<long long> values;
    for (const auto& [name, value] : headerConstants("KELDOR_HOSTTYPE_")) values.insert(value);
    std::vector<KELDOR_HostType> out;
    for (long long v : values) out.push_back(static_cast<KELDOR_HostType>(v));
    return out;
}

// A column of every type code that a parameter row can carry a value of.
struct Column {
    std::string name;         // the column's name in the table
    std::string declaration;  // its type as CREATE TABLE names it
    const TypeCodeFacts* facts;
};

std::vector<Column> everyColumnType() {
    using Communication::Protocol::ParameterForm;
    std::vector<Column> out;
    for (const TypeCodeFacts& f : Communication::Protocol::typecode_table::Table) {
        const bool holdsValues = f.family != TypeFamily::None && f.family != TypeFamily::Table &&
                                 f.family != TypeFamily::Structure && f.parameterForm != ParameterForm::None;
        if (!holdsValues) continue;
        const bool sized = f.family == TypeFamily::Character || f.family == TypeFamily::Alphanumeric ||
                           f.family == TypeFamily::Binary;
        std::string name = f.name;
        // ASCII lower case: the C library's tolower keeps "I" under Turkish rules.
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
        out.push_back({"c_" + name, std::string(f.name) + (sized ? "(100)" : ""), &f});
    }
    return out;
}

// The LOB host types of a piece (the application's LOB data types).
bool isLOBPieceHostType(KELDOR_HostType h) {
    return (h >= KELDOR_HOSTTYPE_BLOB && h <= KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB) || h == KELDOR_HOSTTYPE_CESU8_CLOB;
}

// The host types whose pieces a character, binary or LOB column continues.
bool isPiecewiseHostType(KELDOR_HostType h) {
    return h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_ASCII || h == KELDOR_HOSTTYPE_UTF8 ||
           h == KELDOR_HOSTTYPE_UCS2 || h == KELDOR_HOSTTYPE_UCS2_SWAPPED;
}

// A first piece of each host type: the text "12" in the host type's
// encoding (bytes for the rest) in a zeroed buffer wide enough for every
// fixed-width host value; a DECIMAL's indicator names DECIMAL(3,1).
struct Piece {
    unsigned char bytes[64] = {};
    KELDOR_Length indicator = 0;
};

Piece firstPiece(KELDOR_HostType h) {
    Piece p;
    unsigned width = 1;
    bool bigEndian = false;
    switch (h) {
    case KELDOR_HOSTTYPE_UCS2: case KELDOR_HOSTTYPE_UCS2_CLOB: case KELDOR_HOSTTYPE_UTF16_BE:
    case KELDOR_HOSTTYPE_UTF16_BE_CLOB:
        width = 2, bigEndian = true;
        break;
    case KELDOR_HOSTTYPE_UCS2_SWAPPED: case KELDOR_HOSTTYPE_UCS2_SWAPPED_CLOB: case KELDOR_HOSTTYPE_UTF16_LE:
    case KELDOR_HOSTTYPE_UTF16_LE_CLOB:
        width = 2;
        break;
    case KELDOR_HOSTTYPE_UCS4_BE: width = 4, bigEndian = true; break;
    case KELDOR_HOSTTYPE_UCS4_LE: width = 4; break;
    case KELDOR_HOSTTYPE_DECIMAL:
        p.bytes[0] = 0x12, p.bytes[1] = 0x3C;
        p.indicator = 0x40000301;
        return p;
    default: break;
    }
    const char text[] = "12";
    for (unsigned i = 0; i < 2; ++i)
        p.bytes[i * width + (bigEndian ? width - 1 : 0)] = static_cast<unsigned char>(text[i]);
    p.indicator = 2 * width;
    return p;
}

class DataAtExecutionPiecesTest : public keldor::test::PreparedExecutionTestBed {
protected:
    void SetUp() override {
        PreparedExecutionTestBed::SetUp();
        std::string create = "CREATE TABLE IF NOT EXISTS daep (k INTEGER, seven INTEGER";
        for (const Column& c : columns) create += ", " + c.name + " " + c.declaration;
        ASSERT_NO_FATAL_FAILURE(connectWithTable(create + ")"));
    }

    // Prepares the insert of a key, `column` and the INTEGER 7.
    void prepareInsert(const Column& column) {
        ASSERT_EQ(KELDOR_OK, prepare("INSERT INTO daep (k, " + column.name + ", seven) VALUES (?, ?, ?)"))
            << column.name << ": " << errorTexts();
    }
    // Binds `rows` rows of new keys, the column at execution as `hosttype`
    // and 7; false when the host type's binding is refused.
    bool bindRows(KELDOR_HostType hosttype, size_t rows) {
        keys.assign(rows, 0);
        for (size_t r = 0; r < rows; ++r) keys[r] = nextKey++;
        sevens.assign(rows, 7);
        waiting.assign(rows, KELDOR_IND_DATA_AT_EXEC);
        EXPECT_EQ(KELDOR_OK, statement->setRowArraySize(KELDOR_Length(rows))) << errorTexts();
        EXPECT_EQ(KELDOR_OK, bind(1, KELDOR_HOSTTYPE_INT4, keys.data(), nullptr, 4)) << errorTexts();
        EXPECT_EQ(KELDOR_OK, bind(3, KELDOR_HOSTTYPE_INT4, sevens.data(), nullptr, 4)) << errorTexts();
        return bind(2, hosttype, nullptr, waiting.data(), 100) == KELDOR_OK;
    }
    // Starts the dialogue up to the first piece of the waiting column;
    // false (with a failure) when it does not get there.
    bool startDialogue() {
        const KELDOR_Retcode executed = statement->execute();
        if (executed != KELDOR_NEED_DATA) {
            ADD_FAILURE() << "execute: " << executed << " " << errorTexts();
            return false;
        }
        short index = 0;
        void* data = nullptr;
        const KELDOR_Retcode named = statement->nextParameter(index, data);
        if (named != KELDOR_NEED_DATA || index != 2) {
            ADD_FAILURE() << "nextParameter: " << named << " " << index << " " << errorTexts();
            return false;
        }
        return true;
    }
    // The result of a piece: 0 when taken, else the error code.
    int put(Piece& piece) {
        return statement->putData(piece.bytes, &piece.indicator) == KELDOR_OK ? 0 : error();
    }
    // Ends a dialogue that a taken piece left open, sending nothing, so
    // that the statement takes new bindings.
    void leaveDialogue() {
        if (PreparedStatementTesting::status(*statement) != PreparedStatement::STATUS_OTHER)
            statement->clearParamForReturn(KELDOR_OK);
    }

    const std::vector<Column> columns = everyColumnType();
    const std::vector<KELDOR_HostType> hostTypes = everyHostType();
    std::vector<int> keys;
    std::vector<int> sevens;
    std::vector<KELDOR_Length> waiting;
    inline static int nextKey = 1;
};

// What a NULL or DEFAULT piece after a taken first piece gets, by the
// rules of data at execution: a whole value takes no further piece
// (-10308), NULL and DEFAULT cannot stand for a LOB (-10322), any other
// value refuses them once data of it came (-10312).
int expectedAfterData(const Column& column, KELDOR_HostType h) {
    const TypeFamily family = column.facts->family;
    const bool lobColumn = family == TypeFamily::CharacterLOB || family == TypeFamily::BinaryLOB;
    const bool piecewiseColumn = lobColumn || family == TypeFamily::Character ||
                                 family == TypeFamily::Alphanumeric || family == TypeFamily::Binary;
    if (isLOBPieceHostType(h)) return -10322;
    if (!piecewiseColumn || !isPiecewiseHostType(h)) return -10308;
    return lobColumn ? -10322 : -10312;
}

// Every pair, one row and an array of two rows: after a taken piece, NULL
// and DEFAULT are refused with the error of their kind, and the dialogue
// ends with nothing sent.
TEST_F(DataAtExecutionPiecesTest, NullOrDefaultAfterATakenPieceIsRefused) {
    std::set<std::string> reached;  // pairs whose first piece was taken
    std::vector<std::string> wrong;
    clearLog();
    for (const size_t rows : {size_t(1), size_t(2)}) {
        for (const Column& column : columns) {
            prepareInsert(column);
            for (const KELDOR_HostType h : hostTypes) {
                if (!bindRows(h, rows)) continue;
                for (const KELDOR_Length nullOrDefault : {KELDOR_IND_NULL, KELDOR_IND_DEFAULT}) {
                    const std::string pair = column.name + " as " + std::to_string(int(h)) +
                                             (rows > 1 ? " in an array" : "") +
                                             (nullOrDefault == KELDOR_IND_NULL ? " NULL" : " DEFAULT");
                    if (!startDialogue()) return;
                    Piece first = firstPiece(h);
                    if (put(first) != 0) continue;
                    reached.insert(pair);
                    KELDOR_Length indicator = nullOrDefault;
                    const KELDOR_Retcode rc = statement->putData(nullptr, &indicator);
                    const int got = rc == KELDOR_OK ? 0 : error();
                    if (got != expectedAfterData(column, h) ||
                        PreparedStatementTesting::status(*statement) != PreparedStatement::STATUS_OTHER)
                        wrong.push_back(pair + ": " + std::to_string(got));
                    leaveDialogue();
                }
            }
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_EQ(0u, executes());
    // Each kind of refusal was reached, in one row and in an array.
    for (const char* pair : {"c_varchar1 as 2 NULL", "c_varbinary as 1 NULL", "c_nclob as 4 DEFAULT",
                             "c_blob as 22 NULL", "c_int as 10 in an array DEFAULT",
                             "c_varchar1 as 20 in an array DEFAULT", "c_clob as 23 in an array NULL"})
        EXPECT_TRUE(reached.count(pair)) << pair;
    EXPECT_TRUE(sqlite("SELECT k FROM daep").empty());
}

// A dialogue that ends without sending gives its request buffer back to the
// connection, and the next dialogue writes into the same buffer: a refused
// piece costs no packet-sized allocation.
TEST_F(DataAtExecutionPiecesTest, ADialogueThatSentNothingLeavesItsBufferToTheNext) {
    const Column& column =
        *std::find_if(columns.begin(), columns.end(), [](const Column& x) { return x.name == "c_varchar1"; });
    prepareInsert(column);
    ASSERT_TRUE(bindRows(KELDOR_HOSTTYPE_ASCII, 1)) << errorTexts();
    auto buffer = [&] {
        return static_cast<void*>(
            PreparedStatementTesting::requestPacket(PreparedStatementTesting::paramData(*statement)).getRawPacket());
    };
    ASSERT_TRUE(startDialogue());
    void* const first = buffer();
    ASSERT_NE(nullptr, first);
    Piece refused = firstPiece(KELDOR_HOSTTYPE_ASCII);
    refused.indicator = KELDOR_IND_NO_TOTAL;
    EXPECT_NE(0, put(refused));
    EXPECT_EQ(nullptr, buffer());
    EXPECT_EQ(first, KELDOR::ConnectionTesting::cachedPacket(connection).load());
    ASSERT_TRUE(startDialogue());
    EXPECT_EQ(first, buffer());
    EXPECT_EQ(nullptr, KELDOR::ConnectionTesting::cachedPacket(connection).load());
    leaveDialogue();
    EXPECT_EQ(0u, executes());
}

// Text, then NULL: the refusal leaves the row to a clean run of the same
// statement, which stores the text and the 7 bound after it. A LOB column refuses NULL even as the first piece, as its
// descriptor is in the row already.
TEST_F(DataAtExecutionPiecesTest, NullAfterTextLeavesTheRowToACleanRun) {
    const struct {
        const char* column;
        KELDOR_HostType hosttype;
        bool textFirst;  // "hello" before the NULL
        int error;
        const char* stored;  // the column's value after the clean run, quoted
    } cases[] = {
        {"c_varchar1", KELDOR_HOSTTYPE_ASCII, true, -10312, "'hello'"},
        {"c_varbinary", KELDOR_HOSTTYPE_BINARY, true, -10312, "X'68656C6C6F'"},
        {"c_nstring", KELDOR_HOSTTYPE_UCS2_SWAPPED, true, -10312, "'hello'"},
        {"c_clob", KELDOR_HOSTTYPE_ASCII, false, -10322, "'hello'"},
        {"c_blob", KELDOR_HOSTTYPE_BINARY, true, -10322, "X'68656C6C6F'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const Column& column =
            *std::find_if(columns.begin(), columns.end(), [&](const Column& x) { return x.name == c.column; });
        prepareInsert(column);
        ASSERT_TRUE(bindRows(c.hosttype, 1)) << errorTexts();
        const bool wide = c.hosttype == KELDOR_HOSTTYPE_UCS2_SWAPPED;
        const std::string hello = wide ? std::string("h\0e\0l\0l\0o\0", 10) : std::string("hello");
        auto putHello = [&] {
            KELDOR_Length n = KELDOR_Length(hello.size());
            return statement->putData(const_cast<char*>(hello.data()), &n);
        };
        clearLog();
        ASSERT_TRUE(startDialogue());
        if (c.textFirst) {
            ASSERT_EQ(KELDOR_OK, putHello()) << errorTexts();
        }
        KELDOR_Length null = KELDOR_IND_NULL;
        EXPECT_EQ(KELDOR_NOT_OK, statement->putData(nullptr, &null));
        EXPECT_EQ(c.error, error()) << errorTexts();
        short index = 0;
        void* data = nullptr;
        EXPECT_EQ(KELDOR_NOT_OK, statement->nextParameter(index, data));
        EXPECT_EQ(-10200, error());
        EXPECT_EQ(0u, executes());

        ASSERT_TRUE(startDialogue());
        ASSERT_EQ(KELDOR_OK, putHello()) << errorTexts();
        ASSERT_EQ(KELDOR_OK, statement->nextParameter(index, data)) << errorTexts();
        EXPECT_EQ((std::vector<std::vector<std::string>>{{c.stored, "7"}}),
                  sqlite("SELECT quote(" + column.name + "), seven FROM daep WHERE k = " + std::to_string(keys[0])));
    }
}

// The indicator values of a piece: every named constant of the public
// header and values from each range between and below them, and lengths.
struct IndicatorValues {
    std::vector<KELDOR_Length> noLength;  // neither a length nor NULL, DEFAULT or NTS
    std::vector<KELDOR_Length> lengths;
};

IndicatorValues everyIndicator() {
    std::set<KELDOR_Length> named;
    for (const auto& [name, value] : headerConstants("KELDOR_IND_")) named.insert(value);
    std::set<KELDOR_Length> values = named;
    for (auto it = named.begin(); std::next(it) != named.end(); ++it) {
        const KELDOR_Length below = *it, above = *std::next(it);
        if (above - below > 1) values.insert({below + 1, below + (above - below) / 2, above - 1});
    }
    const KELDOR_Length lowest = *named.begin();
    values.insert({lowest - 1, lowest * 2, LLONG_MIN});
    IndicatorValues out;
    for (const KELDOR_Length v : values)
        if (v != KELDOR_IND_NULL && v != KELDOR_IND_DEFAULT && v != KELDOR_IND_NTS) out.noLength.push_back(v);
    out.lengths = {0, 2};
    return out;
}

// Every indicator on every path: a piece whose indicator is no length is
// refused as KELDOR_IND_NO_TOTAL is, whatever the host type and column (a
// fixed-width host value, whose indicator is not read, is taken for both);
// a length is never refused as an indicator. A dated slice of the columns
// runs in the test command, every column in the complete run.
TEST_F(DataAtExecutionPiecesTest, EveryIndicatorOfAPieceIsRefusedAsNoTotalIs) {
    const IndicatorValues indicators = everyIndicator();
    // The header's list was read: the named values and the ranges around them.
    for (const KELDOR_Length v : {KELDOR_IND_DATA_AT_EXEC, KELDOR_IND_NO_TOTAL, KELDOR_IND_LOB_COPY,
                                  KELDOR_IND_DATA_AT_EXEC_OFFSET, KELDOR_IND_DATA_AT_EXEC_OFFSET - 1, -54LL, LLONG_MIN})
        EXPECT_NE(indicators.noLength.end(), std::find(indicators.noLength.begin(), indicators.noLength.end(), v)) << v;
    const keldor::test::SweepPlan plan("data_at_execution_indicators");
    const std::set<std::string> alwaysRun = {"c_varchar1", "c_varbinary", "c_int", "c_clob", "c_nclob", "c_blob"};
    std::vector<std::string> wrong;
    size_t refusedLOBPieces = 0;
    clearLog();
    for (const Column& column : columns) {
        if (!alwaysRun.count(column.name) && !plan.chosen(column.name, 0.2)) continue;
        prepareInsert(column);
        for (const KELDOR_HostType h : hostTypes) {
            if (!bindRows(h, 1)) continue;
            auto outcome = [&](KELDOR_Length indicator) {
                if (!startDialogue()) return -1;
                Piece piece = firstPiece(h);
                piece.indicator = indicator;
                const int got = put(piece);
                leaveDialogue();
                return got;
            };
            const std::string path = column.name + " as " + std::to_string(int(h));
            const int noTotal = outcome(KELDOR_IND_NO_TOTAL);
            for (const KELDOR_Length v : indicators.noLength) {
                const int got = outcome(v);
                if (got != noTotal) wrong.push_back(path + " " + std::to_string(v) + ": " + std::to_string(got));
                refusedLOBPieces += column.facts->isLOB() && got == -10307;
            }
            for (const KELDOR_Length v : indicators.lengths)
                if (outcome(v) == -10307) wrong.push_back(path + " length " + std::to_string(v));
        }
    }
    EXPECT_TRUE(wrong.empty()) << ::testing::PrintToString(wrong);
    EXPECT_GT(refusedLOBPieces, 0u);
    EXPECT_EQ(0u, executes());
}

// An indicator that is no length on the LOB path ends the dialogue: in the
// execute request, and in a write-LOB request once the execute was sent;
// nothing of the row is stored, and a clean run stores the value.
TEST_F(DataAtExecutionPiecesTest, AnIndicatorThatIsNoLengthEndsALOBValue) {
    const struct {
        const char* column;
        KELDOR_HostType hosttype;
        KELDOR_Length indicator;
        bool afterExecute;  // the refused piece follows pieces that outgrew the execute request
    } cases[] = {
        {"c_clob", KELDOR_HOSTTYPE_ASCII_CLOB, -200, false},
        {"c_blob", KELDOR_HOSTTYPE_BLOB, KELDOR_IND_DATA_AT_EXEC, false},
        {"c_nclob", KELDOR_HOSTTYPE_UTF8, KELDOR_IND_DATA_AT_EXEC_OFFSET, false},
        {"c_blob", KELDOR_HOSTTYPE_BLOB, -200, true},
        {"c_clob", KELDOR_HOSTTYPE_ASCII, KELDOR_IND_DATA_AT_EXEC, true},
    };
    const std::string chunk(65536, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.column) + " " + std::to_string(c.indicator));
        const Column& column =
            *std::find_if(columns.begin(), columns.end(), [&](const Column& x) { return x.name == c.column; });
        prepareInsert(column);
        ASSERT_TRUE(bindRows(c.hosttype, 1)) << errorTexts();
        clearLog();
        ASSERT_TRUE(startDialogue());
        using Descriptor = PreparedStatementTesting::Descriptor;
        Descriptor& d = PreparedStatementTesting::paramData(*statement);
        while (c.afterExecute && PreparedStatementTesting::dialogueStatus(d) == Descriptor::EXECUTE) {
            KELDOR_Length n = KELDOR_Length(chunk.size());
            ASSERT_EQ(KELDOR_OK, statement->putData(const_cast<char*>(chunk.data()), &n)) << errorTexts();
        }
        Piece piece = firstPiece(c.hosttype);
        piece.indicator = c.indicator;
        EXPECT_EQ(-10307, put(piece)) << errorTexts();
        short index = 0;
        void* data = nullptr;
        EXPECT_EQ(KELDOR_NOT_OK, statement->nextParameter(index, data));
        EXPECT_EQ(-10200, error());
        EXPECT_EQ(c.afterExecute ? 1u : 0u, executes());
        if (!c.afterExecute) {
            EXPECT_TRUE(sqlite("SELECT k FROM daep WHERE k = " + std::to_string(keys[0])).empty());
        }

        keys[0] = nextKey++;
        ASSERT_TRUE(startDialogue());
        piece = firstPiece(c.hosttype);
        EXPECT_EQ(0, put(piece)) << errorTexts();
        ASSERT_EQ(KELDOR_OK, statement->nextParameter(index, data)) << errorTexts();
        EXPECT_EQ((std::vector<std::vector<std::string>>{{"2"}}),
                  sqlite("SELECT length(" + column.name + ") FROM daep WHERE k = " + std::to_string(keys[0])));
    }
}

}  // namespace
