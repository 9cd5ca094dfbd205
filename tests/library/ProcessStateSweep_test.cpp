// The process-state sweep: every item of process-wide state in the
// library's archives (their static data, as nm lists it) has a row that
// uses it from several threads at once, or an exclusion with its reason.
// Each row runs in a process of its own, so that the threads meet the
// state's first use too; the test command runs a slice of the rows drawn
// from the date's seed, the complete run (KELDOR_SWEEP_DEPTH=deep) runs
// every row several times. Run under ThreadSanitizer, which sees the races
// that the rows' checks of the values read do not.
//
// Chosen rows, each in its own process: KELDOR_STATE_ROWS='<row name>|<row name>' <program>
//   --gtest_filter=ProcessStateSweep.RowsUnderThreads
// One row in this process: KELDOR_STATE_ROW='<row name>' <program> --gtest_filter=ProcessStateRow.Run
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ConnectionStateRows.hpp"
#include "ProcessStateRows.hpp"
#include "StateRowProcess.hpp"
#include "tests/support/ExceptionText.hpp"
#include "tests/support/ScopedEnv.hpp"
#include "tests/support/ScratchDirectory.hpp"
#include "tests/support/StaticData.hpp"
#include "tests/support/SweepPlan.hpp"

namespace keldor::test::state {

namespace {

// Rows of the test command's slice: about 18 CPU seconds under
// ThreadSanitizer (three to four threads a row).
constexpr size_t kSliceRows = 24;

std::vector<std::string> archives() {
    std::ifstream list(KELDOR_STATE_ARCHIVE_LIST);
    std::vector<std::string> paths;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) paths.push_back(line);
    return paths;
}

}  // namespace

void RowRun::add(std::string name, Race::Step step) {
    race.add(std::move(name), [step = std::move(step)](int round) {
        try {
            return step(round);
        } catch (const ubxc::exception& e) {
            return "threw " + firstMessage(e);
        }
    });
}

void RowRun::go() {
    m_ran = true;
    EXPECT_GE(race.size(), 2u) << "a row runs two threads at least";
    Race::Outcome outcome = race.run(m_duration, 3);
    m_rounds += outcome.rounds;
    for (const std::string& failure : outcome.failures) ADD_FAILURE() << failure;
}

std::vector<Row> allRows() {
    std::vector<Row> rows;
    addRuntimeRows(rows);
    addFoundationRows(rows);
    addLocaleRows(rows);
    addErrorRows(rows);
    addSystemRows(rows);
    addCryptoRows(rows);
    addAuthenticationRows(rows);
    addStoreRows(rows);
    addConnectivityRows(rows);
    return rows;
}

// The list is the archives' own symbol table; the names are those of the
// g++ builds (the ThreadSanitizer build runs this check): clang's optimiser
// renames and drops statics of its own accord.
TEST(ProcessStateSweep, EveryItemHasARowOrAnExclusion) {
#if !defined(__GNUC__) || defined(__clang__)
    GTEST_SKIP() << "the inventory is checked in the g++ builds (the ThreadSanitizer build)";
#endif
    std::string error;
    const std::vector<StaticDatum> data = readStaticData(archives(), error);
    ASSERT_EQ(error, "");
    ASSERT_GT(data.size(), 100u) << "the archives' static data was not read";

    const std::vector<Row> rows = allRows();
    const std::vector<Exclusion> excluded = exclusions();
    std::map<std::string, std::string> coveredBy;
    std::set<std::string> rowNames;
    for (const Row& row : rows) {
        EXPECT_TRUE(rowNames.insert(row.name).second) << "two rows are named \"" << row.name << "\"";
        EXPECT_FALSE(row.items.empty()) << "row \"" << row.name << "\" names no item";
        for (const std::string& item : row.items) coveredBy.emplace(item, "row \"" + row.name + "\"");
    }
    std::set<std::string> excludedNames;
    for (const Exclusion& e : excluded) {
        EXPECT_FALSE(e.reason.empty()) << e.item << " is excluded without a reason";
        EXPECT_TRUE(excludedNames.insert(e.item).second) << e.item << " is excluded twice";
        auto row = coveredBy.find(e.item);
        EXPECT_TRUE(row == coveredBy.end()) << e.item << " is both excluded and covered by " << row->second;
    }

    std::set<std::string> inventory;
    size_t threadLocals = 0;
    std::string missing;
    for (const StaticDatum& datum : data) {
        if (datum.threadLocal) {
            ++threadLocals;  // each thread's own
            continue;
        }
        inventory.insert(datum.name);
        if (coveredBy.count(datum.name) == 0 && excludedNames.count(datum.name) == 0)
            missing += "\n  " + datum.name + "   (" + datum.archive + ", " + datum.section + ")";
    }
    if (!missing.empty()) ADD_FAILURE() << "items of process-wide state without a row or an exclusion:" << missing;
    std::string stale;
    for (const auto& [item, owner] : coveredBy)
        if (inventory.count(item) == 0) stale += "\n  " + item + "   (" + owner + ")";
    for (const std::string& item : excludedNames)
        if (inventory.count(item) == 0) stale += "\n  " + item + "   (excluded)";
    if (!stale.empty()) ADD_FAILURE() << "rows and exclusions that name no item of the archives:" << stale;
    std::printf("process state: %zu items (%zu in %zu rows, %zu excluded), %zu thread-locals aside\n",
                inventory.size(), coveredBy.size(), rows.size(), excludedNames.size(), threadLocals);
}

TEST(ProcessStateSweep, RowsUnderThreads) {
    SweepPlan plan("process_state");
    std::vector<std::string> names;
    for (const Row& row : allRows()) names.push_back(row.name);
    const std::vector<size_t> chosen = chosenRows(names, plan.slice(names.size(), kSliceRows));
    if (chosen.empty()) GTEST_SKIP() << "no process-state row is named in KELDOR_STATE_ROWS";
    runRowProcesses("process state", names, chosen, paceOf(plan.deep()));
}

// A row's process is a plain run of its row even when this program runs
// under the allocation failure sweep, whose settings the program inherits:
// the row's process has the failing heap's preload replaced and cannot
// carry the sweep's mode.
TEST(ProcessStateSweep, ARowProcessLeavesTheAllocationFailureSettingsBehind) {
    ScratchDirectory dir("keldor-state-sweep-");
    const std::string report = dir.path("report.json");
    // Under the sweep the setting is there already and stays as it is.
    const bool inherited = std::getenv("KELDOR_ALLOC_FAILURE") != nullptr;
    ScopedEnv setting("KELDOR_ALLOC_FAILURE", inherited ? std::getenv("KELDOR_ALLOC_FAILURE") : report.c_str());
    const std::vector<Row> rows = allRows();
    ASSERT_FALSE(rows.empty());
    // The row only has to run: a brief one will do.
    const ChildResult result = runRowProcess(rows.front().name, Pace{std::chrono::milliseconds(10), 1}, 0);
    EXPECT_TRUE(result.passed) << result.report;
}

// One row, in the process the sweep started for it.
TEST(ProcessStateRow, Run) {
    const char* name = std::getenv("KELDOR_STATE_ROW");
    if (name == nullptr) GTEST_SKIP() << "ProcessStateSweep.RowsUnderThreads runs each row in a process of its own";
    const char* duration = std::getenv("KELDOR_STATE_DURATION_MS");
    const std::chrono::milliseconds time(duration != nullptr ? std::atol(duration) : 250);
    const char* home = std::getenv("KELDOR_NSS_HOME");
    std::function<void(RowRun&)> rowRun;
    for (const Row& row : allRows()) {
        if (row.name != name) continue;
        if (row.needsHome && home == nullptr) GTEST_SKIP() << "this row runs under nss_wrapper";
        rowRun = row.run;
    }
    for (const ConnectionRow& row : connectionRows())
        if (row.name == name) rowRun = row.run;
    ASSERT_TRUE(rowRun) << "no row is named \"" << name << "\"";
    RowRun run(time, home != nullptr ? home : "");
    rowRun(run);
    EXPECT_TRUE(run.ran()) << "the row ran no threads";
    std::printf("rounds of the row: %llu\n", static_cast<unsigned long long>(run.rounds()));
}

}  // namespace keldor::test::state
