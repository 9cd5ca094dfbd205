// The sweep of every function that libkeldor.so exports: each entry point
// called with null for each pointer, each integer at its edges and each
// handle in every state, against its documented outcome; and the check that
// every function of the library's dynamic symbol table has a row or a
// reasoned exclusion.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "tests/exports/HandleRows.hpp"
#include "tests/exports/HandleStates.hpp"
#include "tests/exports/Library.hpp"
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

TEST(ExportSweep, EveryExportedFunctionHasARow) {
    std::set<std::string> rows;
    for (const Row& row : routineRows()) EXPECT_TRUE(rows.insert(row.entry).second) << "two rows for " << row.entry;
    for (const Row& row : handleRows()) EXPECT_TRUE(rows.insert(row.entry).second) << "two rows for " << row.entry;
    const std::set<std::string> exported = exportedFunctions();
    EXPECT_GT(exported.size(), 500u) << "the symbol table was not read";
    for (const std::string& function : exported) EXPECT_EQ(1u, rows.count(function)) << "no row for " << function;
    for (const std::string& row : rows) EXPECT_EQ(1u, exported.count(row)) << "row of no exported function: " << row;
}

}  // namespace
}  // namespace keldor::exports
