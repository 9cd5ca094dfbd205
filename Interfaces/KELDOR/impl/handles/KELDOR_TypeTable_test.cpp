// The type table generator: every wire type code of the client's type code
// table (api/Communication/Protocol/TypeCodeFacts.hpp) and every host type
// of the public enumeration (KELDOR_HostType.hpp), read on every read path:
// result rows in the classic result part and in the row-slot layout, the
// row set, output parameters, bound columns and bound output parameters,
// and LOB handles. Each value is read whole, then in pieces of every size
// from 1 to its length + 1 (with and without a terminator), then once more
// after its end. The whole values are judged by the round-trip oracle
// (tests/support/type_table_cases.py over round_trip_oracle.py); the pieces
// must join to the whole, the call after the end must find no more data,
// and a refusal must be the same in every form. A completeness check fails
// when a type code or a host type has no row and no exclusion.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RoundTripBed.hpp"
#include "Interfaces/KELDOR/impl/handles/TypeTableReads.hpp"
#include "Interfaces/KELDOR/impl/lob/LOB.hpp"
#include "Interfaces/KELDOR/impl/translators/Parameter.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ParameterMetaData.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSetMetaData.hpp"
#include "api/Communication/Protocol/TypeCodeFacts.hpp"
#include "tests/support/CLocale.hpp"
#include "tests/support/Regex.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/SweepPlan.hpp"

namespace {

using namespace keldor::test::roundtrip;
using namespace keldor::test::typetable;

constexpr const char* Cases = "type_table_cases";

keldor::test::roundtrip::Rows cases(const std::string& expression) {
    return keldor::test::pythonRows(OracleDirectory, Cases, expression);
}

// ---- the lists the generator takes from the code ------------------------------------------

// The host types of the public enumeration, one per value (the first name
// of a value), classed by the library's own width table.
std::vector<HostType> hostTypesOfHeader() {
    std::ifstream header(std::string(keldor::test::sourceDir()) + "/Interfaces/KELDOR/public/KELDOR_HostType.hpp");
    std::stringstream text;
    text << header.rdbuf();
    static const keldor::test::Regex enumerator(R"((KELDOR_HOSTTYPE_\w+)\s*=\s*(\d+))");
    std::vector<HostType> found;
    std::set<int> seen;
    for (const keldor::test::RegexMatch& m : enumerator.allMatches(text.str())) {
        const int code = std::stoi(m.groups[2]);
        if (!seen.insert(code).second) continue;
        found.push_back(classify(m.groups[1], static_cast<KELDOR_HostType>(code)));
    }
    return found;
}

// A type code or host type left out of a list, and why.
struct Exclusion {
    int code;
    const char* reason;
};

// The host types whose readings the oracle has no model of, and why; their
// whole values are still compared across the read paths and with their
// pieces.
const Exclusion UnjudgedHostTypes[] = {
    {0, "PARAMETER_NOTSET: no host type; every read is refused"},
    {19, "GUID: a 16-byte structure the oracle does not model"},
    {27, "STREAM: an application stream, no value form of its own"},
    {28, "RAWHEX: hexadecimal text the oracle does not model"},
    {29, "DECIMAL: packed decimal the oracle does not model"},
    {30, "OMS_PACKED_8_3: packed decimal the oracle does not model"},
    {31, "OMS_PACKED_15_3: packed decimal the oracle does not model"},
    {32, "OMS_TIMESTAMP: a timestamp form the oracle does not model"},
    {33, "OMS_ASCII: 7-bit text the oracle does not model"},
    {34, "DECFLOAT_IBM: decimal floating point (DPD) the oracle does not model"},
    {35, "UTF16_BE: no text form of its own in the output conversion"},
    {36, "UTF16_LE: no text form of its own in the output conversion"},
    {38, "UTF16_BE_CLOB: a LOB host type without a LOB handle"},
    {39, "UTF16_LE_CLOB: a LOB host type without a LOB handle"},
    {40, "CESU8_CLOB: a LOB handle without a data host type"},
    {43, "DECFLOAT_INTEL: decimal floating point (BID) the oracle does not model"},
    {44, "QUIB_ITAB: a table parameter, no value form of its own"},
    {100, "USERDEFINED: no value form of its own"},
};

// The type codes of the client's table that no column or output parameter
// of the loopback server carries, and why.
const Exclusion ExcludedTypeCodes[] = {
    {0, "NULL: a type code without values of its own"},
    {17, "TIME_TZ: no values of its own in the client, the server sends none"},
    {18, "TIME_LTZ: no values of its own in the client, the server sends none"},
    {19, "TIMESTAMP_TZ: no values of its own in the client, the server sends none"},
    {20, "TIMESTAMP_LTZ: no values of its own in the client, the server sends none"},
    {21, "INTERVAL_YM: no values of its own in the client, the server sends none"},
    {22, "INTERVAL_DS: no values of its own in the client, the server sends none"},
    {23, "ROWID: no values of its own in the client, the server sends none"},
    {24, "UROWID: no values of its own in the client, the server sends none"},
    {34, "DECIMAL_DIGIT_ARRAY: the row-slot form of a fixed-scale DECIMAL, which travels as DECIMAL"},
    {45, "TABLE: an output parameter naming a result set, read as that result set"},
    {48, "QUIBSTREAM: the handle of a table stream, an input parameter only"},
    {49, "QUIBSTRUCT: the loopback server has no column or parameter of this type"},
    {50, "ARRAY: no values of its own in the client"},
    {70, "CLOCATOR: no values of its own in the client"},
    {71, "BLOB_DISK_RESERVED: a reserved code"},
    {72, "CLOB_DISK_RESERVED: a reserved code"},
    {73, "NCLOB_DISK_RESERVE: a reserved code"},
    {76, "FIXED16: no values of its own in the client"},
    {77, "QUIB_ITAB: a table parameter sent in chunks, an input parameter only"},
    {78, "RECORD_ROW_STORE: no values of its own in the client"},
    {79, "RECORD_COLUMN_STORE: no values of its own in the client"},
};

const char* exclusionOf(int code) {
    for (const Exclusion& e : ExcludedTypeCodes)
        if (e.code == code) return e.reason;
    return nullptr;
}

// ---- the columns and their session ----------------------------------------------------------

struct GeneratedColumn {
    std::string table;
    std::string declared;
    std::string kind;
    int rows = 0;
    bool lob = false;  // read through a read-LOB
};

std::vector<GeneratedColumn> generatedColumns() {
    std::vector<GeneratedColumn> found;
    for (const auto& row : cases("tables()"))
        found.push_back({row.at(0), fromHexText(row.at(1)), row.at(2), std::stoi(row.at(3)), row.at(4) == "lob"});
    return found;
}

// The data format of the generator's sessions (type_table_cases.DATA_FORMAT).
constexpr const char* DataFormat = "7";

class TypeTable : public RoundTripBed {
protected:
    void SetUp() override {
        RoundTripBed::SetUp();
        for (const auto& row : cases("seed('" + server.database() + "')")) ASSERT_EQ(2u, row.size());
        columns = generatedColumns();
        ASSERT_FALSE(columns.empty());
    }

    KELDOR_ConnectProperties sessionProperties(bool rowSlot) {
        KELDOR_ConnectProperties properties;
        properties.setProperty("DATAFORMATSUPPORT", DataFormat);
        properties.setProperty("COMPATIBLEMETADATA", "0");
        properties.setProperty("SPATIALTYPES", "1");
        if (rowSlot) properties.setProperty("ROWSLOTIMAGERESULT", "TRUE");
        return properties;
    }

    std::vector<GeneratedColumn> columns;
};

// ---- completeness -----------------------------------------------------------------------------

// Every type code of the client's table reaches a column or an output
// parameter of the generator, or has an exclusion; no exclusion names a
// code that is reached or that the table does not hold.
TEST_F(TypeTable, EveryTypeCodeOfTheTableIsReadOrExcluded) {
    ASSERT_EQ(KELDOR_OK, connect(sessionProperties(false))) << connection->error().getErrorText();
    std::set<int> reached;
    for (const GeneratedColumn& column : columns) {
        SCOPED_TRACE(column.table);
        KELDOR_PreparedStatement* query = connection->createPreparedStatement();
        ASSERT_NE(nullptr, query) << connection->error().getErrorText();
        ASSERT_EQ(KELDOR_OK, query->prepare(("SELECT k, v FROM " + column.table).c_str()))
            << query->error().getErrorText();
        reached.insert(query->getResultSetMetaData()->getColumnType(2));
        ASSERT_EQ(KELDOR_OK, query->prepare(("CALL column_value('" + column.table + "', ?, ?, ?)").c_str()))
            << query->error().getErrorText();
        reached.insert(query->getParameterMetaData()->getParameterType(2));
        connection->releaseStatement(query);
    }
    std::set<int> inTable;
    for (const auto& facts : Communication::Protocol::typecode_table::Table) {
        inTable.insert(facts.code);
        const char* reason = exclusionOf(facts.code);
        EXPECT_TRUE(reached.count(facts.code) != 0 || reason != nullptr)
            << "type code " << int(facts.code) << " (" << facts.name << ") reaches no column of the generator "
            << "and has no exclusion";
        EXPECT_FALSE(reached.count(facts.code) != 0 && reason != nullptr)
            << "type code " << int(facts.code) << " is read, yet excluded: " << reason;
    }
    for (const Exclusion& e : ExcludedTypeCodes)
        EXPECT_TRUE(inTable.count(e.code) != 0) << "excluded type code " << e.code << " is not in the table";
    for (int code : reached) EXPECT_TRUE(inTable.count(code) != 0) << "type code " << code << " has no facts";
}

// Every host type of the public enumeration is judged by the oracle, read
// through a LOB handle whose data host type the oracle judges, or listed
// with the reason the oracle cannot judge it.
TEST_F(TypeTable, EveryHostTypeIsJudgedOrExcused) {
    std::set<int> judged;
    for (const auto& row : cases("judged_host_types()")) judged.insert(std::stoi(row.at(0)));
    std::set<int> excused;
    for (const Exclusion& e : UnjudgedHostTypes) excused.insert(e.code);
    const std::vector<HostType> hosts = hostTypesOfHeader();
    ASSERT_GT(hosts.size(), 30u);
    std::set<int> inHeader;
    for (const HostType& host : hosts) {
        inHeader.insert(host.code);
        const int oracleHost = judgedAs(host);
        const bool isJudged = judged.count(oracleHost) != 0;
        EXPECT_TRUE(isJudged || excused.count(host.code) != 0)
            << host.name << " (" << host.code << ") is neither judged by the oracle nor excused";
        EXPECT_FALSE(isJudged && excused.count(host.code) != 0) << host.name << " is judged, yet excused";
    }
    for (int code : excused) EXPECT_TRUE(inHeader.count(code) != 0) << "excused host type " << code << " is unknown";
}

// The public calls that read a value or bind a variable that a value is
// read into, by class, name and number of parameters, and the read path
// that takes each; a call no path takes has the reason instead.
struct Route {
    const char* call;
    int parameters;
    const char* path;
    const char* reason;
};

const Route Routes[] = {
    {"KELDOR_RowSet::getObject", 6, "row-set", nullptr},
    {"KELDOR_RowSet::getObject", 7, "row-set", nullptr},
    {"KELDOR_ResultSet::getObject", 6, "result-set", nullptr},
    {"KELDOR_ResultSet::getObject", 7, "row-slot", nullptr},
    {"KELDOR_ResultSet::bindColumn", 6, "bound-columns", nullptr},
    {"KELDOR_ResultSet::bindColumn", 7, nullptr,
     "the same binding with a position indicator, which the fill of a row set reads for no value"},
    {"KELDOR_PreparedStatement::getObject", 6, "output-parameter", nullptr},
    {"KELDOR_PreparedStatement::bindParameter", 6, "bound-output-parameter", nullptr},
    {"KELDOR_PreparedStatement::bindParameter", 8, nullptr,
     "the same binding with a precision and scale, which only parameter input reads"},
    {"KELDOR_PreparedStatement::bindParameterAddr", 6, nullptr,
     "an array of addresses, one per row of an array execution: parameter input"},
    {"KELDOR_PreparedStatement::bindParameterAddrWorkloadReplay", 7, nullptr,
     "an array of addresses for a workload replay: parameter input"},
    {"KELDOR_LOB::getData", 5, "LOB handles of every getObject path", nullptr},
    {"KELDOR_LOB::getData", 4, "LOB handles of every getObject path", nullptr},
    {"KELDOR_LOB::getData", 8, nullptr, "a search for a pattern, which reads from where it is found"},
};

// The read calls of the public headers: "class::name/parameters".
std::set<std::string> readCallsOfHeaders() {
    static const keldor::test::Regex classHead(R"(class\s+KELDOR_API\s+(\w+)[^{;]*\{)");
    static const keldor::test::Regex call(R"(KELDOR_Retcode\s+(getObject|getData|bindColumn|bindParameter\w*)\s*\(([^;]*)\)\s*;)");
    std::set<std::string> found;
    for (const char* file : {"KELDOR_ResultSet.hpp", "KELDOR_PreparedStatement.hpp", "KELDOR_LOB.hpp"}) {
        std::ifstream header(std::string(keldor::test::sourceDir()) + "/Interfaces/KELDOR/public/" + file);
        std::stringstream text;
        text << header.rdbuf();
        const std::string source = text.str();
        const std::vector<keldor::test::RegexMatch> heads = classHead.allMatches(source);
        for (size_t i = 0; i < heads.size(); ++i) {
            const size_t end = i + 1 < heads.size() ? heads[i + 1].position : source.size();
            const std::string body = source.substr(heads[i].position, end - heads[i].position);
            for (const keldor::test::RegexMatch& m : call.allMatches(body)) {
                const auto commas = std::count(m.groups[2].begin(), m.groups[2].end(), ',');
                found.insert(heads[i].groups[1] + "::" + m.groups[1] + "/" + std::to_string(commas + 1));
            }
        }
    }
    return found;
}

// Every read call of the public headers is taken by a read path of the
// sweep or listed with the reason it is not, and every listed call exists.
TEST(TypeTableRoutes, EveryReadCallIsReadOrExcused) {
    const std::set<std::string> calls = readCallsOfHeaders();
    ASSERT_GT(calls.size(), 8u);
    std::set<std::string> listed;
    for (const Route& route : Routes) {
        const std::string name = std::string(route.call) + "/" + std::to_string(route.parameters);
        listed.insert(name);
        EXPECT_TRUE(calls.count(name) != 0) << name << " is listed, yet no public header declares it";
        EXPECT_TRUE((route.path == nullptr) != (route.reason == nullptr)) << name << ": a path or a reason";
    }
    for (const std::string& call : calls)
        EXPECT_TRUE(listed.count(call) != 0) << call << " reads values, yet no path reads it and no reason excuses it";
}

// ---- the sweep --------------------------------------------------------------------------------

// Column 2 of the current row of a result set, read with the form of
// getObject that goes on where the last read of the column stopped. A read
// starts afresh after a read of column 1 (the key), or, `fromStartPosition`,
// with the form that takes a start position (1).
class ResultSetSource : public Source {
public:
    ResultSetSource(KELDOR_ResultSet& rows, bool fromStartPosition)
        : m_rows(rows), m_fromStartPosition(fromStartPosition) {}
    void restart() override {
        m_atStart = true;
        if (m_fromStartPosition) return;
        std::int32_t key = 0;
        KELDOR_Length length = 0;
        m_rows.getObject(1, KELDOR_HOSTTYPE_INT4, &key, &length, sizeof key, false);
    }
    KELDOR_Retcode read(KELDOR_HostType host, void* buffer, KELDOR_Length size, KELDOR_Length* indicator,
                        bool terminate) override {
        const bool atStart = m_atStart;
        m_atStart = false;
        if (!m_fromStartPosition || !atStart) return m_rows.getObject(2, host, buffer, indicator, size, terminate);
        KELDOR_Length start = 1;
        return m_rows.getObject(2, host, buffer, indicator, size, &start, terminate);
    }
    int errorCode() override { return m_rows.error().getErrorCode(); }

private:
    KELDOR_ResultSet& m_rows;
    const bool m_fromStartPosition;
    bool m_atStart = true;
};

// Column 2 of the current row through the row set: a read starts with the
// form of getObject that takes a start position (1), and goes on with the
// form without one.
class RowSetSource : public Source {
public:
    explicit RowSetSource(KELDOR_RowSet& rowSet) : m_rowSet(rowSet) {}
    void restart() override { m_fromStart = true; }
    KELDOR_Retcode read(KELDOR_HostType host, void* buffer, KELDOR_Length size, KELDOR_Length* indicator,
                        bool terminate) override {
        if (!m_fromStart) return m_rowSet.getObject(2, host, buffer, indicator, size, terminate);
        m_fromStart = false;
        KELDOR_Length start = 1;
        return m_rowSet.getObject(2, host, buffer, indicator, size, &start, terminate);
    }
    int errorCode() override { return m_rowSet.error().getErrorCode(); }

private:
    KELDOR_RowSet& m_rowSet;
    bool m_fromStart = true;
};

// OUT parameter 2 of COLUMN_VALUE after an execution; reading parameter 3
// (the key) starts the next read afresh.
class OutputParameterSource : public Source {
public:
    explicit OutputParameterSource(KELDOR_PreparedStatement& call) : m_call(call) {}
    void restart() override {
        std::int32_t key = 0;
        KELDOR_Length length = 0;
        m_call.getObject(3, KELDOR_HOSTTYPE_INT4, &key, &length, sizeof key, false);
    }
    KELDOR_Retcode read(KELDOR_HostType host, void* buffer, KELDOR_Length size, KELDOR_Length* indicator,
                        bool terminate) override {
        return m_call.getObject(2, host, buffer, indicator, size, terminate);
    }
    int errorCode() override { return m_call.error().getErrorCode(); }

private:
    KELDOR_PreparedStatement& m_call;
};

// The read paths. The paths over result rows read column 2 of `SELECT k, v
// ... ORDER BY k`; the output parameter paths OUT parameter 2 of
// COLUMN_VALUE. A path of output parameters is judged by the parameter's
// wire type, which may differ from the column's.
enum class PathKind { ResultSet, RowSlot, RowSet, BoundColumns, OutputParameter, BoundOutputParameter };

struct Path {
    const char* name;
    PathKind kind;
    bool output;
};

const Path Paths[] = {
    {"result-set", PathKind::ResultSet, false},
    {"row-slot", PathKind::RowSlot, false},
    {"row-set", PathKind::RowSet, false},
    {"bound-columns", PathKind::BoundColumns, false},
    {"output-parameter", PathKind::OutputParameter, true},
    {"bound-output-parameter", PathKind::BoundOutputParameter, true},
};

// Whether a bound path reads a host type: a binding of no host type
// (KELDOR_HOSTTYPE_PARAMETER_NOTSET) leaves its column or parameter unbound,
// and LOB handles are read on the paths of getObject.
bool boundRead(const HostType& host) {
    return host.code != KELDOR_HOSTTYPE_PARAMETER_NOTSET && host.kind != HostClass::LOBHandle;
}

// What the sweep finds wrong, by kind; the first few of each kind are
// reported in full. KELDOR_TYPE_TABLE_FINDINGS=all prints every one.
class Findings {
public:
    void add(const std::string& kind, const std::string& text) {
        const std::string line = kind + ": " + text;
        if (const char* all = std::getenv("KELDOR_TYPE_TABLE_FINDINGS"); all && std::string(all) == "all")
            std::fprintf(stderr, "finding %s\n", line.c_str());
        if (++m_counts[kind] <= 10) ADD_FAILURE() << line;
    }
    ~Findings() {
        for (const auto& [kind, count] : m_counts)
            if (count > 10) ADD_FAILURE() << kind << ": " << count - 10 << " more like it";
    }

private:
    std::map<std::string, int> m_counts;
};

// The error codes that refuse a pair of type code and host type, whatever
// the value: the conversion's and a translator's.
bool refusesThePair(const Outcome& outcome) {
    return !outcome.delivered() && outcome.rc != KELDOR_NO_DATA_FOUND &&
           (outcome.error == -10404 || outcome.error == -10301);
}

class TypeTableSweep : public TypeTable {
protected:
    void SetUp() override {
        TypeTable::SetUp();
        hosts = hostTypesOfHeader();
        ASSERT_EQ(KELDOR_OK, connect(sessionProperties(false))) << connection->error().getErrorText();
        rowSlotConnection = environment.createConnection();
        ASSERT_NE(nullptr, rowSlotConnection);
        const std::string host = "127.0.0.1:" + std::to_string(server.ports[0]);
        ASSERT_EQ(KELDOR_OK, rowSlotConnection->connect(host.c_str(), "KELDOR", RoundTripUser, RoundTripPassword,
                                                        sessionProperties(true)))
            << rowSlotConnection->error().getErrorText();
    }
    void TearDown() override {
        environment.releaseConnection(rowSlotConnection);
        TypeTable::TearDown();
    }

    // The name of a case, by which the slice chooses it.
    static std::string caseName(const Path& path, const GeneratedColumn& column, int key, const HostType& host) {
        return std::string(path.name) + "/" + column.table + "/" + std::to_string(key) + "/" + host.name;
    }
    bool chosen(const Path& path, const GeneratedColumn& column, int key, const HostType& host) {
        // KELDOR_TYPE_TABLE_CASES=<pattern> reads only the cases whose names match.
        const std::string name = caseName(path, column, key, host);
        if (const char* only = std::getenv("KELDOR_TYPE_TABLE_CASES")) return keldor::test::containsMatch(name, only);
        return choose(name);
    }
    // The keys of the cases of a bound path: none for a host type it does
    // not bind (see boundRead).
    std::vector<int> boundKeys(const Path& path, const GeneratedColumn& column, const HostType& host) {
        std::vector<int> keys;
        for (int key = 1; key <= column.rows && boundRead(host); ++key)
            if (chosen(path, column, key, host)) keys.push_back(key);
        return keys;
    }
    bool anyChosen(const Path& path, const GeneratedColumn& column, int key) {
        for (const HostType& host : hosts)
            if (chosen(path, column, key, host)) return true;
        return false;
    }

    // The piece sizes of a value of `length` bytes: every size from 1 to
    // length + 1 in a complete run, a few drawn from them in a slice.
    std::vector<KELDOR_Length> pieceSizes(KELDOR_Length length) {
        std::vector<KELDOR_Length> sizes;
        const size_t count = everySize ? static_cast<size_t>(length) + 1 : 5;
        for (size_t i : plan->slice(static_cast<size_t>(length) + 1, count))
            sizes.push_back(static_cast<KELDOR_Length>(i) + 1);
        return sizes;
    }

    // One case: the value of `key` read into `host` from `source`, whole,
    // again after its end, and in pieces of every size.
    void readCase(const Path& path, const GeneratedColumn& column, int key, const HostType& host, Source& source) {
        ++caseCount;
        const std::string name = caseName(path, column, key, host);
        // Bytes read as text take two hexadecimal digits each.
        const bool hexadecimal = column.kind == "bytes" && host.kind == HostClass::Text &&
                                 textForm(host) != KELDOR_HOSTTYPE_BINARY;
        ValueRead reader(source, host, hexadecimal ? 2 : 1);
        const Outcome whole = reader.whole(false);
        record(path, column, key, host, whole);
        const Outcome again = reader.again(false);
        // A LOB is read in pieces into every host type that takes it.
        const bool valueWithEnd = whole.delivered() && !whole.isNull() &&
                                  (host.kind == HostClass::Text || host.kind == HostClass::LOBHandle || column.lob);
        if (valueWithEnd && again.rc != KELDOR_NO_DATA_FOUND)
            findings.add("read after the end", name + ": gives " + again.describe() + ", not KELDOR_NO_DATA_FOUND");
        if (!valueWithEnd && (again.rc != whole.rc || again.error != whole.error ||
                              (whole.delivered() && again.bytes.substr(0, whole.bytes.size()) != whole.bytes)))
            findings.add("read again", name + ": the whole read gives " + whole.describe() + ", the next " +
                                           again.describe());
        if (host.kind != HostClass::Text && host.kind != HostClass::LOBHandle) return;
        const Outcome wholeTerminated = reader.whole(true);
        if (wholeTerminated.rc != whole.rc || wholeTerminated.error != whole.error ||
            wholeTerminated.indicator != whole.indicator || wholeTerminated.bytes != whole.bytes)
            findings.add("whole read with a terminator",
                         name + ": " + wholeTerminated.describe() + " against " + whole.describe());
        // A value that fails whole is read on in pieces until the piece
        // that reaches its fault.
        const KELDOR_Length length = valueWithEnd ? whole.indicator : 2;
        const size_t limit = valueWithEnd ? static_cast<size_t>(length) + 4 : static_cast<size_t>(2 * WholeRoom);
        for (KELDOR_Length size : pieceSizes(length)) {
            for (bool terminate : {false, true}) {
                const PieceRun run = reader.pieces(size, terminate, limit);
                ++pieceRuns;
                const std::string problem =
                    piecesProblem(whole, run, size, terminate ? terminatorWidth(textForm(host)) : 0, textForm(host),
                                  column.lob);
                if (!problem.empty())
                    findings.add(std::string("pieces") + (terminate ? " with a terminator" : ""),
                                 name + " size " + std::to_string(size) + ": " + problem);
            }
        }
    }

    // A whole read: for the oracle, for the refusals of its pair, and for
    // the agreement of the paths.
    void record(const Path& path, const GeneratedColumn& column, int key, const HostType& host,
                const Outcome& whole) {
        casesRead.insert(caseName(path, column, key, host));
        // A LOB handle is judged as its data host type on a LOB column; on
        // other columns its refusal is checked for being the same for
        // every value. A NULL of a pair that the conversions refuse may be
        // refused too (the NULL row has key 1).
        const bool refusedNull = key == 1 && refusesThePair(whole);
        if ((host.kind != HostClass::LOBHandle || column.lob) && !refusedNull)
            wholeReads[path.name] << column.table << ' ' << key << ' ' << judgedAs(host) << ' ' << whole.rc << ' '
                              << whole.indicator << ' '
                              << (whole.delivered() && !whole.bytes.empty() ? keldor::test::toHex(whole.bytes) : "-")
                              << '\n';
        if (!whole.isNull()) {
            auto& pair = pairs[std::string(path.name) + "/" + column.table + "/" + host.name];
            pair.insert(refusesThePair(whole) ? "refused with " + std::to_string(whole.error) : "accepted");
        }
        // The paths agree on every value but the NULL one, which a path
        // may refuse with its pair; the row-slot layout has conversions of
        // its own, which the oracle judges.
        if (key == 1 || path.kind == PathKind::RowSlot) return;
        const std::string read = column.table + "/" + std::to_string(key) + "/" + host.name;
        const std::string seen = whole.delivered() ? "value " + std::to_string(whole.indicator) + " " +
                                                         keldor::test::toHex(whole.bytes)
                                                   : "refused";
        const auto [first, isFirst] = firstRead.emplace(std::make_pair(read, path.output), std::make_pair(path.name, seen));
        if (!isFirst && first->second.second != seen)
            findings.add("paths differ", read + ": " + first->second.first + " gives " + first->second.second + ", " +
                                             path.name + " " + seen);
    }

    // Runs the cases that `choose` takes from every path, then the oracle.
    void sweep(const std::function<bool(const std::string&)>& choose, bool everySize);

    void sweepResultRows(const Path& path, KELDOR_Connection& session);
    void sweepBoundColumns(const Path& path);
    void sweepOutputParameters(const Path& path);
    void sweepBoundOutputParameters(const Path& path);
    void judge();

    std::unique_ptr<keldor::test::SweepPlan> plan;
    std::function<bool(const std::string&)> choose;
    bool everySize = true;
    std::vector<HostType> hosts;
    KELDOR_Connection* rowSlotConnection = nullptr;
    Findings findings;
    std::map<std::string, keldor::test::ClassicOStringStream> wholeReads;
    std::map<std::string, std::set<std::string>> pairs;
    std::map<std::pair<std::string, bool>, std::pair<std::string, std::string>> firstRead;
    size_t caseCount = 0;
    size_t pieceRuns = 0;
    std::set<std::string> casesRead;
};

void TypeTableSweep::sweepResultRows(const Path& path, KELDOR_Connection& session) {
    for (const GeneratedColumn& column : columns) {
        SCOPED_TRACE(std::string(path.name) + " " + column.table);
        bool any = false;
        for (int key = 1; key <= column.rows && !any; ++key) any = anyChosen(path, column, key);
        if (!any) continue;
        KELDOR_PreparedStatement* query = session.createPreparedStatement();
        ASSERT_NE(nullptr, query);
        ASSERT_EQ(KELDOR_OK, query->prepare(("SELECT k, v FROM " + column.table + " ORDER BY k").c_str()));
        ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
        KELDOR_ResultSet* rows = query->getResultSet();
        ASSERT_NE(nullptr, rows) << query->error().getErrorText();
        for (int key = 1; key <= column.rows; ++key) {
            ASSERT_EQ(KELDOR_OK, rows->next());
            // The row-slot session gets the classic layout for the types
            // the row-slot layout has no form of: those are the classic path.
            std::int32_t rowKey = 0;
            KELDOR_Length rowKeyLength = 0;
            ASSERT_EQ(KELDOR_OK, rows->getObject(1, KELDOR_HOSTTYPE_INT4, &rowKey, &rowKeyLength, sizeof rowKey, false));
            if (path.kind == PathKind::RowSlot && rows->getRecordFormat() != KELDOR_ResultSet::DIRECT_RECORD_ROW_WISE)
                break;
            // The row-slot path starts its reads with the start-position form.
            ResultSetSource resultSet(*rows, path.kind == PathKind::RowSlot);
            KELDOR_RowSet* rowSet = rows->getRowSet();
            ASSERT_NE(nullptr, rowSet);
            RowSetSource rowSetSource(*rowSet);
            Source& source = path.kind == PathKind::RowSet ? static_cast<Source&>(rowSetSource) : resultSet;
            for (const HostType& host : hosts)
                if (chosen(path, column, key, host)) readCase(path, column, key, host, source);
        }
        session.releaseStatement(query);
    }
}

void TypeTableSweep::sweepOutputParameters(const Path& path) {
    for (const GeneratedColumn& column : columns) {
        SCOPED_TRACE(std::string(path.name) + " " + column.table);
        bool any = false;
        for (int key = 1; key <= column.rows && !any; ++key) any = anyChosen(path, column, key);
        if (!any) continue;
        KELDOR_PreparedStatement* call = connection->createPreparedStatement();
        ASSERT_NE(nullptr, call);
        ASSERT_EQ(KELDOR_OK, call->prepare(("CALL column_value('" + column.table + "', ?, ?, ?)").c_str()))
            << call->error().getErrorText();
        std::int32_t key = 0;
        KELDOR_Length keyLength = sizeof key;
        ASSERT_EQ(KELDOR_OK, call->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false));
        // A LOB output parameter is read through the read-LOB that the
        // execution makes for a bound one only.
        std::vector<unsigned char> scratch(static_cast<size_t>(WholeRoom));
        KELDOR_Length scratchLength = 0;
        if (column.lob) {
            ASSERT_EQ(KELDOR_OK, call->bindParameter(2, column.kind == "bytes" ? KELDOR_HOSTTYPE_BINARY
                                                                                : KELDOR_HOSTTYPE_UTF8,
                                                     scratch.data(), &scratchLength, WholeRoom, false));
        }
        for (int k = 1; k <= column.rows; ++k) {
            if (!anyChosen(path, column, k)) continue;
            key = k;
            ASSERT_EQ(KELDOR_OK, call->execute()) << call->error().getErrorText();
            OutputParameterSource source(*call);
            for (const HostType& host : hosts)
                if (chosen(path, column, k, host)) readCase(path, column, k, host, source);
        }
        connection->releaseStatement(call);
    }
}

// Column 2 bound to one host type, a row set of one row filled by each
// move of the cursor; a row's outcome is the move's result. LOB handles are
// read on the paths of getObject.
void TypeTableSweep::sweepBoundColumns(const Path& path) {
    for (const GeneratedColumn& column : columns) {
        for (const HostType& host : hosts) {
            const std::vector<int> keys = boundKeys(path, column, host);
            if (keys.empty()) continue;
            SCOPED_TRACE(std::string(path.name) + " " + column.table + " " + host.name);
            KELDOR_PreparedStatement* query = connection->createPreparedStatement();
            ASSERT_NE(nullptr, query) << connection->error().getErrorText();
            ASSERT_EQ(KELDOR_OK, query->prepare(("SELECT k, v FROM " + column.table + " ORDER BY k").c_str()))
                << query->error().getErrorText();
            ASSERT_EQ(KELDOR_OK, query->execute()) << query->error().getErrorText();
            KELDOR_ResultSet* rows = query->getResultSet();
            ASSERT_NE(nullptr, rows) << query->error().getErrorText();
            const KELDOR_Length room = roomOf(host);
            std::vector<unsigned char> value(static_cast<size_t>(room), 0);
            KELDOR_Length length = -99;
            ASSERT_EQ(KELDOR_OK, rows->bindColumn(2, host.code, value.data(), &length, room, false));
            int key = 0;
            for (int chosenKey : keys) {
                for (; key < chosenKey; ++key) ASSERT_EQ(KELDOR_OK, rows->next());
                KELDOR_RowSet* rowSet = rows->getRowSet();
                ASSERT_NE(nullptr, rowSet);
                std::fill(value.begin(), value.end(), 0);
                length = -99;
                Outcome whole;
                whole.rc = rowSet->fetch();
                ++caseCount;
                whole.indicator = length;
                if (whole.delivered()) {
                    const KELDOR_Length n =
                        host.kind == HostClass::Fixed ? room : std::clamp<KELDOR_Length>(length, 0, room);
                    whole.bytes.assign(reinterpret_cast<const char*>(value.data()), static_cast<size_t>(n));
                } else {
                    whole.error = rowSet->error().getErrorCode();
                }
                record(path, column, chosenKey, host, whole);
            }
            connection->releaseStatement(query);
        }
    }
}

// OUT parameter 2 bound to one host type: each execution writes it.
void TypeTableSweep::sweepBoundOutputParameters(const Path& path) {
    for (const GeneratedColumn& column : columns) {
        for (const HostType& host : hosts) {
            const std::vector<int> keys = boundKeys(path, column, host);
            if (keys.empty()) continue;
            SCOPED_TRACE(std::string(path.name) + " " + column.table + " " + host.name);
            KELDOR_PreparedStatement* call = connection->createPreparedStatement();
            ASSERT_NE(nullptr, call);
            ASSERT_EQ(KELDOR_OK, call->prepare(("CALL column_value('" + column.table + "', ?, ?, ?)").c_str()));
            std::int32_t key = 0;
            KELDOR_Length keyLength = sizeof key;
            const KELDOR_Length room = roomOf(host);
            std::vector<unsigned char> buffer(static_cast<size_t>(room));
            KELDOR_Length length = -99;
            std::int32_t echoed = 0;
            KELDOR_Length echoedLength = 0;
            ASSERT_EQ(KELDOR_OK, call->bindParameter(1, KELDOR_HOSTTYPE_INT4, &key, &keyLength, sizeof key, false));
            const KELDOR_Retcode bound = call->bindParameter(2, host.code, buffer.data(), &length, room, false);
            ASSERT_EQ(KELDOR_OK, call->bindParameter(3, KELDOR_HOSTTYPE_INT4, &echoed, &echoedLength, sizeof echoed,
                                                     false));
            for (int k : keys) {
                ++caseCount;
                key = k;
                std::fill(buffer.begin(), buffer.end(), 0);
                length = -99;
                Outcome whole;
                whole.rc = bound == KELDOR_OK ? call->execute() : bound;
                whole.indicator = length;
                if (whole.delivered()) {
                    const KELDOR_Length n =
                        host.kind == HostClass::Fixed ? room : std::clamp<KELDOR_Length>(length, 0, room);
                    whole.bytes.assign(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(n));
                } else {
                    whole.error = call->error().getErrorCode();
                }
                record(path, column, k, host, whole);
            }
            connection->releaseStatement(call);
        }
    }
}

// The oracle's verdict on every whole read of every path.
void TypeTableSweep::judge() {
    keldor::test::ScratchDirectory scratch("keldor-type-table-");
    for (const Path& path : Paths) {
        const std::string lines = wholeReads[path.name].str();
        if (lines.empty()) continue;
        const std::string file = scratch.path(std::string(path.name) + ".txt");
        std::ofstream(file) << lines;
        const std::string layout = path.kind == PathKind::RowSlot ? "True" : "False";
        for (auto verdict : cases("judge('" + file + "', output=" + (path.output ? "True" : "False") +
                                  ", row_slot=" + layout + ")")) {
            verdict.resize(8);
            const std::string& table = verdict.at(0);
            const std::string expected = fromHexText(verdict.at(6));
            const std::string got = fromHexText(verdict.at(7));
            findings.add(std::string("oracle (") + path.name + ")",
                         table + "/" + verdict.at(1) + " " + fromHexText(verdict.at(3)) + " value '" +
                             fromHexText(verdict.at(4)) + "' into " + verdict.at(5) + ": expected " + expected +
                             ", got " + got);
        }
    }
    for (const auto& [pair, outcomes] : pairs) {
        bool refused = false;
        for (const std::string& outcome : outcomes) refused = refused || outcome != "accepted";
        if (refused && outcomes.size() > 1) {
            std::string all;
            for (const std::string& outcome : outcomes) all += " [" + outcome + "]";
            findings.add("a refusal that depends on the value", pair + ":" + all);
        }
    }
}

void TypeTableSweep::sweep(const std::function<bool(const std::string&)>& chooseCase, bool allSizes) {
    choose = chooseCase;
    everySize = allSizes;
    for (const Path& path : Paths) {
        SCOPED_TRACE(path.name);
        switch (path.kind) {
        case PathKind::ResultSet: case PathKind::RowSet: sweepResultRows(path, *connection); break;
        case PathKind::RowSlot: sweepResultRows(path, *rowSlotConnection); break;
        case PathKind::BoundColumns: sweepBoundColumns(path); break;
        case PathKind::OutputParameter: sweepOutputParameters(path); break;
        case PathKind::BoundOutputParameter: sweepBoundOutputParameters(path); break;
        }
    }
    judge();
    std::fprintf(stderr, "type table: %zu cases, %zu piece runs\n", caseCount, pieceRuns);
}

// The cases of a slice drawn from the date's seed (every case in a complete
// run), each with a few piece sizes drawn from the same seed (every size in
// a complete run).
TEST_F(TypeTableSweep, EveryValueReadsAlikeWholeAndInPieces) {
    plan = std::make_unique<keldor::test::SweepPlan>("type_table");
    // About 250 of the complete run's 62 000 cases, each with five piece
    // sizes: some 20 CPU seconds under AddressSanitizer.
    const double fraction = 0.03;
    sweep([&](const std::string& name) { return plan->chosen(name, fraction); }, plan->deep());
}

// The cases in which the sweep found faults, each read in pieces of every
// size: "path/table/key/host type", the key counting the table's values
// from its NULL (tests/support/type_table_cases.py).
const char* const FoundFaults[] = {
    // DOUBLE negative zero into UINT8 overflowed.
    "result-set/gt_double/7/KELDOR_HOSTTYPE_UINT8",
    // A text of multi-byte characters read as BINARY moved its read
    // position by sequences, not bytes.
    "result-set/gt_varchar2/9/KELDOR_HOSTTYPE_BINARY",
    // Later pieces of a row-slot DECIMAL digit array in UCS-4 were cut from
    // another text form.
    "row-slot/gt_decimal_38_4/4/KELDOR_HOSTTYPE_UCS4_BE",
    // The read after the end of a text of multi-byte characters, of an
    // empty text, of a LOB read through getObject and through a LOB handle
    // delivered nothing with KELDOR_OK.
    "result-set/gt_nvarchar/9/KELDOR_HOSTTYPE_UTF8",
    "row-set/gt_varchar1/2/KELDOR_HOSTTYPE_ASCII",
    "output-parameter/gt_nclob/3/KELDOR_HOSTTYPE_UCS2",
    "result-set/gt_blob/3/KELDOR_HOSTTYPE_BLOB",
    "result-set/gt_clob/8/KELDOR_HOSTTYPE_OMS_ASCII",
    // RAWHEX bound column-wise wrote its second row through a null address.
    "bound-columns/gt_varbinary/3/KELDOR_HOSTTYPE_RAWHEX",
    // A character LOB read as bytes read past its chunk (a heap over-read)
    // and asked the server for byte positions.
    "result-set/gt_clob/9/KELDOR_HOSTTYPE_BLOB",
    "row-set/gt_nclob/9/KELDOR_HOSTTYPE_BINARY",
    // A terminated read into a buffer too short for the terminator failed
    // as corrupt data.
    "result-set/gt_nvarchar/3/KELDOR_HOSTTYPE_UCS4_BE",
    "row-set/gt_real/9/KELDOR_HOSTTYPE_UCS2",
    // ALPHANUM read as BINARY: the header byte in the value, one byte twice
    // with a terminator; read as UCS-4 in pieces: one character late after
    // a surrogate pair.
    "result-set/gt_alphanum/5/KELDOR_HOSTTYPE_BINARY",
    "output-parameter/gt_alphanum/3/KELDOR_HOSTTYPE_BINARY",
    "output-parameter/gt_alphanum/5/KELDOR_HOSTTYPE_UCS4_LE",
    // A short CLOB's first ASCII piece told its own length as the value's.
    "row-set/gt_clob/7/KELDOR_HOSTTYPE_ASCII",
    // ALPHANUM text of characters of several widths read as UTF-8 in pieces
    // moved on by the bytes of the buffer, not the characters delivered.
    "result-set/gt_alphanum/5/KELDOR_HOSTTYPE_UTF8",
    "output-parameter/gt_alphanum/5/KELDOR_HOSTTYPE_UTF8",
};

TEST_F(TypeTableSweep, EveryCaseThatFoundAFaultReadsAlike) {
    plan = std::make_unique<keldor::test::SweepPlan>("type_table_faults");
    const std::set<std::string> cases(std::begin(FoundFaults), std::end(FoundFaults));
    sweep([&](const std::string& name) { return cases.count(name) != 0; }, true);
    for (const std::string& name : cases) EXPECT_TRUE(casesRead.count(name) != 0) << name << " is no case";
}

}  // namespace
