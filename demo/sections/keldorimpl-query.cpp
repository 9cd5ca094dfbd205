// Demo: a query end to end against a running server: connect, create and
// fill a table, execute a query directly through a statement and print its
// rows, each value read into text through the result set's conversion.
// The server comes from KELDOR_DEMO_SERVER (host:port), KELDOR_DEMO_USER and
// KELDOR_DEMO_PASSWORD; without them the section says so and ends.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "DemoSection.hpp"
#include "Interfaces/KELDOR/Conversion/DataConversion.hpp"
#include "Interfaces/KELDOR/impl/clientruntime/ClientRuntime.hpp"
#include "Interfaces/KELDOR/impl/properties/ConnectProperties.hpp"
#include "Interfaces/KELDOR/impl/connection/Connection.hpp"
#include "Interfaces/KELDOR/impl/environment/Environment.hpp"
#include "Interfaces/KELDOR/impl/resultset/ResultSet.hpp"
#include "Interfaces/KELDOR/impl/statement/Statement.hpp"
#include "Interfaces/KELDOR/impl/translators/Translator.hpp"

namespace {

using KELDOR::ResultSet;
using KELDOR::Statement;
constexpr auto DemoQueryEncoding = KELDOR_StringEncodingType::UTF8;

// The statements run in this order, and the table has to exist before the first row goes in. The
// NULL dates are there so that the output also passes through the NULL branch of demoColumnText.
const char* const DemoQuerySetup[] = {
    // One text across two lines; the parentheses say the joining is meant.
    ("CREATE TABLE demo_planets (id INTEGER, name VARCHAR(20), radius_km DECIMAL(10,1), moons INTEGER, "
     "discovered DATE)"),
    "INSERT INTO demo_planets VALUES (1, 'Mercury', 2439.7, 0, NULL)",
    "INSERT INTO demo_planets VALUES (2, 'Venus', 6051.8, 0, NULL)",
    "INSERT INTO demo_planets VALUES (3, 'Earth', 6371.0, 1, NULL)",
    "INSERT INTO demo_planets VALUES (7, 'Uranus', 25362.0, 28, '1781-03-13')",
    "INSERT INTO demo_planets VALUES (8, 'Neptune', 24622.0, 16, '1846-09-23')",
};
constexpr const char* DemoQuery = "SELECT id, name, radius_km, moons, discovered FROM demo_planets ORDER BY id";

// The length is passed in bytes, without the terminator. Setup, query and cleanup all go through
// here, so they share one encoding and one set of options.
KELDOR_Retcode runDemoSql(Statement& statement, const char* sql) {
    return statement.execute(sql, static_cast<long long>(std::strlen(sql)), DemoQueryEncoding, true, false);
}

// Building a std::string from a null pointer is undefined, so a missing text is replaced. Call
// this before the statement runs anything else, while the error still belongs to the failed call.
std::string demoStatementError(Statement& statement) {
    const char* text = statement.applicationCheckError().getErrorText();
    return text != nullptr ? text : "(no error text)";
}

// One value of the current row as UTF-8 text; "NULL" for the NULL value.
std::string demoColumnText(ResultSet& rs, int column) {
    using DC = KELDOR::Conversion::DataConversion;
    // The translator supplies the column's data type and drives the conversion. Without one there
    // is nothing to convert with, and the value is shown as "?".
    KELDOR::Conversion::Translator* translator = rs.getColumnTranslator(column);
    if (translator == nullptr) return "?";
    char buffer[256] = {};
    KELDOR_Length indicator = 0;
    // The host value holds the addresses of buffer and indicator, and the conversion writes
    // through them, so both have to outlive the call to readAndConvertValue.
    DC::HostValue host{buffer, KELDOR_Length(sizeof buffer), &indicator};
    DC::DatabaseValue value;
    DC::ConversionOptions options;
    // The same translator serves as converter and as description of the value. The result set is
    // passed along as the item the value belongs to.
    options.translator = translator;
    options.citem = &rs;
    options.valueMetaData = translator;
    // The buffer is returned as a C string at the end, so the conversion has to terminate it.
    options.terminateString = true;
    // Reading starts at position 1, the beginning of the value. The variable is new in each call,
    // so no position carries over from one column to the next.
    KELDOR_Length offset = 1;
    const KELDOR_Retcode rc = rs.readAndConvertValue(
        column, static_cast<Communication::Protocol::DataTypeCodeEnum>(translator->datatype), value, offset,
        KELDOR_HOSTTYPE_UTF8, host, options, rs.applicationCheckError());
    // Truncation counts as success: a value too long for the 256 bytes is shown as far as it fits.
    // For other codes the buffer is not to be relied on.
    if (rc != KELDOR_OK && rc != KELDOR_DATA_TRUNC) return "?";
    // NULL is recognised by the indicator and not by the text, so this test has to come before
    // buffer is returned.
    if (indicator == -1) return "NULL";  // the NULL indicator
    return buffer;
}

// Expects a result set that is not yet positioned. next() has to return KELDOR_OK before the
// values of a row are read, and any other code ends the loop.
void printDemoRows(ResultSet& rs) {
    const int columns = rs.getColumnCount();
    int rows = 0;
    std::printf("  %-4s %-10s %-10s %-6s %s\n", "ID", "NAME", "RADIUS_KM", "MOONS", "DISCOVERED");
    while (rs.next() == KELDOR_OK) {
        std::string line = "  ";
        // The widths repeat those of the heading above and have to change with it. The last column
        // has width 0, so no blanks trail at the end of the line.
        const int widths[] = {4, 10, 10, 6, 0};
        for (int column = 1; column <= columns; ++column) {
            std::string text = demoColumnText(rs, column);
            // Columns count from 1 and the array from 0. A column past the fifth gets width 0,
            // which keeps the index inside the array if the query is given more columns.
            const int width = column <= 5 ? widths[column - 1] : 0;
            // "Venus" in a column of 10 gets 5 blanks. The comparison comes first because the
            // subtraction is unsigned: a text of 12 bytes would otherwise ask for a huge number of
            // blanks. Longer text is kept whole and shifts the rest of the line.
            if (static_cast<int>(text.size()) < width) text.append(static_cast<size_t>(width) - text.size(), ' ');
            line += text + (column < columns ? " " : "");
        }
        std::printf("%s\n", line.c_str());
        ++rows;
    }
    std::printf("  (%d rows; the cursor is closed on the server after the last one)\n", rows);
}

void showQuery() {
    const char* server = std::getenv("KELDOR_DEMO_SERVER");
    const char* user = std::getenv("KELDOR_DEMO_USER");
    const char* password = std::getenv("KELDOR_DEMO_PASSWORD");
    // The three variables are needed together. The test comes before any client object is made, so
    // there is nothing to release on this path.
    if (server == nullptr || user == nullptr || password == nullptr) {
        std::printf("  no server given (KELDOR_DEMO_SERVER, KELDOR_DEMO_USER, KELDOR_DEMO_PASSWORD): skipped\n");
        return;
    }
    // environment keeps to the runtime given here, so runtime is declared first. Locals are
    // destroyed in reverse order, and the environment therefore goes before the runtime.
    KELDOR::ClientRuntime runtime;
    KELDOR::Environment environment(&runtime);
    // From here on, each way out of the function has to pass the connection back through
    // releaseConnection, as the failed connect and the normal end both do.
    KELDOR::Connection* connection = environment.getConnection(runtime.global_allocator());
    if (connection == nullptr) {
        std::printf("  no connection object could be made\n");
        return;
    }
    KELDOR::ConnectProperties properties(runtime.global_allocator());
    const KELDOR_Retcode connected = connection->connect(server, -3, "KELDOR", -3, user, -3, password, -3,
                                                         KELDOR_StringEncodingType::Ascii, properties, nullptr);
    if (connected != KELDOR_OK) {
        // The error text is fetched from the connection, so it is printed before the connection is
        // released. The message names the server but not the password.
        const char* text = connection->applicationCheckError().getErrorText();
        std::printf("  connect to %s failed: %s\n", server, text != nullptr ? text : "");
        environment.releaseConnection(connection);
        return;
    }
    std::printf("  connected to %s as %s\n", server, user);
    Statement* statement = connection->createStatement();
    // If no statement could be made, the work is skipped, but the connection is still closed and
    // released below.
    if (statement != nullptr) {
        bool ready = true;
        for (const char* sql : DemoQuerySetup) {
            // If CREATE fails, for instance because the table already exists, ready becomes false.
            // Neither the query nor the DROP is then run, and a table made by someone else is left
            // alone.
            if (runDemoSql(*statement, sql) != KELDOR_OK) {
                std::printf("  %s: %s\n", sql, demoStatementError(*statement).c_str());
                ready = false;
                break;
            }
        }
        if (ready) {
            std::printf("  %s\n", DemoQuery);
            // Success alone is not enough: the result set is dereferenced in the next line, so it
            // is tested for null as well.
            if (runDemoSql(*statement, DemoQuery) == KELDOR_OK && statement->getResultSet() != nullptr) {
                printDemoRows(*statement->getResultSet());
            } else {
                std::printf("  the query failed: %s\n", demoStatementError(*statement).c_str());
            }
            // The same statement is used again, so this may run only once the rows have been
            // printed. It also runs after a failed query, so that the next run can create the
            // table afresh.
            runDemoSql(*statement, "DROP TABLE demo_planets");
        }
        // The statement came from this connection and is given back before the connection is
        // closed.
        connection->releaseStatement(statement);
    }
    connection->close(false, false, false);
    environment.releaseConnection(connection);
}

keldor::demo::DemoSectionRegistration registration("A query's rows from the server", showQuery, 900);

}  // namespace
