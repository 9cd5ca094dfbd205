// The sweep of every function that libkeldor.so exports: each entry point
// called with null for each pointer, each integer at its edges and each
// handle in every state, against its documented outcome; and the check that
// every function of the library's dynamic symbol table has a row or a
// reasoned exclusion.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>

#include "tests/exports/HandleRows.hpp"
#include "tests/exports/Library.hpp"
#include "tests/exports/RoutineRows.hpp"
#include "tests/support/SweepPlan.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELDOR_EXPORT_SWEEP_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KELDOR_EXPORT_SWEEP_SANITIZED 1
#endif
#ifdef KELDOR_EXPORT_SWEEP_SANITIZED
#include <sanitizer/common_interface_defs.h>
#endif

namespace keldor::exports {
namespace {

}  // namespace
}  // namespace keldor::exports

#ifdef KELDOR_EXPORT_SWEEP_SANITIZED
// The C library's allocation routines are swept at sizes no heap can give:
// they must answer null with ENOMEM, not end the process.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace keldor::exports {
namespace {

// Names the case that was running when a sanitizer ends the process.
[[maybe_unused]] void reportCurrentCase() {
    std::fprintf(stderr, "export sweep: the process ended in case \"%s\"\n", currentCase());
}

[[maybe_unused]] const bool kDeathReportInstalled = [] {
#ifdef KELDOR_EXPORT_SWEEP_SANITIZED
    __sanitizer_set_death_callback(reportCurrentCase);
#endif
    return true;
}();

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
    "KELDOR_ClientInfo::getProperty(char const*, char*, long long*, long long, KELDOR_StringEncodingType::Encoding, bool) #1=null",
    "KELDOR_Connection::getCurrentSchema(char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #0=null",
    "KELDOR_Statement::getCursorName(char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #0=null",
    "KELDOR_ResultSetMetaData::getColumnName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ResultSetMetaData::getColumnLabel(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ResultSetMetaData::getTableName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ResultSetMetaData::getSchemaName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ParameterMetaData::getParameterName(int, char*, KELDOR_StringEncodingType::Encoding, long long, long long*) #1=null",
    "KELDOR_ReadRowValue(KELDOR_ResultSet&, int, KELDOR_HostType, void*, long long*, long long) #3=null",
};

// Runs one case in a child process, so that a case that ends the process
// (a sanitizer's report, a crash) fails alone and the sweep goes on.
std::string runIsolated(const SweepCase& c) {
    int channel[2];
    if (pipe(channel) != 0) return "pipe failed";
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        setCurrentCase(c.name);
        const std::string outcome = c.run();
        const ssize_t written = write(channel[1], outcome.data(), outcome.size());
        _exit(written == static_cast<ssize_t>(outcome.size()) ? 0 : 3);
    }
    close(channel[1]);
    std::string outcome;
    char chunk[512];
    for (ssize_t n; (n = read(channel[0], chunk, sizeof chunk)) > 0;) outcome.append(chunk, n);
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return outcome;
    return "the case ended the process (" +
           (WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                : "exit status " + std::to_string(WEXITSTATUS(status))) +
           ")";
}

// Runs the plan's slice of the rows' cases and every fixed case. With
// isolate, each case runs in a child process of its own (the complete run
// of the C routines, and KELDOR_EXPORT_SWEEP_ISOLATE=1).
void sweep(const char* name, const Rows& rows, std::size_t sliceSize, bool mayIsolate) {
    const keldor::test::SweepPlan plan(name);
    std::vector<const SweepCase*> cases;
    for (const Row& row : rows)
        for (const SweepCase& c : row.cases)
            if (plan.deep() || !c.slow) cases.push_back(&c);
    std::vector<std::size_t> chosen = plan.slice(cases.size(), sliceSize);
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (kFixedCases.count(cases[i]->name) != 0 && !std::binary_search(chosen.begin(), chosen.end(), i))
            chosen.insert(std::upper_bound(chosen.begin(), chosen.end(), i), i);
    // Cases named in KELDOR_EXPORT_SWEEP_SKIP_FILE (one a line) are left out,
    // so that a run can go on past a case that ends the process.
    std::set<std::string> skipped;
    if (const char* skipFile = std::getenv("KELDOR_EXPORT_SWEEP_SKIP_FILE")) {
        std::ifstream in(skipFile);
        for (std::string line; std::getline(in, line);) skipped.insert(line);
    }
    const char* isolateSetting = std::getenv("KELDOR_EXPORT_SWEEP_ISOLATE");
    const bool isolate = mayIsolate && (plan.deep() || (isolateSetting != nullptr && *isolateSetting == '1'));
    std::fprintf(stderr, "sweep %s: %zu of %zu cases%s\n", name, chosen.size(), cases.size(),
                 isolate ? ", each in a process of its own" : "");
    for (std::size_t i : chosen) {
        if (skipped.count(cases[i]->name) != 0) {
            std::fprintf(stderr, "sweep %s: skipped %s\n", name, cases[i]->name.c_str());
            continue;
        }
        setCurrentCase(cases[i]->name);
        EXPECT_EQ("", isolate || cases[i]->ownProcess ? runIsolated(*cases[i]) : cases[i]->run()) << cases[i]->name;
    }
    setCurrentCase("");
}

TEST(ExportSweep, CRoutines) {
    quietTrace();
    sweep("export_sweep_c_routines", routineRows(), 800, true);
}

// The handle methods' cases run on live objects: each case makes fresh
// handles over one logged-on connection, so no case can run in a child
// process (its sessions belong to the parent).
TEST(ExportSweep, HandleMethods) {
    sweep("export_sweep_handles", handleRows(), 1000, false);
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
