// The connection-state sweep (ConnectionStateRows.hpp): every member of a
// logical connection and of the objects it owns has a row, a pair of public
// calls on two threads of one connection, or an exclusion with its reason;
// every public call of the connection and of its LOB handles is taken by a
// row; and the rows, each in a process of its own against one loopback test
// server, under ThreadSanitizer in its build. The test command runs a slice
// of the rows drawn from the date's seed, the complete run
// (KELDOR_SWEEP_DEPTH=deep) every row in several processes.
//
// Chosen rows: KELDOR_STATE_ROWS='<row name>|<row name>' <program>
//   --gtest_filter=ConnectionStateSweep.RowsUnderThreads
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ConnectionStateRows.hpp"
#include "StateRowProcess.hpp"
#include "tests/support/ConnectingTestBed.hpp"
#include "tests/support/LoopbackServer.hpp"
#include "tests/support/SweepPlan.hpp"

namespace keldor::test::state {

namespace {

// Rows of the test command's slice: each is a process that logs on and runs
// two or three threads on the connection for 250 ms, so that the slice
// takes every row (about 7 CPU seconds under ThreadSanitizer for 18 rows).
constexpr size_t kSliceRows = 24;

// Checks that every name of `inventory` is named by a row or an exclusion,
// once, and that rows and exclusions name nothing else.
void expectCovered(const std::set<std::string>& inventory, const std::map<std::string, std::string>& coveredBy,
                   const std::vector<ConnectionExclusion>& excluded, const char* what) {
    std::set<std::string> excludedNames;
    for (const ConnectionExclusion& e : excluded) {
        EXPECT_FALSE(e.reason.empty()) << e.member << " is excluded without a reason";
        EXPECT_TRUE(excludedNames.insert(e.member).second) << e.member << " is excluded twice";
        auto row = coveredBy.find(e.member);
        EXPECT_TRUE(row == coveredBy.end()) << e.member << " is both excluded and covered by " << row->second;
    }
    std::string missing, stale;
    for (const std::string& name : inventory)
        if (coveredBy.count(name) == 0 && excludedNames.count(name) == 0) missing += "\n  " + name;
    for (const auto& [name, owner] : coveredBy)
        if (inventory.count(name) == 0) stale += "\n  " + name + "   (" + owner + ")";
    for (const std::string& name : excludedNames)
        if (inventory.count(name) == 0) stale += "\n  " + name + "   (excluded)";
    if (!missing.empty()) ADD_FAILURE() << what << " without a row or an exclusion:" << missing;
    if (!stale.empty()) ADD_FAILURE() << "rows and exclusions that name no " << what << ":" << stale;
    std::printf("connection state: %zu %s (%zu by rows, %zu excluded)\n", inventory.size(), what, coveredBy.size(),
                excludedNames.size());
}

}  // namespace

// The layouts are read from the debug information g++ writes (the
// ThreadSanitizer build runs this check).
TEST(ConnectionStateSweep, EveryMemberHasARowOrAnExclusion) {
#if !defined(__GNUC__) || defined(__clang__)
    GTEST_SKIP() << "the layouts are read in the g++ builds (the ThreadSanitizer build)";
#endif
    std::string error;
    const std::vector<std::string> members = connectionMembers(KELDOR_CONNECTION_LAYOUT_OBJECT, error);
    ASSERT_EQ(error, "");
    ASSERT_GT(members.size(), 100u) << "the connection's layout was not read";
    std::map<std::string, std::string> coveredBy;
    std::set<std::string> names;
    for (const ConnectionRow& row : connectionRows()) {
        EXPECT_TRUE(names.insert(row.name).second) << "two rows are named \"" << row.name << "\"";
        EXPECT_FALSE(row.members.empty()) << "row \"" << row.name << "\" names no member";
        for (const std::string& member : row.members) coveredBy.emplace(member, "row \"" + row.name + "\"");
    }
    for (const Row& row : allRows())
        EXPECT_EQ(names.count(row.name), 0u) << "a process-state row is named \"" << row.name << "\" too";
    expectCovered(std::set<std::string>(members.begin(), members.end()), coveredBy, connectionExclusions(), "members");
}

// The public calls as clang lists them from the headers (without a clang
// the list is empty and the check skipped).
TEST(ConnectionStateSweep, EveryPublicCallIsTakenByARow) {
    const std::string path = KELDOR_DECLARED_ENTRIES;
    if (path.empty()) GTEST_SKIP() << "no clang listed the public calls";
    std::ifstream list(path);
    std::set<std::string> calls;
    for (std::string line; std::getline(list, line);)
        if (!line.empty()) calls.insert(line);
    ASSERT_GT(calls.size(), 40u) << "the public calls were not read from " << path;
    std::map<std::string, std::string> takenBy;
    for (const ConnectionRow& row : connectionRows())
        for (const std::string& call : row.calls) takenBy.emplace(call, "row \"" + row.name + "\"");
    expectCovered(calls, takenBy, callExclusions(), "public calls");
}

TEST(ConnectionStateSweep, RowsUnderThreads) {
    SweepPlan plan("connection_state");
    std::vector<std::string> names;
    for (const ConnectionRow& row : connectionRows()) names.push_back(row.name);
    const std::vector<size_t> chosen = chosenRows(names, plan.slice(names.size(), kSliceRows));
    if (chosen.empty()) GTEST_SKIP() << "no connection row is named in KELDOR_STATE_ROWS";
    LoopbackServer server(1);
    ASSERT_TRUE(server.running());
    addServerUser(server, sweepServerUser(), sweepServerPassword());
    runRowProcesses("connection state", names, chosen, paceOf(plan.deep()),
                    {"KELDOR_STATE_SERVER=127.0.0.1:" + std::to_string(server.ports[0])});
}

}  // namespace keldor::test::state
