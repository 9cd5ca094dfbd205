// Every route of a parameter value against the value given whole: each
// value of each column type (every type code of the protocol's table that a
// parameter can take) in each host type of the public enumeration, in each
// indicator form (counted, terminated, and each indicator constant of the
// public header), written through every route of the prepared statement
// handle (ValueRoutesTesting.hpp) against the loopback test server. Each route
// must give what the value given whole gave: the same result, error code
// and SQLSTATE, row count, stored value (read through sqlite3, a second
// route of its own) and value read back by a plain select through another
// connection. Completeness checks fail when a host type, type code,
// indicator constant or route of the public headers reaches no case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RouteBed.hpp"
#include "Interfaces/KELDOR/impl/handles/RouteTablesTesting.hpp"
#include "Interfaces/KELDOR/impl/handles/ValueRoutesTesting.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "tests/support/SweepPlan.hpp"

namespace {

using namespace keldor::test::routes;

// Cases of the test command's slice.
constexpr size_t SliceCases = 600;
// Room of a plain read of one value.
constexpr KELDOR_Length ReadRoom = 8192;

// ---- the routes

// One route: its name, the public methods it calls, when it applies and
// how it writes a case's value as the row of a key.
struct Route {
    const char* name;
    std::vector<const char*> methods;
    std::function<bool(const ValueCase&)> applies;
    std::function<Outcome(KELDOR_Connection&, const ValueCase&, const std::string&, std::int32_t, std::uint64_t)>
        run;
};

// The row of a batch that holds the value: 1 to 3.
size_t rowN(std::uint64_t hash) { return 1 + (hash >> 40) % 3; }

bool always(const ValueCase&) { return true; }
// An array binds a buffer of values; LOB handles take their data after
// the execution, one handle a row.
bool takesArrays(const ValueCase& c) { return !c.throughLOBHandle(); }
// Data at execution takes a value of each form but an indicator constant
// of a LOB value: NULL and DEFAULT are refused there by rule, and the
// other indicator constants of LOB pieces are another generator's.
bool takesDataAtExecution(const ValueCase& c) {
    return c.form != Form::Indicator || (!c.column->isLOB() && !c.throughLOBHandle());
}

std::vector<Piece> onePiece(const ValueCase& c) { return {{c.buffer(), c.indicator()}}; }

const std::vector<Route>& routes() {
    static const std::vector<Route> all = {
        {"whole, one row",
         {"KELDOR_PreparedStatement::bindParameter", "KELDOR_PreparedStatement::execute", "KELDOR_LOB::putData",
          "KELDOR_LOB::close"},
         always,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t) {
             return wholeByValue(c, v, t, k, onePiece(v));
         }},
        {"bound by address",
         {"KELDOR_PreparedStatement::bindParameterAddr"},
         always,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t) {
             return wholeByAddress(c, v, t, k, onePiece(v));
         }},
        {"at execution",
         {"KELDOR_PreparedStatement::nextParameter", "KELDOR_PreparedStatement::putData"},
         takesDataAtExecution,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return atExecution(c, v, t, k, piecesOf(v, Cut::WholeCharacters, h), false);
         }},
        {"at execution, length announced, named by number",
         {"KELDOR_PreparedStatement::nextParameterByIndex"},
         [](const ValueCase& v) { return takesDataAtExecution(v) && v.form != Form::Indicator; },
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return atExecution(c, v, t, k, piecesOf(v, Cut::WholeCharacters, h), true);
         }},
        {"at execution with empty pieces",
         {},
         [](const ValueCase& v) { return v.continuesInPieces(); },
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return atExecution(c, v, t, k, piecesOf(v, Cut::WithEmptyPieces, h), false);
         }},
        {"at execution in pieces cut anywhere",
         {},
         [](const ValueCase& v) { return v.continuesInPieces() && v.form != Form::Terminated; },
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return atExecution(c, v, t, k, piecesOf(v, Cut::AnyByte, h), false);
         }},
        {"through its LOB handle in pieces",
         {},
         [](const ValueCase& v) { return v.throughLOBHandle() && v.continuesInPieces(); },
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return wholeByValue(c, v, t, k, piecesOf(v, Cut::WithEmptyPieces, h));
         }},
        {"through its LOB handle under autocommit",
         {},
         [](const ValueCase& v) { return v.throughLOBHandle(); },
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return wholeByValue(c, v, t, k, piecesOf(v, Cut::WholeCharacters, h), HandleCommit::Autocommit);
         }},
        {"row 0 of 2",
         {"KELDOR_PreparedStatement::setBatchSize", "KELDOR_Statement::getRowStatus"},
         takesArrays,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t) {
             return inArray(c, v, t, k, 2, 0, Layout::ColumnWise, ArrayExecution::PacketLoop);
         }},
        {"row N of a batch",
         {},
         takesArrays,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return inArray(c, v, t, k, rowN(h) + 1, rowN(h), Layout::ColumnWise, ArrayExecution::PacketLoop);
         }},
        {"row 0 of 2, streamed",
         {"KELDOR_Connection::setAutoCommit", "KELDOR_Connection::commit"},
         takesArrays,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t) {
             return inArray(c, v, t, k, 2, 0, Layout::ColumnWise, ArrayExecution::Streamed);
         }},
        {"row N of a batch, streamed",
         {},
         takesArrays,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return inArray(c, v, t, k, rowN(h) + 1, rowN(h), Layout::ColumnWise, ArrayExecution::Streamed);
         }},
        {"row N of a batch bound row-wise",
         {"KELDOR_PreparedStatement::setBindingType"},
         takesArrays,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return inArray(c, v, t, k, rowN(h) + 1, rowN(h), Layout::RowWise, ArrayExecution::PacketLoop);
         }},
        {"row N of a batch bound row-wise, streamed",
         {},
         takesArrays,
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             return inArray(c, v, t, k, rowN(h) + 1, rowN(h), Layout::RowWise, ArrayExecution::Streamed);
         }},
        {"at execution as row N of a batch",
         {},
         [](const ValueCase& v) { return takesArrays(v) && takesDataAtExecution(v); },
         [](KELDOR_Connection& c, const ValueCase& v, const std::string& t, std::int32_t k, std::uint64_t h) {
             const std::vector<Piece> pieces = piecesOf(v, Cut::WholeCharacters, h);
             return inArray(c, v, t, k, rowN(h) + 1, rowN(h), Layout::ColumnWise, ArrayExecution::PacketLoop, &pieces);
         }},
    };
    return all;
}

constexpr int ParameterNotBound = -10304;
constexpr int StringConversionFailed = -10408;
constexpr int ConversionFailed = -10427;

// The error with which data at execution refuses a value of the case
// whatever the value, by the translator's rules for pieces; 0 when it
// takes it. NULL and DEFAULT are taken before these rules. The CESU-8
// CLOB, and UTF-16 and CESU-8 text for a column of text or bytes, are
// conversions data at execution does not support; so are the pieces of
// bytes for a text column and of UTF-8 text for a binary column, whose
// translators have no append of them. A value given whole in one piece
// must have a host type of its whole-value group.
bool isNullOrDefault(const ValueCase& c) {
    return c.form == Form::Indicator &&
           (c.indicatorConstant.value == KELDOR_IND_NULL || c.indicatorConstant.value == KELDOR_IND_DEFAULT);
}

int refusedAtExecution(const ValueCase& c) {
    constexpr int ConversionNotSupported = -10404;
    constexpr int InvalidHostType = -10301;
    if (isNullOrDefault(c)) return 0;
    const int h = c.hostType();
    if (h == KELDOR_HOSTTYPE_PARAMETER_NOTSET) return ParameterNotBound;
    // A table is refused by the column, as it is given whole.
    if (h == KELDOR_HOSTTYPE_QUIB_ITAB) return 0;
    if (h == KELDOR_HOSTTYPE_CESU8_CLOB) return ConversionNotSupported;
    if (KELDOR::isLOBHandleHostType(h)) return 0;
    const bool textOrBytesColumn = !c.column->takesWholeValues();
    if (textOrBytesColumn &&
        (h == KELDOR_HOSTTYPE_UTF16_BE || h == KELDOR_HOSTTYPE_UTF16_LE || h == KELDOR_HOSTTYPE_CESU8))
        return ConversionNotSupported;
    using F = Communication::Protocol::TypeFamily;
    const F family = c.column->family;
    if (h == KELDOR_HOSTTYPE_BINARY && (family == F::Character || family == F::Alphanumeric))
        return ConversionNotSupported;
    if (h == KELDOR_HOSTTYPE_UTF8 && family == F::Binary) return ConversionNotSupported;
    const bool wholeValueGroup = h == KELDOR_HOSTTYPE_BINARY || h == KELDOR_HOSTTYPE_ASCII ||
                                 (h >= KELDOR_HOSTTYPE_UTF8 && h <= KELDOR_HOSTTYPE_UCS2_SWAPPED) ||
                                 (h >= KELDOR_HOSTTYPE_DECIMAL && h <= KELDOR_HOSTTYPE_DECFLOAT_IBM) ||
                                 h == KELDOR_HOSTTYPE_DECFLOAT_INTEL;
    return wholeValueGroup ? 0 : InvalidHostType;
}

bool isAtExecution(const Route& r) { return std::string(r.name).find("at execution") != std::string::npos; }
bool isInArray(const Route& r) {
    const std::string name = r.name;
    return name.find("of a batch") != std::string::npos || name.find("of 2") != std::string::npos;
}
bool isCutAnywhere(const Route& r) { return std::string(r.name).find("cut anywhere") != std::string::npos; }
bool isHandleUnderAutocommit(const Route& r) {
    return std::string(r.name).find("handle under autocommit") != std::string::npos;
}

Outcome refusal(int error, const char* sqlstate = "") {
    Outcome refused;
    refused.rc = KELDOR_NOT_OK;
    refused.error = error;
    refused.sqlstate = sqlstate;
    refused.rows = KELDOR_EXECUTE_FAILED;
    refused.stored = refused.readBack = "absent";
    return refused;
}

// What a route must give for a case: what the value given whole gave, but
// where a rule of the routes says otherwise:
// - data at execution refuses some host types for every value
//   (refusedAtExecution);
// - the result of an array folds the results of its rows: a failed row
//   makes it KELDOR_NOT_OK or KELDOR_OVERFLOW, whichever the row gave;
//   the row's own error tells which;
// - a piece that ends inside a character may be refused as a conversion
//   that failed (of text, or of a LOB's character data), nothing stored;
// - under autocommit, a write through a LOB handle refused after the
//   execute leaves the execute's row to the server, which commits it with
//   the next auto-committed request; the reference rolls its own back.
Outcome expected(const Route& route, const ValueCase& c, const Outcome& whole, const Outcome& got) {
    if (isAtExecution(route) && refusedAtExecution(c) != 0)
        return refusal(refusedAtExecution(c), refusedAtExecution(c) == ParameterNotBound ? "07002" : "");
    if (isCutAnywhere(route) && got.rc == KELDOR_NOT_OK &&
        (got.error == StringConversionFailed || got.error == ConversionFailed) && got.stored == "absent")
        return refusal(got.error);
    Outcome want = whole;
    if (isHandleUnderAutocommit(route) && !KELDOR_Succeeded(whole.rc) && whole.stored == "absent") {
        want.stored = got.stored;
        want.readBack = got.readBack;
    }
    auto failed = [](KELDOR_Retcode rc) { return rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW; };
    if (isInArray(route) && failed(want.rc) && failed(got.rc)) want.rc = got.rc;
    return want;
}

// Routes are numbered in a key: key = case * KeysPerCase + route.
constexpr std::int32_t KeysPerCase = 16;

// The public methods of the handles that take, execute or read a
// parameter value, and those of the same names that no route of a value
// calls, with the reason.
bool isValueRouteMethod(const std::string& method) {
    for (const char* cls : {"KELDOR_PreparedStatement::", "KELDOR_Statement::", "KELDOR_LOB::"}) {
        if (method.rfind(cls, 0) != 0) continue;
        const std::string name = method.substr(std::string(cls).size());
        for (const char* prefix : {"bind", "execute", "putData", "nextParameter", "setBatchSize", "setBindingType",
                                   "getRowStatus"})
            if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

const std::map<std::string, const char*>& methodsOfOtherRoutes() {
    static const std::map<std::string, const char*> others = {
        {"KELDOR_Statement::execute", "a text executed directly: the text routes' generator"},
        {"KELDOR_Statement::executeBatch", "texts of a batch: the text routes' generator"},
        {"KELDOR_PreparedStatement::bindParameterAddrWorkloadReplay", "a recorded workload's binding"},
        {"KELDOR_PreparedStatement::executeItab", "table transfers: a table, not a parameter value"},
        {"KELDOR_PreparedStatement::executeInsertItab", "table transfers: a table, not a parameter value"},
    };
    return others;
}

// ---- the cases

struct Tables {
    std::vector<Named> hosts;
    std::vector<Named> indicators;
    std::vector<ColumnType> columns;
    std::map<std::pair<int, int>, std::vector<HostValue>> values;
};

const Tables& tables() {
    static const Tables t = [] {
        Tables t;
        t.hosts = hostTypes();
        t.indicators = indicatorConstants();
        t.columns = columnTypes();
        t.values = hostValues(parameterTypeCodes(), t.hosts);
        return t;
    }();
    return t;
}

// The indicator constants that are a case's form, and those that are a
// route (data at execution) or a form of their own (NTS: terminated).
bool isRouteIndicator(const Named& constant) {
    return constant.value == KELDOR_IND_DATA_AT_EXEC || constant.value == KELDOR_IND_DATA_AT_EXEC_OFFSET;
}

std::vector<ValueCase> allCases() {
    const Tables& t = tables();
    std::vector<ValueCase> cases;
    for (const ColumnType& column : t.columns) {
        if (column.declared.empty()) continue;
        for (const Named& host : t.hosts) {
            const auto found = t.values.find({column.code, static_cast<int>(host.value)});
            if (found == t.values.end()) continue;
            const std::vector<HostValue>& values = found->second;
            for (size_t n = 0; n < values.size(); ++n) {
                ValueCase c;
                c.column = &column;
                c.host = host;
                c.value = values[n];
                c.number = static_cast<int>(n);
                cases.push_back(c);
                if (values[n].terminator > 0) {
                    c.form = Form::Terminated;
                    cases.push_back(c);
                }
            }
            for (const Named& constant : t.indicators) {
                if (isRouteIndicator(constant)) continue;
                // A LOB column reads the buffer of a LOB copy of a LOB
                // host type as the handle of the LOB to copy, which no
                // value here is; any other host type's copy is refused.
                if (constant.value == KELDOR_IND_LOB_COPY && column.isLOB() &&
                    KELDOR::isLOBHandleHostType(int(host.value)))
                    continue;
                if (constant.value == KELDOR_IND_NTS && values.front().terminator > 0) continue;
                ValueCase c;
                c.column = &column;
                c.host = host;
                c.value = values.front();
                c.form = Form::Indicator;
                c.indicatorConstant = constant;
                cases.push_back(c);
            }
        }
    }
    return cases;
}

// ---- the run

class ValueRoutes : public RouteBed {
protected:
    void SetUp() override {
        RouteBed::SetUp();
        connectBoth();
    }

    void connectBoth() {
        writer = connect();
        reader = connect();
        ASSERT_NE(nullptr, writer);
        ASSERT_NE(nullptr, reader);
    }

    void run(const std::string& sql) { RouteBed::run(*writer, sql); }

    // key -> result, indicator and bytes of the plain read of every row of `table`.
    std::map<long long, std::string> readBack(const ColumnType& column) {
        std::map<long long, std::string> read;
        KELDOR_Statement* s = reader->createStatement();
        if (s == nullptr) return read;
        const std::string sql = "SELECT k, v FROM " + column.table() + " ORDER BY k";
        if (s->execute(sql.c_str()) == KELDOR_OK) {
            KELDOR_ResultSet* rs = s->getResultSet();
            const KELDOR_HostType host = column.isBinary() ? KELDOR_HOSTTYPE_BINARY : KELDOR_HOSTTYPE_UTF8;
            std::vector<char> buffer(static_cast<size_t>(ReadRoom));
            while (rs != nullptr && rs->next() == KELDOR_OK) {
                std::int64_t key = 0;
                KELDOR_Length keyLength = 0;
                rs->getObject(1, KELDOR_HOSTTYPE_INT8, &key, &keyLength, sizeof key, false);
                KELDOR_Length length = 0;
                const KELDOR_Retcode rc = rs->getObject(2, host, buffer.data(), &length, ReadRoom, false);
                std::string text = std::to_string(rc) + "/" + std::to_string(length);
                if (rc == KELDOR_OK && length > 0) text += "/" + keldor::test::toHex(buffer.data(), static_cast<size_t>(length));
                read[key] = text;
            }
        } else {
            ADD_FAILURE() << sql << ": " << s->error().getErrorText();
        }
        reader->releaseStatement(s);
        return read;
    }

    size_t runAndCompare(const std::vector<ValueCase>& cases, const std::vector<size_t>& indexes,
                         std::uint64_t seed, const std::string& onlyRoute = "");

    KELDOR_Connection* writer = nullptr;
    KELDOR_Connection* reader = nullptr;
};

// One kind of difference between a route and the value given whole: the
// first case of the kind and how many there were.
struct Finding {
    std::string example;
    size_t count = 0;
};

// Runs the cases at `indexes` of `cases` through every route that applies
// (or only the route named `onlyRoute`), with `seed` choosing their cuts
// and rows, and reports each kind of difference from the value given whole
// as a failure of the calling test; returns how many runs of a route it made.
size_t ValueRoutes::runAndCompare(const std::vector<ValueCase>& cases, const std::vector<size_t>& indexes,
                                  std::uint64_t seed, const std::string& onlyRoute) {
    // Each case through each route that applies, its outcome by key.
    std::map<std::int32_t, Outcome> outcomes;
    std::map<std::string, const ColumnType*> tablesWritten;
    auto selected = [&](size_t r) {
        return r == 0 || onlyRoute.empty() || onlyRoute == routes()[r].name;
    };
    for (size_t index : indexes) {
        const ValueCase& c = cases[index];
        const std::string table = c.column->table();
        if (tablesWritten.emplace(table, c.column).second) {
            run("DROP TABLE IF EXISTS " + table);
            run("CREATE TABLE " + table + " (k INT, v " + c.column->declared + ")");
        }
        const std::uint64_t hash = caseHash(c.describe(), seed);
        for (size_t r = 0; r < routes().size(); ++r) {
            if (!selected(r) || !routes()[r].applies(c)) continue;
            const auto key = static_cast<std::int32_t>(index) * KeysPerCase + static_cast<std::int32_t>(r);
            outcomes[key] = routes()[r].run(*writer, c, table, key, hash);
        }
    }

    // What the server stored and what a plain select reads.
    std::set<std::string> names;
    for (const auto& [name, column] : tablesWritten) names.insert(name);
    const auto stored = storedValues(server().databasePath(), names);
    std::map<std::string, std::map<long long, std::string>> read;
    for (const auto& [name, column] : tablesWritten) read[name] = readBack(*column);
    for (auto& [key, outcome] : outcomes) {
        const ValueCase& c = cases[static_cast<size_t>(key / KeysPerCase)];
        const auto s = stored.find({c.column->table(), key});
        outcome.stored = s == stored.end() ? "absent" : s->second;
        const auto& rows = read[c.column->table()];
        const auto r = rows.find(key);
        outcome.readBack = r == rows.end() ? "absent" : r->second;
    }

    // Each route against the value given whole.
    std::map<std::string, Finding> findings;
    for (size_t index : indexes) {
        const ValueCase& c = cases[index];
        const std::int32_t base = static_cast<std::int32_t>(index) * KeysPerCase;
        const Outcome& whole = outcomes.at(base);
        for (size_t r = 1; r < routes().size(); ++r) {
            const auto got = outcomes.find(base + static_cast<std::int32_t>(r));
            if (got == outcomes.end()) continue;
            const Outcome want = expected(routes()[r], c, whole, got->second);
            const std::string fields = differences(want, got->second);
            if (fields.empty()) continue;
            Finding& f = findings[std::string(routes()[r].name) + " | " + c.column->name + " | " + c.host.name +
                                  " | " + fields];
            if (f.count++ == 0)
                f.example = c.describe() + "\n    whole: " + whole.describe() + "\n    want:  " +
                            want.describe() + "\n    route: " + got->second.describe();
        }
    }
    for (const auto& [signature, f] : findings)
        ADD_FAILURE() << signature << " (" << f.count << " cases), e.g. " << f.example;
    return outcomes.size();
}

TEST_F(ValueRoutes, EveryRouteGivesWhatTheWholeValueGives) {
    keldor::test::SweepPlan plan("value_routes");
    const std::vector<ValueCase> cases = allCases();
    const std::vector<size_t> chosen = plan.slice(cases.size(), SliceCases);
    std::fprintf(stderr, "value routes: %zu of %zu cases, %zu routes\n", chosen.size(), cases.size(),
                 routes().size());
    // A complete run outlasts a server's lifetime: it takes a server for
    // each column type.
    std::map<std::string, std::vector<size_t>> byColumn;
    for (size_t index : chosen) byColumn[cases[index].column->name].push_back(index);
    size_t runs = 0;
    for (const auto& [column, indexes] : byColumn) {
        if (plan.deep() && runs != 0) {
            renewServer();
            connectBoth();
        }
        runs += runAndCompare(cases, indexes, plan.seed());
    }
    std::fprintf(stderr, "value routes: %zu runs of a route\n", runs);
}

// The cases on which routes gave different answers, each on its route
// with the seed of the run that found it; every run repeats them.
struct Regression {
    const char* column;  // the type code table's name
    const char* host;    // the enumerator's name without KELDOR_HOSTTYPE_
    const char* bytes;   // the value in hex; of Form::Indicator, the constant's name
    Form form;
    const char* route;
    std::uint64_t seed;
};

const Regression Regressions[] = {
    // A LOB host type's pieces for a column that is no LOB: "214" stored
    // for the text 2147483648, garbage for an ALPHANUM.
    {"INT", "UCS2_CLOB", "0032003100340037003400380033003600340038", Form::Terminated, "at execution", 20802},
    {"ALPHANUM", "UTF8_CLOB", "2d31322e356533", Form::Counted, "at execution", 20802},
    // 7-bit text for a LOB column at execution: an empty LOB stored.
    {"BINTEXT", "OMS_ASCII", "2d31322e356533", Form::Terminated, "at execution", 20802},
    // Text pieces for a binary column: only the first piece stored.
    {"VARBINARY", "ASCII", "2d31322e356533", Form::Counted, "at execution as row N of a batch", 20802},
    {"BSTRING", "UCS2", "002d00310032002e003500650033", Form::Counted, "at execution", 20802},
    // A UCS-2 piece that ends inside a unit: the pieces after it shifted.
    {"CHAR", "UCS2", "0070006c00610069006e0020006100730063006900690020007e", Form::Counted,
     "at execution in pieces cut anywhere", 20802},
    // The server's numeric overflow: KELDOR_NOT_OK given whole, KELDOR_OVERFLOW at execution.
    {"SMALLINT", "UINT4", "ffffffff", Form::Counted, "at execution", 20802},
    // Bytes that are no CESU-8 written through a BLOB handle into a CLOB:
    // the test server ended the session.
    {"CLOB", "BLOB", "0180", Form::Counted, "at execution", 20802},
    // A table bound to a column that is no table parameter: refused by
    // the single execution, the placeholder sent as row 0 of an array, ...
    {"INT", "QUIB_ITAB", "00000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
     Form::Counted, "row 0 of 2", 1},
    // ... and a NULL stored with success by an array and at execution.
    {"VARCHAR1", "QUIB_ITAB", "NULL", Form::Indicator, "at execution", 1},
    {"INT", "QUIB_ITAB", "NULL", Form::Indicator, "row N of a batch bound row-wise", 1},
    // Under autocommit the pieces written through a LOB handle were
    // refused (-10320) as if the execute's reply had ended their
    // transaction, and the row kept an empty LOB.
    {"BLOB", "BLOB", "0180", Form::Counted, "through its LOB handle under autocommit", 1},
};

TEST_F(ValueRoutes, TheCasesThatDifferedAgree) {
    const std::vector<ValueCase> cases = allCases();
    for (const Regression& r : Regressions) {
        SCOPED_TRACE(std::string(r.column) + " from " + r.host + " (" + r.bytes + ") " + r.route);
        std::string value;
        if (r.form != Form::Indicator) {
            const std::vector<std::uint8_t> bytes = keldor::test::fromHex(r.bytes);
            value.assign(bytes.begin(), bytes.end());
        }
        std::vector<size_t> found;
        for (size_t i = 0; i < cases.size(); ++i)
            if (cases[i].column->name == r.column && cases[i].host.name == r.host && cases[i].form == r.form &&
                (r.form == Form::Indicator ? cases[i].indicatorConstant.name == r.bytes
                                           : cases[i].value.bytes == value))
                found.push_back(i);
        ASSERT_EQ(1u, found.size()) << "the generator no longer makes the case";
        runAndCompare(cases, found, r.seed, r.route);
    }
}

// ---- completeness

TEST(ValueRoutesCompleteness, EveryHostTypeHasValues) {
    const std::set<long long> withForms = hostTypesWithForms();
    std::set<long long> declared;
    for (const Named& h : hostTypes()) {
        declared.insert(h.value);
        EXPECT_EQ(1u, withForms.count(h.value)) << "route_values.py has no form of host type " << h.name;
    }
    EXPECT_GT(declared.size(), 40u) << "the host type header was not read";
    for (long long code : withForms) EXPECT_EQ(1u, declared.count(code)) << "a form of no host type: " << code;
}

TEST(ValueRoutesCompleteness, EveryTypeCodeOfAParameterHasAColumn) {
    using F = Communication::Protocol::TypeFamily;
    const std::vector<ColumnType> columns = columnTypes();
    EXPECT_EQ(parameterTypeCodes().size(), columns.size());
    for (const ColumnType& c : columns) {
        // Table parameters (a procedure's input tables and streams) and
        // structures are no column's values; every other code has a column.
        const bool noColumnValues = c.family == F::Table || c.family == F::Structure;
        EXPECT_EQ(noColumnValues, c.declared.empty()) << c.name << " " << c.declared;
    }
}

TEST(ValueRoutesCompleteness, EveryIndicatorConstantIsAFormOrARoute) {
    const std::vector<Named> constants = indicatorConstants();
    EXPECT_GE(constants.size(), 9u) << "the host type header was not read";
    std::set<long long> forms;
    for (const ValueCase& c : allCases())
        if (c.form == Form::Indicator) forms.insert(c.indicatorConstant.value);
    for (const Named& k : constants)
        EXPECT_TRUE(forms.count(k.value) == 1 || isRouteIndicator(k)) << "KELDOR_IND_" << k.name << " reaches no case";
}

TEST(ValueRoutesCompleteness, EveryPublicMethodThatTakesAValueIsARoute) {
    std::set<std::string> used;
    for (const Route& r : routes())
        for (const char* m : r.methods) used.insert(m);
    const std::set<std::string> declared = publicMethodNames();
    EXPECT_GT(declared.size(), 150u) << "the public headers were not read";
    for (const char* known : {"KELDOR_PreparedStatement::nextParameterByIndex", "KELDOR_LOB::getData",
                              "KELDOR_Statement::addBatch", "KELDOR_ResultSet::bindColumn"})
        EXPECT_EQ(1u, declared.count(known)) << "the headers' methods were not read: " << known;
    for (const std::string& method : declared) {
        if (!isValueRouteMethod(method)) continue;
        EXPECT_TRUE(used.count(method) == 1 || methodsOfOtherRoutes().count(method) == 1)
            << method << " takes, executes or reports a parameter value and is no route";
    }
    for (const std::string& method : used) EXPECT_EQ(1u, declared.count(method)) << "no public method " << method;
}

} // namespace
