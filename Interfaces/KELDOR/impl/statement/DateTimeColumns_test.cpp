// The test server's date and time values read end to end: its table of
// marker values (NULL, empty and calendar edges of DATE, TIME, TIMESTAMP,
// DAYDATE, SECONDTIME, LONGDATE and SECONDDATE) executed through a
// statement and read through the result set into integers (the wire value
// itself), the ODBC structures and ISO text, with "EMPTYTIMESTAMPISNULL" on
// and off, compared with what Python's datetime and an integer Julian day
// number make of the seeded values (datetime_columns_oracle.py).
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <sstream>
#include <string>

#include "Interfaces/KELDOR/Conversion/Errors/OutputConversionException.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "tests/support/ColumnRead.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/TestEnvironment.hpp"

namespace {

using namespace KELDOR;
// Reads a table of date and time markers cell by cell into five host forms and compares the
// resulting text with the oracle's, line by line. The server seeds the table once for the suite;
// the test then makes two passes, each with its own connection, because the setting for empty
// timestamps belongs to the connection. Both sides must print rows, columns and host forms in the
// same order, as lines are matched by position and not by key.
constexpr const char* DateTimeColumnsUser = "DATETIMES";
constexpr const char* DateTimeColumnsPassword = "Secret-Dates-1";

// The host types read, by the oracle's names.
struct HostRead {
    const char* name;
    KELDOR_HostType type;
};
// The order is part of the comparison: the oracle must list the five forms of a cell in this
// sequence.
constexpr HostRead DateTimeHostReads[] = {{"int8", KELDOR_HOSTTYPE_INT8},
                                          {"date", KELDOR_HOSTTYPE_ODBCDATE},
                                          {"time", KELDOR_HOSTTYPE_ODBCTIME},
                                          {"timestamp", KELDOR_HOSTTYPE_ODBCTIMESTAMP},
                                          {"text", KELDOR_HOSTTYPE_UTF8}};

// One read of the current row in the oracle's notation: "null", "error", or
// the value (an integer, an ISO date, time or timestamp with nine fraction
// digits, or the text).
std::string readDateTimeCell(ResultSet& rs, int column, KELDOR_HostType host) {
    // Zeroed because the text case below reads up to the first zero byte; a text of up to 127
    // bytes then ends in the buffer even without a terminator from the conversion.
    unsigned char buffer[128] = {};
    KELDOR_Length indicator = 0;
    KELDOR_Retcode rc;
    try {
        rc = keldor::test::readColumnValue(rs, column, host, buffer, KELDOR_Length(sizeof buffer), indicator);
    } catch (const Conversion::OutputConversionException&) {
        return "error";
    }
    // Truncation counts as an error here, as nothing but KELDOR_OK passes.
    if (rc != KELDOR_OK) return "error";
    // Tested before the buffer is decoded: for NULL an untouched buffer would print as a zero
    // value such as 0000-00-00.
    if (indicator == KELDOR_IND_NULL) return "null";
    char text[64];
    switch (host) {
    case KELDOR_HOSTTYPE_INT8: {
        int64_t v;
        // Copied rather than cast, since a byte buffer need not be aligned for the target type;
        // the structures below are handled the same way.
        std::memcpy(&v, buffer, sizeof v);
        std::snprintf(text, sizeof text, "%" PRId64, v);
        return text;
    }
    case KELDOR_HOSTTYPE_ODBCDATE: {
        tagDATE_STRUCT d;
        std::memcpy(&d, buffer, sizeof d);
        std::snprintf(text, sizeof text, "%04d-%02u-%02u", int(d.year), unsigned(d.month), unsigned(d.day));
        return text;
    }
    case KELDOR_HOSTTYPE_ODBCTIME: {
        SQL_TIME_STRUCT t2;
        std::memcpy(&t2, buffer, sizeof t2);
        std::snprintf(text, sizeof text, "%02u:%02u:%02u", unsigned(t2.hour), unsigned(t2.minute),
                      unsigned(t2.second));
        return text;
    }
    case KELDOR_HOSTTYPE_ODBCTIMESTAMP: {
        SQL_TIMESTAMP_STRUCT ts;
        std::memcpy(&ts, buffer, sizeof ts);
        // The fraction counts nanoseconds, so nine padded digits are needed: 1000 prints as
        // .000001000.
        std::snprintf(text, sizeof text, "%04d-%02u-%02u %02u:%02u:%02u.%09u", int(ts.year), unsigned(ts.month),
                      unsigned(ts.day), unsigned(ts.hour), unsigned(ts.minute), unsigned(ts.second),
                      unsigned(ts.fraction));
        return text;
    }
    default:
        return std::string(reinterpret_cast<const char*>(buffer));
    }
}

class DateTimeColumns : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new keldor::test::LoopbackServer(1);
        keldor::test::addServerUser(*server, DateTimeColumnsUser, DateTimeColumnsPassword);
        // Seeded through the control channel before a client connects, so both passes read the
        // same rows.
        server->control("\"cmd\": \"seed_markers\", \"table\": \"MARKERS\"");
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    static keldor::test::LoopbackServer* server;
};

keldor::test::LoopbackServer* DateTimeColumns::server = nullptr;

TEST_F(DateTimeColumns, MarkerValuesIntoEveryHostFormAgainstDatetime) {
    ASSERT_TRUE(server->running());
    for (const bool emptyIsNull : {true, false}) {
        SCOPED_TRACE(emptyIsNull ? "EMPTYTIMESTAMPISNULL on" : "EMPTYTIMESTAMPISNULL off");
        keldor::test::ConnectingTestBed bed;
        ConnectProperties p(bed.runtime.global_allocator());
        p.setProperty("EMPTYTIMESTAMPISNULL", emptyIsNull ? "1" : "0", KELDOR_StringEncodingType::Ascii);
        const std::string host = "127.0.0.1:" + std::to_string(server->ports[0]);
        ASSERT_EQ(KELDOR_OK, bed.connection.connect(host.c_str(), -3, "KELDOR", -3, DateTimeColumnsUser, -3,
                                                    DateTimeColumnsPassword, -3, KELDOR_StringEncodingType::Ascii,
                                                    p, nullptr))
            << bed.errorText();
        Statement* st = bed.connection.createStatement();
        ASSERT_NE(nullptr, st);
        // The key is column 1 and the seven values are columns 2 to 8, so one row gives 7 * 5 = 35
        // lines.
        const std::string sql = "SELECT k, d, t, ts, dd, st, ld, sd FROM MARKERS ORDER BY k";
        ASSERT_EQ(KELDOR_OK, st->execute(sql.c_str(), -3, KELDOR_StringEncodingType::Ascii, true, false))
            << st->applicationCheckError().getErrorText();
        ResultSet* rs = st->getResultSet();
        ASSERT_NE(nullptr, rs);
        std::string got;
        // An error ends the loop like the end of the rows; the lines that are then missing fail
        // the comparison below.
        while (rs->next() == KELDOR_OK) {
            const std::string key = readDateTimeCell(*rs, 1, KELDOR_HOSTTYPE_INT8);
            for (int column = 2; column <= 8; ++column) {
                for (const HostRead& read : DateTimeHostReads) {
                    // A line reads key, column, form, value, as in "1 2 date null".
                    got += key + " " + std::to_string(column) + " " + read.name + " " +
                           readDateTimeCell(*rs, column, read.type) + "\n";
                }
            }
        }
        const std::string expected = keldor::test::runCommand(
            std::string(keldor::test::pythonPath()) + " " + keldor::test::sourceDir() +
            "/Interfaces/KELDOR/impl/statement/datetime_columns_oracle.py " + (emptyIsNull ? "1" : "0"));
        ASSERT_FALSE(expected.empty());
        std::istringstream want(expected), have(got);
        int line = 0;
        for (std::string w, h; std::getline(want, w);) {
            ++line;
            // When the client's lines run out, h is empty and the oracle's remaining lines are
            // reported as differences.
            std::getline(have, h);
            EXPECT_EQ(w, h) << "line " << line;
        }
        std::string rest;
        // The loop stops with the oracle's last line, so surplus lines of the client have to be
        // looked for separately.
        EXPECT_FALSE(std::getline(have, rest)) << "more reads than the oracle expects: " << rest;
        // Given back while the connection exists: bed ends with this pass.
        bed.connection.releaseStatement(st);
    }
}

}  // namespace
