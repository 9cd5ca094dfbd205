// The live round trip of every column type through the public handles and a
// prepared statement against the loopback test server: each edge value
// written from every host type it fits (bound column-wise, and row-wise
// against a Python ctypes row array), read back into every host type and
// judged by Python's decimal, datetime and codecs (tests/support/
// round_trip_oracle.py), with what SQLite stored read through sqlite3; then
// the same under the connect properties that change how values travel; and
// the days of the calendar switch, refused for every date type, and the
// Julian leap days before it, taken by every date type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RoundTripBed.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Environment.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_PreparedStatement.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/Hex.hpp"
#include "tests/support/KeldorTestRuntime.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/PythonRows.hpp"
#include "tests/support/ScratchDirectory.hpp"

namespace {

using namespace keldor::test::roundtrip;

// One row of the row-wise batch, laid out as the oracle's ctypes
// structure of the same fields: each value followed by its indicator.
struct RoundTripRow {
    std::int32_t k;
    KELDOR_Length kLength;
    std::int16_t small;
    KELDOR_Length smallLength;
    std::int64_t big;
    KELDOR_Length bigLength;
    double number;
    KELDOR_Length numberLength;
    char text[23];
    KELDOR_Length textLength;
    SQL_TIMESTAMP_STRUCT stamp;
    KELDOR_Length stampLength;
    std::uint8_t flag;
    KELDOR_Length flagLength;
};

// The oracle's rows, filled field by field (padding stays zero).
std::vector<RoundTripRow> roundTripRows() {
    std::vector<RoundTripRow> rows;
    for (const auto& v : oracle("row_values()")) {
        RoundTripRow row;
        std::memset(&row, 0, sizeof row);
        row.k = std::stoi(v.at(0));
        row.kLength = sizeof row.k;
        row.small = static_cast<std::int16_t>(std::stoi(v.at(1)));
        row.smallLength = sizeof row.small;
        row.big = std::stoll(v.at(2));
        row.bigLength = sizeof row.big;
        const std::uint64_t bits = std::stoull(v.at(3), nullptr, 16);
        std::memcpy(&row.number, &bits, sizeof row.number);
        row.numberLength = sizeof row.number;
        const std::string text = v.at(4) == "-" ? std::string() : fromHexText(v.at(4));
        std::memcpy(row.text, text.data(), std::min(text.size(), sizeof row.text));
        row.textLength = static_cast<KELDOR_Length>(text.size());
        row.stamp = SQL_TIMESTAMP_STRUCT{static_cast<short>(std::stoi(v.at(5))),
                                         static_cast<unsigned short>(std::stoi(v.at(6))),
                                         static_cast<unsigned short>(std::stoi(v.at(7))),
                                         static_cast<unsigned short>(std::stoi(v.at(8))),
                                         static_cast<unsigned short>(std::stoi(v.at(9))),
                                         static_cast<unsigned short>(std::stoi(v.at(10))),
                                         static_cast<unsigned int>(std::stoul(v.at(11)))};
        row.stampLength = sizeof row.stamp;
        row.flag = static_cast<std::uint8_t>(std::stoi(v.at(12)));
        row.flagLength = sizeof row.flag;
        rows.push_back(row);
    }
    return rows;
}

// The host forms a date is written from: a date structure, a timestamp
// structure at 12:34:56 and the ISO date text.
const KELDOR_HostType DateHosts[] = {KELDOR_HOSTTYPE_ODBCDATE, KELDOR_HOSTTYPE_ODBCTIMESTAMP, KELDOR_HOSTTYPE_ASCII};
constexpr int DateHostSeconds[] = {0, 12 * 3600 + 34 * 60 + 56, 0};

// Executes `insert` (INSERT ... VALUES (?, ?)) with `key` and the date
// year-month-day in host form `h` of DateHosts.
KELDOR_Retcode insertDate(KELDOR_PreparedStatement& insert, std::int32_t key, size_t h, int year, int month,
                          int day) {
    const auto y = static_cast<short>(year);
    const auto m = static_cast<unsigned short>(month);
    const auto d = static_cast<unsigned short>(day);
    SQL_DATE_STRUCT date{y, m, d};
    SQL_TIMESTAMP_STRUCT stamp{y, m, d, 12, 34, 56, 0};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    void* value = h == 0 ? static_cast<void*>(&date) : h == 1 ? static_cast<void*>(&stamp) : text;
    KELDOR_Length length = h == 0 ? sizeof date : h == 1 ? sizeof stamp : static_cast<KELDOR_Length>(std::strlen(text));
    KELDOR_Length keyLength = sizeof key;
    if (insert.bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false) != KELDOR_OK ||
        insert.bindParameter(2, DateHosts[h], value, &length, length, false) != KELDOR_OK)
        return KELDOR_NOT_OK;
    return insert.execute();
}

class RoundTripTest : public RoundTripBed {
protected:
    // Creates the table (k INTEGER, v `declared`) and prepares an INSERT of
    // both columns, which the caller releases.
    KELDOR_PreparedStatement* createKeyedTable(const std::string& table, const char* declared) {
        run("CREATE TABLE " + table + " (k INTEGER, v " + declared + ")");
        KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
        if (insert == nullptr) ADD_FAILURE() << connection->error().getErrorText();
        if (insert != nullptr) {
            EXPECT_EQ(KELDOR_OK,
                      insert->prepare(("INSERT INTO " + table + " VALUES (?, ?)").c_str()))
                << insert->error().getErrorText();
        }
        return insert;
    }
    // Executes SELECT k, v of the table in the order of k; the caller
    // releases the statement.
    KELDOR_PreparedStatement* selectByKey(const std::string& table) {
        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        if (query == nullptr) {
            ADD_FAILURE() << connection->error().getErrorText();
            return nullptr;
        }
        EXPECT_EQ(KELDOR_OK, query->prepare(("SELECT k, v FROM " + table + " ORDER BY k").c_str()))
            << query->error().getErrorText();
        EXPECT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
        return query;
    }
    // A fresh connection that asks for this data format.
    void connectAtFormat(const char* format) {
        environment.releaseConnection(connection);
        connection = environment.createConnection();
        ASSERT_NE(nullptr, connection);
        KELDOR_ConnectProperties properties;
        properties.setProperty("DATAFORMATSUPPORT", format);
        ASSERT_EQ(KELDOR_OK, connect(properties)) << connection->error().getErrorText();
    }

    // Reads every row of `table` through a prepared SELECT into every
    // reader host type and writes one line per read to `out`:
    // table key host rc length hex.
    void readBack(const ColumnCase& column, std::ostream& out) {
        SCOPED_TRACE(column.table);
        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        ASSERT_NE(nullptr, query) << connection->error().getErrorText();
        const std::string sql = "SELECT k, v FROM " + column.table + " WHERE k > ? ORDER BY k";
        ASSERT_EQ(KELDOR_OK, query->prepare(sql.c_str())) << query->error().getErrorText();
        std::int32_t from = 0;
        KELDOR_Length fromLength = sizeof from;
        ASSERT_EQ(KELDOR_OK, query->bindParameter(1, KELDOR_HOSTTYPE_INT4, &from, &fromLength,
                                                  sizeof from, false))
            << query->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        while (rows->next() == KELDOR_OK) {
            std::int32_t key = 0;
            KELDOR_Length keyLength = 0;
            ASSERT_EQ(KELDOR_OK,
                      rows->getObject(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false))
                << rows->error().getErrorText();
            for (KELDOR_HostType host : column.readers) {
                // Reading the key first starts each read of the value at its
                // beginning: reads of one column in a row go on piecewise.
                ASSERT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength,
                                                     sizeof key, false))
                    << rows->error().getErrorText();
                std::vector<unsigned char> buffer(ReadRoom, 0);
                KELDOR_Length length = -99;
                const KELDOR_Retcode rc = rows->getObject(2, host, buffer.data(), &length, ReadRoom, false);
                size_t bytes = fixedSize(host);
                if (bytes == 0) bytes = length < 0 ? 0 : static_cast<size_t>(std::min(length, ReadRoom));
                const std::string hex = keldor::test::toHex(buffer.data(), bytes);
                out << column.table << ' ' << key << ' ' << host << ' ' << rc << ' ' << length << ' '
                    << (hex.empty() ? "-" : hex) << '\n';
            }
        }
        connection->releaseStatement(query);
    }

    // Writes every table of `columns` from every host type, reads it all
    // back and returns the oracle's verdicts: the reads that went wrong
    // and the stored rows that went wrong.
    void roundTrip(const std::vector<ColumnCase>& columns, const std::string& dataFormat, Rows& wrongReads,
                   Rows& wrongStored) {
        const auto batches = writeBatches();
        for (const ColumnCase& column : columns) {
            run("CREATE TABLE " + column.table + " (k INTEGER, v " + column.declared + ")");
            auto found = batches.find(column.table);
            ASSERT_NE(found, batches.end()) << column.table;
            for (const auto& [host, batch] : found->second)
                insertColumnWise(column.table, static_cast<KELDOR_HostType>(host), batch);
        }
        ASSERT_EQ(KELDOR_OK, connection->commit()) << connection->error().getErrorText();
        keldor::test::ScratchDirectory scratch("keldor-roundtrip-");
        const std::string reads = scratch.path("reads.txt");
        keldor::test::ClassicOStringStream out;
        for (const ColumnCase& column : columns) readBack(column, out);
        std::ofstream(reads) << out.str();
        // Every row written is read into every reader host type.
        size_t expectedReads = 0;
        for (const ColumnCase& column : columns)
            for (const auto& written : batches.at(column.table))
                expectedReads += written.second.keys.size() * column.readers.size();
        const std::string lines = out.str();
        EXPECT_EQ(expectedReads, static_cast<size_t>(std::count(lines.begin(), lines.end(), '\n')));
        wrongReads = oracle("check('" + reads + "', " + dataFormat + ")");
        wrongStored = oracle("stored('" + server.database() + "')");
    }

};

std::string describe(const std::vector<std::string>& verdict) {
    return verdict.at(0) + " " + fromHexText(verdict.at(2)) + ": value '" + fromHexText(verdict.at(3)) +
           "' written from " + verdict.at(1) + ", read into " + verdict.at(4) + ": expected " +
           fromHexText(verdict.at(5)) + ", got " + fromHexText(verdict.at(6));
}

void expectEveryReadRight(const Rows& wrongReads) {
    for (const auto& verdict : wrongReads) ADD_FAILURE() << describe(verdict);
}

void expectStoredAsWritten(const Rows& wrongStored) {
    for (const auto& row : wrongStored)
        ADD_FAILURE() << "stored " << row.at(0) << " key " << row.at(1) << ": value " << fromHexText(row.at(2))
                      << ", SQLite holds " << fromHexText(row.at(3));
}

// The session settings under which the whole round trip runs: the library's
// defaults (no property given), then each data format version (which decides
// how BOOLEAN travels and which translators read dates and times) with the
// three metadata settings.
struct SessionCase {
    const char* name;
    bool givesProperties;
    const char* dataFormat;
    bool compatible;
    bool decfloatScale;
    bool cachedViews;
};

class RoundTripSession : public RoundTripTest, public ::testing::WithParamInterface<SessionCase> {};

// The type a metadata handle reports for a wire type code: with compatible
// metadata the newer types are reported as the older ones; parameters map
// NSTRING too.
int reportedType(int code, bool compatible, bool parameter) {
    if (!compatible) return code;
    switch (code) {
    case KELDOR_SQLTYPE_SHORTTEXT: case KELDOR_SQLTYPE_ALPHANUM: return KELDOR_SQLTYPE_NVARCHAR;
    case KELDOR_SQLTYPE_TEXT: case KELDOR_SQLTYPE_BINTEXT: return KELDOR_SQLTYPE_NCLOB;
    case KELDOR_SQLTYPE_LONGDATE: case KELDOR_SQLTYPE_SECONDDATE: return KELDOR_SQLTYPE_TIMESTAMP;
    case KELDOR_SQLTYPE_DAYDATE: return KELDOR_SQLTYPE_DATE;
    case KELDOR_SQLTYPE_SECONDTIME: return KELDOR_SQLTYPE_TIME;
    case KELDOR_SQLTYPE_NSTRING: return parameter ? KELDOR_SQLTYPE_NVARCHAR : code;
    default: return code;
    }
}

TEST_P(RoundTripSession, EveryTypeRoundTripsWithItsMetadata) {
    const SessionCase& session = GetParam();
    KELDOR_ConnectProperties properties;
    if (session.givesProperties) {
        properties.setProperty("DATAFORMATSUPPORT", session.dataFormat);
        properties.setProperty("COMPATIBLEMETADATA", session.compatible ? "1" : "0");
        properties.setProperty("REPORTDECFLOATSCALE", session.decfloatScale ? "1" : "0");
        properties.setProperty("CACHEDVIEWTS", session.cachedViews ? "1" : "0");
    }
    ASSERT_EQ(KELDOR_OK, connect(properties)) << connection->error().getErrorText();
    const std::vector<ColumnCase> columns = columnCases();
    Rows wrongReads, wrongStored;
    roundTrip(columns, session.dataFormat, wrongReads, wrongStored);
    expectEveryReadRight(wrongReads);
    expectStoredAsWritten(wrongStored);

    // Per table: the value column's wire code and its input parameter's.
    std::map<std::string, std::pair<int, int>> wireCodes;
    for (const auto& row : oracle("wire_codes(" + std::string(session.dataFormat) + ")"))
        wireCodes[row.at(0)] = {std::stoi(row.at(1)), std::stoi(row.at(2))};
    for (const ColumnCase& column : columns) {
        SCOPED_TRACE(column.table);
        const auto [code, parameterCode] = wireCodes.at(column.table);
        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        ASSERT_NE(nullptr, query) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, query->prepare(("SELECT k, v FROM " + column.table).c_str()))
            << query->error().getErrorText();
        KELDOR_ResultSetMetaData* result = query->getResultSetMetaData();
        ASSERT_NE(nullptr, result) << query->error().getErrorText();
        EXPECT_EQ(reportedType(code, session.compatible, false), result->getColumnType(2));
        // The test server offers no cached views, so no meta columns whatever the setting.
        EXPECT_EQ(KELDOR_SQLTYPE_UNKNOWN, result->getColumnType(-1));
        if (column.declared == "DECIMAL") {
            EXPECT_EQ(session.decfloatScale ? 32767 : 0, result->getScale(2)) << "a floating decimal's scale";
        } else if (column.declared == "DECIMAL(38,4)") {
            EXPECT_EQ(4, result->getScale(2));
        }
        connection->releaseStatement(query);

        KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
        ASSERT_NE(nullptr, insert) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK,
                  insert->prepare(("INSERT INTO " + column.table + " VALUES (?, ?)").c_str()))
            << insert->error().getErrorText();
        KELDOR_ParameterMetaData* parameters = insert->getParameterMetaData();
        ASSERT_NE(nullptr, parameters) << insert->error().getErrorText();
        EXPECT_EQ(reportedType(parameterCode, session.compatible, true), parameters->getParameterType(2));
        connection->releaseStatement(insert);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Sessions, RoundTripSession,
    ::testing::Values(SessionCase{"Defaults", false, DefaultDataFormat, false, false, true},
                      SessionCase{"Format1", true, "1", false, false, false},
                      SessionCase{"Format3Compatible", true, "3", true, true, true},
                      SessionCase{"Format4", true, "4", false, true, false},
                      SessionCase{"Format6Compatible", true, "6", true, false, true},
                      SessionCase{"Format7", true, "7", false, false, true}),
    [](const ::testing::TestParamInfo<SessionCase>& info) { return std::string(info.param.name); });

// The connect properties that change how one value is written or read:
// the compact date and time texts, the empty date and time values, the
// decimal separator of text input, and the blanks chopped from character
// (never binary) values. One value written as text, read back
// into a buffer of the given room.
struct SettingCase {
    const char* key;
    const char* value;
    const char* declared;
    KELDOR_HostType writeHost;
    const char* written;
    KELDOR_HostType readHost;
    KELDOR_Length room;
    bool terminate;
    KELDOR_Retcode rc;
    KELDOR_Length indicator;
    const char* readHex;  // the bytes read (hex), or nullptr for the text `readText`
    const char* readText;
    // The server refuses the text as the library sends it: the insert
    // fails with the server's error and nothing is read.
    bool refused = false;
};

std::string describe(const SettingCase& k) {
    return std::string(k.key) + "=" + k.value + ": " + k.declared + " '" + k.written + "' read into host type " +
           std::to_string(k.readHost) + " with room " + std::to_string(k.room);
}

TEST_F(RoundTripTest, ConnectPropertiesChangeHowOneValueTravels) {
    constexpr auto ASCII = KELDOR_HOSTTYPE_ASCII;
    constexpr auto UTF8 = KELDOR_HOSTTYPE_UTF8;
    constexpr auto BINARY = KELDOR_HOSTTYPE_BINARY;
    constexpr const char* Stamp = "2024-01-31 23:59:59.123";
    const SettingCase cases[] = {
        // The compact forms are chosen by the room: 8 date, 14 date and
        // time, 6 time, any other the whole compact form with nine fraction digits.
        {"QUIBTIMEFORMAT", "1", "TIMESTAMP", UTF8, Stamp, ASCII, 8, false, KELDOR_OK, 8, nullptr, "20240131"},
        {"QUIBTIMEFORMAT", "1", "TIMESTAMP", UTF8, Stamp, ASCII, 14, false, KELDOR_OK, 14, nullptr, "20240131235959"},
        {"QUIBTIMEFORMAT", "1", "TIMESTAMP", UTF8, Stamp, ASCII, 6, false, KELDOR_OK, 6, nullptr, "235959"},
        {"QUIBTIMEFORMAT", "1", "TIMESTAMP", UTF8, Stamp, ASCII, 30, false, KELDOR_OK, 23, nullptr,
         "20240131235959123000000"},
        {"QUIBTIMEFORMAT", "0", "TIMESTAMP", UTF8, Stamp, ASCII, 64, true, KELDOR_OK, 29, nullptr,
         "2024-01-31 23:59:59.123000000"},
        {"QUIBTIMEFORMAT", "1", "LONGDATE", UTF8, "2024-01-31 23:59:59.1234567", ASCII, 8, false, KELDOR_OK, 8,
         nullptr, "20240131"},
        {"QUIBTIMEFORMAT", "1", "TIME", UTF8, "14:30:05", ASCII, 6, false, KELDOR_OK, 6, nullptr, "143005"},
        {"QUIBTIMEFORMAT", "0", "TIME", UTF8, "14:30:05", ASCII, 64, true, KELDOR_OK, 8, nullptr, "14:30:05"},
        // The compact time or date and its terminator do not fit: refused
        // with the sizes the caller needs, nothing written.
        {"QUIBTIMEFORMAT", "1", "TIME", UTF8, "14:30:05", ASCII, 6, true, KELDOR_NOT_OK, -99, nullptr, ""},
        {"QUIBTIMEFORMAT", "1", "TIME", UTF8, "14:30:05", ASCII, 7, true, KELDOR_OK, 6, nullptr, "143005"},
        {"QUIBTIMEFORMAT", "1", "DATE", UTF8, "2024-01-31", ASCII, 8, true, KELDOR_NOT_OK, -99, nullptr, ""},
        {"QUIBTIMEFORMAT", "1", "DATE", UTF8, "2024-01-31", ASCII, 5, false, KELDOR_NOT_OK, -99, nullptr, ""},
        {"QUIBTIMEFORMAT", "1", "DATE", UTF8, "2024-01-31", ASCII, 9, true, KELDOR_OK, 8, nullptr, "20240131"},
        // A compact text is taken as compact whatever the setting.
        {"QUIBTIMEFORMAT", "0", "TIMESTAMP", ASCII, "20240131235959", ASCII, 64, true, KELDOR_OK, 29, nullptr,
         "2024-01-31 23:59:59.000000000"},
        // An all-zero compact timestamp is the empty date and time value:
        // NULL, or (with the setting off) an empty text and the substitute
        // structures of LONGDATE (fraction 999999900) and SECONDDATE.
        {"EMPTYTIMESTAMPISNULL", "1", "LONGDATE", ASCII, "00000000000000", ASCII, 64, true, KELDOR_OK, KELDOR_IND_NULL,
         nullptr, ""},
        {"EMPTYTIMESTAMPISNULL", "0", "LONGDATE", ASCII, "00000000000000", ASCII, 64, true, KELDOR_OK, 0, nullptr, ""},
        {"EMPTYTIMESTAMPISNULL", "0", "LONGDATE", ASCII, "00000000000000", KELDOR_HOSTTYPE_ODBCTIMESTAMP, 16, false,
         KELDOR_OK, 16, "01000c001f0012003b003b009cc99a3b", nullptr},
        {"EMPTYTIMESTAMPISNULL", "0", "SECONDDATE", ASCII, "00000000000000", KELDOR_HOSTTYPE_ODBCTIMESTAMP, 16, false,
         KELDOR_OK, 16, "01000c001f0012003b003b0000000000", nullptr},
        // The decimal separator of text input becomes '.'; output keeps '.'.
        {"DECIMALPOINTSEPARATOR", ",", "DECIMAL(38,4)", UTF8, "12345,5", UTF8, 64, true, KELDOR_OK, 10, nullptr,
         "12345.5000"},
        {"DECIMALPOINTSEPARATOR", ",", "DECIMAL", UTF8, "-0,25", UTF8, 64, true, KELDOR_OK, 5, nullptr, "-0.25"},
        {"DECIMALPOINTSEPARATOR", ".", "DECIMAL(38,4)", UTF8, "12345.5", UTF8, 64, true, KELDOR_OK, 10, nullptr,
         "12345.5000"},
        // INT text goes to the server whole, its separator written as '.',
        // for the server to convert: a fraction is refused there instead of
        // being cut off, and an exponent counts.
        {"DECIMALPOINTSEPARATOR", ",", "INT", UTF8, "42,9", UTF8, 64, true, KELDOR_OK, 0, nullptr, "", true},
        {"DECIMALPOINTSEPARATOR", ",", "INT", ASCII, "  42,9", UTF8, 64, true, KELDOR_OK, 0, nullptr, "", true},
        {"DECIMALPOINTSEPARATOR", ".", "INT", UTF8, "42.9", UTF8, 64, true, KELDOR_OK, 0, nullptr, "", true},
        {"DECIMALPOINTSEPARATOR", ".", "INT", ASCII, "  -42.5e1", UTF8, 64, true, KELDOR_OK, 4, nullptr, "-425"},
        {"DECIMALPOINTSEPARATOR", ".", "INT", ASCII, "  -42", UTF8, 64, true, KELDOR_OK, 3, nullptr, "-42"},
        // Trailing blanks go from character values only; a 0x20 byte of a
        // binary value is part of it, read raw or as hexadecimal.
        {"CHOPBLANKS", "1", "VARCHAR(8)", UTF8, "ab  ", UTF8, 16, false, KELDOR_OK, 2, nullptr, "ab"},
        {"CHOPBLANKS", "1", "NVARCHAR(8)", UTF8, "\xe2\x82\xac ", KELDOR_HOSTTYPE_UCS2_LE, 16, false, KELDOR_OK, 2,
         "ac20", nullptr},
        {"CHOPBLANKS", "1", "VARBINARY(8)", BINARY, "A  ", BINARY, 16, false, KELDOR_OK, 3, "412020", nullptr},
        {"CHOPBLANKS", "1", "VARBINARY(8)", BINARY, "A  ", ASCII, 16, false, KELDOR_OK, 6, nullptr, "412020"},
        {"CHOPBLANKS", "1", "BSTRING(8)", BINARY, "  ", BINARY, 16, false, KELDOR_OK, 2, "2020", nullptr},
        {"CHOPBLANKS", "1", "BINARY(3)", BINARY, "B  ", BINARY, 16, false, KELDOR_OK, 3, "422020", nullptr},
        {"CHOPBLANKS", "0", "VARCHAR(8)", UTF8, "ab  ", UTF8, 16, false, KELDOR_OK, 4, nullptr, "ab  "},
    };
    int table = 0;
    // One case; a failed ASSERT ends only its case.
    const auto check = [&](const SettingCase& k) {
        KELDOR_ConnectProperties properties;
        properties.setProperty(k.key, k.value);
        ASSERT_EQ(KELDOR_OK, connect(properties)) << connection->error().getErrorText();
        const std::string name = "rt_setting_" + std::to_string(++table);
        run("CREATE TABLE " + name + " (v " + std::string(k.declared) + ")");

        KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
        ASSERT_NE(nullptr, insert) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->prepare(("INSERT INTO " + name + " (v) VALUES (?)").c_str()))
            << insert->error().getErrorText();
        std::string written = k.written;
        KELDOR_Length writtenLength = static_cast<KELDOR_Length>(written.size());
        ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, k.writeHost, written.data(), &writtenLength,
                                                   writtenLength, false))
            << insert->error().getErrorText();
        if (k.refused) {
            EXPECT_NE(KELDOR_OK, insert->execute());
            const char* text = insert->error().getErrorText();
            EXPECT_NE(std::string(text != nullptr ? text : "").find("not an integer"), std::string::npos) << text;
            connection->releaseStatement(insert);
            return;
        }
        EXPECT_EQ(KELDOR_OK, insert->execute()) << insert->error().getErrorText();
        connection->releaseStatement(insert);

        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        ASSERT_NE(nullptr, query) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, query->prepare(("SELECT v FROM " + name).c_str()))
            << query->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
        // One guard byte behind the room shows a write past it.
        std::vector<unsigned char> buffer(static_cast<size_t>(k.room) + 1, 0xEE);
        KELDOR_Length indicator = -99;
        EXPECT_EQ(k.rc, rows->getObject(1, k.readHost, buffer.data(), &indicator, k.room, k.terminate))
            << rows->error().getErrorText();
        if (k.rc == KELDOR_NOT_OK) {
            // Only a buffer too short for a compact form is refused here.
            EXPECT_EQ(-10401, rows->error().getErrorCode());
            const char* text = rows->error().getErrorText();
            const std::string expected = "would truncate data (from " + std::string(k.declared) + " to ASCII, needed " +
                                         (std::string(k.declared) == "DATE" ? "8" : "6") + ", supplied " +
                                         std::to_string(k.room) + " bytes)";
            EXPECT_NE(std::string(text != nullptr ? text : "").find(expected), std::string::npos) << text;
        }
        EXPECT_EQ(k.indicator, indicator);
        EXPECT_EQ(0xEE, buffer.back()) << "wrote past the room";
        const size_t filled = static_cast<size_t>(std::clamp<KELDOR_Length>(indicator, 0, k.room));
        const std::string read(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(filled));
        if (k.readHex != nullptr) {
            EXPECT_EQ(k.readHex, keldor::test::toHex(read));
        } else {
            EXPECT_EQ(k.readText, read);
        }
        connection->releaseStatement(query);
    };
    for (const SettingCase& k : cases) {
        SCOPED_TRACE(describe(k));
        check(k);
        EXPECT_EQ(KELDOR_OK, connection->close()) << connection->error().getErrorText();
    }
}

// One-byte text given as terminated (indicator NTS, or the terminate flag
// and no indicator) with a buffer length of 0 is measured up to its zero
// byte, whatever the column: a LOB column stores what a VARCHAR column does.
// (CESU-8 is no parameter host type; its LOB pieces are measured by the
// same rule, see the write-LOB piece lengths.)
TEST_F(RoundTripTest, TerminatedTextWithoutABufferLengthGoesIntoLOBColumnsAsIntoVarchar) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    const struct {
        KELDOR_HostType host;
        const char* text;
    } encodings[] = {
        {KELDOR_HOSTTYPE_ASCII, "terminated text"},
        {KELDOR_HOSTTYPE_UTF8, "Gr\xc3\xbc\xc3\x9f" "e \xe2\x82\xac"},
    };
    const char* const columns[] = {"VARCHAR(40)", "CLOB", "NCLOB"};
    int table = 0;
    for (const auto& encoding : encodings) {
        for (const bool nts : {true, false}) {
            std::vector<std::string> stored;
            for (const char* declared : columns) {
                SCOPED_TRACE(std::string("host type ") + std::to_string(encoding.host) +
                             (nts ? ", indicator NTS" : ", terminate") + ", into " + declared);
                const std::string name = "rt_terminated_" + std::to_string(++table);
                KELDOR_PreparedStatement* insert = createKeyedTable(name, declared);
                ASSERT_NE(nullptr, insert);
                int key = 1;
                KELDOR_Length keyLength = sizeof key;
                std::string value = encoding.text;
                KELDOR_Length indicator = KELDOR_IND_NTS;
                ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key,
                                                           &keyLength, sizeof key, false))
                    << insert->error().getErrorText();
                ASSERT_EQ(KELDOR_OK, insert->bindParameter(2, encoding.host, value.data(),
                                                           nts ? &indicator : nullptr, 0, !nts))
                    << insert->error().getErrorText();
                EXPECT_EQ(KELDOR_OK, insert->execute()) << insert->error().getErrorText();
                connection->releaseStatement(insert);

                KELDOR_PreparedStatement* query = selectByKey(name);
                ASSERT_NE(nullptr, query);
                KELDOR_ResultSet* rows = query->getResultSet();
                ASSERT_NE(nullptr, rows) << query->error().getErrorText();
                std::string read = "<no row>";
                if (rows->next() == KELDOR_OK) {
                    char buffer[ReadRoom] = {};
                    KELDOR_Length length = 0;
                    EXPECT_EQ(KELDOR_OK, rows->getObject(2, KELDOR_HOSTTYPE_UTF8, buffer, &length, sizeof buffer,
                                                         false))
                        << rows->error().getErrorText();
                    read = length < 0 ? "<null>" : std::string(buffer, static_cast<size_t>(length));
                }
                connection->releaseStatement(query);
                stored.push_back(read);
            }
            SCOPED_TRACE(std::string("host type ") + std::to_string(encoding.host) +
                         (nts ? ", indicator NTS" : ", terminate"));
            ASSERT_EQ(3u, stored.size());
            EXPECT_NE("<no row>", stored[0]);
            EXPECT_EQ(stored[0], stored[1]) << "CLOB";
            EXPECT_EQ(stored[0], stored[2]) << "NCLOB";
        }
    }
}

// Two reads of one column in a row without another column between them:
// the second goes on where the first ended, behind the value's last
// character, and finds nothing left, whatever the widths of the value's
// characters.
TEST_F(RoundTripTest, ASecondReadOfTheSameColumnGoesOnBehindTheFirst) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    run("CREATE TABLE rt_twice (k INTEGER, a VARCHAR(10), n NVARCHAR(10), m NVARCHAR(10))");
    run("INSERT INTO rt_twice VALUES (1, 'abc', 'abc', 'Grüße')");
    const struct {
        int column;
        KELDOR_Retcode second;
    } cases[] = {{2, KELDOR_NO_DATA_FOUND}, {3, KELDOR_NO_DATA_FOUND}, {4, KELDOR_NO_DATA_FOUND}};
    KELDOR_PreparedStatement* query = connection->createPreparedStatement();
    ASSERT_NE(nullptr, query) << connection->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query->prepare("SELECT k, a, n, m FROM rt_twice"))
        << query->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
    KELDOR_ResultSet* rows = query->getResultSet();
    ASSERT_NE(nullptr, rows) << query->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
    const KELDOR_HostType hosts[] = {KELDOR_HOSTTYPE_ASCII, KELDOR_HOSTTYPE_UTF8, KELDOR_HOSTTYPE_UCS2};
    for (const auto& k : cases) {
        for (KELDOR_HostType first : hosts) {
            for (KELDOR_HostType second : hosts) {
                SCOPED_TRACE("column " + std::to_string(k.column) + ", host types " + std::to_string(first) +
                             " then " + std::to_string(second));
                char buffer[32] = {};
                KELDOR_Length length = 0;
                ASSERT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_ASCII, buffer, &length, sizeof buffer, false))
                    << "reading another column starts this one afresh";
                EXPECT_EQ(KELDOR_OK,
                          rows->getObject(k.column, first, buffer, &length, sizeof buffer, false))
                    << rows->error().getErrorText();
                length = -99;
                EXPECT_EQ(k.second, rows->getObject(k.column, second, buffer, &length, sizeof buffer, false));
                EXPECT_EQ(k.second == KELDOR_OK ? 0 : -99, length);
            }
        }
    }
    connection->releaseStatement(query);
}

// Number texts with more digits than a decimal or an ODBC numeric holds,
// read from a VARCHAR column into the numeric host types and from a VARCHAR
// output parameter into the ODBC numeric structure: the value of the digits
// that fit, the others cut off, as Python's decimal cuts them (and a
// decimal64 rounds that value to its 16 digits without report).
TEST_F(RoundTripTest, LongNumberTextsReadAsTheDigitsThatFit) {
    const Rows reads = keldor::test::pythonRows("Interfaces/KELDOR/Conversion", "string_numeric_cases",
                                                "long_text_reads()");
    ASSERT_FALSE(reads.empty());
    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    run("CREATE TABLE rt_number_texts (k INTEGER, v VARCHAR(60))");
    std::map<std::string, int> keys;
    for (const auto& read : reads) {
        const std::string text = fromHexText(read.at(0));
        if (keys.count(text) != 0) continue;
        keys[text] = int(keys.size()) + 1;
        run("INSERT INTO rt_number_texts VALUES (" + std::to_string(keys[text]) + ", '" + text + "')");
    }
    for (const auto& read : reads) {
        const std::string text = fromHexText(read.at(0));
        SCOPED_TRACE("'" + text + "' into host type " + read.at(1));
        const auto host = static_cast<KELDOR_HostType>(std::stoi(read.at(1)));
        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        ASSERT_NE(nullptr, query) << connection->error().getErrorText();
        const std::string select = "SELECT v FROM rt_number_texts WHERE k = " + std::to_string(keys.at(text));
        ASSERT_EQ(KELDOR_OK, query->prepare(select.c_str())) << query->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
        const std::string expected = read.at(2);
        const KELDOR_Length size = KELDOR_Length(expected.size() / 2);
        unsigned char value[32] = {};
        KELDOR_Length length = -99;
        EXPECT_EQ(KELDOR_OK, rows->getObject(1, host, value, &length, size, false)) << rows->error().getErrorText();
        EXPECT_EQ(expected, keldor::test::toHex(value, std::size_t(size)));
        EXPECT_EQ(size, length);
        connection->releaseStatement(query);
        if (host != KELDOR_HOSTTYPE_ODBCNUMERIC) continue;

        // The INOUT parameter comes back as it was sent.
        KELDOR_PreparedStatement* call = connection->createPreparedStatement();
        ASSERT_NE(nullptr, call) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, call->prepare("CALL echo_varchar(?, ?, ?)"))
            << call->error().getErrorText();
        char in[] = "x";
        char out[256];
        std::string inout = text;
        inout.resize(100);
        KELDOR_Length inLength = 1, outLength = 0, inoutLength = KELDOR_Length(text.size());
        ASSERT_EQ(KELDOR_OK, call->bindParameter(1, KELDOR_HOSTTYPE_ASCII, in, &inLength, 1, false))
            << call->error().getErrorText();
        ASSERT_EQ(KELDOR_OK,
                  call->bindParameter(2, KELDOR_HOSTTYPE_ASCII, out, &outLength, sizeof out, false))
            << call->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, call->bindParameter(3, KELDOR_HOSTTYPE_ASCII, inout.data(),
                                                 &inoutLength, 100, false))
            << call->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, call->execute()) << call->error().getErrorText();
        std::memset(value, 0, sizeof value);
        length = -99;
        EXPECT_EQ(KELDOR_OK, call->getObject(3, host, value, &length, size, false)) << call->error().getErrorText();
        EXPECT_EQ(expected, keldor::test::toHex(value, std::size_t(size)));
        EXPECT_EQ(size, length);
        connection->releaseStatement(call);
    }
}

// A DECIMAL(38,0) value of 38 significant digits: a row-slot digit array
// carries them all, a classic value the 34 of decimal128. The second row's
// text is too long for a row slot, so a reply holding it goes classic: with
// 32 rows a fetch both rows come classic, with one row a fetch the first
// comes as a row slot. Each reads as its layout carries it, as text and as
// an ODBC numeric structure.
TEST_F(RoundTripTest, ADecimalReadsEveryDigitItsLayoutCarries) {
    constexpr const char* Exact = "35446076148495313506326224735372131715";
    const Rows carried = keldor::test::pythonRows("Encoding", "decimal_oracle", "as_carried('" + std::string(Exact) + "')");
    ASSERT_EQ(2u, carried.size());
    const std::string& exact = carried[0].at(0);
    const std::string& decimal128 = carried[1].at(0);
    ASSERT_NE(exact, decimal128);
    const struct {
        bool rowSlot;
        int fetchSize;
        const std::string& first;
    } cases[] = {{false, 1, decimal128}, {false, 32, decimal128}, {true, 1, exact}, {true, 32, decimal128}};
    int table = 0;
    const auto check = [&](bool rowSlot, int fetchSize, const std::string& first) {
        KELDOR_ConnectProperties properties;
        if (rowSlot) properties.setProperty("ROWSLOTIMAGERESULT", "TRUE");
        ASSERT_EQ(KELDOR_OK, connect(properties)) << connection->error().getErrorText();
        const std::string name = "rt_widest_" + std::to_string(++table);
        run("CREATE TABLE " + name + " (k INTEGER, v DECIMAL(38,0), t VARCHAR(20000))");
        run("INSERT INTO " + name + " VALUES (1, '" + exact + "', 'x')");
        run("INSERT INTO " + name + " VALUES (2, '7', '" + std::string(20000, 'y') + "')");
        // The server sends the execute reply's rows unasked; the result set
        // asks for the others.
        server.control("\"cmd\": \"set\", \"fetch_size\": " + std::to_string(fetchSize));
        KELDOR_Statement* query = connection->createStatement();
        ASSERT_NE(nullptr, query) << connection->error().getErrorText();
        query->setResultSetFetchSize(fetchSize);
        ASSERT_EQ(KELDOR_OK, query->execute(("SELECT v, t FROM " + name + " ORDER BY k").c_str()))
            << query->error().getErrorText();
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
        char text[64] = {};
        KELDOR_Length length = -99;
        EXPECT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_ASCII, text, &length, sizeof text, true))
            << rows->error().getErrorText();
        EXPECT_EQ(first, text);
        SQL_NUMERIC_STRUCT numeric{};
        EXPECT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_ODBCNUMERIC, &numeric, &length, sizeof numeric, false))
            << rows->error().getErrorText();
        unsigned __int128 magnitude = 0;
        for (int i = 15; i >= 0; --i) magnitude = (magnitude << 8) | numeric.val[i];
        unsigned __int128 expected = 0;
        for (char c : first) expected = expected * 10 + static_cast<unsigned>(c - '0');
        EXPECT_TRUE(magnitude == expected && numeric.scale == 0 && numeric.sign == 1);
        ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
        EXPECT_EQ(KELDOR_OK,
                  rows->getObject(1, KELDOR_HOSTTYPE_ASCII, text, &length, sizeof text, true))
            << rows->error().getErrorText();
        EXPECT_STREQ("7", text);
        EXPECT_EQ(KELDOR_NO_DATA_FOUND, rows->next());
        connection->releaseStatement(query);
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(std::string(k.rowSlot ? "row-slot" : "classic") + " results, " + std::to_string(k.fetchSize) +
                     " rows a fetch");
        check(k.rowSlot, k.fetchSize, k.first);
        EXPECT_EQ(KELDOR_OK, connection->close()) << connection->error().getErrorText();
    }
}

// A DECIMAL read into DOUBLE and REAL follows one rule in the classic and
// the row-slot layout: the nearest value, a subnormal one included, and a
// numeric overflow for a value that does not fit (one that would become
// zero or infinite).
TEST_F(RoundTripTest, ADecimalReadsIntoFloatingPointAlikeInEveryLayout) {
    const struct {
        const char* text;
        KELDOR_Retcode doubleResult;
        double doubleValue;
        KELDOR_Retcode floatResult;
        float floatValue;
    } values[] = {{"0.1", KELDOR_OK, 0.1, KELDOR_OK, 0.1f},
                  {"-0", KELDOR_OK, 0.0, KELDOR_OK, 0.0f},
                  {"4.9406564584124654E-324", KELDOR_OK, 4.9406564584124654e-324, KELDOR_OVERFLOW, 0},
                  {"1E-400", KELDOR_OVERFLOW, 0, KELDOR_OVERFLOW, 0},
                  {"-1E+400", KELDOR_OVERFLOW, 0, KELDOR_OVERFLOW, 0},
                  {"3.5E+38", KELDOR_OK, 3.5e38, KELDOR_OVERFLOW, 0}};
    for (bool rowSlot : {false, true}) {
        SCOPED_TRACE(rowSlot ? "row-slot results" : "classic results");
        KELDOR_ConnectProperties properties;
        if (rowSlot) properties.setProperty("ROWSLOTIMAGERESULT", "TRUE");
        ASSERT_EQ(KELDOR_OK, connect(properties)) << connection->error().getErrorText();
        const std::string table = rowSlot ? "rt_floating_slot" : "rt_floating";
        run("CREATE TABLE " + table + " (k INTEGER, v DECIMAL)");
        for (size_t i = 0; i < std::size(values); ++i)
            run("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", '" + values[i].text + "')");
        KELDOR_PreparedStatement* query = selectByKey(table);
        ASSERT_NE(nullptr, query);
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        for (const auto& v : values) {
            SCOPED_TRACE(v.text);
            ASSERT_EQ(KELDOR_OK, rows->next()) << rows->error().getErrorText();
            double d = -1;
            float f = -1;
            KELDOR_Length length = 0;
            EXPECT_EQ(v.doubleResult, rows->getObject(2, KELDOR_HOSTTYPE_DOUBLE, &d, &length, sizeof d, false));
            if (v.doubleResult == KELDOR_OK) {
                EXPECT_EQ(0, std::memcmp(&v.doubleValue, &d, sizeof d)) << d;
            } else {
                EXPECT_EQ(-10811, rows->error().getErrorCode());
            }
            EXPECT_EQ(v.floatResult, rows->getObject(2, KELDOR_HOSTTYPE_FLOAT, &f, &length, sizeof f, false));
            if (v.floatResult == KELDOR_OK) {
                EXPECT_EQ(0, std::memcmp(&v.floatValue, &f, sizeof f)) << f;
            }
        }
        connection->releaseStatement(query);
        EXPECT_EQ(KELDOR_OK, connection->close()) << connection->error().getErrorText();
    }
}

// Host types that are read into but never written from: a parameter bound
// with one fails at execution with the host type's display name.
TEST_F(RoundTripTest, OutputOnlyHostTypesAreRefusedForParameters) {
    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    run("CREATE TABLE rt_refused (v NVARCHAR(10))");
    const struct {
        KELDOR_HostType host;
        const char* name;
    } cases[] = {{KELDOR_HOSTTYPE_RAWHEX, "RAW HEX"},
                 {KELDOR_HOSTTYPE_UTF16_BE, "UTF16 (BE)"},
                 {KELDOR_HOSTTYPE_UTF16_LE, "UTF16 (LE)"},
                 {KELDOR_HOSTTYPE_CESU8, "CESU8"}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
        ASSERT_NE(nullptr, insert) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, insert->prepare("INSERT INTO rt_refused VALUES (?)"))
            << insert->error().getErrorText();
        char text[] = "abc";
        KELDOR_Length length = 3;
        ASSERT_EQ(KELDOR_OK, insert->bindParameter(1, k.host, text, &length, length, false))
            << insert->error().getErrorText();
        EXPECT_EQ(KELDOR_NOT_OK, insert->execute());
        EXPECT_EQ(-10301, insert->error().getErrorCode());
        EXPECT_EQ("Invalid host type (" + std::string(k.name) + ") for parameter (1)",
                  std::string(insert->error().getErrorText()));
        connection->releaseStatement(insert);
    }
}

TEST_F(RoundTripTest, ARowWiseBatchIsLaidOutAsCtypesLaysItOut) {
    std::vector<RoundTripRow> rows = roundTripRows();
    ASSERT_EQ(3u, rows.size());
    const Rows layout = oracle("row_layout()");
    ASSERT_EQ(1u, layout.size());
    const std::vector<size_t> ours = {sizeof(RoundTripRow),
                                      offsetof(RoundTripRow, k), offsetof(RoundTripRow, kLength),
                                      offsetof(RoundTripRow, small), offsetof(RoundTripRow, smallLength),
                                      offsetof(RoundTripRow, big), offsetof(RoundTripRow, bigLength),
                                      offsetof(RoundTripRow, number), offsetof(RoundTripRow, numberLength),
                                      offsetof(RoundTripRow, text), offsetof(RoundTripRow, textLength),
                                      offsetof(RoundTripRow, stamp), offsetof(RoundTripRow, stampLength),
                                      offsetof(RoundTripRow, flag), offsetof(RoundTripRow, flagLength)};
    std::vector<size_t> theirs;
    for (const std::string& field : layout[0]) theirs.push_back(std::stoul(field));
    EXPECT_EQ(theirs, ours) << "size and field offsets";
    const Rows array = oracle("row_array()");
    ASSERT_EQ(1u, array.size());
    EXPECT_EQ(array[0].at(0), keldor::test::toHex(rows.data(), rows.size() * sizeof(RoundTripRow)))
        << "the bytes of the row array";

    ASSERT_EQ(KELDOR_OK, connect()) << connection->error().getErrorText();
    run("CREATE TABLE rt_rows (k INTEGER, small SMALLINT, big BIGINT, number DOUBLE, text VARCHAR(23), "
        "stamp LONGDATE, flag BOOLEAN)");
    KELDOR_PreparedStatement* insert = connection->createPreparedStatement();
    ASSERT_NE(nullptr, insert) << connection->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->prepare("INSERT INTO rt_rows VALUES (?, ?, ?, ?, ?, ?, ?)"))
        << insert->error().getErrorText();
    RoundTripRow& first = rows[0];
    const struct {
        KELDOR_HostType host;
        void* value;
        KELDOR_Length* length;
        KELDOR_Length size;
    } columns[] = {
        {KELDOR_HOSTTYPE_INT4, &first.k, &first.kLength, sizeof first.k},
        {KELDOR_HOSTTYPE_INT2, &first.small, &first.smallLength, sizeof first.small},
        {KELDOR_HOSTTYPE_INT8, &first.big, &first.bigLength, sizeof first.big},
        {KELDOR_HOSTTYPE_DOUBLE, &first.number, &first.numberLength, sizeof first.number},
        {KELDOR_HOSTTYPE_ASCII, first.text, &first.textLength, sizeof first.text},
        {KELDOR_HOSTTYPE_ODBCTIMESTAMP, &first.stamp, &first.stampLength, sizeof first.stamp},
        {KELDOR_HOSTTYPE_UINT1, &first.flag, &first.flagLength, sizeof first.flag},
    };
    ASSERT_EQ(KELDOR_OK, insert->setBindingType(sizeof(RoundTripRow)))
        << insert->error().getErrorText();
    unsigned index = 1;
    for (const auto& column : columns)
        ASSERT_EQ(KELDOR_OK, insert->bindParameter(index++, column.host, column.value,
                                                   column.length, column.size, false))
            << insert->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->setBatchSize(static_cast<KELDOR_Length>(rows.size())))
        << insert->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, insert->execute()) << insert->error().getErrorText();
    EXPECT_EQ(static_cast<KELDOR_Length>(rows.size()), insert->getRowsAffected());
    connection->releaseStatement(insert);
    ASSERT_EQ(KELDOR_OK, connection->commit()) << connection->error().getErrorText();
    EXPECT_EQ(Rows{}, oracle("stored_rows('" + server.database() + "')")) << "rows SQLite holds that differ";

    // Read back into a row of the same layout, compared byte for byte.
    KELDOR_PreparedStatement* query = connection->createPreparedStatement();
    ASSERT_NE(nullptr, query) << connection->error().getErrorText();
    ASSERT_EQ(
        KELDOR_OK,
        query->prepare("SELECT k, small, big, number, text, stamp, flag FROM rt_rows ORDER BY k"))
        << query->error().getErrorText();
    ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
    KELDOR_ResultSet* result = query->getResultSet();
    ASSERT_NE(nullptr, result) << query->error().getErrorText();
    // The same field of another row: the bindings point into the first row.
    const auto fieldOf = [&first](RoundTripRow& row, const void* field) {
        return reinterpret_cast<char*>(&row) + (static_cast<const char*>(field) - reinterpret_cast<char*>(&first));
    };
    for (const RoundTripRow& expected : rows) {
        ASSERT_EQ(KELDOR_OK, result->next()) << result->error().getErrorText();
        RoundTripRow got;
        std::memset(&got, 0, sizeof got);
        int column = 1;
        for (const auto& c : columns) {
            EXPECT_EQ(KELDOR_OK, result->getObject(column, c.host, fieldOf(got, c.value),
                                                   reinterpret_cast<KELDOR_Length*>(fieldOf(got, c.length)), c.size,
                                                   false))
                << "column " << column << ": " << result->error().getErrorText();
            ++column;
        }
        EXPECT_EQ(keldor::test::toHex(&expected, sizeof expected), keldor::test::toHex(&got, sizeof got))
            << "row " << expected.k << " read back, values and indicators";
    }
    EXPECT_EQ(KELDOR_NO_DATA_FOUND, result->next());
    connection->releaseStatement(query);
}

// The days 1582-10-05 to 1582-10-14, which the server's day numbers skip, at
// every data format: refused at the write for every date type from a date
// structure, a timestamp structure and a text, with the error of the field
// the value would go out as (-10411 a date, -10413 a timestamp), and not
// stored. 1582-10-04 and 1582-10-15 read back as written.
TEST_F(RoundTripTest, TheDaysTheServerSkipsAreRefusedForEveryDateTypeAtEveryFormat) {
    const struct {
        const char* declared;
        int dateError;       // from SQL_DATE_STRUCT
        int timestampError;  // from SQL_TIMESTAMP_STRUCT
        int textError;       // from ASCII "1582-10-DD"
    } types[] = {{"DATE", -10411, -10413, -10411},
                 {"DAYDATE", -10411, -10411, -10411},
                 {"TIMESTAMP", -10411, -10413, -10413},
                 {"SECONDDATE", -10411, -10413, -10413},
                 {"LONGDATE", -10411, -10413, -10413}};
    for (const char* format : {"1", "2", "3", "4", "6", "7"}) {
        connectAtFormat(format);
        for (const auto& type : types) {
            SCOPED_TRACE(std::string(type.declared) + " at data format " + format);
            const std::string table = "rt_skipped_" + std::string(type.declared) + "_" + format;
            KELDOR_PreparedStatement* insert = createKeyedTable(table, type.declared);
            ASSERT_NE(nullptr, insert);
            for (int day : {4, 5, 10, 14, 15}) {
                for (size_t h = 0; h < std::size(DateHosts); ++h) {
                    const KELDOR_Retcode rc =
                        insertDate(*insert, 10 * day + static_cast<std::int32_t>(h), h, 1582, 10, day);
                    if (day == 4 || day == 15) {
                        EXPECT_EQ(KELDOR_OK, rc) << "day " << day << " from host type " << DateHosts[h] << ": "
                                                 << insert->error().getErrorText();
                    } else {
                        const int error = h == 0 ? type.dateError : h == 1 ? type.timestampError : type.textError;
                        EXPECT_EQ(KELDOR_NOT_OK, rc) << "day " << day << " from host type " << DateHosts[h];
                        EXPECT_EQ(error, insert->error().getErrorCode()) << "day " << day << " from host type "
                                                                         << DateHosts[h];
                    }
                }
            }
            connection->releaseStatement(insert);
            ASSERT_EQ(KELDOR_OK, connection->commit()) << connection->error().getErrorText();

            KELDOR_PreparedStatement* query = selectByKey(table);
            ASSERT_NE(nullptr, query);
            KELDOR_ResultSet* rows = query->getResultSet();
            ASSERT_NE(nullptr, rows) << query->error().getErrorText();
            std::vector<std::string> read;
            while (rows->next() == KELDOR_OK) {
                std::int32_t key = 0;
                SQL_DATE_STRUCT date{};
                KELDOR_Length length = 0;
                ASSERT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_INT4, &key, &length,
                                                     sizeof key, false))
                    << rows->error().getErrorText();
                ASSERT_EQ(KELDOR_OK, rows->getObject(2, KELDOR_HOSTTYPE_ODBCDATE, &date, &length, sizeof date, false))
                    << rows->error().getErrorText();
                read.push_back(std::to_string(key) + ": " + std::to_string(date.year) + "-" +
                               std::to_string(date.month) + "-" + std::to_string(date.day));
            }
            EXPECT_EQ((std::vector<std::string>{"40: 1582-10-4", "41: 1582-10-4", "42: 1582-10-4", "150: 1582-10-15",
                                                "151: 1582-10-15", "152: 1582-10-15"}),
                      read);
            connection->releaseStatement(query);
        }
    }
}

// Julian leap days, which the server's calendar has up to 1582-10-04, at
// every data format: every date type takes 0100-02-29, 1500-02-29 (neither
// a Gregorian leap day) and 1580-02-29 from a date structure, a timestamp
// structure and a text, and reads each back as written. Where the column
// travels as a count of days, seconds or ticks, the count is the Julian
// calendar's, computed here apart from the library and the server.
TEST_F(RoundTripTest, JulianLeapDaysAreWrittenAndReadBackByEveryDateType) {
    // Days from 0001-01-01 to a date of the Julian calendar, through its
    // Julian day number (integer divisions cut toward zero).
    auto julianDays = [](long long y, long long m, long long d) {
        return 367 * y - 7 * (y + 5001 + (m - 9) / 7) / 4 + 275 * m / 9 + d + 1729777 - 1721424;
    };
    const struct {
        const char* declared;
        bool keepsTime;
    } types[] = {{"DATE", false}, {"DAYDATE", false}, {"TIMESTAMP", true}, {"SECONDDATE", true}, {"LONGDATE", true}};
    const int years[] = {100, 1500, 1580};
    for (const char* format : {"1", "2", "3", "4", "6", "7"}) {
        connectAtFormat(format);
        for (const auto& type : types) {
            SCOPED_TRACE(std::string(type.declared) + " at data format " + format);
            const std::string table = "rt_julian_" + std::string(type.declared) + "_" + format;
            KELDOR_PreparedStatement* insert = createKeyedTable(table, type.declared);
            ASSERT_NE(nullptr, insert);
            for (size_t y = 0; y < std::size(years); ++y)
                for (size_t h = 0; h < std::size(DateHosts); ++h)
                    EXPECT_EQ(KELDOR_OK, insertDate(*insert, static_cast<std::int32_t>(10 * y + h), h, years[y], 2, 29))
                        << years[y] << "-02-29 from host type " << DateHosts[h] << ": " << insert->error().getErrorText();
            connection->releaseStatement(insert);
            ASSERT_EQ(KELDOR_OK, connection->commit()) << connection->error().getErrorText();

            KELDOR_PreparedStatement* query = selectByKey(table);
            ASSERT_NE(nullptr, query);
            const int code = query->getResultSetMetaData()->getColumnType(2);
            KELDOR_ResultSet* rows = query->getResultSet();
            ASSERT_NE(nullptr, rows) << query->error().getErrorText();
            int count = 0;
            for (; rows->next() == KELDOR_OK; ++count) {
                std::int32_t key = 0;
                KELDOR_Length length = 0;
                ASSERT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_INT4, &key, &length,
                                                     sizeof key, false))
                    << rows->error().getErrorText();
                const int year = years[key / 10];
                const int seconds = type.keepsTime ? DateHostSeconds[key % 10] : 0;
                SCOPED_TRACE(std::to_string(year) + "-02-29 from host type " + std::to_string(DateHosts[key % 10]));
                SQL_TIMESTAMP_STRUCT stamp{};
                ASSERT_EQ(KELDOR_OK, rows->getObject(2, KELDOR_HOSTTYPE_ODBCTIMESTAMP, &stamp, &length, sizeof stamp,
                                                     false))
                    << rows->error().getErrorText();
                EXPECT_EQ(year, stamp.year);
                EXPECT_EQ(2, stamp.month);
                EXPECT_EQ(29, stamp.day);
                EXPECT_EQ(seconds, (stamp.hour * 60 + stamp.minute) * 60 + stamp.second);
                const long long days = julianDays(year, 2, 29);
                long long expected = 0;
                if (code == KELDOR_SQLTYPE_DAYDATE) expected = days + 1;
                else if (code == KELDOR_SQLTYPE_SECONDDATE) expected = days * 86400 + seconds + 1;
                else if (code == KELDOR_SQLTYPE_LONGDATE) expected = (days * 86400 + seconds) * 10000000 + 1;
                else continue;  // DATE and TIMESTAMP bytes carry the fields themselves
                std::int64_t wireValue = 0;
                ASSERT_EQ(KELDOR_OK,
                          rows->getObject(2, KELDOR_HOSTTYPE_INT8, &wireValue, &length, sizeof wireValue, false))
                    << rows->error().getErrorText();
                EXPECT_EQ(expected, wireValue) << "as type " << code;
            }
            EXPECT_EQ(static_cast<int>(std::size(years) * std::size(DateHosts)), count);
            connection->releaseStatement(query);
        }
    }
}

}  // namespace
