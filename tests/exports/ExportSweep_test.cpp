// The sweep of every function that libkeldor.so exports: each entry point
// called with null for each pointer, each integer at its edges and each
// handle in every state, against its documented outcome; and the check that
// every function of the library's dynamic symbol table has a row or a
// reasoned exclusion.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/TestEnvironment.hpp"
#include "tests/exports/CallTrace.hpp"
#include "tests/exports/HandleRows.hpp"
#include "tests/exports/HandleWorld.hpp"
#include "tests/exports/HandleStates.hpp"
#include "tests/exports/Library.hpp"
#include "tests/exports/RecordFields.hpp"
#include "tests/exports/RoutineRows.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define KELDOR_EXPORT_SWEEP_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDOR_EXPORT_SWEEP_SANITIZED 1
#endif
#endif

#ifdef KELDOR_EXPORT_SWEEP_SANITIZED
// The C library's allocation routines are swept at sizes no heap can give:
// they must answer null with ENOMEM, not end the process.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace keldor::exports {
namespace {

// The cases that found a fault: they run in every run, whatever the slice.
const std::set<std::string> kFixedCases = {
    "strfall #2=min",
    "strz3cpy #1=min",
    "mkdirU16 #0=null",
    "chmodU16 #0=null",
    "chdirU16 #0=null",
    "accessU16 #0=null",
    "openU16 #0=null",
    "vopenU16 #0=null",
    "vsnprintf_sU16 #0=null",
    "snprintf_sU16 #0=null",
    "nlsui_getenvironU valid",
    "KELDOR_ClientInfo::getProperty(char const*, char*, long long*, long long, KELDOR_StringEncodingType::Encoding, bool) #1=null",
    "KELDOR_Connection::getCurrentSchema(char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #0=null",
    "KELDOR_Statement::getCursorName(char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #0=null",
    "KELDOR_ResultSetMetaData::getColumnName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ResultSetMetaData::getColumnLabel(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ResultSetMetaData::getTableName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ResultSetMetaData::getSchemaName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ParameterMetaData::getParameterName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ReadRowValue(KELDOR_ResultSet&, int, KELDOR_HostType, void*, long long*, long long) #3=null",
    "CTrcOpen #1=null",
    "CTrcOpen [read mode]",
    "CTrcCallHook [stale]",
    "CTrcCallHook [inside the table]",
    "CTrcCallHook [foreign stream]",
    "KELDOR_ResultSetShm::nextChunk(KELDOR_ShmDescriptor&, unsigned int, bool) #0.shmSize=0",
    "KELDOR_ResultSetShm::nextChunk(KELDOR_ShmDescriptor&, unsigned int, bool) #0.shmOffset=1",
    "KELDOR_PreparedStatement::executeItab(KELDOR_ShmDescriptor&, KELDOR_ItabDescriptor&, unsigned int, bool) #1.lsize=-1",
    "KELDOR_LOB::putData(void*, long long*) [to write: an NCLOB] #1=null",
    "KELDOR_LOB::putData(void*, long long*) [to write: a CLOB] #1=null",
    "KELDOR_LOB::putData(void*, long long*, KELDOR_StringEncodingType::Encoding) [to write: a BLOB] #1=null",
    "KELDOR_LOB::putData(void*, long long*, KELDOR_StringEncodingType::Encoding) [to write: an NCLOB] #1=null",
    "KELDOR_LOB::putData(void*, long long*, KELDOR_StringEncodingType::Encoding) [to write: a CLOB] #1=null",
};

TEST(ExportSweep, CRoutines) {
    quietTrace();
    keldor::test::sweep::run("export_sweep_c_routines", routineRows(), {800, kFixedCases, true});
}

// The handle methods' cases run on live objects: each case makes fresh
// handles over one logged-on connection, so no case can run in a child
// process (its sessions belong to the parent).
TEST(ExportSweep, HandleMethods) {
    keldor::test::sweep::run("export_sweep_handles", handleRows(), {1000, kFixedCases, false});
}

// The rows with only the cases made in given-up states (HandleStates.hpp).
Rows givenUpRows(const Rows& rows) {
    Rows kept;
    const std::string mark = std::string("[") + kGivenUpPrefix;
    for (const Row& row : rows) {
        Row only{row.entry, {}, {}};
        for (const SweepCase& c : row.cases)
            if (c.name.find(mark) != std::string::npos) only.cases.push_back(c);
        if (!only.cases.empty()) kept.push_back(std::move(only));
    }
    return kept;
}

// The handles whose object was given up and another of its kind made: the
// case is only a case where the heap hands the freed block out again at
// once, so they run again in this program started afresh without the
// sanitizer's quarantine (KELDOR_EXPORT_SWEEP_REUSE names that process).
TEST(ExportSweep, GivenUpHandlesWhereBlocksAreReused) {
    if (std::getenv("KELDOR_EXPORT_SWEEP_REUSE") != nullptr) {
        const Rows rows = givenUpRows(handleRows());
        ASSERT_FALSE(rows.empty()) << "no given-up state made a case";
        keldor::test::sweep::run("export_sweep_given_up", rows, {100000, {}, false});
        return;
    }
#ifndef KELDOR_EXPORT_SWEEP_SANITIZED
    GTEST_SKIP() << "without the sanitizer's quarantine HandleMethods runs these cases where blocks are reused";
#endif
    const char* asan = std::getenv("ASAN_OPTIONS");
    // The child runs as a program of its own: under the allocation failure
    // sweep it leaves the sweep's mode to this process.
    const std::string command =
        "env -u KELDOR_ALLOC_FAILURE KELDOR_EXPORT_SWEEP_REUSE=1 ASAN_OPTIONS='" +
        std::string(asan != nullptr ? asan : "") +
        ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0' /proc/" + std::to_string(::getpid()) +
        "/exe --gtest_filter=ExportSweep.GivenUpHandlesWhereBlocksAreReused 2>&1";
    FILE* child = ::popen(command.c_str(), "r");
    ASSERT_NE(child, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t got; (got = std::fread(buffer, 1, sizeof buffer, child)) > 0;) output.append(buffer, got);
    const int status = ::pclose(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    const size_t summary = output.rfind("sweep export_sweep_given_up");
    if (summary != std::string::npos) std::printf("%s\n", output.substr(summary, output.find('\n', summary) - summary).c_str());
}

// The rows of the handle classes that trace their calls, with only their
// call-trace cases and the reasons of those without one.
Rows callTraceRows(const Rows& rows) {
    Rows kept;
    for (const Row& row : rows) {
        Row only{row.entry, {}, {}};
        for (const SweepCase& c : row.cases)
            if (c.name.find(kCallTraceMark) != std::string::npos) only.cases.push_back(c);
        for (const Exclusion& e : row.exclusions)
            if (e.what.rfind(kCallTraceMark, 0) == 0) only.exclusions.push_back(e);
        if (!only.cases.empty() || !only.exclusions.empty()) kept.push_back(std::move(only));
    }
    return kept;
}

// The valid call of every method of a class that traces its calls writes
// its entry record and a return record with its result (or an exit record
// where it has none), each call closed, in every state of callTraceStates
// besides the live one. Every case runs in every run.
TEST(ExportSweep, EveryTracedMethodWritesItsCallTrace) {
    const Rows rows = callTraceRows(handleRows());
    ASSERT_GT(rows.size(), 50u) << "the call-trace cases were not made";
    std::size_t cases = 0;
    for (const Row& row : rows) cases += row.cases.size();
    keldor::test::sweep::run("export_sweep_call_trace", rows, {cases, {}, false});
}

// The valid call of every method of a class that traces its calls, with
// the SQL trace on: each address it prints in brackets has its prefix
// once. Every case runs in every run.
TEST(ExportSweep, EverySqlTraceAddressIsPrintedOnce) {
    Rows rows;
    for (const Row& row : handleRows()) {
        Row only{row.entry, {}, {}};
        for (const SweepCase& c : row.cases)
            if (c.name.find(kSqlTraceMark) != std::string::npos) only.cases.push_back(c);
        if (!only.cases.empty()) rows.push_back(std::move(only));
    }
    ASSERT_GT(rows.size(), 50u) << "the SQL-trace cases were not made";
    keldor::test::sweep::run("export_sweep_sql_trace", rows, {rows.size(), {}, false});
}

// Every exported method of a class that traces its calls has a call-trace
// case, or says why its call writes no trace of its own.
TEST(ExportSweep, EveryMethodOfATracedClassHasACallTraceCase) {
    std::set<std::string> accounted;
    for (const Row& row : handleRows()) {
        for (const SweepCase& c : row.cases)
            if (c.name.find(kCallTraceMark) != std::string::npos) accounted.insert(row.entry);
        for (const Exclusion& e : row.exclusions)
            if (e.what.rfind(kCallTraceMark, 0) == 0) accounted.insert(row.entry);
    }
    // The handles' constructors and destructors make and discard the
    // handle's own storage: the library's objects are made and released by
    // traced operations of their parents (createStatement, releaseStatement).
    const auto makesOrDiscardsTheHandle = [](const std::string& function, const std::string& name) {
        return function.rfind(name + "::" + name + "(", 0) == 0 || function.rfind(name + "::~" + name + "(", 0) == 0;
    };
    std::size_t checked = 0;
    for (const std::string& function : exportedFunctions())
        for (const std::string& name : tracedClassNames())
            if (function.rfind(name + "::", 0) == 0 && !makesOrDiscardsTheHandle(function, name)) {
                ++checked;
                EXPECT_EQ(1u, accounted.count(function)) << "no call-trace case or reason for " << function;
            }
    EXPECT_GT(checked, 100u) << "the methods of the traced classes were not found";
}

TEST(ExportSweep, EveryExportedFunctionHasARow) {
    std::set<std::string> rows;
    for (const Row& row : routineRows()) EXPECT_TRUE(rows.insert(row.entry).second) << "two rows for " << row.entry;
    for (const Row& row : handleRows()) EXPECT_TRUE(rows.insert(row.entry).second) << "two rows for " << row.entry;
    const std::set<std::string> exported = exportedFunctions();
    EXPECT_GT(exported.size(), 500u) << "the symbol table was not read";
    for (const std::string& function : exported) EXPECT_EQ(1u, rows.count(function)) << "no row for " << function;
    for (const std::string& row : rows) EXPECT_EQ(1u, exported.count(row)) << "row of no exported function: " << row;
}

// A table read leaves no cursor open on the server once its handles are
// released, whatever a case gave it (a receiver state, an argument or a
// field at an edge): the open cursors are counted around each case of the
// table read rows.
TEST(ExportSweep, TableReadsLeaveNoCursorOpen) {
    const std::vector<std::string> reads = {"KELDOR_PreparedStatement::executeItab(", "KELDOR_ItabReader::read(",
                                            "KELDOR_ResultSetShm::nextChunk("};
    std::size_t counted = 0;
    for (const Row& row : handleRows()) {
        if (std::none_of(reads.begin(), reads.end(), [&](const std::string& r) { return row.entry.rfind(r, 0) == 0; }))
            continue;
        for (const SweepCase& c : row.cases) {
            const long before = World::openCursors();
            c.run();
            EXPECT_EQ(before, World::openCursors()) << c.name << " left a cursor open";
            ++counted;
        }
    }
    EXPECT_GT(counted, 100u) << "the table read rows were not found";
}

// The exported functions that can hand out a LOB handle: those that take a
// host type and a buffer (a LOB host type makes the buffer a LOB handle),
// and the LOB's setKeepAlive, which makes the handle name a LOB of its
// connection.
std::set<std::string> lobSources() {
    std::set<std::string> sources;
    for (const std::string& function : exportedFunctions())
        if (function.find("KELDOR_HostType, void*") != std::string::npos || function == "KELDOR_LOB::setKeepAlive(bool)")
            sources.insert(function);
    return sources;
}

// Every way the library hands out a LOB handle has a LOB state made by it,
// or a reason why it hands none out; every state names a way.
TEST(ExportSweep, EveryWayToALOBHasAState) {
    const std::set<std::string> sources = lobSources();
    EXPECT_GT(sources.size(), 10u) << "the symbol table was not read";
    std::map<std::string, int> states;
    for (const HandleState<KELDOR_LOB>& s : statesOf<KELDOR_LOB>()) {
        if (s.handedOutBy.empty()) continue;
        EXPECT_EQ(1u, sources.count(s.handedOutBy)) << s.name << " is handed out by no LOB source: " << s.handedOutBy;
        ++states[s.handedOutBy];
    }
    for (const auto& [source, reason] : lobSourcesWithoutState()) {
        EXPECT_EQ(1u, sources.count(source)) << "a reason for no LOB source: " << source;
        EXPECT_EQ(0, states[source]) << source << " has a state and a reason for none";
        ++states[source];
    }
    for (const std::string& source : sources) EXPECT_NE(0, states[source]) << "no LOB state made by " << source;
}

// Each LOB state whose value is known reads or writes it: the bytes the
// test server holds, or the bytes written found in the row.
TEST(ExportSweep, EveryLOBStateHoldsItsValue) {
    std::size_t checked = 0;
    for (const HandleState<KELDOR_LOB>& s : statesOf<KELDOR_LOB>()) {
        if (!s.holds) continue;
        World world;
        KELDOR_LOB* lob = s.make(world);
        ASSERT_NE(nullptr, lob) << s.name;
        EXPECT_EQ("", s.holds(world, lob)) << s.name;
        ++checked;
    }
    EXPECT_GT(checked, 20u);
}

// The records the public headers declare (struct NAME {).
std::set<std::string> publicRecords() {
    std::set<std::string> records;
    static const std::regex declared(R"((?:^|\n)\s*struct\s+(\w+)\s*\{)");
    const std::filesystem::path headers = std::filesystem::path(keldor::test::sourceDir()) / "Interfaces/KELDOR/public";
    for (const auto& file : std::filesystem::directory_iterator(headers)) {
        std::ifstream in(file.path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string all = text.str();
        for (auto it = std::sregex_iterator(all.begin(), all.end(), declared); it != std::sregex_iterator(); ++it)
            records.insert((*it)[1]);
    }
    return records;
}

// Every record of the public headers has a field table that matches its
// layout, or a reason why it has none; every table is swept by a row, and
// no method takes a record by reference that has no table.
TEST(ExportSweep, EveryPublicRecordHasItsFieldsSwept) {
    const Rows rows = handleRows();
    const std::set<std::string> records = publicRecords();
    EXPECT_GT(records.size(), 5u) << "the public headers were not read";
    std::set<std::string> accounted;
    for (const RecordTable& table : recordTables()) {
        EXPECT_EQ("", layoutMismatch(table));
        EXPECT_EQ(1u, records.count(table.name)) << "a table of no public record: " << table.name;
        EXPECT_TRUE(accounted.insert(table.name).second) << "two tables for " << table.name;
        EXPECT_NE(sweptRecords().end(), std::find(sweptRecords().begin(), sweptRecords().end(), table.name))
            << "no row sweeps the fields of " << table.name;
    }
    for (const auto& [record, reason] : recordsWithoutTable()) {
        EXPECT_EQ(1u, records.count(record)) << "a reason for no public record: " << record;
        EXPECT_TRUE(accounted.insert(record).second) << record << " has a table and a reason for none";
    }
    for (const std::string& record : records) EXPECT_EQ(1u, accounted.count(record)) << "no field table for " << record;
    EXPECT_TRUE(recordsMissingATable().empty()) << "a method takes " << recordsMissingATable().front() << " without a field table";
}

}  // namespace
}  // namespace keldor::exports
