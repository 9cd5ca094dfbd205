// Every route of a result value against the value read with getObject
// from the classic result layout: the edge values and a NULL of each
// column type (every type code of the protocol's table that a parameter
// can take) read into each host type of the public enumeration through
// getObject and bound columns, from the classic and the row-slot result
// layout, and through the row set handle. Each route must give what
// getObject gave on the classic layout: per row the result, the error code,
// the length indicator and every byte of the buffer. Completeness checks
// fail when a public method that reads a column value reaches no route.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Interfaces/KELDOR/impl/handles/RouteBed.hpp"
#include "Interfaces/KELDOR/impl/handles/RouteTablesTesting.hpp"
#include "Interfaces/KELDOR/impl/translators/HostTypes.hpp"
#include "Interfaces/KELDOR/public/KELDOR_LOB.hpp"
#include "Interfaces/KELDOR/public/KELDOR_ResultSet.hpp"
#include "Interfaces/KELDOR/public/KELDOR_Statement.hpp"
#include "tests/support/SweepPlan.hpp"

namespace {

using namespace keldor::test::routes;

// Cases of the test command's slice.
constexpr size_t SliceCases = 300;
// Room of one read; the bytes past what a read wrote keep their fill.
constexpr KELDOR_Length Room = 64;
constexpr unsigned char Fill = 0xA5;
constexpr KELDOR_Length LOBRoom = 4096;
// More rows than a table of one column's edge values has.
constexpr int MaxRows = 16;

// One column type read into one host type.
struct LayoutCase {
    const ColumnType* column = nullptr;
    Named host;

    KELDOR_HostType hostType() const { return static_cast<KELDOR_HostType>(host.value); }
    bool throughLOBHandle() const { return KELDOR::isLOBHandleHostType(hostType()); }
    std::string describe() const { return column->declared + " into " + host.name; }
};

// What one read of one row left: result, error, indicator and the buffer
// (for a LOB handle, what its data read gave).
std::string readOutcome(KELDOR_Retcode rc, int error, KELDOR_Length indicator, const unsigned char* buffer,
                        size_t size) {
    return "rc " + std::to_string(rc) + " error " + std::to_string(error) + " indicator " +
           std::to_string(indicator) + " " + keldor::test::toHex(buffer, size);
}

// The parts of one row's outcome that the rules of the layouts look at.
struct RowRead {
    int rc = 0;
    int error = 0;
    long long indicator = 0;
    std::string bytes;
    bool refused() const { return rc == KELDOR_NOT_OK || rc == KELDOR_OVERFLOW; }
    bool untouched() const { return bytes.find_first_not_of("a5") == std::string::npos; }
};

RowRead rowRead(const std::string& line) {
    RowRead r;
    char bytes[512] = {};
    std::sscanf(line.c_str(), " rc %d error %d indicator %lld %511s", &r.rc, &r.error, &r.indicator, bytes);
    r.bytes = bytes;
    return r;
}

std::vector<std::string> lines(const std::string& rows) {
    std::vector<std::string> out;
    std::istringstream in(rows);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// Whether a route's read of a row agrees with getObject on the classic
// layout: the same outcome, but where a rule of the layouts says otherwise.
// - A conversion both refuse may be refused with either's error: the
//   classic layout hands a type code its table does not list to the
//   column's translator, the row-slot layout refuses from its own table.
// - The row-slot layout decides NULL before it converts: a NULL value reads
//   as NULL into a host type the classic layout refuses.
bool agrees(const std::string& classicLine, const std::string& routeLine, bool rowSlot) {
    if (classicLine == routeLine) return true;
    const RowRead want = rowRead(classicLine), got = rowRead(routeLine);
    if (want.refused() && got.refused() && want.untouched() && got.untouched()) return true;
    return rowSlot && want.refused() && got.rc == KELDOR_OK && got.indicator == KELDOR_IND_NULL && got.untouched();
}

// The differences of the row-slot layout that its conversion table states
// and that stay open (listed with the route generators in docs/sweeps.md):
// it converts LONGDATE into the ODBC timestamp structure only and binary
// values into no text but ASCII, where the classic layout's translators
// deliver; and it converts REAL by a converter of its own where the
// classic layout asks the REAL translator: more digits in text, no
// truncation reported for packed decimals, refusals of what it does not
// list.
bool isOpenRowSlotDifference(const LayoutCase& c, const std::string& classicLine, const std::string& routeLine) {
    const RowRead want = rowRead(classicLine), got = rowRead(routeLine);
    const int h = c.hostType();
    const bool text = h == KELDOR_HOSTTYPE_ASCII || h == KELDOR_HOSTTYPE_UTF8 || h == KELDOR_HOSTTYPE_UCS2 ||
                      h == KELDOR_HOSTTYPE_UCS2_SWAPPED || h == KELDOR_HOSTTYPE_CESU8 ||
                      h == KELDOR_HOSTTYPE_UCS4_BE || h == KELDOR_HOSTTYPE_UCS4_LE || h == KELDOR_HOSTTYPE_OMS_ASCII;
    const bool refusedWhereClassicDelivers = !want.refused() && got.refused() && got.untouched();
    using F = Communication::Protocol::TypeFamily;
    switch (c.column->code) {
    case Communication::Protocol::TypeCode_LONGDATE: return refusedWhereClassicDelivers;
    case Communication::Protocol::TypeCode_REAL: return true;
    default:
        return c.column->family == F::Binary && text && h != KELDOR_HOSTTYPE_ASCII && refusedWhereClassicDelivers;
    }
}

int errorCode(KELDOR_ErrorHndl& e) {
    Outcome o;
    firstError(e, o);
    return o.error;
}

// The data of a LOB handle a read filled, read whole from position 1.
std::string handleData(KELDOR_LOB& lob) {
    if (lob.m_lobdata == nullptr) return " no handle";
    std::vector<unsigned char> data(static_cast<size_t>(LOBRoom), Fill);
    KELDOR_Length length = 0;
    const KELDOR_Retcode rc = lob.getData(data.data(), &length, LOBRoom, 1, false);
    return " data rc " + std::to_string(rc) + " length " + std::to_string(length) + " " +
           keldor::test::toHex(data.data(), size_t(std::clamp<KELDOR_Length>(length, 0, LOBRoom)));
}

// How a route reads the value column of every row of a result set.
using ReadRows = std::function<std::string(KELDOR_ResultSet&, const LayoutCase&)>;

struct LayoutRoute {
    const char* name;
    std::vector<const char*> methods;
    bool rowSlot;  // read from a connection that asks for row-slot results
    bool bound;    // a bound column: no LOB handles, and PARAMETER_NOTSET binds a gap
    ReadRows read;

    bool takes(const LayoutCase& c) const {
        return !bound || (!c.throughLOBHandle() && c.hostType() != KELDOR_HOSTTYPE_PARAMETER_NOTSET);
    }
};

// Reads with getObject on the result set or on its row set.
std::string readByGetObject(KELDOR_ResultSet& rs, const LayoutCase& c, bool throughRowSet) {
    std::string rows;
    for (int row = 0; row < MaxRows && rs.next() == KELDOR_OK; ++row) {
        std::vector<unsigned char> buffer(static_cast<size_t>(Room), Fill);
        KELDOR_LOB lob;
        void* into = c.throughLOBHandle() ? static_cast<void*>(&lob) : buffer.data();
        const KELDOR_Length size = c.throughLOBHandle() ? KELDOR_Length(sizeof lob) : Room;
        KELDOR_Length indicator = 0;
        rs.clearError();
        KELDOR_Retcode rc;
        if (throughRowSet) {
            KELDOR_RowSet* rowset = rs.getRowSet();
            if (rowset == nullptr) return "no row set";
            rc = rowset->getObject(2, c.hostType(), into, &indicator, size, false);
        } else {
            rc = rs.getObject(2, c.hostType(), into, &indicator, size, false);
        }
        rows += "\n    " + readOutcome(rc, errorCode(rs.error()), indicator, buffer.data(), buffer.size());
        if (c.throughLOBHandle() && KELDOR_Succeeded(rc) && indicator != KELDOR_IND_NULL) rows += handleData(lob);
    }
    return rows;
}

// Reads through a bound column: the row set's fetch after each move fills
// the buffer.
std::string readByBoundColumn(KELDOR_ResultSet& rs, const LayoutCase& c) {
    std::vector<unsigned char> buffer(static_cast<size_t>(Room), Fill);
    KELDOR_Length indicator = 0;
    KELDOR_Retcode rc = rs.bindColumn(2, c.hostType(), buffer.data(), &indicator, Room, false);
    if (rc != KELDOR_OK) return "bindColumn " + std::to_string(rc) + " error " + std::to_string(errorCode(rs.error()));
    std::string rows;
    // A move that fails leaves the cursor where it was: a bound read of a
    // row the table does not have stops the loop all the same.
    for (int row = 0; row < MaxRows; ++row) {
        std::fill(buffer.begin(), buffer.end(), Fill);
        indicator = 0;
        rs.clearError();
        if (rs.next() != KELDOR_OK) break;
        KELDOR_RowSet* rowset = rs.getRowSet();
        if (rowset == nullptr) return rows + "\n    no row set";
        rc = rowset->fetch();
        rows += "\n    " + readOutcome(rc, errorCode(rs.error()), indicator, buffer.data(), buffer.size());
    }
    return rows;
}

const std::vector<LayoutRoute>& layoutRoutes() {
    static const std::vector<LayoutRoute> all = {
        {"classic, getObject",
         {"KELDOR_ResultSet::getObject", "KELDOR_ResultSet::next"},
         false,
         false,
         [](KELDOR_ResultSet& rs, const LayoutCase& c) { return readByGetObject(rs, c, false); }},
        {"row-slot, getObject",
         {},
         true,
         false,
         [](KELDOR_ResultSet& rs, const LayoutCase& c) { return readByGetObject(rs, c, false); }},
        {"classic, row set",
         {"KELDOR_ResultSet::getRowSet", "KELDOR_RowSet::getObject"},
         false,
         false,
         [](KELDOR_ResultSet& rs, const LayoutCase& c) { return readByGetObject(rs, c, true); }},
        {"row-slot, row set",
         {},
         true,
         false,
         [](KELDOR_ResultSet& rs, const LayoutCase& c) { return readByGetObject(rs, c, true); }},
        {"classic, bound column",
         {"KELDOR_ResultSet::bindColumn", "KELDOR_RowSet::fetch"},
         false,
         true,
         [](KELDOR_ResultSet& rs, const LayoutCase& c) { return readByBoundColumn(rs, c); }},
        {"row-slot, bound column",
         {},
         true,
         true,
         [](KELDOR_ResultSet& rs, const LayoutCase& c) { return readByBoundColumn(rs, c); }},
    };
    return all;
}

// The public methods that read a column value whole, and those of such
// names that no layout route calls, with the reason.
bool isReadRouteMethod(const std::string& method) {
    return method == "KELDOR_ResultSet::getObject" || method == "KELDOR_RowSet::getObject" ||
           method == "KELDOR_ResultSet::bindColumn";
}

// ---- the run

class LayoutRoutes : public RouteBed {
protected:
    void SetUp() override {
        RouteBed::SetUp();
        KELDOR_ConnectProperties rowSlotResults;
        rowSlotResults.setProperty("ROWSLOTIMAGERESULT", "TRUE");
        classic = connect();
        rowSlot = connect(rowSlotResults);
        ASSERT_NE(nullptr, classic);
        ASSERT_NE(nullptr, rowSlot);
    }

    void run(const std::string& sql) { RouteBed::run(*classic, sql); }

    // A table of the column's edge values (those its column takes) and a NULL.
    void fill(const ColumnType& column, const std::vector<std::string>& literals) {
        run("DROP TABLE IF EXISTS " + column.table());
        run("CREATE TABLE " + column.table() + " (k INT, v " + column.declared + ")");
        run("INSERT INTO " + column.table() + " VALUES (0, NULL)");
        for (size_t i = 0; i < literals.size(); ++i) {
            KELDOR_Statement* s = classic->createStatement();
            const std::string sql =
                "INSERT INTO " + column.table() + " VALUES (" + std::to_string(i + 1) + ", " + literals[i] + ")";
            s->execute(sql.c_str(), static_cast<KELDOR_Length>(sql.size()), KELDOR_StringEncodingType::UTF8);
            classic->releaseStatement(s);
        }
    }

    std::string read(const LayoutRoute& route, const LayoutCase& c) {
        KELDOR_Connection* connection = route.rowSlot ? rowSlot : classic;
        KELDOR_Statement* s = connection->createStatement();
        const std::string sql = "SELECT k, v FROM " + c.column->table() + " ORDER BY k";
        std::string rows;
        if (s->execute(sql.c_str()) != KELDOR_OK || s->getResultSet() == nullptr)
            rows = "query failed: " + std::to_string(s->error().getErrorCode());
        else
            rows = route.read(*s->getResultSet(), c);
        connection->releaseStatement(s);
        return rows;
    }

    KELDOR_Connection* classic = nullptr;
    KELDOR_Connection* rowSlot = nullptr;
};

TEST_F(LayoutRoutes, EveryRouteOfAReadGivesWhatGetObjectGives) {
    keldor::test::SweepPlan plan("layout_routes");
    const std::vector<ColumnType> columns = columnTypes();
    std::map<int, std::vector<std::string>> literals;
    for (const auto& row : valueRows("literals([" + joined(parameterTypeCodes()) + "])")) {
        const std::vector<std::uint8_t> text = keldor::test::fromHex(row.at(2));
        literals[std::stoi(row.at(0))].emplace_back(text.begin(), text.end());
    }
    std::vector<LayoutCase> cases;
    for (const ColumnType& column : columns) {
        if (column.declared.empty()) continue;
        for (const Named& host : hostTypes()) cases.push_back({&column, host});
    }
    const std::vector<size_t> chosen = plan.slice(cases.size(), SliceCases);
    std::fprintf(stderr, "layout routes: %zu of %zu cases, %zu routes\n", chosen.size(), cases.size(),
                 layoutRoutes().size());
    std::set<std::string> filled;
    std::map<std::string, int> open;
    for (size_t index : chosen) {
        const LayoutCase& c = cases[index];
        if (filled.insert(c.column->table()).second) fill(*c.column, literals[c.column->code]);
        const std::string whole = read(layoutRoutes()[0], c);
        for (size_t r = 1; r < layoutRoutes().size(); ++r) {
            const LayoutRoute& route = layoutRoutes()[r];
            if (!route.takes(c)) continue;
            const std::string got = read(route, c);
            const std::vector<std::string> want = lines(whole), gave = lines(got);
            bool same = want.size() == gave.size();
            for (size_t i = 0; same && i < want.size(); ++i) {
                same = agrees(want[i], gave[i], route.rowSlot);
                if (!same && route.rowSlot && isOpenRowSlotDifference(c, want[i], gave[i])) {
                    ++open[c.column->name + " into " + c.host.name];
                    same = true;
                }
            }
            EXPECT_TRUE(same) << c.describe() << ": " << route.name << "\n  getObject, classic:" << whole
                              << "\n  " << route.name << ":" << got;
        }
    }
    for (const auto& [pair, reads] : open)
        std::fprintf(stderr, "layout routes: open row-slot difference, %s (%d reads)\n", pair.c_str(), reads);
}

// ---- completeness

TEST(LayoutRoutesCompleteness, EveryPublicMethodThatReadsAColumnIsARoute) {
    std::set<std::string> used;
    for (const LayoutRoute& r : layoutRoutes())
        for (const char* m : r.methods) used.insert(m);
    const std::set<std::string> declared = publicMethodNames();
    for (const std::string& method : declared) {
        if (!isReadRouteMethod(method)) continue;
        EXPECT_EQ(1u, used.count(method)) << method << " reads a column and is no route";
    }
    for (const std::string& method : used) EXPECT_EQ(1u, declared.count(method)) << "no public method " << method;
}

} // namespace
